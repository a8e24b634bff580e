/*
 * Carries out the open, save and close commands on the document in context_.store and keeps
 * session_, the link between that document and its file. Opening goes through openFile, which
 * compares the file with the database copy before committing it and making it current; saving
 * writes a copy and records it in session_. hasUnsavedChanges checks the open document against the
 * signature in session_, and the close and replace prompts depend on it.
 * confirmReplaceCurrentDocument and openFile are linked by discardedDocumentId_, so the
 * confirmation has to come before the open. Outcomes go to the status sink.
 */
#include "bridge/native_document_session.h"

#include <utility>

#include "bridge/core/document_paths.h"
#include "bridge/core/native_handoff.h"
#include "bridge/host_bridge.h"
#include "ui/app_context.h"

namespace liro::bridge {

namespace {
// Sets a flag for as long as the scope lasts.
class FlagGuard {
 public:
  // The destructor clears the flag on every way out of the scope, exceptions included. It sets
  // false rather than the earlier value, so guards on one flag must not be nested.
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
};

std::string documentId(const DocumentRecord& document) { return stringMember(document, "id"); }
}  // namespace

NativeDocumentCommands::NativeDocumentCommands(ui::AppContext& context, HostBridge& bridge, StatusSink status,
                                               std::function<void()> flushPendingEdits, QObject* parent)
    : QObject(parent),
      context_(context),
      bridge_(bridge),
      status_(std::move(status)),
      flushPendingEdits_(std::move(flushPendingEdits)) {
  // Without a host the session stays empty, and the save and open paths do not record into it
  // either.
  if (isNativeRuntime()) session_ = loadNativeSession(context_.settings.get());
}

bool NativeDocumentCommands::isNativeRuntime() const { return bridge_.isNativeRuntime(); }

const DocumentRecord* NativeDocumentCommands::openDocument() const {
  const auto& current = context_.store->current();
  return current ? &*current : nullptr;
}

// A signature covers the whole record, so the last one is cached and reused while the store's
// revision, the id and updated_at all stay the same. With no path, no saved signature, or a
// document other than the session's, the answer is false before anything is hashed.
bool NativeDocumentCommands::hasUnsavedChanges() const {
  if (!isNativeRuntime()) return false;
  const DocumentRecord* document = openDocument();
  if (!document || !session_.currentPath || !session_.savedSignature || !isSessionDocument(document, session_)) {
    return false;
  }
  const std::uint64_t revision = context_.store->state().revision;
  const std::string id = stringMember(*document, "id");
  const std::string updatedAt = stringMember(*document, "updated_at");
  if (!signatureCache_ || signatureCache_->revision != revision || signatureCache_->id != id ||
      signatureCache_->updatedAt != updatedAt) {
    signatureCache_ = SignatureCache{revision, id, updatedAt, documentSignature(*document)};
  }
  return hasUnsavedNativeChanges(document, session_, &signatureCache_->signature);
}

void NativeDocumentCommands::report(const std::string& kind, const std::string& text, const ValidationIssues& issues) {
  if (status_) status_(kind, text, issues);
}

void NativeDocumentCommands::storeSession(const NativeDocumentSession& session) {
  session_ = session;
  try {
    storeNativeSession(context_.settings.get(), session_);
  } catch (const std::exception& e) {
    // The kept session is current for this run even when the settings cannot be written.
    report("error", std::string("저장 실패: ") + describeNativeFailure(e));
  }
  emit sessionChanged();
}

// Returns true only once the document has been written or downloaded. A cancelled dialog gives
// false without a status, a caught failure gives false with one. The prompts use this method as
// their save step, so false has to mean that the save did not complete.
bool NativeDocumentCommands::saveCurrentDocument(bool forceSaveDialog) {
  if (flushPendingEdits_) flushPendingEdits_();
  const DocumentRecord* open = openDocument();
  if (!open) {
    report("error", "열린 문서가 없습니다.");
    return false;
  }
  // The copy taken now is what is written and recorded, whatever the editor does while the
  // save dialog is open.
  const DocumentRecord document = *open;
  try {
    std::optional<std::string> nativePath;
    // The known path is reused only when the open document is the session's own; otherwise it
    // stays empty, which on the native bridge brings up the save dialog. Without the id test,
    // saving a different document would overwrite the session's file.
    if (isNativeRuntime() && !forceSaveDialog && isSessionDocument(&document, session_)) {
      nativePath = session_.currentPath;
    }
    std::optional<DocumentSaveResult> result =
        saveDocumentToFile(bridge_, document, nativePath);
    if (!result) return false;
    if (isNativeRuntime() && result->storage == "native_file_system" && result->path) {
      storeSession(recordNativeSave(session_, *result->path, result->fileName, document, context_.store->clock().nowIso()));
    }
    report("ok", (result->storage == "native_file_system" ? "로컬 저장됨: " : "저장됨: ") + result->fileName);
    return true;
  } catch (const LiroDocumentValidationError& e) {
    report("error", "저장 거부(스키마 위반): " + summarizeIssues(e.issues()), e.issues());
  } catch (const std::exception& e) {
    report("error", "저장 실패: " + describeNativeFailure(e));
  }
  return false;
}

NativeDocumentCommands::LocalEditsChoice NativeDocumentCommands::askAboutLocalEdits(const std::string& fileName) {
  const std::string answer = bridge_.messageDialog(
      "This document has edits in the app that were never saved to " + fileName +
          ". Keep the app's copy, or replace it with the file?",
      "Local changes", {"Keep Local Copy", "Replace with File", "Cancel"});
  // The labels are compared as text and must match the button list exactly. Any other answer, such
  // as the empty one of a dismissed box, counts as Cancel, the choice that replaces nothing.
  if (answer == "Keep Local Copy") return LocalEditsChoice::KeepLocal;
  if (answer == "Replace with File") return LocalEditsChoice::ReplaceWithFile;
  return LocalEditsChoice::Cancel;
}

// Returns false only when the user cancels; read and validation failures leave as exceptions for
// the calling command to report. Until the user has answered, the file has changed neither
// session_ nor the current document.
bool NativeDocumentCommands::openFile(const DocumentFileRef& file,
                                                               const std::optional<std::string>& fileName) {
  // Taken out and cleared at once, so a discard answer serves a single open, even one that throws
  // below.
  std::optional<std::string> discarded = std::exchange(discardedDocumentId_, std::nullopt);
  if (flushPendingEdits_) flushPendingEdits_();
  const std::string text = readDocumentFileText(bridge_, file);
  // No persistence is passed, because the database copy has to survive for the comparison below;
  // commitDocument stores the file's version later.
  DocumentRecord fromFile = openDocumentText(text, nullptr);
  DocumentPersistence& persistence = context_.store->persistence();
  const Clock& clock = context_.store->clock();

  // The database may hold this document with edits that never reached the file; the file must
  // not silently replace them.
  std::optional<DocumentRecord> stored = persistence.getDocument(documentId(fromFile));
  // The question is skipped when the user has just discarded this same document: after dropping
  // the changes to id "a", opening a file that carries id "a" does not ask again. A file with
  // another id is still compared.
  if (stored && discarded != documentId(fromFile) && localCopyDiffersFromFile(*stored, fromFile)) {
    switch (askAboutLocalEdits(fileName.value_or(file.name))) {
      case LocalEditsChoice::Cancel:
        return false;
      case LocalEditsChoice::KeepLocal: {
        DocumentRecord local = normalizeBodySchemaVersion(std::move(*stored));
        if (isNativeRuntime() && file.nativeFile) {
          NativeDocumentSession next = recordNativeOpen(session_, file.path, fileName, local, clock.nowIso());
          // The file still holds the other version: the kept copy counts as unsaved to it.
          next.savedSignature = documentSignature(fromFile);
          storeSession(next);
        }
        // Nothing is committed on this path, since the kept copy came from the database.
        context_.store->setCurrent(std::move(local));
        return true;
      }
      case LocalEditsChoice::ReplaceWithFile:
        break;
    }
  }
  stored.reset();
  DocumentRecord committed = commitDocument(persistence, fromFile, clock);
  if (isNativeRuntime() && file.nativeFile) {
    storeSession(recordNativeOpen(session_, file.path, fileName, committed, clock.nowIso()));
  }
  context_.store->setCurrent(std::move(committed));
  return true;
}

void NativeDocumentCommands::openDocumentCommand() {
  // Typing not yet saved belongs to the document being replaced, whatever is chosen.
  if (flushPendingEdits_) flushPendingEdits_();
  try {
    std::optional<DocumentFileRef> file = chooseDocumentFile(bridge_);
    // Cancelling the chooser ends the command silently, while cancelling the later question is
    // reported.
    if (!file) return;
    if (!openFile(*file, file->name)) {
      report("ok", "문서 열기 취소됨: 저장되지 않은 변경을 유지합니다.");
      return;
    }
    report("ok", "열림: " + file->name);
  } catch (const LiroDocumentValidationError& e) {
    report("error", "열기 거부(스키마 위반): " + summarizeIssues(e.issues()), e.issues());
  } catch (const std::exception& e) {
    report("error", "열기 실패: " + describeNativeFailure(e));
  }
}

void NativeDocumentCommands::openRecentDocument(const RecentDocumentEntry& entry) {
  if (flushPendingEdits_) flushPendingEdits_();
  try {
    DocumentFileRef file{true, entry.path, entry.fileName};
    if (!openFile(file, entry.fileName)) {
      report("ok", "문서 열기 취소됨: 저장되지 않은 변경을 유지합니다.");
      return;
    }
    report("ok", "최근 문서 열림: " + entry.fileName);
  } catch (const std::exception& e) {
    report("error", "최근 문서 열기 실패: " + describeNativeFailure(e));
  }
}

// Clears any earlier discard first, so an old answer cannot silence the question for a later open.
// On Discard it keeps the session's id, which here is also the open document's id, because
// hasUnsavedChanges is true only when the two match.
bool NativeDocumentCommands::confirmReplaceCurrentDocument() {
  discardedDocumentId_.reset();
  if (!hasUnsavedChanges()) return true;
  UnsavedChangesOutcome outcome = resolveUnsavedChanges(
      true, [this] { return askUnsavedChanges(); }, [this] { return saveCurrentDocument(); });
  if (outcome.reason == "discarded") discardedDocumentId_ = session_.currentDocumentId;
  if (outcome.shouldClose) return true;
  if (outcome.reason == "save_cancelled") {
    report("ok", "문서 열기 취소됨: 저장이 완료되지 않았습니다.");
  } else {
    report("ok", "문서 열기 취소됨: 저장되지 않은 변경을 유지합니다.");
  }
  return false;
}

UnsavedChangesChoice NativeDocumentCommands::askUnsavedChanges() {
  const std::string answer = bridge_.messageDialog(unsavedChangesPromptText(session_, openDocument()),
                                                   "Unsaved changes", {"Save", "Discard", "Cancel"});
  return parseUnsavedChoice(answer);
}

// Opens just the first path and counts the rest in the status: three paths add " (+2 more)".
void NativeDocumentCommands::openNativeDocumentPaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::string& path = paths.front();
  const std::string name = pathBaseName(path);
  // The question about unsaved changes counts the typing not yet saved.
  if (flushPendingEdits_) flushPendingEdits_();
  if (!confirmReplaceCurrentDocument()) return;
  try {
    if (!openFile(DocumentFileRef{true, path, name}, name)) {
      report("ok", "문서 열기 취소됨: 저장되지 않은 변경을 유지합니다.");
      return;
    }
    std::string text = "OS 문서 열림: " + name;
    if (paths.size() > 1) text += " (+" + std::to_string(paths.size() - 1) + " more)";
    report("ok", text);
  } catch (const LiroDocumentValidationError& e) {
    report("error", "OS 문서 열기 거부(" + name + "): " + summarizeIssues(e.issues()), e.issues());
  } catch (const std::exception& e) {
    report("error", "OS 문서 열기 실패(" + name + "): " + describeNativeFailure(e));
  }
}

// Returns true when the window may close. The message box runs its own event loop, so a second
// close request can arrive while the question is showing; closePromptShowing_ turns it down
// instead of stacking another box.
bool NativeDocumentCommands::handleCloseRequest() {
  if (closePromptShowing_) return false;
  if (!shouldGuardClose(isNativeRuntime(), hasUnsavedChanges())) return true;
  FlagGuard showing(closePromptShowing_);
  try {
    UnsavedChangesOutcome outcome = resolveUnsavedChanges(
        true, [this] { return askUnsavedChanges(); }, [this] { return saveCurrentDocument(); });
    if (outcome.shouldClose) return true;
    if (outcome.reason == "save_cancelled") {
      report("ok", "닫기 취소됨: 저장이 완료되지 않았습니다.");
    } else {
      report("ok", "닫기 취소됨: 저장되지 않은 변경을 유지합니다.");
    }
  } catch (const std::exception& e) {
    report("error", "닫기 처리 실패: " + describeNativeFailure(e));
  }
  return false;
}

}  // namespace liro::bridge
