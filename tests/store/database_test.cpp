/*
 * Exercises the SQLite storage on files in temporary folders: opening and upgrading, record
 * operations, transactions, observers, failures, document commits and the key-value stores. Where
 * the stored form matters, RawSqlite acts as a second connection that inspects the file or spoils
 * it. Database opens its file at the first operation, so a test can first prepare an old, newer or
 * unreadable file at the same path. Failures arrive as StorageFailure; its name tells the cause,
 * and classifyStorageError turns it into the type that the tests compare.
 */
#include "store/database.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "model/document_file.h"
#include "store/key_value_store.h"
#include "store_test_helpers.h"

namespace liro {
namespace {

using test::documentRow;
using test::folderRow;
using test::RawSqlite;
using TempDir = test::FastTempDir;
using test::TestDatabase;

// Other exception types pass through and fail the test. The text for success is no failure name,
// so a comparison also catches work that unexpectedly went through.
std::string failureName(const std::function<void()>& work) {
  try {
    work();
  } catch (const StorageFailure& e) {
    return e.name();
  }
  return "(no failure)";
}

TEST(DatabaseSchema, AFreshFileIsVersion3InWalWithKeysAndIndexes) {
  TestDatabase t;
  EXPECT_FALSE(std::filesystem::exists(t.path()));  // opened by the first operation
  // This count is the first operation, so it creates the file and its tables.
  EXPECT_EQ(t.db->count(Table::Documents), 0u);
  EXPECT_TRUE(std::filesystem::exists(t.path()));
  EXPECT_EQ(std::filesystem::path(t.path()).filename(), "liro_desktop.sqlite3");
  EXPECT_EQ(t.db->schemaVersion(), 3);
  RawSqlite raw(t.path());
  // WAL mode is recorded in the file itself, which is why another connection can see it.
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"documents", "folders", "workspaces"}));
  // The name filter leaves out the indexes that SQLite makes by itself for keys.
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"documents_folder_id", "documents_trashed_at", "documents_updated_at",
                                      "documents_workspace_id", "folders_parent_id", "folders_trashed_at",
                                      "folders_updated_at", "folders_workspace_id", "workspaces_owner_id",
                                      "workspaces_updated_at"}));
}

TEST(DatabaseSchema, AFreshFileTakesLargerPagesAndAnExistingFileKeepsItsOwn) {
  TestDatabase fresh;
  fresh.db->put(Table::Documents, documentRow("a"));
  EXPECT_EQ(RawSqlite(fresh.path()).scalar("PRAGMA page_size"), "8192");

  TempDir dir;
  const std::string path = databaseFilePath(dir.path().string());
  {
    RawSqlite raw(path);
    // SQLite fixes the page size when it writes the first table, so this has to come before the
    // schema statements.
    raw.exec("PRAGMA page_size = 4096");
    for (const auto& sql : databaseSchemaStatements(3)) raw.exec(sql);
    raw.exec(R"(INSERT INTO documents (id, json) VALUES ('d1', '{"id":"d1","title":"Old"}'))");
  }
  Database db(path);
  db.put(Table::Documents, documentRow("d2"));
  EXPECT_EQ(db.get(Table::Documents, "d1").value()["title"], "Old");
  // Opening and writing must leave the 4096 alone rather than rebuild the file with 8192.
  EXPECT_EQ(RawSqlite(path).scalar("PRAGMA page_size"), "4096");
}

TEST(DatabaseSchema, Version1IsUpgradedKeepingItsRows) {
  TempDir dir;
  std::string path = databaseFilePath(dir.path().string());
  {
    RawSqlite raw(path);
    for (const auto& sql : databaseSchemaStatements(1)) raw.exec(sql);
    // Only the id and the json text are filled in; the record must be readable from these alone
    // after the upgrade.
    raw.exec(R"(INSERT INTO documents (id, json) VALUES ('d1', '{"id":"d1","title":"Old"}'))");
  }
  Database db(path);
  // This read is the first operation, so the upgrade takes place inside it, before the row is
  // returned.
  auto row = db.get(Table::Documents, "d1");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["title"], "Old");
  EXPECT_EQ(db.schemaVersion(), 3);
}

