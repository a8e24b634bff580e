// Preview, confirmation and commit of a proposal, and the refusal texts the document store shows.
#include <unordered_map>
#include <utility>

#include "patch/ai_patch.h"

namespace liro {

namespace {

// Returns a reference into the document, so it stays valid only while that document lives and its
// id is left alone. A missing or non-text id gives a reference to the static empty string, which
// outlives the call where a local one would not.
const std::string& idOf(const DocumentRecord& document) {
  static const std::string empty;
  const Json* id = member(document, "id");
  return id && id->is_string() ? id->get_ref<const std::string&>() : empty;
}

std::string updatedAtOf(const DocumentRecord& document) { return stringMember(document, "updated_at"); }

// A prefix match, so findings on meta_json itself and on anything nested below it, such as
// meta_json.title, both count as meta findings.
bool isMetaPath(const std::string& path) { return path.rfind("meta_json", 0) == 0; }

// The findings of the document validator split in two: everything but meta_json (which the
// meta operations never touch, so it is checked once) and the meta_json checks, which come last
// in the validator's order and are run again after every operation.
ValidationIssues nonMetaIssues(const DocumentRecord& document) {
  // Must run after updated_at has been stamped, because the result is reused for each operation
  // and has to describe the record as it will be previewed.
  ValidationIssues all = documentRecordIssues(document);
  ValidationIssues kept;
  for (auto& issue : all) {
    if (!isMetaPath(issue.path)) kept.push_back(std::move(issue));
  }
  return kept;
}

ValidationIssues metaIssues(Json& meta) {
  // The meta is moved into a small record for the check and back, so a large meta_json (search
  // index, import report) is not copied once per operation.
  Json probe = Json::object();
  // The probe has no other record members, so whatever the validator says about those is dropped
  // by the filter below. The reference meta keeps naming the same slot in the caller's record
  // throughout. An exception between the two moves would leave that slot without its content,
  // which is tolerable because the caller works on a copy that is discarded with the exception.
  probe["meta_json"] = std::move(meta);
  ValidationIssues all = documentRecordIssues(probe);
  meta = std::move(probe["meta_json"]);
  ValidationIssues kept;
  for (auto& issue : all) {
    if (isMetaPath(issue.path)) kept.push_back(std::move(issue));
  }
  return kept;
}

// Lays objects over a meta map member by member: top-level members replace, new ones are
// appended. The ordered map finds members by a linear search, so positions are indexed once and
// many operations adding many members stay linear.
class MetaOverlay {
 public:
  // The meta must already be an object here, since get_ref throws on another type. The overlay
  // keeps a reference, so the meta has to outlive it, and members may be added only through
  // layOver or the index goes out of step.
  explicit MetaOverlay(Json& meta) : meta_(meta) {
    const auto& members = meta_.get_ref<Json::object_t&>();
    positions_.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) positions_.emplace((members.begin() + i)->first, i);
  }

  // Nested objects are replaced whole, not merged. With meta {a:1, b:2} the index is a→0, b→1;
  // laying over {b:3, c:4} overwrites slot 1 and appends c at slot 2, giving {a:1, b:3, c:4}. No
  // member is ever removed, so stored positions stay right from one operation to the next.
  void layOver(const Json& value) {
    // The object is looked up again each time: the validator may move the meta in and out.
    auto& members = meta_.get_ref<Json::object_t&>();
    for (const auto& kv : value.get_ref<const Json::object_t&>()) {
      auto found = positions_.find(kv.first);
      if (found != positions_.end()) {
        (members.begin() + found->second)->second = kv.second;
      } else {
        // The size is read before the append, so it is the slot the new member is about to take.
        // Swapping the two lines would index it one too far.
        positions_.emplace(kv.first, members.size());
        members.emplace_back(kv.first, kv.second);
      }
    }
  }

 private:
  Json& meta_;
  std::unordered_map<std::string, std::size_t> positions_;
};

// Every operation must be previewable before any is applied.
void checkPreviewable(const AiPatchProposal& proposal) {
  // Stops at the first operation that fails, in proposal order. The object check also protects
  // MetaOverlay::layOver, which dereferences the value and reads it as an object without testing
  // it again.
  for (const auto& operation : proposal.operations) {
    if (operation.type != kAiPatchSetDocumentMeta) {
      throw AiPatchUnsupportedOperationError(operation.opId, operation.type);
    }
    if (!operation.value || !operation.value->is_object()) {
      throw AiPatchOperationValueError(operation.opId, AiPatchOperationValueError::kRequiresObject);
    }
    // Only the import flow may mark a document as an import preview: laid over a stored
    // document's meta, the mark would turn it into a preview that the store never saves again.
    if (operation.value->contains("import_preview")) {
      throw AiPatchOperationValueError(operation.opId, AiPatchOperationValueError::kImportPreviewLocked);
    }
  }
}

}  // namespace

