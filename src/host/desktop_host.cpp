#include "host/desktop_host.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "base/paths.h"
#include "host/app_config.h"
#include "host/startup_probe.h"
#include "host/termination_signals.h"
#include "ui/app_context.h"
#include "ui/main_window.h"

namespace liro::host {

StartupOptions parseStartupArguments(const std::vector<std::string>& args) {
  StartupOptions options;
  std::vector<std::string> candidates;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--data-dir" && i + 1 < args.size()) {
      options.dataDir = args[++i];
    } else if (arg.rfind("--data-dir=", 0) == 0) {
      options.dataDir = arg.substr(11);
    } else if (arg == "--no-native") {
      options.noNative = true;
    } else {
      candidates.push_back(arg);
    }
  }
  options.documentPaths = dedupe_liro_paths(candidates);
  if (options.dataDir.empty()) options.dataDir = defaultDataDir();
  return options;
}

std::string missingDisplayReason() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return {};
  return "no display found (DISPLAY and WAYLAND_DISPLAY are not set; use QT_QPA_PLATFORM=offscreen for a "
         "headless run)";
}

DesktopHost::DesktopHost(StartupOptions options)
    : options_(std::move(options)), pending_(options_.documentPaths) {}

DesktopHost::~DesktopHost() {
  window_.reset();  // the views unsubscribe from the context before it goes
  context_.reset();
}

void DesktopHost::build() {
  context_ = ui::AppContext::open(options_.dataDir, !options_.noNative);
  window_ = std::make_unique<ui::MainWindow>(context_.get());
  window_->show();
}

namespace {
// Messages Qt writes while the platform starts; shown only when the start fails.
QStringList& startupMessages() {
  static QStringList messages;
  return messages;
}

// Qt ends the process on a fatal message (for example when the window system cannot be reached);
// turn that into the app's own one-line start failure instead of an abort.
void startupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    startupMessages().append(message);
    return;
  }
  QString reason = startupMessages().isEmpty() ? message : startupMessages().first();
  reason = reason.section('\n', 0, 0).trimmed();
  std::fprintf(stderr, "%s: %s\n", kStartFailurePrefix, reason.toLocal8Bit().constData());
  std::fflush(stderr);
  _exit(kStartFailureExitCode);
}

int startFailure(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", kStartFailurePrefix, reason.c_str());
  return kStartFailureExitCode;
}
}  // namespace

int runDesktopApp(int argc, char** argv, const std::function<void(DesktopHost&)>& started) {
  const auto entered = StartupProbe::Clock::now();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  StartupOptions options = parseStartupArguments(args);

  if (std::string reason = missingDisplayReason(); !reason.empty()) return startFailure(reason);

  QtMessageHandler previous = qInstallMessageHandler(startupMessageHandler);
  QApplication::setApplicationName(kProductName);
  QApplication::setApplicationVersion(kProductVersion);
  QApplication::setDesktopFileName(kApplicationId);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);
  startupMessages().clear();

  DesktopHost host(std::move(options));
  try {
    host.build();
  } catch (const std::exception& e) {
    return startFailure(e.what());
  }
  // Logout, shutdown and `kill` end the app like "Quit": what was typed a moment before is saved
  // first (the save delay is cut short), then the event loop ends with status 0.
  TerminationSignals termination;
  QString signalError;
  if (!termination.install(&signalError)) std::fprintf(stderr, "%s\n", signalError.toLocal8Bit().constData());
  QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, [&host] {
    if (ui::MainWindow* window = host.mainWindow()) window->flushPendingEdits();
    QCoreApplication::exit(0);
  });
  // LIRO_STARTUP_PROBE: start-up time and memory on stderr (see host/startup_probe.h).
  std::unique_ptr<StartupProbe> probe = StartupProbe::fromEnvironment(entered);
  if (probe) probe->watch(host.mainWindow());
  if (started) started(host);
  int status = app.exec();
  return status;
}

}  // namespace liro::host
