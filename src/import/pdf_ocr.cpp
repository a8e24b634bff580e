#include "import/pdf_ocr.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "base/text.h"
#include "import/import_pipeline.h"

namespace liro {
namespace {

// The engine's own messages (warnings, "Empty page!!", load errors) go to this file instead of
// the console; what matters is reported through our exceptions.
constexpr const char* kQuietDebugFile = "/dev/null";

// Resolutions the engine takes as given; outside them it guesses its own.
constexpr int kMinEngineDpi = 70;
constexpr int kMaxEngineDpi = 2400;

// A name of language data in the data folder ("eng", "chi_sim") or of script data in its
// "script" folder ("script/Latin"); nothing that could lead out of the folder.
bool isPlainLanguageName(std::string_view name) {
  if (name.starts_with("script/")) name.remove_prefix(7);
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// The names of `languages`, or the engine's own refusal of them.
std::vector<std::string> wantedLanguages(const std::string& languages) {
  std::optional<std::vector<std::string>> names = splitOcrLanguages(languages);
  if (!names) {
    if (languages.empty()) throw std::runtime_error("No OCR language is set.");
    throw std::runtime_error("The OCR languages \"" + languages +
                             "\" are not a list of language names joined by \"+\" (e.g. eng+kor).");
  }
  return std::move(*names);
}

std::string joinLanguages(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : "+") + name;
  return out;
}

std::string missingLanguageMessage(const std::string& language, const char* datapath) {
  std::string where = datapath != nullptr && *datapath != '\0' ? std::string(" in ") + datapath : std::string();
  return "The OCR language data \"" + language + "\" is not installed (" + language + ".traineddata" +
         where + "). Install the package " + ocrLanguagePackage(language) + ".";
}

// The engine's debug file is a process-wide setting, and loading language data reads shared
// tables: engines of several threads are opened one at a time.
std::mutex& engineSetupMutex() {
  static std::mutex mutex;
  return mutex;
}

void silence(tesseract::TessBaseAPI& api) {
  api.SetVariable("debug_file", kQuietDebugFile);
}

// What the engine's cancel callback sees: the caller's stop function and what came of it.
struct StopState {
  const std::function<bool()>* stop = nullptr;
  bool stopped = false;
  std::exception_ptr error;

