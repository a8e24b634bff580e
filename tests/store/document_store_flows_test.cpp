// The document store's import previews with grid review, template creation and AI patch
// confirmation, on a real database file.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "diagnostics/render_diagnostics.h"
#include "import/ai_output_import.h"
#include "import/import_preview.h"
#include "patch/ai_patch.h"
#include "store/document_store.h"
#include "store/key_value_store.h"
#include "store_test_helpers.h"
#include "test_support.h"

namespace liro {
namespace {

using test::documentRow;
using test::ManualClock;
using test::TestDatabase;

// An AI answer with a pipe table whose total is a formula over the two prices.
const char* kAiAnswer =
    "# Supplies\n"
    "\n"
    "Summary: the order for this month.\n"
    "\n"
    "| Item | Price |\n"
    "|---|---|\n"
    "| Pen | ₩1,000 |\n"
    "| Ink | ₩2,500 |\n"
    "| Total | =SUM(B2:B3) |\n";

// Finds a cell by exact address in the first sheet only. It takes either the grid or its
// evaluation, since both keep their cells under sheets[0].cells. The result points into the
// argument, so the document passed in must outlive its use.
const Json& cellOf(const Json& evaluationOrGrid, const std::string& address) {
  for (const Json& cell : evaluationOrGrid["sheets"][0]["cells"]) {
    if (cell["address"] == address) return cell;
  }
  // Static, so the reference returned for an address that isn't there stays valid after the call.
  static const Json none;
  return none;
}

// The one place that knows where a document keeps its grids. Only the first grid is reached, which
// is enough here because kAiAnswer holds a single table. The returned reference lives as long as
// the document.
const Json& firstGridEntry(const Json& document) { return document["meta_json"]["json_grid_preview"]["grids"][0]; }

// Gives each test its own database file, settings, error store and clock, so nothing carries over
// between tests. reopen() replaces only the connection and the store; the settings, the errors and
// the clock's time live on across it.
class DocumentStoreFlowsTest : public ::testing::Test {
 protected:
  // settings is filled in the initializer list because reopen() hands it to the new store in the
  // constructor body.
  DocumentStoreFlowsTest() : settings(std::make_shared<InMemoryKeyValueStore>()) { reopen(); }

  // A new store over a new connection to the same file, as after a restart.
  void reopen() {
    // The old store goes before its connection is replaced, so no store is left working through a
    // connection the fixture has let go. References taken from store->state() or store->current()
    // die here too.
    store.reset();
    db = std::make_shared<Database>(t.path());
    store = std::make_unique<DocumentStore>(db, errors, clock.clock(), settings);
  }
  // Reads the log afresh from the settings on each call, so it counts what was really written
  // there, not what a store remembers.
  std::size_t loggedRecords() { return RenderDiagnosticsLog(settings.get()).records().size(); }
  // Counts the rows in the database itself. Tests use it to show that something held by the store
  // has not been written.
  std::size_t storedDocuments() { return db->getAll(Table::Documents).size(); }
  // The latest error reported to the shared ErrorStore, which has the type, operation and original
  // error that the plain message in state().error lacks. EXPECT is used because the ASSERT macros
  // work only in functions that return void.
  const StorageError& lastError() {
    EXPECT_TRUE(errors.state().error.has_value());
    return *errors.state().error;
  }

  // A stored document, loaded into the store.
  void openStored(const std::string& id) {
    // The row is written straight to the database, so the store meets it only through
    // loadDocument, as it would a document from an earlier session.
    db->put(Table::Documents, documentRow(id, "Stored " + id));
    store->loadDocument(id);
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(store->current().has_value());
  }