TEST(DatabaseSchema, Version2IsUpgradedDroppingSnapshotsAndSyncQueue) {
  TempDir dir;
  std::string path = databaseFilePath(dir.path().string());
  {
    RawSqlite raw(path);
    for (const auto& sql : databaseSchemaStatements(2)) raw.exec(sql);
    raw.exec(R"(INSERT INTO documents (id, json) VALUES ('d1', '{"id":"d1","title":"Kept"}'))");
    raw.exec(R"(INSERT INTO folders (id, json) VALUES ('f1', '{"id":"f1","name":"Kept"}'))");
    // The tables to be dropped get rows too, so the upgrade is tried on tables in use and not just
    // on empty ones.
    raw.exec(R"(INSERT INTO document_snapshots (id, document_id, json) VALUES ('s1', 'd1', '{}'))");
    raw.exec(R"(INSERT INTO sync_queue (id, document_id, json) VALUES ('q1', 'd1', '{}'))");
  }
  Database db(path);
  EXPECT_EQ(db.schemaVersion(), 3);
  EXPECT_EQ(db.get(Table::Documents, "d1").value()["title"], "Kept");
  EXPECT_EQ(db.get(Table::Folders, "f1").value()["name"], "Kept");
  RawSqlite raw(path);
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"documents", "folders", "workspaces"}));
  // Read through a separate connection, this shows that the new version is in the file and not
  // only reported by the open Database.
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), "3");
}

TEST(DatabaseSchema, ANewerFileFailsAsVersionErrorAndIsLeftAlone) {
  TempDir dir;
  std::string path = databaseFilePath(dir.path().string());
  {
    RawSqlite raw(path);
    for (const auto& sql : databaseSchemaStatements(3)) raw.exec(sql);
    // The tables are those of version 3 and only the number is raised, so the refusal must rest on
    // the version alone.
    raw.exec("PRAGMA user_version = 4");
  }
  Database db(path);
  try {
    db.get(Table::Documents, "x");
    // Without this line a get that quietly found nothing would pass; it returns from the test
    // before the later checks.
    FAIL() << "expected a VersionError";
  } catch (const StorageFailure& e) {
    EXPECT_EQ(e.name(), "VersionError");
    EXPECT_EQ(classifyStorageError(e).type, "VERSION_ERROR");
  }
  // Every later operation fails the same way; the file keeps its version.
  EXPECT_EQ(failureName([&] { db.put(Table::Documents, documentRow("a")); }), "VersionError");
  RawSqlite raw(path);
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), "4");
  // The refused put must not have left a row in a file that this version does not know.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM documents"), "0");
}

TEST(DatabaseSchema, AFileThatIsNotADatabaseFailsWithAClearMessage) {
  TempDir dir;
  std::string path = databaseFilePath(dir.path().string());
  // These bytes lack the header of a SQLite file. They are compared again at the end, because an
  // unreadable file must not be overwritten with a new database.
  test::writeText(path, std::string(4096, 'x'));
  Database db(path);
  try {
    db.getAll(Table::Documents);
    FAIL() << "expected a failure";
  } catch (const StorageFailure& e) {
    EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::readText(path), std::string(4096, 'x'));
}

