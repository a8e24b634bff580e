#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtGlobal>

#include <memory>
#include <stdexcept>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "host/core/instance_message.h"

namespace liro::host {

namespace {

// A later launch that connects but stalls is dropped after this long.
constexpr int kConnectionTimeoutMs = 5000;
// More simultaneous launches than this are turned away until the first ones are done.
constexpr int kMaxOpenConnections = 16;

std::string currentUserName() {
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name && *entry->pw_name)
    return entry->pw_name;
  return "uid" + std::to_string(::geteuid());
}

// The socket file is created for the user alone; this also turns away a peer of another user
// where the platform tells who is on the other end.
bool peerIsSameUser(const QLocalSocket& socket) {
#if defined(Q_OS_LINUX)
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return false;
  return credentials.uid == ::geteuid();
#else
  Q_UNUSED(socket);
  return true;
#endif
}

void answerAndClose(QLocalSocket* socket, char answer) {
  socket->write(&answer, 1);
  socket->flush();
  socket->disconnectFromServer();
}

}  // namespace

QString singleInstanceServerName(const std::string& dataDir) {
  QFileInfo info(QString::fromStdString(dataDir));
  QString folder = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
  std::string name = singleInstanceSocketName(currentUserName(), folder.toStdString());
  // Looked up once: without XDG_RUNTIME_DIR, Qt warns each time it makes up a folder.
  static const QString runtimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtimeDir.isEmpty()) return QString::fromStdString(name);  // Qt places it in the temp folder
  return runtimeDir + "/" + QString::fromStdString(name);
}

ForwardOutcome forwardToRunningInstance(const QString& serverName, const std::vector<std::string>& urls,
                                        int timeoutMs, QString* error) {
  auto failed = [&](const QString& why) {
    if (error) *error = why;
    return ForwardOutcome::Failed;
  };
  QLocalSocket socket;
  socket.connectToServer(serverName);
  if (!socket.waitForConnected(timeoutMs)) {
    // No socket, a socket nobody accepts on (left by a crashed app), or one we may not use.
    return ForwardOutcome::NoRunningInstance;
  }
  std::string frame;
  try {
    frame = encodeOpenRequest(urls);
  } catch (const std::length_error& e) {
    return failed(QString::fromStdString(e.what()));
  }
  socket.write(frame.data(), static_cast<qint64>(frame.size()));
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(timeoutMs)) return failed(QStringLiteral("could not send the request: ") + socket.errorString());
  }
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(timeoutMs))
      return failed(QStringLiteral("the running app did not answer: ") + socket.errorString());
  }
  char answer = 0;
  socket.read(&answer, 1);
  socket.disconnectFromServer();
  if (answer == kOpenRequestAccepted) return ForwardOutcome::Forwarded;
  return failed(QStringLiteral("the running app refused the request"));
}

SingleInstanceServer::SingleInstanceServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstanceServer::acceptConnections);
}

SingleInstanceServer::~SingleInstanceServer() { server_.close(); }

bool SingleInstanceServer::listen(const QString& serverName, QString* error) {
  {
    QLocalSocket probe;
    probe.connectToServer(serverName);
    if (probe.waitForConnected(1000)) {
      probe.abort();
      if (error) *error = QStringLiteral("another LIRO Desktop already runs on this data folder");
      return false;
    }
  }
  // Nobody answered: whatever file is left there belongs to an app that is gone.
  QLocalServer::removeServer(serverName);
  if (server_.listen(serverName)) return true;
  if (error) *error = server_.errorString();
  return false;
}

void SingleInstanceServer::acceptConnections() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    if (*openConnections_ >= kMaxOpenConnections || !peerIsSameUser(*socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++*openConnections_;
    // The count is shared with the socket, which may outlive this object by a deleteLater.
    connect(socket, &QObject::destroyed, [count = openConnections_] { --*count; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto reader = std::make_shared<OpenRequestReader>();
    auto* timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    timeout->start(kConnectionTimeoutMs);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader, timeout] {
      if (reader->state() != OpenRequestReader::State::NeedMore) {
        socket->readAll();  // already answered; the peer only has to go
        return;
      }
      QByteArray bytes = socket->readAll();
      switch (reader->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        case OpenRequestReader::State::NeedMore:
          return;
        case OpenRequestReader::State::Invalid:
          timeout->stop();
          qWarning("LIRO Desktop refused an open request: %s", reader->error().c_str());
          answerAndClose(socket, kOpenRequestRefused);
          return;
        case OpenRequestReader::State::Complete: {
          timeout->stop();
          // Answer first: opening may ask about unsaved changes, and the other launch should
          // not wait for the user.
          answerAndClose(socket, kOpenRequestAccepted);
          std::vector<std::string> urls = reader->urls();
          QTimer::singleShot(0, this, [this, urls] {
            if (handler_) handler_(urls);
          });
          return;
        }
      }
    });
  }
}

}  // namespace liro::host