  // Members are destroyed in reverse order, so the declaration order matters: the database file
  // comes first and outlives the connection, and the store comes last and goes before everything
  // it was given.
  TestDatabase t;
  std::shared_ptr<Database> db;
  std::shared_ptr<InMemoryKeyValueStore> settings;
  ErrorStore errors;
  ManualClock clock;
  std::unique_ptr<DocumentStore> store;
};

// ---- import previews ------------------------------------------------------------------------

TEST_F(DocumentStoreFlowsTest, AiOutputPreviewGridCorrectionAndCommitSurviveAReopen) {
  // The table's header is row 1, so Pen is B2, Ink is B3 and the formula sits in B4.
  auto preview = store->previewAiOutputImport(kAiAnswer);
  ASSERT_TRUE(preview.has_value()) << store->state().error.value_or("");
  const std::string id = stringMember(preview->document, "id");
  // A live view of the store's state, not a copy: the checks below see the effect of each later
  // call through the same reference. It must not be used after reopen().
  const auto& state = store->state();
  EXPECT_EQ(state.current, preview->document);
  EXPECT_TRUE(isImportPreviewDocument(*state.current));
  ASSERT_TRUE(state.importReport.has_value());
  EXPECT_EQ((*state.importReport)["status"], "preview");
  EXPECT_EQ((*state.importReport)["source_format"], "ai_text");
  EXPECT_FALSE(state.isSaving);
  EXPECT_FALSE(state.error.has_value());
  EXPECT_EQ(storedDocuments(), 0u) << "a preview is held in memory only";
  // The price texts are read as numbers despite the currency sign and the comma: 1000 + 2500 =
  // 3500.
  EXPECT_EQ(cellOf(firstGridEntry(*state.current)["evaluation"], "B4")["computed_value"], 3500);

  // A correction recomputes the total, in memory only.
  clock.advance(1000);
  // The address is given in lower case with spaces around it and still reaches B2. The new total
  // is 1500 + 2500 = 4000.
  auto corrected = store->updateJsonGridPreviewCell({"ai-output-grid-1", "sheet-1", " b2 ", "1500"});
  ASSERT_TRUE(corrected.has_value()) << store->state().error.value_or("");
  EXPECT_EQ(cellOf(firstGridEntry(*corrected)["evaluation"], "B4")["computed_value"], 4000);
  // The typed text "1500" is stored as a number, and the cell keeps the currency format it had
  // before the correction.
  EXPECT_EQ(cellOf(firstGridEntry(*corrected)["grid"], "B2")["raw_value"], 1500);
  EXPECT_EQ(cellOf(firstGridEntry(*corrected)["grid"], "B2")["display_format"], "currency_krw");
  EXPECT_EQ((*corrected)["updated_at"], clock.iso());
  // The corrected document replaces both copies, the open one and the one inside the held preview.
  // If they drifted apart, what is shown and what is held would differ.
  EXPECT_EQ(state.current, corrected);
  EXPECT_EQ(state.importPreview->document, *corrected);
  EXPECT_EQ(storedDocuments(), 0u);

  // Neither autosave nor a metadata change writes a preview.
  store->saveDocument();
  // This change is not written now, but it must not be lost either: the check after the reopen
  // looks for it in the committed row.
  store->setMeta(Json{{"scrollSync", false}});
  EXPECT_EQ(storedDocuments(), 0u);

  clock.advance(1000);
  // The clock does not move during the commit, so committed_at and updated_at must both equal this
  // time exactly.
  const std::string commitTime = clock.iso();
  auto committed = store->commitImportPreview();
  ASSERT_TRUE(committed.has_value()) << store->state().error.value_or("");
  EXPECT_FALSE(state.importPreview.has_value());
  EXPECT_FALSE(state.importReport.has_value());
  EXPECT_FALSE(state.isSaving);
  EXPECT_EQ((*committed)["meta_json"]["import_preview"]["status"], "committed");
  EXPECT_EQ((*committed)["meta_json"]["import_preview"]["committed_at"], commitTime);
  EXPECT_EQ((*committed)["updated_at"], commitTime);

  // From here on everything is read back from the file, so the checks can't pass on what the first
  // store still had in memory. The reference state belongs to that old store and is not used
  // again.
  reopen();
  store->loadDocument(id);
  ASSERT_TRUE(store->current().has_value()) << store->state().error.value_or("");
  const Json& reloaded = *store->current();
  EXPECT_FALSE(isImportPreviewDocument(reloaded));
  EXPECT_EQ(cellOf(firstGridEntry(reloaded)["grid"], "B2")["raw_value"], 1500);
  EXPECT_EQ(cellOf(firstGridEntry(reloaded)["evaluation"], "B4")["computed_value"], 4000);
  EXPECT_EQ(reloaded["meta_json"]["scrollSync"], false) << "edits made during the preview are committed";
  // The review status records that a cell was corrected before the commit.
  EXPECT_EQ(reloaded["meta_json"]["json_grid_preview"]["review"]["status"], "edited");

  // Once committed, it saves like any other document.
  clock.advance(1000);
  store->setTitle("Supplies, checked");
  store->saveDocument();
  EXPECT_EQ(db->get(Table::Documents, id).value()["title"], "Supplies, checked");
}

// Runs the file import on a real HTML document. It is skipped where the corpus is not available.
TEST_F(DocumentStoreFlowsTest, LocalFilePreviewOfARealDocumentIsHeldAndChecked) {
  LIRO_SKIP_WITHOUT_CORPUS();
  ImportFile file;
  file.name = "pandoc-tables.html";
  file.mediaType = "text/html";
  file.bytes = test::readCorpusFile("html/pandoc-tables.html5");
  ASSERT_FALSE(file.bytes.empty());
  file.size = file.bytes.size();
  file.lastModifiedMs = 1767225600000;
  // With one document stored and open beforehand, the later count of 1 shows that the preview took
  // its place on screen without adding a row.
  openStored("open");

  auto preview = store->previewLocalDocumentImport(file);
  ASSERT_TRUE(preview.has_value()) << store->state().error.value_or("");
  const auto& state = store->state();
  EXPECT_EQ(state.current, preview->document);
  EXPECT_EQ((*state.importReport)["source_format"], "html");
  // The report is reachable in two places, in the state and inside the held preview, and they must
  // agree.
  EXPECT_EQ(state.importPreview->report, *state.importReport);
  EXPECT_EQ(preview->document["workspace_id"], "local-workspace");
  EXPECT_EQ(preview->document["created_at"], clock.iso());
  EXPECT_EQ(storedDocuments(), 1u);
  // The flattened tables make the render check warn; its records reach the log with the preview.
  ASSERT_TRUE(state.renderDiagnostics.has_value());
  EXPECT_EQ(state.renderDiagnostics->status, "warning");
  EXPECT_GT(state.renderDiagnostics->issueCount, 0);
  // The log was empty until now, because loading "open" appends nothing, so its size equals the
  // records of this one check.
  EXPECT_EQ(loggedRecords(), state.renderDiagnostics->records.size());
}

TEST_F(DocumentStoreFlowsTest, FailedPreviewsKeepTheOpenDocumentAndTheFailedReport) {
  struct Case {
    const char* name;
    // Runs one import and tells whether a preview came back, so both entry points can share the
    // same checks.
    std::function<bool(DocumentStore&)> run;
    std::string message;
    std::string operation;
  };
  const std::vector<Case> cases{
      {"unsupported file",
       [](DocumentStore& s) {
         // A CSV file is not imported. Its failure report counts it under the source format "txt",
         // which is why the expected message starts that way.
         ImportFile file;
         file.name = "data.csv";
         file.mediaType = "text/csv";
         file.bytes = "a,b\n1,2\n";
         return s.previewLocalDocumentImport(file).has_value();
       },
       "Import preview failed: txt: 0 chars, 0 headings, unsupported 1", "previewLocalDocumentImport"},
      {"empty AI output", [](DocumentStore& s) { return s.previewAiOutputImport(" \n\t ").has_value(); },
       "AI output preview failed: ai_text: 0 chars, 0 headings, unsupported 1", "previewAiOutputImport"},
  };
  openStored("open");
  // A copy, because current() follows the store and would otherwise be compared with itself.
  const Json open = *store->current();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, since the failed reports of earlier cases stay in the log.
    const std::size_t logged = loggedRecords();
    EXPECT_FALSE(c.run(*store));
    const auto& state = store->state();
    EXPECT_EQ(state.error, c.message);
    EXPECT_FALSE(state.isSaving);
    EXPECT_EQ(state.current, open);
    EXPECT_FALSE(state.importPreview.has_value());
    // The report outlives the failure although no preview is held, so the two must not be assumed
    // to come and go together.
    ASSERT_TRUE(state.importReport.has_value());
    EXPECT_EQ((*state.importReport)["status"], "failed");
    ASSERT_TRUE(state.renderDiagnostics.has_value()) << "the failed report is checked";
    EXPECT_EQ(loggedRecords(), logged + state.renderDiagnostics->records.size());
    EXPECT_EQ(lastError().type, "CONSTRAINT");
    EXPECT_EQ(lastError().message, c.message);
    EXPECT_EQ(lastError().operation, c.operation);
    ASSERT_TRUE(lastError().originalError.has_value());
    EXPECT_EQ(lastError().originalError->name, "LocalDocumentImportError");
  }
  EXPECT_EQ(storedDocuments(), 1u);
}

TEST_F(DocumentStoreFlowsTest, AnImportParsedOnAWorkerThreadIsHeldWhenHandedBack) {
  std::vector<bool> busy;
  // Records isSaving at each notification. The exact list checked below also shows that
  // subscribing sends nothing by itself and that begin and finish notify once each.
  store->subscribe([&](const DocumentStoreState& s) { busy.push_back(s.isSaving); });
  // The three-step form of an import: begin marks the store busy, the parsing runs elsewhere, and
  // finish hands the outcome back. The store is touched only on the test's own thread.
  store->beginImportPreview();
  EXPECT_TRUE(store->state().isSaving);
  DocumentStore::ImportOutcome outcome;
  // The options are fetched while the capture is built, before the thread starts, so the worker
  // needs only its own copy and never reaches into the store.
  std::thread worker([&, options = store->importOptions()] {
    try {
      outcome.preview = importAiOutput(kAiAnswer, options);
    } catch (...) {
      // An exception that leaves a thread's function ends the program, so it is carried back in
      // the outcome for finishAiOutputImport to report.
      outcome.error = std::current_exception();
    }
  });
  // After the join the worker no longer writes to outcome, so it can be read and moved without a
  // data race.
  worker.join();
  auto preview = store->finishAiOutputImport(std::move(outcome));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(store->current(), preview->document);
  EXPECT_EQ(preview->document["workspace_id"], "local-workspace");
  EXPECT_EQ(preview->document["created_at"], clock.iso());
  EXPECT_GT(loggedRecords(), 0u);
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));

  // A failure comes back the same way and is recorded as the one-step call records it.
  store->beginImportPreview();
  // The outcome is filled on this thread, as finishing depends only on what the outcome holds. A
  // blank answer makes importAiOutput throw, so only error is set.
  DocumentStore::ImportOutcome failed;
  try {
    importAiOutput("   ", store->importOptions());
  } catch (...) {
    failed.error = std::current_exception();
  }
  EXPECT_FALSE(store->finishAiOutputImport(std::move(failed)).has_value());
  EXPECT_EQ(store->state().error, "AI output preview failed: ai_text: 0 chars, 0 headings, unsupported 1");
  EXPECT_EQ(lastError().operation, "previewAiOutputImport");
  EXPECT_FALSE(store->state().isSaving);
  EXPECT_EQ(store->current(), preview->document) << "the open document stays";
}

