// An import finished in two halves — prepared on a worker thread without the store, applied on
// the store's thread — leaves the store, the render-check log and, once committed, the stored row
// exactly as the one-step finish call does, for real documents of every source kind and for
// failed imports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/render_diagnostics.h"
#include "import/import_pipeline.h"
#include "store/document_store.h"
#include "store/key_value_store.h"
#include "store_test_helpers.h"
#include "test_support.h"

namespace liro {
namespace {

using test::documentRow;
using test::ManualClock;
using test::TestDatabase;

// Seeded into the settings of both stores under comparison. If the two ids differed, log records
// of the two paths could not be compared as a whole.
constexpr const char* kSessionId = "anon_sig_fixedsession";

// The size is taken from the bytes just read and the modification time is pinned to
// 2026-01-01T00:00:00Z, so the file handed to the importer depends on nothing but the corpus
// content and the arguments.
ImportFile corpusFile(const std::string& relative, const std::string& name, const std::string& mediaType) {
  ImportFile file;
  file.name = name;
  file.mediaType = mediaType;
  file.bytes = test::readCorpusFile(relative);
  file.size = file.bytes.size();
  file.lastModifiedMs = 1767225600000;
  return file;
}

// One store over a database and a settings store of its own, with a stored document open.
struct StoreUnderTest {
  TestDatabase t;
  std::shared_ptr<InMemoryKeyValueStore> settings = std::make_shared<InMemoryKeyValueStore>();
  ErrorStore errors;
  std::unique_ptr<DocumentStore> store;

