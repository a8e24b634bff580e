// The DocumentStore: the one observable state holding the open document and what the views show
// about it, and the operations that load, edit in memory and save it, with the flows that put a
// new or changed document in front of the user before it is stored (import previews, grid cell
// review) or create or change one in a single step (templates, AI patches). Writes go only
// through commitDocument over the local database; every failure becomes a StorageError in the
// ErrorStore and a message in `error`. No operation throws to its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "diagnostics/render_diagnostics.h"
#include "grid/grid_model.h"
#include "import/import_pipeline.h"
#include "model/document_file.h"
#include "store/database.h"
#include "store/key_value_store.h"
#include "store/storage_errors.h"

namespace liro {

struct AiPatchPreview;

struct DocumentStoreState {
  std::optional<DocumentRecord> current;  // the open document, possibly with unsaved edits
  bool isLoading = false;                 // a loadDocument is running
  bool isSaving = false;                  // a save is running
  std::optional<std::string> error;       // message of the last failure of a store operation
  std::optional<ImportPreview> importPreview;  // the import being reviewed
  std::optional<ImportReport> importReport;    // its report, or the report of a failed import
  // The render check shown for the current state.
  std::optional<RenderDiagnosticsReport> renderDiagnostics;
  // Counts the changes of the open document's id, title, body or meta, so that a view tells
  // whether what it shows changed without comparing documents. bodyRevision counts only those
  // that may change the body (another document opened, or the body replaced).
  std::uint64_t revision = 0;
  std::uint64_t bodyRevision = 0;
  void noteDocumentChanged(bool bodyChanged) {
    ++revision;
    if (bodyChanged) ++bodyRevision;
  }
};

// Whether two records are the same document (the same non-empty id) with equal bodies: a change
// from one to the other leaves what the editor shows as it is.
bool sameDocumentBody(const DocumentRecord& a, const DocumentRecord& b);

class DocumentStore {
 public:
  using Listener = std::function<void(const DocumentStoreState&)>;

  // `settings` is the key-value storage the render check keeps its anonymous log in; without
  // one, the settings store of the database's data folder is used.
  explicit DocumentStore(std::shared_ptr<Database> database, ErrorStore& errors = errorStore(),
                         Clock clock = Clock::system(), std::shared_ptr<KeyValueStore> settings = {});
  virtual ~DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  const DocumentStoreState& state() const { return state_; }
  const std::optional<DocumentRecord>& current() const { return state_.current; }
  Database& database() { return *database_; }
  const std::shared_ptr<Database>& sharedDatabaseHandle() const { return database_; }
  DocumentPersistence& persistence() { return persistence_; }
  ErrorStore& errors() { return errors_; }
  const Clock& clock() const { return clock_; }

  // Listeners are called after every change of the state.
  SubscriptionId subscribe(Listener listener);
  void unsubscribe(SubscriptionId id);

  // Makes the document current. The held import stays only when the document is itself an
  // import preview; the render check is run again (without logging).
  virtual void setCurrent(std::optional<DocumentRecord> document);
  // Makes the stored document current (with lastOpenedAt now, in memory); nothing when it is
  // current already. A missing row fails as "Document not found". Drops the held import.
  virtual void loadDocument(const std::string& id);
  // In-memory edits of the current document; updated_at becomes now. Nothing is written. The
  // render check no longer describes the document and is dropped. A body handed over by `&&`
  // (the editor's freshly built tree) is taken as it is; the const& form takes a copy.
  virtual void setTitle(const std::string& title);
  virtual void setBodyJson(ContentNode&& body);
  void setBodyJson(const ContentNode& body);
  // The same for a body changed where it stands (an editor handing over an edit of a big body
  // without building all of it anew): `edit` changes the current body and returns true, or
  // returns false having left it as it was, and then nothing happens. Returns what `edit` did.
  virtual bool editBodyJson(const std::function<bool(ContentNode&)>& edit);
  // The body is being edited where the store does not see it yet (typing waiting for the save
  // delay): the render check no longer describes the document and is dropped.
  void noteBodyEditPending();
  // Lays the members over meta_json of the current document and saves it.
  virtual void setMeta(const Json& members);
  // Validates and writes the document (the current one when none is given) through
  // commitDocument. Nothing happens for a document in the trash, or whose stored row is, nor
  // for an import preview (only commitImportPreview stores one).
  virtual void saveDocument(const std::optional<DocumentRecord>& document = std::nullopt);

  // ---- import previews, grid review, templates and AI patches ---------------------------------
  // Each returns none exactly when it failed; the failure is then in `error` and the ErrorStore.

  // Imports a chosen or dropped file as a preview held in memory (not stored) and makes its
  // document current. The render check of the preview, or of the failed import's report, is
  // appended to the diagnostics log.
  std::optional<ImportPreview> previewLocalDocumentImport(const ImportFile& file);
  // The same for pasted AI output.
  std::optional<ImportPreview> previewAiOutputImport(std::string_view text);
  // The same two previews in steps, for an import parsed on a worker thread: beginImportPreview
  // marks the store busy (on the UI thread), the worker runs importLocalDocument or importAiOutput
  // with importOptions(), and its outcome is handed back on the UI thread to the finish call of
  // the same kind, which holds the preview or records the failure exactly as the calls above do.
  struct ImportOutcome {
    std::optional<ImportPreview> preview;
    std::exception_ptr error;  // set when the import failed
  };
  // The options of a new import, the user's stored PDF import settings and structure choice among
  // them.
  ImportOptions importOptions();
  void beginImportPreview();
  std::optional<ImportPreview> finishLocalDocumentImport(ImportOutcome outcome);
  std::optional<ImportPreview> finishAiOutputImport(ImportOutcome outcome);

