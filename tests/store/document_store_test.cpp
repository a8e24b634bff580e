/*
 * Drives the document store through loading, editing in memory and saving, and compares its state
 * with the row in a real database and with the separate error store. Most tests follow one path: a
 * row is put straight into the database, the store loads it, the open copy is changed, and a save
 * writes it back. A fixture shares one database, error store and hand-moved clock with the store
 * and records a snapshot at each notification, so the busy state in between can be checked too.
 * Failures are tested for what they leave behind: the edit stays in memory and the stored row
 * keeps its old content.
 */
#include "store/document_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "store_test_helpers.h"

namespace liro {
namespace {

using test::documentRow;
using test::ManualClock;
using test::RawSqlite;
using test::TestDatabase;

// Members are built in declaration order, so the database, error store and clock exist before the
// store that takes them. The subscription is made in the constructor body, when `snapshots` has
// been built as well.
class DocumentStoreTest : public ::testing::Test {
 protected:
  DocumentStoreTest() : store(t.db, errors, clock.clock()) {
    store.subscribe([this](const DocumentStoreState& s) { snapshots.push_back(s); });
  }
  TestDatabase t;
  ErrorStore errors;
  ManualClock clock;
  DocumentStore store;
  std::vector<DocumentStoreState> snapshots;
};

TEST_F(DocumentStoreTest, LoadingAMissingDocumentRecordsNotFoundAndKeepsCurrent) {
  t.db->put(Table::Documents, documentRow("a"));
  store.loadDocument("a");
  ASSERT_TRUE(store.current().has_value());
  // Drops the notifications of the first load, so the two counted below belong to the failed one:
  // busy on, then busy off with the error set.
  snapshots.clear();
  store.loadDocument("nope");
  EXPECT_EQ((*store.current())["id"], "a");
  EXPECT_EQ(store.state().error, "요청한 데이터를 찾을 수 없습니다.");
  EXPECT_FALSE(store.state().isLoading);
  ASSERT_TRUE(errors.state().error.has_value());
  EXPECT_EQ(errors.state().error->type, "NOT_FOUND");
  EXPECT_EQ(errors.state().error->operation, "loadDocument");
  // The user's message and the cause are kept apart: the state shows the translated text, while
  // the error store also keeps the original exception's message.
  EXPECT_EQ(errors.state().error->originalError->message, "Document not found");
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].isLoading);
  EXPECT_FALSE(snapshots[1].isLoading);
}

TEST_F(DocumentStoreTest, LoadingNormalisesAndStampsLastOpenedAtInMemoryOnly) {
  Json row = documentRow("a");
  row["body_schema_version"] = 7;
  t.db->put(Table::Documents, row);
  // Five seconds separate the row's creation from its opening, so a stamp taken from the row
  // instead of the clock would show.
  clock.advance(5000);
  store.loadDocument("a");
  const Json& current = *store.current();
  EXPECT_EQ(current["body_schema_version"], 1);
  EXPECT_EQ(current["meta_json"]["lastOpenedAt"], clock.iso());
  EXPECT_EQ(current["meta_json"]["viewMode"], "split");
  EXPECT_EQ(current["updated_at"], row["updated_at"]);
  // The whole row is compared, schema version 7 included: neither the version 1 nor the opening
  // time seen in memory was written back.
  EXPECT_EQ(t.db->get(Table::Documents, "a").value(), row);
  EXPECT_FALSE(store.state().error.has_value());
}

TEST_F(DocumentStoreTest, LoadingTheCurrentIdDoesNothingEvenWhenTheRowChanged) {
  t.db->put(Table::Documents, documentRow("a", "Before"));
  store.loadDocument("a");
  // Written behind the store's back. Loading the id that is already open returns without reading
  // the row or notifying, so an outside change does not replace the open copy.
  t.db->put(Table::Documents, documentRow("a", "After"));
  snapshots.clear();
  store.loadDocument("a");
  EXPECT_EQ((*store.current())["title"], "Before");
  EXPECT_TRUE(snapshots.empty());
}