  // The session id goes into the settings before the store is built on them, as the logged records
  // are expected to carry it. The document "open" gives an import something to replace, or to
  // leave in place when it fails.
  explicit StoreUnderTest(const ManualClock& clock) {
    settings->setItem(kRenderDiagnosticsSessionKey, kSessionId);
    store = std::make_unique<DocumentStore>(t.db, errors, clock.clock(), settings);
    t.db->put(Table::Documents, documentRow("open", "Open before"));
    store->loadDocument("open");
  }
  std::vector<RenderDiagnosticRecord> logged() const { return RenderDiagnosticsLog(settings.get()).records(); }
};

// The outcome of importing the file, made once so both stores get the same preview (same id).
DocumentStore::ImportOutcome importOnce(const ImportFile& file, const ManualClock& clock) {
  ImportOptions options;
  options.now = clock.clock();
  // A constant id makes the imported document comparable between the stores, and it is the key the
  // committed row is looked up under at the end.
  options.idFactory = [] { return std::string("import-prepared-check"); };
  DocumentStore::ImportOutcome outcome;
  try {
    outcome.preview = importLocalDocument(file, options);
  } catch (...) {
    // The exception is kept as a pointer, so it outlives this handler and can be handed to both
    // finish paths. An outcome thus has a preview or an error, not both.
    outcome.error = std::current_exception();
  }
  return outcome;
}

std::optional<Json> diagnosticsJson(const std::optional<RenderDiagnosticsReport>& report) {
  return report ? std::optional<Json>(report->toJson()) : std::nullopt;
}

TEST(DocumentStoreImportFlows, APreparedImportIsHeldExactlyAsTheOneStepFinishHoldsIt) {
  LIRO_SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* name;
    ImportFile file;
    bool held;
  };
  ImportFile unsupported;
  unsupported.name = "data.csv";
  unsupported.mediaType = "text/csv";
  unsupported.bytes = "a,b\n1,2\n";
  unsupported.size = unsupported.bytes.size();
  ImportFile brokenDocx = corpusFile("docx/pandoc-lists.docx", "broken.docx", "");
  // A .docx is a ZIP archive with its directory at the end, so keeping the first third loses the
  // directory. The size is then set again to match the cut bytes.
  brokenDocx.bytes.resize(brokenDocx.bytes.size() / 3);
  brokenDocx.size = brokenDocx.bytes.size();
  // `held` says whether the import yields a preview. The blank PDF's size is written out:
  // "%PDF-1.4" plus the newline is 9 bytes.
  const std::vector<Case> cases{
      {"docx headings", corpusFile("docx/pandoc-headers.docx", "pandoc-headers.docx", ""), true},
      {"docx tables", corpusFile("docx/pandoc-tables.docx", "pandoc-tables.docx", ""), true},
      {"html tables", corpusFile("html/pandoc-tables.html5", "pandoc-tables.html", "text/html"), true},
      {"markdown", corpusFile("markdown/ripgrep-README.md", "ripgrep-README.md", "text/markdown"), true},
      {"text pdf", corpusFile("pdf/pdfminer-simple1-UNCOMPRESSED.pdf", "simple1.pdf", "application/pdf"), true},
      {"compressed pdf", corpusFile("pdf/pypdf-libreoffice-writer.pdf", "writer.pdf", "application/pdf"), true},
      {"pdf without text", ImportFile{"blank.pdf", 9, std::nullopt, "application/pdf", "%PDF-1.4\n"}, false},
      {"unsupported file", unsupported, false},
      {"truncated docx", brokenDocx, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.bytes.empty());
    ManualClock clock;
    // Both stores share one clock but no database, settings or error store, so what one path
    // writes cannot show up in the other.
    StoreUnderTest oneStep(clock);
    StoreUnderTest split(clock);
    const DocumentStore::ImportOutcome outcome = importOnce(c.file, clock);
    ASSERT_EQ(outcome.preview.has_value(), c.held);

    // With the clock 250 ms on, a stamp taken during the parse would differ from one taken in the
    // finish, which the created_at check below would notice.
    clock.advance(250);  // the finish happens after the parse
    oneStep.store->beginImportPreview();
    const std::optional<ImportPreview> reference = oneStep.store->finishLocalDocumentImport(outcome);

    split.store->beginImportPreview();
    // Read on the store's thread before the worker starts. Until the join, the worker uses these
    // settings and its own copy of the outcome, and no store.
    const DocumentStore::ImportCheckSettings settings = split.store->importCheckSettings();
    DocumentStore::PreparedImport prepared;
    // The outcome is copied because the test still compares against it later; `mutable` lets the
    // lambda move from that copy, which would otherwise be const. `prepared` and `settings` are
    // captured by reference, which holds because join() returns before this thread reads
    // `prepared`.
    std::thread worker([&, copy = outcome]() mutable {
      prepared = DocumentStore::prepareImportPreview(std::move(copy), settings);
    });
    worker.join();
    EXPECT_EQ(split.store->applyLocalDocumentImport(prepared), c.held);
    EXPECT_EQ(reference.has_value(), c.held);

    const DocumentStoreState& a = oneStep.store->state();
    const DocumentStoreState& b = split.store->state();
    EXPECT_EQ(b.current, a.current);
    EXPECT_EQ(b.importReport, a.importReport);
    ASSERT_EQ(b.importPreview.has_value(), a.importPreview.has_value());
    if (a.importPreview) {
      EXPECT_EQ(b.importPreview->document, a.importPreview->document);
      EXPECT_EQ(b.importPreview->report, a.importPreview->report);
      EXPECT_EQ(b.importPreview->structure, a.importPreview->structure);
    }
    EXPECT_EQ(diagnosticsJson(b.renderDiagnostics), diagnosticsJson(a.renderDiagnostics));
    EXPECT_EQ(b.error, a.error);
    EXPECT_FALSE(b.isSaving);
    EXPECT_EQ(b.revision, a.revision);
    EXPECT_EQ(b.bodyRevision, a.bodyRevision);
    EXPECT_EQ(split.logged(), oneStep.logged());
    EXPECT_EQ(split.errors.state().error.has_value(), !c.held);
    if (!c.held) {
      EXPECT_EQ(split.errors.state().error->message, oneStep.errors.state().error->message);
      EXPECT_EQ(split.errors.state().error->operation, "previewLocalDocumentImport");
    }

    // The check is the one the store makes of any document, stamped once at the import's time.
    const std::optional<Json> document = c.held ? std::optional<Json>(outcome.preview->document) : std::nullopt;
    // A failed outcome holds just an exception, so the report to check comes from the one-step
    // store; for a held import it comes straight from the preview.
    const std::optional<Json> report = c.held ? std::optional<Json>(outcome.preview->report) : a.importReport;
    EXPECT_EQ(diagnosticsJson(b.renderDiagnostics),
              diagnosticsJson(renderDiagnosticsFor(document, report, false, split.settings.get(), clock.clock())));
    if (b.renderDiagnostics) {
      // If preparing and applying both logged the check, the log would be twice as long as the
      // report.
      EXPECT_EQ(split.logged().size(), b.renderDiagnostics->records.size());
      for (const Json& record : b.renderDiagnostics->records) {
        EXPECT_EQ(record["anonymous_session_id"], kSessionId);
        EXPECT_EQ(record["created_at"], clock.iso());
      }
    }

    // What the store let go comes back with `prepared`: the document open before.
    if (c.held) {
      ASSERT_TRUE(prepared.openDocument.has_value());
      EXPECT_EQ(stringMember(*prepared.openDocument, "id"), "open");
    } else {
      EXPECT_EQ(stringMember(*b.current, "id"), "open") << "a failed import keeps the open document";
    }

    if (c.held) {
      clock.advance(1000);
      ASSERT_TRUE(oneStep.store->commitImportPreview().has_value()) << a.error.value_or("");
      ASSERT_TRUE(split.store->commitImportPreview().has_value()) << b.error.value_or("");
      const auto stored = split.t.db->get(Table::Documents, "import-prepared-check");
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored, oneStep.t.db->get(Table::Documents, "import-prepared-check"));
    }
  }
}

