#include "bridge/native_menu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <stdexcept>

#include "ui/editor/body_editor.h"

namespace liro::bridge {

namespace {
// "CmdOrCtrl+Shift+S" → Ctrl+Shift+S; Qt shows Ctrl as Command on macOS.
QKeySequence acceleratorKeys(const std::string& accelerator) {
  QString text = QString::fromStdString(accelerator);
  text.replace("CmdOrCtrl", "Ctrl");
  return QKeySequence::fromString(text, QKeySequence::PortableText);
}

// Undo, Redo, Cut, Copy, Paste and Select All act on the widget that has the focus, when it can.
void actOnFocusedWidget(const char* slot) {
  QWidget* focused = QApplication::focusWidget();
  if (!focused) return;
  if (auto* body = qobject_cast<ui::BodyEditor*>(focused)) {
    // The body editor keeps its own history.
    if (qstrcmp(slot, "undo") == 0) return body->undoStep();
    if (qstrcmp(slot, "redo") == 0) return body->redoStep();
  }
  if (focused->metaObject()->indexOfMethod(QMetaObject::normalizedSignature((QByteArray(slot) + "()").constData())) >= 0) {
    QMetaObject::invokeMethod(focused, slot);
  }
}

QAction* standardItem(QMainWindow& window, QMenu* menu, const NativeMenuItem& item) {
  const QString label = item.text ? QString::fromStdString(*item.text) : QString();
  QAction* action = nullptr;
  auto add = [&](const QString& fallback) {
    action = menu->addAction(label.isEmpty() ? fallback : label);
    action->setObjectName("liro.standard." + QString::fromStdString(item.item));
    return action;
  };
  auto editing = [&](const QString& fallback, QKeySequence::StandardKey key, const char* slot) {
    add(fallback);
    action->setShortcut(key);
    // Shown in the menu; the focused text field handles the keys itself.
    action->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(action, &QAction::triggered, action, [slot] { actOnFocusedWidget(slot); });
  };
  QPointer<QMainWindow> target(&window);
  const std::string& which = item.item;
  if (which == "About") {
    add("About");
    action->setMenuRole(QAction::AboutRole);
    QObject::connect(action, &QAction::triggered, action, [target] {
      if (!target) return;
      QMessageBox::about(target, QString("About ") + kAboutName,
                         QString("<b>%1</b><br>Version %2<br>%3").arg(kAboutName, kAboutVersion, kAboutComments));
    });
  } else if (which == "Undo") {
    editing("Undo", QKeySequence::Undo, "undo");
  } else if (which == "Redo") {
    editing("Redo", QKeySequence::Redo, "redo");
  } else if (which == "Cut") {
    editing("Cut", QKeySequence::Cut, "cut");
  } else if (which == "Copy") {
    editing("Copy", QKeySequence::Copy, "copy");
  } else if (which == "Paste") {
    editing("Paste", QKeySequence::Paste, "paste");
  } else if (which == "SelectAll") {
    editing("Select All", QKeySequence::SelectAll, "selectAll");
  } else if (which == "Fullscreen") {
    add("Enter Full Screen");
    action->setShortcut(QKeySequence::FullScreen);
    QObject::connect(action, &QAction::triggered, action, [target] {
      if (target) target->setWindowState(target->windowState() ^ Qt::WindowFullScreen);
    });
  } else if (which == "Minimize") {
    add("Minimize");
    QObject::connect(action, &QAction::triggered, action, [target] {
      if (target) target->showMinimized();
    });
  } else if (which == "Maximize") {
    add("Zoom");
    QObject::connect(action, &QAction::triggered, action, [target] {
      if (target) target->setWindowState(target->windowState() ^ Qt::WindowMaximized);
    });
  }
#ifdef Q_OS_MACOS
  // Items only the macOS application menu has. Qt offers no Services menu and no "hide the
  // other applications"; hiding and showing act on this app's window.
  else if (which == "Hide") {
    add("Hide");
    action->setShortcut(QKeySequence("Ctrl+H"));
    QObject::connect(action, &QAction::triggered, action, [target] {
      if (target) target->hide();
    });
  } else if (which == "ShowAll") {
    add("Show All");
    QObject::connect(action, &QAction::triggered, action, [target] {
      if (target) target->show();
    });
  } else if (which == "BringAllToFront") {
    add("Bring All to Front");
    QObject::connect(action, &QAction::triggered, action, [target] {
      if (!target) return;
      target->show();
      target->raise();
      target->activateWindow();
    });
  }
#endif
  return action;
}

// Separators only between entries: none first, last or twice in a row (the platform-only items
// they framed may be missing).
void tidySeparators(QMenu* menu) {
  QList<QAction*> actions = menu->actions();
  bool previousWasSeparator = true;
  for (QAction* action : actions) {
    if (action->isSeparator() && previousWasSeparator) {
      menu->removeAction(action);
      delete action;
      continue;
    }
    previousWasSeparator = action->isSeparator();
  }
  actions = menu->actions();
  if (!actions.isEmpty() && actions.last()->isSeparator()) {
    QAction* last = actions.last();
    menu->removeAction(last);
    delete last;
  }
}

void buildMenuBar(QMainWindow& window, NativeMenuDispatcher& dispatcher, const std::vector<NativeSubmenu>& model,
                  const SubmenuDecorator& decorate) {
  auto* bar = new QMenuBar(&window);
  bar->setObjectName(kNativeMenuId);
  QPointer<QMainWindow> target(&window);
  for (const auto& submenu : model) {
    QMenu* menu = bar->addMenu(QString::fromStdString(submenu.text));
    menu->setObjectName(QString::fromStdString(submenu.id));
    for (const auto& item : submenu.items) {
      if (item.kind == "separator") {
        menu->addSeparator();
      } else if (item.kind == "predefined") {
        standardItem(window, menu, item);
      } else if (item.kind == "command") {
        QAction* action = menu->addAction(QString::fromStdString(item.text.value_or(item.id)));
        action->setObjectName(QString::fromStdString(item.id));
        action->setEnabled(item.enabled);
        if (item.accelerator) action->setShortcut(acceleratorKeys(*item.accelerator));
        if (item.id == "liro.app.quit") action->setMenuRole(QAction::QuitRole);
        const std::string name = item.action;
        // The handler runs from the event loop, after the menu has closed: it may rebuild the
        // menu bar this action belongs to.
        QObject::connect(action, &QAction::triggered, &window, [target, &dispatcher, name] {
          QTimer::singleShot(0, target.data(), [target, &dispatcher, name] {
            if (target) dispatcher.dispatch(name);
          });
        });
      } else {
        throw std::runtime_error("unknown menu item kind " + item.kind);
      }
    }
    if (decorate) decorate(submenu, menu);
    tidySeparators(menu);
  }
  // The previous menu bar is deleted later, so an action that is still being triggered outlives
  // the rebuild.
  window.setMenuBar(bar);
}
}  // namespace

MenuInstallResult installNativeMenu(QMainWindow& window, NativeMenuDispatcher& dispatcher, bool nativeRuntime,
                                    const NativeMenuState& state, NativeMenuDispatcher::Handlers handlers,
                                    const SubmenuDecorator& decorate) {
  return dispatcher.install(nativeRuntime, state, std::move(handlers),
                            [&](const std::vector<NativeSubmenu>& model) { buildMenuBar(window, dispatcher, model, decorate); });
}

}  // namespace liro::bridge
