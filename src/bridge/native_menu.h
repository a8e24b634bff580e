// Builds the native application menu model onto a window's menu bar: command items as actions
// named by their item id that dispatch their action by name, standard items as what Qt offers.
#pragma once

#include <functional>

#include "bridge/core/native_menu_model.h"

class QMainWindow;
class QMenu;

namespace liro::bridge {

// Called with each submenu after it is built, so the window can add its own entries (Print…).
using SubmenuDecorator = std::function<void(const NativeSubmenu& submenu, QMenu* menu)>;

// installNativeMenu: replaces the handlers, then (native runtime, changed model only) puts a new
// menu bar with the model on the window. Throws when the menu cannot be built.
MenuInstallResult installNativeMenu(QMainWindow& window, NativeMenuDispatcher& dispatcher, bool nativeRuntime,
                                    const NativeMenuState& state, NativeMenuDispatcher::Handlers handlers,
                                    const SubmenuDecorator& decorate = {});

}  // namespace liro::bridge