// Runs three imports through one store: the first finds none held, the second replaces the first,
// and the third fails. Applying puts what the store let go into its argument, so the test reads
// each prepared import again afterwards.
TEST(DocumentStoreImportFlows, ApplyingHandsBackTheImportItReplaces) {
  ManualClock clock;
  StoreUnderTest s(clock);
  std::vector<bool> busy;
  // Subscribed after the constructor's load, so `busy` starts empty; begin then adds true and
  // apply adds false.
  s.store->subscribe([&](const DocumentStoreState& state) { busy.push_back(state.isSaving); });
  LIRO_SKIP_WITHOUT_CORPUS();
  const ImportFile markdown = corpusFile("markdown/bat-README-ko.md", "bat-README-ko.md", "text/markdown");
  // There is no catch here, so a corpus file that fails to import ends the test with its
  // exception. The id differs per call, which tells two imports of the same file apart.
  auto prepareFor = [&](const ImportFile& file, const std::string& id) {
    ImportOptions options = s.store->importOptions();
    options.idFactory = [id] { return id; };
    DocumentStore::ImportOutcome outcome;
    outcome.preview = importLocalDocument(file, options);
    return DocumentStore::prepareImportPreview(std::move(outcome), s.store->importCheckSettings());
  };

  s.store->beginImportPreview();
  DocumentStore::PreparedImport first = prepareFor(markdown, "first");
  ASSERT_TRUE(s.store->applyLocalDocumentImport(first));
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  EXPECT_FALSE(first.preview.has_value()) << "no import was held before";

  // A second import takes the first one's place; the first comes back whole.
  s.store->beginImportPreview();
  DocumentStore::PreparedImport second = prepareFor(markdown, "second");
  ASSERT_TRUE(s.store->applyLocalDocumentImport(second));
  ASSERT_TRUE(second.preview.has_value());
  EXPECT_EQ(stringMember(second.preview->document, "id"), "first");
  // By now the first import is itself the open document, so it comes back twice: as the replaced
  // preview and as the replaced open document.
  ASSERT_TRUE(second.openDocument.has_value());
  EXPECT_EQ(stringMember(*second.openDocument, "id"), "first");
  EXPECT_EQ(stringMember(*s.store->current(), "id"), "second");
  EXPECT_EQ(stringMember(s.store->state().importPreview->document, "id"), "second");

  // A failed import drops the held one and hands it back; the open document stays.
  s.store->beginImportPreview();
  DocumentStore::ImportOutcome failed;
  failed.error = std::make_exception_ptr(std::runtime_error("cannot read notes.md: gone"));
  DocumentStore::PreparedImport failure = DocumentStore::prepareImportPreview(failed, s.store->importCheckSettings());
  EXPECT_FALSE(failure.failedReport.has_value());
  EXPECT_FALSE(s.store->applyLocalDocumentImport(failure));
  ASSERT_TRUE(failure.preview.has_value());
  EXPECT_EQ(stringMember(failure.preview->document, "id"), "second");
  EXPECT_FALSE(s.store->state().importPreview.has_value());
  EXPECT_FALSE(s.store->state().importReport.has_value());
  EXPECT_FALSE(s.store->state().renderDiagnostics.has_value()) << "nothing to check without a report";
  EXPECT_EQ(s.store->state().error, "Import preview failed: cannot read notes.md: gone");
  EXPECT_EQ(stringMember(*s.store->current(), "id"), "second");
  EXPECT_FALSE(s.store->state().isSaving);
}

}  // namespace
}  // namespace liro
