/*
 * Checks how storage failures become records for the user, and how those records are kept and
 * logged. A failure is reduced to a name and a message, and a fixed order of tests turns these
 * into a type and a user message. runDbOperation joins the parts: it runs the work, classifies
 * what was thrown, puts the record in the ErrorStore, writes a log line and returns false. Tests
 * that compare timestamps pass a ManualClock, which stands still unless moved.
 */
#include "store/storage_errors.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "model/document_file.h"
#include "store_test_helpers.h"

namespace liro {
namespace {

using test::ManualClock;

// The name and message that go in, and the type and user message that must come out. An empty name
// or message leaves the other to decide alone.
struct ClassificationCase {
  const char* name;
  const char* message;
  const char* type;
  const char* userMessage;
};

class ClassificationTest : public ::testing::TestWithParam<ClassificationCase> {};

TEST_P(ClassificationTest, FollowsTheFixedTableInOrder) {
  const auto& c = GetParam();
  ManualClock clock;
  StorageError record = classifyStorageFailure(c.name, c.message, std::string("op"), clock.clock());
  EXPECT_EQ(record.type, c.type);
  EXPECT_EQ(record.message, c.userMessage);
  EXPECT_EQ(record.timestamp, clock.iso());
  ASSERT_TRUE(record.operation.has_value());
  EXPECT_EQ(*record.operation, "op");
  ASSERT_TRUE(record.originalError.has_value());
  EXPECT_EQ(record.originalError->message, c.message);
}

// Order matters where a row fits two types: ConstraintError with "over Quota" must give
// QUOTA_EXCEEDED, so quota has to be tested before constraint. Each known type has one row decided
// by name alone and one by message alone. UNKNOWN takes what is left, even with a name such as
// DataError, and appends the raw message to the user text.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClassificationTest,
    ::testing::Values(
        ClassificationCase{"QuotaExceededError", "", "QUOTA_EXCEEDED", "저장소 용량이 부족합니다. 오래된 문서를 삭제해주세요."},
        ClassificationCase{"ConstraintError", "over Quota", "QUOTA_EXCEEDED",
                           "저장소 용량이 부족합니다. 오래된 문서를 삭제해주세요."},
        ClassificationCase{"", "disk quota reached", "QUOTA_EXCEEDED",
                           "저장소 용량이 부족합니다. 오래된 문서를 삭제해주세요."},
        ClassificationCase{"VersionError", "", "VERSION_ERROR",
                           "데이터베이스 버전이 맞지 않습니다. 페이지를 새로고침해주세요."},
        ClassificationCase{"", "Version mismatch", "VERSION_ERROR",
                           "데이터베이스 버전이 맞지 않습니다. 페이지를 새로고침해주세요."},
        ClassificationCase{"NotFoundError", "", "NOT_FOUND", "요청한 데이터를 찾을 수 없습니다."},
        ClassificationCase{"", "Document not found", "NOT_FOUND", "요청한 데이터를 찾을 수 없습니다."},
        ClassificationCase{"ConstraintError", "", "CONSTRAINT", "데이터 저장 중 충돌이 발생했습니다."},
        ClassificationCase{"", "UNIQUE constraint failed", "CONSTRAINT", "데이터 저장 중 충돌이 발생했습니다."},
        ClassificationCase{"AbortError", "", "ABORT", "저장 작업이 중단되었습니다. 다시 시도해주세요."},
        ClassificationCase{"", "transaction abort", "ABORT", "저장 작업이 중단되었습니다. 다시 시도해주세요."},
        ClassificationCase{"TimeoutError", "", "TIMEOUT", "저장 작업이 너무 오래 걸립니다. 다시 시도해주세요."},
        ClassificationCase{"", "lock timeout", "TIMEOUT", "저장 작업이 너무 오래 걸립니다. 다시 시도해주세요."},
        // The substring tests are case-sensitive.
        ClassificationCase{"", "Timeout", "UNKNOWN", "저장 중 오류가 발생했습니다: Timeout"},
        ClassificationCase{"", "Not Found", "UNKNOWN", "저장 중 오류가 발생했습니다: Not Found"},
        ClassificationCase{"DataError", "something odd", "UNKNOWN", "저장 중 오류가 발생했습니다: something odd"}));

TEST(ClassifyStorageError, TakesNameFromLiroErrorsAndMessageFromAnyError) {
  StorageFailure failure(kConstraintError, "x");
  StorageError fromLiro = classifyStorageError(failure, std::string("add"));
  EXPECT_EQ(fromLiro.type, "CONSTRAINT");
  EXPECT_EQ(fromLiro.originalError->name, "ConstraintError");

  // A standard exception carries no storage name, so the name is recorded as empty and the message
  // alone decides. An operation that is not given stays unset.
  std::runtime_error plain("Document not found");
  StorageError fromPlain = classifyStorageError(plain);
  EXPECT_EQ(fromPlain.type, "NOT_FOUND");
  EXPECT_EQ(fromPlain.originalError->name, "");
  EXPECT_FALSE(fromPlain.operation.has_value());

  StorageError fromPtr = classifyStorageError(std::make_exception_ptr(std::runtime_error("boom")), std::string("op"));
  EXPECT_EQ(fromPtr.type, "UNKNOWN");
  EXPECT_EQ(fromPtr.message, "저장 중 오류가 발생했습니다: boom");
  ASSERT_TRUE(fromPtr.originalError->error);
  // The record keeps the exception itself, so it can be thrown again with its original type, not
  // just read as text.
  EXPECT_THROW(std::rethrow_exception(fromPtr.originalError->error), std::runtime_error);
}

TEST(StorageFailureNames, SqliteCodesMapOntoTheNamedKinds) {
  // Extended SQLite codes hold the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, or 5
  // + 2 * 256, and 5 is SQLITE_BUSY. Both forms must give the same name.
  struct Case {
    int code;
    const char* name;
  } cases[] = {{SQLITE_FULL, "QuotaExceededError"},       {SQLITE_CONSTRAINT, "ConstraintError"},
               {SQLITE_CONSTRAINT_PRIMARYKEY, "ConstraintError"}, {SQLITE_BUSY, "TimeoutError"},
               {SQLITE_LOCKED, "TimeoutError"},            {SQLITE_BUSY_SNAPSHOT, "TimeoutError"},
               {SQLITE_ABORT, "AbortError"},               {SQLITE_INTERRUPT, "AbortError"},
               {SQLITE_CORRUPT, "DataError"},              {SQLITE_IOERR, "UnknownError"}};
  for (const auto& c : cases) EXPECT_EQ(storageFailureNameForSqliteCode(c.code), c.name) << c.code;
}

TEST(StorageErrorJson, WritesMembersInOrderAndLeavesOutAbsentOperation) {
  ManualClock clock;
  StorageError record = classifyStorageFailure("", "Document not found", std::nullopt, clock.clock());
  Json json = record.toJson();
  // Compared as text because the member order counts. The empty name inside originalError is left
  // out as well.
  EXPECT_EQ(stringifyJson(json),
            R"({"type":"NOT_FOUND","message":"요청한 데이터를 찾을 수 없습니다.","originalError":{"message":"Document not found"},"timestamp":")" +
                clock.iso() + R"("})");
  StorageError refusal = makeRefusalRecord("거부", "commitImportPreview", nullptr, clock.clock());
  EXPECT_EQ(refusal.type, "CONSTRAINT");
  EXPECT_FALSE(refusal.originalError.has_value());
  EXPECT_TRUE(refusal.toJson()["originalError"].is_null());
  EXPECT_EQ(refusal.toJson()["operation"], "commitImportPreview");
}

