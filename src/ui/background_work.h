// Runs long work (an import's parse, an export's render) on a worker thread and applies its result
// on the UI thread; the header shows a busy sign while any runs.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace liro::ui {

// The message of an exception caught from work or apply: what() of a std::exception, else a
// generic text.
std::string describeException(std::exception_ptr error);

class BackgroundWork : public QObject {
  Q_OBJECT

 public:
  explicit BackgroundWork(QObject* parent = nullptr);
  // Cancels work not yet started and waits for the running one. Results not yet applied are
  // dropped, never applied: the apply callbacks capture views and stores that are being torn
  // down around this object, so running them now could touch destroyed state. No busyChanged is
  // emitted from here. Destroy this object before anything the work functions use.
  ~BackgroundWork() override;

  // Runs `work` on the worker thread, then `apply(result)` on the thread that owns this object
  // (the UI thread). Work runs one at a time, in the order it was started, so results are applied
  // in that order too. `work` must not touch widgets; it gets what it needs by value.
  //
  // Errors: an exception thrown by `work` (or by `apply`) is caught and handed to `fail` on the UI
  // thread as an exception_ptr (describeException() gives its text). Without `fail`, the failure
  // is reported by the workFailed signal instead. Exceptions never cross the event loop.
  //
  // R is given explicitly: work.run<ImportResult>([..] { return parse(); }, [..](ImportResult r) {..});
  template <class R>
  void run(std::function<R()> work, std::function<void(R)> apply,
           std::function<void(std::exception_ptr)> fail = {}) {
    static_assert(!std::is_void_v<R>, "work returns the value its apply callback receives");
    start(
        [work = std::move(work), apply = std::move(apply)]() -> std::function<void()> {
          // std::function needs copyable callables; the result is shared, moved out once.
          auto result = std::make_shared<R>(work());
          return [apply, result]() { apply(std::move(*result)); };
        },
        std::move(fail));
  }

  // Destroys `value` on the worker thread, after the work started before: for a large result
  // the UI thread has finished with, whose freeing would otherwise hold up a turn of its event
  // loop. Not a busy sign. Dropped on this thread instead when the object is destroyed first.
  template <class T>
  void dispose(T&& value) {
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    pool_.start([held = std::move(held)]() mutable { held.reset(); });
  }

  bool isBusy() const;
  // Blocks (processing the results) until nothing runs and every result is applied, including
  // work started by those results' apply callbacks. Call it on the UI thread. Called from inside an
  // apply callback, it waits for everything but the callbacks running at that moment.
  void waitForIdle();

 signals:
  void busyChanged(bool busy);
  // A failure of work or apply that had no `fail` callback.
  void workFailed(const QString& message);

 private:
  using Finisher = std::function<void()>;
  void start(std::function<Finisher()> job, std::function<void(std::exception_ptr)> fail);
  void finish(const Finisher& finisher, std::exception_ptr error,
              const std::function<void(std::exception_ptr)>& fail);
  void reportFailure(std::exception_ptr error, const std::function<void(std::exception_ptr)>& fail);

  QThreadPool pool_;
  int unapplied_ = 0;  // started and not yet applied; touched on the UI thread only
  int applying_ = 0;   // apply callbacks running now (nested when one calls waitForIdle)
  bool destroying_ = false;
};

}  // namespace liro::ui
