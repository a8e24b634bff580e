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
    // Each page becomes lines as soon as it is read; a page without text is read by OCR in its
    // turn, so that progress counts pages in order.
    PdfLayout layout(pageCount);
    OcrPass ocr(settings_);
    for (std::size_t i = 0; i < pageCount; ++i) {
      checkpoint();
      progress(i + 1, pageCount, false);
      PdfPageWords page = document->words(static_cast<int>(i));
      if (!hasText(page)) readByOcr(*document, i, pageCount, page, ocr);
      layout.addPage(page);
    }
    std::vector<std::string> warnings = ocr.warnings();
    document.reset();  // its caches are not needed for the layout

    checkpoint();
    std::vector<PdfBlock> blocks = layout.finish();
    // The plain text (the blocks' texts, one per line) and the headings, made here where their
    // sizes are known: the text is taken once, with room for the title and headings that go
    // before it in the searchable text.
    const std::string title = importFileTitle(context_.file.name);
    std::vector<std::string> headings;
    std::size_t textBytes = 0;
    std::size_t prefixBytes = title.size() + 2;
    for (const PdfBlock& block : blocks) {
      textBytes += block.text.size() + 1;
      if (block.kind == PdfBlock::Kind::Heading && !block.text.empty()) {
        headings.push_back(block.text);
        prefixBytes += block.text.size() + 1;
      }
    }
    std::string plainText;
    plainText.reserve(textBytes + prefixBytes);
    std::vector<ContentNode> nodes;
    nodes.reserve(blocks.size());
    for (PdfBlock& block : blocks) {
      if (block.text.empty()) continue;
      if (!plainText.empty()) plainText += '\n';
      plainText += block.text;
      nodes.push_back(block.kind == PdfBlock::Kind::Heading ? buildHeading(block.text, block.level)
                                                             : buildParagraph(std::move(block.text)));
    }
    blocks = {};
    if (nodes.empty()) {
      failNoPdfText(context_);
    }
    ImportAdapterResult result;
    result.title = title;
    result.body = buildDocument(std::move(nodes));
    result.plainText = std::move(plainText);
    result.headings = std::move(headings);
    result.warnings = std::move(warnings);
    result.documentType = "text_pdf_document";
    return result;
  }

  // What the OCR of one import did: the engine (opened at the first page that needs it), the
  // pages it read and how sure it was, and the pages left without text. Its warnings go into the
  // report.
  class OcrPass {
   public:
    explicit OcrPass(const PdfImportSettings& settings) : settings_(settings) {}

    // The engine, or null when OCR is off or cannot start (the reason is kept for the report).
    PdfOcr* engine() {
      if (!settings_.ocr || failure_) return nullptr;
      if (!engine_) {
        try {
          engine_.emplace(settings_.ocrLanguages);
        } catch (const std::exception& e) {
          failure_ = e.what();
          return nullptr;
        }
      }
      return &*engine_;
    }
    void read(std::size_t page, double confidence) {
      read_.push_back(page);
      confidenceSum_ += confidence;
      if (confidence < settings_.ocrMinConfidence) {
        low_.push_back("pdf_ocr_low_confidence page:" + std::to_string(page + 1) + " confidence:" + oneDecimal(confidence));
      }
    }
    void unread(std::size_t page) { unread_.push_back(page); }

    std::vector<std::string> warnings() const {
      std::vector<std::string> out;
      if (!read_.empty()) {
        out.push_back("pdf_ocr_pages:" + pageRanges(read_) +
                      " mean_confidence:" + oneDecimal(confidenceSum_ / static_cast<double>(read_.size())));
      }
      out.insert(out.end(), low_.begin(), low_.end());
      if (!unread_.empty()) {
        std::string why = !settings_.ocr ? " ocr:off" : failure_ ? " ocr_unavailable:" + *failure_ : " ocr:no_text";
        out.push_back("pdf_pages_without_text:" + pageRanges(unread_) + why);
      }
      return out;
    }

   private:
    const PdfImportSettings& settings_;
    std::optional<PdfOcr> engine_;
    std::optional<std::string> failure_;
    std::vector<std::size_t> read_;
    std::vector<std::size_t> unread_;
    std::vector<std::string> low_;
    double confidenceSum_ = 0;
  };

  // A page without a text layer, rendered and read by OCR when it is on; `page` receives the
  // words it finds.
  void readByOcr(const PdfDocument& document, std::size_t index, std::size_t pageCount, PdfPageWords& page,
                 OcrPass& ocr) {
    PdfOcr* engine = ocr.engine();
    if (!engine) {
      ocr.unread(index);
      return;
    }
    progress(index + 1, pageCount, true);
    const GrayImage image = document.render(static_cast<int>(index), settings_.ocrDpi, static_cast<std::uint64_t>(kMaxOcrPixels));
    if (image.width <= 0 || image.height <= 0) {
      ocr.unread(index);
      return;
    }
    OcrPage result;
    try {
      result = engine->read(image, [this] { return cancelled() || outOfTime(); });
    } catch (const ImportCancelled&) {
      checkpoint();  // the time limit, when that is what stopped the read
      throw;
    }
    if (!hasText(result.words)) {
      ocr.unread(index);
      return;
    }
    // The page's size is the PDF's, whatever resolution it was read at.
    result.words.width = page.width;
    result.words.height = page.height;
    page = std::move(result.words);
    ocr.read(index, result.meanConfidence);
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
