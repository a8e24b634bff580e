// Import speed on generated 50 MB inputs, one per source format. The inputs are written to
// /tmp/liro-bench-import/ (once) so that other converters can be timed on the same files.
// Each case also reports the peak memory of one import: `peak_mb` is the resident memory the
// import added at its highest, `peak_x_input` the same as a multiple of the input's size. It is
// measured on the case's first import, before any memory of an earlier import can be reused, so
// run one case per process (--benchmark_filter) for a figure that holds.
#include <benchmark/benchmark.h>

#include <malloc.h>
#ifdef LIRO_FAST_ALLOCATOR
#include <mimalloc.h>
#endif

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>

#include "export/zip_writer.h"
#include "import/ai_output_import.h"
#include "import/import_file_writer.h"
#include "import/import_pipeline.h"
#include "resident_memory.h"

namespace {

constexpr std::size_t kTargetBytes = 50u << 20;
const std::filesystem::path kInputDir = "/tmp/liro-bench-import";

std::string repeatUntil(std::size_t target, const std::function<std::string(int)>& chunk) {
  std::string out;
  out.reserve(target + 4096);
  for (int i = 0; out.size() < target; ++i) out += chunk(i);
  return out;
}

std::string markdownInput() {
  return repeatUntil(kTargetBytes, [](int i) {
    const std::string n = std::to_string(i);
    return "## Section " + n + "\n\nThis paragraph talks about item " + n +
           " with *emphasis*, `code` and a [link](https://example.com/" + n + ").\nIt continues on a second line, "
           "한국어 문장도 포함합니다.\n\n- first point " + n + "\n- second point\n1. step one\n2. step two\n\n"
           "```cpp\nint value = " + n + ";\n  return value;\n```\n\n| Name | Value |\n|---|---|\n| a | " + n + " |\n\n";
  });
}

std::string htmlInput() {
  return "<!DOCTYPE html><html><head><style>body{font-family:serif}</style><script>var x = 1;</script></head><body>" +
         repeatUntil(kTargetBytes, [](int i) {
           const std::string n = std::to_string(i);
           return "<h2 id=\"s" + n + "\">Section " + n + "</h2>\n<p class=\"lead\">This paragraph talks about item " + n +
                  " with <em>emphasis</em> &amp; <a href=\"https://example.com/" + n + "\">a link</a>.</p>\n"
                  "<ul><li>first point</li><li>second &lt;point&gt;</li></ul>\n<blockquote><p>A quotation.</p></blockquote>\n"
                  "<pre><code>int value = " + n + ";\n  return value;</code></pre>\n"
                  "<table><tr><th>Name</th><th>Value</th></tr><tr><td>a</td><td>" + n + "</td></tr></table>\n";
         }) +
         "</body></html>\n";
}

std::string textInput() {
  return repeatUntil(kTargetBytes, [](int i) {
    return "Paragraph " + std::to_string(i) + " of a plain text file. It has two sentences on one line,\n"
           "and a second line that belongs to the same paragraph. 한국어도 있습니다.\n\n";
  });
}

std::string pdfInput() {
  std::string content = repeatUntil(kTargetBytes, [](int i) {
    return "BT /F1 12 Tf 72 " + std::to_string(700 - i % 600) + " Td (Line " + std::to_string(i) +
           " of the text layer, with \\(escaped\\) parentheses.) Tj T* [(Kerned) -120 (words) 80 (here.)] TJ ET\n";
  });
  return "%PDF-1.4\n1 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "endstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

std::string documentXmlInput() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         repeatUntil(kTargetBytes, [](int i) {
           const std::string n = std::to_string(i);
           std::string p = i % 8 == 0 ? "<w:p w:rsidR=\"00A1\"><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t>Section " + n +
                                            "</w:t></w:r></w:p>"
                                      : "";
           return p + "<w:p w:rsidR=\"00A1\" w:rsidRDefault=\"00B2\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr><w:r><w:rPr>"
                      "<w:b/></w:rPr><w:t xml:space=\"preserve\">Paragraph " + n + " begins </w:t></w:r><w:r><w:t>and "
                      "continues with AT&amp;T, &lt;tags&gt; and 한국어.</w:t></w:r><w:r><w:tab/><w:t>12</w:t></w:r></w:p>"
                      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Cell " + n + "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
         }) +
         "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
}

std::string aiOutputInput(std::size_t target) {
  return "# Generated report\n\n## Summary\nFigures for every region follow.\n\n" + repeatUntil(target, [](int i) {
           const std::string n = std::to_string(i);
           return "## Region " + n + "\n- todo: review region " + n + "\n- insight: growth in " + n +
                  "\n\n| Item | Price | Share |\n|---|---|---|\n| Pens | ₩1,000 | 12.5% |\n| Ink | ₩2,500 | 40% |\n"
                  "| Total | =SUM(B2:B3) | =C2+C3 |\n\nA paragraph of explanation for region " + n + ".\n\n";
         });
}

// The input file of a format, written once.
const std::string& inputFile(const std::string& name, std::string (*make)()) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  std::filesystem::create_directories(kInputDir);
  const auto path = kInputDir / name;
  std::string bytes;
  if (std::filesystem::exists(path)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
  } else {
    bytes = make();
    std::ofstream(path, std::ios::binary) << bytes;
  }
  return cache.emplace(name, std::move(bytes)).first->second;
}

