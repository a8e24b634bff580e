// The proposal format: validation with every finding in a fixed order, the typed form of a valid
// proposal, and reading a proposal from pasted text.
#include <cmath>

#include "patch/ai_patch.h"

namespace liro {

namespace {

// The format admits all three channels; readManualAiPatch afterwards narrows them to the first.
const char* const kChannels[] = {"manual_import", "browser_extension", "local_bridge"};
const char* const kProviders[] = {"chatgpt", "claude", "other"};
const char* const kOperationTypes[] = {kAiPatchInsertBlock,   kAiPatchUpdateBlock,   kAiPatchDeleteBlock,
                                       kAiPatchMoveBlock,     kAiPatchSetFieldValue, kAiPatchSetDocumentMeta};
const char* const kPositions[] = {"before", "after", "inside"};

// The array length is deduced, so a list can grow without changing its callers. A null pointer,
// meaning an absent member, and a value that is not text both count as not allowed, which lets
// callers pass the result of member() directly.
template <std::size_t N>
bool isOneOf(const Json* value, const char* const (&allowed)[N]) {
  if (!value || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  for (const char* candidate : allowed) {
    if (text == candidate) return true;
  }
  return false;
}

bool isBlockOperation(const std::string& type) {
  return type == kAiPatchInsertBlock || type == kAiPatchUpdateBlock || type == kAiPatchDeleteBlock ||
         type == kAiPatchMoveBlock;
}

// A non-negative integer in the sense of Number.isInteger: 3 and 3.0 alike.
bool isNonNegativeInteger(const Json& value) {
  // The parser stores 3 as unsigned and -3 as signed, so most valid steps end here and the signed
  // branch mainly sorts out negatives.
  if (value.is_number_unsigned()) return true;
  if (value.is_number_integer()) return value.get<std::int64_t>() >= 0;
  if (value.is_number_float()) {
    double d = value.get<double>();
    // 3.0 equals its floor and passes, while 2.5 has floor 2 and fails. The finite test is needed
    // because infinity equals its own floor.
    return std::isfinite(d) && d >= 0 && std::floor(d) == d;
  }
  return false;
}

// An empty array passes, as there is no step to object to.
bool isNodePath(const Json& value) {
  if (!value.is_array()) return false;
  for (const auto& step : value) {
    if (!isNonNegativeInteger(step)) return false;
  }
  return true;
}

// Checks only the form of the members, whatever the operation type; whether a member is required
// is decided in checkKindRules. The document_id is not compared with the proposal's here, which is
// left to previewAiPatch.
void checkTargetForm(const Json& target, const std::string& t, ValidationIssues& issues) {
  const Json* documentId = member(target, "document_id");
  if (!documentId || !isNonEmptyString(*documentId)) {
    issues.push_back({t + ".document_id", "document_id must be a non-empty string"});
  }
  const Json* blockId = member(target, "block_id");
  if (blockId && !isBlockId(*blockId)) issues.push_back({t + ".block_id", "block_id must be a stable lblk_ id"});
  const Json* fieldId = member(target, "field_id");
  if (fieldId && !isAllowedFieldId(*fieldId)) {
    issues.push_back({t + ".field_id", "field_id must be an allowed document or block field id"});
  }
  const Json* nodePath = member(target, "node_path");
  if (nodePath && !isNodePath(*nodePath)) {
    issues.push_back({t + ".node_path", "node_path must be a non-negative integer array"});
  }
}

// A missing position is a finding too, since isOneOf refuses a null pointer. Called for inserts
// and moves only, so other kinds may carry any position without a finding.
void checkPosition(const Json* position, const std::string& p, ValidationIssues& issues) {
  if (!isOneOf(position, kPositions)) issues.push_back({p + ".position", "position must be before, after, inside"});
}

bool positionIsInside(const Json* position) { return position && position->is_string() && *position == "inside"; }

// Adds what each kind requires on top of checkTargetForm, so one bad member can be reported by
// both. Needs a known type and an object target. A delete has no rules beyond its block_id, and
// set_document_meta has none here: its value is first examined when the proposal is previewed.
void checkKindRules(const Json& operation, const std::string& type, const Json& target, const std::string& p,
                    ValidationIssues& issues) {
  const std::string t = p + ".target";
  const Json* blockId = member(target, "block_id");
  const Json* position = member(operation, "position");
  const Json* value = member(operation, "value");
  // An absent value is handed on as JSON null, so the block validator reports it like any other
  // wrong value. The conditional yields a temporary, and binding it to a const reference keeps it
  // alive until the function returns.
  const Json& valueOrNull = value ? *value : Json();

  if (isBlockOperation(type)) {
    // Tests only presence, since a malformed id was already reported by checkTargetForm. The
    // document root can receive blocks but cannot itself be updated, deleted or moved.
    if (!blockId) {
      issues.push_back({t + ".block_id", "block operation target must include block_id"});
    } else if (type != kAiPatchInsertBlock && isDocumentRootId(*blockId)) {
      issues.push_back({t + ".block_id", "document root anchor is only valid as an insert or move destination"});
    }
  }

  if (type == kAiPatchInsertBlock) {
    checkPosition(position, p, issues);
    // Independent of the check before it, so an insert at the root without a position gives two
    // findings on the same path: one for the missing position, one for not being inside.
    if (blockId && isDocumentRootId(*blockId) && !positionIsInside(position)) {
      issues.push_back({p + ".position", "document root inserts must use position inside"});
    }
    ValidationIssues block = validateBlockValue(valueOrNull, p + ".value", true);
    issues.insert(issues.end(), block.begin(), block.end());
  } else if (type == kAiPatchUpdateBlock) {
    ValidationIssues block = validateBlockValue(valueOrNull, p + ".value", false);
    issues.insert(issues.end(), block.begin(), block.end());
    const Json* attrs = value ? member(*value, "attrs") : nullptr;
    if (attrs && attrs->is_object()) {
      const Json* id = member(*attrs, kBlockIdAttribute);
      // An absent target block id differs from any id the value carries.
      if (id && (!blockId || *id != *blockId)) {
        issues.push_back({p + ".value.attrs.liroBlockId", "update_block must not change block id"});
      }
    }
  } else if (type == kAiPatchMoveBlock) {
    checkPosition(position, p, issues);
    if (!value || !value->is_object()) {
      issues.push_back({p + ".value", "move_block value must be an object"});
    } else {
      // For a move, target.block_id names the block being moved and value.target_block_id the
      // block that position refers to. The root rule therefore looks at the destination here, not
      // at the target.
      const Json* destination = member(*value, "target_block_id");
      if (!destination || !isBlockId(*destination)) {
        issues.push_back({p + ".value.target_block_id", "move_block value must include a stable target_block_id"});
      }
      if (destination && isDocumentRootId(*destination) && !positionIsInside(position)) {
        issues.push_back({p + ".position", "document root move destinations must use position inside"});
      }
    }
  } else if (type == kAiPatchSetFieldValue) {
    const Json* fieldId = member(target, "field_id");
    // A field_id that is present but not allowed is reported twice: once for its form and once
    // here as an unmet requirement. Only an absent one is reported here alone.
    if (!fieldId || !isAllowedFieldId(*fieldId)) {
      issues.push_back({p + ".target.field_id", "set_field_value target must include an allowed field_id"});
    }
    // Document fields need no block_id. Block fields do, and the root is refused because it is not
    // a stable block.
    if (fieldId && isBlockFieldId(*fieldId) && (!blockId || !isStableBlockId(*blockId))) {
      issues.push_back({p + ".target.block_id", "block field targets must include a stable non-root block_id"});
    }
  }
}

// p is the path of the operation, such as operations.2, and the paths of its members are built
// from it, such as operations.2.target.block_id.
void checkOperation(const Json& operation, const std::string& p, ValidationIssues& issues) {
  if (!operation.is_object()) {
    issues.push_back({p, "operation must be an object"});
    return;
  }
  const Json* opId = member(operation, "op_id");
  if (!opId || !isNonEmptyString(*opId)) issues.push_back({p + ".op_id", "op_id must be a non-empty string"});
  const Json* type = member(operation, "type");
  // True only when type is present and text, which is what makes the dereference in the last line
  // of this function valid.
  const bool knownType = isOneOf(type, kOperationTypes);
  if (!knownType) issues.push_back({p + ".type", "type must be a supported patch operation"});

  const std::string t = p + ".target";
  const Json* target = member(operation, "target");
  if (!target || !target->is_object()) {
    issues.push_back({t, "target must be an object"});
    // Without an object target neither the form checks nor the kind rules have anything to read.
    // Findings on op_id and type have been recorded by then and are kept.
    return;
  }
  checkTargetForm(*target, t, issues);
  if (knownType) checkKindRules(operation, type->get_ref<const std::string&>(), *target, p, issues);
}

// A value of another type is treated as absent. After validation this matters for position, which
// is unchecked for kinds that do not use it: a number there is silently dropped.
std::optional<std::string> optionalString(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// Expects an operation that passed checkOperation; at() throws if target is missing. Both
// node_path and value are copied as JSON without conversion.
AiPatchOperation operationFromJson(const Json& json) {
  AiPatchOperation operation;
  operation.opId = stringMember(json, "op_id");
  operation.type = stringMember(json, "type");
  const Json& target = json.at("target");
  operation.target.documentId = stringMember(target, "document_id");
  operation.target.blockId = optionalString(target, "block_id");
  operation.target.fieldId = optionalString(target, "field_id");
  if (const Json* nodePath = member(target, "node_path")) operation.target.nodePath = *nodePath;
  operation.position = optionalString(json, "position");
  if (const Json* value = member(json, "value")) operation.value = *value;
  return operation;
}

}  // namespace

Json AiPatchOperation::toJson() const {
  Json json = Json::object();
  json["op_id"] = opId;
  json["type"] = type;
  Json targetJson = Json::object();
  targetJson["document_id"] = target.documentId;
  // Optional members are written only when set, so the output passes the same format checks as the
  // input, where an absent member and a null one are not the same.
  if (target.blockId) targetJson["block_id"] = *target.blockId;
  if (target.fieldId) targetJson["field_id"] = *target.fieldId;
  if (target.nodePath) targetJson["node_path"] = *target.nodePath;
  json["target"] = std::move(targetJson);
  if (position) json["position"] = *position;
  if (value) json["value"] = *value;
  return json;
}

Json AiPatchProposal::toJson() const {
  Json json = Json::object();
  json["kind"] = kind;
  json["schema_version"] = schemaVersion;
  json["proposal_id"] = proposalId;
  json["document_id"] = documentId;
  json["created_at"] = createdAt;
  Json sourceJson = Json::object();
  sourceJson["channel"] = source.channel;
  if (source.provider) sourceJson["provider"] = *source.provider;
  json["source"] = std::move(sourceJson);
  Json list = Json::array();
  for (const auto& operation : operations) list.push_back(operation.toJson());
  json["operations"] = std::move(list);
  return json;
}

// Collects findings instead of stopping at the first, so the user sees everything at once. The
// order of the blocks is the order of the findings, and moving one changes the resulting error
// message.
ValidationIssues aiPatchProposalIssues(const Json& value) {
  ValidationIssues issues;
  if (!value.is_object()) {
    // The path $ stands for the whole value. Nothing below can be looked up in something that is
    // not an object, so this is the sole finding.
    issues.push_back({"$", "AI patch proposal must be an object"});
    return issues;
  }
  const Json* kind = member(value, "kind");
  if (!kind || !kind->is_string() || *kind != kAiPatchKind) issues.push_back({"kind", "kind must be liro.ai_patch"});
  const Json* schemaVersion = member(value, "schema_version");
  if (!schemaVersion || !numberEquals(*schemaVersion, 1)) {
    issues.push_back({"schema_version", "schema_version must be 1"});
  }
  for (const char* name : {"proposal_id", "document_id", "created_at"}) {
    const Json* m = member(value, name);
    if (!m || !isNonEmptyString(*m)) issues.push_back({name, std::string(name) + " must be a non-empty string"});
  }

  const Json* source = member(value, "source");
  if (!source || !source->is_object()) {
    issues.push_back({"source", "source must be an object"});
  } else {
    if (!isOneOf(member(*source, "channel"), kChannels)) {
      issues.push_back({"source.channel", "channel must be manual_import, browser_extension, or local_bridge"});
    }
    const Json* provider = member(*source, "provider");
    if (provider && !isOneOf(provider, kProviders)) {
      issues.push_back({"source.provider", "provider must be chatgpt, claude, or other"});
    }
  }

  const Json* operations = member(value, "operations");
  // An empty list is refused as well, so a parsed proposal has at least one operation.
  if (!operations || !operations->is_array() || operations->empty()) {
    issues.push_back({"operations", "operations must be a non-empty array"});
  } else {
    std::size_t index = 0;
    for (const auto& operation : *operations) {
      checkOperation(operation, "operations." + std::to_string(index), issues);
      ++index;
    }
  }

  // A second finding for the version, placed last. Version 2 gives both "must be 1" at the start
  // and "unsupported" at the end, while a missing or textual version gives only the first.
  if (schemaVersion && isNumber(*schemaVersion) && !numberEquals(*schemaVersion, 1)) {
    issues.push_back({"schema_version", "unsupported AI patch schema version"});
  }
  return issues;
}

ValidationResult validateAiPatchProposal(const Json& value) {
  return ValidationResult::fromIssues(value, aiPatchProposalIssues(value));
}

AiPatchProposal parseAiPatchProposal(const Json& value) {
  ValidationIssues issues = aiPatchProposalIssues(value);
  // From here on the value is known to be well formed, so the at() calls and conversions below
  // need no checks of their own. This holds only as long as aiPatchProposalIssues covers each
  // member read here.
  if (!issues.empty()) throw AiPatchProposalValidationError(std::move(issues));
  AiPatchProposal proposal;
  // Validation admits a single kind and version, so the constants are set instead of reading them
  // back; a version given in another numeric form still ends up as the integer 1.
  proposal.kind = kAiPatchKind;
  proposal.schemaVersion = 1;
  proposal.proposalId = stringMember(value, "proposal_id");
  proposal.documentId = stringMember(value, "document_id");
  proposal.createdAt = stringMember(value, "created_at");
  const Json& source = value.at("source");
  proposal.source.channel = stringMember(source, "channel");
  proposal.source.provider = optionalString(source, "provider");
  const Json& operations = value.at("operations");
  proposal.operations.reserve(operations.size());
  for (const auto& operation : operations) proposal.operations.push_back(operationFromJson(operation));
  return proposal;
}

AiPatchProposal readManualAiPatch(std::string_view text) {
  Json parsed;
  try {
    parsed = parseJson(text);
  } catch (const JsonParseError& e) {
    // Keeps a copy of the whole pasted text, because the view may not outlive the caller's buffer
    // while the exception travels upwards.
    throw ManualAiPatchImportParseError(std::string(text), e.what());
  }
  AiPatchProposal proposal = parseAiPatchProposal(parsed);
  // Comes after validation, so an unknown channel is reported as a validation finding, and only a
  // known but different one, such as browser_extension, gets the channel error.
  if (proposal.source.channel != kAiPatchChannelManualImport) {
    throw ManualAiPatchImportChannelError(proposal.source.channel);
  }
  return proposal;
}

}  // namespace liro
