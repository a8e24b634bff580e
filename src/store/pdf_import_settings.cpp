/*
 * Converts the PDF import settings to and from texts in the settings store, and checks OCR
 * language lists for the user. Reading starts from a default PdfImportSettings and overwrites a
 * field only when its stored text passes that field's check, so one bad value does not affect the
 * others. Writing does no range check, so a number outside its range is stored but reads back as
 * the default. Megabytes are the stored unit of the decoded-bytes limit, bytes the unit in use.
 */
#include "store/pdf_import_settings.h"

#include "import/pdf_ocr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "store/key_value_store.h"

namespace liro {

namespace {

std::optional<std::string> stored(KeyValueStore& settings, const char* key) {
  try {
    return settings.getItem(key);
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable value reads as its default
  }
}

// A decimal integer within the range, the whole text and nothing else.
std::optional<std::int64_t> storedInteger(KeyValueStore& settings, const char* key, PdfSettingRange range) {
  const std::optional<std::string> text = stored(settings, key);
  // An absent value and an empty one are treated alike.
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  // from_chars skips no spaces and takes no plus sign, and next must reach the end: "12" gives 12,
  // while " 12", "+12" and "12 MB" give none. A number too large for 64 bits sets error.
  const auto [next, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || next != end || value < range.min || value > range.max) return std::nullopt;
  return value;
}


}  // namespace

PdfImportSettings readPdfImportSettings(KeyValueStore* settings) {
  PdfImportSettings pdf;
  if (!settings) return pdf;
  if (const auto ocr = stored(*settings, kPdfOcrKey)) {
    // Any other text leaves the default in place.
    if (*ocr == "true") pdf.ocr = true;
    else if (*ocr == "false") pdf.ocr = false;
  }
  // The split result serves only as a check; the text is kept as it was stored.
  if (const auto languages = stored(*settings, kPdfOcrLanguagesKey); languages && splitOcrLanguages(*languages)) {
    pdf.ocrLanguages = *languages;
  }
  if (const auto value = storedInteger(*settings, kPdfOcrMinConfidenceKey, kPdfOcrMinConfidenceRange)) {
    pdf.ocrMinConfidence = static_cast<double>(*value);
  }
  if (const auto value = storedInteger(*settings, kPdfMaxPagesKey, kPdfMaxPagesRange)) {
    pdf.maxPages = static_cast<std::size_t>(*value);
  }
  if (const auto value = storedInteger(*settings, kPdfMaxDecodedMbKey, kPdfMaxDecodedMbRange)) {
    pdf.maxDecodedBytes = decodedLimitBytes(*value);
  }
  if (const auto value = storedInteger(*settings, kPdfMaxSecondsKey, kPdfMaxSecondsRange)) {
    pdf.maxSeconds = static_cast<double>(*value);
  }
  return pdf;
}

void writePdfImportSettings(KeyValueStore& settings, const PdfImportSettings& pdf) {
  settings.setItem(kPdfOcrKey, pdf.ocr ? "true" : "false");
  settings.setItem(kPdfOcrLanguagesKey, pdf.ocrLanguages);
  // Rounded to a whole number because storedInteger rejects a decimal point: 59.5 is stored as
  // "60".
  settings.setItem(kPdfOcrMinConfidenceKey, std::to_string(std::llround(pdf.ocrMinConfidence)));
  settings.setItem(kPdfMaxPagesKey, std::to_string(pdf.maxPages));
  settings.setItem(kPdfMaxDecodedMbKey, std::to_string(decodedLimitMb(pdf)));
  settings.setItem(kPdfMaxSecondsKey, std::to_string(std::llround(pdf.maxSeconds)));
}

// Rounds up so that a limit that is not a whole number of megabytes is never lowered by storing
// it: 1048576 bytes give 1, 1048577 give 2.
std::int64_t decodedLimitMb(const PdfImportSettings& pdf) {
  return static_cast<std::int64_t>((pdf.maxDecodedBytes + kBytesPerMb - 1) / kBytesPerMb);
}

// A negative count becomes 0 instead of wrapping to a huge unsigned limit. The largest accepted
// setting, 65536, gives 68719476736 bytes, well within 64 bits.
std::uint64_t decodedLimitBytes(std::int64_t megabytes) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(megabytes, 0)) * kBytesPerMb;
}

// Checks in order for a blank list, a malformed one and names without data, and reports the first
// kind found. With only eng installed, "eng+xyz" gives "OCR language data not installed: xyz.
// Installed: eng."
std::optional<std::string> ocrLanguagesProblem(std::string_view languages, const std::vector<std::string>& installed) {
  if (languages.find_first_not_of(" \t") == std::string_view::npos) {
    return "Enter at least one OCR language, for example eng+kor.";
  }
  const auto names = splitOcrLanguages(languages);
  if (!names) {
    return "OCR languages are language names joined by \"+\", for example eng+kor.";
  }
  std::vector<std::string> missing;
  for (const std::string& name : *names) {
    if (std::find(installed.begin(), installed.end(), name) == installed.end() &&
        std::find(missing.begin(), missing.end(), name) == missing.end()) {
      missing.push_back(name);
    }
  }
  if (missing.empty()) return std::nullopt;
  std::string message = "OCR language data not installed: ";
  for (std::size_t i = 0; i < missing.size(); ++i) message += (i ? ", " : "") + missing[i];
  message += ".";
  if (installed.empty()) {
    message += " No OCR language data is installed.";
  } else {
    message += " Installed: ";
    for (std::size_t i = 0; i < installed.size(); ++i) message += (i ? ", " : "") + installed[i];
    message += ".";
  }
  return message;
}

}  // namespace liro