// The trash mark blocks saving, as a later test shows, but not opening.
TEST_F(DocumentStoreTest, ADocumentInTheTrashLoadsLikeAnyOther) {
  Json row = documentRow("a");
  row["trashed_at"] = "2026-01-01T00:00:00.000Z";
  t.db->put(Table::Documents, row);
  store.loadDocument("a");
  ASSERT_TRUE(store.current().has_value());
  EXPECT_EQ((*store.current())["id"], "a");
}

TEST_F(DocumentStoreTest, ADamagedRowFailsToLoadAloneWithAClearMessage) {
  t.db->put(Table::Documents, documentRow("bad"));
  t.db->put(Table::Documents, documentRow("good", "Good"));
  // The text breaks off after the first member. It goes in as raw SQL because put() takes a parsed
  // Json value and could not store broken text.
  RawSqlite(t.path()).exec("UPDATE documents SET json = '{\"id\": \"bad\", ' WHERE id = 'bad'");
  store.loadDocument("bad");
  EXPECT_FALSE(store.current().has_value());
  ASSERT_TRUE(store.state().error.has_value());
  // rfind with position 0 can match at the start alone, so this is a prefix test; the rest of the
  // message may vary.
  EXPECT_EQ(store.state().error->rfind("저장 중 오류가 발생했습니다: the stored document \"bad\" is damaged", 0), 0u)
      << *store.state().error;
  store.loadDocument("good");
  ASSERT_TRUE(store.current().has_value());
  EXPECT_EQ((*store.current())["title"], "Good");
  EXPECT_FALSE(store.state().error.has_value());
}

TEST_F(DocumentStoreTest, EditsStayInMemoryUntilSaved) {
  // With nothing open, an edit has no document to change and must not create one.
  store.setTitle("ignored without a current document");
  EXPECT_FALSE(store.current().has_value());
  t.db->put(Table::Documents, documentRow("a", "Stored"));
  store.loadDocument("a");
  clock.advance(1000);
  store.setTitle("Edited");
  Json body = Json::parse(R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1}}]})");
  store.setBodyJson(body);
  EXPECT_EQ((*store.current())["title"], "Edited");
  EXPECT_EQ((*store.current())["body_json"], body);
  EXPECT_EQ((*store.current())["updated_at"], clock.iso());
  EXPECT_EQ(t.db->get(Table::Documents, "a").value()["title"], "Stored");

  // The clock stands 1000 ms after load for the edits and 2000 ms for the save, so the stored
  // updated_at has to come from the save and not from the last edit.
  clock.advance(1000);
  store.saveDocument();
  Json stored = t.db->get(Table::Documents, "a").value();
  EXPECT_EQ(stored["title"], "Edited");
  EXPECT_EQ(stored["body_json"], body);
  EXPECT_EQ(stored["updated_at"], clock.iso());
  // After a save the open copy equals the stored row, including the new stamp; a copy left with
  // the edit's stamp would fail here.
  EXPECT_EQ(*store.current(), stored);
  EXPECT_FALSE(store.state().isSaving);
  EXPECT_FALSE(store.state().error.has_value());
}

TEST_F(DocumentStoreTest, SavingReportsIsSavingWhileItRuns) {
  t.db->put(Table::Documents, documentRow("a"));
  store.loadDocument("a");
  snapshots.clear();
  store.saveDocument();
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].isSaving);
  EXPECT_FALSE(snapshots[1].isSaving);
}

TEST_F(DocumentStoreTest, SavingAnInvalidDocumentIsRefusedAndKeepsTheEdit) {
  t.db->put(Table::Documents, documentRow("a", "Stored"));
  store.loadDocument("a");
  // An empty title is accepted as an edit; the schema is enforced when the document is committed.
  // That lets a user pass through an empty title while typing without losing the edit.
  store.setTitle("");
  store.saveDocument();
  EXPECT_EQ((*store.current())["title"], "");
  EXPECT_EQ(store.state().error, "refused to commit invalid document: title title must be a non-empty string");
  EXPECT_FALSE(store.state().isSaving);
  ASSERT_TRUE(errors.state().error.has_value());
  EXPECT_EQ(errors.state().error->type, "CONSTRAINT");
  EXPECT_EQ(errors.state().error->message, "저장이 거부되었습니다(스키마 위반): title title must be a non-empty string");
  EXPECT_EQ(errors.state().error->operation, "saveDocument");
  ASSERT_TRUE(errors.state().error->originalError.has_value());
  EXPECT_EQ(errors.state().error->originalError->name, "LiroDocumentValidationError");
  EXPECT_EQ(t.db->get(Table::Documents, "a").value()["title"], "Stored");
}

