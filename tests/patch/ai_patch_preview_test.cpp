/*
 * Follows an AI patch over one document: a parsed proposal is laid over a copy as a preview,
 * confirmation checks that preview against the current document, and commit writes the confirmed
 * result to a persistence. Small builders supply one standard document and proposal, and the tests
 * bend single parts of them to provoke each refusal. The stages pass one object along, the
 * preview, which carries the proposal, the base, the outcome and a status record; confirm checks
 * them against each other. Fixed clocks stand in for time, and the last tests cover pasted text
 * and the Korean refusal texts.
 */
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/document_file.h"
#include "patch/ai_patch.h"

using liro::AiPatchPreview;
using liro::AiPatchProposal;
using liro::Clock;
using liro::DocumentRecord;
using liro::Json;
using liro::ValidationIssues;

namespace {

// Three different instants let an assertion tell which step stamped a value. kCreated dates both
// the document and the proposal, and it is also the updated_at of the base, so it is the time a
// stale preview reports as expected.
const char* kCreated = "2026-01-01T00:00:00.000Z";
const char* kPreviewAt = "2026-03-01T10:00:00.000Z";
const char* kConfirmAt = "2026-03-01T10:05:00.000Z";

// Builds a new record on each call. Two calls give equal but separate documents, which is how
// tests pass a current document that matches the base held by a preview made elsewhere.
DocumentRecord baseDocument() {
  liro::CreateDocumentOptions options;
  options.id = "doc-1";
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = "Weekly notes";
  options.now = kCreated;
  // theme has two members so that a patch naming only size shows whether accent survives. The
  // lastOpenedAt expected further down is not given here; the creation call adds it with the time
  // kCreated.
  options.meta = Json::parse(R"({"theme":{"accent":"blue","size":2},"tags":["a"]})");
  DocumentRecord document = liro::createDocumentRecord(options);
  // The single paragraph has the id lblk_para1, which the block operations further down name as
  // their target.
  document["body_json"] = Json::parse(
      R"({"type":"doc","content":[{"type":"paragraph","attrs":{"liroBlockId":"lblk_para1"},"content":[{"type":"text","text":"Hello"}]}]})");
  return document;
}

// The operation's target document can differ from the proposal's own document_id, which the
// mismatch tests need. The value goes in unchecked.
Json metaOperation(const std::string& opId, const Json& value, const std::string& documentId = "doc-1") {
  Json operation = Json::object();
  operation["op_id"] = opId;
  operation["type"] = "set_document_meta";
  operation["target"] = Json::object({{"document_id", documentId}});
  operation["value"] = value;
  return operation;
}

// Operations are taken by value and moved in, so a caller's list stays usable when it passes a
// copy. The result is plain JSON, ready for the parser or for dumping to text.
Json proposalJson(Json operations, const std::string& documentId = "doc-1") {
  Json proposal = Json::object();
  proposal["kind"] = "liro.ai_patch";
  proposal["schema_version"] = 1;
  proposal["proposal_id"] = "prop-1";
  proposal["document_id"] = documentId;
  proposal["created_at"] = kCreated;
  // The channel must stay manual_import: the pasted text test dumps this JSON, and the manual
  // reader refuses other channels.
  proposal["source"] = Json::object({{"channel", "manual_import"}});
  proposal["operations"] = std::move(operations);
  return proposal;
}

// The parser throws on a malformed proposal, so operations given here must meet the proposal rules
// even when the test expects the preview to refuse them. That keeps form errors apart from preview
// errors.
AiPatchProposal proposalOf(Json operations, const std::string& documentId = "doc-1") {
  return liro::parseAiPatchProposal(proposalJson(std::move(operations), documentId));
}

// Shortcut for one operation, op-1, on a new base document at kPreviewAt. A refusal by
// previewAiPatch passes through to the caller, and the table of invalid outcomes depends on that.
AiPatchPreview previewOf(const Json& value) {
  return liro::previewAiPatch(proposalOf(Json::array({metaOperation("op-1", value)})), baseDocument(),
                              Clock::fixedIso(kPreviewAt));
}

// ---- preview ---------------------------------------------------------------------------------

TEST(PreviewAiPatch, LaysTheValueOverTheMetaOfACopy) {
  // The second record is taken before the call, so it can show both that the caller's document is
  // unchanged and that the preview holds the base as it was. Confirmation later compares against
  // that held base.
  const DocumentRecord document = baseDocument();
  const DocumentRecord untouched = document;
  AiPatchProposal proposal =
      proposalOf(Json::array({metaOperation("op-1", Json::parse(R"({"viewMode":"preview","theme":{"size":3}})"))}));
  AiPatchPreview preview = liro::previewAiPatch(proposal, document, Clock::fixedIso(kPreviewAt));

  EXPECT_EQ(document, untouched);
  EXPECT_EQ(preview.baseDocument, untouched);

  // Comparing the whole document also catches a change outside the meta. Just updated_at and the
  // laid members may differ: {"size":3} over {"accent":"blue","size":2} leaves {"size":3}, and
  // accent is gone.
  DocumentRecord expected = untouched;
  expected["updated_at"] = kPreviewAt;
  expected["meta_json"]["viewMode"] = "preview";
  // Top-level members replace; nothing is merged deeper.
  expected["meta_json"]["theme"] = Json::parse(R"({"size":3})");
  EXPECT_EQ(preview.previewDocument, expected);

  // Both times are the preview's, not the proposal's created_at. As the whole JSON is compared,
  // the record must also leave committed_at out until confirmation instead of writing it as null.
  EXPECT_EQ(preview.record.toJson(), Json::parse(R"({"proposal_id":"prop-1","document_id":"doc-1","status":"previewed",
                                                 "created_at":"2026-03-01T10:00:00.000Z","updated_at":"2026-03-01T10:00:00.000Z"})"));
  EXPECT_EQ(preview.proposal.toJson(), proposal.toJson());
  // An assertion that ends the test is needed here, because indexing an empty vector on the next
  // line would be undefined behaviour.
  ASSERT_EQ(preview.appliedOperations.size(), 1u);
  EXPECT_EQ(preview.appliedOperations[0].toJson(), proposal.operations[0].toJson());

  // The keys are collected in iteration order, so this pins the order in which toJson writes them.
  // Sorted by name, appliedOperations would come first and the check would fail.
  Json json = preview.toJson();
  std::vector<std::string> keys;
  for (const auto& kv : json.items()) keys.push_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"proposal", "baseDocument", "previewDocument", "record", "appliedOperations"}));
  EXPECT_EQ(json["previewDocument"], expected);
  EXPECT_EQ(json["appliedOperations"], proposal.toJson()["operations"]);
}