TEST(DatabaseOperations, GetPutAddUpdateAndDelete) {
  TestDatabase t;
  Database& db = *t.db;
  EXPECT_FALSE(db.get(Table::Documents, "a").has_value());
  Json a = documentRow("a", "First");
  // This member and the next one have no column of their own, so they can only come back from the
  // stored json text.
  a["meta_json"]["custom"] = Json{{"kept", true}};
  a["extra_member"] = "survives";
  db.put(Table::Documents, a);
  EXPECT_EQ(db.get(Table::Documents, "a").value(), a);

  // put replaces
  Json a2 = a;
  a2["title"] = "Second";
  db.put(Table::Documents, a2);
  EXPECT_EQ(db.get(Table::Documents, "a").value()["title"], "Second");
  EXPECT_EQ(db.count(Table::Documents), 1u);

  // add refuses an existing key as a ConstraintError
  EXPECT_EQ(failureName([&] { db.add(Table::Documents, a); }), "ConstraintError");
  db.add(Table::Folders, folderRow("f"));
  try {
    db.add(Table::Folders, folderRow("f", "Other"));
    FAIL();
  } catch (const StorageFailure& e) {
    EXPECT_EQ(classifyStorageError(e).type, "CONSTRAINT");
  }
  // The refused add must leave the first folder and its name as they were.
  EXPECT_EQ(db.get(Table::Folders, "f").value()["name"], "Folder");

  // update sets the given members only; a missing key changes nothing
  EXPECT_TRUE(db.update(Table::Documents, "a", Json{{"title", "Third"}, {"new_member", 1}}));
  Json updated = db.get(Table::Documents, "a").value();
  EXPECT_EQ(updated["title"], "Third");
  EXPECT_EQ(updated["new_member"], 1);
  EXPECT_EQ(updated["extra_member"], "survives");
  // The body was not among the given members, so it must come through the merge unchanged.
  EXPECT_EQ(updated["body_json"], a["body_json"]);
  // An update of a missing key returns false and must not create a row, unlike put.
  EXPECT_FALSE(db.update(Table::Documents, "missing", Json{{"title", "X"}}));
  EXPECT_FALSE(db.get(Table::Documents, "missing").has_value());
  // The id is the key of the row; changing it in an update would make the record disagree with its
  // key.
  EXPECT_EQ(failureName([&] { db.update(Table::Documents, "a", Json{{"id", "b"}}); }), "DataError");

  // put many, delete by key, delete where key in set, delete where folder in set
  db.put(Table::Documents, std::vector<Json>{documentRow("b", "B", "f"), documentRow("c", "C", "f"),
                                             documentRow("d", "D", "g"), documentRow("e")});
  // The document a is still there, so four more make five.
  EXPECT_EQ(db.count(Table::Documents), 5u);
  db.remove(Table::Documents, "e");
  db.remove(Table::Documents, "never-there");
  // Takes b and c, which lie in "f". The document d lies in "g" and a in no folder, so both stay.
  db.removeDocumentsInFolders({"f"});
  std::vector<std::string> ids;
  for (const auto& row : db.getAll(Table::Documents)) ids.push_back(row["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "d"}));
  // As with remove, an unknown key such as "zz" is passed over without a failure.
  db.removeKeys(Table::Documents, {"a", "d", "zz"});
  EXPECT_EQ(db.count(Table::Documents), 0u);
}

TEST(DatabaseOperations, RefusesRecordsWithoutATextKey) {
  TestDatabase t;
  // In turn: not an object, no id, an id that is not text, and an empty id.
  for (const Json& bad : {Json::array(), Json{{"title", "no id"}}, Json{{"id", 5}}, Json{{"id", ""}}}) {
    EXPECT_EQ(failureName([&] { t.db->put(Table::Documents, bad); }), "DataError") << bad.dump();
  }
  EXPECT_EQ(t.db->count(Table::Documents), 0u);
}

TEST(DatabaseOperations, ColumnsFollowTheRecordAndKeysAreBoundNotSpliced) {
  TestDatabase t;
  // The quote would end a text literal if the key were pasted into the SQL. Reading the same
  // record back shows that the table still exists and that the key was stored as plain data.
  std::string hostile = "x'); DROP TABLE documents; --";
  Json row = documentRow(hostile, "T", "folder'1", 2.5, "2026-02-03T04:05:06.007Z");
  row["trashed_at"] = "2026-03-01T00:00:00.000Z";
  t.db->put(Table::Documents, row);
  EXPECT_EQ(t.db->get(Table::Documents, hostile).value(), row);
  RawSqlite raw(t.path());
  // Joining the columns lets one value check six of them. In SQL, joining with NULL gives NULL, so
  // a column left unset fails the comparison as well.
  EXPECT_EQ(raw.scalar("SELECT folder_id || '|' || title || '|' || order_index || '|' || trashed_at || '|' || "
                       "created_at || '|' || workspace_id FROM documents"),
            "folder'1|T|2.5|2026-03-01T00:00:00.000Z|2026-02-03T04:05:06.007Z|local-workspace");
  EXPECT_TRUE(t.db->isTrashed(Table::Documents, hostile));
  // A key that is not stored counts as not trashed rather than as a failure.
  EXPECT_FALSE(t.db->isTrashed(Table::Documents, "absent"));
  auto summaries = t.db->getAllSummaries(Table::Documents);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["id"], hostile);
  EXPECT_EQ(summaries[0]["folder_id"], "folder'1");
  EXPECT_EQ(summaries[0]["order_index"], 2.5);
  // Summaries leave the body out, so listing documents does not have to carry their contents.
  EXPECT_FALSE(summaries[0].contains("body_json"));
}

TEST(DatabaseTransactions, AllOrNothingAcrossBothTables) {
  TestDatabase t;
  Database& db = *t.db;
  db.put(Table::Documents, documentRow("keep"));
  // The first three steps succeed and touch both tables. The last one collides with the "d1" put
  // in the same transaction, so all three must be undone, the removal of "keep" included.
  EXPECT_THROW(db.transaction([&] {
    db.put(Table::Folders, folderRow("f1"));
    db.put(Table::Documents, documentRow("d1"));
    db.remove(Table::Documents, "keep");
    db.add(Table::Documents, documentRow("d1"));  // fails: the key exists
  }),
               StorageFailure);
  EXPECT_EQ(db.count(Table::Folders), 0u);
  EXPECT_FALSE(db.get(Table::Documents, "d1").has_value());
  EXPECT_TRUE(db.get(Table::Documents, "keep").has_value());

  // An exception that does not come from the database undoes the work too, and reaches the caller
  // with its own type.
  EXPECT_THROW(db.transaction([&] {
    db.put(Table::Folders, folderRow("f2"));
    throw std::runtime_error("caller gave up");
  }),
               std::runtime_error);
  EXPECT_EQ(db.count(Table::Folders), 0u);

  db.transaction([&] {
    db.put(Table::Folders, folderRow("f3"));
    db.put(Table::Documents, documentRow("d3", "D", "f3"));
  });
  EXPECT_EQ(db.count(Table::Folders), 1u);
  // "keep" from the beginning and the new "d3".
  EXPECT_EQ(db.count(Table::Documents), 2u);
}

TEST(DatabaseTransactions, ANestedFailureUndoesOnlyItsOwnWork) {
  TestDatabase t;
  Database& db = *t.db;
  // The inner exception is caught inside the outer work, so the outer transaction goes on and
  // commits. Undoing "inner" without losing "outer" needs a point of return of its own for the
  // nested call.
  db.transaction([&] {
    db.put(Table::Documents, documentRow("outer"));
    try {
      db.transaction([&] {
        db.put(Table::Documents, documentRow("inner"));
        throw std::runtime_error("inner fails");
      });
    } catch (const std::runtime_error&) {
    }
  });
  EXPECT_TRUE(db.get(Table::Documents, "outer").has_value());
  EXPECT_FALSE(db.get(Table::Documents, "inner").has_value());
}

TEST(DatabaseObservers, RunAfterEachCommitForTheTablesChanged) {
  TestDatabase t;
  Database& db = *t.db;
  std::vector<std::string> seen;
  // The returned id is kept to end this subscription later; the folder observer below stays until
  // the database is gone.
  SubscriptionId docs = db.observe(Table::Documents, [&](Table) {
    // An observer reads the committed state.
    seen.push_back("documents:" + std::to_string(db.count(Table::Documents)));
  });
  db.observe(Table::Folders, [&](Table) { seen.push_back("folders"); });

  db.put(Table::Documents, documentRow("a"));
  // Two documents and one folder are put, but each table is announced once: the observer then
  // counts a, b and c and records "documents:3".
  db.transaction([&] {
    db.put(Table::Documents, documentRow("b"));
    db.put(Table::Documents, documentRow("c"));
    db.put(Table::Folders, folderRow("f"));
    EXPECT_EQ(seen.size(), 1u);  // nothing is told before the commit
  });
  // Neither this update nor the removal below changes a row, and the transaction after them is
  // undone, so none of the three may add to seen.
  EXPECT_FALSE(db.update(Table::Documents, "missing", Json{{"title", "x"}}));
  db.remove(Table::Folders, "missing");
  EXPECT_THROW(db.transaction([&] {
    db.put(Table::Folders, folderRow("g"));
    throw std::runtime_error("no");
  }),
               std::runtime_error);
  EXPECT_EQ(seen, (std::vector<std::string>{"documents:1", "documents:3", "folders"}));

  db.unobserve(docs);
  db.put(Table::Documents, documentRow("d"));
  EXPECT_EQ(seen.size(), 3u);
}

TEST(DatabaseObservers, AFailingObserverDoesNotUndoTheWrite) {
  TestDatabase t;
  std::vector<std::string> log;
  // The sink refers to the local log, so it has to be taken out again before the test ends.
  setDiagnosticLogSink([&](std::string_view line) { log.emplace_back(line); });
  t.db->observe(Table::Documents, [](Table) { throw std::runtime_error("observer broke"); });
  // Observers run after the commit, when the write can no longer be undone; the exception goes to
  // the diagnostic log instead of to the caller.
  EXPECT_NO_THROW(t.db->put(Table::Documents, documentRow("a")));
  setDiagnosticLogSink(nullptr);
  EXPECT_TRUE(t.db->get(Table::Documents, "a").has_value());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("observer broke"), std::string::npos);
}