  bool poll() {
    if (stopped) return true;
    if (stop == nullptr || !*stop) return false;
    try {
      stopped = (*stop)();
    } catch (...) {
      // Not thrown through the engine's frames: kept and rethrown once it has returned.
      error = std::current_exception();
      stopped = true;
    }
    return stopped;
  }
};

bool cancelCallback(void* data, int /*words*/) {
  return static_cast<StopState*>(data)->poll();
}

void checkImage(const GrayImage& image) {
  if (image.width <= 0 || image.height <= 0) {
    throw std::runtime_error("The page image for OCR is empty (" + std::to_string(image.width) + " x " +
                             std::to_string(image.height) + " pixels).");
  }
  const long long pixels = static_cast<long long>(image.width) * image.height;
  if (pixels > kMaxOcrPixels) {
    throw std::runtime_error("The page image for OCR is too large (" + std::to_string(image.width) + " x " +
                             std::to_string(image.height) + " pixels; at most " +
                             std::to_string(kMaxOcrPixels / 1'000'000) + " million pixels are read).");
  }
  if (image.pixels.size() != static_cast<std::size_t>(pixels)) {
    throw std::runtime_error("The page image for OCR has " + std::to_string(image.pixels.size()) +
                             " bytes of pixels where " + std::to_string(image.width) + " x " +
                             std::to_string(image.height) + " needs " + std::to_string(pixels) + ".");
  }
  if (!std::isfinite(image.dpi) || image.dpi <= 0) {
    throw std::runtime_error("The page image for OCR has no valid resolution (" + std::to_string(image.dpi) +
                             " dpi).");
  }
}

bool isCjkLanguage(std::string_view name) {
  if (name.starts_with("script/")) name.remove_prefix(7);
  if (name.ends_with("_vert")) name.remove_suffix(5);
  static constexpr std::string_view kCjk[] = {"kor", "jpn", "chi_sim", "chi_tra", "Hangul",
                                               "HanS", "HanT", "Japanese"};
  return std::find(std::begin(kCjk), std::end(kCjk), name) != std::end(kCjk);
}

bool endsWithHyphen(const std::string& text) {
  return !text.empty() && text.back() == '-' && text.size() > 1;
}

// True when the reading jumps back up the page into the width of text it has read already: not
// the next column of a page set in columns (which lies beside the one before), but one column
// read in pieces.
std::size_t characterCount(const PdfPageWords& words) {
  std::size_t count = 0;
  for (const PdfWord& word : words.words) {
    count += codePointCount(word.text);
  }
  return count;
}

bool looksFragmented(const PdfPageWords& words) {
  double left = 0, right = 0, top = 0;
  bool any = false;
  const PdfWord* previous = nullptr;
  for (const PdfWord& word : words.words) {
    const double height = word.y1 - word.y0;
    // Back to the left on the same row: the row was read in pieces.
    if (previous && std::min(previous->y1, word.y1) - std::max(previous->y0, word.y0) > height / 2 &&
        word.x1 < previous->x0) {
      return true;
    }
    previous = &word;
    if (any && word.y1 < top - height && word.x0 < right && word.x1 > left) return true;
    if (!any || word.y1 < top - height) {
      // A jump up beside what was read: a new column starts here.
      left = word.x0;
      right = word.x1;
      top = word.y0;
      any = true;
      continue;
    }
    left = std::min(left, word.x0);
    right = std::max(right, word.x1);
    top = std::min(top, word.y0);
  }
  return false;
}

// The engine splits some of its work into teams of threads. Each team costs more than it gains
// here: a page takes several times as long on two cores (the team's threads wait for each other
// while another program, or another import, has a core), and an import reads one page at a time
// on a worker thread already. The thread-runtime setting for the calling thread keeps every team
// to that one thread; it is looked up by name, as the runtime comes with the engine's library.
void readOnThisThreadOnly() {
  using SetMaxActiveLevels = void (*)(int);
  static const auto setMaxActiveLevels =
      reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (setMaxActiveLevels) setMaxActiveLevels(0);
}

}  // namespace

PdfOcr::PdfOcr(const std::string& languages) : api_(std::make_unique<tesseract::TessBaseAPI>()) {
  const std::vector<std::string> wanted = wantedLanguages(languages);
  std::lock_guard lock(engineSetupMutex());
  silence(*api_);
  // The debug file also as an init variable, so that loading errors stay quiet too.
  std::vector<std::string> names{"debug_file"};
  std::vector<std::string> values{kQuietDebugFile};
  const std::string joined = joinLanguages(wanted);
  const int status = api_->Init(nullptr, joined.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false);
  std::vector<std::string> loaded;
  if (status == 0) api_->GetLoadedLanguagesAsVector(&loaded);
  for (const auto& name : wanted) {
    if (std::find(loaded.begin(), loaded.end(), name) == loaded.end()) {
      const std::string message = missingLanguageMessage(name, api_->GetDatapath());
      api_->End();
      throw std::runtime_error(message);
    }
  }
  languages_ = joined;
  silence(*api_);
  // Without the engine's handling of CJK glyphs (made of several pieces) its layout analysis
  // drops most lines of a Korean page; it does not change how Latin text is found.
  if (std::any_of(wanted.begin(), wanted.end(), [](const std::string& name) { return isCjkLanguage(name); })) {
    api_->SetVariable("textord_use_cjk_fp_model", "1");
  }
}

PdfOcr::~PdfOcr() {
  if (api_) api_->End();
}

OcrPage PdfOcr::read(const GrayImage& image, const std::function<bool()>& stop) {
  checkImage(image);
  readOnThisThreadOnly();
  StopState state;
  state.stop = &stop;
  auto finishStopped = [&] {
    api_->Clear();
    if (state.error) std::rethrow_exception(state.error);
    throw ImportCancelled();
  };
  if (state.poll()) finishStopped();

  auto recognize = [&](tesseract::PageSegMode mode) {
    api_->SetPageSegMode(mode);
    const double pointsPerPixel = 72.0 / image.dpi;
    OcrPage page;
    page.words.width = image.width * pointsPerPixel;
    page.words.height = image.height * pointsPerPixel;

    api_->SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
    api_->SetSourceResolution(static_cast<int>(std::lround(std::clamp(image.dpi, double(kMinEngineDpi), double(kMaxEngineDpi)))));
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelCallback;
    monitor.cancel_this = &state;
    const int status = api_->Recognize(&monitor);
    if (state.stopped) finishStopped();
    if (status != 0) {
      api_->Clear();
      throw std::runtime_error("The OCR engine could not read the page image (" + std::to_string(image.width) +
                               " x " + std::to_string(image.height) + " pixels).");
    }

    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (it) {
      const auto level = tesseract::RIL_WORD;
      // The language of the word before, to join runs of a language written without spaces.
      std::string previousLanguage;
      do {
        if (it->Empty(level)) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(level));
        if (!text || text[0] == '\0') continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
        const char* recognised = it->WordRecognitionLanguage();
        const std::string language = recognised != nullptr ? recognised : "";
        const bool startsLine = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
        const bool startsParagraph = it->IsAtBeginningOf(tesseract::RIL_PARA);

        if (!page.words.words.empty()) {
          PdfWord& before = page.words.words.back();
          const bool withoutSpaces =
              ocrLanguageWritesWithoutSpaces(previousLanguage) && ocrLanguageWritesWithoutSpaces(language);
          if (!startsLine) {
            // The engine splits some words at wide letter gaps (Korean syllables set in a CJK font)
            // and tells so with no blank before the piece; its text joins them, and so do we.
            if (withoutSpaces || it->BlanksBeforeWord() == 0) before.spaceAfter = false;
          } else if (!startsParagraph && (withoutSpaces || endsWithHyphen(before.text))) {
            before.spaceAfter = false;  // a run of Chinese, Japanese ... text or a word broken at the line's end
          }
        }

        PdfWord word;
        word.text = text.get();
        word.x0 = std::clamp(left * pointsPerPixel, 0.0, page.words.width);
        word.y0 = std::clamp(top * pointsPerPixel, 0.0, page.words.height);
        word.x1 = std::clamp(right * pointsPerPixel, word.x0, page.words.width);
        word.y1 = std::clamp(bottom * pointsPerPixel, word.y0, page.words.height);
        // The engine's size estimate (from the line's x-height and the resolution), else the line's
        // height from descenders to ascenders; a single word's box depends on its letters.
        bool bold = false, italic = false, underlined = false, monospace = false, serif = false, smallcaps = false;
        int pointSize = 0, fontId = 0;
        it->WordFontAttributes(&bold, &italic, &underlined, &monospace, &serif, &smallcaps, &pointSize, &fontId);
        float rowHeight = 0, descenders = 0, ascenders = 0;
        it->RowAttributes(&rowHeight, &descenders, &ascenders);
        if (pointSize > 0) {
          word.fontSize = pointSize;
        } else if (rowHeight > 0) {
          word.fontSize = rowHeight * pointsPerPixel;
        } else {
          word.fontSize = word.y1 - word.y0;
        }
        page.words.words.push_back(std::move(word));
        previousLanguage = language;
      } while (it->Next(level));
    }
    page.meanConfidence = page.words.words.empty() ? 0 : std::clamp(api_->MeanTextConf(), 0, 100);
    api_->Clear();
    return page;
  };
  OcrPage page = recognize(tesseract::PSM_AUTO);
  // The automatic layout sometimes cuts a plain page into pieces that it reads out of order and
  // in part (a short page of Korean text, for one). Read as one column, the page gives all its
  // words; that reading is kept when it finds clearly more of them.
  if (looksFragmented(page.words)) {
    OcrPage column = recognize(tesseract::PSM_SINGLE_COLUMN);
    // Counted in characters: the two readings may cut the same text into words differently.
    if (characterCount(column.words) * 10 > characterCount(page.words) * 11) page = std::move(column);
  }
  return page;
}

