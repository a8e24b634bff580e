// AI patch proposals of many meta operations on a large document: reading the pasted text, the
// preview, and preview + confirmation + commit. Arguments: operations, blocks.
#include <benchmark/benchmark.h>

#include "model/document_file.h"
#include "patch/ai_patch.h"

namespace {

// Builds a record whose body is uniform and repeatable: block i is a level 2 heading when i is a
// multiple of 20 and a paragraph otherwise, so 2000 blocks hold 100 headings. The id "bench-doc"
// has to stay equal to the document_id that makeProposalJson writes, because the benchmarks below
// preview those proposals against this record.
liro::DocumentRecord makeDocument(int blocks) {
  liro::CreateDocumentOptions options;
  options.id = "bench-doc";
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = "Patch benchmark";
  options.now = "2026-01-01T00:00:00.000Z";
  liro::DocumentRecord document = liro::createDocumentRecord(options);
  // Starting from an explicit array keeps the content an array even when blocks is 0.
  liro::Json content = liro::Json::array();
  for (int i = 0; i < blocks; ++i) {
    liro::Json block = liro::Json::object();
    block["type"] = i % 20 == 0 ? "heading" : "paragraph";
    block["attrs"] = liro::Json::object();
    if (i % 20 == 0) block["attrs"]["level"] = 2;
    // The index makes each block id unique within the document.
    block["attrs"]["liroBlockId"] = "lblk_b" + std::to_string(i);
    // Two text runs per block, the second one bold, so the body holds nested marks as well as
    // plain text.
    block["content"] = liro::Json::array(
        {liro::Json{{"type", "text"}, {"text", "Block " + std::to_string(i) + " with some ordinary text."}},
         liro::Json{{"type", "text"}, {"marks", liro::Json::array({{{"type", "bold"}}})}, {"text", " bold"}}});
    content.push_back(std::move(block));
  }
  // Replaces whatever content the new record was created with, so the body holds exactly the
  // requested number of blocks.
  document["body_json"]["content"] = std::move(content);
  return document;
}

// Each operation sets one review_ member (one of 50, or its own when distinct) and every third
// one also viewMode.
liro::Json makeProposalJson(int operations, bool distinctMembers = false) {
  liro::Json list = liro::Json::array();
  for (int i = 0; i < operations; ++i) {
    liro::Json value = liro::Json::object();
    // With the default, operation 53 sets review_3 to 53, and 1000 operations write each of the 50
    // members 20 times. With distinctMembers it sets review_53, so the meta grows with every
    // operation.
    value["review_" + std::to_string(distinctMembers ? i : i % 50)] = i;
    // Multiples of 3 alternate between even and odd, so operations 0, 3 and 6 set split, editor
    // and split: each write of viewMode differs from the one before it.
    if (i % 3 == 0) value["viewMode"] = i % 2 == 0 ? "split" : "editor";
    list.push_back(liro::Json{{"op_id", "op-" + std::to_string(i)},
                              {"type", "set_document_meta"},
                              {"target", {{"document_id", "bench-doc"}}},
                              {"value", std::move(value)}});
  }
  return liro::Json{{"kind", "liro.ai_patch"},
                    {"schema_version", 1},
                    {"proposal_id", "bench-proposal"},
                    {"document_id", "bench-doc"},
                    {"created_at", "2026-01-01T00:00:00.000Z"},
                    {"source", {{"channel", "manual_import"}, {"provider", "other"}}},
                    {"operations", std::move(list)}};
}

void BM_ReadManualAiPatch(benchmark::State& state) {
  // Serialized before the loop, so only the reading of the text is timed.
  const std::string text = liro::stringifyJson(makeProposalJson(static_cast<int>(state.range(0))), true);
  for (auto _ : state) {
    liro::AiPatchProposal proposal = liro::readManualAiPatch(text);
    benchmark::DoNotOptimize(proposal);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadManualAiPatch)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PreviewAiPatch(benchmark::State& state) {
  // Parsing and building the document stay outside the loop; the time is that of the preview
  // alone.
  const liro::AiPatchProposal proposal = liro::parseAiPatchProposal(makeProposalJson(static_cast<int>(state.range(0))));
  const liro::DocumentRecord document = makeDocument(static_cast<int>(state.range(1)));
  const liro::Clock clock = liro::Clock::fixedIso("2026-02-01T00:00:00.000Z");
  for (auto _ : state) {
    liro::AiPatchPreview preview = liro::previewAiPatch(proposal, document, clock);
    benchmark::DoNotOptimize(preview);
  }
}
// The second pair doubles the operations and the third doubles the blocks, each against the first,
// so the cost of either can be told apart.
BENCHMARK(BM_PreviewAiPatch)
    ->Args({1000, 2000})
    ->Args({2000, 2000})
    ->Args({1000, 4000})
    ->Unit(benchmark::kMillisecond);

// The whole Apply path: preview, confirmation against the unchanged document, and the commit.
void BM_PreviewAndApplyAiPatch(benchmark::State& state) {
  const liro::AiPatchProposal proposal = liro::parseAiPatchProposal(makeProposalJson(static_cast<int>(state.range(0))));
  const liro::DocumentRecord document = makeDocument(static_cast<int>(state.range(1)));
  const liro::Clock previewClock = liro::Clock::fixedIso("2026-02-01T00:00:00.000Z");
  // Five seconds after the preview clock, so the confirmation carries a later time than the
  // preview it confirms.
  const liro::Clock confirmClock = liro::Clock::fixedIso("2026-02-01T00:00:05.000Z");
  // One store takes the commits of all iterations, while every preview starts again from the same
  // const document.
  liro::InMemoryDocumentPersistence persistence;
  for (auto _ : state) {
    liro::AiPatchPreview preview = liro::previewAiPatch(proposal, document, previewClock);
    liro::AiPatchConfirmation confirmation = liro::commitAiPatch(persistence, preview, document, confirmClock);
    benchmark::DoNotOptimize(confirmation);
  }
}
BENCHMARK(BM_PreviewAndApplyAiPatch)
    ->Args({1000, 2000})
    ->Args({2000, 2000})
    ->Args({1000, 4000})
    ->Unit(benchmark::kMillisecond);

// Growth with the size of the meta: every operation adds a member of its own.
void BM_PreviewAiPatchGrowingMeta(benchmark::State& state) {
  const int operations = static_cast<int>(state.range(0));
  const liro::AiPatchProposal proposal = liro::parseAiPatchProposal(makeProposalJson(operations, true));
  // The body stays at 200 blocks, so growth in the time comes from the operations and the members
  // they add.
  const liro::DocumentRecord document = makeDocument(200);
  const liro::Clock clock = liro::Clock::fixedIso("2026-02-01T00:00:00.000Z");
  for (auto _ : state) {
    liro::AiPatchPreview preview = liro::previewAiPatch(proposal, document, clock);
    benchmark::DoNotOptimize(preview);
  }
  // Gives Complexity() the N for its curve fit. The sizes grow fourfold, so linear work takes
  // about 4 times as long per step and quadratic work about 16 times.
  state.SetComplexityN(operations);
}
BENCHMARK(BM_PreviewAiPatchGrowingMeta)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
