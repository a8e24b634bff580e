// Everything the views share: the data folder's database and settings, the document store, the
// workspace operations, the UI state and the route history.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/document_store.h"
#include "store/key_value_store.h"
#include "store/workspace.h"
#include "ui/ui_state.h"

namespace liro {
class HostBus;
}

namespace liro::ui {

inline constexpr const char* kThemeKey = "liro-theme";

struct AppContext {
  std::string dataDir;
  // Where exports are written as downloads: LIRO_DOWNLOADS_DIR when set, else the user's
  // Downloads folder. It is created when the first file is written there.
  std::string downloadsDir;
  bool nativeRuntime = true;
  // The host's command bridge and events; set by the host before the window is built, and absent
  // in the no-host runtime.
  HostBus* hostBus = nullptr;
  std::shared_ptr<Database> database;
  std::shared_ptr<KeyValueStore> settings;
  std::unique_ptr<DocumentStore> store;
  std::unique_ptr<Workspace> workspace;
  UiStateStore ui;
  NavigationService navigation;

  // Opens (or creates) the data folder's database and settings. Throws StorageFailure or
  // std::runtime_error with the reason when they cannot be opened.
  static std::unique_ptr<AppContext> open(const std::string& dataDir, bool nativeRuntime);
  // LIRO_DOWNLOADS_DIR when set and not empty, else the platform's Downloads folder.
  static std::string defaultDownloadsDir();
  // The download facility of every export: writes the file into downloadsDir under a name not
  // yet taken there ("Name (1).md", ...), atomically, and returns the name it was written
  // under. Throws std::runtime_error with the reason when it cannot.
  std::string writeDownload(const std::string& fileName, std::string_view content) const;
};

}  // namespace liro::ui
