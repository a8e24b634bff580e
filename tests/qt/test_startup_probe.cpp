// The start-up probe: LIRO_STARTUP_PROBE makes the real app report its first frame and memory on
// stderr, and with "exit" end by itself through the normal exit path.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "liro_test_paths.h"
#include "host/startup_probe.h"
#include "store/database.h"
#include "store/workspace.h"

namespace {

using Fields = QMap<QString, double>;

// The key=value fields of every probe line in the output; a line that is not well formed fails.
QList<Fields> probeLines(const QString& output) {
  static const QRegularExpression field(R"(^([a-z-]+)=(\d+(?:\.\d+)?)$)");
  QList<Fields> lines;
  for (const QString& line : output.split('\n')) {
    if (!line.startsWith(QString(liro::host::kStartupProbePrefix) + ' ')) continue;
    Fields fields;
    const QStringList parts = line.split(' ', Qt::SkipEmptyParts).mid(1);
    for (const QString& part : parts) {
      const auto match = field.match(part);
      if (!match.hasMatch()) {
        qWarning("malformed probe field '%s' in '%s'", qPrintable(part), qPrintable(line));
        return {};
      }
      fields.insert(match.captured(1), match.captured(2).toDouble());
    }
    lines.append(fields);
  }
  return lines;
}

QProcessEnvironment probeEnvironment(const QString& value) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("LIRO_DATA_DIR");
  env.insert(liro::host::kStartupProbeVariable, value);
  return env;
}

// The fields of a report, each positive, the peak not below the resident memory and the time
// from process start not below the time from the app's entry.
void checkReport(const Fields& fields, const QString& stageKey) {
  const QStringList keys{stageKey, "main-ms", "cpu-ms", "rss-kb", "peak-rss-kb"};
  QCOMPARE(QStringList(fields.keys()).size(), keys.size());
  for (const QString& key : keys) {
    QVERIFY2(fields.contains(key), qPrintable("missing " + key));
    QVERIFY2(fields.value(key) > 0, qPrintable(key + " is not positive"));
  }
  QVERIFY(fields.value("peak-rss-kb") >= fields.value("rss-kb"));
  QVERIFY(fields.value(stageKey) >= fields.value("main-ms"));
}

}  // namespace

class StartupProbeTest : public QObject {
  Q_OBJECT

 private slots:
  void modeFollowsTheVariable_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("set");
    QTest::addColumn<int>("mode");
    using Mode = liro::host::StartupProbeMode;
    QTest::newRow("unset") << QByteArray() << false << int(Mode::Off);
    QTest::newRow("empty") << QByteArray("") << true << int(Mode::Off);
    QTest::newRow("zero") << QByteArray("0") << true << int(Mode::Off);
    QTest::newRow("one") << QByteArray("1") << true << int(Mode::Report);
    QTest::newRow("report") << QByteArray("report") << true << int(Mode::Report);
    QTest::newRow("exit") << QByteArray("exit") << true << int(Mode::ReportAndExit);
    QTest::newRow("EXIT is not exit") << QByteArray("EXIT") << true << int(Mode::Report);
  }

  void modeFollowsTheVariable() {
    QFETCH(QByteArray, value);
    QFETCH(bool, set);
    QFETCH(int, mode);
    QCOMPARE(int(liro::host::startupProbeModeFor(set ? value.constData() : nullptr)), mode);
  }

  void processFiguresOfThisProcess() {
    QElapsedTimer sinceTestStart;
    sinceTestStart.start();
    const auto sinceProcessStart = liro::host::millisecondsSinceProcessStart();
    QVERIFY(sinceProcessStart.has_value());
    // The process started before this test did.
    QVERIFY(*sinceProcessStart >= static_cast<double>(sinceTestStart.elapsed()));
    const auto before = liro::host::readProcessMemory();
    QVERIFY(before.residentKb > 0);
    QVERIFY(before.peakResidentKb >= before.residentKb);
    // Touching 64 MB shows in the resident memory and its peak.
    constexpr std::size_t kBytes = 64u << 20;
    std::unique_ptr<char[]> block(new char[kBytes]);
    for (std::size_t i = 0; i < kBytes; i += 4096) block[i] = static_cast<char>(i);
    const auto after = liro::host::readProcessMemory();
    QVERIFY(after.residentKb >= before.residentKb + 60 * 1024);
    QVERIFY(after.peakResidentKb >= after.residentKb);
    QVERIFY(block[4096] == static_cast<char>(4096));
    QVERIFY(liro::host::processCpuMilliseconds() > 0);
  }

  void exitModeReportsTwiceAndEndsNormally() {
    QTemporaryDir dataDir;
    QProcess process;
    process.setProcessEnvironment(probeEnvironment("exit"));
    process.start(LIRO_DESKTOP_PATH, {"--data-dir", dataDir.path()});
    QVERIFY(process.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(err));

    const QList<Fields> lines = probeLines(err);
    QVERIFY2(lines.size() == 2, qPrintable(err));
    checkReport(lines[0], "first-paint-ms");
    checkReport(lines[1], "settled-ms");
    QVERIFY(lines[1].value("settled-ms") >= lines[0].value("first-paint-ms"));
    QVERIFY(lines[1].value("peak-rss-kb") >= lines[0].value("peak-rss-kb"));

    // It was a real start: the welcome document was created in the data folder.
    liro::Database database(liro::databaseFilePath(dataDir.path().toStdString()));
    database.open();
    auto welcome = database.get(liro::Table::Documents, liro::kDefaultDocumentId);
    QVERIFY(welcome.has_value());
    QCOMPARE(QString::fromStdString((*welcome)["title"].get<std::string>()), QString(liro::kDefaultDocumentTitle));
  }

  void reportModeKeepsTheAppRunning() {
    QTemporaryDir dataDir;
    QProcess process;
    process.setProcessEnvironment(probeEnvironment("1"));
    process.start(LIRO_DESKTOP_PATH, {"--data-dir", dataDir.path()});
    QVERIFY(process.waitForStarted(10000));
    QString err;
    const QDeadlineTimer deadline(120000);
    auto reported = [&err] {
      const qsizetype at = err.indexOf(liro::host::kStartupProbePrefix);
      return at >= 0 && err.indexOf('\n', at) > at;
    };
    while (!reported() && process.state() == QProcess::Running && !deadline.hasExpired()) {
      process.waitForReadyRead(1000);
      err += QString::fromLocal8Bit(process.readAllStandardError());
    }
    const QList<Fields> lines = probeLines(err);
    QVERIFY2(lines.size() == 1, qPrintable(err));
    checkReport(lines[0], "first-paint-ms");
    // Without "exit" the window stays up (with it the app ends a few hundred ms after the report).
    QVERIFY(!process.waitForFinished(3000));
    err += QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(probeLines(err).size(), 1);
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
  }
};

QTEST_MAIN(StartupProbeTest)
#include "test_startup_probe.moc"