TEST_F(DocumentStoreFlowsTest, OnlyImportPreviewsAppendToTheDiagnosticsLog) {
  Json withTable = documentRow("table-doc");
  withTable["body_json"]["content"].push_back(Json::parse(
      R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph"}]}]}]})"));
  db->put(Table::Documents, withTable);
  store->loadDocument("table-doc");
  ASSERT_TRUE(store->state().renderDiagnostics.has_value());
  // Loading does run the render check and finds issues, yet the log stays empty: running the check
  // and logging its records are separate things.
  EXPECT_EQ(store->state().renderDiagnostics->issueCount, 3);
  EXPECT_EQ(loggedRecords(), 0u);

  ASSERT_TRUE(store->previewAiOutputImport(kAiAnswer).has_value());
  const std::size_t afterPreview = loggedRecords();
  EXPECT_GT(afterPreview, 0u);
  // This and the next calls change, replace, commit and load documents. The count after them must
  // still be afterPreview.
  ASSERT_TRUE(store->updateJsonGridPreviewCell({"ai-output-grid-1", "sheet-1", "B3", "3000"}).has_value());
  store->setCurrent(store->current());
  store->commitImportPreview();
  store->loadDocument("table-doc");
  EXPECT_EQ(loggedRecords(), afterPreview);

  // The same preview again appends the same records again.
  ASSERT_TRUE(store->previewAiOutputImport(kAiAnswer).has_value());
  // The log does not merge equal records: a second identical preview doubles the count.
  EXPECT_EQ(loggedRecords(), 2 * afterPreview);
}

