/*
 * Keeps track of which file the open document belongs to, whether it has changed since that file
 * was read or written, and which files were used recently. Opening or saving returns a new session
 * holding the path, the document id and a signature of the content; later checks compare the
 * document's present signature with that one. Sessions are stored as JSON and pass through the
 * same normalization on the way out and on the way in. The rest turns the unsaved-changes question
 * into an outcome and its texts.
 */
#include "bridge/core/native_session.h"

#include <algorithm>

#include "base/sha256.h"
#include "base/text.h"
#include "bridge/core/document_paths.h"
#include "store/key_value_store.h"

namespace liro {

namespace {
// A missing field, another type and an empty text all give none, so the null that optionalText
// writes reads back as an absent field.
std::optional<std::string> nonEmptyText(const Json& object, const char* name) {
  const Json* value = member(object, name);
  if (value && isNonEmptyString(*value)) return value->get<std::string>();
  return std::nullopt;
}

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string documentText(const DocumentRecord& document, const char* name) {
  const Json* value = member(document, name);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

RecentDocumentEntry entryFor(const std::string& path, const std::string& fileName, const DocumentRecord& document,
                             const std::string& openedAt, const std::optional<std::string>& savedAt) {
  RecentDocumentEntry entry;
  entry.path = path;
  entry.fileName = fileName;
  entry.documentId = documentText(document, "id");
  entry.title = documentText(document, "title");
  entry.openedAt = openedAt;
  entry.savedAt = savedAt;
  return entry;
}

// Shared by open and save, which differ only in savedAt: an open passes none, so reopening a file
// replaces its recent entry with one that has no savedAt. The given session is left unchanged.
NativeDocumentSession recordNative(const NativeDocumentSession& session, const std::string& path,
                                   const std::optional<std::string>& fileName, const DocumentRecord& document,
                                   const std::string& at, bool saved) {
  NativeDocumentSession next = session;
  const std::string name = fileName ? *fileName : pathBaseName(path);
  next.currentPath = path;
  next.currentFileName = name;
  next.currentDocumentId = documentText(document, "id");
  next.savedSignature = documentSignature(document);
  next.recent = addRecentDocument(session.recent,
                                  entryFor(path, name, document, at, saved ? std::optional<std::string>(at) : std::nullopt));
  return next;
}

// Writes keys in sorted order at every depth, while arrays keep theirs because it carries meaning:
// {"b":1,"a":[2,1]} becomes {"a":[2,1],"b":1}. The recursion goes as deep as the value is nested.
void appendCanonical(std::string& out, const Json& value) {
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const Json& item : value) {
      if (!first) out.push_back(',');
      first = false;
      appendCanonical(out, item);
    }
    out.push_back(']');
    return;
  }
  if (value.is_object()) {
    std::vector<const std::string*> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return lessUtf16(*a, *b); });
    out.push_back('{');
    bool first = true;
    for (const std::string* key : keys) {
      if (!first) out.push_back(',');
      first = false;
      out += quoteJsonString(*key);
      out.push_back(':');
      appendCanonical(out, value.at(*key));
    }
    out.push_back('}');
    return;
  }
  appendJson(out, value);
}

// Works on a copy so that the document keeps its stamp. A missing meta_json and one that is null
// both give null and so compare equal.
Json metaWithoutOpenStamp(const DocumentRecord& document) {
  const Json* meta = member(document, "meta_json");
  if (!meta) return Json();
  Json copy = *meta;
  if (copy.is_object()) copy.erase("lastOpenedAt");
  return copy;
}
}  // namespace

Json recentDocumentToJson(const RecentDocumentEntry& entry) {
  Json json = Json::object();
  json["path"] = entry.path;
  json["fileName"] = entry.fileName;
  json["documentId"] = entry.documentId;
  json["title"] = entry.title;
  json["openedAt"] = entry.openedAt;
  if (entry.savedAt) json["savedAt"] = *entry.savedAt;
  return json;
}

Json nativeSessionToJson(const NativeDocumentSession& session) {
  Json json = Json::object();
  json["currentPath"] = optionalText(session.currentPath);
  json["currentFileName"] = optionalText(session.currentFileName);
  json["currentDocumentId"] = optionalText(session.currentDocumentId);
  json["savedSignature"] = optionalText(session.savedSignature);
  Json recent = Json::array();
  for (const auto& entry : session.recent) recent.push_back(recentDocumentToJson(entry));
  json["recent"] = std::move(recent);
  return json;
}

