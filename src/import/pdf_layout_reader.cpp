// The PDF layout reader: the PDF library gives every page's words with their boxes, pages that
// show no text are rendered and read by OCR, and the layout turns the words into paragraphs and
// headings. A pass over the raw bytes bounds what the file may decode to before the library
// reads it; the page count and the wall time are bounded as well, and the import can be
// cancelled between pages and while a page is being read by OCR.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "import/block_events.h"
#include "import/import_adapters.h"
#include "import/pdf_document.h"
#include "import/pdf_layout.h"
#include "import/pdf_ocr.h"

namespace liro {

namespace {

// The string scan's own failure: no page gave any text.
constexpr const char* kNoTextMessage = "이 PDF에서 직접 읽을 수 있는 텍스트 스트림을 찾지 못했습니다.";

// The largest image a page is rendered to for OCR; an A3 page at 300 dpi is about 17 M pixels.
constexpr std::uint64_t kMaxOcrPixels = 64ull * 1000 * 1000;

// The wall time of the import ran out.
struct TimeLimitReached {};

std::string oneDecimal(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// 1-based page numbers written as ranges: "1-3,5".
std::string pageRanges(const std::vector<std::size_t>& pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(pages[i] + 1);
    if (j > i) out += '-' + std::to_string(pages[j] + 1);
    i = j + 1;
  }
  return out;
}

bool hasText(const PdfPageWords& page) {
  for (const PdfWord& word : page.words) {
    for (const char c : word.text) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
    }
  }
  return false;
}

// The string scan of the same file, its blocks built into a body.
ImportAdapterResult readByStringScan(const ImportAdapterContext& context) {
  ImportBlockList blocks;
  ImportBlockNodes nodes(blocks);
  ImportAdapterResult result = readPdfTextBlockEvents(context, nodes);
  result.body = buildDocument(std::move(blocks.blocks()));
  return result;
}

class PdfReading {
 public:
  explicit PdfReading(const ImportAdapterContext& context)
      : context_(context),
        options_(context.options ? *context.options : defaults_),
        settings_(options_.pdf),
        started_(std::chrono::steady_clock::now()) {}

  ImportAdapterResult read() {
    try {
      return readPages();
    } catch (const TimeLimitReached&) {
      fail("PDF를 읽는 데 걸린 시간이 한도(" + oneDecimal(settings_.maxSeconds) + "초)를 넘었습니다.",
           "pdf_time_limit_exceeded", "PDF import took longer than the time limit.");
    } catch (const PdfLimitExceeded& e) {
      fail(std::string("PDF의 압축된 데이터가 가져오기 한도를 넘습니다: ") + e.what(), "pdf_decoded_size_limit_exceeded",
           "PDF streams decode beyond the import limit.");
    }
  }

 private:
  [[noreturn]] void fail(std::string message, const char* code, const char* warning) {
    failImportAdapter(context_, "pdf_text", std::move(message), {code}, warning);
  }

  // Throws ImportCancelled when asked to stop, TimeLimitReached when the time is up.
  void checkpoint() const {
    if (cancelled()) throw ImportCancelled();
    if (outOfTime()) throw TimeLimitReached();
  }
  bool cancelled() const { return options_.cancel && options_.cancel->load(std::memory_order_relaxed); }
  bool outOfTime() const {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started_;
    return spent.count() > settings_.maxSeconds;
  }
  void progress(std::size_t done, std::size_t total, bool ocr) const {
    if (options_.progress) options_.progress(ImportProgress{done, total, ocr});
  }

