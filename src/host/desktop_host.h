// The process entry of the desktop app: collects the documents named on the command line into the
// pending-open queue, creates the one main window and runs the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "host/core/host_bus.h"
#include "host/core/open_paths.h"
#include "host/core/run_events.h"

class QApplication;
class QObject;

namespace liro::ui {
class MainWindow;
struct AppContext;
}

namespace liro::host {

class SingleInstanceServer;

struct StartupOptions {
  std::vector<std::string> documentPaths;  // the .liro paths of the command line, de-duplicated
  std::vector<std::string> openArguments;  // every path and URL argument as given, for a handoff
  std::string dataDir;                     // --data-dir, else LIRO_DATA_DIR, else the default folder
  bool noNative = false;                   // --no-native: the no-host runtime
  bool showHelp = false;                   // --help or -h: print the usage and exit
  bool showVersion = false;                // --version: print the name and version and exit
};

// Reads the arguments after the program name: `--data-dir DIR`, `--no-native`, `--help` (`-h`),
// `--version`, and paths. Only
// paths whose lower-cased text ends in ".liro" are kept, each once, in order. A "file" URL (as a
// desktop launcher passes documents) counts as its local path.
StartupOptions parseStartupArguments(const std::vector<std::string>& args);

// Why the app cannot show a window here, or empty when a display (or an offscreen platform) is
// available. Checked before Qt starts so a missing display is a clean start failure.
std::string missingDisplayReason();

// What `--help` prints: how to start the app, its options and the environment it reads.
std::string usageText();
// What `--version` prints: the product name and version.
std::string versionText();

// Owns the shared host state and the main window.
class DesktopHost {
 public:
  explicit DesktopHost(StartupOptions options);
  ~DesktopHost();

  // Creates the main window; throws std::runtime_error with the reason when it cannot. In the
  // native runtime the front end gets the command bridge, and the host starts taking the open
  // requests of later launches and of the system (file-open events).
  void build();
  ui::MainWindow* mainWindow() const { return window_.get(); }
  ui::AppContext* context() const { return context_.get(); }
  PendingNativeOpenPaths& pendingOpenPaths() { return pending_; }
  HostBus& hostBus() { return bus_; }
  const StartupOptions& options() const { return options_; }
  // The "open URLs" run event: what a second launch and a file-open event end in.
  OpenUrlsOutcome openUrls(const std::vector<std::string>& urls);
  // Shows the main window, raises it and gives it the focus; nothing when there is no window.
  void focusMainWindow();
  // The socket later launches reach this app on, empty when it does not listen.
  QString singleInstanceServerName() const;

 private:
  StartupOptions options_;
  PendingNativeOpenPaths pending_;
  HostBus bus_;
  RunEventHandler runEvents_;
  std::unique_ptr<ui::AppContext> context_;
  std::unique_ptr<ui::MainWindow> window_;
  std::unique_ptr<SingleInstanceServer> instanceServer_;
  std::unique_ptr<QObject> fileOpenFilter_;
};

// The whole start-up: returns the process exit status (0 when the window closed or a
// termination signal ended the app, or when another app on the same data folder took this
// launch's documents; 1 when that app did not take them; 101 when the app could not be built).
// `started`, when given, runs once the window is shown, before the event loop starts.
int runDesktopApp(int argc, char** argv, const std::function<void(DesktopHost&)>& started = {});

}  // namespace liro::host
