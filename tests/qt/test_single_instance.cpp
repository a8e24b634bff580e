// One app per user and data folder: a second launch hands its documents to the running app, which
// brings its window forward, queues them, announces them and opens the first one. Requests that
// are not ours are refused, and a socket left by a crashed app does not block a new start.
#include <QApplication>
#include <QDir>
#include <QFileOpenEvent>
#include <QLabel>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "liro_test_paths.h"
#include "base/files.h"
#include "desktop_host_fixture.h"
#include "host/core/host_commands.h"
#include "host/core/instance_message.h"
#include "host/desktop_host.h"
#include "host/single_instance.h"
#include "model/document.h"
#include "model/document_file.h"
#include "ui/app_context.h"
#include "ui/main_window.h"

using Json = nlohmann::ordered_json;
using Paths = std::vector<std::string>;

namespace {

// QVERIFY2 returns from this helper alone, so a failed write marks the test as failed while the
// calling test carries on.
void writeLiroFile(const QString& path, const std::string& id, const std::string& title) {
  liro::CreateDocumentOptions options;
  options.id = id;
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = title;
  auto saved = liro::writeFileAtomically(path.toStdString(), liro::prepareDocumentSave(liro::createDocumentRecord(options)).text);
  QVERIFY2(saved.ok, saved.error.c_str());
}

// Every "liro-open-document" payload the host sends.
struct EventLog {
  std::vector<Json> payloads;
  // Held by reference, so the host must outlive the log; the tests declare the log after the host,
  // which destroys it first.
  liro::HostBus& bus;
  liro::HostBus::ListenerId id;
  // Members are initialised in declaration order, so payloads exists before the listener that
  // fills it is registered. That listener captures this, so a log must stay where it was built and
  // not be copied or moved.
  explicit EventLog(liro::HostBus& b)
      : bus(b), id(b.listen(liro::kNativeOpenDocumentEvent, [this](const Json& payload) { payloads.push_back(payload); })) {}
  // Without this the bus would keep a callback pointing at a destroyed log.
  ~EventLog() { bus.unlisten(id); }
};

// The paths the host has queued: what is still in the queue plus what the front end drained.
class QueueWatch {
 public:
  explicit QueueWatch(liro::host::DesktopHost& host) : bus_(host.hostBus()), queue_(host.pendingOpenPaths()) {
    // The handler notes what it takes and still returns the same paths, so the front end gets its
    // documents as usual while the test keeps a record of them.
    bus_.addCommand(liro::kDrainNativeOpenPathsCommand, [this](const Json&) {
      Paths taken = queue_.takeAll();
      drained_.insert(drained_.end(), taken.begin(), taken.end());
      return Json(taken);
    });
  }
  // The handler above captures this, so the host's commands are registered again on the same bus
  // and queue before the watch goes away.
  ~QueueWatch() { liro::registerHostCommands(bus_, queue_); }
  // Drained paths come before those still waiting, which keeps arrival order. The result is the
  // same whether the front end has drained none, some or all: drained {first} plus waiting
  // {second} gives {first, second}.
  Paths queued() const {
    Paths all = drained_;
    queue_.inspect([&](const Paths& rest) { all.insert(all.end(), rest.begin(), rest.end()); });
    return all;
  }

 private:
  liro::HostBus& bus_;
  liro::PendingNativeOpenPaths& queue_;
  Paths drained_;
};

// What another launch gets: the blocking handoff runs on a thread of its own, as it would in
// another process, while this thread's event loop lets the app answer.
liro::host::ForwardOutcome forwardFromOutside(const QString& name, const Paths& urls, int timeoutMs = 5000) {
  // The async policy matters: a deferred task would not start until get(), so the polling loop
  // below would never see it ready. Name, urls and timeout are captured by copy for the other
  // thread.
  auto outcome = std::async(std::launch::async, [=] { return liro::host::forwardToRunningInstance(name, urls, timeoutMs); });
  while (outcome.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) QTest::qWait(5);
  return outcome.get();
}

// A socket file that nobody accepts on, as a killed app leaves it.
bool leaveStaleSocket(const QString& name) {
  QByteArray path = name.toLocal8Bit();
  sockaddr_un address{};
  // A path that fills sun_path exactly is turned down too, because one byte must stay zero to end
  // the string. With a 108-byte sun_path the longest accepted path is 107 bytes; the zeroed
  // address supplies the terminator.
  if (path.size() >= static_cast<int>(sizeof address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // bind() creates the socket file, but without listen() a connection to it is refused. Closing
  // the descriptor does not unlink the file, so it stays behind.
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound && QFileInfo::exists(name);
}

}  // namespace

// Every test works in its own temporary folder, and the socket name is derived from the data
// folder, so the tests do not reach each other's hosts. Folders are declared before hosts, and
// hosts before logs and watches, so teardown runs in the reverse order.
class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void secondLaunchHandsItsDocumentsToTheRunningApp() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("docs/sub"));
    const QString first = dir.path() + "/docs/first.liro";
    // The space and the upper-case extension check that neither stops a path from being recognised
    // or changes it on the way.
    const QString second = dir.path() + "/docs/sub/Second Report.LIRO";
    writeLiroFile(first, "single-first", "First");
    writeLiroFile(second, "single-second", "Second");
    const QString dataDir = dir.path() + "/data";
    auto host = startHost(dataDir);
    QVERIFY(!host->singleInstanceServerName().isEmpty());
    QCOMPARE(host->context()->hostBus, &host->hostBus());
    EventLog events(host->hostBus());
    QueueWatch queue(*host);