TEST(DatabaseObservers, ChangesFromAnotherConnectionAreNoticed) {
  TestDatabase t;
  // A second Database on the same file plays the part of another process.
  Database other(t.path());
  int calls = 0;
  t.db->observe(Table::Folders, [&](Table) { ++calls; });
  EXPECT_FALSE(t.db->checkExternalChanges());
  t.db->put(Table::Folders, folderRow("mine"));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(t.db->checkExternalChanges());  // its own commits do not count
  other.put(Table::Folders, folderRow("theirs"));
  // The check itself tells the observers, which takes calls from 1 to 2.
  EXPECT_TRUE(t.db->checkExternalChanges());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(t.db->get(Table::Folders, "theirs").has_value());
}

TEST(DatabaseFailures, AFullDatabaseIsAQuotaFailure) {
  DatabaseOptions options;
  // 40 pages of 8192 bytes make 327,680 bytes. That is enough for the tables and a small document,
  // but not for the title of 400,000 characters below.
  options.maxPageCount = 40;
  TestDatabase t(options);
  t.db->put(Table::Documents, documentRow("small"));
  Json big = documentRow("big");
  big["title"] = std::string(400000, 'x');
  try {
    t.db->put(Table::Documents, big);
    FAIL() << "expected the database to be full";
  } catch (const StorageFailure& e) {
    EXPECT_EQ(e.name(), "QuotaExceededError");
    EXPECT_EQ(classifyStorageError(e).type, "QUOTA_EXCEEDED");
  }
  // The put that ran out of room must leave nothing of its record behind, and the earlier row must
  // still be readable.
  EXPECT_FALSE(t.db->get(Table::Documents, "big").has_value());
  EXPECT_TRUE(t.db->get(Table::Documents, "small").has_value());
}

