// The document store's flows that put a new or changed document in front of the user before it
// is stored (import previews and their grid review) or that create or change a stored document
// in one step (templates, AI patches).
#include <stdexcept>

#include "import/ai_output_import.h"
#include "import/import_preview.h"
#include "model/import_marker.h"
#include "model/template.h"
#include "patch/ai_patch.h"
#include "store/document_store.h"
#include "store/import_settings.h"
#include "store/pdf_import_settings.h"

namespace liro {

namespace {

std::string idOf(const Json& document) {
  const Json* id = member(document, "id");
  return id && id->is_string() ? id->get<std::string>() : std::string();
}

}  // namespace

ImportOptions DocumentStore::importOptions() {
  ImportOptions options;
  options.now = clock();
  options.workspaceId = kLocalWorkspaceId;
  // Read at every import, so that changed settings apply to the next one.
  options.pdf = readPdfImportSettings(renderDiagnosticsStorage());
  options.keepStructure = readKeepStructureSetting(renderDiagnosticsStorage());
  return options;
}

void DocumentStore::beginImportPreview() {
  DocumentStoreState& state = mutableState();
  state.isSaving = true;
  state.error.reset();
  notify();
}

DocumentStore::ImportCheckSettings DocumentStore::importCheckSettings() {
  ImportCheckSettings settings;
  settings.now = Clock::fixedMs(clock().nowMs());
  settings.anonymousSessionId = anonymousRenderSessionId(renderDiagnosticsStorage());
  return settings;
}

DocumentStore::PreparedImport DocumentStore::prepareImportPreview(ImportOutcome outcome,
                                                                  const ImportCheckSettings& settings) {
  PreparedImport prepared;
  RenderDiagnosticsInput check;
  check.now = settings.now;
  check.anonymousSessionId = settings.anonymousSessionId;
  if (!outcome.error && outcome.preview) {
    // The store holds the preview and, as the open document, a copy of it that edits may change.
    prepared.openDocument = outcome.preview->document;
    try {
      prepared.renderDiagnostics =
          checkRenderDiagnostics(&outcome.preview->document, &outcome.preview->report, check);
    } catch (const std::exception&) {
      // The check is advice about the document; failing to make it must not fail the import.
    }
    prepared.preview = std::move(outcome.preview);
    return prepared;
  }
  prepared.error = outcome.error ? outcome.error
                                 : std::make_exception_ptr(std::runtime_error("the import gave no preview"));
  try {
    std::rethrow_exception(prepared.error);
  } catch (const ImportCancelled&) {
    prepared.cancelled = true;
    return prepared;
  } catch (const LocalDocumentImportError& e) {
    prepared.failedReport = e.report();
  } catch (...) {
  }
  // A failed import is checked by its report alone.
  if (prepared.failedReport) {
    try {
      prepared.renderDiagnostics = checkRenderDiagnostics(nullptr, &*prepared.failedReport, check);
    } catch (const std::exception&) {
    }
  }
  return prepared;
}

bool DocumentStore::applyImportPreview(PreparedImport& prepared, const std::string& failurePrefix,
                                       const std::string& operation) {
  DocumentStoreState& state = mutableState();
  state.isSaving = false;
  if (prepared.cancelled) {
    notify();
    return false;
  }
  // The check of a preview, or of a failed import's report, goes to the log like every import's.
  if (prepared.renderDiagnostics) {
    try {
      RenderDiagnosticsLog log(renderDiagnosticsStorage());
      appendValidRenderDiagnostics(*prepared.renderDiagnostics, log);
    } catch (const std::exception&) {
      // The log is advice too; the import stands without it.
    }
  }
  if (prepared.preview && prepared.openDocument) {
    std::swap(state.current, prepared.openDocument);
    state.noteDocumentChanged(true);
    state.importReport = prepared.preview->report;
    std::swap(state.renderDiagnostics, prepared.renderDiagnostics);
    std::swap(state.importPreview, prepared.preview);
    notify();
    return true;
  }
  std::exception_ptr error = prepared.error ? prepared.error
                                            : std::make_exception_ptr(std::runtime_error("the import gave no preview"));
  std::string message = failurePrefix;
  if (prepared.failedReport) {
    message += formatImportReportLabel(*prepared.failedReport);
  } else {
    message += describeFailure(error).message;
  }
  recordRefusal(message, operation, error);
  state.error = message;
  // No preview is held after a failure; the one held before goes back with `prepared`.
  std::swap(state.importPreview, prepared.preview);
  state.importPreview.reset();
  state.importReport = std::move(prepared.failedReport);
  std::swap(state.renderDiagnostics, prepared.renderDiagnostics);
  if (!state.importReport) state.renderDiagnostics.reset();
  notify();
  return false;
}

namespace {

template <typename Importer>
DocumentStore::ImportOutcome runImporter(Importer&& importer) {
  DocumentStore::ImportOutcome outcome;
  try {
    outcome.preview = importer();
  } catch (...) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

}  // namespace

std::optional<ImportPreview> DocumentStore::previewLocalDocumentImport(const ImportFile& file) {
  beginImportPreview();
  const ImportOptions options = importOptions();
  return finishLocalDocumentImport(runImporter([&] { return importLocalDocument(file, options); }));
}

std::optional<ImportPreview> DocumentStore::finishLocalDocumentImport(ImportOutcome outcome) {
  PreparedImport prepared = prepareImportPreview(std::move(outcome), importCheckSettings());
  if (!applyLocalDocumentImport(prepared)) return std::nullopt;
  return state().importPreview;
}

bool DocumentStore::applyLocalDocumentImport(PreparedImport& prepared) {
  return applyImportPreview(prepared, "Import preview failed: ", "previewLocalDocumentImport");
}

std::optional<ImportPreview> DocumentStore::previewAiOutputImport(std::string_view text) {
  beginImportPreview();
  const ImportOptions options = importOptions();
  return finishAiOutputImport(runImporter([&] { return importAiOutput(text, options); }));
}

std::optional<ImportPreview> DocumentStore::finishAiOutputImport(ImportOutcome outcome) {
  PreparedImport prepared = prepareImportPreview(std::move(outcome), importCheckSettings());
  if (!applyAiOutputImport(prepared)) return std::nullopt;
  return state().importPreview;
}

bool DocumentStore::applyAiOutputImport(PreparedImport& prepared) {
  return applyImportPreview(prepared, "AI output preview failed: ", "previewAiOutputImport");
}

std::optional<DocumentRecord> DocumentStore::updateJsonGridPreviewCell(const GridCellEdit& edit) {
  DocumentStoreState& state = mutableState();
  const std::string operation = "updateJsonGridPreviewCell";
  if (!state.current || !state.importPreview || idOf(*state.current) != idOf(state.importPreview->document) ||
      !isImportPreviewDocument(*state.current)) {
    state.error = recordRefusal("수정할 JSON grid import preview가 없습니다.", operation);
    notify();
    return std::nullopt;
  }
  try {
    GridCellUpdateOptions options;
    options.now = clock().nowIso();
    GridCellUpdate update = updateGridPreviewCell(*state.current, edit, options);
    state.current = update.document;
    state.noteDocumentChanged(false);  // the grids of meta_json, not the body
    state.importPreview->document = std::move(update.document);
    state.renderDiagnostics = renderCheck(state.current, state.importReport, false);
    state.error.reset();
    notify();
    return state.current;
  } catch (const JsonGridReviewError& e) {
    state.error = recordRefusal(std::string("JSON grid 수정이 거부되었습니다: ") + e.what(), operation,
                                std::current_exception());
  } catch (const std::exception& e) {
    state.error =
        recordRefusal(std::string("JSON grid 수정 실패: ") + e.what(), operation, std::current_exception());
  } catch (...) {
    state.error = recordRefusal("JSON grid 수정 실패: " + describeFailure(std::current_exception()).message,
                                operation, std::current_exception());
  }
  notify();
  return std::nullopt;
}

std::optional<DocumentRecord> DocumentStore::commitImportPreview() {
  DocumentStoreState& state = mutableState();
  const std::string operation = "commitImportPreview";
  if (!state.importPreview || !state.current || idOf(*state.current) != idOf(state.importPreview->document)) {
    state.error = recordRefusal("커밋할 import preview가 없습니다.", operation);
    notify();
    return std::nullopt;
  }
  state.isSaving = true;
  state.error.reset();
  notify();
  std::optional<RenderDiagnosticsReport> diagnostics = state.renderDiagnostics;
  const Clock at = Clock::fixedMs(clock().nowMs());
  try {
    DocumentRecord committed = commitDocument(persistence(), markImportCommitted(*state.current, at.nowIso()), at);
    state.current = std::move(committed);
    state.noteDocumentChanged(false);  // the same body, now stored
    state.importPreview.reset();
    state.importReport.reset();
    state.renderDiagnostics = std::move(diagnostics);
    state.isSaving = false;
    notify();
    return state.current;
  } catch (const LiroDocumentValidationError& e) {
    state.error = recordRefusal("Import 저장이 거부되었습니다(스키마 위반): " + formatIssues(e.issues()), operation,
                                std::current_exception());
  } catch (const std::exception& e) {
    state.error = recordRefusal(std::string("Import 저장 실패: ") + e.what(), operation, std::current_exception());
  } catch (...) {
    state.error = recordRefusal("Import 저장 실패: " + describeFailure(std::current_exception()).message, operation,
                                std::current_exception());
  }
  state.isSaving = false;
  notify();
  return std::nullopt;
}

void DocumentStore::clearImportPreview() {
  DocumentStoreState& state = mutableState();
  state.importPreview.reset();
  state.importReport.reset();
  state.renderDiagnostics.reset();
  state.error.reset();
  // An import that was never committed is thrown away with its document.
  if (state.current && isImportPreviewDocument(*state.current)) {
    state.current.reset();
    state.noteDocumentChanged(true);
  }
  notify();
}

std::optional<DocumentRecord> DocumentStore::writeNewCurrent(
    const std::string& operation, const std::function<DocumentRecord()>& write,
    std::optional<std::string> (*describeRefusal)(const std::exception&)) {
  DocumentStoreState& state = mutableState();
  state.isSaving = true;
  state.error.reset();
  notify();
  try {
    DocumentRecord written = write();
    // A patch that changes only the meta keeps the body the editor shows (with its caret and
    // undo history); another document, or a new body, is loaded anew.
    const bool bodyChanged = !state.current || !sameDocumentBody(*state.current, written);
    state.current = std::move(written);
    state.noteDocumentChanged(bodyChanged);
    state.importPreview.reset();
    state.importReport.reset();
    state.renderDiagnostics.reset();
    state.isSaving = false;
    notify();
    return state.current;
  } catch (const std::exception& e) {
    if (auto refusal = describeRefusal(e)) {
      state.error = recordRefusal(*refusal, operation, std::current_exception());
    } else {
      state.error = recordFailure(std::current_exception(), operation);
    }
  } catch (...) {
    state.error = recordFailure(std::current_exception(), operation);
  }
  state.isSaving = false;
  notify();
  return std::nullopt;
}

std::optional<DocumentRecord> DocumentStore::createFromTemplateSource(const Json& source) {
  return writeNewCurrent(
      "createFromTemplateSource",
      [&] {
        CreateFromTemplateOptions options;
        options.persistence = &persistence();
        options.source = source;
        options.workspaceId = kLocalWorkspaceId;
        options.now = clock();
        return createDocumentFromTemplate(options).document;
      },
      describeTemplateRefusal);
}

std::optional<DocumentRecord> DocumentStore::confirmAiPatchPreview(const AiPatchPreview& preview) {
  DocumentStoreState& state = mutableState();
  const std::string operation = "confirmAiPatchPreview";
  if (!state.current) {
    state.isSaving = false;
    state.error = recordRefusal("AI 패치를 적용할 문서가 없습니다.", operation);
    notify();
    return std::nullopt;
  }
  if (isImportPreviewDocument(*state.current)) {
    // An import preview lives only in memory until it is committed; writing the patched copy
    // would store it still marked as a preview, and no later save would ever write it again.
    state.isSaving = false;
    state.error = recordRefusal("AI 패치 적용이 거부되었습니다: import preview는 먼저 커밋해야 합니다.", operation);
    notify();
    return std::nullopt;
  }
  return writeNewCurrent(
      operation,
      [&] {
        std::optional<AiPatchConfirmation> confirmation;
        database().transaction([&] {
          // A move or a trash made by the workspace since the preview is kept, as every save keeps it.
          AiPatchPreview placed = preview;
          layStoredPlacement(placed.previewDocument);
          confirmation = commitAiPatch(persistence(), placed, *state.current, clock());
        });
        return std::move(confirmation->document);
      },
      describeAiPatchRefusal);
}

}  // namespace liro
