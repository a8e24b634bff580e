// Storage failures: the named kinds the database raises, their classification into a StorageError
// with a Korean user message, the process-wide ErrorStore, and the guarded runDbOperation.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/json.h"

namespace liro {

// The failure names of the database's own failure kinds.
inline constexpr const char* kQuotaExceededError = "QuotaExceededError";
inline constexpr const char* kVersionError = "VersionError";
inline constexpr const char* kNotFoundError = "NotFoundError";
inline constexpr const char* kConstraintError = "ConstraintError";
inline constexpr const char* kAbortError = "AbortError";
inline constexpr const char* kTimeoutError = "TimeoutError";
// Failures of the database that fit none of the kinds above (a damaged row, a broken file).
inline constexpr const char* kDataError = "DataError";
inline constexpr const char* kUnknownError = "UnknownError";

// A failure raised by the local database. name() is one of the names above; sqliteCode() is the
// SQLite result code behind it (0 when the failure did not come from SQLite itself).
class StorageFailure : public LiroError {
 public:
  StorageFailure(std::string name, std::string message, int sqliteCode = 0)
      : LiroError(std::move(name), std::move(message)), sqliteCode_(sqliteCode) {}
  int sqliteCode() const { return sqliteCode_; }

 private:
  int sqliteCode_;
};

// Maps a SQLite result code (primary or extended) onto a failure name.
std::string storageFailureNameForSqliteCode(int code);

// The error that a StorageError was made from: its name (empty when it has none), its message,
// and the exception itself so callers can still inspect its type.
struct OriginalError {
  std::string name;
  std::string message;
  std::exception_ptr error;
};

struct StorageError {
  std::string type;     // QUOTA_EXCEEDED, VERSION_ERROR, NOT_FOUND, CONSTRAINT, ABORT, TIMEOUT, UNKNOWN
  std::string message;  // shown to the user
  std::optional<OriginalError> originalError;
  std::string timestamp;
  std::optional<std::string> operation;

  // {type, message, originalError: {name, message} | null, timestamp, operation?}
  Json toJson() const;
};

// Describes any failure: the name of a LiroError (empty otherwise) and its message.
OriginalError describeFailure(std::exception_ptr error);

StorageError classifyStorageError(std::exception_ptr error, const std::optional<std::string>& operation = std::nullopt,
                                  const Clock& clock = Clock::system());
StorageError classifyStorageError(const std::exception& error,
                                  const std::optional<std::string>& operation = std::nullopt,
                                  const Clock& clock = Clock::system());
// Classification by name and message alone (the rows of the fixed table).
StorageError classifyStorageFailure(const std::string& name, const std::string& message,
                                    const std::optional<std::string>& operation = std::nullopt,
                                    const Clock& clock = Clock::system());

// A refusal record: a decision of a store operation rather than a storage fault.
StorageError makeRefusalRecord(const std::string& message, const std::string& operation,
                               std::exception_ptr cause = nullptr, const Clock& clock = Clock::system());

using SubscriptionId = std::uint64_t;

// The observable record of storage failures: the last one, when it happened, and the five newest.
class ErrorStore {
 public:
  struct State {
    std::optional<StorageError> error;
    std::optional<std::string> lastErrorAt;
    std::vector<StorageError> errorHistory;  // newest first, at most kHistoryLimit
  };
  static constexpr std::size_t kHistoryLimit = 5;
  using Listener = std::function<void(const State&)>;

  const State& state() const { return state_; }
  void setError(const StorageError& record);
  void clearError();
  void clearHistory();

  SubscriptionId subscribe(Listener listener);
  void unsubscribe(SubscriptionId id);

 private:
  void notify();
  State state_;
  std::map<SubscriptionId, Listener> listeners_;
  SubscriptionId nextId_ = 1;
};

// The one process-wide ErrorStore.
ErrorStore& errorStore();

// Where the diagnostic error log goes: standard error unless replaced (tests capture it).
using DiagnosticLogSink = std::function<void(std::string_view line)>;
void setDiagnosticLogSink(DiagnosticLogSink sink);  // an empty sink restores standard error
void writeDiagnosticLog(std::string_view line);

// Runs the work; on failure classifies it under the operation name, records it with setError,
// logs "[DB Error] <operation>: <record>" and returns false. Never throws.
bool runDbOperation(const std::function<void()>& work, const std::optional<std::string>& operation = std::nullopt,
                    ErrorStore& store = errorStore(), const Clock& clock = Clock::system());

}  // namespace liro