TEST_F(DocumentStoreFlowsTest, WithoutGivenSettingsTheLogGoesBesideTheDatabase) {
  // Built without the settings argument, so this store has to open its own settings rather than
  // use the fixture's in-memory ones.
  DocumentStore plain(db, errors, clock.clock());
  ASSERT_TRUE(plain.previewAiOutputImport(kAiAnswer).has_value());
  const std::size_t records = plain.state().renderDiagnostics->records.size();
  // Without this the comparison below could pass with zero on both sides.
  ASSERT_GT(records, 0u);
  // A second store opened on the settings file sees the records, so they were written to disk and
  // not just kept by plain.
  SqliteKeyValueStore onDisk(settingsFilePath(t.dir.path().string()));
  EXPECT_EQ(RenderDiagnosticsLog(&onDisk).records().size(), records);
}

// ---- grid review ---------------------------------------------------------------------------

TEST_F(DocumentStoreFlowsTest, GridCorrectionsAreRefusedWithoutAnOpenImportPreview) {
  const std::string noPreview = "수정할 JSON grid import preview가 없습니다.";
  // A correction that would succeed if a preview were open, as its grid, sheet and cell all exist
  // in kAiAnswer. Each refusal below is therefore due to the missing preview alone.
  const GridCellEdit edit{"ai-output-grid-1", "sheet-1", "B2", "5"};

  EXPECT_FALSE(store->updateJsonGridPreviewCell(edit).has_value());
  EXPECT_EQ(store->state().error, noPreview);
  // This refusal has no original error, unlike a rejected cell edit, which carries a
  // JsonGridReviewError.
  EXPECT_FALSE(lastError().originalError.has_value());
  EXPECT_EQ(lastError().operation, "updateJsonGridPreviewCell");

  // Another document made current drops the held preview.
  ASSERT_TRUE(store->previewAiOutputImport(kAiAnswer).has_value());
  openStored("other");
  EXPECT_FALSE(store->updateJsonGridPreviewCell(edit).has_value());
  EXPECT_EQ(store->state().error, noPreview);

  // After the commit the document is an ordinary one.
  ASSERT_TRUE(store->previewAiOutputImport(kAiAnswer).has_value());
  ASSERT_TRUE(store->commitImportPreview().has_value());
  EXPECT_FALSE(store->updateJsonGridPreviewCell(edit).has_value());
  EXPECT_EQ(store->state().error, noPreview);
}

