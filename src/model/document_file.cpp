#include "model/document_file.h"

#include <utility>
#include <vector>

#include "base/text.h"

namespace liro {

std::optional<DocumentRecord> InMemoryDocumentPersistence::getDocument(const std::string& id) {
  auto found = documents_.find(id);
  if (found == documents_.end()) return std::nullopt;
  return found->second;
}

void InMemoryDocumentPersistence::putDocument(const DocumentRecord& record) {
  documents_[stringMember(record, "id")] = record;
}

namespace {

// The envelope's members that come before the document.
Json documentFileHeader(const DocumentRecord& document, const std::optional<std::string>& appVersion) {
  Json file = Json::object();
  file["kind"] = kDocumentFileKind;
  file["schema_version"] = 1;
  if (appVersion) file["app_version"] = *appVersion;
  // An absent timestamp is left out of the text, as an undefined member would be.
  const Json* created = member(document, "created_at");
  const Json* updated = member(document, "updated_at");
  file["created_at"] = created ? *created : Json(Json::value_t::discarded);
  file["updated_at"] = updated ? *updated : Json(Json::value_t::discarded);
  return file;
}

// The findings for an envelope whose document is `document` (nullptr when it has none).
ValidationIssues envelopeIssues(const Json& value, const Json* document) {
  ValidationIssues issues;
  if (!value.is_object()) {
    issues.push_back({"$", "file must be an object"});
    return issues;
  }
  const Json* kind = member(value, "kind");
  if (!kind || *kind != kDocumentFileKind) issues.push_back({"kind", "kind must be liro.document"});
  const Json* version = member(value, "schema_version");
  if (!version || !numberEquals(*version, 1)) issues.push_back({"schema_version", "schema_version must be 1"});
  static const Json kAbsent;  // an absent document is checked as a value that is not an object
  appendPrefixedIssues(issues, documentRecordIssues(document ? *document : kAbsent), "document");
  return issues;
}

}  // namespace

Json wrapDocumentFile(const DocumentRecord& document, const std::optional<std::string>& appVersion) {
  Json file = documentFileHeader(document, appVersion);
  file["document"] = document;
  return file;
}

ValidationIssues documentFileIssues(const Json& value) {
  return envelopeIssues(value, member(value, "document"));
}

ValidationResult validateDocumentFile(const Json& value) {
  return ValidationResult::fromIssues(value, documentFileIssues(value));
}

std::string serializeDocumentFile(const DocumentRecord& document, const SerializeDocumentOptions& options) {
  // The envelope is written around the caller's document, never around a copy of it: an imported
  // document can be a tree of millions of nodes.
  Json file = documentFileHeader(document, options.appVersion);
  ValidationIssues issues = envelopeIssues(file, &document);
  if (!issues.empty()) {
    throw LiroDocumentValidationError(LiroDocumentValidationError::kSerializeRefused, std::move(issues));
  }
  // "document" is the last member: written as null, then that null is replaced by the document.
  file["document"] = nullptr;
  std::string text = stringifyJson(file, options.pretty);
  const std::string_view closing = options.pretty ? "\n}" : "}";
  text.resize(text.size() - closing.size() - 4);  // "null" and the closing brace
  appendJson(text, document, options.pretty, 1);
  text.append(closing);
  return text;
}

Json parseDocumentFile(std::string_view text, const ParseDocumentOptions& options) {
  Json file;
  try {
    JsonParseLimits limits;
    limits.maxBytes = kMaxDocumentFileBytes;
    file = parseJson(text, limits);
  } catch (const JsonParseError& e) {
    throw LiroDocumentValidationError(LiroDocumentValidationError::kNotJson, {{"$", e.what()}});
  }
  ValidationIssues issues = documentFileIssues(file);
  if (!issues.empty()) {
    throw LiroDocumentValidationError(LiroDocumentValidationError::kLoadRefused, std::move(issues));
  }
  double version = numberValue(file["schema_version"]);
  bool accepted = false;
  for (double v : options.acceptedSchemaVersions) accepted = accepted || v == version;
  if (!accepted) {
    std::string list;
    for (std::size_t i = 0; i < options.acceptedSchemaVersions.size(); ++i) {
      if (i > 0) list += ", ";
      list += formatJsNumber(options.acceptedSchemaVersions[i]);
    }
    throw LiroDocumentValidationError(
        LiroDocumentValidationError::kUnsupportedVersion,
        {{"schema_version", "expected one of " + list + " but received " + formatJsNumber(version)}});
  }
  Json& document = file["document"];
  document = normalizeBodySchemaVersion(std::move(document));
  return file;
}

std::string suggestDocumentFileName(const DocumentRecord& document) {
  std::string title = stringMember(document, "title");
  if (title.empty()) title = "untitled";
  title = jsTrim(title);
  if (title.empty()) title = "untitled";
  std::string cleaned;
  cleaned.reserve(title.size());
  bool inRun = false;
  for (char c : title) {
    bool reserved = c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
                    c == '|';
    if (reserved) {
      if (!inRun) cleaned.push_back('_');
      inRun = true;
    } else {
      cleaned.push_back(c);
      inRun = false;
    }
  }
  // A character of two UTF-16 units that straddles the cut is left out whole.
  return utf16Cut(cleaned, 80) + kDocumentFileExtension;
}

PreparedDocumentSave prepareDocumentSave(const DocumentRecord& document, const std::optional<std::string>& appVersion) {
  SerializeDocumentOptions options;
  options.appVersion = appVersion;
  return {serializeDocumentFile(document, options), document};
}

DocumentRecord commitDocument(DocumentPersistence& persistence, const DocumentRecord& document, const Clock& now) {
  DocumentRecord copy = document;
  return commitDocument(persistence, std::move(copy), now);
}

DocumentRecord commitDocument(DocumentPersistence& persistence, DocumentRecord&& document, const Clock& now) {
  DocumentRecord record = normalizeBodySchemaVersion(std::move(document));
  ValidationIssues issues = documentRecordIssues(record);
  if (!issues.empty()) {
    throw LiroDocumentValidationError(LiroDocumentValidationError::kCommitRefused, std::move(issues));
  }
  record["updated_at"] = now.nowIso();
  persistence.putDocument(record);
  return record;
}

void commitDocumentInPlace(DocumentPersistence& persistence, DocumentRecord& document, const std::string& updatedAt) {
  // The findings of the normalised record: normalising only ever settles body_schema_version,
  // so the record is checked as it is with that finding left out, and changed only once it
  // passes.
  ValidationIssues issues = documentRecordIssues(document);
  if (document.is_object()) {
    std::erase_if(issues, [](const ValidationIssue& issue) { return issue.path == "body_schema_version"; });
  }
  if (!issues.empty()) {
    throw LiroDocumentValidationError(LiroDocumentValidationError::kCommitRefused, std::move(issues));
  }
  const std::optional<Json> oldVersion =
      document.contains("body_schema_version") ? std::optional<Json>(document["body_schema_version"]) : std::nullopt;
  const bool normalised = normalizeBodySchemaVersionInPlace(document);
  Json oldUpdatedAt = std::exchange(document["updated_at"], Json(updatedAt));
  try {
    persistence.putDocument(document);
  } catch (...) {
    document["updated_at"] = std::move(oldUpdatedAt);
    if (normalised) {
      if (oldVersion) document["body_schema_version"] = *oldVersion;
      else document.erase("body_schema_version");
    }
    throw;
  }
}

DocumentRecord openDocumentText(std::string_view text, DocumentPersistence* storeOnOpen, const Clock& now) {
  Json file = parseDocumentFile(text);
  DocumentRecord document = std::move(file["document"]);
  if (!storeOnOpen) return document;
  return commitDocument(*storeOnOpen, std::move(document), now);
}

bool hasLiroExtension(std::string_view name) {
  return endsWith(toLowerFull(name), kDocumentFileExtension);
}

}  // namespace liro