// Traced: op-1 sets viewMode to editor and adds note, op-2 sets scrollSync to false, op-3 turns
// viewMode into preview. note comes from op-1 alone and is still there at the end, so each
// operation works on the outcome of the one before and not on the base.
TEST(PreviewAiPatch, LaterOperationsSeeEarlierOnesAndTheLastValueWins) {
  Json operations = Json::array({metaOperation("op-1", Json::parse(R"({"viewMode":"editor","note":"first"})")),
                                 metaOperation("op-2", Json::parse(R"({"scrollSync":false})")),
                                 metaOperation("op-3", Json::parse(R"({"viewMode":"preview"})"))});
  AiPatchPreview preview = liro::previewAiPatch(proposalOf(operations), baseDocument(), Clock::fixedIso(kPreviewAt));
  // Replaced members keep their place; new ones follow in the order they first appear.
  EXPECT_EQ(preview.previewDocument["meta_json"],
            Json::parse(R"({"viewMode":"preview","scrollSync":false,"lastOpenedAt":"2026-01-01T00:00:00.000Z",
                            "theme":{"accent":"blue","size":2},"tags":["a"],"note":"first"})"));
  EXPECT_EQ(preview.appliedOperations.size(), 3u);
}

// These values are objects, so the operation itself is acceptable and it is the resulting document
// that fails. Issues follow the order of the document check, not of the patch: the second case
// writes scrollSync first, yet the viewMode issue leads.
TEST(PreviewAiPatch, AnInvalidOutcomeIsRefusedWithTheDocumentIssues) {
  struct Case {
    std::string name;
    Json value;
    ValidationIssues expected;
  };
  // A null viewMode is treated as a wrong value. Laying null over a member does not remove it.
  const std::vector<Case> cases = {
      {"view_mode", Json::parse(R"({"viewMode":"wide"})"),
       {{"meta_json.viewMode", "viewMode must be editor, preview, or split"}}},
      {"scroll_sync", Json::parse(R"({"scrollSync":"yes","viewMode":null})"),
       {{"meta_json.viewMode", "viewMode must be editor, preview, or split"},
        {"meta_json.scrollSync", "scrollSync must be a boolean"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // FAIL() returns from the test function and throws nothing, so the handler below cannot
    // swallow it. An exception of another type leaves the loop and is reported by the test
    // framework.
    try {
      previewOf(c.value);
      FAIL() << "expected a refusal";
    } catch (const liro::AiPatchPreviewDocumentValidationError& e) {
      EXPECT_EQ(e.name(), "AiPatchPreviewDocumentValidationError");
      EXPECT_EQ(e.issues(), c.expected);
      // formatIssues builds the tail of the message from the expected issues, so just the prefix
      // is spelled out here.
      EXPECT_EQ(std::string(e.what()), "AI patch preview produced an invalid document: " + liro::formatIssues(c.expected));
    }
  }
}

// The patch sets a wrong viewMode while the base already has an empty title and a content that is
// an object instead of a list. All three issues arrive in one error, so the check covers the whole
// outcome and not just the members the patch touched.
TEST(PreviewAiPatch, AFaultyBaseDocumentIsReportedBeforeTheMetaIssues) {
  DocumentRecord document = baseDocument();
  document["title"] = "";
  document["body_json"] = Json::parse(R"({"type":"doc","content":{}})");
  try {
    liro::previewAiPatch(proposalOf(Json::array({metaOperation("op-1", Json::parse(R"({"viewMode":"wide"})"))})),
                         document, Clock::fixedIso(kPreviewAt));
    FAIL() << "expected a refusal";
  } catch (const liro::AiPatchPreviewDocumentValidationError& e) {
    EXPECT_EQ(e.issues(), (ValidationIssues{{"title", "title must be a non-empty string"},
                                            {"body_json", "body_json must be editor JSON"},
                                            {"meta_json.viewMode", "viewMode must be editor, preview, or split"}}));
  }
}

// A check of the end result alone would pass here, since op-3 leaves viewMode at split. The throw
// shows that the document is validated after each operation.
TEST(PreviewAiPatch, TheFirstInvalidStepStopsThePreview) {
  // op-2 breaks viewMode and op-3 would repair it: the preview refuses at op-2.
  Json operations = Json::array({metaOperation("op-1", Json::parse(R"({"note":"x"})")),
                                 metaOperation("op-2", Json::parse(R"({"viewMode":"wide"})")),
                                 metaOperation("op-3", Json::parse(R"({"viewMode":"split"})"))});
  EXPECT_THROW(liro::previewAiPatch(proposalOf(operations), baseDocument(), Clock::fixedIso(kPreviewAt)),
               liro::AiPatchPreviewDocumentValidationError);
}

// A base whose meta_json is null is not refused. The operation is laid over {}, so the outcome
// holds exactly the two given members, while the base kept in the preview still shows null and not
// the repaired form.
TEST(PreviewAiPatch, ANonObjectMetaStartsFromAnEmptyOne) {
  DocumentRecord document = baseDocument();
  document["meta_json"] = nullptr;
  AiPatchPreview preview =
      liro::previewAiPatch(proposalOf(Json::array({metaOperation("op-1", Json::parse(R"({"viewMode":"split","scrollSync":true})"))})),
                           document, Clock::fixedIso(kPreviewAt));
  EXPECT_EQ(preview.previewDocument["meta_json"], Json::parse(R"({"viewMode":"split","scrollSync":true})"));
  EXPECT_TRUE(preview.baseDocument["meta_json"].is_null());
}

// A foreign document can be named by the proposal or by one of its operations, and the parser lets
// the two disagree. In the first case the proposal says doc-9 and its operation doc-2; doc-9 is
// reported, so the proposal is checked first. In the second, op-1 matches and the search goes on
// to doc-7 in op-2.
TEST(PreviewAiPatch, TargetMismatchNamesTheForeignDocument) {
  struct Case {
    std::string name;
    AiPatchProposal proposal;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"proposal", proposalOf(Json::array({metaOperation("op-1", Json::object(), "doc-2")}), "doc-9"), "doc-9"},
      {"second_operation",
       proposalOf(Json::array({metaOperation("op-1", Json::object()), metaOperation("op-2", Json::object(), "doc-7")})),
       "doc-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      liro::previewAiPatch(c.proposal, baseDocument(), Clock::fixedIso(kPreviewAt));
      FAIL() << "expected a refusal";
    } catch (const liro::AiPatchTargetMismatchError& e) {
      EXPECT_EQ(e.name(), "AiPatchTargetMismatchError");
      EXPECT_EQ(e.proposalId(), "prop-1");
      // documentId() is the document being patched; the foreign one is in targetDocumentId().
      EXPECT_EQ(e.documentId(), "doc-1");
      EXPECT_EQ(e.targetDocumentId(), c.target);
      EXPECT_EQ(std::string(e.what()), "AI patch prop-1 targets document " + c.target + ", not doc-1");
    }
  }
}

// The first operation cannot be previewed and the second targets doc-3. The mismatch wins, so the
// targets of the whole list are checked before an operation's type is judged. Handling the
// operations one at a time would report the insert first.
TEST(PreviewAiPatch, TargetsAreCheckedBeforePreviewability) {
  Json insert = Json::parse(
      R"({"op_id":"ins","type":"insert_block","target":{"document_id":"doc-1","block_id":"lblk_para1"},"position":"after","value":{"type":"paragraph","attrs":{"liroBlockId":"lblk_para2"}}})");
  AiPatchProposal proposal = proposalOf(Json::array({insert, metaOperation("op-2", Json::object(), "doc-3")}));
  EXPECT_THROW(liro::previewAiPatch(proposal, baseDocument(), Clock::fixedIso(kPreviewAt)),
               liro::AiPatchTargetMismatchError);
}

// Each text is well formed by the proposal rules, otherwise proposalOf would throw outside the try
// block. The refusal is therefore about what the preview supports, not about form.
TEST(PreviewAiPatch, OnlyMetaOperationsArePreviewable) {
  const std::vector<std::string> others = {
      R"({"op_id":"x","type":"insert_block","target":{"document_id":"doc-1","block_id":"lblk_document_root"},"position":"inside","value":{"type":"paragraph","attrs":{"liroBlockId":"lblk_para2"}}})",
      R"({"op_id":"x","type":"update_block","target":{"document_id":"doc-1","block_id":"lblk_para1"},"value":{"type":"heading"}})",
      R"({"op_id":"x","type":"delete_block","target":{"document_id":"doc-1","block_id":"lblk_para1"}})",
      R"({"op_id":"x","type":"move_block","target":{"document_id":"doc-1","block_id":"lblk_para1"},"position":"inside","value":{"target_block_id":"lblk_document_root"}})",
      R"({"op_id":"x","type":"set_field_value","target":{"document_id":"doc-1","field_id":"document.title"},"value":"New"})",
  };
  for (const auto& text : others) {
    Json operation = Json::parse(text);
    SCOPED_TRACE(operation["type"].get<std::string>());
    // The unsupported operation comes after a valid meta operation: nothing is applied.
    AiPatchProposal proposal = proposalOf(Json::array({metaOperation("op-1", Json::object()), operation}));
    try {
      liro::previewAiPatch(proposal, baseDocument(), Clock::fixedIso(kPreviewAt));
      FAIL() << "expected a refusal";
    } catch (const liro::AiPatchUnsupportedOperationError& e) {
      EXPECT_EQ(e.name(), "AiPatchUnsupportedOperationError");
      EXPECT_EQ(e.opId(), "x");
      EXPECT_EQ(e.operationType(), operation["type"]);
      EXPECT_EQ(std::string(e.what()), "AI patch operation x is not previewable yet: " + e.operationType());
    }
  }
}

// The proposal rules say nothing about the value of set_document_meta, so wrong ones get through
// the parser and are caught here. op-1 carries an empty object, which is accepted, and this lets
// the message prove that it names the offending operation, op-2.
TEST(PreviewAiPatch, MetaValuesThatCannotBeApplied) {
  const std::string needsObject = "AI patch operation op-2 has invalid value: set_document_meta requires an object value";
  const std::string importLocked =
      "AI patch operation op-2 has invalid value: set_document_meta cannot change import_preview";
  struct Case {
    std::string name;
    // nullopt leaves the key out, while Json() writes it as null. Both must give the same message.
    std::optional<Json> value;
    std::string message;
  };
  // For import_preview the key alone decides: null is refused just like an object, even beside a
  // valid viewMode.
  const std::vector<Case> cases = {
      {"list", Json::parse(R"([{"viewMode":"preview"}])"), needsObject},
      {"text", Json("preview"), needsObject},
      {"null", Json(), needsObject},
      {"absent", std::nullopt, needsObject},
      {"import_preview_object", Json::parse(R"({"import_preview":{"status":"preview"}})"), importLocked},
      {"import_preview_null", Json::parse(R"({"viewMode":"split","import_preview":null})"), importLocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json second = metaOperation("op-2", Json::object());
    // metaOperation writes a value in each operation it builds, so the absent case has to erase it
    // again.
    if (c.value) second["value"] = *c.value;
    else second.erase("value");
    AiPatchProposal proposal = proposalOf(Json::array({metaOperation("op-1", Json::object()), second}));
    try {
      liro::previewAiPatch(proposal, baseDocument(), Clock::fixedIso(kPreviewAt));
      FAIL() << "expected a refusal";
    } catch (const liro::AiPatchOperationValueError& e) {
      EXPECT_EQ(e.name(), "AiPatchOperationValueError");
      EXPECT_EQ(e.opId(), "op-2");
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(PreviewAiPatch, AnImportPreviewMarkAlreadyInTheMetaIsKeptAsItIs) {
  // Only a proposal that lays import_preview over the meta is refused; a committed import keeps
  // its mark and can still be patched.
  DocumentRecord document = baseDocument();
  document["meta_json"]["import_preview"] = Json::parse(R"({"status":"committed"})");
  AiPatchPreview preview = liro::previewAiPatch(
      proposalOf(Json::array({metaOperation("op-1", Json::parse(R"({"viewMode":"editor"})"))})), document,
      Clock::fixedIso(kPreviewAt));
  EXPECT_EQ(preview.previewDocument["meta_json"]["import_preview"]["status"], "committed");
  EXPECT_EQ(preview.previewDocument["meta_json"]["viewMode"], "editor");
}

// ---- confirmation ------------------------------------------------------------------------------

TEST(ConfirmAiPatch, StampsTheOutcomeAndCommitsTheRecord) {
  // previewOf builds its own base, so this record is a separate object with the same content.
  // Confirmation has to accept it by comparing content.
  const DocumentRecord document = baseDocument();
  AiPatchPreview preview = previewOf(Json::parse(R"({"viewMode":"preview"})"));
  liro::AiPatchConfirmation confirmation = liro::confirmAiPatch(preview, document, Clock::fixedIso(kConfirmAt));

  // Between preview and confirmed document just updated_at changes, from kPreviewAt to kConfirmAt.
  // This also moves it away from the base time, which makes a later confirmation against the new
  // document stale.
  DocumentRecord expected = preview.previewDocument;
  expected["updated_at"] = kConfirmAt;
  EXPECT_EQ(confirmation.document, expected);
  EXPECT_EQ(confirmation.baseDocument, document);
  // created_at keeps the preview time; updated_at and committed_at both take the confirmation
  // time.
  EXPECT_EQ(confirmation.record.toJson(),
            Json::parse(R"({"proposal_id":"prop-1","document_id":"doc-1","status":"committed",
                          "created_at":"2026-03-01T10:00:00.000Z","updated_at":"2026-03-01T10:05:00.000Z",
                          "committed_at":"2026-03-01T10:05:00.000Z"})"));
  EXPECT_EQ(confirmation.appliedOperations.size(), 1u);
  // The preview itself is left as it was.
  EXPECT_EQ(preview.record.status, "previewed");
  EXPECT_EQ(preview.previewDocument["updated_at"], kPreviewAt);

  // Without a current document the base is taken.
  liro::AiPatchConfirmation againstBase = liro::confirmAiPatch(preview, Clock::fixedIso(kConfirmAt));
  EXPECT_EQ(againstBase.document, expected);
}

// Three ways for the current document to differ from the base: a later updated_at, another id with
// the same updated_at, and no updated_at at all, which is reported as an empty string. In the
// second case the times are equal, so the id must be compared too.
TEST(ConfirmAiPatch, RefusesABaseThatMoved) {
  AiPatchPreview preview = previewOf(Json::parse(R"({"viewMode":"preview"})"));
  struct Case {
    std::string name;
    std::function<void(DocumentRecord&)> change;
    std::string currentUpdatedAt;
  };
  const std::vector<Case> cases = {
      {"edited", [](DocumentRecord& d) { d["title"] = "Edited"; d["updated_at"] = "2026-03-01T10:01:00.000Z"; },
       "2026-03-01T10:01:00.000Z"},
      {"other_document", [](DocumentRecord& d) { d["id"] = "doc-2"; }, kCreated},
      {"no_updated_at", [](DocumentRecord& d) { d.erase("updated_at"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case keeps one change from leaking into the next.
    DocumentRecord current = baseDocument();
    c.change(current);
    try {
      liro::confirmAiPatch(preview, current, Clock::fixedIso(kConfirmAt));
      FAIL() << "expected a refusal";
    } catch (const liro::AiPatchBaseDocumentChangedError& e) {
      EXPECT_EQ(e.name(), "AiPatchBaseDocumentChangedError");
      // This is the id of the preview's base, so it stays doc-1 even when the current document is
      // doc-2.
      EXPECT_EQ(e.documentId(), "doc-1");
      EXPECT_EQ(e.baseUpdatedAt(), kCreated);
      EXPECT_EQ(e.currentUpdatedAt(), c.currentUpdatedAt);
      EXPECT_EQ(std::string(e.what()), std::string("AI patch preview base is stale for document doc-1: expected ") +
                                           kCreated + ", got " + c.currentUpdatedAt);
      EXPECT_EQ(liro::describeAiPatchRefusal(e),
                std::optional<std::string>("AI 패치 적용이 거부되었습니다: preview 이후 문서가 변경되었습니다."));
    }
  }
}

// The status is set by hand because confirmAiPatch leaves the preview's own record at previewed. A
// second confirmation of the same preview is stopped by the moved updated_at, as the commit test
// shows, and not by this check.
TEST(ConfirmAiPatch, RefusesACommittedRecord) {
  AiPatchPreview preview = previewOf(Json::parse(R"({"viewMode":"preview"})"));
  preview.record.status = "committed";
  try {
    liro::confirmAiPatch(preview, baseDocument(), Clock::fixedIso(kConfirmAt));
    FAIL() << "expected a refusal";
  } catch (const liro::AiPatchPreviewStateError& e) {
    EXPECT_EQ(e.name(), "AiPatchPreviewStateError");
    EXPECT_EQ(e.proposalId(), "prop-1");
    EXPECT_EQ(e.status(), "committed");
    EXPECT_STREQ(e.what(), "AI patch preview prop-1 must be previewed before confirm, got committed");
    EXPECT_EQ(liro::describeAiPatchRefusal(e),
              std::optional<std::string>("AI 패치 적용이 거부되었습니다: preview 상태가 아닙니다(committed)."));
  }
}

// The record must match the proposal's id and the document's id, and the preview document must
// still have that document's id. In the third case the record itself is intact, so the message
// shows the matching pair prop-1/doc-1: it prints the record's ids, not those of the changed
// document.
TEST(ConfirmAiPatch, RefusesARecordThatDoesNotBelong) {
  struct Case {
    std::string name;
    std::function<void(AiPatchPreview&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"record_proposal", [](AiPatchPreview& p) { p.record.proposalId = "prop-2"; }, "prop-2/doc-1"},
      {"record_document", [](AiPatchPreview& p) { p.record.documentId = "doc-2"; }, "prop-1/doc-2"},
      {"preview_document", [](AiPatchPreview& p) { p.previewDocument["id"] = "doc-2"; }, "prop-1/doc-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AiPatchPreview preview = previewOf(Json::parse(R"({"viewMode":"preview"})"));
    c.change(preview);
    try {
      liro::confirmAiPatch(preview, baseDocument(), Clock::fixedIso(kConfirmAt));
      FAIL() << "expected a refusal";
    } catch (const liro::AiPatchPreviewRecordMismatchError& e) {
      EXPECT_EQ(e.name(), "AiPatchPreviewRecordMismatchError");
      // proposalId() and documentId() hold the expected side, and the two record accessors hold
      // what the record says. Swapping them would fail the first two cases.
      EXPECT_EQ(e.proposalId(), "prop-1");
      EXPECT_EQ(e.documentId(), "doc-1");
      EXPECT_EQ(e.recordProposalId() + "/" + e.recordDocumentId(), c.message);
      EXPECT_EQ(std::string(e.what()), "AI patch preview record does not match proposal/document: " + c.message);
    }
  }
}

// order_index is changed after the preview has been validated, so just a second validation within
// confirm can notice it.
TEST(ConfirmAiPatch, RevalidatesThePreviewDocument) {
  AiPatchPreview preview = previewOf(Json::parse(R"({"viewMode":"preview"})"));
  preview.previewDocument["order_index"] = "first";
  try {
    liro::confirmAiPatch(preview, baseDocument(), Clock::fixedIso(kConfirmAt));
    FAIL() << "expected a refusal";
  } catch (const liro::AiPatchConfirmDocumentValidationError& e) {
    EXPECT_EQ(e.name(), "AiPatchConfirmDocumentValidationError");
    // order_index appears twice because an issue is printed as its path followed by its message,
    // and the message starts with the name as well.
    EXPECT_STREQ(e.what(), "AI patch confirm produced an invalid document: order_index order_index must be a number");
    EXPECT_EQ(liro::describeAiPatchRefusal(e),
              std::optional<std::string>(
                  "AI 패치 적용 결과가 거부되었습니다(스키마 위반): order_index order_index must be a number"));
  }
}

// ---- commit ------------------------------------------------------------------------------------

TEST(CommitAiPatch, StoresTheOutcomeAtTheConfirmationTime) {
  // The persistence starts empty and the current document is passed in, so commit does not depend
  // on finding the document in the store first.
  liro::InMemoryDocumentPersistence persistence;
  const DocumentRecord document = baseDocument();
  const DocumentRecord untouched = document;
  AiPatchPreview preview = liro::previewAiPatch(
      proposalOf(Json::array({metaOperation("op-1", Json::parse(R"({"viewMode":"editor","reviewed":true})"))})),
      document, Clock::fixedIso(kPreviewAt));
  liro::AiPatchConfirmation confirmation =
      liro::commitAiPatch(persistence, preview, document, Clock::fixedIso(kConfirmAt));

  EXPECT_EQ(document, untouched);
  // Ends the test if the time is absent, since the next line dereferences it.
  ASSERT_TRUE(confirmation.record.committedAt.has_value());
  // The document and its record must show the same instant for the commit, so one can be matched
  // with the other.
  EXPECT_EQ(confirmation.document["updated_at"], *confirmation.record.committedAt);
  auto stored = persistence.getDocument("doc-1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, confirmation.document);
  EXPECT_EQ((*stored)["meta_json"]["viewMode"], "editor");
  EXPECT_EQ((*stored)["meta_json"]["reviewed"], true);
  EXPECT_EQ((*stored)["updated_at"], kConfirmAt);

  // The same preview again is stale: the first confirmation moved updated_at.
  EXPECT_THROW(liro::commitAiPatch(persistence, preview, *stored, Clock::fixedIso("2026-03-01T10:06:00.000Z")),
               liro::AiPatchBaseDocumentChangedError);
  // The refused second commit must leave the first outcome in the store.
  EXPECT_EQ(*persistence.getDocument("doc-1"), *stored);
}

// Reads find nothing and writes throw, so a commit gets through confirmation and breaks exactly at
// the write.
class FailingPersistence : public liro::DocumentPersistence {
 public:
  std::optional<DocumentRecord> getDocument(const std::string&) override { return std::nullopt; }
  void putDocument(const DocumentRecord&) override { throw std::runtime_error("disk full"); }
};

TEST(CommitAiPatch, PersistenceFailuresPassThroughUnchanged) {
  FailingPersistence persistence;
  AiPatchPreview preview = previewOf(Json::parse(R"({"viewMode":"preview"})"));
  try {
    liro::commitAiPatch(persistence, preview, baseDocument(), Clock::fixedIso(kConfirmAt));
    FAIL() << "expected the write to fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
    // An error from the store gets no refusal text, so a caller can tell a failed write from a
    // refused patch.
    EXPECT_FALSE(liro::describeAiPatchRefusal(e).has_value());
  }
}

// The current document is newer than the base, so confirmation refuses. The empty store shows that
// confirmation comes before the write.
TEST(CommitAiPatch, ARefusedCommitWritesNothing) {
  liro::InMemoryDocumentPersistence persistence;
  AiPatchPreview preview = previewOf(Json::parse(R"({"viewMode":"preview"})"));
  DocumentRecord current = baseDocument();
  current["updated_at"] = "2026-03-01T10:01:00.000Z";
  EXPECT_THROW(liro::commitAiPatch(persistence, preview, current, Clock::fixedIso(kConfirmAt)),
               liro::AiPatchBaseDocumentChangedError);
  EXPECT_EQ(persistence.size(), 0u);
}

// ---- pasted text -------------------------------------------------------------------------------

TEST(PreviewManualAiPatch, ReadsThenPreviews) {
  // dump(2) gives indented text over several lines, much like a pasted proposal. The result
  // returns both the parsed proposal and the preview made from it.
  const std::string text =
      proposalJson(Json::array({metaOperation("op-1", Json::parse(R"({"viewMode":"editor"})"))})).dump(2);
  liro::ManualAiPatchPreview result = liro::previewManualAiPatch(text, baseDocument(), Clock::fixedIso(kPreviewAt));
  EXPECT_EQ(result.proposal.proposalId, "prop-1");
  EXPECT_EQ(result.preview.previewDocument["meta_json"]["viewMode"], "editor");
  EXPECT_EQ(result.preview.record.createdAt, kPreviewAt);

  // No clock is passed because both calls must throw, and no stamp is looked at.
  EXPECT_THROW(liro::previewManualAiPatch("not json", baseDocument()), liro::ManualAiPatchImportParseError);
  // This proposal agrees with itself, doc-5 in both places, so it gets through the reader and
  // fails at the target check. Preview errors leave previewManualAiPatch with their own type.
  Json foreign = proposalJson(Json::array({metaOperation("op-1", Json::object(), "doc-5")}), "doc-5");
  EXPECT_THROW(liro::previewManualAiPatch(foreign.dump(), baseDocument()), liro::AiPatchTargetMismatchError);
}

// ---- refusal texts -----------------------------------------------------------------------------

TEST(DescribeAiPatchRefusal, KoreanTextsForStoreRefusalsOnly) {
  // Pointers to std::exception let one table hold unrelated error types. The function receives a
  // plain exception reference and has to find the real type at run time.
  struct Case {
    std::string name;
    std::shared_ptr<std::exception> error;
    std::optional<std::string> text;
  };
  // The document and preview_document cases share these issues and still differ in outcome: one
  // gets a text, the other none. The error's type decides, not its content.
  const ValidationIssues issues = {{"title", "title must be a non-empty string"}};
  const std::vector<Case> cases = {
      {"target", std::make_shared<liro::AiPatchTargetMismatchError>("p", "doc-1", "doc-2"),
       "AI 패치가 현재 문서가 아닌 doc-2 문서를 대상으로 합니다."},
      {"record", std::make_shared<liro::AiPatchPreviewRecordMismatchError>("p", "q", "d", "e"),
       "AI 패치 적용이 거부되었습니다: preview 기록이 제안/문서와 일치하지 않습니다."},
      {"state", std::make_shared<liro::AiPatchPreviewStateError>("p", "draft"),
       "AI 패치 적용이 거부되었습니다: preview 상태가 아닙니다(draft)."},
      {"stale", std::make_shared<liro::AiPatchBaseDocumentChangedError>("d", "a", "b"),
       "AI 패치 적용이 거부되었습니다: preview 이후 문서가 변경되었습니다."},
      {"document", std::make_shared<liro::LiroDocumentValidationError>("refused to commit invalid document", issues),
       "AI 패치 저장이 거부되었습니다(스키마 위반): title title must be a non-empty string"},
      {"unsupported", std::make_shared<liro::AiPatchUnsupportedOperationError>("o", "insert_block"), std::nullopt},
      {"value", std::make_shared<liro::AiPatchOperationValueError>("o", "x"), std::nullopt},
      {"preview_document", std::make_shared<liro::AiPatchPreviewDocumentValidationError>(issues), std::nullopt},
      {"plain", std::make_shared<std::runtime_error>("boom"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(liro::describeAiPatchRefusal(*c.error), c.text);
  }
}

}  // namespace