// An entry without path, documentId or openedAt is dropped, whereas fileName falls back to the
// path's base name and title to "Untitled".
std::optional<RecentDocumentEntry> normalizeRecentDocument(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto path = nonEmptyText(value, "path");
  auto documentId = nonEmptyText(value, "documentId");
  auto openedAt = nonEmptyText(value, "openedAt");
  if (!path || !documentId || !openedAt) return std::nullopt;
  RecentDocumentEntry entry;
  entry.path = *path;
  entry.fileName = nonEmptyText(value, "fileName").value_or(pathBaseName(*path));
  entry.documentId = *documentId;
  entry.title = nonEmptyText(value, "title").value_or("Untitled");
  entry.openedAt = *openedAt;
  entry.savedAt = nonEmptyText(value, "savedAt");
  return entry;
}

NativeDocumentSession normalizeNativeSession(const Json& value) {
  NativeDocumentSession session;
  if (!value.is_object()) return session;
  session.currentPath = nonEmptyText(value, "currentPath");
  session.currentFileName = nonEmptyText(value, "currentFileName");
  session.currentDocumentId = nonEmptyText(value, "currentDocumentId");
  session.savedSignature = nonEmptyText(value, "savedSignature");
  const Json* recent = member(value, "recent");
  if (recent && recent->is_array()) {
    // A bad entry is skipped without losing the others; the length cap is applied in
    // addRecentDocument, not here.
    for (const Json& item : *recent) {
      if (auto entry = normalizeRecentDocument(item)) session.recent.push_back(std::move(*entry));
    }
  }
  return session;
}

NativeDocumentSession loadNativeSession(KeyValueStore* storage) {
  if (!storage) return {};
  std::optional<std::string> stored = storage->getItem(kNativeSessionKey);
  if (!stored) return {};
  // Text that does not parse counts as an empty session; other exceptions pass on to the caller.
  try {
    return normalizeNativeSession(parseJson(*stored));
  } catch (const JsonParseError&) {
    return {};
  }
}

void storeNativeSession(KeyValueStore* storage, const NativeDocumentSession& session) {
  if (!storage) return;
  // The round trip through JSON applies the loading rules before writing: empty texts become null
  // and recent entries without a documentId are dropped, so what is stored equals what a later
  // load gives.
  storage->setItem(kNativeSessionKey, stringifyJson(nativeSessionToJson(normalizeNativeSession(nativeSessionToJson(session)))));
}

PreparedDocumentSave prepareNativeDocumentSave(const DocumentRecord& document) {
  return prepareDocumentSave(document, std::nullopt);
}

std::string canonicalJson(const Json& value) {
  std::string out;
  appendCanonical(out, value);
  return out;
}

namespace {
constexpr std::string_view kSignaturePrefix = "sha256:";
}

// The hash covers the whole document, meta_json included, and sorted keys make member order
// irrelevant; the prefix tells signatureMatches how to compare.
std::string documentSignature(const DocumentRecord& document) {
  return std::string(kSignaturePrefix) + sha256Hex(canonicalJson(document));
}

// A signature without the prefix is taken as the canonical text itself and compared in full.
// currentSignature lets a caller pass a hash it already has; it must belong to this document as it
// is now, since that is not checked.
bool signatureMatches(const DocumentRecord& document, const std::string& signature,
                      const std::string* currentSignature) {
  if (!signature.starts_with(kSignaturePrefix)) return canonicalJson(document) == signature;
  return (currentSignature ? *currentSignature : documentSignature(document)) == signature;
}

std::vector<RecentDocumentEntry> addRecentDocument(const std::vector<RecentDocumentEntry>& list,
                                                   const RecentDocumentEntry& entry) {
  // The new entry goes first and older entries for the same path are dropped: adding b to [a, b,
  // c] gives [b, a, c]. Once the cap is reached, the rest of the old list falls away.
  std::vector<RecentDocumentEntry> next{entry};
  for (const auto& old : list) {
    if (next.size() >= kMaxRecentDocuments) break;
    if (old.path != entry.path) next.push_back(old);
  }
  return next;
}

NativeDocumentSession recordNativeOpen(const NativeDocumentSession& session, const std::string& path,
                                       const std::optional<std::string>& fileName, const DocumentRecord& document,
                                       const std::string& openedAt) {
  return recordNative(session, path, fileName, document, openedAt, false);
}