TEST_F(DocumentStoreFlowsTest, RefusedGridCorrectionsChangeNothing) {
  struct Case {
    GridCellEdit edit;
    std::string message;
  };
  // Three ways to miss: Z9 is a well-formed address with no cell in this table, B0 is no address
  // at all because rows count from 1, and the last names a grid that doesn't exist.
  const std::vector<Case> cases{
      {{"ai-output-grid-1", "sheet-1", "Z9", "1"},
       "JSON grid 수정이 거부되었습니다: JSON grid cell sheet-1:Z9 was not found in ai-output-grid-1."},
      {{"ai-output-grid-1", "sheet-1", "B0", "1"}, "JSON grid 수정이 거부되었습니다: Invalid JSON grid cell address: B0"},
      {{"ai-output-grid-7", "sheet-1", "B2", "1"}, "JSON grid 수정이 거부되었습니다: JSON grid ai-output-grid-7 was not found."},
  };
  ASSERT_TRUE(store->previewAiOutputImport(kAiAnswer).has_value());
  const Json before = *store->current();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(store->updateJsonGridPreviewCell(c.edit).has_value());
    EXPECT_EQ(store->state().error, c.message);
    EXPECT_EQ(lastError().type, "CONSTRAINT");
    EXPECT_EQ(lastError().originalError->name, "JsonGridReviewError");
    EXPECT_EQ(store->current(), before);
    // A refused edit must leave both copies alone, the open document and the held one.
    EXPECT_EQ(store->state().importPreview->document, before);
  }
  // A good correction afterwards clears the error.
  EXPECT_TRUE(store->updateJsonGridPreviewCell({"ai-output-grid-1", "sheet-1", "B3", "=1/0"}).has_value());
  EXPECT_FALSE(store->state().error.has_value());
  EXPECT_EQ(firstGridEntry(*store->current())["evaluation"]["validation_report"]["status"], "blocked");
}

// ---- commit and dismiss --------------------------------------------------------------------

TEST_F(DocumentStoreFlowsTest, CommitWithoutAHeldPreviewIsRefused) {
  EXPECT_FALSE(store->commitImportPreview().has_value());
  EXPECT_EQ(store->state().error, "커밋할 import preview가 없습니다.");
  EXPECT_EQ(lastError().operation, "commitImportPreview");
  EXPECT_FALSE(lastError().originalError.has_value());

  // Opening another document drops the preview: committing afterwards is refused too.
  ASSERT_TRUE(store->previewAiOutputImport(kAiAnswer).has_value());
  openStored("other");
  EXPECT_FALSE(store->commitImportPreview().has_value());
  EXPECT_EQ(store->state().error, "커밋할 import preview가 없습니다.");
  // Only "other" is stored; the dropped preview left no row behind.
  EXPECT_EQ(storedDocuments(), 1u);
}

TEST_F(DocumentStoreFlowsTest, AnInvalidPreviewIsNotCommittedAndStaysOpen) {
  ASSERT_TRUE(store->previewAiOutputImport(kAiAnswer).has_value());
  // The edit itself accepts an empty title; the schema is enforced at the commit. This also shows
  // that the commit takes the open document with its edits, not the one first imported.
  store->setTitle("");
  EXPECT_FALSE(store->commitImportPreview().has_value());
  EXPECT_EQ(store->state().error, "Import 저장이 거부되었습니다(스키마 위반): title title must be a non-empty string");
  EXPECT_EQ(lastError().originalError->name, "LiroDocumentValidationError");
  EXPECT_FALSE(store->state().isSaving);
  // The preview stays held after the refusal, so it can be corrected and committed again without a
  // new import.
  EXPECT_TRUE(store->state().importPreview.has_value());
  EXPECT_TRUE(isImportPreviewDocument(*store->current()));
  EXPECT_EQ(storedDocuments(), 0u);
  // Fixing the title lets the commit through.
  store->setTitle("Supplies");
  EXPECT_TRUE(store->commitImportPreview().has_value());
  EXPECT_EQ(storedDocuments(), 1u);
}

