#include "import/pdf_document.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "import/pdf_syntax.h"

// The PDF library looks up fonts a file does not embed through the system's font configuration,
// which keeps what it loads for the life of the process; and the drawing library of the paginated
// PDF export (in its renderer module) keeps a few hundred bytes of every compact font subset it
// embeds. Leak checks of sanitized builds are told so; the hook is only seen by the leak checker.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIRO_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(LIRO_LEAK_CHECKED)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libcairo.so\n"; }
// The list of suppressions used is not printed: a program's standard error stays its own.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace liro {

namespace {

inline bool isPdfSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0; }

std::size_t skipPdfSpaces(std::string_view b, std::size_t at) {
  while (at < b.size() && isPdfSpace(static_cast<unsigned char>(b[at]))) ++at;
  return at;
}

// Where the value of `key` starts in a dictionary's text (after white space), or none: a longer
// name that begins with the key does not count.
std::optional<std::size_t> valueAfter(std::string_view dict, std::string_view key) {
  std::size_t at = 0;
  while ((at = dict.find(key, at)) != std::string_view::npos) {
    const std::size_t value = at + key.size();
    if (value < dict.size() && !endsPdfName(static_cast<unsigned char>(dict[value]))) {
      at = value;
      continue;
    }
    return skipPdfSpaces(dict, value);
  }
  return std::nullopt;
}

// The name that is the value of `key` ("/Filter /FlateDecode" or "/Filter [/FlateDecode ...]"
// give "FlateDecode"), without its slash; empty when there is none.
std::string_view nameAfter(std::string_view dict, std::string_view key) {
  std::optional<std::size_t> value = valueAfter(dict, key);
  if (!value) return {};
  std::size_t at = *value;
  if (at < dict.size() && dict[at] == '[') at = skipPdfSpaces(dict, at + 1);
  if (at >= dict.size() || dict[at] != '/') return {};
  std::size_t end = at + 1;
  while (end < dict.size() && !endsPdfName(static_cast<unsigned char>(dict[end]))) ++end;
  return dict.substr(at + 1, end - at - 1);
}

// The direct non-negative integer that is the value of `key`, when there is one.
std::optional<std::uint64_t> integerAfter(std::string_view dict, std::string_view key) {
  std::optional<std::size_t> value = valueAfter(dict, key);
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  std::size_t digits = 0;
  for (std::size_t at = *value; at < dict.size() && dict[at] >= '0' && dict[at] <= '9' && digits < 12; ++at) {
    n = n * 10 + static_cast<std::uint64_t>(dict[at] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return n;
}

// The number of bytes the zlib data inflates to, or `cap` + 1 as soon as it passes `cap`. Data
// that stops making sense counts what came out before.
std::uint64_t inflatedSize(std::string_view data, std::uint64_t cap) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  std::array<unsigned char, 65536> out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT_MAX));
  std::uint64_t total = 0;
  while (true) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    total += out.size() - z.avail_out;
    if (total > cap) break;
    if (status != Z_OK) break;  // the end, an error, or no progress possible
  }
  inflateEnd(&z);
  return std::min(total, cap + 1);
}

void silencePopplerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library reports every oddity of a damaged file on stderr; the import reports its own.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });
}

// The word's text as UTF-8. The library's own conversion opens a character-set converter for every
// call, which costs more than the rest of a word's handling; the code units are converted here.
std::string utf8Of(const poppler::ustring& text) {
  std::u16string_view units(reinterpret_cast<const char16_t*>(text.data()), text.size());
  // A trailing NUL is a terminator, not text.
  while (!units.empty() && units.back() == u'\0') units.remove_suffix(1);
  return fromUtf16(units);
}

bool isRightToLeft(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// The library gives right-to-left words in the order their glyphs stand on the page, left to
// right. Reading order reverses each right-to-left run; digits and Latin letters inside such a
// word keep their own order, and the runs swap places.
std::string logicalOrder(const std::string& word) {
  std::vector<std::pair<bool, std::u32string>> runs;
  bool any = false;
  for (std::size_t i = 0; i < word.size();) {
    const char32_t c = nextCodePoint(word, i);
    const bool rtl = isRightToLeft(c);
    any = any || rtl;
    if (runs.empty() || runs.back().first != rtl) runs.emplace_back(rtl, std::u32string());
    runs.back().second.push_back(c);
  }
  if (!any) return word;
  std::string out;
  out.reserve(word.size());
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (run->first) std::reverse(run->second.begin(), run->second.end());
    for (const char32_t c : run->second) appendCodePoint(out, c);
  }
  return out;
}

}  // namespace

