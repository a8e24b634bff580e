/*
 * Turns SQLite result codes and C++ exceptions into StorageError records and publishes them. On
 * the usual path runDbOperation catches what the work throws, has it classified by name and
 * message text, hands the record to an ErrorStore, which calls its listeners, and then writes one
 * log line. Refusal records skip the classification. ErrorStore takes no lock, so its callers must
 * keep to one thread at a time, while the process-wide log sink is guarded by a mutex.
 */
#include "store/storage_errors.h"

#include <sqlite3.h>

#include <cstdio>
#include <mutex>

namespace liro {

std::string storageFailureNameForSqliteCode(int code) {
  // Extended SQLite codes keep the primary code in their low byte, so masking folds them together:
  // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, which is SQLITE_CONSTRAINT.
  switch (code & 0xff) {
    case SQLITE_FULL:
      return kQuotaExceededError;
    case SQLITE_CONSTRAINT:
      return kConstraintError;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kTimeoutError;
    case SQLITE_ABORT:
    case SQLITE_INTERRUPT:
      return kAbortError;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
      return kDataError;
    default:
      return kUnknownError;
  }
}

Json StorageError::toJson() const {
  Json out = Json::object();
  out["type"] = type;
  out["message"] = message;
  if (originalError) {
    Json original = Json::object();
    if (!originalError->name.empty()) original["name"] = originalError->name;
    original["message"] = originalError->message;
    out["originalError"] = std::move(original);
  } else {
    // The key is written as null rather than left out, unlike operation, which is absent when
    // unset.
    out["originalError"] = nullptr;
  }
  out["timestamp"] = timestamp;
  if (operation) out["operation"] = *operation;
  return out;
}

OriginalError describeFailure(std::exception_ptr error) {
  OriginalError out;
  out.error = error;
  if (!error) return out;
  try {
    // Rethrowing is the way to learn the type behind an exception_ptr. Handlers are tried in
    // order, so the LiroError one must stay ahead of the general one or the name would be lost.
    std::rethrow_exception(error);
  } catch (const LiroError& e) {
    out.name = e.name();
    out.message = e.what();
  } catch (const std::exception& e) {
    out.message = e.what();
  } catch (...) {
    out.message = "unknown failure";
  }
  return out;
}

namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

struct Row {
  const char* type;
  const char* message;
};

// The first matching row wins, and a row matches on the name or on a case-sensitive piece of the
// message. A ConstraintError whose message mentions "version" therefore becomes VERSION_ERROR, so
// reordering the rows changes results.
Row classify(const std::string& name, const std::string& message) {
  if (name == kQuotaExceededError || contains(message, "quota") || contains(message, "Quota"))
    return {"QUOTA_EXCEEDED", "저장소 용량이 부족합니다. 오래된 문서를 삭제해주세요."};
  if (name == kVersionError || contains(message, "version") || contains(message, "Version"))
    return {"VERSION_ERROR", "데이터베이스 버전이 맞지 않습니다. 페이지를 새로고침해주세요."};
  if (name == kNotFoundError || contains(message, "not found"))
    return {"NOT_FOUND", "요청한 데이터를 찾을 수 없습니다."};
  if (name == kConstraintError || contains(message, "constraint"))
    return {"CONSTRAINT", "데이터 저장 중 충돌이 발생했습니다."};
  if (name == kAbortError || contains(message, "abort"))
    return {"ABORT", "저장 작업이 중단되었습니다. 다시 시도해주세요."};
  if (name == kTimeoutError || contains(message, "timeout"))
    return {"TIMEOUT", "저장 작업이 너무 오래 걸립니다. 다시 시도해주세요."};
  // The null message tells classifyDescribed to build the text from the original message.
  return {"UNKNOWN", nullptr};
}

StorageError classifyDescribed(OriginalError original, const std::optional<std::string>& operation,
                               const Clock& clock) {
  StorageError record;
  Row row = classify(original.name, original.message);
  record.type = row.type;
  record.message = row.message ? std::string(row.message) : "저장 중 오류가 발생했습니다: " + original.message;
  // Moved only now, because the fallback message above still reads original.message.
  record.originalError = std::move(original);
  record.timestamp = clock.nowIso();
  record.operation = operation;
  return record;
}

}  // namespace

