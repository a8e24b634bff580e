#include "host/desktop_host.h"

#include <QApplication>
#include <QDir>
#include <QFileOpenEvent>
#include <QIcon>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "base/paths.h"
#include "host/app_config.h"
#include "host/core/host_commands.h"
#include "host/core/instance_message.h"
#include "host/single_instance.h"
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
    } else if (arg == "--help" || arg == "-h") {
      options.showHelp = true;
    } else if (arg == "--version") {
      options.showVersion = true;
    } else {
      options.openArguments.push_back(arg);
      if (isForwardableUrl(arg)) {
        // Launchers pass documents as file URLs; a "liro:" link alone only starts the app.
        if (auto path = fileUrlToPath(arg)) candidates.push_back(std::move(*path));
      } else {
        candidates.push_back(arg);
      }
    }
  }
  options.documentPaths = dedupe_liro_paths(candidates);
  if (options.dataDir.empty()) options.dataDir = defaultDataDir();
  return options;
}

std::string usageText() {
  return std::string("Usage: ") + kDesktopEntryName + " [OPTION]... [FILE.liro | liro:URL]...\n"
         "Open the " + kProductName + " window, with the named .liro documents if any.\n"
         "If the app is already running on the same data folder, the documents open there.\n"
         "\n"
         "Options:\n"
         "  --data-dir DIR  keep the workspace database and settings in DIR\n"
         "  --no-native     run without the desktop host (documents live only in the workspace)\n"
         "  -h, --help      print this help and exit\n"
         "  --version       print the version and exit\n"
         "\n"
         "Environment:\n"
         "  LIRO_DATA_DIR   the data folder when --data-dir is not given\n"
         "                  (default: $XDG_DATA_HOME/liro-desktop or ~/.local/share/liro-desktop)\n";
}

std::string versionText() { return std::string(kProductName) + " " + kProductVersion + "\n"; }

std::string missingDisplayReason() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return {};
  return "no display found (DISPLAY and WAYLAND_DISPLAY are not set; use QT_QPA_PLATFORM=offscreen for a "
         "headless run)";
}

namespace {
// Hands the system's file-open events (how macOS asks a running app to open documents and
// links) to the run-event handler. Other platforms never send them.
class FileOpenEventFilter : public QObject {
 public:
  explicit FileOpenEventFilter(DesktopHost& host) : host_(host) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::FileOpen) return QObject::eventFilter(watched, event);
    auto* open = static_cast<QFileOpenEvent*>(event);
    QUrl url = open->url();
    if (!url.isValid() && !open->file().isEmpty()) url = QUrl::fromLocalFile(open->file());
    host_.openUrls({url.toString(QUrl::FullyEncoded).toStdString()});
    return true;
  }

 private:
  DesktopHost& host_;
};
}  // namespace

DesktopHost::DesktopHost(StartupOptions options)
    : options_(std::move(options)),
      pending_(options_.documentPaths),
      runEvents_(pending_, {[this] { focusMainWindow(); },
                            [this](const std::string& event, const nlohmann::ordered_json& payload) {
                              bus_.emitEvent(event, payload);
                            }}) {
  registerHostCommands(bus_, pending_);
}

DesktopHost::~DesktopHost() {
  // No more requests from outside once the window starts to go.
  if (fileOpenFilter_ && qApp) qApp->removeEventFilter(fileOpenFilter_.get());
  fileOpenFilter_.reset();
  instanceServer_.reset();
  window_.reset();  // the views unsubscribe from the context before it goes
  context_.reset();
}

void DesktopHost::build() {
  const bool native = !options_.noNative;
  context_ = ui::AppContext::open(options_.dataDir, native);
  if (native) context_->hostBus = &bus_;
  window_ = std::make_unique<ui::MainWindow>(context_.get());
  window_->show();
  if (!native) return;
  if (qApp) {
    fileOpenFilter_ = std::make_unique<FileOpenEventFilter>(*this);
    qApp->installEventFilter(fileOpenFilter_.get());
  }
  instanceServer_ = std::make_unique<SingleInstanceServer>([this](const std::vector<std::string>& urls) {
    // A launch without documents only asks for the window.
    if (urls.empty()) {
      focusMainWindow();
    } else {
      openUrls(urls);
    }
  });
  QString error;
  if (!instanceServer_->listen(host::singleInstanceServerName(options_.dataDir), &error)) {
    // The app works without it; later launches then open their own window.
    std::fprintf(stderr, "LIRO Desktop: later launches cannot hand documents to this window: %s\n",
                 error.toLocal8Bit().constData());
    instanceServer_.reset();
  }
}

OpenUrlsOutcome DesktopHost::openUrls(const std::vector<std::string>& urls) { return runEvents_.openUrls(urls); }

void DesktopHost::focusMainWindow() {
  ui::MainWindow* window = window_.get();
  if (!window) return;
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

QString DesktopHost::singleInstanceServerName() const {
  return instanceServer_ ? instanceServer_->fullServerName() : QString();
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
  // Help and version answer on the terminal and never start the window.
  if (options.showHelp || options.showVersion) {
    const std::string text = options.showHelp ? usageText() : versionText();
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  if (std::string reason = missingDisplayReason(); !reason.empty()) return startFailure(reason);

  QtMessageHandler previous = qInstallMessageHandler(startupMessageHandler);
  QApplication::setApplicationName(kProductName);
  QApplication::setApplicationVersion(kProductVersion);
  QApplication::setDesktopFileName(kDesktopEntryName);
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon::fromTheme(kDesktopEntryName));
  qInstallMessageHandler(previous);
  startupMessages().clear();

  if (!options.noNative) {
    // Another app on this data folder takes the documents and comes forward; this launch ends.
    QString error;
    std::vector<std::string> urls =
        forwardedOpenUrls(options.openArguments, QDir::currentPath().toStdString());
    switch (forwardToRunningInstance(host::singleInstanceServerName(options.dataDir), urls, 5000, &error)) {
      case ForwardOutcome::Forwarded:
        return 0;
      case ForwardOutcome::Failed:
        std::fprintf(stderr, "LIRO Desktop is already running but did not take the documents: %s\n",
                     error.toLocal8Bit().constData());
        return 1;
      case ForwardOutcome::NoRunningInstance:
        break;
    }
  }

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
