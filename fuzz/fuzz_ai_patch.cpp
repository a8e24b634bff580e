// Fuzzes reading pasted AI patch text and previewing it against a small fixed document, then
// confirming what previews.
#include <cstdint>
#include <string_view>

#include "patch/ai_patch.h"

namespace {

// Sends each input down two independent paths, first as JSON to the proposal validator and then as
// raw text to the preview and commit. A broken promise traps, an expected refusal is caught, and
// an exception of another type escapes and ends the run as a finding. The document is built once
// and shared by all inputs, so nothing may change it.
const liro::DocumentRecord& fixedDocument() {
  static const liro::DocumentRecord document = [] {
    liro::CreateDocumentOptions options;
    options.id = "doc-1";
    options.workspaceId = liro::kLocalWorkspaceId;
    options.title = "Fuzz";
    options.now = "2026-01-01T00:00:00.000Z";
    liro::DocumentRecord record = liro::createDocumentRecord(options);
    record["body_json"] = liro::parseJson(
        R"({"type":"doc","content":[{"type":"paragraph","attrs":{"liroBlockId":"lblk_para1"},"content":[{"type":"text","text":"Hi"}]}]})");
    return record;
  }();
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const liro::DocumentRecord& document = fixedDocument();
  try {
    liro::Json value = liro::parseJson(text);
    auto result = liro::validateAiPatchProposal(value);
    // Traps in both directions: on success with issues listed, and on failure with none.
    if (result.ok != result.issues.empty()) __builtin_trap();
  } catch (const liro::JsonParseError&) {
  }
  try {
    liro::ManualAiPatchPreview manual = liro::previewManualAiPatch(text, document, liro::Clock::fixedMs(1000));
    if (manual.preview.baseDocument != document) __builtin_trap();
    if (!liro::validateDocumentRecord(manual.preview.previewDocument).ok) __builtin_trap();
    // A new store for each input keeps one commit from affecting the next.
    liro::InMemoryDocumentPersistence persistence;
    auto confirmation = liro::commitAiPatch(persistence, manual.preview, document, liro::Clock::fixedMs(2000));
    if (confirmation.record.status != liro::kAiPatchStatusCommitted) __builtin_trap();
  } catch (const liro::LiroError& e) {
    // Called for its own sake, so that wording a refusal is exercised too.
    liro::describeAiPatchRefusal(e);
  }
  return 0;
}
