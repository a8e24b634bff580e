// PDF import against the system's own PDF text tool on the same file, in the same run.
//
// The input is a text PDF of at least 500 pages that the office suite writes (once) into
// /tmp/liro-bench-pdf/book.pdf from generated HTML: real fonts, compressed streams, headings and
// paragraphs. Cases:
// - PdfImportVsPdftotext: each iteration imports the file and then runs `pdftotext FILE /dev/null`;
//   `import_s` and `pdftotext_s` are the mean wall times and `ratio` the first over the second.
//   The peak memory of one import is `peak_mb`, and `peak_x_input` the same over the file's size.
// - OcrPage: one page of the book rendered at 300 dpi and read by OCR, `s_per_page` per page
//   (English, and English with Korean, the default languages).
// Run in a Release build: build/release/bin/bench_pdf_import.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "import/import_pipeline.h"
#include "import/pdf_document.h"
#include "import/pdf_ocr.h"
#include "resident_memory.h"

namespace {

const std::filesystem::path kDir = "/tmp/liro-bench-pdf";
constexpr int kMinPages = 500;

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

int pageCount(const std::string& bytes) {
  liro::PdfDocument::OpenStatus status;
  auto document = liro::PdfDocument::open(bytes, status);
  return document ? document->pageCount() : 0;
}

// The book, written by the office suite the first time; empty when it cannot be made.
const std::string& book() {
  static const std::string bytes = [] {
    const auto pdf = kDir / "book.pdf";
    std::string existing = std::filesystem::exists(pdf) ? readAll(pdf) : std::string();
    if (!existing.empty() && pageCount(existing) >= kMinPages) return existing;
    std::filesystem::create_directories(kDir);
    std::ostringstream html;
    html << "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int chapter = 1; chapter <= 60; ++chapter) {
      html << "<h1>Chapter " << chapter << "</h1>";
      for (int section = 1; section <= 3; ++section) {
        html << "<h2>Section " << chapter << "." << section << "</h2>";
        for (int p = 0; p < 24; ++p) {
          html << "<p>Paragraph " << p << " of section " << chapter << "." << section
               << " follows a document on its way from the office suite into the workbench. Its words must "
                  "arrive in the order a reader sees them on the printed page, line after line, and the "
                  "hyphenated words at the ends of lines must come back whole. 문단은 한국어 문장도 포함합니다. "
                  "Numbers such as 1,234.56 and dates such as 2026-12-18 keep their form.</p>";
        }
      }
    }
    html << "</body></html>";
    std::ofstream(kDir / "book.html") << html.str();
    const std::string command = "cd '" + kDir.string() + "' && HOME='" + kDir.string() +
                                "' soffice --headless --convert-to pdf book.html >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    return readAll(pdf);
  }();
  return bytes;
}

liro::ImportFile bookFile() {
  liro::ImportFile file;
  file.name = "book.pdf";
  file.bytes = book();
  file.size = file.bytes.size();
  return file;
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PdfImportVsPdftotext(benchmark::State& state) {
  const liro::ImportFile file = bookFile();
  if (file.bytes.empty()) {
    state.SkipWithError("the office suite could not write the book (is soffice installed?)");
    return;
  }
  liro::ImportOptions options;
  options.pdf.ocr = false;  // every page has text; nothing to read by OCR
  const std::size_t peak = peakResidentGrowth([&] { benchmark::DoNotOptimize(liro::importLocalDocument(file, options)); });
  const std::string command = "pdftotext '" + (kDir / "book.pdf").string() + "' /dev/null";
  double importSeconds = 0;
  double toolSeconds = 0;
  for (auto _ : state) {
    importSeconds += secondsOf([&] { benchmark::DoNotOptimize(liro::importLocalDocument(file, options)); });
    toolSeconds += secondsOf([&] {
      if (std::system(command.c_str()) != 0) state.SkipWithError("pdftotext failed");
    });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pages"] = pageCount(file.bytes);
  state.counters["import_s"] = importSeconds / n;
  state.counters["pdftotext_s"] = toolSeconds / n;
  state.counters["ratio"] = importSeconds / toolSeconds;
  reportPeak(state, peak, file.bytes.size());
}
BENCHMARK(PdfImportVsPdftotext)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void OcrPage(benchmark::State& state, const char* languages) {
  const std::string& bytes = book();
  liro::PdfDocument::OpenStatus status;
  auto document = bytes.empty() ? nullptr : liro::PdfDocument::open(bytes, status);
  if (!document) {
    state.SkipWithError("the office suite could not write the book (is soffice installed?)");
    return;
  }
  const liro::GrayImage image = document->render(1, 300, static_cast<std::uint64_t>(liro::kMaxOcrPixels));
  liro::PdfOcr ocr(languages);
  std::size_t words = 0;
  double confidence = 0;
  for (auto _ : state) {
    const liro::OcrPage page = ocr.read(image, [] { return false; });
    words = page.words.words.size();
    confidence = page.meanConfidence;
  }
  state.counters["s_per_page"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["words"] = static_cast<double>(words);
  state.counters["confidence"] = confidence;
  state.counters["megapixels"] = static_cast<double>(image.width) * image.height / 1e6;
}
BENCHMARK_CAPTURE(OcrPage, eng, "eng")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(OcrPage, eng_kor, "eng+kor")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
