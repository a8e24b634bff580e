#include "ui/background_work.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QRunnable>

namespace liro::ui {

std::string describeException(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "Unknown error.";
  }
}

BackgroundWork::BackgroundWork(QObject* parent) : QObject(parent) {
  // One worker: results come back in the order the work was started, and two parses never compete
  // for the machine's cores with the UI thread.
  pool_.setMaxThreadCount(1);
}

BackgroundWork::~BackgroundWork() {
  destroying_ = true;
  pool_.clear();
  pool_.waitForDone();
  // Results posted meanwhile are removed unapplied with this object's pending events.
}

bool BackgroundWork::isBusy() const { return unapplied_ > 0; }

void BackgroundWork::start(std::function<Finisher()> job, std::function<void(std::exception_ptr)> fail) {
  if (unapplied_++ == 0) emit busyChanged(true);
  pool_.start(QRunnable::create([this, job = std::move(job), fail = std::move(fail)]() {
    Finisher finisher;
    std::exception_ptr error;
    try {
      finisher = job();
    } catch (...) {
      error = std::current_exception();
    }
    // Posting to this object is safe from here: the destructor waits for this runnable, and
    // events still queued when it finishes are discarded with the object.
    QMetaObject::invokeMethod(
        this, [this, finisher = std::move(finisher), error, fail]() { finish(finisher, error, fail); },
        Qt::QueuedConnection);
  }));
}

void BackgroundWork::finish(const Finisher& finisher, std::exception_ptr error,
                            const std::function<void(std::exception_ptr)>& fail) {
  QPointer<BackgroundWork> self(this);
  ++applying_;
  if (error) {
    reportFailure(error, fail);
  } else {
    try {
      finisher();
    } catch (...) {
      reportFailure(std::current_exception(), fail);
    }
  }
  // An apply callback may have destroyed the object that owns this one.
  if (!self) return;
  --applying_;
  if (--unapplied_ == 0 && !destroying_) emit busyChanged(false);
}

void BackgroundWork::reportFailure(std::exception_ptr error, const std::function<void(std::exception_ptr)>& fail) {
  QPointer<BackgroundWork> self(this);
  if (fail) {
    try {
      fail(error);
      return;
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (self) emit workFailed(QString::fromStdString(describeException(error)));
}

void BackgroundWork::waitForIdle() {
  // Results being applied right now (waitForIdle called from an apply) are not waited for: they
  // finish when the caller returns.
  while (unapplied_ - applying_ > 0) {
    pool_.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  }
}

}  // namespace liro::ui
