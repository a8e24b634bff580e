// AI patch proposals: the pasted JSON format with its full validation, and the preview,
// confirmation and commit of a proposal against the open document. Nothing in a proposal is
// written without a preview and a confirmation made while the document is still as previewed.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/json.h"
#include "model/document.h"
#include "model/document_file.h"

namespace liro {

inline constexpr const char* kAiPatchKind = "liro.ai_patch";
inline constexpr const char* kAiPatchChannelManualImport = "manual_import";

// The six operation kinds; the first four address blocks.
inline constexpr const char* kAiPatchInsertBlock = "insert_block";
inline constexpr const char* kAiPatchUpdateBlock = "update_block";
inline constexpr const char* kAiPatchDeleteBlock = "delete_block";
inline constexpr const char* kAiPatchMoveBlock = "move_block";
inline constexpr const char* kAiPatchSetFieldValue = "set_field_value";
inline constexpr const char* kAiPatchSetDocumentMeta = "set_document_meta";

// Preview record states.
inline constexpr const char* kAiPatchStatusPreviewed = "previewed";
inline constexpr const char* kAiPatchStatusCommitted = "committed";

// ---- the proposal ------------------------------------------------------------------------------

// Where a proposal came from: channel is manual_import, browser_extension or local_bridge.
struct AiPatchSource {
  std::string channel;
  std::optional<std::string> provider;  // chatgpt, claude or other
};

// What one operation addresses. Only document_id is always present.
struct AiPatchTarget {
  std::string documentId;
  std::optional<std::string> blockId;
  std::optional<std::string> fieldId;
  std::optional<Json> nodePath;  // a list of non-negative integers; read by no operation yet
};

// One proposed change. position matters for insert_block and move_block only; value is kept as
// given (absent for a delete).
struct AiPatchOperation {
  std::string opId;
  std::string type;
  AiPatchTarget target;
  std::optional<std::string> position;  // kept only when it is text
  std::optional<Json> value;

  // {op_id, type, target, position?, value?} with the proposal's member names.
  Json toJson() const;
};

// A validated proposal; build one with parseAiPatchProposal or readManualAiPatch.
struct AiPatchProposal {
  std::string kind = kAiPatchKind;
  int schemaVersion = 1;
  std::string proposalId;
  std::string documentId;
  std::string createdAt;
  AiPatchSource source;
  std::vector<AiPatchOperation> operations;  // applied in this order

  // {kind, schema_version, proposal_id, document_id, created_at, source, operations}.
  Json toJson() const;
};

// The proposal failed validation; issues() holds every finding in order.
class AiPatchProposalValidationError : public LiroError {
 public:
  explicit AiPatchProposalValidationError(ValidationIssues issues)
      : LiroError("AiPatchProposalValidationError", "Invalid AI patch proposal: " + formatIssues(issues), {},
                  issues) {}
};

// The pasted text is not JSON; the message ends with the parser's description of the failure.
class ManualAiPatchImportParseError : public LiroError {
 public:
  ManualAiPatchImportParseError(std::string sourceText, const std::string& parserMessage)
      : LiroError("ManualAiPatchImportParseError", "Manual AI patch import must be valid JSON: " + parserMessage),
        sourceText_(std::move(sourceText)) {}
  const std::string& sourceText() const { return sourceText_; }

 private:
  std::string sourceText_;
};

// Pasted proposals must come from the manual_import channel.
class ManualAiPatchImportChannelError : public LiroError {
 public:
  explicit ManualAiPatchImportChannelError(std::string channel)
      : LiroError("ManualAiPatchImportChannelError",
                  "Manual AI patch import only accepts source.channel=manual_import, got " + channel),
        channel_(std::move(channel)) {}
  const std::string& channel() const { return channel_; }

 private:
  std::string channel_;
};

// Every finding of the proposal format, in the fixed order; never throws.
ValidationResult validateAiPatchProposal(const Json& value);
// The findings of validateAiPatchProposal without copying the value.
ValidationIssues aiPatchProposalIssues(const Json& value);
// Throws AiPatchProposalValidationError when validation fails.
AiPatchProposal parseAiPatchProposal(const Json& value);
// JSON text → proposal of the manual_import channel. The text is not trimmed. Throws
// ManualAiPatchImportParseError, AiPatchProposalValidationError or ManualAiPatchImportChannelError.
AiPatchProposal readManualAiPatch(std::string_view text);

// ---- preview, confirmation, commit -------------------------------------------------------------

// The bookkeeping of one preview: "previewed", then "committed" after a confirmation.
struct AiPatchPreviewRecord {
  std::string proposalId;
  std::string documentId;
  std::string status = kAiPatchStatusPreviewed;
  std::string createdAt;
  std::string updatedAt;
  std::optional<std::string> committedAt;

  // {proposal_id, document_id, status, created_at, updated_at[, committed_at]}.
  Json toJson() const;
};

// A proposal applied to a copy of the open document. baseDocument is the document as it was when
// previewed (a deep copy); previewDocument the validated outcome.
struct AiPatchPreview {
  AiPatchProposal proposal;
  DocumentRecord baseDocument;
  DocumentRecord previewDocument;
  AiPatchPreviewRecord record;
  std::vector<AiPatchOperation> appliedOperations;

  // {proposal, baseDocument, previewDocument, record, appliedOperations}.
  Json toJson() const;
};

// A confirmed preview: document is the outcome stamped with the confirmation time (after
// commitAiPatch, the stored record); record has status "committed".
struct AiPatchConfirmation {
  AiPatchProposal proposal;
  DocumentRecord baseDocument;
  DocumentRecord document;
  AiPatchPreviewRecord record;
  std::vector<AiPatchOperation> appliedOperations;

