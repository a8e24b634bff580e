/*
 * Builds new document records and decides whether a JSON value can stand as a record, a content
 * tree, a block or an identifier. createDocumentRecord assembles a record from the caller's
 * options and the two default builders, without running the validators on it. The validators
 * gather findings in a list, and an empty list means the value passed; the record check walks the
 * whole body tree, while the block check looks at one block's own members. Nothing is shared
 * between calls except constant tables, and normalizeBodySchemaVersionInPlace is the one function
 * that edits a record its caller keeps.
 */
#include "model/document.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace liro {

namespace {

// "doc" and "text" are absent, so validateBlockValue refuses a whole document or a bare text node
// as a block.
const char* const kRendererSafeBlockTypes[] = {"paragraph",  "heading",    "bulletList", "orderedList",
                                               "listItem",   "blockquote", "codeBlock",  "horizontalRule"};
// The order matters: isBlockFieldId skips the first two entries by index, so document fields must
// stay in front and block fields behind them.
const char* const kFieldIds[] = {"document.title", "document.meta_json", "block.type",
                                 "block.attrs",    "block.content",      "block.text"};

bool isIdTailChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

}  // namespace

// Every integer below 2^53 in magnitude is exact in a double, so 3.0 becomes the integer 3, while
// 2.5, NaN, infinities and larger values stay doubles. The range test must come before the cast,
// because converting an out-of-range double to an integer is undefined behaviour.
Json jsonNumber(double value) {
  if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 9007199254740992.0) {
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

ContentNode createDefaultBody() {
  ContentNode paragraph = Json::object();
  paragraph["type"] = "paragraph";
  ContentNode doc = Json::object();
  doc["type"] = "doc";
  doc["content"] = Json::array({paragraph});
  return doc;
}

Json createDefaultMeta(const Json& extra) {
  Json meta = Json::object();
  meta["viewMode"] = "split";
  meta["scrollSync"] = true;
  // An extra that is not an object is ignored, leaving just the two defaults.
  if (extra.is_object()) {
    for (const auto& kv : extra.items()) meta[kv.key()] = kv.value();
  }
  return meta;
}

DocumentRecord createDocumentRecord(const CreateDocumentOptions& options) {
  // The time is read once, so created_at, updated_at and the default lastOpenedAt are identical in
  // a new record.
  const std::string now = options.now ? *options.now : Clock::system().nowIso();
  Json metaExtra = Json::object();
  metaExtra["lastOpenedAt"] = now;
  // The caller's members are written after lastOpenedAt and createDefaultMeta applies the result
  // over its own defaults, so the caller wins over both.
  if (options.meta && options.meta->is_object()) {
    for (const auto& kv : options.meta->items()) metaExtra[kv.key()] = kv.value();
  }
  DocumentRecord record = Json::object();
  record["id"] = options.id;
  record["workspace_id"] = options.workspaceId;
  // No folder is stored as an explicit null, so the member is present in every new record.
  record["folder_id"] = options.folderId ? Json(*options.folderId) : Json(nullptr);
  record["title"] = options.title ? *options.title : std::string(kUntitledTitle);
  record["body_json"] = options.body ? *options.body : createDefaultBody();
  record["body_schema_version"] = 1;
  record["meta_json"] = createDefaultMeta(metaExtra);
  record["order_index"] = jsonNumber(options.orderIndex.value_or(0));
  record["trashed_at"] = nullptr;
  record["created_at"] = now;
  record["updated_at"] = now;
  return record;
}

DocumentRecord normalizeBodySchemaVersion(const DocumentRecord& record) {
  DocumentRecord copy = record;
  // The std::move picks the rvalue overload; passing the plain name would select this same
  // function and recurse without end.
  return normalizeBodySchemaVersion(std::move(copy));
}

DocumentRecord normalizeBodySchemaVersion(DocumentRecord&& record) {
  normalizeBodySchemaVersionInPlace(record);
  return std::move(record);
}

bool normalizeBodySchemaVersionInPlace(DocumentRecord& record) {
  if (!record.is_object()) return false;
  const Json* version = member(record, "body_schema_version");
  // A missing version and a different number such as 2 both fall through to be set to 1, so true
  // can also mean that the member was added.
  if (version && numberEquals(*version, 1)) return false;
  record["body_schema_version"] = 1;
  return true;
}

// Only members that are present are checked, so an empty object passes and an unknown type name is
// accepted. The stack holds pointers into the value, which must therefore stay unchanged during
// the walk.
bool isContentTree(const Json& value) {
  // An explicit stack, so a deep tree cannot exhaust the call stack.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    if (!node->is_object()) return false;
    const Json* type = nullptr;
    const Json* text = nullptr;
    const Json* content = nullptr;
    const Json* marks = nullptr;
    for (const auto& kv : node->get_ref<const Json::object_t&>()) {
      // Told apart by length first: most members of a node are one of these four.
      const std::string_view key = kv.first;
      // A further member name needs a case for its own length, or it will be skipped unnoticed.
      switch (key.size()) {
        case 4:
          if (key == "type") type = &kv.second;
          else if (key == "text") text = &kv.second;
          break;
        case 5:
          if (key == "marks") marks = &kv.second;
          break;
        case 7:
          if (key == "content") content = &kv.second;
          break;
        default:
          break;
      }
    }
    // A member holding undefined does not exist in the JSON form; null is a value of the wrong kind.
    if (type && !type->is_string()) return false;
    if (text && !text->is_string()) return false;
    if (content) {
      if (!content->is_array()) return false;
      for (const auto& child : *content) pending.push_back(&child);
    }
    if (marks) {
      if (!marks->is_array()) return false;
      for (const auto& mark : *marks) {
        const Json* markType = member(mark, "type");
        if (!mark.is_object() || !markType || !markType->is_string()) return false;
      }
    }
  }
  return true;
}

