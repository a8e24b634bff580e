// Turns SIGTERM, SIGINT and SIGHUP (logout, shutdown, `kill`, Control-C in a terminal) into a
// Qt signal on the main thread, so the app can save what was typed and quit cleanly. The
// handler itself only writes one byte into a pipe; everything else runs in the event loop.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace liro::host {

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

  // Installs the handlers; false (with the reason in `error`) when the pipe cannot be made.
  // Only one instance can be installed at a time.
  bool install(QString* error = nullptr);

 signals:
  // One of the signals arrived; `signalNumber` says which.
  void terminationRequested(int signalNumber);

 private:
  void drain();

  QSocketNotifier* notifier_ = nullptr;
  bool installed_ = false;
};

}  // namespace liro::host