std::string docxInput() {
  liro::ZipWriter writer;
  writer.addEntry("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>", liro::DosDateTime{0, 0x21});
  writer.addEntry("word/document.xml", documentXmlInput(), liro::DosDateTime{0, 0x21});
  return writer.finish();
}


// The bench input of a format as the file an import reads.
liro::ImportFile benchFile(const std::string& name, std::string (*make)()) {
  liro::ImportFile file;
  file.name = name;
  file.bytes = inputFile(name, make);
  file.size = file.bytes.size();
  return file;
}

liro::ImportOptions benchOptions() {
  liro::ImportOptions options;
  options.now = liro::Clock::fixedMs(1700000000000);
  options.idFactory = [] { return std::string("bench"); };
  return options;
}

void runImport(benchmark::State& state, const std::string& name, std::string (*make)(), std::size_t measuredBytes) {
  const liro::ImportFile file = benchFile(name, make);
  const liro::ImportOptions options = benchOptions();
  // The preview is kept after the first import, so `held_mb` tells what the document itself takes
  // and the rest of the peak is what the import needed on the way.
  static std::map<std::string, std::pair<std::size_t, std::size_t>> peaks;
  if (!peaks.count(name)) {
    std::optional<liro::ImportPreview> first;
    std::size_t held = 0;
    const std::size_t peak = peakResidentGrowth([&] { first = liro::importLocalDocument(file, options); }, &held);
    peaks[name] = {peak, held};
  }
  std::size_t blocks = 0;
  for (auto _ : state) {
    liro::ImportPreview preview = liro::importLocalDocument(file, options);
    blocks = preview.document["body_json"]["content"].size();
    benchmark::DoNotOptimize(preview);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["held_mb"] = static_cast<double>(peaks[name].second) / (1 << 20);
  reportPeak(state, peaks[name].first, measuredBytes ? measuredBytes : file.bytes.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(measuredBytes ? measuredBytes : file.bytes.size()));
}

// The `.liro` file text of an import written piece by piece, as `liro import` writes it, without
// holding the body as a tree (DOCX is read whole and written from its tree).
void runFileText(benchmark::State& state, const std::string& name, std::string (*make)(), std::size_t measuredBytes) {
  const liro::ImportFile file = benchFile(name, make);
  const liro::ImportOptions options = benchOptions();
  std::size_t written = 0;
  auto run = [&] {
    written = 0;
    liro::ImportedDocumentFile(file, options).write([&](std::string_view piece) { written += piece.size(); });
  };
  const std::size_t peak = peakResidentGrowth(run);
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(written);
  }
  const std::size_t measured = measuredBytes ? measuredBytes : file.bytes.size();
  state.counters["file_mb"] = static_cast<double>(written) / (1 << 20);
  reportPeak(state, peak, measured);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(measured));
}

// Every format, once as the tree the app takes (BM_Import<Format>) and once as the file text
// liro import writes (BM_Import<Format>FileText). DOCX is measured in bytes of word/document.xml.
struct BenchFormat {
  const char* name;
  const char* file;
  std::string (*make)();
  bool measuresDocumentXml;
};
constexpr BenchFormat kFormats[] = {
    {"Markdown", "bench.md", markdownInput, false}, {"Html", "bench.html", htmlInput, false},
    {"PlainText", "bench.txt", textInput, false},   {"PdfText", "bench.pdf", pdfInput, false},
    {"Docx", "bench.docx", docxInput, true},
};

const bool kFormatsRegistered = [] {
  for (const BenchFormat& format : kFormats) {
    auto measured = [format] {
      static const std::size_t xmlBytes = documentXmlInput().size();
      return format.measuresDocumentXml ? xmlBytes : 0;
    };
    benchmark::RegisterBenchmark((std::string("BM_Import") + format.name).c_str(),
                                 [format, measured](benchmark::State& state) {
                                   runImport(state, format.file, format.make, measured());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    benchmark::RegisterBenchmark((std::string("BM_Import") + format.name + "FileText").c_str(),
                                 [format, measured](benchmark::State& state) {
                                   runFileText(state, format.file, format.make, measured());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
  }
  return true;
}();

void BM_ImportAiOutput(benchmark::State& state) {
  const std::string text = aiOutputInput(static_cast<std::size_t>(state.range(0)));
  const liro::ImportOptions options = benchOptions();
  for (auto _ : state) {
    liro::ImportPreview preview = liro::importAiOutput(text, options);
    benchmark::DoNotOptimize(preview);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_ImportAiOutput)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