// Sets just the members the store tests read. The timestamp can be any text, as the store hands it
// back unchanged in lastErrorAt.
StorageError recordNamed(const std::string& message, const std::string& timestamp) {
  StorageError record;
  record.type = "UNKNOWN";
  record.message = message;
  record.timestamp = timestamp;
  return record;
}

TEST(ErrorStoreTest, KeepsTheFiveNewestNewestFirst) {
  ErrorStore store;
  int notifications = 0;
  store.subscribe([&](const ErrorStore::State&) { ++notifications; });
  for (int i = 1; i <= 6; ++i) store.setError(recordNamed("e" + std::to_string(i), "t" + std::to_string(i)));
  const auto& state = store.state();
  ASSERT_TRUE(state.error.has_value());
  EXPECT_EQ(state.error->message, "e6");
  EXPECT_EQ(state.lastErrorAt, "t6");
  ASSERT_EQ(state.errorHistory.size(), 5u);
  std::vector<std::string> messages;
  for (const auto& r : state.errorHistory) messages.push_back(r.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"e6", "e5", "e4", "e3", "e2"}));
  // One call for each setError. Subscribing does not call the listener by itself, or this would be
  // 7.
  EXPECT_EQ(notifications, 6);
}

TEST(ErrorStoreTest, ClearErrorKeepsHistoryAndClearHistoryEmptiesAll) {
  ErrorStore store;
  store.setError(recordNamed("a", "t1"));
  store.setError(recordNamed("b", "t2"));
  // Only the current error goes; the time of the last one and both history entries stay until
  // clearHistory.
  store.clearError();
  EXPECT_FALSE(store.state().error.has_value());
  EXPECT_EQ(store.state().lastErrorAt, "t2");
  EXPECT_EQ(store.state().errorHistory.size(), 2u);
  store.clearHistory();
  EXPECT_FALSE(store.state().error.has_value());
  EXPECT_FALSE(store.state().lastErrorAt.has_value());
  EXPECT_TRUE(store.state().errorHistory.empty());
}

