// Reading and writing a 10 MB .liro file: parse + validate, and serialise.
#include <benchmark/benchmark.h>

#include "model/document_file.h"

namespace {

// Fills a new record with generated paragraphs until their own JSON sizes add up to targetBytes.
// Every tenth one is a heading, and each holds a plain, a bold and a linked text run. The sum
// leaves out the rest of the record, so the file text is not exactly targetBytes long.
liro::DocumentRecord makeLargeDocument(std::size_t targetBytes) {
  liro::CreateDocumentOptions options;
  options.id = "bench";
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = "Benchmark document";
  options.now = "2026-01-01T00:00:00.000Z";
  liro::DocumentRecord document = liro::createDocumentRecord(options);
  liro::Json content = liro::Json::array();
  std::size_t bytes = 0;
  // The size reached ends the loop, not a count of paragraphs. A target of 0 gives an empty
  // content array.
  for (int i = 0; bytes < targetBytes; ++i) {
    liro::Json paragraph = {
        {"type", i % 10 == 0 ? "heading" : "paragraph"},
        {"content", liro::Json::array({
                        {{"type", "text"}, {"text", "Paragraph " + std::to_string(i) + " of plain text, 한국어 포함. "}},
                        {{"type", "text"}, {"marks", liro::Json::array({{{"type", "bold"}}})}, {"text", "bold part"}},
                        {{"type", "text"},
                         {"marks", liro::Json::array({{{"type", "link"},
                                                       {"attrs", {{"href", "https://example.com/" + std::to_string(i)},
                                                                  {"target", "_blank"},
                                                                  {"rel", "noopener noreferrer nofollow"},
                                                                  {"class", nullptr},
                                                                  {"title", nullptr}}}}})},
                         {"text", " and a link"}},
                    })}};
    if (i % 10 == 0) paragraph["attrs"] = {{"level", 2}};
    // Measured before the move below, which leaves paragraph without its value.
    bytes += liro::stringifyJson(paragraph).size();
    content.push_back(std::move(paragraph));
  }
  document["body_json"]["content"] = std::move(content);
  return document;
}

// The text is built once, on the first call, and shared by the benchmarks below. Each of them
// calls this before its loop, so building the document is never part of a measured iteration.
const std::string& largeFileText() {
  static const std::string text = liro::serializeDocumentFile(makeLargeDocument(10u * 1024u * 1024u));
  return text;
}

void BM_ParseAndValidate(benchmark::State& state) {
  const std::string& text = largeFileText();
  for (auto _ : state) {
    liro::Json file = liro::parseDocumentFile(text);
    benchmark::DoNotOptimize(file);
  }
  // Lets the library report bytes per second: every iteration reads the whole text once.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndValidate)->Unit(benchmark::kMillisecond);

void BM_Serialize(benchmark::State& state) {
  // Parsing once out here keeps it out of the time, so the loop measures serialising alone.
  liro::Json file = liro::parseDocumentFile(largeFileText());
  const liro::DocumentRecord& document = file["document"];
  for (auto _ : state) {
    std::string text = liro::serializeDocumentFile(document);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * largeFileText().size()));
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

void BM_ParseValidateSerialize(benchmark::State& state) {
  const std::string& text = largeFileText();
  for (auto _ : state) {
    liro::Json file = liro::parseDocumentFile(text);
    std::string again = liro::serializeDocumentFile(file["document"]);
    benchmark::DoNotOptimize(again);
  }
  // Counts the text once per round trip, although each iteration both reads and writes it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValidateSerialize)->Unit(benchmark::kMillisecond);

}  // namespace