TEST_F(DocumentStoreTest, DocumentsInTheTrashAreNotSaved) {
  Json trashed = documentRow("t", "Trashed");
  trashed["trashed_at"] = "2026-01-01T00:00:00.000Z";
  // Refused without an error: no row is written, and the given document does not become the open
  // one either.
  store.saveDocument(trashed);
  EXPECT_FALSE(t.db->get(Table::Documents, "t").has_value());
  EXPECT_FALSE(store.current().has_value());

  // The stored row is in the trash while the open copy is not.
  Json row = documentRow("r", "Stored");
  t.db->put(Table::Documents, row);
  store.loadDocument("r");
  // Marks the row directly in the database, so the open copy knows nothing of it. The save
  // therefore has to consult the stored row, or it would overwrite a trashed document.
  t.db->update(Table::Documents, "r", Json{{"trashed_at", "2026-01-02T00:00:00.000Z"}});
  store.setTitle("Edited after trashing");
  store.saveDocument();
  EXPECT_EQ(t.db->get(Table::Documents, "r").value()["title"], "Stored");
  EXPECT_FALSE(store.state().error.has_value());
}

TEST_F(DocumentStoreTest, SavingAGivenDocumentMakesItCurrent) {
  store.saveDocument(documentRow("n", "New"));
  ASSERT_TRUE(store.current().has_value());
  EXPECT_EQ((*store.current())["title"], "New");
  EXPECT_EQ((*store.current())["updated_at"], clock.iso());
  EXPECT_EQ(t.db->get(Table::Documents, "n").value(), *store.current());
}

// Whether saving a given copy of the open document counts as a new body: only a copy with
// another body, or another document, makes the editor load the body again.
TEST_F(DocumentStoreTest, SavingAGivenCopyMovesTheBodyRevisionOnlyForAnotherBody) {
  t.db->put(Table::Documents, documentRow("a"));
  store.loadDocument("a");
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool bodyChanged;
  };
  const Case cases[] = {
      {"meta only", [](Json& d) { d["meta_json"]["last_export"] = Json{{"format", "markdown"}}; }, false},
      {"title only", [](Json& d) { d["title"] = "Renamed"; }, false},
      {"another body", [](Json& d) { d["body_json"]["content"][0]["content"][0]["text"] = "Changed"; }, true},
      {"another document", [](Json& d) { d["id"] = "b"; }, true},
  };
  // The cases build on each other, as each copy starts from what the previous save left open. The
  // last one already has the new title and the changed text, so its id alone is what differs and
  // what moves the body revision.
  for (const Case& c : cases) {
    Json copy = *store.current();
    c.change(copy);
    const std::uint64_t revision = store.state().revision;
    const std::uint64_t bodyRevision = store.state().bodyRevision;
    store.saveDocument(copy);
    EXPECT_GT(store.state().revision, revision) << c.name;
    EXPECT_EQ(store.state().bodyRevision != bodyRevision, c.bodyChanged) << c.name;
    EXPECT_EQ(t.db->get(Table::Documents, stringMember(copy, "id")).value(), *store.current()) << c.name;
  }
}

