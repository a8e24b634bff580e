// The worker-thread helper: results applied on the UI thread in order, the busy signal, waiting
// for idle, failures delivered to the UI thread, and destruction while work runs.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ui/background_work.h"

using liro::ui::BackgroundWork;

namespace {

// A gate the work waits at until the test opens it.
class Gate {
 public:
  // The flag changes under the mutex, so a waiter cannot check it, miss the notification and then
  // sleep for good.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // The predicate lets this return at once if the gate is already open, and sends a spurious
  // wake-up back to waiting.
  void waitOpen() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  // Called by the work itself, so that a test can tell work that is running from work that is
  // still queued.
  void markEntered() {
    std::lock_guard lock(mutex_);
    entered_ = true;
    changed_.notify_all();
  }
  void waitEntered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }

 private:
  std::mutex mutex_;
  // Shared by both flags, which is why the setters notify all: a single wake-up could go to a
  // thread that waits for the other flag.
  std::condition_variable changed_;
  // Neither flag is ever set back, so a gate serves one test once.
  bool open_ = false;
  bool entered_ = false;
};

}  // namespace

// A result is applied when the UI thread takes it, either in the event loop or inside
// waitForIdle(). The tests rely on this: until they do one of the two, they can check the state in
// between without racing the worker.
class TestBackgroundWork : public QObject {
  Q_OBJECT

 private slots:
  void appliesTheResultOnTheUiThread() {
    BackgroundWork work;
    QSignalSpy busy(&work, &BackgroundWork::busyChanged);
    QThread* uiThread = QThread::currentThread();
    // Atomic because the worker writes it while this thread may read it. The variables set by the
    // apply callback are plain, as that callback runs on the UI thread.
    std::atomic<QThread*> workThread{nullptr};
    QThread* applyThread = nullptr;
    int applied = 0;

    work.run<int>(
        [&] {
          workThread = QThread::currentThread();
          return 41 + 1;
        },
        [&](int value) {
          applyThread = QThread::currentThread();
          applied = value;
        });
    QVERIFY(work.isBusy());
    QCOMPARE(busy.count(), 1);
    QCOMPARE(busy.at(0).at(0).toBool(), true);
    QCOMPARE(applied, 0);  // never applied synchronously

    // Runs the event loop until the value arrives; a bare comparison would block the very thread
    // that has to apply it.
    QTRY_COMPARE(applied, 42);
    QVERIFY(workThread.load() != nullptr);
    QVERIFY(workThread.load() != uiThread);
    QCOMPARE(applyThread, uiThread);
    QVERIFY(!work.isBusy());
    QCOMPARE(busy.count(), 2);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
  }