NativeDocumentSession recordNativeSave(const NativeDocumentSession& session, const std::string& path,
                                       const std::optional<std::string>& fileName, const DocumentRecord& document,
                                       const std::string& savedAt) {
  return recordNative(session, path, fileName, document, savedAt, true);
}

bool isSessionDocument(const DocumentRecord* document, const NativeDocumentSession& session) {
  if (!document || !session.currentDocumentId) return false;
  const Json* id = member(*document, "id");
  return id && id->is_string() && id->get_ref<const std::string&>() == *session.currentDocumentId;
}

bool hasUnsavedNativeChanges(const DocumentRecord* document, const NativeDocumentSession& session,
                             const std::string* currentSignature) {
  // Without a path or a saved signature there is no file state to differ from, so the answer is
  // false, as it is for a document other than the session's.
  if (!document || !session.currentPath || !session.savedSignature) return false;
  if (!isSessionDocument(document, session)) return false;
  return !signatureMatches(*document, *session.savedSignature, currentSignature);
}

bool localCopyDiffersFromFile(const DocumentRecord& stored, const DocumentRecord& fromFile) {
  auto same = [&](const char* name) {
    const Json* a = member(stored, name);
    const Json* b = member(fromFile, name);
    // With at least one pointer null, a == b holds only when both are, so a member missing on both
    // sides is equal and one missing on a single side is a difference.
    if (!a || !b) return a == b;
    // Equal values in the same member order need no canonical texts.
    return *a == *b || canonicalJson(*a) == canonicalJson(*b);
  };
  // Only title, body_json and meta_json without lastOpenedAt count; a difference in another
  // member, such as id, is not reported.
  if (!same("title") || !same("body_json")) return true;
  const Json storedMeta = metaWithoutOpenStamp(stored);
  const Json fileMeta = metaWithoutOpenStamp(fromFile);
  return storedMeta != fileMeta && canonicalJson(storedMeta) != canonicalJson(fileMeta);
}

const char* unsavedChoiceName(UnsavedChangesChoice choice) {
  switch (choice) {
    case UnsavedChangesChoice::Save: return "save";
    case UnsavedChangesChoice::Discard: return "discard";
    case UnsavedChangesChoice::Cancel: return "cancel";
  }
  return "cancel";
}

// Surrounding spaces and letter case do not matter: " Yes " means Save. Unknown or empty text
// becomes Cancel, so an unclear answer neither saves nor discards.
UnsavedChangesChoice parseUnsavedChoice(const std::string& text) {
  const std::string answer = toLowerFull(jsTrim(text));
  if (answer == "save" || answer == "yes") return UnsavedChangesChoice::Save;
  if (answer == "discard" || answer == "don't save" || answer == "dont save" || answer == "no") {
    return UnsavedChangesChoice::Discard;
  }
  return UnsavedChangesChoice::Cancel;
}

// choose runs only when there are changes, and save only after the choice Save. A save that
// returns false gives false here too, so edits are not given up when saving did not go through.
UnsavedChangesOutcome resolveUnsavedChanges(bool hasUnsavedChanges, const std::function<UnsavedChangesChoice()>& choose,
                                            const std::function<bool()>& save) {
  if (!hasUnsavedChanges) return {true, "no_unsaved_changes"};
  switch (choose()) {
    case UnsavedChangesChoice::Cancel: return {false, "cancelled"};
    case UnsavedChangesChoice::Discard: return {true, "discarded"};
    case UnsavedChangesChoice::Save: break;
  }
  if (save()) return {true, "saved"};
  return {false, "save_cancelled"};
}

std::string summarizeIssues(const ValidationIssues& issues) {
  std::string text;
  // At most three issues are written out: five give the first three joined by " | " and then " (+2
  // more)"; none give an empty text.
  const std::size_t shown = std::min<std::size_t>(issues.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += " | ";
    text += issues[i].path + ": " + issues[i].message;
  }
  if (issues.size() > 3) text += " (+" + std::to_string(issues.size() - 3) + " more)";
  return text;
}

std::string unsavedChangesPromptText(const NativeDocumentSession& session, const DocumentRecord* document) {
  std::string name;
  // The session's file name wins over the document's title; a missing or empty title ends in
  // "Untitled".
  if (session.currentFileName) {
    name = *session.currentFileName;
  } else if (document && !documentText(*document, "title").empty()) {
    name = documentText(*document, "title");
  } else {
    name = "Untitled";
  }
  return "Save changes to " + name + " before closing?";
}

}  // namespace liro
