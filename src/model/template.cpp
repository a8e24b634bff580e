/*
 * Checks template manifests and makes documents from them. Both ways of making one parse the
 * manifest, require that it lists document schema 1 and copy its entry document with a new
 * updated_at. instantiateTemplate stops there; createDocumentFromTemplate also sets the id,
 * workspace and folder and commits the copy through the persistence. Each refusal is thrown as an
 * exception, and describeTemplateRefusal turns the known ones into text for the user.
 */
#include "model/template.h"

#include "base/ids.h"

namespace liro {

// The base class is initialised first, so the message reads manifestId before the member below
// moves from it.
TemplateCompatibilityError::TemplateCompatibilityError(std::string manifestId, double documentSchemaVersion,
                                                       Json compatibleVersions)
    : LiroError("TemplateCompatibilityError",
                "Template " + manifestId + " is not compatible with document schema " +
                    formatJsNumber(documentSchemaVersion)),
      manifestId_(std::move(manifestId)),
      documentSchemaVersion_(documentSchemaVersion),
      compatible_(std::move(compatibleVersions)) {}

namespace {

// Collects every problem instead of stopping at the first, so the error can list them together.
// Only a value that is no object returns early, since the other checks all read its members.
ValidationIssues templateManifestIssues(const Json& value) {
  ValidationIssues issues;
  if (!value.is_object()) {
    issues.push_back({"$", "template manifest must be an object"});
    return issues;
  }
  const Json* kind = member(value, "kind");
  if (!kind || *kind != kTemplateKind) issues.push_back({"kind", "kind must be liro.template"});
  const Json* version = member(value, "schema_version");
  if (!version || !numberEquals(*version, 1)) issues.push_back({"schema_version", "schema_version must be 1"});
  for (const char* name : {"id", "name", "version", "created_at", "updated_at"}) {
    const Json* m = member(value, name);
    if (!m || !isNonEmptyString(*m)) issues.push_back({name, std::string(name) + " must be a non-empty string"});
  }
  const Json* compatible = member(value, "compatible_document_schema_versions");
  // An empty array passes this check, but assertTemplateCompatible then finds no matching version
  // in it and throws.
  if (compatible && compatible->is_array()) {
    for (const auto& v : *compatible) {
      if (!isNumber(v)) {
        issues.push_back({"compatible_document_schema_versions",
                          "compatible_document_schema_versions must contain only numbers"});
        // One issue is enough for the list, however many wrong entries it holds.
        break;
      }
    }
  } else {
    issues.push_back({"compatible_document_schema_versions",
                      "compatible_document_schema_versions must be a number array"});
  }
  const Json* fields = member(value, "fields");
  if (fields) {
    if (!fields->is_array()) {
      issues.push_back({"fields", "fields must be an array"});
    } else {
      std::size_t n = 0;
      for (const auto& field : *fields) {
        // The counter advances before any check, so `continue` cannot shift later paths: the
        // second field is "fields.1" even when the first is no object.
        const std::string path = "fields." + std::to_string(n++);
        if (!field.is_object()) {
          issues.push_back({path, "field must be an object"});
          continue;
        }
        for (const char* name : {"id", "label", "kind"}) {
          const Json* m = member(field, name);
          if (!m || !isNonEmptyString(*m)) {
            issues.push_back({path + "." + name, std::string("field ") + name + " must be a non-empty string"});
          }
        }
        const Json* required = member(field, "required");
        if (required && !required->is_boolean()) {
          issues.push_back({path + ".required", "field required must be a boolean"});
        }
      }
    }
  }
  const Json* entry = member(value, "entry_document");
  if (!entry || !entry->is_object()) {
    issues.push_back({"entry_document", "entry_document must be an object"});
  } else {
    appendPrefixedIssues(issues, documentRecordIssues(*entry), "entry_document");
  }
  // A numeric version such as 2 is reported here as well as above and gives two issues; a missing
  // one gives only the first.
  if (version && isNumber(*version) && !numberEquals(*version, 1)) {
    issues.push_back({"schema_version", "unsupported template schema version"});
  }
  return issues;
}

// Needs a manifest that has passed templateManifestIssues, because entry_document is read without
// a test. The stamp goes into a copy and the manifest keeps its own time.
DocumentRecord copyEntryDocument(const Json& manifest, const std::string& now) {
  DocumentRecord document = manifest["entry_document"];
  document["updated_at"] = now;
  return document;
}

}  // namespace

ValidationResult validateTemplateManifest(const Json& value) {
  return ValidationResult::fromIssues(value, templateManifestIssues(value));
}

Json parseTemplateManifest(const Json& value) {
  ValidationIssues issues = templateManifestIssues(value);
  if (!issues.empty()) throw TemplateManifestValidationError(std::move(issues));
  return value;
}

// Returns its own argument, so the reference lives only as long as the manifest passed in.
const Json& assertTemplateCompatible(const Json& manifest, double documentSchemaVersion) {
  const Json* compatible = member(manifest, "compatible_document_schema_versions");
  if (compatible && compatible->is_array()) {
    for (const auto& v : *compatible) {
      if (numberEquals(v, documentSchemaVersion)) return manifest;
    }
  }
  throw TemplateCompatibilityError(stringMember(manifest, "id"), documentSchemaVersion,
                                   compatible ? *compatible : Json::array());
}

// The document is not stored and keeps the id of the entry document, so two calls on one manifest
// give the same id.
InstantiatedTemplate instantiateTemplate(const Json& manifest, const Clock& now) {
  Json parsed = parseTemplateManifest(manifest);
  assertTemplateCompatible(parsed, 1);
  DocumentRecord document = copyEntryDocument(parsed, now.nowIso());
  return {std::move(parsed), std::move(document)};
}

std::string makePrefixedId(const std::string& prefix) { return prefix + "-" + randomUuidV4(); }

CreatedFromTemplate createDocumentFromTemplate(const CreateFromTemplateOptions& options) {
  // The clock is read once and the commit below gets a clock fixed at that value, so created_at,
  // lastOpenedAt and the updated_at stamped by the commit all agree.
  const std::int64_t nowMs = options.now.nowMs();
  const std::string now = formatIsoTimestamp(nowMs);
  const Json* rawManifest = member(options.source, "manifest");
  // Stands in for a missing manifest: a default Json is null, so parsing refuses it with the usual
  // validation error.
  static const Json kAbsent;
  Json manifest = parseTemplateManifest(rawManifest ? *rawManifest : kAbsent);
  Json source = options.source;
  source["manifest"] = manifest;

  assertTemplateCompatible(manifest, 1);
  DocumentRecord entry = copyEntryDocument(manifest, now);

  DocumentRecord document = entry;
  // A source id of "note" gives "note-" followed by a random UUID, so repeated use of one template
  // makes separate documents.
  document["id"] = options.documentId ? *options.documentId : makePrefixedId(stringMember(options.source, "id"));
  document["workspace_id"] = options.workspaceId;
  // The caller's folder wins, then the entry's; failing both, the key is still written, as null.
  if (options.folderId) {
    document["folder_id"] = *options.folderId;
  } else {
    const Json* folder = member(entry, "folder_id");
    document["folder_id"] = folder ? *folder : Json(nullptr);
  }
  if (options.orderIndex) document["order_index"] = jsonNumber(*options.orderIndex);
  document["created_at"] = now;
  document["updated_at"] = now;
  document["meta_json"]["lastOpenedAt"] = now;

  // Checked after the manifest, so a bad template is reported first. This exception is a caller's
  // mistake, and describeTemplateRefusal has no text for it.
  if (!options.persistence) throw std::invalid_argument("createDocumentFromTemplate needs a persistence");
  // The commit stamps and returns its own copy, so that record is handed back, not the local one.
  DocumentRecord committed = commitDocument(*options.persistence, document, Clock::fixedMs(nowMs));
  return {std::move(committed), std::move(source), std::move(manifest)};
}

std::optional<std::string> describeTemplateRefusal(const std::exception& error) {
  // Casting a pointer gives null for another type instead of throwing, so an unknown error falls
  // through to nullopt.
  if (auto* manifestError = dynamic_cast<const TemplateManifestValidationError*>(&error)) {
    return "템플릿 형식이 올바르지 않습니다: " + formatIssues(manifestError->issues());
  }
  if (auto* compatibility = dynamic_cast<const TemplateCompatibilityError*>(&error)) {
    return "문서 스키마 " + formatJsNumber(compatibility->documentSchemaVersion()) + "와 호환되지 않는 템플릿입니다.";
  }
  if (auto* documentError = dynamic_cast<const LiroDocumentValidationError*>(&error)) {
    return "템플릿 문서 생성이 거부되었습니다(스키마 위반): " + formatIssues(documentError->issues());
  }
  return std::nullopt;
}

}  // namespace liro