// ---- errors ------------------------------------------------------------------------------------

AiPatchTargetMismatchError::AiPatchTargetMismatchError(std::string proposalId, std::string documentId,
                                                       std::string targetDocumentId)
    : LiroError("AiPatchTargetMismatchError",
                "AI patch " + proposalId + " targets document " + targetDocumentId + ", not " + documentId),
      proposalId_(std::move(proposalId)),
      documentId_(std::move(documentId)),
      targetDocumentId_(std::move(targetDocumentId)) {}

// The base class is initialised before the members, so the message is built from the arguments
// before they are moved from. The other error constructors here depend on the same order.
AiPatchUnsupportedOperationError::AiPatchUnsupportedOperationError(std::string opId, std::string operationType)
    : LiroError("AiPatchUnsupportedOperationError",
                "AI patch operation " + opId + " is not previewable yet: " + operationType),
      opId_(std::move(opId)),
      operationType_(std::move(operationType)) {}

AiPatchOperationValueError::AiPatchOperationValueError(std::string opId, std::string detail)
    : LiroError("AiPatchOperationValueError", "AI patch operation " + opId + " has invalid value: " + detail),
      opId_(std::move(opId)),
      detail_(std::move(detail)) {}

AiPatchPreviewStateError::AiPatchPreviewStateError(std::string proposalId, std::string status)
    : LiroError("AiPatchPreviewStateError",
                "AI patch preview " + proposalId + " must be previewed before confirm, got " + status),
      proposalId_(std::move(proposalId)),
      status_(std::move(status)) {}

// The message names only the two ids of the record; the ids they were held against are available
// through proposalId() and documentId().
AiPatchPreviewRecordMismatchError::AiPatchPreviewRecordMismatchError(std::string proposalId,
                                                                     std::string recordProposalId,
                                                                     std::string documentId,
                                                                     std::string recordDocumentId)
    : LiroError("AiPatchPreviewRecordMismatchError",
                "AI patch preview record does not match proposal/document: " + recordProposalId + "/" +
                    recordDocumentId),
      proposalId_(std::move(proposalId)),
      recordProposalId_(std::move(recordProposalId)),
      documentId_(std::move(documentId)),
      recordDocumentId_(std::move(recordDocumentId)) {}

AiPatchBaseDocumentChangedError::AiPatchBaseDocumentChangedError(std::string documentId, std::string baseUpdatedAt,
                                                                 std::string currentUpdatedAt)
    : LiroError("AiPatchBaseDocumentChangedError", "AI patch preview base is stale for document " + documentId +
                                                       ": expected " + baseUpdatedAt + ", got " + currentUpdatedAt),
      documentId_(std::move(documentId)),
      baseUpdatedAt_(std::move(baseUpdatedAt)),
      currentUpdatedAt_(std::move(currentUpdatedAt)) {}

// ---- records -----------------------------------------------------------------------------------

Json AiPatchPreviewRecord::toJson() const {
  Json json = Json::object();
  json["proposal_id"] = proposalId;
  json["document_id"] = documentId;
  json["status"] = status;
  json["created_at"] = createdAt;
  json["updated_at"] = updatedAt;
  // Left out rather than written as null while the preview is unconfirmed, so the presence of the
  // member marks a committed record.
  if (committedAt) json["committed_at"] = *committedAt;
  return json;
}

namespace {
Json operationsToJson(const std::vector<AiPatchOperation>& operations) {
  Json list = Json::array();
  for (const auto& operation : operations) list.push_back(operation.toJson());
  return list;
}
}  // namespace

// The outer member names are in camel case, while the nested proposal, record and operations keep
// the snake case names of the proposal format. Readers of this JSON have to expect both.
Json AiPatchPreview::toJson() const {
  Json json = Json::object();
  json["proposal"] = proposal.toJson();
  json["baseDocument"] = baseDocument;
  json["previewDocument"] = previewDocument;
  json["record"] = record.toJson();
  json["appliedOperations"] = operationsToJson(appliedOperations);
  return json;
}

Json AiPatchConfirmation::toJson() const {
  Json json = Json::object();
  json["proposal"] = proposal.toJson();
  json["baseDocument"] = baseDocument;
  json["document"] = document;
  json["record"] = record.toJson();
  json["appliedOperations"] = operationsToJson(appliedOperations);
  return json;
}