  Json toJson() const;
};

// What previewManualAiPatch returns: the proposal read from the text and its preview.
struct ManualAiPatchPreview {
  AiPatchProposal proposal;
  AiPatchPreview preview;
};

// The proposal, or one of its operations, addresses another document than the open one.
class AiPatchTargetMismatchError : public LiroError {
 public:
  AiPatchTargetMismatchError(std::string proposalId, std::string documentId, std::string targetDocumentId);
  const std::string& proposalId() const { return proposalId_; }
  const std::string& documentId() const { return documentId_; }  // the open document's id
  const std::string& targetDocumentId() const { return targetDocumentId_; }

 private:
  std::string proposalId_, documentId_, targetDocumentId_;
};

// An operation kind that cannot be previewed in this version (anything but set_document_meta).
class AiPatchUnsupportedOperationError : public LiroError {
 public:
  AiPatchUnsupportedOperationError(std::string opId, std::string operationType);
  const std::string& opId() const { return opId_; }
  const std::string& operationType() const { return operationType_; }

 private:
  std::string opId_, operationType_;
};

// An operation's value cannot be applied; detail() says why.
class AiPatchOperationValueError : public LiroError {
 public:
  AiPatchOperationValueError(std::string opId, std::string detail);
  const std::string& opId() const { return opId_; }
  const std::string& detail() const { return detail_; }

  static constexpr const char* kRequiresObject = "set_document_meta requires an object value";
  // Laying import_preview over the meta would turn a stored document into an import preview.
  static constexpr const char* kImportPreviewLocked = "set_document_meta cannot change import_preview";

 private:
  std::string opId_, detail_;
};

class AiPatchPreviewDocumentValidationError : public LiroError {
 public:
  explicit AiPatchPreviewDocumentValidationError(ValidationIssues issues)
      : LiroError("AiPatchPreviewDocumentValidationError",
                  "AI patch preview produced an invalid document: " + formatIssues(issues), {}, issues) {}
};

class AiPatchConfirmDocumentValidationError : public LiroError {
 public:
  explicit AiPatchConfirmDocumentValidationError(ValidationIssues issues)
      : LiroError("AiPatchConfirmDocumentValidationError",
                  "AI patch confirm produced an invalid document: " + formatIssues(issues), {}, issues) {}
};

// Only a "previewed" record can be confirmed.
class AiPatchPreviewStateError : public LiroError {
 public:
  AiPatchPreviewStateError(std::string proposalId, std::string status);
  const std::string& proposalId() const { return proposalId_; }
  const std::string& status() const { return status_; }

 private:
  std::string proposalId_, status_;
};

// The preview's record, proposal and documents do not belong together.
class AiPatchPreviewRecordMismatchError : public LiroError {
 public:
  AiPatchPreviewRecordMismatchError(std::string proposalId, std::string recordProposalId, std::string documentId,
                                    std::string recordDocumentId);
  const std::string& proposalId() const { return proposalId_; }
  const std::string& recordProposalId() const { return recordProposalId_; }
  const std::string& documentId() const { return documentId_; }  // the base document's id
  const std::string& recordDocumentId() const { return recordDocumentId_; }

 private:
  std::string proposalId_, recordProposalId_, documentId_, recordDocumentId_;
};

// The current document is not the one previewed any more (another id or updated_at).
class AiPatchBaseDocumentChangedError : public LiroError {
 public:
  AiPatchBaseDocumentChangedError(std::string documentId, std::string baseUpdatedAt, std::string currentUpdatedAt);
  const std::string& documentId() const { return documentId_; }
  const std::string& baseUpdatedAt() const { return baseUpdatedAt_; }
  const std::string& currentUpdatedAt() const { return currentUpdatedAt_; }

 private:
  std::string documentId_, baseUpdatedAt_, currentUpdatedAt_;
};

// Applies every operation of a valid proposal to a copy of the document; the document given is
// not modified and nothing is written. Reads the clock once. Throws AiPatchTargetMismatchError,
// AiPatchUnsupportedOperationError, AiPatchOperationValueError or
// AiPatchPreviewDocumentValidationError.
AiPatchPreview previewAiPatch(const AiPatchProposal& proposal, const DocumentRecord& document,
                              const Clock& now = Clock::system());

// Checks the preview against the current document and validates the outcome stamped with one
// clock reading. Writes nothing. Throws AiPatchPreviewStateError,
// AiPatchPreviewRecordMismatchError, AiPatchBaseDocumentChangedError or
// AiPatchConfirmDocumentValidationError.
AiPatchConfirmation confirmAiPatch(const AiPatchPreview& preview, const DocumentRecord& current,
                                   const Clock& now = Clock::system());
// The same with the preview's own base document as the current one.
AiPatchConfirmation confirmAiPatch(const AiPatchPreview& preview, const Clock& now = Clock::system());

// confirmAiPatch, then commitDocument of the outcome with updated_at = the record's committed_at.
// Returns the confirmation whose document is the stored record. Throws what confirmAiPatch and
// commitDocument throw; errors of the persistence pass through unchanged.
AiPatchConfirmation commitAiPatch(DocumentPersistence& persistence, const AiPatchPreview& preview,
                                  const DocumentRecord& current, const Clock& now = Clock::system());

// readManualAiPatch, then previewAiPatch. Throws the errors of both.
ManualAiPatchPreview previewManualAiPatch(std::string_view text, const DocumentRecord& document,
                                          const Clock& now = Clock::system());

// The Korean refusal text the document store records for a patch refusal, or none for errors
// the store classifies as storage failures.
std::optional<std::string> describeAiPatchRefusal(const std::exception& error);

}  // namespace liro
