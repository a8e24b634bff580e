// The document record, its block content tree, block and field identifiers, and the validators
// every load, save, open and commit runs. Records are JSON values so unknown members survive.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/validation.h"

namespace liro {

using DocumentRecord = Json;  // members in the order of kDocumentRecordMembers
using ContentNode = Json;

inline constexpr const char* kLocalWorkspaceId = "local-workspace";
inline constexpr const char* kBlockIdPrefix = "lblk_";
inline constexpr const char* kDocumentRootId = "lblk_document_root";
inline constexpr const char* kBlockIdAttribute = "liroBlockId";
inline constexpr const char* kUntitledTitle = "Untitled";

// A fresh `doc` holding one empty paragraph.
ContentNode createDefaultBody();
// viewMode "split", scrollSync true, then every member of extra (which may override them).
Json createDefaultMeta(const Json& extra = Json::object());

struct CreateDocumentOptions {
  std::string id;
  std::string workspaceId;
  std::optional<std::string> folderId;
  std::optional<std::string> title;
  std::optional<ContentNode> body;
  std::optional<Json> meta;
  std::optional<double> orderIndex;
  std::optional<std::string> now;  // ISO timestamp; the system clock when absent
};
// Builds a new record; does not validate.
DocumentRecord createDocumentRecord(const CreateDocumentOptions& options);

// The record itself when body_schema_version is 1, else a copy with it set to 1.
DocumentRecord normalizeBodySchemaVersion(const DocumentRecord& record);
DocumentRecord normalizeBodySchemaVersion(DocumentRecord&& record);
// The same on the caller's record: sets body_schema_version to 1 unless it is 1 already (a
// record that is no object is left alone). Returns whether the record changed.
bool normalizeBodySchemaVersionInPlace(DocumentRecord& record);

ValidationResult validateDocumentRecord(const Json& value);
// The findings of validateDocumentRecord without copying the value.
ValidationIssues documentRecordIssues(const Json& value);
// Structural check of a content tree (types of type/text/content/marks only).
bool isContentTree(const Json& value);
// Findings for a block carried by a patch operation.
ValidationIssues validateBlockValue(const Json& value, const std::string& path, bool requireId);

bool isBlockId(const Json& value);
bool isDocumentRootId(const Json& value);
bool isStableBlockId(const Json& value);
bool isRendererSafeBlockType(const Json& value);
bool isAllowedFieldId(const Json& value);
bool isBlockFieldId(const Json& value);

// Number helper for records: integral values are kept as JSON integers.
Json jsonNumber(double value);

}  // namespace liro