  void busyStaysOnUntilTheLastResultIsApplied() {
    BackgroundWork work;
    QSignalSpy busy(&work, &BackgroundWork::busyChanged);
    std::vector<int> order;
    std::vector<bool> busyWhileApplying;
    for (int i = 0; i < 5; ++i) {
      // The work takes i by value, since the loop has moved on by the time it runs. The lists are
      // captured by reference and need no lock, because the UI thread alone fills them.
      work.run<int>([i] { return i; },
                    [&](int value) {
                      order.push_back(value);
                      busyWhileApplying.push_back(work.isBusy());
                    });
    }
    QCOMPARE(busy.count(), 1);  // one "on" for the whole batch
    work.waitForIdle();
    QCOMPARE(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // The fifth entry is the telling one: busy must still be on during the last apply and go off
    // after it.
    QCOMPARE(busyWhileApplying, (std::vector<bool>{true, true, true, true, true}));
    QVERIFY(!work.isBusy());
    QCOMPARE(busy.count(), 2);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
  }

  void waitForIdleBlocksUntilEveryResultIsApplied() {
    BackgroundWork work;
    // Shared between the work and the opener thread, so the gate lives as long as either still
    // uses it.
    auto gate = std::make_shared<Gate>();
    bool applied = false;
    work.run<std::string>(
        [gate] {
          gate->waitOpen();
          return std::string("parsed");
        },
        [&](std::string value) { applied = value == "parsed"; });
    // Opened from another thread while the UI thread is blocked in waitForIdle.
    std::thread opener([gate] {
      // The pause makes it likely that waitForIdle() is already blocking when the gate opens. The
      // result does not hang on it: an early or late opening passes too.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate->open();
    });
    work.waitForIdle();
    // Joined before the checks, because a failed QVERIFY returns at once, and destroying a
    // std::thread that is still joinable ends the program.
    opener.join();
    QVERIFY(applied);
    QVERIFY(!work.isBusy());
  }

  void waitForIdleCoversWorkStartedByAnApply() {
    BackgroundWork work;
    std::vector<std::string> steps;
    work.run<int>([] { return 1; },
                  [&](int) {
                    steps.push_back("first");
                    // Started while the first result is being applied, so waitForIdle() cannot
                    // settle for the work that was queued when it was called; it has to look again
                    // after each apply.
                    work.run<int>([] { return 2; }, [&](int) { steps.push_back("second"); });
                  });
    work.waitForIdle();
    QCOMPARE(steps, (std::vector<std::string>{"first", "second"}));
    QVERIFY(!work.isBusy());
  }

  void waitForIdleWhenIdleReturnsAtOnce() {
    BackgroundWork work;
    work.waitForIdle();
    QVERIFY(!work.isBusy());
  }

  void aFailureReachesTheUiThread_data() {
    QTest::addColumn<bool>("throwInApply");
    QTest::addColumn<bool>("withFailCallback");
    QTest::newRow("work throws, fail callback") << false << true;
    QTest::newRow("apply throws, fail callback") << true << true;
    QTest::newRow("work throws, no callback") << false << false;
    QTest::newRow("apply throws, no callback") << true << false;
  }
  void aFailureReachesTheUiThread() {
    QFETCH(bool, throwInApply);
    QFETCH(bool, withFailCallback);
    BackgroundWork work;
    QSignalSpy failed(&work, &BackgroundWork::workFailed);
    QSignalSpy busy(&work, &BackgroundWork::busyChanged);
    QString message;
    QThread* failThread = nullptr;
    // Stays empty in the rows without a callback, and run() is then expected to report through
    // workFailed.
    std::function<void(std::exception_ptr)> fail;
    if (withFailCallback) {
      fail = [&](std::exception_ptr error) {
        failThread = QThread::currentThread();
        message = QString::fromStdString(liro::ui::describeException(error));
      };
    }
    work.run<int>(
        [throwInApply]() -> int {
          // Either the work or the apply throws, with the same message, so one set of checks
          // serves all four rows.
          if (!throwInApply) throw std::runtime_error("The file could not be parsed.");
          return 7;
        },
        [](int) { throw std::runtime_error("The file could not be parsed."); }, fail);
    work.waitForIdle();

    if (withFailCallback) {
      QCOMPARE(message, QString("The file could not be parsed."));
      QCOMPARE(failThread, QThread::currentThread());
      // The two ways of reporting exclude each other: a failure that the callback has taken is not
      // signalled as well.
      QCOMPARE(failed.count(), 0);
    } else {
      QCOMPARE(failed.count(), 1);
      QCOMPARE(failed.at(0).at(0).toString(), QString("The file could not be parsed."));
    }
    QVERIFY(!work.isBusy());
    // One "on" and one "off": a failure must not leave the helper busy.
    QCOMPARE(busy.count(), 2);
  }

  void aThrowingFailCallbackIsReportedBySignal() {
    BackgroundWork work;
    QSignalSpy failed(&work, &BackgroundWork::workFailed);
    work.run<int>([]() -> int { throw std::runtime_error("first"); }, [](int) {},
                  [](std::exception_ptr) { throw std::runtime_error("second"); });
    work.waitForIdle();
    // The first error counts as delivered once the callback has it; what the signal reports is the
    // error thrown by the callback.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QString("second"));
  }

  void describesExceptionsOfAnyType() {
    QCOMPARE(liro::ui::describeException(std::make_exception_ptr(std::logic_error("bad"))), std::string("bad"));
    // An int is not a std::exception and has no what(), so a fixed text stands in. A null pointer
    // means no error and gives an empty text.
    QCOMPARE(liro::ui::describeException(std::make_exception_ptr(42)), std::string("Unknown error."));
    QCOMPARE(liro::ui::describeException(nullptr), std::string());
  }

  void destructionWaitsForRunningWorkAndDropsItsResult() {
    auto gate = std::make_shared<Gate>();
    // Held by shared_ptr because the work runs on another thread and the test reads the flags
    // after the helper is gone.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto laterStarted = std::make_shared<std::atomic<bool>>(false);
    bool applied = false;
    {
      auto work = std::make_unique<BackgroundWork>();
      QSignalSpy busy(work.get(), &BackgroundWork::busyChanged);
      work->run<int>(
          [gate, finished] {
            gate->markEntered();
            gate->waitOpen();
            finished->store(true);
            return 1;
          },
          [&](int) { applied = true; });
      // Queued behind the running one: cancelled, never started.
      work->run<int>(
          [laterStarted] {
            laterStarted->store(true);
            return 2;
          },
          [&](int) { applied = true; });
      // Without this wait the first work might still be queued when the helper is destroyed, and
      // would be cancelled like the second instead of being waited for.
      gate->waitEntered();
      std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate->open();
      });
      // Blocks until the running work ends, so the gate has to be opened from another thread;
      // opening it after this line would never be reached.
      work.reset();
      opener.join();
      QVERIFY(finished->load());  // the destructor waited for the running work
      QCOMPARE(busy.count(), 1);  // no "off" from the destructor
    }
    // Gives a result that was still in the event queue its chance to be delivered, so the check on
    // applied means something.
    QCoreApplication::processEvents();
    QVERIFY(!applied);
    QVERIFY(!laterStarted->load());
  }

  void destructionAfterTheResultArrivedDropsIt() {
    bool applied = false;
    auto work = std::make_unique<BackgroundWork>();
    work->run<int>([] { return 1; }, [&](int) { applied = true; });
    // Let the worker post its result without the UI thread handling it.
    QThread::msleep(50);
    // The result has most likely been posted by now but not handled, as msleep() runs no events.
    // Destroying the helper must drop it, or the callback would run in processEvents() below.
    work.reset();
    QCoreApplication::processEvents();
    QVERIFY(!applied);
  }

  void anApplyMayDestroyTheHelper() {
    // A plain pointer, since the callback deletes the helper and an owner here would delete it
    // again. The helper is still delivering the result at that moment, so it must not touch its
    // own members once the callback returns.
    auto* work = new BackgroundWork;
    QPointer<BackgroundWork> watch(work);
    work->run<int>([] { return 1; }, [&](int) { delete watch.data(); });
    QTRY_VERIFY(watch.isNull());
  }

  void resultsThatOnlyMoveAreHandedOver() {
    BackgroundWork work;
    std::unique_ptr<std::string> received;
    // A unique_ptr cannot be copied, so a copy anywhere between the worker and the callback would
    // stop this from compiling.
    work.run<std::unique_ptr<std::string>>([] { return std::make_unique<std::string>("tree"); },
                                           [&](std::unique_ptr<std::string> value) { received = std::move(value); });
    work.waitForIdle();
    QVERIFY(received != nullptr);
    QCOMPARE(*received, std::string("tree"));
  }
};

QTEST_MAIN(TestBackgroundWork)
#include "test_background_work.moc"
