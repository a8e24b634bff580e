// Export of a 10,000-block document in every format, the DOCX package against zlib's own deflate
// of the same bytes, and Markdown to sanitised HTML over 10 MB of Markdown.
//
// With LIRO_BENCH_MARKDOWN_OUT=path the 10 MB Markdown input is also written to that file, so the
// same bytes can be timed with other tools.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>

#include "liro_test_paths.h"
#include "export/docx_writer.h"
#include "export/export.h"
#include "export/html_sanitizer.h"
#include "export/markdown_export.h"
#include "export/markdown_html.h"
#include "export/rich_document_builder.h"

namespace {

using liro::Json;

Json text(const std::string& value, const char* mark = nullptr) {
  Json node = {{"type", "text"}, {"text", value}};
  if (mark) node["marks"] = Json::array({{{"type", mark}}});
  return node;
}

Json paragraphBlock(int i) {
  return {{"type", "paragraph"},
          {"content", Json::array({text("Block " + std::to_string(i) + " holds ordinary prose with "), text("bold", "bold"),
                                   text(", "), text("italic", "italic"), text(" and "), text("code()", "code"),
                                   text(" spans, plus a little Korean 한국어 text to keep it honest.")})}};
}

// `count` top-level blocks: paragraphs, headings, lists, quotes, code blocks and rules.
liro::DocumentRecord makeBenchDocument(int count) {
  liro::CreateDocumentOptions options;
  options.id = "bench";
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = "Benchmark export";
  options.now = "2026-01-01T00:00:00.000Z";
  liro::DocumentRecord record = liro::createDocumentRecord(options);
  Json blocks = Json::array();
  for (int i = 0; i < count; ++i) {
    switch (i % 10) {
      case 0: blocks.push_back({{"type", "heading"}, {"attrs", {{"level", 1 + i % 3}}}, {"content", Json::array({text("Section " + std::to_string(i))})}}); break;
      case 3:
        blocks.push_back({{"type", "bulletList"},
                          {"content", Json::array({{{"type", "listItem"}, {"content", Json::array({paragraphBlock(i)})}},
                                                   {{"type", "listItem"}, {"content", Json::array({paragraphBlock(i + 1)})}}})}});
        break;
      case 5: blocks.push_back({{"type", "blockquote"}, {"content", Json::array({paragraphBlock(i)})}}); break;
      case 7: blocks.push_back({{"type", "codeBlock"}, {"attrs", {{"language", "cpp"}}}, {"content", Json::array({text("int x = " + std::to_string(i) + ";\nreturn x;")})}}); break;
      case 9: blocks.push_back({{"type", "horizontalRule"}}); break;
      default: blocks.push_back(paragraphBlock(i));
    }
  }
  record["body_json"]["content"] = std::move(blocks);
  return record;
}

const liro::DocumentRecord& benchDocument() {
  static const liro::DocumentRecord document = makeBenchDocument(10000);
  return document;
}

// Times buildExport of the document in the format; the paginated PDF on A4.
void timeExport(benchmark::State& state, const liro::DocumentRecord& document, liro::ExportFormat format) {
  liro::ExportOptions options;
  options.now = liro::Clock::fixedIso("2026-01-01T00:00:00.000Z");
  options.paper = liro::PaperSize::A4;
  if (format == liro::ExportFormat::Html) {
    options.sanitizeHtml = [](const std::string& html) { return liro::sanitizeExportHtml(html); };
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto result = liro::buildExport(document, format, options);
    bytes = result.content.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_Export(benchmark::State& state, liro::ExportFormat format) { timeExport(state, benchDocument(), format); }
BENCHMARK_CAPTURE(BM_Export, markdown, liro::ExportFormat::Markdown)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, html_sanitized, liro::ExportFormat::Html)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, json, liro::ExportFormat::Json)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, docx, liro::ExportFormat::Docx)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, pdf, liro::ExportFormat::Pdf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, word_document, liro::ExportFormat::DocxRich)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, pdf_document, liro::ExportFormat::PdfRich)->Unit(benchmark::kMillisecond);

