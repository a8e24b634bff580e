// The user's PDF import settings, kept in the settings store: whether pages without text are read
// by OCR, in which languages, the confidence below which an OCR page is warned about, and the
// limits of one import. The app and the command-line tool read them through one function; a
// missing or malformed stored value reads as its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_pipeline.h"

namespace liro {

class KeyValueStore;

// The keys. Booleans are stored as "true" / "false", numbers as decimal integers.
inline constexpr const char* kPdfOcrKey = "liro.pdfImport.ocr";
inline constexpr const char* kPdfOcrLanguagesKey = "liro.pdfImport.ocrLanguages";
inline constexpr const char* kPdfOcrMinConfidenceKey = "liro.pdfImport.ocrMinConfidence";
inline constexpr const char* kPdfMaxPagesKey = "liro.pdfImport.maxPages";
inline constexpr const char* kPdfMaxDecodedMbKey = "liro.pdfImport.maxDecodedMb";
inline constexpr const char* kPdfMaxSecondsKey = "liro.pdfImport.maxSeconds";

// The accepted range of each number, inclusive.
struct PdfSettingRange {
  std::int64_t min;
  std::int64_t max;
};
inline constexpr PdfSettingRange kPdfOcrMinConfidenceRange{0, 100};
inline constexpr PdfSettingRange kPdfMaxPagesRange{1, 100000};
inline constexpr PdfSettingRange kPdfMaxDecodedMbRange{1, 65536};
inline constexpr PdfSettingRange kPdfMaxSecondsRange{1, 86400};

inline constexpr std::uint64_t kBytesPerMb = 1024 * 1024;

// The settings stored in `settings`; every value that is missing, unreadable or out of range is
// the default of PdfImportSettings. Without a store, or when it cannot be read, the defaults.
PdfImportSettings readPdfImportSettings(KeyValueStore* settings);
// Stores every value of the settings that has a key. Throws StorageFailure.
void writePdfImportSettings(KeyValueStore& settings, const PdfImportSettings& pdf);

// The decoded-bytes limit in whole megabytes (rounded up), and back.
std::int64_t decodedLimitMb(const PdfImportSettings& pdf);
std::uint64_t decodedLimitBytes(std::int64_t megabytes);

// What is wrong with an OCR language list, as a sentence for the user, or none when every name is
// well formed and among `installed`.
std::optional<std::string> ocrLanguagesProblem(std::string_view languages, const std::vector<std::string>& installed);

}  // namespace liro
