// The markup helpers the DOCX and HTML readers share.
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/json.h"
#include "base/text.h"
#include "import/import_adapters.h"
#include "import/import_text.h"

namespace liro {

namespace {

struct NamedReference {
  const char* name;  // lower case, with the closing ";"
  const char* replacement;
};
constexpr NamedReference kNamedReferences[] = {
    {"nbsp;", " "}, {"amp;", "&"}, {"lt;", "<"}, {"gt;", ">"}, {"quot;", "\""}};

// A decimal reference "&#digits;" at text[i]: its length and its digits, or 0.
std::size_t decimalReferenceAt(std::string_view text, std::size_t i, std::string_view& digits) {
  if (i + 3 >= text.size() || text[i + 1] != '#') return 0;
  std::size_t j = i + 2;
  while (j < text.size() && import_text::isAsciiDigit(text[j])) ++j;
  if (j == i + 2 || j >= text.size() || text[j] != ';') return 0;
  digits = text.substr(i + 2, j - i - 2);
  return j + 1 - i;
}

// The code point of a decimal reference; throws as String.fromCodePoint does beyond U+10FFFF.
std::uint32_t decimalCodePoint(std::string_view digits) {
  std::size_t start = 0;
  while (start + 1 < digits.size() && digits[start] == '0') ++start;
  std::string_view significant = digits.substr(start);
  if (significant.size() <= 7) {
    std::uint32_t value = 0;
    for (char c : significant) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value <= 0x10FFFF) return value;
  }
  const double number = std::strtod(std::string(significant).c_str(), nullptr);
  throw std::range_error("Invalid code point " + formatJsNumber(number));
}

bool isHighSurrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

}  // namespace

std::string decodeBasicEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendBasicEntities(out, text);
  return out;
}

void appendBasicEntities(std::string& out, std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    i = amp;
    bool replaced = false;
    for (const auto& reference : kNamedReferences) {
      if (import_text::startsWithIgnoreCase(text.substr(i + 1), reference.name)) {
        out.append(reference.replacement);
        i += 1 + std::char_traits<char>::length(reference.name);
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    std::string_view digits;
    if (std::size_t length = decimalReferenceAt(text, i, digits)) {
      std::uint32_t cp = decimalCodePoint(digits);
      i += length;
      if (isHighSurrogate(cp)) {
        // Two references may spell one character as a surrogate pair, as they do in a browser.
        std::string_view lowDigits;
        if (std::size_t lowLength = decimalReferenceAt(text, i, lowDigits)) {
          std::uint32_t low = decimalCodePoint(lowDigits);
          if (isLowSurrogate(low)) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += lowLength;
          }
        }
      }
      // A lone surrogate cannot be held in UTF-8 text.
      appendCodePoint(out, (isHighSurrogate(cp) || isLowSurrogate(cp)) ? 0xFFFD : cp);
      continue;
    }
    out.push_back('&');
    ++i;
  }
}

std::string stripMarkup(std::string_view text) {
  // The collapsed text is only a step on the way: short texts, the usual case, are collapsed in
  // a buffer kept for the thread rather than in one allocated per call.
  constexpr std::size_t kScratchBytes = 4096;
  thread_local std::string scratch;
  std::string local;
  std::string& collapsed = text.size() <= kScratchBytes ? scratch : local;
  collapsed.clear();
  collapsed.reserve(text.size() <= kScratchBytes ? kScratchBytes : text.size());
  bool pendingSpace = false;
  std::size_t i = 0;
  // Position of the next ">" at or after the scan; a tag is "<", one or more characters other
  // than ">", and ">". Keeping the position makes the scan linear however many "<" there are.
  std::size_t nextClose = text.find('>');
  while (i < text.size()) {
    std::size_t open = text.find('<', i);
    while (open != std::string_view::npos) {
      if (nextClose != std::string_view::npos && nextClose < open) nextClose = text.find('>', open);
      if (nextClose == std::string_view::npos) {
        open = std::string_view::npos;  // no tag can close any more
        break;
      }
      if (nextClose > open + 1) break;
      open = text.find('<', open + 1);  // "<>" is no tag
    }
    if (open == std::string_view::npos) {
      import_text::appendCollapsedWhiteSpace(collapsed, text.substr(i), pendingSpace);
      break;
    }
    import_text::appendCollapsedWhiteSpace(collapsed, text.substr(i, open - i), pendingSpace);
    pendingSpace = true;  // the tag becomes a space
    i = nextClose + 1;
    nextClose = i < text.size() ? text.find('>', i) : std::string_view::npos;
  }
  return decodeBasicEntities(collapsed);
}

}  // namespace liro