  // ---- import previews finished off the UI thread ---------------------------------------------
  // The finish calls above in two halves, so that nothing that grows with the document runs on
  // the UI thread: prepareImportPreview is pure (no store access, any thread) and does the work
  // on the outcome — the open copy of the preview's document and its render check; the apply
  // call of the same kind then, on the UI thread, holds the result or records the failure and
  // logs the check, leaving the store exactly as the finish call would.
  //
  // What the worker needs from the store, read on the UI thread before it starts.
  struct ImportCheckSettings {
    Clock now;                      // fixed: the import's one reading of the clock
    std::string anonymousSessionId;  // of the render-check log
  };
  ImportCheckSettings importCheckSettings();
  struct PreparedImport {
    std::optional<ImportPreview> preview;        // held on success
    std::optional<DocumentRecord> openDocument;  // a deep copy of the preview's document: the open one
    std::exception_ptr error;                    // the failure when there is no preview
    std::optional<ImportReport> failedReport;    // the failed import's report, when it has one
    std::optional<RenderDiagnosticsReport> renderDiagnostics;  // the check to hold and log
    bool cancelled = false;  // the import was cancelled (ImportCancelled): nothing to hold or report
  };
  static PreparedImport prepareImportPreview(ImportOutcome outcome, const ImportCheckSettings& settings);
  // Each returns whether a preview is now held. A cancelled import changes nothing but ending the
  // busy state begun by beginImportPreview: no failure is recorded, the open document and the
  // import held before stay. On return, `prepared` holds what the store let go
  // in exchange (the document that was open, the import held before), so that the caller can free
  // a large one away from the UI thread; dropping it is equally correct.
  bool applyLocalDocumentImport(PreparedImport& prepared);
  bool applyAiOutputImport(PreparedImport& prepared);
  // Corrects one grid cell of the open import preview and recomputes its grid, in memory.
  std::optional<DocumentRecord> updateJsonGridPreviewCell(const GridCellEdit& edit);
  // Stores the open import preview (with any edits made since) as an ordinary document.
  std::optional<DocumentRecord> commitImportPreview();
  // Drops the held import; an uncommitted preview document is closed with it.
  void clearImportPreview();
  // Creates and stores a new document from a template source {id, manifest, ...}.
  std::optional<DocumentRecord> createFromTemplateSource(const Json& source);
  // Stores the outcome of an AI patch preview when the open document is still exactly the one
  // previewed.
  std::optional<DocumentRecord> confirmAiPatchPreview(const AiPatchPreview& preview);

  // The storage of the render-diagnostics log (none when it cannot be opened).
  KeyValueStore* renderDiagnosticsStorage();

  // Takes the open document's place in the workspace (folder_id, order_index, trashed_at) from
  // its stored row, so that a move, a reorder, a trash or a restore made by the workspace (or by
  // another process) holds in memory too. Runs after every stored change of the documents;
  // returns whether the place changed.
  bool syncPlacementFromDatabase();

 protected:
  // Records a classified failure under the operation and returns its message.
  std::string recordFailure(std::exception_ptr error, const std::string& operation);
  // Records a refusal (a decision, not a storage fault) and returns its message.
  std::string recordRefusal(const std::string& message, const std::string& operation,
                            std::exception_ptr cause = nullptr);
  // Hook for documents that must never be saved (import previews).
  virtual bool isUnsavable(const DocumentRecord& document) const;
  DocumentStoreState& mutableState() { return state_; }
  void notify();
  // Lays the document's stored place in the workspace (folder_id, order_index, trashed_at) over
  // the record, so that writing it keeps a move or a trash made since it was read. Call inside
  // the write's transaction. Returns whether the record changed.
  bool layStoredPlacement(DocumentRecord& record);
  // renderDiagnosticsFor over this store's log and clock; none when the check itself fails.
  std::optional<RenderDiagnosticsReport> renderCheck(const std::optional<Json>& document,
                                                     const std::optional<Json>& importReport, bool record);

 private:
  // The end of both import previews: holds the preview, or records the failure with the message
  // prefix under the operation.
  bool applyImportPreview(PreparedImport& prepared, const std::string& failurePrefix, const std::string& operation);
  // Runs a write that produces the new current document (a template's document, a patched one):
  // the store shows it saving, then holds the result with no import preview left, or records a
  // refusal the describer recognises (else a failure) under the operation.
  std::optional<DocumentRecord> writeNewCurrent(
      const std::string& operation, const std::function<DocumentRecord()>& write,
      std::optional<std::string> (*describeRefusal)(const std::exception&));

  std::shared_ptr<Database> database_;
  DatabaseDocumentPersistence persistence_;
  ErrorStore& errors_;
  Clock clock_;
  std::shared_ptr<KeyValueStore> settings_;
  bool settingsResolved_ = false;
  DocumentStoreState state_;
  std::map<SubscriptionId, Listener> listeners_;
  SubscriptionId nextId_ = 1;
  SubscriptionId documentsObserver_ = 0;
};

}  // namespace liro
