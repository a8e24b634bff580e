// Logout, shutdown and `kill` while the save delay is still running: the real app, as its own
// process, saves what was typed a moment before and exits with status 0.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "liro_test_paths.h"
#include "base/json.h"
#include "store/database.h"

class ShutdownTest : public QObject {
  Q_OBJECT

 private slots:
  void signalSavesTextTypedJustBefore_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
  }

  void signalSavesTextTypedJustBefore() {
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    const QString typed = QString("typed just before signal %1").arg(signalNumber);
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LIRO_TEST_TYPE", typed);
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(LIRO_TYPING_APP_PATH, {"--data-dir", dir.path()});
    QVERIFY2(app.waitForStarted(30000), qPrintable(app.errorString()));

    QByteArray out;
    while (!out.contains('\n')) {
      QVERIFY2(app.waitForReadyRead(60000), app.readAllStandardError().constData());
      out += app.readAllStandardOutput();
    }
    QVERIFY2(out.startsWith("typed "), out.constData());
    const std::string id = out.mid(6).trimmed().toStdString();
    // The save is still waiting (the app holds its delay): nothing typed is stored yet, so only
    // the signal's handling can store it.
    {
      liro::Database database(liro::databaseFilePath(dir.path().toStdString()));
      auto before = database.get(liro::Table::Documents, id);
      const std::string body = before ? liro::stringifyJson((*before)["body_json"]) : std::string();
      QVERIFY2(body.find(typed.toStdString()) == std::string::npos, body.c_str());
    }
    QCOMPARE(::kill(static_cast<pid_t>(app.processId()), signalNumber), 0);
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);

    liro::Database database(liro::databaseFilePath(dir.path().toStdString()));
    auto stored = database.get(liro::Table::Documents, id);
    QVERIFY(stored);
    const std::string body = liro::stringifyJson((*stored)["body_json"]);
    QVERIFY2(body.find(typed.toStdString()) != std::string::npos, body.c_str());
  }
};

QTEST_MAIN(ShutdownTest)
#include "test_shutdown.moc"
