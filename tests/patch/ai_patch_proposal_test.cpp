/*
 * Checks which JSON values count as an AI patch proposal, how a valid one becomes a typed object,
 * and how pasted text is read. A table drives one parameterized test: each case builds a value,
 * and the validator's whole list of findings must match in content and order. Many cases change
 * one part of a common valid proposal, so a finding can be traced to its cause. The remaining
 * tests follow the reader through its stages, JSON parsing, then validation, then the channel
 * check, each with its own error type.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch/ai_patch.h"

using liro::Json;
using liro::ValidationIssue;
using liro::ValidationIssues;

namespace {

// The id is spliced into the JSON text without escaping, so it must contain no quote or backslash.
// The first raw string ends just after the id's opening quote, and the second starts with its
// closing quote.
Json metaOperation(const std::string& opId = "op-1") {
  return Json::parse(R"({"op_id":")" + opId +
                     R"(","type":"set_document_meta","target":{"document_id":"doc-1"},"value":{"viewMode":"preview"}})");
}

// The base for the cases below, built anew on each call so they can change it freely. It must
// itself give no findings, which the first case checks; a new required member in the rules has to
// be added here too, or its finding would turn up in the cases built on it.
Json validProposal() {
  Json proposal = Json::object();
  proposal["kind"] = "liro.ai_patch";
  proposal["schema_version"] = 1;
  proposal["proposal_id"] = "prop-1";
  proposal["document_id"] = "doc-1";
  proposal["created_at"] = "2026-01-01T00:00:00.000Z";
  // provider is optional. It is set here so that one case can remove it and another can turn it
  // into null.
  proposal["source"] = Json::parse(R"({"channel":"manual_import","provider":"claude"})");
  proposal["operations"] = Json::array({metaOperation()});
  return proposal;
}

// Replaces the whole list, so findings for the given operation have paths starting with
// operations.0. A typing error in the JSON text throws from the parse call and does not show up as
// a finding.
Json withOperation(const std::string& operationJson) {
  Json proposal = validProposal();
  proposal["operations"] = Json::array({Json::parse(operationJson)});
  return proposal;
}

// One row of the table. The name becomes part of the test's name, so it must be unique and not
// empty, and characters such as spaces or dots are not accepted there.
struct FindingCase {
  std::string name;
  // A function and not a finished value, so the JSON is built when the test runs. A parse error
  // then fails that one test instead of breaking the registration of the whole table.
  std::function<Json()> build;
  // Empty means the value is valid.
  ValidationIssues expected;
};

// The test framework finds this function through the namespace of its argument, so it must stay
// next to FindingCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

class ProposalFindings : public ::testing::TestWithParam<FindingCase> {};

// Compares the whole list, so an extra, repeated or reordered finding fails as well. ok must be
// true exactly when the list is empty, and the value is handed over just then; on failure it is
// null, so callers have to look at ok first.
TEST_P(ProposalFindings, ReportsEveryFindingInOrder) {
  const FindingCase& c = GetParam();
  Json value = c.build();
  liro::ValidationResult result = liro::validateAiPatchProposal(value);
  EXPECT_EQ(result.issues, c.expected);
  EXPECT_EQ(result.ok, c.expected.empty());
  if (result.ok) {
    EXPECT_EQ(result.value, value);
  } else {
    EXPECT_TRUE(result.value.is_null());
  }
}

// In the expected paths $ means the value as a whole, and list members appear by their index from
// 0, as in operations.1.op_id.
INSTANTIATE_TEST_SUITE_P(
    Table, ProposalFindings,
    ::testing::Values(
        FindingCase{"valid_with_provider", [] { return validProposal(); }, {}},
        FindingCase{"valid_without_provider",
                    [] {
                      // Leaving provider out is allowed, unlike setting it to null further down.
                      Json p = validProposal();
                      p["source"].erase("provider");
                      return p;
                    },
                    {}},
        FindingCase{"list_at_top", [] { return Json::array({validProposal()}); },
                    {{"$", "AI patch proposal must be an object"}}},
        FindingCase{"null_at_top", [] { return Json(); }, {{"$", "AI patch proposal must be an object"}}},
        FindingCase{"empty_object",
                    [] { return Json::object(); },
                    {{"kind", "kind must be liro.ai_patch"},
                     {"schema_version", "schema_version must be 1"},
                     {"proposal_id", "proposal_id must be a non-empty string"},
                     {"document_id", "document_id must be a non-empty string"},
                     {"created_at", "created_at must be a non-empty string"},
                     {"source", "source must be an object"},
                     {"operations", "operations must be a non-empty array"}}},
        FindingCase{"schema_version_as_text",
                    [] {
                      // The text "1" is not converted to a number. It gives the same finding as a
                      // missing version.
                      Json p = validProposal();
                      p["schema_version"] = "1";
                      return p;
                    },
                    {{"schema_version", "schema_version must be 1"}}},
        FindingCase{"schema_version_1_0_is_1",
                    [] {
                      // Numbers are compared by value, so 1.0 passes as 1 although it is stored as
                      // a floating point number.
                      Json p = validProposal();
                      p["schema_version"] = 1.0;
                      return p;
                    },
                    {}},
        FindingCase{"schema_version_2_first_and_last",
                    [] {
                      // Version 2 is reported twice: once in its place among the members and once
                      // more at the end as unsupported. The empty proposal_id puts another finding
                      // between the two and so proves their positions. The text "1" above gets
                      // just the first one.
                      Json p = validProposal();
                      p["schema_version"] = 2;
                      p["proposal_id"] = "";
                      return p;
                    },
                    {{"schema_version", "schema_version must be 1"},
                     {"proposal_id", "proposal_id must be a non-empty string"},
                     {"schema_version", "unsupported AI patch schema version"}}},
        FindingCase{"wrong_kind_and_empty_operations",
                    [] {
                      // An empty list breaks the same rule as a missing one, and a wrong kind does
                      // not stop the remaining checks.
                      Json p = validProposal();
                      p["kind"] = "liro.document";
                      p["operations"] = Json::array();
                      return p;
                    },
                    {{"kind", "kind must be liro.ai_patch"}, {"operations", "operations must be a non-empty array"}}},
        FindingCase{"operations_not_a_list",
                    [] {
                      // A single operation that is not wrapped in a list is refused; the validator
                      // does not wrap it.
                      Json p = validProposal();
                      p["operations"] = metaOperation();
                      return p;
                    },
                    {{"operations", "operations must be a non-empty array"}}},
        FindingCase{"source_not_object",
                    [] {
                      // When source is no object its members are not looked at, so there is no
                      // second finding for the channel.
                      Json p = validProposal();
                      p["source"] = "manual_import";
                      return p;
                    },
                    {{"source", "source must be an object"}}},
        FindingCase{"bad_channel_and_provider",
                    [] {
                      // Channel and provider are judged separately, so one wrong member does not
                      // hide the other.
                      Json p = validProposal();
                      p["source"] = Json::parse(R"({"channel":"email","provider":"some-provider"})");
                      return p;
                    },
                    {{"source.channel", "channel must be manual_import, browser_extension, or local_bridge"},
                     {"source.provider", "provider must be chatgpt, claude, or other"}}},
        FindingCase{"null_provider_is_present",
                    [] {
                      // A null provider counts as present and has to be one of the listed names,
                      // which null is not.
                      Json p = validProposal();
                      p["source"]["provider"] = nullptr;
                      return p;
                    },
                    {{"source.provider", "provider must be chatgpt, claude, or other"}}},
        FindingCase{"operation_not_object_then_next_checked",
                    [] {
                      // The text at index 0 gets a single finding and checking goes on with index
                      // 1. There the empty object is reported for op_id, type and target, and as
                      // it has no known type, no rules for a particular kind are applied.
                      Json p = validProposal();
                      p["operations"] = Json::array({"op", Json::object()});
                      return p;
                    },
                    {{"operations.0", "operation must be an object"},
                     {"operations.1.op_id", "op_id must be a non-empty string"},
                     {"operations.1.type", "type must be a supported patch operation"},
                     {"operations.1.target", "target must be an object"}}},
        FindingCase{"target_form_findings",
                    [] {
                      // The optional target members are checked for form even though
                      // set_document_meta needs none of them. document.body is not an allowed
                      // field, while document.title passes in a later case. The -1 gives one
                      // finding for the whole node_path, not one for that entry.
                      return withOperation(
                          R"({"op_id":"o","type":"set_document_meta","target":{"document_id":"","block_id":"paragraph-1","field_id":"document.body","node_path":[0,-1]},"value":{}})");
                    },
                    {{"operations.0.target.document_id", "document_id must be a non-empty string"},
                     {"operations.0.target.block_id", "block_id must be a stable lblk_ id"},
                     {"operations.0.target.field_id", "field_id must be an allowed document or block field id"},
                     {"operations.0.target.node_path", "node_path must be a non-negative integer array"}}},
        FindingCase{"node_path_of_integral_numbers",
                    [] {
                      // 2.0 is accepted because its value is whole, and 0 is a valid index.
                      return withOperation(
                          R"({"op_id":"o","type":"set_document_meta","target":{"document_id":"doc-1","node_path":[0,2.0,7]},"value":{}})");
                    },
                    {}},
        FindingCase{"unknown_type_skips_kind_rules",
                    [] { return withOperation(R"({"op_id":"o","type":"replace_all","target":{"document_id":"doc-1"}})"); },
                    {{"operations.0.type", "type must be a supported patch operation"}}},
        FindingCase{"block_operation_without_block_id",
                    [] { return withOperation(R"({"op_id":"o","type":"delete_block","target":{"document_id":"doc-1"}})"); },
                    {{"operations.0.target.block_id", "block operation target must include block_id"}}},
        FindingCase{"block_id_without_prefix_is_only_a_form_finding",
                    [] {
                      // The block_id is there but malformed, so just the form finding appears. The
                      // finding for a missing block_id, seen in the case above, depends on
                      // presence alone; otherwise both would be listed.
                      return withOperation(
                          R"({"op_id":"o","type":"delete_block","target":{"document_id":"doc-1","block_id":"paragraph-1"}})");
                    },
                    {{"operations.0.target.block_id", "block_id must be a stable lblk_ id"}}},
        FindingCase{"delete_root",
                    [] {
                      // The root id has the lblk_ prefix and passes the form check, so a rule of
                      // its own has to keep it from being deleted.
                      return withOperation(
                          R"({"op_id":"o","type":"delete_block","target":{"document_id":"doc-1","block_id":"lblk_document_root"}})");
                    },
                    {{"operations.0.target.block_id",
                      "document root anchor is only valid as an insert or move destination"}}},
        FindingCase{"move_root",
                    [] {
                      // Position and destination are valid here, so the finding comes from the
                      // target alone. In a move, target names the block that moves and
                      // value.target_block_id names where it goes.
                      return withOperation(
                          R"({"op_id":"o","type":"move_block","target":{"document_id":"doc-1","block_id":"lblk_document_root"},"position":"inside","value":{"target_block_id":"lblk_abc"}})");
                    },
                    {{"operations.0.target.block_id",
                      "document root anchor is only valid as an insert or move destination"}}},
        FindingCase{"insert_valid_after_block",
                    [] {
                      // In an insert, target names the block to insert next to, and the new block
                      // brings its own id in attrs.
                      return withOperation(
                          R"({"op_id":"o","type":"insert_block","target":{"document_id":"doc-1","block_id":"lblk_abc"},"position":"after","value":{"type":"paragraph","attrs":{"liroBlockId":"lblk_new"}}})");
                    },
                    {}},
        FindingCase{"insert_root_after",
                    [] {
                      // The same position was fine for lblk_abc in the case above. The root only
                      // takes new blocks inside it.
                      return withOperation(
                          R"({"op_id":"o","type":"insert_block","target":{"document_id":"doc-1","block_id":"lblk_document_root"},"position":"after","value":{"type":"paragraph","attrs":{"liroBlockId":"lblk_new"}}})");
                    },
                    {{"operations.0.position", "document root inserts must use position inside"}}},
        FindingCase{"insert_root_inside_without_attrs",
                    [] {
                      // The position rule is met, so what remains is the missing id. It is
                      // reported at attrs, as there is no attrs object in which to point at
                      // liroBlockId.
                      return withOperation(
                          R"({"op_id":"o","type":"insert_block","target":{"document_id":"doc-1","block_id":"lblk_document_root"},"position":"inside","value":{"type":"paragraph"}})");
                    },
                    {{"operations.0.value.attrs", "inserted blocks must include attrs.liroBlockId"}}},
        FindingCase{"insert_replace_position_and_bad_block",
                    [] {
                      // Five findings from one operation: after the wrong position the value is
                      // still checked member by member. The root id is well formed but may not be
                      // given to a new block, and text and content are judged just because they
                      // are present.
                      return withOperation(
                          R"({"op_id":"o","type":"insert_block","target":{"document_id":"doc-1","block_id":"lblk_abc"},"position":"replace","value":{"type":"doc","attrs":{"liroBlockId":"lblk_document_root"},"text":1,"content":{}}})");
                    },
                    {{"operations.0.position", "position must be before, after, inside"},
                     {"operations.0.value.type", "block type must be one of the minimal renderer-safe block types"},
                     {"operations.0.value.attrs.liroBlockId",
                      "block id must be a stable lblk_ id and must not be the document root anchor"},
                     {"operations.0.value.text", "block text must be a string when present"},
                     {"operations.0.value.content", "block content must be an array when present"}}},
        FindingCase{"insert_root_without_position_gives_both_position_findings",
                    [] {
                      // A missing position breaks two rules, the list of allowed positions and the
                      // rule for the root, and both are reported under the same path. Code that
                      // keys findings by path would lose one. The text value stops checks of its
                      // members and adds a single finding.
                      return withOperation(
                          R"({"op_id":"o","type":"insert_block","target":{"document_id":"doc-1","block_id":"lblk_document_root"},"value":"x"})");
                    },
                    {{"operations.0.position", "position must be before, after, inside"},
                     {"operations.0.position", "document root inserts must use position inside"},
                     {"operations.0.value", "block value must be an object"}}},
        FindingCase{"update_changes_block_id",
                    [] {
                      // lblk_other is well formed. It is refused because it differs from the
                      // target's lblk_abc, and an update has to keep the id.
                      return withOperation(
                          R"({"op_id":"o","type":"update_block","target":{"document_id":"doc-1","block_id":"lblk_abc"},"value":{"type":"heading","attrs":{"liroBlockId":"lblk_other"}}})");
                    },
                    {{"operations.0.value.attrs.liroBlockId", "update_block must not change block id"}}},
        FindingCase{"update_without_attrs_is_valid",
                    [] {
                      // An insert needs attrs for the new id; an update may leave them out, since
                      // the target already names the block.
                      return withOperation(
                          R"({"op_id":"o","type":"update_block","target":{"document_id":"doc-1","block_id":"lblk_abc"},"value":{"type":"paragraph"}})");
                    },
                    {}},
        FindingCase{"update_attrs_not_object",
                    [] {
                      // Optional does not mean unchecked: attrs that are present must be an
                      // object, and an empty list is not one.
                      return withOperation(
                          R"({"op_id":"o","type":"update_block","target":{"document_id":"doc-1","block_id":"lblk_abc"},"value":{"type":"paragraph","attrs":[]}})");
                    },
                    {{"operations.0.value.attrs", "block attrs must be an object when present"}}},
        FindingCase{"move_value_not_object",
                    [] {
                      // A list in place of the object gives one finding, and the destination
                      // inside it is not looked for.
                      return withOperation(
                          R"({"op_id":"o","type":"move_block","target":{"document_id":"doc-1","block_id":"lblk_abc"},"position":"before","value":["lblk_def"]})");
                    },
                    {{"operations.0.value", "move_block value must be an object"}}},
        FindingCase{"move_without_destination",
                    [] {
                      // lblk_AB has the prefix and is still refused, so the prefix alone does not
                      // make an id stable. Position and destination are reported independently.
                      return withOperation(
                          R"({"op_id":"o","type":"move_block","target":{"document_id":"doc-1","block_id":"lblk_abc"},"position":"up","value":{"target_block_id":"lblk_AB"}})");
                    },
                    {{"operations.0.position", "position must be before, after, inside"},
                     {"operations.0.value.target_block_id", "move_block value must include a stable target_block_id"}}},
        FindingCase{"move_to_root_after",
                    [] {
                      // The root is a legal destination for a move, unlike a legal target, so the
                      // only finding is about the position.
                      return withOperation(
                          R"({"op_id":"o","type":"move_block","target":{"document_id":"doc-1","block_id":"lblk_abc"},"position":"after","value":{"target_block_id":"lblk_document_root"}})");
                    },
                    {{"operations.0.position", "document root move destinations must use position inside"}}},
        FindingCase{"move_to_root_inside_is_valid",
                    [] {
                      // Counterpart of the case above: with inside in place of after, the same
                      // move is valid.
                      return withOperation(
                          R"({"op_id":"o","type":"move_block","target":{"document_id":"doc-1","block_id":"lblk_abc"},"position":"inside","value":{"target_block_id":"lblk_document_root"}})");
                    },
                    {}},
        FindingCase{"set_field_without_field_id",
                    [] {
                      // Without a field_id it is not known whether a block is needed, so no
                      // finding about block_id follows.
                      return withOperation(
                          R"({"op_id":"o","type":"set_field_value","target":{"document_id":"doc-1"},"value":"t"})");
                    },
                    {{"operations.0.target.field_id", "set_field_value target must include an allowed field_id"}}},
        FindingCase{"set_block_field_on_root",
                    [] {
                      // block.text belongs to a block, so the target needs one. The root is
                      // refused with the message for block fields and not with the one that delete
                      // and move give.
                      return withOperation(
                          R"({"op_id":"o","type":"set_field_value","target":{"document_id":"doc-1","block_id":"lblk_document_root","field_id":"block.text"},"value":"t"})");
                    },
                    {{"operations.0.target.block_id", "block field targets must include a stable non-root block_id"}}},
        FindingCase{"set_document_field_needs_no_block",
                    [] {
                      // A document field needs no block_id. The number 42 as a title gives no
                      // finding, so the type of the value is not judged at this stage.
                      return withOperation(
                          R"({"op_id":"o","type":"set_field_value","target":{"document_id":"doc-1","field_id":"document.title"},"value":42})");
                    },
                    {}},
        FindingCase{"findings_of_several_operations_in_order",
                    [] {
                      // The first operation has no value and is reported just for its empty op_id,
                      // as the value of set_document_meta is not checked here. The second has a
                      // list as target, which gives one finding and none for the missing block_id.
                      Json p = validProposal();
                      p["operations"] = Json::array(
                          {Json::parse(R"({"op_id":"","type":"set_document_meta","target":{"document_id":"doc-1"}})"),
                           Json::parse(R"({"op_id":"b","type":"delete_block","target":[]})")});
                      return p;
                    },
                    {{"operations.0.op_id", "op_id must be a non-empty string"},
                     {"operations.1.target", "target must be an object"}}}),
    [](const ::testing::TestParamInfo<FindingCase>& info) { return info.param.name; });

// The three operations differ in their optional parts: the first has a value, the second also a
// position, a block id and a node path, the third neither value nor position.
TEST(ParseAiPatchProposal, ReturnsTheTypedProposal) {
  Json value = validProposal();
  value["operations"].push_back(Json::parse(
      R"({"op_id":"op-2","type":"move_block","target":{"document_id":"doc-1","block_id":"lblk_abc","node_path":[1,2]},"position":"inside","value":{"target_block_id":"lblk_document_root"}})"));
  value["operations"].push_back(Json::parse(
      R"({"op_id":"op-3","type":"delete_block","target":{"document_id":"doc-1","block_id":"lblk_abc"}})"));
  liro::AiPatchProposal proposal = liro::parseAiPatchProposal(value);
  EXPECT_EQ(proposal.proposalId, "prop-1");
  EXPECT_EQ(proposal.documentId, "doc-1");
  EXPECT_EQ(proposal.createdAt, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(proposal.source.channel, "manual_import");
  EXPECT_EQ(proposal.source.provider, std::optional<std::string>("claude"));
  // Ends the test on a wrong count, because the lines below index up to 2.
  ASSERT_EQ(proposal.operations.size(), 3u);
  EXPECT_EQ(proposal.operations[0].type, "set_document_meta");
  EXPECT_EQ(*proposal.operations[0].value, Json::parse(R"({"viewMode":"preview"})"));
  EXPECT_EQ(proposal.operations[1].position, std::optional<std::string>("inside"));
  EXPECT_EQ(proposal.operations[1].target.blockId, std::optional<std::string>("lblk_abc"));
  EXPECT_EQ(*proposal.operations[1].target.nodePath, Json::parse("[1,2]"));
  // A missing value stays an empty optional and does not become null. Otherwise toJson would write
  // a member the input never had, and the comparison at the end would fail.
  EXPECT_FALSE(proposal.operations[2].value.has_value());
  // The typed form writes back the same JSON.
  EXPECT_EQ(proposal.toJson(), value);
}

// kind and created_at lie apart, and both end up in one error. The message joins them with a
// semicolon in the order of checking, each as path followed by message.
TEST(ParseAiPatchProposal, ThrowsWithEveryIssue) {
  Json value = validProposal();
  value["kind"] = "x";
  value["created_at"] = 5;
  try {
    liro::parseAiPatchProposal(value);
    FAIL() << "expected a refusal";
  } catch (const liro::AiPatchProposalValidationError& e) {
    EXPECT_EQ(e.name(), "AiPatchProposalValidationError");
    EXPECT_EQ(e.issues().size(), 2u);
    EXPECT_STREQ(e.what(),
                 "Invalid AI patch proposal: kind kind must be liro.ai_patch; created_at created_at must be a "
                 "non-empty string");
  }
}

// The line breaks and spaces around the text are ordinary JSON whitespace, so a caller need not
// trim what was pasted.
TEST(ReadManualAiPatch, ReadsAValidPastedProposal) {
  Json value = validProposal();
  liro::AiPatchProposal proposal = liro::readManualAiPatch("\n  " + value.dump(2) + "\n");
  EXPECT_EQ(proposal.toJson(), value);
}

// The text breaks off after a comma, so the JSON parser fails and validation is never reached.
TEST(ReadManualAiPatch, NotJsonIsAParseErrorKeepingTheText) {
  const std::string text = "{\"kind\": \"liro.ai_patch\",";
  try {
    liro::readManualAiPatch(text);
    FAIL() << "expected a refusal";
  } catch (const liro::ManualAiPatchImportParseError& e) {
    EXPECT_EQ(e.name(), "ManualAiPatchImportParseError");
    // The error carries the pasted text unchanged, so a caller can show it again.
    EXPECT_EQ(e.sourceText(), text);
    const std::string message = e.what();
    const std::string prefix = "Manual AI patch import must be valid JSON: ";
    // rfind with position 0 can match just at the start, so this tests for the prefix. What
    // follows it is left open apart from not being empty, so the test does not depend on the
    // wording of the parser.
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size());
  }
}

// A list is valid JSON, so it gets past the parse stage and is refused as a proposal. The parse
// error is kept for text that is not JSON at all.
TEST(ReadManualAiPatch, AListFailsValidationAtTheTop) {
  try {
    liro::readManualAiPatch("[1, 2]");
    FAIL() << "expected a refusal";
  } catch (const liro::AiPatchProposalValidationError& e) {
    EXPECT_EQ(e.issues(), (ValidationIssues{{"$", "AI patch proposal must be an object"}}));
    EXPECT_STREQ(e.what(), "Invalid AI patch proposal: $ AI patch proposal must be an object");
  }
}

// Both channels are valid for a proposal in general, so validation passes and the refusal comes
// from the manual reader's own rule.
TEST(ReadManualAiPatch, OtherChannelsAreRefused) {
  for (const char* channel : {"local_bridge", "browser_extension"}) {
    Json value = validProposal();
    value["source"]["channel"] = channel;
    try {
      liro::readManualAiPatch(value.dump());
      FAIL() << "expected a refusal for " << channel;
    } catch (const liro::ManualAiPatchImportChannelError& e) {
      EXPECT_EQ(e.name(), "ManualAiPatchImportChannelError");
      EXPECT_EQ(e.channel(), channel);
      EXPECT_EQ(std::string(e.what()),
                std::string("Manual AI patch import only accepts source.channel=manual_import, got ") + channel);
    }
  }
}

// The proposal is wrong in two ways, an empty proposal_id and a foreign channel. The validation
// error wins, so the channel check only sees proposals that are otherwise valid.
TEST(ReadManualAiPatch, ValidationComesBeforeTheChannel) {
  Json value = validProposal();
  value["source"]["channel"] = "local_bridge";
  value["proposal_id"] = "";
  EXPECT_THROW(liro::readManualAiPatch(value.dump()), liro::AiPatchProposalValidationError);
}

}  // namespace
