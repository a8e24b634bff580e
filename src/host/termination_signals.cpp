/*
 * Carries termination signals from the asynchronous handler into the event loop over a socket
 * pair. The handler writes the signal number as one byte, the notifier on the other end wakes
 * drain, and drain emits the Qt signal. The pair and the saved actions are file-wide because a
 * plain signal handler has no object to work on, which is why a second install is refused while
 * one is active.
 */
#include "host/termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace liro::host {

namespace {

constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// [0] is read by the event loop, [1] written by the handler.
int pipeEnds[2] = {-1, -1};
struct sigaction previousActions[sizeof(kHandledSignals) / sizeof(kHandledSignals[0])];

extern "C" void onTerminationSignal(int signalNumber) {
  // The handler can interrupt code that is about to read errno, so the write must not change it.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // Async-signal-safe: one write on a non-blocking socket. A full buffer means a request is
  // already waiting, so a lost byte changes nothing.
  [[maybe_unused]] ssize_t written = ::write(pipeEnds[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals() {
  if (!installed_) return;
  // The old actions come back before the ends close, so the handler cannot write to a closed
  // descriptor.
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) sigaction(kHandledSignals[i], &previousActions[i], nullptr);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}

bool TerminationSignals::install(QString* error) {
  if (installed_ || pipeEnds[0] >= 0) {
    if (error) *error = "termination signals are already handled";
    return false;
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
    if (error) *error = QString("cannot create the signal pipe: %1").arg(std::strerror(errno));
    return false;
  }
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
  // The pair exists by now, so a signal arriving at once has somewhere to go.
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kHandledSignals[i], &action, &previousActions[i]);
  }
  installed_ = true;
  return true;
}

// Signals that arrive together give one emit with the latest number: bytes 15 and 2 emit 2.
void TerminationSignals::drain() {
  unsigned char bytes[16];
  int last = 0;
  ssize_t count;
  while ((count = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) last = bytes[count - 1];
  if (last != 0) emit terminationRequested(last);
}

}  // namespace liro::host