TEST(DatabaseFailures, AWriterHeldUpByAnotherProcessTimesOut) {
  DatabaseOptions options;
  // A short wait for the lock keeps the test quick.
  options.busyTimeoutMs = 50;
  TestDatabase t(options);
  // Creates the file and its tables before the lock is taken, so that the later put is held up by
  // the lock alone.
  t.db->put(Table::Documents, documentRow("a"));
  RawSqlite other(t.path());
  // Takes the write lock at once, without having to change anything first.
  other.exec("BEGIN IMMEDIATE");
  try {
    t.db->put(Table::Documents, documentRow("b"));
    FAIL() << "expected a timeout";
  } catch (const StorageFailure& e) {
    EXPECT_EQ(e.name(), "TimeoutError");
    EXPECT_EQ(classifyStorageError(e).type, "TIMEOUT");
  }
  // Readers are not held up by a writer in WAL mode.
  EXPECT_TRUE(t.db->get(Table::Documents, "a").has_value());
  other.exec("COMMIT");
  // The same put works once the lock is free, so a timeout does not leave the connection unusable.
  t.db->put(Table::Documents, documentRow("b"));
  EXPECT_TRUE(t.db->get(Table::Documents, "b").has_value());
}

TEST(DatabaseFailures, ADamagedRowFailsAloneWithAClearMessage) {
  TestDatabase t;
  t.db->put(Table::Documents, documentRow("good1", "Good one"));
  t.db->put(Table::Documents, documentRow("broken", "Broken"));
  t.db->put(Table::Documents, documentRow("good2", "Good two"));
  t.db->put(Table::Documents, documentRow("wrongid"));
  t.db->put(Table::Documents, documentRow("list"));
  {
    RawSqlite raw(t.path());
    // Three kinds of damage follow: text cut off in the middle, a valid record with another id,
    // and valid JSON that is not an object.
    raw.exec(R"(UPDATE documents SET json = '{"id":"broken","title":"Bro' WHERE id = 'broken')");
    raw.exec(R"(UPDATE documents SET json = '{"id":"other"}' WHERE id = 'wrongid')");
    raw.exec(R"(UPDATE documents SET json = '[1,2]' WHERE id = 'list')");
  }
  for (const char* id : {"broken", "wrongid", "list"}) {
    try {
      t.db->get(Table::Documents, id);
      FAIL() << id;
    } catch (const StorageFailure& e) {
      EXPECT_EQ(e.name(), "DataError");
      std::string message = e.what();
      EXPECT_NE(message.find(std::string("the stored document \"") + id + "\" is damaged"), std::string::npos)
          << message;
      // Damage has no type of its own here, so the message has to tell which document is affected.
      EXPECT_EQ(classifyStorageError(e).type, "UNKNOWN") << message;
    }
  }
  std::vector<DamagedRow> damaged;
  auto rows = t.db->getAll(Table::Documents, &damaged);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "good1");
  EXPECT_EQ(rows[1]["id"], "good2");
  ASSERT_EQ(damaged.size(), 3u);
  EXPECT_EQ(damaged[0].id, "broken");
  // Summaries come from the columns and not from the json text, so the three damaged rows are
  // listed as well.
  EXPECT_EQ(t.db->getAllSummaries(Table::Documents).size(), 5u);
  // The result follows the order of the request: "good2" comes before "good1". Damaged and absent
  // keys are left out without a failure.
  auto many = t.db->getMany(Table::Documents, {"good2", "broken", "absent", "good1"});
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0]["id"], "good2");
  // Writing the document again repairs the row.
  t.db->put(Table::Documents, documentRow("broken", "Repaired"));
  EXPECT_EQ(t.db->get(Table::Documents, "broken").value()["title"], "Repaired");
}

