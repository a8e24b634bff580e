/*
 * Pins the document model by exact output: whole records are compared as serialized text and
 * validation results as one formatted issue string, so the order of members and findings counts as
 * much as their values. Records come from sampleRecord, which fixes the id, workspace and time and
 * leaves the rest to defaults; validation rows then replace members of a fresh copy. The remaining
 * tests feed literal JSON or id strings straight to the structure and id checks, with no state
 * shared between tests.
 */
#include <gtest/gtest.h>

#include "model/document.h"

using liro::Json;

namespace {
// A fixed time lets records be compared with literal text; the clock would change the result on
// each run.
const char* kNow = "2026-01-02T03:04:05.678Z";

// Title, folder, body, meta and order stay unset, so what the tests see in those members are the
// defaults. Each call builds a new record that a test may change freely.
liro::DocumentRecord sampleRecord() {
  liro::CreateDocumentOptions options;
  options.id = "doc-1";
  options.workspaceId = liro::kLocalWorkspaceId;
  options.now = kNow;
  return liro::createDocumentRecord(options);
}
}  // namespace

// Comparing text rather than parsed values also catches a change in member order. The single time
// given in the options fills three places: created_at, updated_at and meta_json.lastOpenedAt.
TEST(CreateDocumentRecord, FillsDefaultsInMemberOrder) {
  auto record = sampleRecord();
  EXPECT_EQ(liro::stringifyJson(record),
            R"({"id":"doc-1","workspace_id":"local-workspace","folder_id":null,"title":"Untitled",)"
            R"("body_json":{"type":"doc","content":[{"type":"paragraph"}]},"body_schema_version":1,)"
            R"("meta_json":{"viewMode":"split","scrollSync":true,"lastOpenedAt":"2026-01-02T03:04:05.678Z"},)"
            R"("order_index":0,"trashed_at":null,"created_at":"2026-01-02T03:04:05.678Z",)"
            R"("updated_at":"2026-01-02T03:04:05.678Z"})");
  // The default record must pass validation, because the table of cases below uses it as its valid
  // starting point.
  EXPECT_TRUE(liro::validateDocumentRecord(record).ok);
}

// Given meta is merged over the defaults by key: viewMode turns from "split" into "editor", while
// scrollSync and lastOpenedAt keep their default values. A negative, fractional order index is
// kept exactly.
TEST(CreateDocumentRecord, GivenMetaOverridesDefaults) {
  liro::CreateDocumentOptions options;
  options.id = "d";
  options.workspaceId = "w";
  options.now = kNow;
  options.meta = Json{{"viewMode", "editor"}};
  options.orderIndex = -2.5;
  options.folderId = "f";
  auto record = liro::createDocumentRecord(options);
  EXPECT_EQ(liro::stringifyJson(record["meta_json"]),
            R"({"viewMode":"editor","scrollSync":true,"lastOpenedAt":"2026-01-02T03:04:05.678Z"})");
  EXPECT_EQ(liro::stringifyJson(record["order_index"]), "-2.5");
  EXPECT_EQ(record["folder_id"], "f");
}

// Adding a paragraph to one body must leave the other with its single paragraph. If calls shared a
// tree, editing one new document would change the next.
TEST(CreateDefaultBody, EveryCallIsAFreshTree) {
  auto a = liro::createDefaultBody();
  auto b = liro::createDefaultBody();
  a["content"].push_back(Json{{"type", "paragraph"}});
  EXPECT_EQ(b["content"].size(), 1u);
}

// An issue is formatted as its path, a space and its message, and issues are joined with "; ".
// Messages often begin with the member's name, which is why a row reads "title title must be a
// non-empty string".
struct RecordCase {
  const char* name;
  const char* patch;  // members merged over a valid record
  const char* issues;  // formatIssues of the result, empty when valid
};

