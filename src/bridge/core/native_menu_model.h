// The native application menu as data (five submenus, fourteen commands), and the dispatcher that
// routes a menu command by its action name to the handler of the latest install and that skips an
// install whose menu would be the same as the last one installed.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace liro {

inline constexpr const char* kNativeMenuId = "liro.app.menu";
inline constexpr const char* kAboutName = "LIRO Desktop";
inline constexpr const char* kAboutVersion = "0.1.0";
inline constexpr const char* kAboutComments = "Local-first AI document workbench";

struct NativeMenuItem {
  std::string kind;  // "command", "predefined" or "separator"
  // command
  std::string id;
  std::string action;
  std::optional<std::string> accelerator;
  bool enabled = true;
  // predefined: the standard item (About, Services, Hide, HideOthers, ShowAll, Undo, Redo, Cut,
  // Copy, Paste, SelectAll, Fullscreen, Minimize, Maximize, BringAllToFront)
  std::string item;
  // label of a command; optional label of a predefined item
  std::optional<std::string> text;
};

struct NativeSubmenu {
  std::string id;
  std::string text;
  std::vector<NativeMenuItem> items;
};

struct NativeMenuState {
  bool hasDocument = false;
  bool hasCurrentNativePath = false;
};

struct MenuInstallResult {
  bool installed = false;
  int commandCount = 0;
  std::optional<std::string> reason;  // "not_native_runtime" or "unchanged" when not installed
};

std::vector<NativeSubmenu> buildNativeMenuModel(const NativeMenuState& state);
Json nativeMenuModelToJson(const std::vector<NativeSubmenu>& model);
int countCommandItems(const std::vector<NativeSubmenu>& model);

class NativeMenuDispatcher {
 public:
  using Handler = std::function<void()>;
  using Handlers = std::map<std::string, Handler>;
  // Builds the platform menu from the model; throws with the reason when it cannot.
  using Apply = std::function<void(const std::vector<NativeSubmenu>& model)>;
  using Log = std::function<void(const std::string& line)>;

  explicit NativeMenuDispatcher(Log log = {});

  // Replaces the handlers first, always; then installs the menu unless outside the native
  // runtime or identical to the last installed one. A failure of apply propagates and leaves the
  // remembered model as it was, so the next install tries again.
  MenuInstallResult install(bool nativeRuntime, const NativeMenuState& state, Handlers handlers, const Apply& apply);
  // Runs the action's handler; nothing without one. A failing handler is logged only.
  void dispatch(const std::string& action);
  const std::optional<std::string>& lastInstalledJson() const { return lastInstalled_; }
  // Forgets the installed model, so that the next install builds the menu again.
  void invalidate() { lastInstalled_.reset(); }

 private:
  Handlers handlers_;
  std::optional<std::string> lastInstalled_;
  Log log_;
};

}  // namespace liro