    // Relative to the second launch's own working folder, plus a link and a file it ignores.
    QProcess launch;
    launch.setWorkingDirectory(dir.path() + "/docs");
    launch.start(LIRO_DESKTOP_PATH, {"--data-dir", dataDir, "first.liro", second, "liro://focus", "notes.txt"});
    QVERIFY2(launch.waitForStarted(10000), qPrintable(launch.errorString()));
    // QTRY keeps this thread's event loop running, which the host needs to answer the launched
    // process.
    QTRY_COMPARE_WITH_TIMEOUT(launch.state(), QProcess::NotRunning, 20000);
    QCOMPARE(launch.exitStatus(), QProcess::NormalExit);
    QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());

    // Of the four arguments after the data folder, the link and notes.txt drop out. The relative
    // "first.liro" arrives as an absolute path, and the order is kept.
    const Paths expected = {first.toStdString(), second.toStdString()};
    QTRY_COMPARE(events.payloads.size(), std::size_t(1));
    QCOMPARE(events.payloads[0], (Json{{"paths", expected}}));
    QCOMPARE(queue.queued(), expected);

    // The front end opens the first document and says how many more came with it.
    QTRY_COMPARE_WITH_TIMEOUT(host->mainWindow()->statusLine()->text(), QString("OS 문서 열림: first.liro (+1 more)"), 10000);
    const auto& current = host->context()->store->current();
    QVERIFY(current.has_value());
    QCOMPARE((*current)["id"].get<std::string>(), std::string("single-first"));
  }

  void launcherUrlsOnTheCommandLineCountAsTheirPaths() {
    // A desktop launcher passes documents as file URLs (Exec=... %U).
    auto options = liro::host::parseStartupArguments(
        {"file:///x/My%20Report.LIRO", "liro://open", "a.liro", "file://server/b.liro", "notes.txt"});
    // The file URL is percent-decoded, so My%20Report.LIRO becomes "My Report.LIRO", while a.liro
    // stays relative. The URL naming a server is left out, as are the link and the text file.
    QCOMPARE(options.documentPaths, (Paths{"/x/My Report.LIRO", "a.liro"}));
    // The raw arguments are kept as well, all five unchanged and in order.
    QCOMPARE(options.openArguments,
             (Paths{"file:///x/My%20Report.LIRO", "liro://open", "a.liro", "file://server/b.liro", "notes.txt"}));
  }

  void launchWithoutDocumentsBringsTheWindowBack() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    EventLog events(host->hostBus());
    host->mainWindow()->hide();
    QCOMPARE(forwardFromOutside(host->singleInstanceServerName(), {}),
             liro::host::ForwardOutcome::Forwarded);
    QTRY_VERIFY(host->mainWindow()->isVisible());
    QVERIFY(events.payloads.empty());
    QCOMPARE(host->pendingOpenPaths().size(), std::size_t(0));
  }

  void fileOpenEventsGoThroughTheSameHandler() {
    QTemporaryDir dir;
    auto host = startHost(dir.path() + "/data");
    EventLog events(host->hostBus());
    QueueWatch queue(*host);
    // Hidden first, so that being visible afterwards can only come from the event.
    host->mainWindow()->hide();

    QFileOpenEvent link(QUrl("liro://open"));
    QApplication::sendEvent(qApp, &link);
    QVERIFY(host->mainWindow()->isVisible());  // a link only brings the window forward
    QVERIFY(events.payloads.empty());

    // No file is written here: the path is announced and queued without the document existing on
    // disk.
    const QString path = dir.path() + "/My Report.liro";
    QFileOpenEvent document(QUrl::fromLocalFile(path));
    QApplication::sendEvent(qApp, &document);
    QFileOpenEvent text(QUrl::fromLocalFile(dir.path() + "/notes.txt"));
    QApplication::sendEvent(qApp, &text);
    // sendEvent delivers before it returns, so no waiting is needed. The count of one also shows
    // that notes.txt was ignored.
    QCOMPARE(events.payloads.size(), std::size_t(1));
    QCOMPARE(events.payloads[0], (Json{{"paths", Paths{path.toStdString()}}}));
    QCOMPARE(queue.queued(), Paths{path.toStdString()});
  }

  void malformedRequestsAreRefusedAndTheAppKeepsListening() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    EventLog events(host->hostBus());
    const QString name = host->singleInstanceServerName();

    // Three ways to be wrong: another protocol, a huge claimed length with no body, and a
    // well-formed request with the wrong key. "urls" and "path" are both four bytes, so the swap
    // leaves the message size unchanged.
    const QByteArray strangers[] = {
        QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
        QByteArray("LIRO\xff\xff\xff\xff", 8),  // claims 4 GiB
        QByteArray::fromStdString(liro::encodeOpenRequest({"file:///x/a.liro"})).replace("urls", "path"),
    };
    for (const QByteArray& bytes : strangers) {
      QLocalSocket socket;
      socket.connectToServer(name);
      QVERIFY(socket.waitForConnected(5000));
      socket.write(bytes);
      // Either a reply or a disconnect ends the wait, since bytes already received can still be
      // read after the socket closes.
      QTRY_VERIFY(socket.bytesAvailable() > 0 || socket.state() != QLocalSocket::ConnectedState);
      QCOMPARE(socket.read(1), QByteArray(1, liro::kOpenRequestRefused));
    }
    // Gives a late event time to show up before the checks that nothing arrived.
    QTest::qWait(50);
    QVERIFY(events.payloads.empty());
    QCOMPARE(host->pendingOpenPaths().size(), std::size_t(0));

    QCOMPARE(forwardFromOutside(name, {"file:///x/a.liro"}), liro::host::ForwardOutcome::Forwarded);
    QTRY_COMPARE(events.payloads.size(), std::size_t(1));
  }

  void aSocketLeftByACrashedAppDoesNotBlockTheStart() {
    QTemporaryDir dir;
    const QString name = liro::host::singleInstanceServerName(dir.path().toStdString());
    QVERIFY(leaveStaleSocket(name));
    // The socket file exists but nobody listens on it, so the launch has to conclude that no app
    // is running.
    QCOMPARE(forwardFromOutside(name, {"file:///x/a.liro"}),
             liro::host::ForwardOutcome::NoRunningInstance);
    auto host = startHost(dir.path());
    // The new host listens under the very name whose file was left behind.
    QCOMPARE(host->singleInstanceServerName(), name);
    EventLog events(host->hostBus());
    QCOMPARE(forwardFromOutside(name, {"file:///x/a.liro"}), liro::host::ForwardOutcome::Forwarded);
    QTRY_COMPARE(events.payloads.size(), std::size_t(1));
  }

  void aLiveAppKeepsItsSocketAndOtherDataFoldersStayApart() {
    QTemporaryDir dir;
    QTemporaryDir otherDir;
    auto host = startHost(dir.path());
    EventLog events(host->hostBus());
    {
      // A second app on the same folder in this process does not take the socket over.
      auto rival = startHost(dir.path());
      // An empty name is how a host reports that it is not listening.
      QVERIFY(rival->singleInstanceServerName().isEmpty());
    }
    // The rival is already destroyed here, so this also shows that its teardown left the first
    // host's socket working.
    QCOMPARE(forwardFromOutside(host->singleInstanceServerName(), {"file:///x/a.liro"}),
             liro::host::ForwardOutcome::Forwarded);
    QTRY_COMPARE(events.payloads.size(), std::size_t(1));

    const QString other = liro::host::singleInstanceServerName(otherDir.path().toStdString());
    QVERIFY(other != host->singleInstanceServerName());
    QCOMPARE(forwardFromOutside(other, {"file:///x/b.liro"}),
             liro::host::ForwardOutcome::NoRunningInstance);
  }

  void theNoHostRuntimeNeitherListensNorHasTheBridge() {
    QTemporaryDir dir;
    liro::host::StartupOptions options;
    options.dataDir = dir.path().toStdString();
    options.noNative = true;
    liro::host::DesktopHost host(options);
    host.build();
    QVERIFY(host.singleInstanceServerName().isEmpty());
    QCOMPARE(host.context()->hostBus, nullptr);
    // The name is computed from the folder because the host has none to give; nothing answers on
    // it.
    QCOMPARE(forwardFromOutside(liro::host::singleInstanceServerName(options.dataDir), {}),
             liro::host::ForwardOutcome::NoRunningInstance);
  }
};

// QTEST_MAIN supplies main() and runs the private slots in order. The .moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