// Apart from a value that is no object, checking goes on after a finding, so one call reports
// every failing member.
ValidationIssues documentRecordIssues(const Json& value) {
  ValidationIssues issues;
  if (!value.is_object()) {
    issues.push_back({"$", "document must be an object"});
    return issues;
  }
  for (const char* name : {"id", "workspace_id", "title", "created_at", "updated_at"}) {
    const Json* m = member(value, name);
    if (!m || !isNonEmptyString(*m)) issues.push_back({name, std::string(name) + " must be a non-empty string"});
  }
  // Any number passes here, even a version of 2. The member name doubles as the finding's path,
  // and commitDocumentInPlace filters on the path "body_schema_version", so the two must stay
  // equal.
  for (const char* name : {"body_schema_version", "order_index"}) {
    const Json* m = member(value, name);
    if (!m || !isNumber(*m)) issues.push_back({name, std::string(name) + " must be a number"});
  }
  const Json* body = member(value, "body_json");
  if (!body || !isContentTree(*body)) issues.push_back({"body_json", "body_json must be editor JSON"});
  const Json* meta = member(value, "meta_json");
  if (!meta || !meta->is_object()) {
    issues.push_back({"meta_json", "meta_json must be an object"});
  } else {
    const Json* viewMode = member(*meta, "viewMode");
    // The text form of the value is compared, so only these three strings pass.
    bool viewModeOk = viewMode && viewMode->is_string() &&
                      (*viewMode == "editor" || *viewMode == "preview" || *viewMode == "split");
    if (!viewModeOk) issues.push_back({"meta_json.viewMode", "viewMode must be editor, preview, or split"});
    const Json* scrollSync = member(*meta, "scrollSync");
    if (!scrollSync || !scrollSync->is_boolean()) {
      issues.push_back({"meta_json.scrollSync", "scrollSync must be a boolean"});
    }
  }
  return issues;
}

ValidationResult validateDocumentRecord(const Json& value) {
  return ValidationResult::fromIssues(value, documentRecordIssues(value));
}

// Children in content are not examined, only that it is an array. Each finding's path starts with
// the caller's path, so a path of "ops" gives "ops.type".
ValidationIssues validateBlockValue(const Json& value, const std::string& path, bool requireId) {
  ValidationIssues issues;
  if (!value.is_object()) {
    issues.push_back({path, "block value must be an object"});
    return issues;
  }
  const Json* type = member(value, "type");
  if (!type || !isRendererSafeBlockType(*type)) {
    issues.push_back({path + ".type", "block type must be one of the minimal renderer-safe block types"});
  }
  const Json* attrs = member(value, "attrs");
  if (attrs && !attrs->is_object()) issues.push_back({path + ".attrs", "block attrs must be an object when present"});
  if (requireId) {
    if (attrs && attrs->is_object()) {
      const Json* id = member(*attrs, kBlockIdAttribute);
      if (!id || !isStableBlockId(*id)) {
        issues.push_back({path + ".attrs.liroBlockId",
                          "block id must be a stable lblk_ id and must not be the document root anchor"});
      }
    } else {
      // Attrs that are present but not an object, such as an array, get this finding as well as
      // the one above when an id is required.
      issues.push_back({path + ".attrs", "inserted blocks must include attrs.liroBlockId"});
    }
  }
  const Json* text = member(value, "text");
  if (text && !text->is_string()) issues.push_back({path + ".text", "block text must be a string when present"});
  const Json* content = member(value, "content");
  if (content && !content->is_array()) {
    issues.push_back({path + ".content", "block content must be an array when present"});
  }
  return issues;
}

bool isBlockId(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& id = value.get_ref<const std::string&>();
  const std::size_t prefix = 5;  // "lblk_"
  // The length test runs first, which keeps the read of id[prefix] in range. After the
  // five-character prefix come 3 to 96 characters: "lblk_a1b" has 8 in total and passes, "lblk_a1"
  // has 7 and fails.
  if (id.size() < 8 || id.size() > 101 || id.compare(0, prefix, kBlockIdPrefix) != 0) return false;
  char first = id[prefix];
  // The first character after the prefix may not be "_" or "-", so "lblk_-ab" is refused although
  // its length fits.
  if (!((first >= 'a' && first <= 'z') || (first >= '0' && first <= '9'))) return false;
  for (std::size_t i = prefix + 1; i < id.size(); ++i) {
    if (!isIdTailChar(id[i])) return false;
  }
  return true;
}

bool isDocumentRootId(const Json& value) { return value.is_string() && value == kDocumentRootId; }

// The root anchor has the shape of an ordinary block id and passes isBlockId, so it has to be
// excluded by name.
bool isStableBlockId(const Json& value) { return isBlockId(value) && !isDocumentRootId(value); }

bool isRendererSafeBlockType(const Json& value) {
  if (!value.is_string()) return false;
  for (const char* type : kRendererSafeBlockTypes) {
    if (value == type) return true;
  }
  return false;
}

bool isAllowedFieldId(const Json& value) {
  if (!value.is_string()) return false;
  for (const char* id : kFieldIds) {
    if (value == id) return true;
  }
  return false;
}

bool isBlockFieldId(const Json& value) {
  if (!value.is_string()) return false;
  // Starts at index 2, past "document.title" and "document.meta_json", which isAllowedFieldId
  // accepts but which belong to no block.
  for (std::size_t i = 2; i < std::size(kFieldIds); ++i) {
    if (value == kFieldIds[i]) return true;
  }
  return false;
}

}  // namespace liro
