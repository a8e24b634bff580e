// One running app per user and data folder. The first launch listens on a local socket that only
// the same user can reach; a second launch hands its documents over that socket and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace liro::host {

// The socket's full path: the user's runtime folder and a name made of the user and a hash of
// the data folder (canonical when it exists), so apps on other data folders stay independent.
QString singleInstanceServerName(const std::string& dataDir);

enum class ForwardOutcome {
  NoRunningInstance,  // nobody listens: this launch becomes the app
  Forwarded,          // the running app took the URLs
  Failed,             // somebody listens but did not take them; error says why
};

// Connects to the running app and hands it the URLs; waits at most timeoutMs for its answer.
ForwardOutcome forwardToRunningInstance(const QString& serverName, const std::vector<std::string>& urls,
                                        int timeoutMs, QString* error = nullptr);

// Listens for the open requests of later launches. Every well-formed request of the same user is
// acknowledged and then handed to the handler on the event loop; anything else is refused.
class SingleInstanceServer : public QObject {
 public:
  using Handler = std::function<void(const std::vector<std::string>& urls)>;

  explicit SingleInstanceServer(Handler handler, QObject* parent = nullptr);
  ~SingleInstanceServer() override;

  // False, with the reason, when another app already answers on the name or the socket cannot
  // be created. A socket file left by a crashed app is removed, but only after nobody answered.
  bool listen(const QString& serverName, QString* error = nullptr);
  bool isListening() const { return server_.isListening(); }
  QString fullServerName() const { return server_.fullServerName(); }

 private:
  void acceptConnections();
  QLocalServer server_;
  Handler handler_;
  std::shared_ptr<int> openConnections_ = std::make_shared<int>(0);
};

}  // namespace liro::host
