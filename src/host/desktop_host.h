// The process entry of the desktop app: collects the documents named on the command line into the
// pending-open queue, creates the one main window and runs the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "host/core/open_paths.h"

class QApplication;

namespace liro::ui {
class MainWindow;
struct AppContext;
}

namespace liro::host {

struct StartupOptions {
  std::vector<std::string> documentPaths;  // the .liro paths of the command line, de-duplicated
  std::string dataDir;                     // --data-dir, else LIRO_DATA_DIR, else the default folder
  bool noNative = false;                   // --no-native: the no-host runtime
};

// Reads the arguments after the program name: `--data-dir DIR`, `--no-native`, and paths. Only
// paths whose lower-cased text ends in ".liro" are kept, each once, in order.
StartupOptions parseStartupArguments(const std::vector<std::string>& args);

// Why the app cannot show a window here, or empty when a display (or an offscreen platform) is
// available. Checked before Qt starts so a missing display is a clean start failure.
std::string missingDisplayReason();

// Owns the shared host state and the main window.
class DesktopHost {
 public:
  explicit DesktopHost(StartupOptions options);
  ~DesktopHost();

  // Creates the main window; throws std::runtime_error with the reason when it cannot.
  void build();
  ui::MainWindow* mainWindow() const { return window_.get(); }
  ui::AppContext* context() const { return context_.get(); }
  PendingNativeOpenPaths& pendingOpenPaths() { return pending_; }
  const StartupOptions& options() const { return options_; }

 private:
  StartupOptions options_;
  PendingNativeOpenPaths pending_;
  std::unique_ptr<ui::AppContext> context_;
  std::unique_ptr<ui::MainWindow> window_;
};

// The whole start-up: returns the process exit status (0 when the window closed or a
// termination signal ended the app, 101 when the app could not be built). `started`, when
// given, runs once the window is shown, before the event loop starts.
int runDesktopApp(int argc, char** argv, const std::function<void(DesktopHost&)>& started = {});

}  // namespace liro::host