TEST(DatabaseReads, ALargeDocumentReadTwiceIsTheSameAndChangesAreSeen) {
  TestDatabase t;
  Json big = documentRow("big");
  // 800 copies of the first paragraph make the record large; the size check below guards against
  // the body becoming too small for this test.
  for (int i = 0; i < 800; ++i) big["body_json"]["content"].push_back(big["body_json"]["content"][0]);
  ASSERT_GT(stringifyJson(big).size(), 40000u);
  t.db->put(Table::Documents, big);
  // The caller's change at the end of each turn must not show in the next read, even if the
  // database keeps something from an earlier one.
  for (int read = 0; read < 3; ++read) {
    Json copy = t.db->get(Table::Documents, "big").value();
    EXPECT_EQ(copy, big) << read;
    copy["title"] = "changed by the caller";  // callers get their own copies
  }
  Database other(t.path());
  Json changed = big;
  changed["title"] = "changed by another connection";
  // The record was just read through t.db; the next get must still return what the other
  // connection wrote.
  other.put(Table::Documents, changed);
  EXPECT_EQ(t.db->get(Table::Documents, "big").value()["title"], "changed by another connection");
  // Cuts the text to its first 100 characters, which is no longer valid JSON. Earlier successful
  // reads must not hide this.
  RawSqlite(t.path()).exec("UPDATE documents SET json = substr(json, 1, 100) WHERE id = 'big'");
  EXPECT_THROW(t.db->get(Table::Documents, "big"), StorageFailure);
  // Removing works by key, so a damaged record can still be deleted.
  t.db->remove(Table::Documents, "big");
  EXPECT_FALSE(t.db->get(Table::Documents, "big").has_value());
}

TEST(SharedDatabase, OneInstancePerDataFolder) {
  TempDir a, b;
  auto first = sharedDatabase(a.path().string());
  // The added "/." names the same folder in another spelling, which must not lead to a second
  // instance.
  auto again = sharedDatabase(a.path().string() + "/.");
  auto other = sharedDatabase(b.path().string());
  EXPECT_EQ(first.get(), again.get());
  EXPECT_NE(first.get(), other.get());
  EXPECT_EQ(first->path(), databaseFilePath(a.path().string()));
}

