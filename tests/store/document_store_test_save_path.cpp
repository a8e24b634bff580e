// The save path of the open document: a body handed over instead of copied, the commit made where
// the record stands, one clock reading per save, and the row changes the database reports to the
// views that follow single rows.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "model/document_file.h"
#include "store/document_store.h"
#include "store_test_helpers.h"

namespace liro {
namespace {

using test::documentRow;
using test::folderRow;
using test::ManualClock;
using test::RawSqlite;
using test::TestDatabase;

// Each call builds a new but equal tree, so a test can compare against bodyOf(n) after an earlier
// tree was moved away. Paragraphs hold a plain and a bold run, which gives the byte comparison
// nested objects and arrays to get wrong.
Json bodyOf(int blocks) {
  Json content = Json::array();
  for (int i = 0; i < blocks; ++i) {
    content.push_back(Json{{"type", "paragraph"},
                           {"content", Json::array({Json{{"type", "text"}, {"text", "Block " + std::to_string(i)}},
                                                    Json{{"type", "text"},
                                                         {"marks", Json::array({Json{{"type", "bold"}}})},
                                                         {"text", " bold"}}})}});
  }
  return Json{{"type", "doc"}, {"content", content}};
}

// One store over its own database file, with the shared clock.
struct SavingStore {
  TestDatabase t;
  ErrorStore errors;
  DocumentStore store;
  // The store is declared after the database and error store it is built from, as members are
  // initialised in declaration order.
  explicit SavingStore(const Clock& clock) : store(t.db, errors, clock) {}
  // Reads the column's text over a connection of its own, without parsing. Going through Json
  // could hide differences in spacing or number format that a byte comparison has to see.
  std::string storedText(const std::string& id) {
    RawSqlite raw(t.path());
    return raw.scalar("SELECT json FROM documents WHERE id = '" + id + "'");
  }
};

TEST(DocumentStoreSavePath, ABodyHandedOverIsStoredByteForByteLikeACopiedOne) {
  ManualClock clock;
  SavingStore copied(clock.clock());
  SavingStore handedOver(clock.clock());
  Json row = documentRow("a", "Stored");
  row["body_schema_version"] = 3;  // normalised on the way
  // Both stores go through the same steps at the same clock times, so the way the body is passed
  // in is the one difference between them.
  for (SavingStore* s : {&copied, &handedOver}) {
    s->t.db->put(Table::Documents, row);
    s->store.loadDocument("a");
  }
  clock.advance(1000);
  const Json body = bodyOf(50);
  copied.store.setBodyJson(body);  // the const& form: the caller keeps its tree
  EXPECT_EQ(body, bodyOf(50));
  Json fresh = bodyOf(50);
  handedOver.store.setBodyJson(std::move(fresh));
  clock.advance(1000);
  for (SavingStore* s : {&copied, &handedOver}) {
    s->store.setTitle("Edited");
    s->store.saveDocument();
    EXPECT_FALSE(s->store.state().error.has_value());
  }
  const std::string stored = copied.storedText("a");
  // Two empty texts would be equal too, so the comparison below needs proof that something was
  // stored.
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(handedOver.storedText("a"), stored);
  EXPECT_EQ(stringifyJson(*handedOver.store.current()), stringifyJson(*copied.store.current()));
  // What the store holds is the stored record, byte for byte, and its .liro file is the same.
  EXPECT_EQ(stringifyJson(*handedOver.store.current()), stored);
  EXPECT_EQ(serializeDocumentFile(*handedOver.store.current()), serializeDocumentFile(*copied.store.current()));
  EXPECT_EQ((*handedOver.store.current())["body_schema_version"], 1);
  EXPECT_EQ((*handedOver.store.current())["updated_at"], clock.iso());
}

TEST(DocumentStoreSavePath, ASaveReadsTheClockOnceForEveryStamp) {
  auto reads = std::make_shared<int>(0);
  auto now = std::make_shared<std::int64_t>(1767225600000);
  // Every reading is a millisecond later than the one before, so two stamps would differ.
  Clock ticking([reads, now] {
    ++*reads;
    return (*now)++;
  });
  SavingStore s(ticking);
  s.t.db->put(Table::Documents, documentRow("a"));
  s.store.loadDocument("a");
  s.store.setBodyJson(bodyOf(3));
  *reads = 0;
  s.store.saveDocument();
  EXPECT_EQ(*reads, 1);
  const Json stored = s.t.db->get(Table::Documents, "a").value();
  // The clock returns the value before its increment: a save that reads N leaves `now` at N + 1,
  // so its stamp is `now` minus one. A second reading would have left N + 2 and failed the count
  // above.
  EXPECT_EQ(stored["updated_at"], formatIsoTimestamp(*now - 1));
  EXPECT_EQ(*s.store.current(), stored);
}

TEST(DocumentStoreSavePath, ARefusedSaveKeepsTheEditAsItWas) {
  ManualClock clock;
  SavingStore s(clock.clock());
  Json row = documentRow("a", "Stored");
  row["body_schema_version"] = 5;
  s.t.db->put(Table::Documents, row);
  s.store.loadDocument("a");
  // Loading normalises; an unnormalised record handed to save stays unnormalised when refused.
  Json edited = *s.store.current();
  edited["title"] = "";
  // Put back by hand because loading has already turned 5 into 1. With the empty title forcing a
  // refusal, the test can tell whether the version was normalised before the save gave up.
  edited["body_schema_version"] = 5;
  clock.advance(1000);
  s.store.saveDocument(edited);
  ASSERT_TRUE(s.store.state().error.has_value());
  Json expected = edited;
  expected["updated_at"] = clock.iso();  // the copy of the save's first step
  // The refused record becomes the open document with a new updated_at, and the version is still
  // 5. Comparing the text also covers the order of the keys.
  EXPECT_EQ(stringifyJson(*s.store.current()), stringifyJson(expected));
  EXPECT_EQ(s.t.db->get(Table::Documents, "a").value()["title"], "Stored");
}

// A persistence that fails every write the way a full disk would.
class FailingPersistence : public DocumentPersistence {
 public:
  std::optional<DocumentRecord> getDocument(const std::string&) override { return std::nullopt; }
  // Throws something other than a validation error, so the failure comes at the write, after the
  // document has passed its checks.
  void putDocument(const DocumentRecord&) override { throw std::runtime_error("disk full"); }
};

// Runs each document through both commit functions, each over an empty persistence of its own, and
// requires the same error text, number of rows and record. The in-place form has one more duty: on
// failure the caller's document must be as it was handed in.
TEST(DocumentStoreSavePath, CommittingInPlaceGivesWhatCommittingACopyGives) {
  struct Case {
    const char* name;
    Json document;
  };
  Json versionless = documentRow("v");
  versionless.erase("body_schema_version");
  Json oldVersion = documentRow("o");
  oldVersion["body_schema_version"] = 9;
  // Both wrong at once: the version would be normalised, but the empty title refuses the commit.
  // The 9 must still be there afterwards.
  Json untitledOld = documentRow("u", "");
  untitledOld["body_schema_version"] = 9;
  Json noBody = documentRow("n");
  noBody.erase("body_json");
  const Case cases[] = {
      {"already normal", documentRow("a")},
      {"version missing", versionless},
      {"older version", oldVersion},
      {"refused title, older version", untitledOld},
      {"refused body", noBody},
      {"not an object", Json::array({1, 2})},
  };
  // A fixed time gives both forms the same stamp, although one takes the clock and the other a
  // finished string.
  const Clock stamp = Clock::fixedIso("2026-03-04T05:06:07.089Z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryDocumentPersistence copies;
    InMemoryDocumentPersistence inPlace;
    std::optional<std::string> copyError;
    std::optional<DocumentRecord> committed;
    // The handlers catch validation errors alone, so an exception of another type ends the test
    // instead of passing as a refusal.
    try {
      committed = commitDocument(copies, c.document, stamp);
    } catch (const LiroDocumentValidationError& e) {
      copyError = e.what();
    }
    DocumentRecord document = c.document;
    std::optional<std::string> inPlaceError;
    try {
      commitDocumentInPlace(inPlace, document, stamp.nowIso());
    } catch (const LiroDocumentValidationError& e) {
      inPlaceError = e.what();
    }
    EXPECT_EQ(inPlaceError, copyError);
    // The count is 1 after a commit and 0 after a refusal, so a form that wrote the record before
    // refusing it would be noticed.
    EXPECT_EQ(inPlace.size(), copies.size());
    if (committed) {
      EXPECT_EQ(stringifyJson(document), stringifyJson(*committed));
      const std::string id = document["id"].get<std::string>();
      EXPECT_EQ(stringifyJson(*inPlace.getDocument(id)), stringifyJson(*copies.getDocument(id)));
    } else {
      EXPECT_EQ(stringifyJson(document), stringifyJson(c.document));  // left exactly as it was
    }
  }

  // A write that fails leaves the document as it was handed in, too.
  FailingPersistence failing;
  // The two failing writes need different repairs: here a replaced version must go back to 9,
  // while in the next one a version that was added must disappear again, leaving no key behind.
  DocumentRecord document = oldVersion;
  EXPECT_THROW(commitDocumentInPlace(failing, document, stamp.nowIso()), std::runtime_error);
  EXPECT_EQ(stringifyJson(document), stringifyJson(oldVersion));
  DocumentRecord unversioned = versionless;
  EXPECT_THROW(commitDocumentInPlace(failing, unversioned, stamp.nowIso()), std::runtime_error);
  EXPECT_EQ(stringifyJson(unversioned), stringifyJson(versionless));
}

// The return value says whether anything was changed. Comparing the result with a fresh row shows
// that the version went from 2 to 1 and nothing else moved; a value that is not an object is left
// alone with false.
TEST(DocumentStoreSavePath, NormalisingInPlaceChangesOnlyWhatIsNotNormalYet) {
  Json normal = documentRow("a");
  EXPECT_FALSE(normalizeBodySchemaVersionInPlace(normal));
  EXPECT_EQ(normal, documentRow("a"));
  Json old = documentRow("a");
  old["body_schema_version"] = 2;
  EXPECT_TRUE(normalizeBodySchemaVersionInPlace(old));
  EXPECT_EQ(old, documentRow("a"));
  Json notRecord = "text";
  EXPECT_FALSE(normalizeBodySchemaVersionInPlace(notRecord));
  EXPECT_EQ(notRecord, "text");
}

// ---- row changes told to observers ------------------------------------------------------------

struct Told {
  // Counts notifications. The other two fields gather what those notifications said, since one
  // change may be reported in several.
  int calls = 0;
  bool structural = false;
  std::set<std::string> rewritten;
};

// A change is structural when it affects which rows there are or where they belong: order, folder,
// creation time, trash mark, adding and removing. A new title is not, even through update(), and
// then the ids of the rewritten rows are given so a view can refresh just those.
TEST(DocumentStoreSavePath, TheDatabaseTellsRewrittenRowsFromStructuralChanges) {
  struct Case {
    const char* name;
    std::function<void(Database&, DocumentStore&)> change;
    bool structural;
    std::set<std::string> rewritten;
  };
  const std::vector<Case> cases = {
      {"title rewritten", [](Database& db, DocumentStore&) { db.put(Table::Documents, documentRow("a", "New")); },
       false, {"a"}},
      {"store saves the open document",
       [](Database&, DocumentStore& store) {
         // Loading writes nothing to the database and the title edit stays in memory, so the
         // report comes from the save.
         store.loadDocument("a");
         store.setTitle("Typed");
         store.saveDocument();
       },
       false, {"a"}},
      {"two rows rewritten in one transaction",
       [](Database& db, DocumentStore&) {
         db.put(Table::Documents, std::vector<Json>{documentRow("a", "A2"), documentRow("b", "B2")});
       },
       false, {"a", "b"}},
      {"order changed", [](Database& db, DocumentStore&) { db.put(Table::Documents, documentRow("a", "Doc", nullptr, 4)); },
       true, {}},
      {"moved into a folder",
       [](Database& db, DocumentStore&) { db.put(Table::Documents, documentRow("a", "Doc", "f")); }, true, {}},
      {"created at another time",
       [](Database& db, DocumentStore&) {
         db.put(Table::Documents, documentRow("a", "Doc", nullptr, 0, "2026-02-01T00:00:00.000Z"));
       },
       true, {}},
      {"trashed", [](Database& db, DocumentStore&) { db.update(Table::Documents, "a", Json{{"trashed_at", "2026-01-02T00:00:00.000Z"}}); },
       true, {}},
      {"added", [](Database& db, DocumentStore&) { db.add(Table::Documents, documentRow("c")); }, true, {}},
      {"removed", [](Database& db, DocumentStore&) { db.remove(Table::Documents, "b"); }, true, {}},
      {"title rewritten by an update", [](Database& db, DocumentStore&) { db.update(Table::Documents, "b", Json{{"title", "Renamed"}}); },
       false, {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase t;
    ErrorStore errors;
    DocumentStore store(t.db, errors);
    t.db->put(Table::Folders, folderRow("f"));
    // The rows are written before the observers are registered, so the setup is not counted as
    // part of the change.
    t.db->put(Table::Documents, std::vector<Json>{documentRow("a"), documentRow("b")});
    Told told;
    int plainCalls = 0;
    const SubscriptionId detailed = t.db->observeChanges(Table::Documents, [&](Table table, const TableChange& change) {
      EXPECT_EQ(table, Table::Documents);
      ++told.calls;
      // Kept by OR, and the ids by union, so a later notification cannot erase what an earlier one
      // said.
      told.structural = told.structural || change.structural;
      told.rewritten.insert(change.rewritten.begin(), change.rewritten.end());
    });
    const SubscriptionId plain = t.db->observe(Table::Documents, [&](Table) { ++plainCalls; });
    c.change(*t.db, store);
    EXPECT_GE(told.calls, 1);
    // The plain observer must be told just as often as the detailed one, so views that use the
    // simpler form miss nothing.
    EXPECT_EQ(plainCalls, told.calls);
    EXPECT_EQ(told.structural, c.structural);
    // For a structural change the list of ids is left unchecked, as a view has to read the table
    // again anyway.
    if (!c.structural) EXPECT_EQ(told.rewritten, c.rewritten);
    // Both callbacks hold references to locals of this loop pass, which end before the database
    // does, so they are removed first.
    t.db->unobserve(detailed);
    t.db->unobserve(plain);
  }
}

TEST(DocumentStoreSavePath, ChangesByAnotherConnectionAreStructural) {
  TestDatabase t;
  t.db->put(Table::Documents, documentRow("a"));
  Told told;
  t.db->observeChanges(Table::Documents, [&](Table, const TableChange& change) {
    ++told.calls;
    told.structural = change.structural;
  });
  // Records the state that later calls compare with. It must tell no one, since the single call
  // counted at the end belongs to the second check.
  t.db->checkExternalChanges();  // the baseline
  {
    Database other(t.path());
    // A title rewrite like this one names its row when made on the same connection. Seen from
    // outside, the database reports a structural change instead. The inner scope closes the other
    // connection before the check.
    other.put(Table::Documents, documentRow("a", "Elsewhere"));
  }
  EXPECT_TRUE(t.db->checkExternalChanges());
  EXPECT_EQ(told.calls, 1);
  EXPECT_TRUE(told.structural);
}

// Takes each row of the full summary list and asks for it again by id, so a view that refreshes
// one row gets the same data as one that reads the table. An unknown id gives an empty optional,
// not an exception.
TEST(DocumentStoreSavePath, OneRowSummaryMatchesTheTableSummary) {
  TestDatabase t;
  t.db->put(Table::Documents, std::vector<Json>{documentRow("a", "First", "f", 2), documentRow("b", "Second")});
  t.db->put(Table::Folders, folderRow("f", "Folder"));
  for (Table table : {Table::Documents, Table::Folders}) {
    for (const Json& row : t.db->getAllSummaries(table)) {
      EXPECT_EQ(t.db->getSummary(table, row["id"].get<std::string>()), row);
    }
  }
  EXPECT_FALSE(t.db->getSummary(Table::Documents, "missing").has_value());
}

}  // namespace
}  // namespace liro