// ---- preview -----------------------------------------------------------------------------------

AiPatchPreview previewAiPatch(const AiPatchProposal& proposal, const DocumentRecord& document,
                              const Clock& now) {
  // Refers to the caller's document, not to the working copy, so it is still usable after working
  // has been moved into the preview.
  const std::string& documentId = idOf(document);
  if (proposal.documentId != documentId) {
    throw AiPatchTargetMismatchError(proposal.proposalId, documentId, proposal.documentId);
  }
  // An operation carries its own document id, which the format check does not compare with the
  // proposal's. One stray operation refuses the whole proposal.
  for (const auto& operation : proposal.operations) {
    if (operation.target.documentId != documentId) {
      throw AiPatchTargetMismatchError(proposal.proposalId, documentId, operation.target.documentId);
    }
  }
  checkPreviewable(proposal);

  const std::string timestamp = now.nowIso();
  // All changes go to this copy. The record is also refused if it is not an object, because access
  // by member name below would turn null into an object and throw on other types.
  DocumentRecord working = document;
  if (!working.is_object()) throw AiPatchPreviewDocumentValidationError(documentRecordIssues(working));
  // With no operations the copy stays as it is: updated_at is not stamped and the validator does
  // not run. parseAiPatchProposal refuses an empty list, so this concerns proposals built by hand.
  if (!proposal.operations.empty()) {
    // Every operation stamps the same time and changes only meta_json, so the rest of the record
    // is checked once; each operation then re-checks the meta it produced.
    working["updated_at"] = timestamp;
    const ValidationIssues fixedIssues = nonMetaIssues(working);
    // The reference is held over the whole loop, so no member may be added to working from here
    // on: the ordered map stores its members in a vector, and growth would leave meta and the
    // overlay dangling. The lookup itself adds a missing meta_json as null, which the next line
    // turns into an empty object.
    Json& meta = working["meta_json"];
    if (!meta.is_object()) meta = Json::object();
    MetaOverlay overlay(meta);
    for (const auto& operation : proposal.operations) {
      overlay.layOver(*operation.value);
      // Other findings first, then meta findings, which keeps the validator's own order. A fault
      // elsewhere in the record therefore refuses the first operation even if its meta is fine.
      ValidationIssues issues = fixedIssues;
      ValidationIssues metaFindings = metaIssues(meta);
      issues.insert(issues.end(), metaFindings.begin(), metaFindings.end());
      // Checked after each operation, so a step that leaves the meta invalid is refused even when
      // a later operation would have repaired it.
      if (!issues.empty()) throw AiPatchPreviewDocumentValidationError(std::move(issues));
    }
  }

  AiPatchPreview preview;
  preview.proposal = proposal;
  // Keeps the document as it was before the stamp; confirmAiPatch compares its id and updated_at
  // with the current document.
  preview.baseDocument = document;
  preview.previewDocument = std::move(working);
  preview.record.proposalId = proposal.proposalId;
  preview.record.documentId = documentId;
  preview.record.status = kAiPatchStatusPreviewed;
  preview.record.createdAt = timestamp;
  preview.record.updatedAt = timestamp;
  preview.appliedOperations = proposal.operations;
  return preview;
}

ManualAiPatchPreview previewManualAiPatch(std::string_view text, const DocumentRecord& document, const Clock& now) {
  AiPatchProposal proposal = readManualAiPatch(text);
  AiPatchPreview preview = previewAiPatch(proposal, document, now);
  // The preview already holds its own copy of the proposal, so the local one can be moved out
  // here.
  return ManualAiPatchPreview{std::move(proposal), std::move(preview)};
}

// ---- confirmation and commit -------------------------------------------------------------------

