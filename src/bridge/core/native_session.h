// The record of the `.liro` file the open document came from or was last saved to, what the
// document looked like then (to tell unsaved changes), and the recently used files; plus the pure
// rules of the unsaved-changes prompt. Stored in the settings under kNativeSessionKey.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/validation.h"
#include "model/document.h"
#include "model/document_file.h"

namespace liro {

class KeyValueStore;

inline constexpr const char* kNativeSessionKey = "liro.nativeDocumentSession.v1";
inline constexpr std::size_t kMaxRecentDocuments = 8;

struct RecentDocumentEntry {
  std::string path;
  std::string fileName;
  std::string documentId;
  std::string title;
  std::string openedAt;
  std::optional<std::string> savedAt;
  bool operator==(const RecentDocumentEntry&) const = default;
};

struct NativeDocumentSession {
  std::optional<std::string> currentPath;
  std::optional<std::string> currentFileName;
  std::optional<std::string> currentDocumentId;
  std::optional<std::string> savedSignature;
  std::vector<RecentDocumentEntry> recent;
  bool operator==(const NativeDocumentSession&) const = default;
};

Json nativeSessionToJson(const NativeDocumentSession& session);
Json recentDocumentToJson(const RecentDocumentEntry& entry);

// Anything but a record gives the empty session; unusable fields become null, unusable recent
// entries are dropped (the list is not cut on load).
NativeDocumentSession normalizeNativeSession(const Json& value);
std::optional<RecentDocumentEntry> normalizeRecentDocument(const Json& value);

// The stored session, normalised; the empty one when there is no storage, nothing stored, or the
// stored text is not JSON.
NativeDocumentSession loadNativeSession(KeyValueStore* storage);
// Writes the normalised session; failures of the storage pass through.
void storeNativeSession(KeyValueStore* storage, const NativeDocumentSession& session);

// What a save of the app writes into a `.liro` file: the document's file text, which names no
// application version (files the app saves carry no `app_version`), and the document itself.
PreparedDocumentSave prepareNativeDocumentSave(const DocumentRecord& document);

// JSON text with the members of every record in ascending UTF-16 code-unit order, no spaces.
std::string canonicalJson(const Json& value);
// The fingerprint of the whole record kept in the session: "sha256:" and the SHA-256 of its
// canonical JSON. A session written before kept the canonical JSON itself; both forms compare.
std::string documentSignature(const DocumentRecord& document);
// Whether `signature` (either form) stands for this document; `currentSignature` is
// documentSignature(document) when the caller already has it.
bool signatureMatches(const DocumentRecord& document, const std::string& signature,
                      const std::string* currentSignature = nullptr);

std::vector<RecentDocumentEntry> addRecentDocument(const std::vector<RecentDocumentEntry>& list,
                                                   const RecentDocumentEntry& entry);
NativeDocumentSession recordNativeOpen(const NativeDocumentSession& session, const std::string& path,
                                       const std::optional<std::string>& fileName, const DocumentRecord& document,
                                       const std::string& openedAt);
NativeDocumentSession recordNativeSave(const NativeDocumentSession& session, const std::string& path,
                                       const std::optional<std::string>& fileName, const DocumentRecord& document,
                                       const std::string& savedAt);

// True when the document is the one the session's file belongs to (same id as currentDocumentId).
bool isSessionDocument(const DocumentRecord* document, const NativeDocumentSession& session);
// Whether the open document differs from the state it was opened or saved to the session's file
// in. A document that is not the session's own has no unsaved changes to that file.
bool hasUnsavedNativeChanges(const DocumentRecord* document, const NativeDocumentSession& session,
                             const std::string* currentSignature = nullptr);

// True when a stored copy holds edits the file does not have: a different title, body or meta
// (the in-memory "last opened" stamp aside).
bool localCopyDiffersFromFile(const DocumentRecord& stored, const DocumentRecord& fromFile);

enum class UnsavedChangesChoice { Save, Discard, Cancel };
const char* unsavedChoiceName(UnsavedChangesChoice choice);
UnsavedChangesChoice parseUnsavedChoice(const std::string& text);

struct UnsavedChangesOutcome {
  bool shouldClose = false;
  std::string reason;  // no_unsaved_changes, cancelled, discarded, saved, save_cancelled
};
UnsavedChangesOutcome resolveUnsavedChanges(bool hasUnsavedChanges, const std::function<UnsavedChangesChoice()>& choose,
                                            const std::function<bool()>& save);
inline bool shouldGuardClose(bool isNativeRuntime, bool hasUnsavedChanges) {
  return isNativeRuntime && hasUnsavedChanges;
}

// The first three issues as "path: message" joined by " | ", then " (+N more)" for the rest.
std::string summarizeIssues(const ValidationIssues& issues);

// "Save changes to <name> before closing?" with the session's file name, else the document's
// title, else "Untitled".
std::string unsavedChangesPromptText(const NativeDocumentSession& session, const DocumentRecord* document);

}  // namespace liro