// Findings follow the validator's own order, not the record's: in the last row both timestamps are
// reported before body_json, although the record stores them last. That row also shows that
// checking goes on after a finding, giving ten in one pass.
TEST(ValidateDocumentRecord, CollectsFindingsInOrder) {
  const RecordCase cases[] = {
      {"valid", "{}", ""},
      {"empty title", R"({"title":""})", "title title must be a non-empty string"},
      {"negative order", R"({"order_index":-1})", ""},
      {"fractional order", R"({"order_index":2.5})", ""},
      {"text order", R"({"order_index":"1"})", "order_index order_index must be a number"},
      {"odd schema version", R"({"body_schema_version":7})", ""},
      {"empty meta", R"({"meta_json":{}})",
       "meta_json.viewMode viewMode must be editor, preview, or split; meta_json.scrollSync scrollSync must be a "
       "boolean"},
      {"meta list", R"({"meta_json":[]})", "meta_json meta_json must be an object"},
      {"body not a tree", R"({"body_json":{"type":"doc","content":{}}})", "body_json body_json must be editor JSON"},
      {"everything wrong",
       R"({"id":1,"workspace_id":"","title":null,"created_at":"","updated_at":5,"body_schema_version":"1",)"
       R"("order_index":null,"body_json":[],"meta_json":{"viewMode":"grid","scrollSync":"yes"}})",
       "id id must be a non-empty string; workspace_id workspace_id must be a non-empty string; title title must "
       "be a non-empty string; created_at created_at must be a non-empty string; updated_at updated_at must be a "
       "non-empty string; body_schema_version body_schema_version must be a number; order_index order_index must "
       "be a number; body_json body_json must be editor JSON; meta_json.viewMode viewMode must be editor, preview, "
       "or split; meta_json.scrollSync scrollSync must be a boolean"},
  };
  for (const auto& c : cases) {
    Json record = sampleRecord();
    Json patch = liro::parseJson(c.patch);
    // The merge is one level deep, so a patched member is replaced whole. The patch
    // {"meta_json":{}} therefore removes viewMode and scrollSync instead of keeping their
    // defaults, and gives two findings.
    for (const auto& kv : patch.items()) record[kv.key()] = kv.value();
    auto result = liro::validateDocumentRecord(record);
    EXPECT_EQ(liro::formatIssues(result.issues), c.issues) << c.name;
    EXPECT_EQ(result.ok, std::string(c.issues).empty()) << c.name;
    if (result.ok) {
      // An accepted record comes back unchanged, so an order of -1 or a schema version of 7 is
      // passed on as it stands, not corrected.
      EXPECT_EQ(result.value, record) << c.name;
    } else {
      // A refused record gives null in place of a partly checked one, so callers have to look at
      // ok before they read members.
      EXPECT_TRUE(result.value.is_null()) << c.name;
    }
  }
}

// Anything but an object ends the check at once with one issue at the root path "$", rather than
// one finding for each absent member.
TEST(ValidateDocumentRecord, NonObjectsGiveOneIssue) {
  for (const char* text : {"[]", "null", "\"x\"", "3"}) {
    auto result = liro::validateDocumentRecord(liro::parseJson(text));
    ASSERT_EQ(result.issues.size(), 1u) << text;
    EXPECT_EQ(result.issues[0], (liro::ValidationIssue{"$", "document must be an object"}));
  }
}

// Members may be absent, but when present type and text must be strings, and content and marks
// must be arrays. Node types are not compared with a known list and attrs may hold anything. The
// check reaches nested nodes: a 5 two levels down refuses the whole tree.
TEST(IsContentTree, ChecksOnlyTheStructure) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"type":"doc"})", true},
      {R"({})", true},
      {R"({"type":"nonsense","attrs":5})", true},
      {R"({"type":"doc","content":{}})", false},
      {R"({"type":"text","text":"a","marks":{}})", false},
      {R"({"type":"text","text":"a","marks":[{"type":1}]})", false},
      {R"({"type":"text","text":"a","marks":[{"type":"bold"}]})", true},
      {R"({"type":3})", false},
      {R"({"type":"text","text":null})", false},
      {R"({"type":"doc","content":[{"type":"p","content":[5]}]})", false},
      {"[]", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(liro::isContentTree(liro::parseJson(text)), expected) << text;
}

// A check that used one call frame per level could exhaust the stack at this depth. Moving node
// into its new parent avoids copying the tree built so far at each of the 100,000 steps.
TEST(IsContentTree, HandlesVeryDeepTreesWithoutRecursion) {
  Json node = Json{{"type", "text"}, {"text", "x"}};
  for (int i = 0; i < 100000; ++i) node = Json{{"type", "blockquote"}, {"content", Json::array({std::move(node)})}};
  EXPECT_TRUE(liro::isContentTree(node));
}

TEST(NormalizeBodySchemaVersion, SetsOneAndKeepsTheRest) {
  auto record = sampleRecord();
  record["body_schema_version"] = 3;
  record["extra"] = "kept";
  auto normalized = liro::normalizeBodySchemaVersion(record);
  EXPECT_EQ(normalized["body_schema_version"], 1);
  // With the version set to 1 in the input too, comparing the whole records proves that no other
  // member changed, including the unknown "extra".
  record["body_schema_version"] = 1;
  EXPECT_EQ(normalized, record);
}