TEST_F(DocumentStoreFlowsTest, ClearingThrowsAwayOnlyAnUncommittedPreview) {
  ASSERT_TRUE(store->previewAiOutputImport(kAiAnswer).has_value());
  store->clearImportPreview();
  // The preview was the open document and existed nowhere else, so clearing leaves nothing open.
  // The document that was open before an import is not brought back.
  EXPECT_FALSE(store->current().has_value());
  EXPECT_FALSE(store->state().importPreview.has_value());
  EXPECT_FALSE(store->state().importReport.has_value());
  EXPECT_FALSE(store->state().renderDiagnostics.has_value());
  EXPECT_EQ(storedDocuments(), 0u);

  // Dismissing a failed import leaves the stored document open.
  openStored("open");
  const Json open = *store->current();
  EXPECT_FALSE(store->previewAiOutputImport("").has_value());
  store->clearImportPreview();
  // The failed import never became the current document, so clearing removes only its report, its
  // render check and its error.
  EXPECT_EQ(store->current(), open);
  EXPECT_FALSE(store->state().importReport.has_value());
  EXPECT_FALSE(store->state().renderDiagnostics.has_value());
  EXPECT_FALSE(store->state().error.has_value());
}

// ---- additions to the basic operations -------------------------------------------------------

TEST_F(DocumentStoreFlowsTest, SetCurrentKeepsTheHeldImportOnlyForAPreviewDocument) {
  auto preview = store->previewAiOutputImport(kAiAnswer);
  ASSERT_TRUE(preview.has_value());
  // The document is still marked as an uncommitted preview, so the held import and its report are
  // kept.
  store->setCurrent(preview->document);
  EXPECT_TRUE(store->state().importPreview.has_value());
  ASSERT_TRUE(store->state().importReport.has_value());
  ASSERT_TRUE(store->state().renderDiagnostics.has_value()) << "checked with the kept report";

  store->setCurrent(documentRow("plain"));
  EXPECT_FALSE(store->state().importPreview.has_value());
  EXPECT_FALSE(store->state().importReport.has_value());
  // A check that finds nothing leaves the field empty rather than holding a result with zero
  // issues.
  EXPECT_FALSE(store->state().renderDiagnostics.has_value()) << "a plain document has nothing to report";

  store->setCurrent(std::nullopt);
  EXPECT_FALSE(store->state().renderDiagnostics.has_value());
}

TEST_F(DocumentStoreFlowsTest, LoadingDropsTheImportAndEditsDropTheRenderCheck) {
  Json withTable = documentRow("table-doc");
  // A table without rows is enough to make the render check warn.
  withTable["body_json"]["content"].push_back(Json::parse(R"({"type":"table","content":[]})"));
  db->put(Table::Documents, withTable);
  ASSERT_TRUE(store->previewAiOutputImport(kAiAnswer).has_value());
  store->loadDocument("table-doc");
  EXPECT_FALSE(store->state().importPreview.has_value());
  EXPECT_FALSE(store->state().importReport.has_value());
  ASSERT_TRUE(store->state().renderDiagnostics.has_value());
  EXPECT_EQ(store->state().renderDiagnostics->status, "warning");

  // The check result describes the content it was made from, so an edit drops it instead of
  // leaving a stale one. It comes back only when a document is made current again.
  store->setTitle("Renamed");
  EXPECT_FALSE(store->state().renderDiagnostics.has_value());
  // Making the same document current runs the check anew; the table is still there, so there is
  // something to report.
  store->setCurrent(store->current());
  ASSERT_TRUE(store->state().renderDiagnostics.has_value());
  store->setBodyJson(createDefaultBody());
  EXPECT_FALSE(store->state().renderDiagnostics.has_value());
}

// ---- templates -------------------------------------------------------------------------------

Json templateSource(const Json& compatibleVersions = Json::array({1})) {
  CreateDocumentOptions options;
  options.id = "entry";
  options.workspaceId = "w";
  options.title = "Weekly memo";
  options.now = "2025-01-01T00:00:00.000Z";
  Json entry = createDocumentRecord(options);
  // Marks the entry document so that a test can see its own metadata carried into the new
  // document.
  entry["meta_json"]["viewMode"] = "preview";
  Json manifest{{"kind", "liro.template"},
                {"schema_version", 1},
                {"id", "memo"},
                {"name", "Memo"},
                {"version", "1"},
                {"created_at", "2025-01-01T00:00:00.000Z"},
                {"updated_at", "2025-01-01T00:00:00.000Z"},
                {"compatible_document_schema_versions", compatibleVersions},
                {"entry_document", entry}};
  return Json{{"id", "memo"}, {"manifest", manifest}};
}