  ImportAdapterResult readPages() {
    const std::string_view bytes = context_.file.bytes;
    boundPdfDecodedBytes(bytes, settings_.maxDecodedBytes, [this] { checkpoint(); });
    PdfDocument::OpenStatus status;
    std::unique_ptr<PdfDocument> document = PdfDocument::open(bytes, status);
    if (status == PdfDocument::OpenStatus::NeedsPassword) {
      fail("암호로 보호된 PDF입니다. 암호를 해제해 저장한 뒤 다시 가져오세요.", "pdf_encrypted_password_required",
           "PDF is encrypted and needs a password.");
    }
    // Not a PDF the library can open: what the string scan finds of it, or its failure.
    if (!document) return readByStringScan(context_);

    const int count = document->pageCount();
    const std::size_t pageCount = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (pageCount > settings_.maxPages) {
      fail("PDF의 쪽수(" + std::to_string(pageCount) + "쪽)가 가져오기 한도(" + std::to_string(settings_.maxPages) +
               "쪽)를 넘습니다.",
           "pdf_page_limit_exceeded", "PDF has more pages than the import limit.");
    }
    std::vector<PdfPageWords> pages(pageCount);
    std::vector<std::size_t> withoutText;
    for (std::size_t i = 0; i < pageCount; ++i) {
      checkpoint();
      progress(i + 1, pageCount, false);
      pages[i] = document->words(static_cast<int>(i));
      if (!hasText(pages[i])) withoutText.push_back(i);
    }

    std::vector<std::string> warnings;
    if (!withoutText.empty()) readByOcr(*document, pages, withoutText, warnings);

    checkpoint();
    const std::vector<PdfBlock> blocks = layOutPdfPages(pages);
    std::vector<ContentNode> nodes;
    nodes.reserve(blocks.size());
    for (const PdfBlock& block : blocks) {
      if (block.text.empty()) continue;
      nodes.push_back(block.kind == PdfBlock::Kind::Heading ? buildHeading(block.text, block.level)
                                                             : buildParagraph(block.text));
    }
    if (nodes.empty()) {
      failImportAdapter(context_, "pdf_text", kNoTextMessage,
                        {"pdf_text_stream_unreadable", "scanned_pdf_or_compressed_stream_later"},
                        "PDF text extraction failed; OCR/compressed stream support is later.");
    }
    ImportAdapterResult result;
    result.title = importFileTitle(context_.file.name);
    result.body = buildDocument(std::move(nodes));
    result.warnings = std::move(warnings);
    result.documentType = "text_pdf_document";
    return result;
  }

  // Pages without a text layer, rendered and read by OCR when it is on. The report's warnings say
  // which pages were read so and how sure the reading was.
  void readByOcr(const PdfDocument& document, std::vector<PdfPageWords>& pages, const std::vector<std::size_t>& todo,
                 std::vector<std::string>& warnings) {
    if (!settings_.ocr) {
      warnings.push_back("pdf_pages_without_text:" + pageRanges(todo) + " ocr:off");
      return;
    }
    std::optional<PdfOcr> ocr;
    try {
      ocr.emplace(settings_.ocrLanguages);
    } catch (const std::exception& e) {
      warnings.push_back("pdf_pages_without_text:" + pageRanges(todo) + " ocr_unavailable:" + e.what());
      return;
    }
    std::vector<std::size_t> read;
    std::vector<std::string> low;
    double confidenceSum = 0;
    for (const std::size_t page : todo) {
      checkpoint();
      progress(page + 1, pages.size(), true);
      const GrayImage image = document.render(static_cast<int>(page), settings_.ocrDpi, kMaxOcrPixels);
      if (image.width <= 0 || image.height <= 0) continue;
      OcrPage result = ocr->read(image, [this] { return cancelled() || outOfTime(); });
      checkpoint();  // a read that stopped early ends here
      if (!hasText(result.words)) continue;
      // The page's size is the PDF's, whatever resolution it was read at.
      result.words.width = pages[page].width;
      result.words.height = pages[page].height;
      pages[page] = std::move(result.words);
      read.push_back(page);
      confidenceSum += result.meanConfidence;
      if (result.meanConfidence < settings_.ocrMinConfidence) {
        low.push_back("pdf_ocr_low_confidence page:" + std::to_string(page + 1) +
                      " confidence:" + oneDecimal(result.meanConfidence));
      }
    }
    if (!read.empty()) {
      warnings.push_back("pdf_ocr_pages:" + pageRanges(read) +
                         " mean_confidence:" + oneDecimal(confidenceSum / static_cast<double>(read.size())));
    }
    for (std::string& warning : low) warnings.push_back(std::move(warning));
  }

  static inline const ImportOptions defaults_{};
  const ImportAdapterContext& context_;
  const ImportOptions& options_;
  const PdfImportSettings& settings_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

ImportAdapterResult importPdfFile(const ImportAdapterContext& context) { return PdfReading(context).read(); }

}  // namespace liro