// After "lblk_" comes a lowercase letter or digit, then 2 to 95 more characters that may also be
// hyphens or underscores. So "abc" is the shortest accepted tail and "ab" is too short, while the
// long ids test both sides of the upper limit: 96 characters after the prefix pass and 97 fail.
TEST(BlockIds, FormAndRootAnchor) {
  const std::pair<const char*, bool> cases[] = {
      {"lblk_abc", true},     {"lblk_ab", false},      {"lblk_Abc", false},      {"lblk_-abc", false},
      {"lblk_0a-b_c", true},  {"lblk_abc!", false},    {"blk_abcd", false},      {"lblk_document_root", true},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(liro::isBlockId(Json(id)), expected) << id;
  EXPECT_TRUE(liro::isBlockId(Json("lblk_a" + std::string(95, 'b'))));
  EXPECT_FALSE(liro::isBlockId(Json("lblk_a" + std::string(96, 'b'))));
  // The root anchor has the form of a block id but is not a stable one. Code that accepts ids for
  // ordinary blocks needs the stricter check, or a block could take the root's id.
  EXPECT_FALSE(liro::isStableBlockId(Json("lblk_document_root")));
  EXPECT_TRUE(liro::isDocumentRootId(Json("lblk_document_root")));
  EXPECT_TRUE(liro::isStableBlockId(Json("lblk_abc")));
  EXPECT_FALSE(liro::isBlockId(Json(5)));
}

// The predicates take any JSON value, so null answers false instead of failing. Block field ids
// exclude document-level ones such as "document.meta_json".
TEST(Predicates, BlockTypesAndFieldIds) {
  for (const char* type : {"paragraph", "heading", "bulletList", "orderedList", "listItem", "blockquote", "codeBlock",
                           "horizontalRule"}) {
    EXPECT_TRUE(liro::isRendererSafeBlockType(Json(type))) << type;
  }
  for (const char* type : {"doc", "text", "hardBreak", "table"}) EXPECT_FALSE(liro::isRendererSafeBlockType(Json(type)));
  EXPECT_TRUE(liro::isAllowedFieldId(Json("document.title")));
  EXPECT_TRUE(liro::isAllowedFieldId(Json("block.text")));
  EXPECT_FALSE(liro::isAllowedFieldId(Json("document.id")));
  EXPECT_TRUE(liro::isBlockFieldId(Json("block.attrs")));
  EXPECT_FALSE(liro::isBlockFieldId(Json("document.meta_json")));
  EXPECT_FALSE(liro::isAllowedFieldId(Json(nullptr)));
}

// With requireId set, a missing id is reported at attrs, while an unusable id is reported at
// attrs.liroBlockId. When attrs is a list, two findings result: its wrong shape and the id it
// cannot supply. A value that is no object stops at one finding.
TEST(ValidateBlockValue, FindingsInOrder) {
  struct Case {
    const char* value;
    bool requireId;
    const char* issues;
  } cases[] = {
      {R"({"type":"paragraph"})", false, ""},
      {R"({"type":"paragraph"})", true, "ops.0.block.attrs inserted blocks must include attrs.liroBlockId"},
      {R"({"type":"paragraph","attrs":{"liroBlockId":"lblk_abc"}})", true, ""},
      {R"({"type":"paragraph","attrs":{"liroBlockId":"lblk_document_root"}})", true,
       "ops.0.block.attrs.liroBlockId block id must be a stable lblk_ id and must not be the document root anchor"},
      {R"({"type":"doc","attrs":[],"text":1,"content":{}})", true,
       "ops.0.block.type block type must be one of the minimal renderer-safe block types; ops.0.block.attrs block "
       "attrs must be an object when present; ops.0.block.attrs inserted blocks must include attrs.liroBlockId; "
       "ops.0.block.text block text must be a string when present; ops.0.block.content block content must be an "
       "array when present"},
      {"7", true, "ops.0.block block value must be an object"},
  };
  for (const auto& c : cases) {
    // The second argument is the path put in front of each finding, so a caller can point at the
    // block's place in a larger request.
    EXPECT_EQ(liro::formatIssues(liro::validateBlockValue(liro::parseJson(c.value), "ops.0.block", c.requireId)),
              c.issues)
        << c.value;
  }
}