// The styled exports of a 2,000-block document, the size a long report has. The first PDF of a
// process also loads the renderer and sets up the fonts; that one-time cost is left to the
// command line's own timing (time liro export FILE -f pdf --rich).
void BM_StyledExport2000(benchmark::State& state, liro::ExportFormat format) {
  static const liro::DocumentRecord document = makeBenchDocument(2000);
  timeExport(state, document, format);
}
BENCHMARK_CAPTURE(BM_StyledExport2000, word_document, liro::ExportFormat::DocxRich)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StyledExport2000, pdf_document, liro::ExportFormat::PdfRich)->Unit(benchmark::kMillisecond);

// The flat document both styled writers read, alone.
void BM_RichDocumentBuilder2000(benchmark::State& state) {
  static const liro::DocumentRecord document = makeBenchDocument(2000);
  for (auto _ : state) benchmark::DoNotOptimize(liro::buildRichDocument(document));
}
BENCHMARK(BM_RichDocumentBuilder2000)->Unit(benchmark::kMillisecond);

// The DOCX package from the export Markdown, against zlib deflating the same three parts.
void BM_DocxPackage(benchmark::State& state) {
  const std::string markdown = liro::renderExportMarkdown(benchDocument());
  const liro::DosDateTime stamp = liro::dosDateTimeFromFields(2026, 1, 1, 0, 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(liro::buildDocxPackage("Benchmark export", markdown, stamp));
}
BENCHMARK(BM_DocxPackage)->Unit(benchmark::kMillisecond);

void BM_ZlibDeflateSameBytes(benchmark::State& state) {
  const std::string markdown = liro::renderExportMarkdown(benchDocument());
  const std::string parts[] = {liro::docxContentTypesXml(), liro::docxRelationshipsXml(),
                               liro::docxDocumentXml("Benchmark export", markdown)};
  for (auto _ : state) {
    for (const std::string& part : parts) {
      uLongf size = compressBound(static_cast<uLong>(part.size()));
      std::string out(size, '\0');
      compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(part.data()),
                static_cast<uLong>(part.size()), 6);
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(BM_ZlibDeflateSameBytes)->Unit(benchmark::kMillisecond);

// 10 MB of Markdown: the CommonMark examples when the corpus is present, else generated prose,
// repeated with tables, lists and links until the size is reached.
const std::string& tenMegabytesOfMarkdown() {
  static const std::string markdown = [] {
    std::string seed;
    std::ifstream in(std::string(LIRO_CORPUS_DIR) + "/markdown/commonmark-spec.txt");
    if (in) seed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    seed += "\n\n| Item | Cost | Share |\n|---|--:|:-:|\n| Rent | $1,200 | 40% |\n| Food | $600 | 20% |\n\n"
            "- first *item* with [a link](https://example.com/a?b=c&d=e)\n- second **item** ~~old~~\n\n"
            "> quoted text\n> over two lines\n\n```js\nconst x = '<b>';\n```\n\n";
    std::string text;
    text.reserve(10u * 1024u * 1024u + seed.size());
    while (text.size() < 10u * 1024u * 1024u) text += seed;
    if (const char* out = std::getenv("LIRO_BENCH_MARKDOWN_OUT")) std::ofstream(out, std::ios::binary) << text;
    return text;
  }();
  return markdown;
}

void BM_MarkdownToSafeHtml(benchmark::State& state) {
  const std::string& markdown = tenMegabytesOfMarkdown();
  for (auto _ : state) benchmark::DoNotOptimize(liro::sanitizeExportHtml(liro::renderMarkdownHtml(markdown)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markdown.size()));
}
BENCHMARK(BM_MarkdownToSafeHtml)->Unit(benchmark::kMillisecond);

void BM_MarkdownToHtmlOnly(benchmark::State& state) {
  const std::string& markdown = tenMegabytesOfMarkdown();
  for (auto _ : state) benchmark::DoNotOptimize(liro::renderMarkdownHtml(markdown));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markdown.size()));
}
BENCHMARK(BM_MarkdownToHtmlOnly)->Unit(benchmark::kMillisecond);

}  // namespace
