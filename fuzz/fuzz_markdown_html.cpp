// Fuzzes Markdown to safe HTML: the renderer and the sanitizer must take any bytes, both routes of
// the sanitizer must agree, what the sanitizer returns must hold no script elements or script
// addresses, and the sanitised renderer output must be stable when sanitised again.
#include <cstdint>
#include <string>
#include <string_view>

#include "export/html_sanitizer.h"
#include "export/markdown_html.h"

namespace {

bool containsInsensitive(std::string_view text, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && (text[i + k] | 0x20) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

void check(std::string_view html, bool stable) {
  const std::string clean = liro::sanitizeExportHtml(html);
  // The one-pass route for plain markup must agree with the full HTML5 parse.
  if (clean != liro::sanitizeExportHtmlFully(html)) __builtin_trap();
  if (containsInsensitive(clean, "<script") || containsInsensitive(clean, "<iframe") || containsInsensitive(clean, "<svg") ||
      containsInsensitive(clean, "href=\"javascript:") || containsInsensitive(clean, "src=\"javascript:")) {
    __builtin_trap();
  }
  if (stable && liro::sanitizeExportHtml(clean) != clean) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool linkify = size > 0 && (data[0] & 1);
  // The renderer's own output is well formed, so sanitising it twice changes nothing.
  check(liro::renderMarkdownHtml(input, linkify), true);
  check(input, false);  // arbitrary HTML as well
  return 0;
}
