// Local OCR of PDF pages that carry no text layer: the page, rendered to a gray image, is read by
// the OCR engine with the installed language data. Nothing leaves the machine.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/pdf_pages.h"

namespace tesseract {
class TessBaseAPI;
}

namespace liro {

struct OcrPage {
  PdfPageWords words;         // boxes in points from the page's top left, in reading order
  double meanConfidence = 0;  // 0..100; 0 when no word was found
};

// The largest image read (pixels); an A4 page at 1200 dpi is about 140 M pixels, 300 dpi 8.7 M.
inline constexpr long long kMaxOcrPixels = 100'000'000;

// One OCR engine with its language data loaded. Loading takes a moment, so keep one per thread
// and read many pages with it. Not copyable; not to be shared between threads.
class PdfOcr {
 public:
  // Opens the engine for the languages, names of installed language data joined by "+"
  // ("eng+kor"). Throws std::runtime_error naming the language data that is missing and the
  // package that brings it when one cannot be loaded, or when a name is not a plain language name.
  explicit PdfOcr(const std::string& languages);
  ~PdfOcr();
  PdfOcr(const PdfOcr&) = delete;
  PdfOcr& operator=(const PdfOcr&) = delete;

  // Reads the page's words. `stop` (may be empty) is polled before the engine starts and then
  // after each word it recognises (not during its layout analysis, the smaller part of a page's
  // time); when it returns true the read is abandoned and ImportCancelled is thrown: nothing of
  // the page is returned, and the engine is ready for the next page. An exception thrown by
  // `stop` is passed on as it was thrown.
  // Throws std::runtime_error for an image it refuses (no pixels, a buffer that does not match
  // the size, more than kMaxOcrPixels pixels, a resolution that is not positive) or one the
  // engine fails on.
  OcrPage read(const GrayImage& image, const std::function<bool()>& stop = {});

  // The languages as loaded, joined by "+".
  const std::string& languages() const { return languages_; }

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::string languages_;
};

// The language names the installed language data offers ("eng", "kor", ...), sorted; empty when
// none is installed.
std::vector<std::string> installedOcrLanguages();
// The names of "eng+kor", in order and once each; none when the text is not a list of names
// joined by "+". A name is letters, digits, "_" and "-", optionally after "script/": the names
// become file names in the language data folder, so nothing else may lead elsewhere.
std::optional<std::vector<std::string>> splitOcrLanguages(std::string_view languages);
// The folder of the OCR language data: $TESSDATA_PREFIX when set (with or without its "tessdata"
// folder), else the first of the system's usual folders that exists; empty when there is none.
std::string ocrLanguageDataDir();

// Whether the language data name stands for a script written without spaces between words
// (Chinese, Japanese, Thai, ...); Korean, like English, keeps its spaces.
bool ocrLanguageWritesWithoutSpaces(std::string_view language);

// The Debian/Ubuntu package that brings a language's data: "kor" -> "tesseract-ocr-kor",
// "chi_sim" -> "tesseract-ocr-chi-sim".
std::string ocrLanguagePackage(std::string_view language);

}  // namespace liro