TEST_F(DocumentStoreFlowsTest, TemplateCreatesAndStoresANewDocument) {
  // A held preview, so the test can show that creating from a template drops it.
  ASSERT_TRUE(store->previewAiOutputImport(kAiAnswer).has_value());
  clock.advance(60000);
  auto first = store->createFromTemplateSource(templateSource());
  ASSERT_TRUE(first.has_value()) << store->state().error.value_or("");
  const std::string id = stringMember(*first, "id");
  // rfind with position 0 matches only at the start, so this checks that the new id begins with
  // the template's id.
  EXPECT_EQ(id.rfind("memo-", 0), 0u) << id;
  EXPECT_EQ((*first)["workspace_id"], "local-workspace");
  EXPECT_EQ((*first)["title"], "Weekly memo");
  EXPECT_EQ((*first)["created_at"], clock.iso());
  EXPECT_EQ((*first)["meta_json"]["lastOpenedAt"], clock.iso());
  EXPECT_EQ((*first)["meta_json"]["viewMode"], "preview");
  EXPECT_EQ(store->current(), first);
  EXPECT_FALSE(store->state().importPreview.has_value());
  EXPECT_FALSE(store->state().importReport.has_value());
  EXPECT_FALSE(store->state().isSaving);
  EXPECT_EQ(db->get(Table::Documents, id), first);

  // The clock has not moved since the first call, so the two ids can't be told apart by time alone
  // and must still differ.
  auto second = store->createFromTemplateSource(templateSource());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE((*second)["id"], id);
}

TEST_F(DocumentStoreFlowsTest, RefusedTemplatesKeepTheOpenDocument) {
  struct Case {
    Json source;
    std::string message;
  };
  Json untitled = templateSource();
  // The manifest itself stays valid, so the refusal must come from checking the document inside
  // it, and its message carries the path entry_document.title.
  untitled["manifest"]["entry_document"]["title"] = "";
  const std::vector<Case> cases{
      {templateSource(Json::array({2})), "문서 스키마 1와 호환되지 않는 템플릿입니다."},
      {Json{{"id", "memo"}, {"manifest", Json::array()}}, "템플릿 형식이 올바르지 않습니다: $ template manifest must be an object"},
      {untitled, "템플릿 형식이 올바르지 않습니다: entry_document.title title must be a non-empty string"},
  };
  openStored("open");
  const Json open = *store->current();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(store->createFromTemplateSource(c.source).has_value());
    EXPECT_EQ(store->state().error, c.message);
    EXPECT_FALSE(store->state().isSaving);
    EXPECT_EQ(lastError().type, "CONSTRAINT");
    EXPECT_EQ(lastError().operation, "createFromTemplateSource");
    EXPECT_EQ(store->current(), open);
  }
  EXPECT_EQ(storedDocuments(), 1u);
}

// ---- AI patches ------------------------------------------------------------------------------

std::string patchText(const std::string& documentId, const std::string& proposalId = "p-1") {
  return stringifyJson(Json{
      {"kind", "liro.ai_patch"},
      {"schema_version", 1},
      {"proposal_id", proposalId},
      {"document_id", documentId},
      {"created_at", "2026-01-01T00:00:00.000Z"},
      {"source", Json{{"channel", "manual_import"}, {"provider", "other"}}},
      {"operations", Json::array({Json{{"op_id", "op-1"},
                                       {"type", "set_document_meta"},
                                       {"target", Json{{"document_id", documentId}}},
                                       {"value", Json{{"viewMode", "preview"}, {"review_note", "checked"}}}}})}});
}

TEST_F(DocumentStoreFlowsTest, ConfirmedPatchIsStoredWithTheConfirmationTime) {
  openStored("doc");
  clock.advance(1000);
  // Three times are in play: the document's own, the preview's a second later and the
  // confirmation's another second later. Only the last may end up in updated_at.
  AiPatchPreview preview = previewManualAiPatch(patchText("doc"), *store->current(), clock.clock()).preview;
  clock.advance(1000);
  auto confirmed = store->confirmAiPatchPreview(preview);
  ASSERT_TRUE(confirmed.has_value()) << store->state().error.value_or("");
  EXPECT_EQ((*confirmed)["meta_json"]["viewMode"], "preview");
  EXPECT_EQ((*confirmed)["meta_json"]["review_note"], "checked");
  EXPECT_EQ((*confirmed)["updated_at"], clock.iso());
  EXPECT_EQ(store->current(), confirmed);
  EXPECT_FALSE(store->state().isSaving);
  // The stored row and the open document are the same after the confirmation, so no further save
  // is needed.
  EXPECT_EQ(db->get(Table::Documents, "doc"), confirmed);

  // The same preview a second time is stale: the first confirmation moved updated_at.
  EXPECT_FALSE(store->confirmAiPatchPreview(preview).has_value());
  EXPECT_EQ(store->state().error, "AI 패치 적용이 거부되었습니다: preview 이후 문서가 변경되었습니다.");
}