AiPatchConfirmation confirmAiPatch(const AiPatchPreview& preview, const DocumentRecord& current, const Clock& now) {
  const AiPatchPreviewRecord& record = preview.record;
  // The preview is const and its record stays "previewed" after a confirmation. Only the returned
  // record says "committed", so the caller has to carry that one forward for this check to refuse
  // a repeat.
  if (record.status != kAiPatchStatusPreviewed) {
    throw AiPatchPreviewStateError(record.proposalId, record.status);
  }
  const std::string& baseId = idOf(preview.baseDocument);
  // Record, proposal, base and outcome must all agree before the current document is looked at,
  // since the staleness check below relies on the base being the right one.
  if (record.proposalId != preview.proposal.proposalId || record.documentId != baseId ||
      idOf(preview.previewDocument) != baseId) {
    throw AiPatchPreviewRecordMismatchError(preview.proposal.proposalId, record.proposalId, baseId,
                                            record.documentId);
  }
  const std::string baseUpdatedAt = updatedAtOf(preview.baseDocument);
  const std::string currentUpdatedAt = updatedAtOf(current);
  // The times are compared as text, so any different spelling counts as a change. If the base says
  // 10:00 and the current document 10:05, the preview is refused instead of overwriting the edit
  // made in between.
  if (idOf(current) != baseId || currentUpdatedAt != baseUpdatedAt) {
    throw AiPatchBaseDocumentChangedError(baseId, baseUpdatedAt, currentUpdatedAt);
  }

  const std::string timestamp = now.nowIso();
  DocumentRecord document = preview.previewDocument;
  document["updated_at"] = timestamp;
  // The operations are not applied again; the previewed outcome is taken over with a new time. It
  // is validated once more because of that stamp, and because the preview is a plain struct that
  // may have been altered or, with no operations, never validated.
  ValidationIssues issues = documentRecordIssues(document);
  if (!issues.empty()) throw AiPatchConfirmDocumentValidationError(std::move(issues));

  AiPatchConfirmation confirmation;
  confirmation.proposal = preview.proposal;
  confirmation.baseDocument = preview.baseDocument;
  confirmation.document = std::move(document);
  // Copies the record first so that its ids and created_at survive, then overwrites the state and
  // times.
  confirmation.record = record;
  confirmation.record.status = kAiPatchStatusCommitted;
  confirmation.record.updatedAt = timestamp;
  confirmation.record.committedAt = timestamp;
  confirmation.appliedOperations = preview.appliedOperations;
  return confirmation;
}

// The base is compared with itself here, so the staleness check cannot fail. Use the other
// overload when the open document may have changed since the preview.
AiPatchConfirmation confirmAiPatch(const AiPatchPreview& preview, const Clock& now) {
  return confirmAiPatch(preview, preview.baseDocument, now);
}

AiPatchConfirmation commitAiPatch(DocumentPersistence& persistence, const AiPatchPreview& preview,
                                  const DocumentRecord& current, const Clock& now) {
  // Runs before the persistence is used, so a refused confirmation leaves storage untouched.
  AiPatchConfirmation confirmation = confirmAiPatch(preview, current, now);
  const std::string committedAt = confirmation.record.committedAt.value_or(confirmation.record.updatedAt);
  // A clock frozen at the confirmation time, so the stored updated_at equals the record's
  // committed_at. Passing now on would allow a second, later reading.
  const Clock fixed = Clock::fixedIso(committedAt);
  confirmation.document = commitDocument(persistence, confirmation.document, fixed);
  return confirmation;
}

// ---- refusal texts -----------------------------------------------------------------------------

std::optional<std::string> describeAiPatchRefusal(const std::exception& error) {
  if (dynamic_cast<const AiPatchBaseDocumentChangedError*>(&error)) {
    return "AI 패치 적용이 거부되었습니다: preview 이후 문서가 변경되었습니다.";
  }
  if (auto* state = dynamic_cast<const AiPatchPreviewStateError*>(&error)) {
    return "AI 패치 적용이 거부되었습니다: preview 상태가 아닙니다(" + state->status() + ").";
  }
  if (dynamic_cast<const AiPatchPreviewRecordMismatchError*>(&error)) {
    return "AI 패치 적용이 거부되었습니다: preview 기록이 제안/문서와 일치하지 않습니다.";
  }
  if (auto* target = dynamic_cast<const AiPatchTargetMismatchError*>(&error)) {
    return "AI 패치가 현재 문서가 아닌 " + target->targetDocumentId() + " 문서를 대상으로 합니다.";
  }
  if (auto* confirm = dynamic_cast<const AiPatchConfirmDocumentValidationError*>(&error)) {
    return "AI 패치 적용 결과가 거부되었습니다(스키마 위반): " + formatIssues(confirm->issues());
  }
  // Worded as a refused save, unlike the case above, where the outcome was already refused at
  // confirmation.
  if (auto* document = dynamic_cast<const LiroDocumentValidationError*>(&error)) {
    return "AI 패치 저장이 거부되었습니다(스키마 위반): " + formatIssues(document->issues());
  }
  // Reached by every error not matched above, among them unsupported operations, unusable
  // operation values, invalid preview documents and the errors of reading a proposal. A caller
  // that shows those needs a text of its own.
  return std::nullopt;
}

}  // namespace liro
