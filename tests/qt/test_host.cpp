// The desktop entry: start-up arguments, the main window, the exit status and start failures.
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QtTest>

#include "liro_test_paths.h"
#include "host/app_config.h"
#include "host/desktop_host.h"
#include "ui/main_window.h"

// Checks the desktop start at two levels. Some tests call the argument parser and DesktopHost in
// this process, where the parsed options go into the host's constructor and a window exists only
// after build(). The others start the built application as a child process and judge it by its
// exit status, its output and what it leaves in its data folder. The child's environment is set
// before it starts, because the presence of a display decides which path the start takes.
class HostTest : public QObject {
  Q_OBJECT

 private slots:
  // Four arguments leave two paths: the extension matches in any case, "notes.txt" is dropped, and
  // the second "report.liro" is a duplicate. Duplicates are compared with case, so "Report.LIRO"
  // stays beside "report.liro". The host queues the paths in its constructor, with no build()
  // needed.
  void queuesOnlyLiroPathsInOrder() {
    auto options = liro::host::parseStartupArguments({"report.liro", "Report.LIRO", "report.liro", "notes.txt"});
    QCOMPARE(options.documentPaths, (std::vector<std::string>{"report.liro", "Report.LIRO"}));
    liro::host::DesktopHost host(options);
    QCOMPARE(host.pendingOpenPaths().takeAll(), (std::vector<std::string>{"report.liro", "Report.LIRO"}));
  }

  void noArgumentsLeaveTheQueueEmpty() {
    liro::host::DesktopHost host(liro::host::parseStartupArguments({}));
    QCOMPARE(host.pendingOpenPaths().size(), std::size_t(0));
  }

  // The word after --data-dir belongs to that option even when it ends in ".liro", so only
  // "a.liro" is left as a document.
  void dataDirAndRuntimeOptionsAreNotPaths() {
    auto options = liro::host::parseStartupArguments({"--data-dir", "/tmp/x.liro", "--no-native", "a.liro"});
    QCOMPARE(options.dataDir, std::string("/tmp/x.liro"));
    QVERIFY(options.noNative);
    QCOMPARE(options.documentPaths, (std::vector<std::string>{"a.liro"}));
  }

  void buildsTheMainWindowAndExitsWithZeroWhenItCloses() {
    QTemporaryDir dataDir;
    liro::host::StartupOptions options;
    // The "data" folder does not exist yet; build() has to create it, which the isDir() check
    // below confirms.
    options.dataDir = dataDir.path().toStdString() + "/data";
    liro::host::DesktopHost host(options);
    host.build();
    auto* window = host.mainWindow();
    QVERIFY(window);
    QCOMPARE(window->objectName(), QString("main"));
    QCOMPARE(window->windowTitle(), QString("LIRO Desktop"));
    QCOMPARE(window->size(), QSize(1440, 900));
    QCOMPARE(window->minimumSize(), QSize(1024, 720));
    QCOMPARE(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QVERIFY(window->isVisible());
    QVERIFY(QFileInfo(dataDir.path() + "/data").isDir());
    // The timer fires only once exec() runs the event loop. Closing the last window ends that loop
    // with 0; if it did not, the test would hang in exec().
    QTimer::singleShot(50, window, [window] { window->close(); });
    QCOMPARE(QApplication::exec(), 0);
  }

  void startWithoutAUsableDisplayFailsInOneLine_data() {
    QTest::addColumn<QString>("display");
    QTest::newRow("no display") << QString();
    QTest::newRow("unreachable display") << QString(":97");
  }

  void startWithoutAUsableDisplayFailsInOneLine() {
    QFETCH(QString, display);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // A platform named here would let Qt start without a display, for example "offscreen", and the
    // failure under test would not occur.
    env.remove("QT_QPA_PLATFORM");
    // The "no display" row holds a null string, so DISPLAY stays unset for it.
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    process.setProcessEnvironment(env);
    process.start(LIRO_DESKTOP_PATH, {"a.liro"});
    QVERIFY(process.waitForFinished(30000));
    // Qt's own reaction to an unusable display is to abort, which would count as a crash exit. The
    // application has to end normally with its own code and a single line of text.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 101);
    QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.startsWith("error while building LIRO Desktop: "), qPrintable(err));
    QCOMPARE(err.count('\n'), 1);
  }

  void helpAndVersionPrintAndExitWithoutAWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    const QString usage = QString::fromStdString(liro::host::usageText());
    const QString version = QString::fromStdString(liro::host::versionText());
    QTest::newRow("--help") << QStringList{"--help"} << usage;
    QTest::newRow("-h") << QStringList{"-h"} << usage;
    // Help wins wherever it stands, even between a document and an option with a value.
    QTest::newRow("--help among documents") << QStringList{"a.liro", "--help", "--data-dir", "x"} << usage;
    QTest::newRow("--version") << QStringList{"--version"} << version;
  }

  void helpAndVersionPrintAndExitWithoutAWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QTemporaryDir dataDir;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With a display at hand, a start that ignored the option would keep running.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // A start that went ahead would create its files here, which makes the empty folder at the end
    // meaningful.
    env.insert("LIRO_DATA_DIR", dataDir.path());
    process.setProcessEnvironment(env);
    process.start(LIRO_DESKTOP_PATH, arguments);
    QVERIFY(process.waitForStarted(10000));
    const bool finished = process.waitForFinished(20000);
    // QVERIFY2 returns from the test when it fails, so a child that is still running is ended
    // first.
    if (!finished) {
      process.kill();
      process.waitForFinished(10000);
    }
    QVERIFY2(finished, "the app kept running");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()), expected);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), QString());
    // Nothing was started: the data folder stays empty.
    QVERIFY(QDir(dataDir.path()).isEmpty());
  }

  void usageNamesEveryOption() {
    const QString usage = QString::fromStdString(liro::host::usageText());
    QVERIFY2(usage.startsWith("Usage: liro-desktop "), qPrintable(usage));
    for (const char* option : {"--data-dir DIR", "--no-native", "-h, --help", "--version", "LIRO_DATA_DIR"})
      QVERIFY2(usage.contains(option), option);
    QCOMPARE(QString::fromStdString(liro::host::versionText()), QString("LIRO Desktop 0.1.0\n"));
    const auto options = liro::host::parseStartupArguments({"--version", "b.liro"});
    QVERIFY(options.showVersion);
    QVERIFY(!options.showHelp);
    QCOMPARE(options.documentPaths, (std::vector<std::string>{"b.liro"}));
  }

  void offscreenRunStaysUpUntilClosed() {
    QTemporaryDir dataDir;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(LIRO_DESKTOP_PATH, {"--data-dir", dataDir.path(), "x.liro"});
    QVERIFY(process.waitForStarted(10000));
    // waitForFinished() gives false on a timeout, so false here means the application was still up
    // after 1.5 seconds.
    QVERIFY(!process.waitForFinished(1500));  // the window keeps the app running
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
  }
};

QTEST_MAIN(HostTest)
#include "test_host.moc"