TEST_F(DocumentStoreFlowsTest, AnEditAfterThePreviewMakesTheConfirmationRefuseAndWriteNothing) {
  openStored("doc");
  const Json storedBefore = db->get(Table::Documents, "doc").value();
  AiPatchPreview preview = previewManualAiPatch(patchText("doc"), *store->current(), clock.clock()).preview;
  // The clock moves before the edit so that a time stamped by it can't equal the one the preview
  // was based on.
  clock.advance(1000);
  store->setTitle("Edited after the preview");
  const Json edited = *store->current();

  EXPECT_FALSE(store->confirmAiPatchPreview(preview).has_value());
  EXPECT_EQ(store->state().error, "AI 패치 적용이 거부되었습니다: preview 이후 문서가 변경되었습니다.");
  EXPECT_FALSE(store->state().isSaving);
  EXPECT_EQ(lastError().type, "CONSTRAINT");
  EXPECT_EQ(lastError().operation, "confirmAiPatchPreview");
  EXPECT_EQ(lastError().originalError->name, "AiPatchBaseDocumentChangedError");
  EXPECT_EQ(store->current(), edited);
  // The title edit lives only in memory, so the row must still be as it was: neither the patch nor
  // the edit may slip in with the refusal.
  EXPECT_EQ(db->get(Table::Documents, "doc").value(), storedBefore);
}

TEST_F(DocumentStoreFlowsTest, PatchConfirmationNeedsAStoredOpenDocument) {
  openStored("doc");
  AiPatchPreview preview = previewManualAiPatch(patchText("doc"), *store->current(), clock.clock()).preview;

  // The document is still stored, but none is open, and that alone is enough for the refusal.
  store->setCurrent(std::nullopt);
  EXPECT_FALSE(store->confirmAiPatchPreview(preview).has_value());
  EXPECT_EQ(store->state().error, "AI 패치를 적용할 문서가 없습니다.");
  EXPECT_FALSE(lastError().originalError.has_value());
  EXPECT_FALSE(store->state().isSaving);

  // An import preview is held in memory until committed: a patch never stores it half-way.
  auto imported = store->previewAiOutputImport(kAiAnswer);
  ASSERT_TRUE(imported.has_value());
  // The patch is made for the imported document itself, so its id matches and the refusal comes
  // from the uncommitted state alone.
  AiPatchPreview onPreview =
      previewManualAiPatch(patchText(stringMember(imported->document, "id")), *store->current(), clock.clock()).preview;
  EXPECT_FALSE(store->confirmAiPatchPreview(onPreview).has_value());
  EXPECT_EQ(store->state().error, "AI 패치 적용이 거부되었습니다: import preview는 먼저 커밋해야 합니다.");
  // The one row is "doc"; the imported document was not stored on the way to the refusal.
  EXPECT_EQ(storedDocuments(), 1u);
  EXPECT_TRUE(store->state().importPreview.has_value());
}

TEST_F(DocumentStoreFlowsTest, ACommittedPreviewRecordIsRefusedByState) {
  openStored("doc");
  AiPatchPreview preview = previewManualAiPatch(patchText("doc"), *store->current(), clock.clock()).preview;
  // Only the record's status is changed. The document is still the one the preview was made on, so
  // the staleness check has nothing to object to.
  preview.record.status = "committed";
  EXPECT_FALSE(store->confirmAiPatchPreview(preview).has_value());
  EXPECT_EQ(store->state().error, "AI 패치 적용이 거부되었습니다: preview 상태가 아닙니다(committed).");
}

TEST_F(DocumentStoreFlowsTest, APatchKeepsAMoveMadeSinceThePreview) {
  // The folder is stored before a document row refers to it.
  db->put(Table::Folders, test::folderRow("f"));
  openStored("doc");
  AiPatchPreview preview = previewManualAiPatch(patchText("doc"), *store->current(), clock.clock()).preview;
  // The workspace moves the document into the folder; the open copy follows.
  Json moved = db->get(Table::Documents, "doc").value();
  // Only folder_id changes and updated_at stays, so the move does not make the preview stale.
  moved["folder_id"] = "f";
  db->put(Table::Documents, moved);
  // The row was written through the database, not the store, and the open copy has still picked up
  // the folder. The confirmation below relies on that.
  ASSERT_EQ((*store->current())["folder_id"], "f");

  auto confirmed = store->confirmAiPatchPreview(preview);
  ASSERT_TRUE(confirmed.has_value()) << store->state().error.value_or("");
  // Both changes must survive: the folder from the move and the note from the patch. Writing back
  // the document as it was at preview time would undo the move.
  EXPECT_EQ(db->get(Table::Documents, "doc").value()["folder_id"], "f");
  EXPECT_EQ(db->get(Table::Documents, "doc").value()["meta_json"]["review_note"], "checked");
}

}  // namespace
}  // namespace liro