TEST(SharedDatabase, CreatesAMissingDataFolder) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so both levels have to be created before SQLite can make the
  // file.
  std::string nested = (dir.path() / "a" / "b").string();
  Database db(databaseFilePath(nested));
  db.put(Table::Folders, folderRow("f"));
  EXPECT_TRUE(std::filesystem::exists(databaseFilePath(nested)));
}

TEST(DocumentPersistenceOverDatabase, CommitDocumentWritesThroughIt) {
  TestDatabase t;
  // Works on the database owned by t, so the same file serves the reads and the commits below.
  DatabaseDocumentPersistence persistence(*t.db);
  EXPECT_FALSE(persistence.getDocument("a").has_value());
  // A clock under the test's control makes the stamped time exactly comparable.
  test::ManualClock clock;
  Json document = documentRow("a");
  // The commit is expected to write 1 whatever version the caller passes in.
  document["body_schema_version"] = 4;
  DocumentRecord committed = commitDocument(persistence, document, clock.clock());
  EXPECT_EQ(committed["updated_at"], clock.iso());
  EXPECT_EQ(committed["body_schema_version"], 1);
  EXPECT_EQ(persistence.getDocument("a").value(), committed);
  Json invalid = documentRow("b");
  // An empty title fails validation, which has to happen before anything is stored.
  invalid["title"] = "";
  EXPECT_THROW(commitDocument(persistence, invalid, clock.clock()), LiroDocumentValidationError);
  EXPECT_FALSE(persistence.getDocument("b").has_value());
}

// ---- key-value storage ------------------------------------------------------------------

class KeyValueStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter chooses the kind: true for the store in a file, false for the one in memory. The
  // same test then holds both to the same behaviour.
  std::unique_ptr<KeyValueStore> make() {
    if (GetParam()) return std::make_unique<SqliteKeyValueStore>(settingsFilePath(dir.path().string()));
    return std::make_unique<InMemoryKeyValueStore>();
  }
  TempDir dir;
};

TEST_P(KeyValueStoreTest, SetGetRemoveAndList) {
  auto store = make();
  EXPECT_FALSE(store->getItem("liro-theme").has_value());
  store->setItem("liro-theme", "dark");
  store->setItem("liro.nativeDocumentSession.v1", R"({"path":"/tmp/한글.liro"})");
  // An empty value is different from a missing one: getItem must return "" and not nullopt.
  store->setItem("empty", "");
  EXPECT_EQ(store->getItem("liro-theme"), "dark");
  EXPECT_EQ(store->getItem("empty"), "");
  store->setItem("liro-theme", "light");
  EXPECT_EQ(store->getItem("liro-theme"), "light");
  // Keys come back sorted by their bytes and not in the order they were set; "-" sorts before ".",
  // so "liro-theme" precedes "liro.native...".
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"empty", "liro-theme", "liro.nativeDocumentSession.v1"}));
  store->removeItem("liro-theme");
  store->removeItem("never-set");
  EXPECT_FALSE(store->getItem("liro-theme").has_value());
  EXPECT_EQ(store->getItem("liro.nativeDocumentSession.v1"), R"({"path":"/tmp/한글.liro"})");
}

// The function gives the two runs readable names in place of numbers; the names must differ from
// each other.
INSTANTIATE_TEST_SUITE_P(Stores, KeyValueStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sqlite" : "InMemory"; });

TEST(SqliteKeyValueStoreTest, KeepsItemsInSettingsFileBesideTheDatabase) {
  TempDir dir;
  {
    // The store is released at the end of this scope, so the value read below comes from the file
    // and not from the shared instance.
    auto store = sharedSettingsStore(dir.path().string());
    store->setItem("k", "v");
    EXPECT_EQ(sharedSettingsStore(dir.path().string()).get(), store.get());
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "settings.sqlite3"));
  SqliteKeyValueStore reopened(settingsFilePath(dir.path().string()));
  EXPECT_EQ(reopened.getItem("k"), "v");
}

}  // namespace
}  // namespace liro