TEST(ErrorStoreTest, UnsubscribedListenersAreNotCalled) {
  ErrorStore store;
  int calls = 0;
  SubscriptionId id = store.subscribe([&](const ErrorStore::State&) { ++calls; });
  store.setError(recordNamed("a", "t"));
  store.unsubscribe(id);
  store.setError(recordNamed("b", "t"));
  EXPECT_EQ(calls, 1);
}

// Collects the diagnostic lines logged while it lives. The sink holds a pointer to this object, so
// it must stay in place, and the destructor removes the sink before that pointer goes stale. It
// sets null instead of restoring an earlier sink, so two of these should not overlap.
class CapturedLog {
 public:
  CapturedLog() {
    setDiagnosticLogSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~CapturedLog() { setDiagnosticLogSink(nullptr); }
  std::vector<std::string> lines;
};

TEST(RunDbOperation, ReturnsTrueWithoutRecordingWhenTheWorkCompletes) {
  CapturedLog log;
  ErrorStore store;
  bool ran = false;
  EXPECT_TRUE(runDbOperation([&] { ran = true; }, std::string("op"), store));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(store.state().error.has_value());
  EXPECT_TRUE(log.lines.empty());
}

TEST(RunDbOperation, ClassifiesRecordsAndLogsAFailureWithoutThrowing) {
  CapturedLog log;
  ErrorStore store;
  ManualClock clock;
  bool result = runDbOperation([] { throw StorageFailure(kConstraintError, "UNIQUE constraint failed: folders.id"); },
                               std::string("createFolder"), store, clock.clock());
  EXPECT_FALSE(result);
  ASSERT_TRUE(store.state().error.has_value());
  EXPECT_EQ(store.state().error->type, "CONSTRAINT");
  EXPECT_EQ(store.state().error->operation, "createFolder");
  ASSERT_EQ(log.lines.size(), 1u);
  // With a start of 0, rfind can match only at the front, which makes this a prefix test and
  // leaves the rest of the line, such as the timestamp, open.
  EXPECT_EQ(log.lines[0].rfind("[DB Error] createFolder: {\"type\":\"CONSTRAINT\"", 0), 0u) << log.lines[0];
}

TEST(RunDbOperation, WithoutANameLogsUnknownAndStoresNoOperation) {
  CapturedLog log;
  ErrorStore store;
  // Timeout with a capital T fits no type, hence UNKNOWN. The word unknown fills the place of the
  // missing operation name in the log only.
  EXPECT_FALSE(runDbOperation([] { throw std::runtime_error("Timeout"); }, std::nullopt, store));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("[DB Error] unknown:", 0), 0u) << log.lines[0];
  ASSERT_TRUE(store.state().error.has_value());
  EXPECT_FALSE(store.state().error->operation.has_value());
  EXPECT_EQ(store.state().error->type, "UNKNOWN");
}

TEST(RunDbOperation, SurvivesNonStandardExceptions) {
  CapturedLog log;
  ErrorStore store;
  // An int has no what() to read, so a fixed text takes the place of the message, and the
  // exception still must not leave runDbOperation.
  EXPECT_FALSE(runDbOperation([] { throw 42; }, std::string("op"), store));
  ASSERT_TRUE(store.state().error.has_value());
  EXPECT_EQ(store.state().error->message, "저장 중 오류가 발생했습니다: unknown failure");
}

}  // namespace
}  // namespace liro
