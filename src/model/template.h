// Document templates: the manifest format, its validation, and making a document from one.
#pragma once

#include <optional>
#include <string>

#include "base/clock.h"
#include "base/errors.h"
#include "model/document_file.h"

namespace liro {

inline constexpr const char* kTemplateKind = "liro.template";

class TemplateManifestValidationError : public LiroError {
 public:
  explicit TemplateManifestValidationError(ValidationIssues issues)
      : LiroError("TemplateManifestValidationError", "Invalid .liro-template manifest: " + formatIssues(issues), {},
                  issues) {}
};

class TemplateCompatibilityError : public LiroError {
 public:
  TemplateCompatibilityError(std::string manifestId, double documentSchemaVersion, Json compatibleVersions);
  const std::string& manifestId() const { return manifestId_; }
  double documentSchemaVersion() const { return documentSchemaVersion_; }
  const Json& compatibleDocumentSchemaVersions() const { return compatible_; }

 private:
  std::string manifestId_;
  double documentSchemaVersion_;
  Json compatible_;
};

ValidationResult validateTemplateManifest(const Json& value);
// Throws TemplateManifestValidationError.
Json parseTemplateManifest(const Json& value);
// Throws TemplateCompatibilityError when the version is not listed.
const Json& assertTemplateCompatible(const Json& manifest, double documentSchemaVersion = 1);

struct InstantiatedTemplate {
  Json manifest;
  DocumentRecord document;
};
InstantiatedTemplate instantiateTemplate(const Json& manifest, const Clock& now = Clock::system());

// prefix + "-" + a random v4 UUID.
std::string makePrefixedId(const std::string& prefix);

struct CreateFromTemplateOptions {
  DocumentPersistence* persistence = nullptr;
  Json source;  // TemplateSource: {id, manifest, ...}
  std::string workspaceId = kLocalWorkspaceId;
  std::optional<std::string> folderId;
  std::optional<double> orderIndex;
  std::optional<std::string> documentId;
  Clock now = Clock::system();
};
struct CreatedFromTemplate {
  DocumentRecord document;
  Json source;  // the source with its manifest replaced by the parsed one
  Json manifest;
};
CreatedFromTemplate createDocumentFromTemplate(const CreateFromTemplateOptions& options);

// The Korean refusal text the document store records, or none for other errors.
std::optional<std::string> describeTemplateRefusal(const std::exception& error);

}  // namespace liro