std::uint64_t boundPdfDecodedBytes(std::string_view b, std::uint64_t maxDecodedBytes, const std::function<void()>& poll) {
  std::uint64_t total = 0;
  auto add = [&](std::uint64_t n) {
    total += n;
    if (total > maxDecodedBytes) {
      throw PdfLimitExceeded("the PDF's streams decode to more than " + std::to_string(maxDecodedBytes / (1024 * 1024)) +
                             " MB");
    }
  };
  forEachPdfStream(b, [&](const PdfStreamSpan& stream) {
    if (poll) poll();
    const std::string_view dict = b.substr(stream.dictionaryStart, stream.dictionaryEnd - stream.dictionaryStart);
    if (nameAfter(dict, "/Subtype") == "Image") {
      const std::uint64_t width = integerAfter(dict, "/Width").value_or(0);
      const std::uint64_t height = integerAfter(dict, "/Height").value_or(0);
      // Both are below 10^12: the product fits.
      add(std::min<std::uint64_t>(width * height, maxDecodedBytes + 1));
    }
    const std::string_view filter = nameAfter(dict, "/Filter");
    if (filter == "FlateDecode" || filter == "Fl") {
      const std::string_view data = b.substr(stream.dataStart, stream.dataEnd - stream.dataStart);
      add(inflatedSize(data, maxDecodedBytes - std::min(total, maxDecodedBytes)));
    }
  });
  return total;
}

struct PdfDocument::Impl {
  std::unique_ptr<poppler::document> document;
};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(std::string_view bytes, OpenStatus& status) {
  silencePopplerOnce();
  status = OpenStatus::NotAPdf;
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) {
    return nullptr;
  }
  if (document->is_locked()) {
    status = OpenStatus::NeedsPassword;
    return nullptr;
  }
  status = OpenStatus::Opened;
  auto impl = std::make_unique<Impl>();
  impl->document = std::move(document);
  return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(impl)));
}

int PdfDocument::pageCount() const { return impl_->document->pages(); }

namespace {

// The page's size in points as its text and images are laid out: the crop box, turned with the
// page.
std::pair<double, double> pageSize(const poppler::page& page) {
  const poppler::rectf box = page.page_rect(poppler::crop_box);
  double width = std::abs(box.width());
  double height = std::abs(box.height());
  const auto orientation = page.orientation();
  if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) std::swap(width, height);
  if (!std::isfinite(width) || !std::isfinite(height)) return {0, 0};
  return {width, height};
}

}  // namespace

PdfPageWords PdfDocument::words(int index) const {
  PdfPageWords out;
  std::unique_ptr<poppler::page> page(impl_->document->create_page(index));
  if (!page) return out;
  std::tie(out.width, out.height) = pageSize(*page);
  std::vector<poppler::text_box> boxes = page->text_list(poppler::page::text_list_include_font);
  out.words.reserve(boxes.size());
  for (const poppler::text_box& box : boxes) {
    PdfWord word;
    word.text = logicalOrder(utf8Of(box.text()));
    if (word.text.empty()) continue;
    const poppler::rectf r = box.bbox();
    word.x0 = r.left();
    word.y0 = r.top();
    word.x1 = r.right();
    word.y1 = r.bottom();
    word.fontSize = box.get_font_size();
    word.spaceAfter = box.has_space_after();
    out.words.push_back(std::move(word));
  }
  return out;
}

GrayImage PdfDocument::render(int index, double dpi, std::uint64_t maxPixels) const {
  GrayImage out;
  std::unique_ptr<poppler::page> page(impl_->document->create_page(index));
  if (!page) return out;
  const auto [width, height] = pageSize(*page);
  if (width <= 0 || height <= 0) return out;
  const double pixels = (width / 72.0 * dpi) * (height / 72.0 * dpi);
  if (pixels > static_cast<double>(maxPixels)) dpi *= std::sqrt(static_cast<double>(maxPixels) / pixels);
  if (!(dpi >= 1)) return out;  // a page so large that nothing readable fits
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_gray8);
  poppler::image image = renderer.render_page(page.get(), dpi, dpi);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return out;
  out.width = image.width();
  out.height = image.height();
  out.dpi = dpi;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  const int stride = image.bytes_per_row();
  const char* data = image.const_data();
  for (int row = 0; row < out.height; ++row) {
    std::copy_n(reinterpret_cast<const unsigned char*>(data) + static_cast<std::size_t>(row) * stride,
                static_cast<std::size_t>(out.width), out.pixels.data() + static_cast<std::size_t>(row) * out.width);
  }
  return out;
}

}  // namespace liro