std::string ocrLanguageDataDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
    const fs::path base(prefix);
    if (fs::is_directory(base / "tessdata", ec)) return (base / "tessdata").string();
    return base.string();
  }
  for (const char* folder : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                             "/usr/share/tessdata", "/usr/local/share/tessdata", "/opt/homebrew/share/tessdata"}) {
    if (fs::is_directory(folder, ec)) return folder;
  }
  return {};
}

std::vector<std::string> installedOcrLanguages() {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  const std::string dir = ocrLanguageDataDir();
  if (dir.empty()) return names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".traineddata") continue;
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    const std::string name = path.stem().string();
    // "osd" and "equ" serve the engine's own analysis; they read no language.
    if (isPlainLanguageName(name) && name != "osd" && name != "equ") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}


bool ocrLanguageWritesWithoutSpaces(std::string_view language) {
  if (language.starts_with("script/")) language.remove_prefix(7);
  if (language.ends_with("_vert")) language.remove_suffix(5);
  static constexpr std::string_view kWithoutSpaces[] = {
      "chi_sim", "chi_tra", "jpn", "tha", "lao", "khm", "mya", "bod", "dzo",
      "Han", "HanS", "HanT", "Japanese", "Thai", "Lao", "Khmer", "Myanmar", "Tibetan"};
  return std::find(std::begin(kWithoutSpaces), std::end(kWithoutSpaces), language) != std::end(kWithoutSpaces);
}

std::string ocrLanguagePackage(std::string_view language) {
  std::string package = "tesseract-ocr-";
  for (char c : language) {
    if (c == '_' || c == '/') {
      package += '-';
    } else if (c >= 'A' && c <= 'Z') {
      package += static_cast<char>(c - 'A' + 'a');
    } else {
      package += c;
    }
  }
  return package;
}

std::optional<std::vector<std::string>> splitOcrLanguages(std::string_view languages) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = languages.find('+', start);
    const std::string_view name = languages.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (!isPlainLanguageName(name)) return std::nullopt;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return names;
}

}  // namespace liro