StorageError classifyStorageError(std::exception_ptr error, const std::optional<std::string>& operation,
                                  const Clock& clock) {
  return classifyDescribed(describeFailure(error), operation, clock);
}

StorageError classifyStorageError(const std::exception& error, const std::optional<std::string>& operation,
                                  const Clock& clock) {
  // Only a reference is at hand here, so the record's exception_ptr stays null.
  OriginalError original;
  if (auto* liro = dynamic_cast<const LiroError*>(&error)) original.name = liro->name();
  original.message = error.what();
  return classifyDescribed(std::move(original), operation, clock);
}

StorageError classifyStorageFailure(const std::string& name, const std::string& message,
                                    const std::optional<std::string>& operation, const Clock& clock) {
  return classifyDescribed(OriginalError{name, message, nullptr}, operation, clock);
}

StorageError makeRefusalRecord(const std::string& message, const std::string& operation, std::exception_ptr cause,
                               const Clock& clock) {
  StorageError record;
  record.type = "CONSTRAINT";
  record.message = message;
  if (cause) record.originalError = describeFailure(cause);
  record.timestamp = clock.nowIso();
  record.operation = operation;
  return record;
}

// ---- ErrorStore -------------------------------------------------------------

void ErrorStore::setError(const StorageError& record) {
  state_.error = record;
  state_.lastErrorAt = record.timestamp;
  // Newest goes first, so the resize drops the oldest: a sixth record pushes out the first.
  state_.errorHistory.insert(state_.errorHistory.begin(), record);
  if (state_.errorHistory.size() > kHistoryLimit) state_.errorHistory.resize(kHistoryLimit);
  notify();
}

void ErrorStore::clearError() {
  // Only the current error goes; lastErrorAt and the history stay until clearHistory.
  state_.error.reset();
  notify();
}

void ErrorStore::clearHistory() {
  state_.error.reset();
  state_.lastErrorAt.reset();
  state_.errorHistory.clear();
  notify();
}

SubscriptionId ErrorStore::subscribe(Listener listener) {
  SubscriptionId id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ErrorStore::unsubscribe(SubscriptionId id) { listeners_.erase(id); }

void ErrorStore::notify() {
  // A listener may subscribe or unsubscribe while being called; work on a copy.
  auto listeners = listeners_;
  for (auto& [id, listener] : listeners) {
    // A listener removed by an earlier one in this round is skipped, and one added during the
    // round waits for the next.
    if (listeners_.count(id)) listener(state_);
  }
}

ErrorStore& errorStore() {
  static ErrorStore store;
  return store;
}

// ---- diagnostic log -----------------------------------------------------------

namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
DiagnosticLogSink& logSink() {
  static DiagnosticLogSink sink;
  return sink;
}
}  // namespace

void setDiagnosticLogSink(DiagnosticLogSink sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  logSink() = std::move(sink);
}

void writeDiagnosticLog(std::string_view line) {
  // The sink is copied under the lock and called after its release, so a sink that logs or
  // replaces the sink does not deadlock on the mutex.
  DiagnosticLogSink sink;
  {
    std::lock_guard<std::mutex> lock(logMutex());
    sink = logSink();
  }
  if (sink) {
    sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool runDbOperation(const std::function<void()>& work, const std::optional<std::string>& operation, ErrorStore& store,
                    const Clock& clock) {
  try {
    work();
    return true;
  } catch (...) {
    try {
      // The store is updated before the log is written, so a throwing log sink cannot lose the
      // record.
      StorageError record = classifyStorageError(std::current_exception(), operation, clock);
      store.setError(record);
      writeDiagnosticLog("[DB Error] " + operation.value_or("unknown") + ": " + stringifyJson(record.toJson()));
    } catch (...) {
      // Recording the failure must not turn into a second failure for the caller.
    }
    return false;
  }
}

}  // namespace liro
