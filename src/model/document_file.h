// The `.liro` file: an envelope around one document record, its codec, its refusal error, and the
// one validated write path of documents (commitDocument over a DocumentPersistence).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "model/document.h"

namespace liro {

inline constexpr const char* kDocumentFileKind = "liro.document";
inline constexpr const char* kDocumentFileExtension = ".liro";
inline constexpr const char* kDocumentMediaType = "application/vnd.liro.document+json";
// Document texts beyond this size are refused before parsing.
inline constexpr std::size_t kMaxDocumentFileBytes = 128u * 1024u * 1024u;

// Refusal of a document file or a document write. message() = summary + ": " + formatted issues.
class LiroDocumentValidationError : public LiroError {
 public:
  LiroDocumentValidationError(std::string summary, ValidationIssues issues)
      : LiroError("LiroDocumentValidationError", summaryWithIssues(summary, issues), {}, issues),
        summary_(std::move(summary)) {}
  const std::string& summary() const { return summary_; }

  static constexpr const char* kSerializeRefused = "refused to serialize invalid .liro document";
  static constexpr const char* kNotJson = "file is not valid JSON";
  static constexpr const char* kLoadRefused = "refused to load invalid .liro document";
  static constexpr const char* kUnsupportedVersion = "unsupported .liro schema_version";
  static constexpr const char* kCommitRefused = "refused to commit invalid document";
  static constexpr const char* kNotLiroExtension = "file does not have a .liro extension";

 private:
  std::string summary_;
};

// Where documents are written and read back by id (the local database, or memory in tests).
class DocumentPersistence {
 public:
  virtual ~DocumentPersistence() = default;
  virtual std::optional<DocumentRecord> getDocument(const std::string& id) = 0;
  // Inserts the record, or replaces the record with the same id.
  virtual void putDocument(const DocumentRecord& record) = 0;
};

class InMemoryDocumentPersistence : public DocumentPersistence {
 public:
  std::optional<DocumentRecord> getDocument(const std::string& id) override;
  void putDocument(const DocumentRecord& record) override;
  std::size_t size() const { return documents_.size(); }

 private:
  std::map<std::string, DocumentRecord> documents_;
};

Json wrapDocumentFile(const DocumentRecord& document, const std::optional<std::string>& appVersion = std::nullopt);
ValidationResult validateDocumentFile(const Json& value);
ValidationIssues documentFileIssues(const Json& value);

struct SerializeDocumentOptions {
  std::optional<std::string> appVersion;
  bool pretty = true;
};
std::string serializeDocumentFile(const DocumentRecord& document, const SerializeDocumentOptions& options = {});

struct ParseDocumentOptions {
  std::vector<double> acceptedSchemaVersions{1};
};
// The parsed envelope; its document is normalised. Throws LiroDocumentValidationError.
Json parseDocumentFile(std::string_view text, const ParseDocumentOptions& options = {});

std::string suggestDocumentFileName(const DocumentRecord& document);

struct PreparedDocumentSave {
  std::string text;
  DocumentRecord document;
};
PreparedDocumentSave prepareDocumentSave(const DocumentRecord& document,
                                         const std::optional<std::string>& appVersion = std::nullopt);

// Validates, stamps updated_at with one clock reading and puts the copy. Throws
// LiroDocumentValidationError; errors of the persistence pass through.
DocumentRecord commitDocument(DocumentPersistence& persistence, const DocumentRecord& document,
                              const Clock& now = Clock::system());
// The same for a document the caller hands over: it is stamped and stored without a copy.
DocumentRecord commitDocument(DocumentPersistence& persistence, DocumentRecord&& document,
                              const Clock& now = Clock::system());
// The same for a document the caller keeps, committed where it is: normalised, validated,
// stamped with `updatedAt` and put, so that afterwards it is the stored record. A refused
// document, or one the persistence fails to store, is left exactly as it was handed in.
void commitDocumentInPlace(DocumentPersistence& persistence, DocumentRecord& document, const std::string& updatedAt);
// Parses a file text; with storeOnOpen, commits its document under the id the file carries.
DocumentRecord openDocumentText(std::string_view text, DocumentPersistence* storeOnOpen = nullptr,
                                const Clock& now = Clock::system());

// True when the lower-cased name ends with ".liro".
bool hasLiroExtension(std::string_view name);

}  // namespace liro
