// Runs one action 300 ms after the last schedule(); flush() runs a pending action at once.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace liro::ui {

class SaveDebouncer : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDelayMs = 300;
  explicit SaveDebouncer(std::function<void()> action, QObject* parent = nullptr, int delayMs = kDelayMs)
      : QObject(parent), action_(std::move(action)) {
    timer_.setSingleShot(true);
    timer_.setInterval(delayMs);
    connect(&timer_, &QTimer::timeout, this, [this] { action_(); });
  }
  // Cancels any pending run and starts the delay again.
  void schedule() { timer_.start(); }
  // Runs a pending action now; does nothing when none is pending.
  void flush() {
    if (!timer_.isActive()) return;
    timer_.stop();
    action_();
  }
  void cancel() { timer_.stop(); }
  bool isPending() const { return timer_.isActive(); }
  // The delay in milliseconds; a pending run waits the new delay from now. A delay longer than a
  // whole test leaves a pending run to flush() alone, however slowly the machine runs.
  int delay() const { return timer_.interval(); }
  void setDelay(int delayMs) { timer_.setInterval(delayMs); }

 private:
  std::function<void()> action_;
  QTimer timer_;
};

}  // namespace liro::ui
