// The `.liro` file commands of the main window: Save, Save As, Open, Open Recent, opening at the
// operating system's request, the unsaved-changes prompt before a replacement or a close, and the
// session that remembers the current file across restarts (native runtime only).
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/validation.h"
#include "bridge/core/native_session.h"
#include "bridge/document_files.h"

namespace liro::ui {
struct AppContext;
}

namespace liro::bridge {

class HostBridge;

class NativeDocumentCommands : public QObject {
  Q_OBJECT
 public:
  // Reports a status message: kind "ok" or "error", the text and, for refusals, the issues.
  using StatusSink = std::function<void(const std::string& kind, const std::string& text, const ValidationIssues& issues)>;

  NativeDocumentCommands(ui::AppContext& context, HostBridge& bridge, StatusSink status,
                         std::function<void()> flushPendingEdits, QObject* parent = nullptr);

  bool isNativeRuntime() const;
  const NativeDocumentSession& session() const { return session_; }
  // The open document differs from what was last opened from or saved to the session's file.
  bool hasUnsavedChanges() const;

  // Saves the open document to the session's file when it is that file's document, else through
  // the save dialog (always with forceSaveDialog). True when something was written.
  bool saveCurrentDocument(bool forceSaveDialog = false);
  void openDocumentCommand();
  void openRecentDocument(const RecentDocumentEntry& entry);
  void openNativeDocumentPaths(const std::vector<std::string>& paths);
  // Asks Save / Discard / Cancel when the session's document has unsaved changes; true to go on.
  bool confirmReplaceCurrentDocument();
  UnsavedChangesChoice askUnsavedChanges();
  // A close request of the main window: true when the window may close. While its prompt (or the
  // save it started) runs, further requests are refused.
  bool handleCloseRequest();
  bool closePromptShowing() const { return closePromptShowing_; }

 signals:
  void sessionChanged();

 private:
  enum class LocalEditsChoice { ReplaceWithFile, KeepLocal, Cancel };
  // Reads, checks and opens the file and records it in the session; false when the user
  // cancelled to keep the local copy's edits. Throws on refusals and failures.
  bool openFile(const DocumentFileRef& file, const std::optional<std::string>& fileName);
  LocalEditsChoice askAboutLocalEdits(const std::string& fileName);
  void storeSession(const NativeDocumentSession& session);
  const DocumentRecord* openDocument() const;
  void report(const std::string& kind, const std::string& text, const ValidationIssues& issues = {});

  ui::AppContext& context_;
  HostBridge& bridge_;
  StatusSink status_;
  std::function<void()> flushPendingEdits_;
  NativeDocumentSession session_;
  // The open document's signature, kept until the store's revision (or the record's id or
  // updated_at) moves: the header asks on every store change, and a big document's canonical
  // text takes a while to build.
  struct SignatureCache {
    std::uint64_t revision = 0;
    std::string id;
    std::string updatedAt;
    std::string signature;
  };
  mutable std::optional<SignatureCache> signatureCache_;
  bool closePromptShowing_ = false;
  // The session document whose changes the user just chose to discard for an open; the open that
  // follows replaces it without asking a second time.
  std::optional<std::string> discardedDocumentId_;
};

}  // namespace liro::bridge