TEST_F(DocumentStoreTest, TypingNotYetHandedOverDropsTheRenderCheck) {
  Json row = documentRow("t");
  row["body_json"] = Json::parse(R"({"type":"doc","content":[{"type":"table","content":[
    {"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph"}]}]}]}]})");
  t.db->put(Table::Documents, row);
  store.loadDocument("t");
  // Makes sure there is a check to drop; otherwise its absence after the note would prove nothing.
  ASSERT_TRUE(store.state().renderDiagnostics.has_value());
  const std::uint64_t revision = store.state().revision;
  snapshots.clear();
  store.noteBodyEditPending();
  EXPECT_FALSE(store.state().renderDiagnostics.has_value());
  EXPECT_EQ(snapshots.size(), 1u);
  // The document itself is as it was; a second note changes nothing and tells no one.
  EXPECT_EQ(store.state().revision, revision);
  EXPECT_EQ((*store.current())["body_json"], row["body_json"]);
  store.noteBodyEditPending();
  EXPECT_EQ(snapshots.size(), 1u);
}

TEST_F(DocumentStoreTest, SetMetaMergesAndSaves) {
  Json row = documentRow("a");
  row["meta_json"]["keep"] = "me";
  t.db->put(Table::Documents, row);
  store.loadDocument("a");
  // Merges key by key into the existing meta and saves at once, with no saveDocument() call. The
  // opening time that loading had set in memory alone reaches the database with it.
  store.setMeta(Json{{"viewMode", "preview"}, {"scrollSync", false}});
  Json stored = t.db->get(Table::Documents, "a").value();
  EXPECT_EQ(stored["meta_json"]["viewMode"], "preview");
  EXPECT_EQ(stored["meta_json"]["scrollSync"], false);
  EXPECT_EQ(stored["meta_json"]["keep"], "me");
  EXPECT_TRUE(stored["meta_json"].contains("lastOpenedAt"));
}

TEST(DocumentStoreFailures, AFullDatabaseWhileSavingIsClassifiedAndKeepsTheEdit) {
  DatabaseOptions options;
  // At SQLite's default page size of 4096 bytes, 40 pages hold 163,840 bytes. The small row fits,
  // while the 400,000-byte title set below cannot.
  options.maxPageCount = 40;
  TestDatabase t(options);
  ErrorStore errors;
  ManualClock clock;
  DocumentStore store(t.db, errors, clock.clock());
  t.db->put(Table::Documents, documentRow("a", "Stored"));
  store.loadDocument("a");
  std::string huge(400000, 'x');
  store.setTitle(huge);
  store.saveDocument();
  EXPECT_EQ(store.state().error, "저장소 용량이 부족합니다. 오래된 문서를 삭제해주세요.");
  EXPECT_FALSE(store.state().isSaving);
  EXPECT_EQ((*store.current())["title"], huge);
  EXPECT_EQ(errors.state().error->type, "QUOTA_EXCEEDED");
  EXPECT_EQ(errors.state().error->operation, "saveDocument");
  EXPECT_EQ(t.db->get(Table::Documents, "a").value()["title"], "Stored");
}

TEST(DocumentStoreFailures, ANewerDatabaseRefusesTheSaveAsAVersionError) {
  TestDatabase t;
  t.db->put(Table::Documents, documentRow("a", "Stored"));
  // The row is stored first, while the version still matches. A second Database is then opened on
  // the same path, and the mismatch is reported by the save rather than by the constructor.
  RawSqlite(t.path()).exec("PRAGMA user_version = 9");
  ErrorStore errors;
  DocumentStore store(std::make_shared<Database>(t.path()), errors);
  store.saveDocument(documentRow("a", "Unsaved"));
  EXPECT_EQ(store.state().error, "데이터베이스 버전이 맞지 않습니다. 페이지를 새로고침해주세요.");
  EXPECT_EQ(errors.state().error->type, "VERSION_ERROR");
  EXPECT_EQ(errors.state().error->operation, "saveDocument");
  EXPECT_FALSE(store.state().isSaving);
}

TEST_F(DocumentStoreTest, SetCurrentNotifiesAndUnsubscribeStops) {
  int calls = 0;
  SubscriptionId id = store.subscribe([&](const DocumentStoreState&) { ++calls; });
  store.setCurrent(documentRow("x"));
  store.setCurrent(std::nullopt);
  store.unsubscribe(id);
  store.setCurrent(documentRow("y"));
  // Two calls come from setting a document and from clearing it. The third change still takes
  // effect but comes after the unsubscribe.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ((*store.current())["id"], "y");
}

}  // namespace
}  // namespace liro
