#include "import/import_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "base/text.h"

namespace liro::import_text {

namespace {

inline unsigned char byteAt(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

void appendReplacement(std::string& out) { out.append("\xEF\xBF\xBD"); }

}  // namespace

std::string decodeUtf8(std::string_view bytes) {
  std::size_t i = 0;
  if (bytes.size() >= 3 && byteAt(bytes, 0) == 0xEF && byteAt(bytes, 1) == 0xBB && byteAt(bytes, 2) == 0xBF) i = 3;
  std::string out;
  out.reserve(bytes.size() - i);
  const std::size_t n = bytes.size();
  while (i < n) {
    // Copy a run of well-formed text at once.
    std::size_t runStart = i;
    while (i < n) {
      unsigned char b = byteAt(bytes, i);
      if (b < 0x80) {
        ++i;
        continue;
      }
      std::size_t len = validUtf8SequenceLength(bytes, i);
      if (len == 0) break;
      i += len;
    }
    out.append(bytes.data() + runStart, i - runStart);
    if (i >= n) break;
    // A malformed sequence: skip its maximal valid prefix (the bytes a decoder accepts before it
    // sees the fault) and write one replacement character for it.
    unsigned char lead = byteAt(bytes, i);
    std::size_t need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    }
    ++i;
    for (std::size_t k = 0; k < need && i < n; ++k) {
      unsigned char b = byteAt(bytes, i);
      if (b < lower || b > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++i;
    }
    appendReplacement(out);
  }
  return out;
}

std::string_view decodedUtf8View(std::string_view bytes, std::string& storage) {
  const bool byteOrderMark = bytes.size() >= 3 && byteAt(bytes, 0) == 0xEF && byteAt(bytes, 1) == 0xBB &&
                             byteAt(bytes, 2) == 0xBF;
  if (!byteOrderMark && isValidUtf8(bytes)) return bytes;
  storage = decodeUtf8(bytes);
  return storage;
}

std::size_t whiteSpaceLengthAt(std::string_view text, std::size_t i) {
  unsigned char b = byteAt(text, i);
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3 && b != 0xEF) return 0;
  std::size_t j = i;
  char32_t cp = nextCodePoint(text, j);
  return isJsWhiteSpace(cp) ? j - i : 0;
}

std::size_t whiteSpaceLengthBefore(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  unsigned char b = byteAt(text, end - 1);
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  // The white space outside ASCII is two (U+00A0) or three bytes long.
  for (std::size_t len : {std::size_t(2), std::size_t(3)}) {
    if (end >= len && whiteSpaceLengthAt(text, end - len) == len) return len;
  }
  return 0;
}

std::string_view trimView(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = whiteSpaceLengthAt(text, start);
    if (len == 0) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t len = whiteSpaceLengthBefore(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(start, end - start);
}

void appendCollapsedWhiteSpace(std::string& out, std::string_view text, bool& pendingSpace) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t runStart = i;
    // Plain characters are copied in runs.
    while (i < n) {
      unsigned char b = byteAt(text, i);
      if (b > ' ' && b < 0x80) {
        ++i;
        continue;
      }
      if (whiteSpaceLengthAt(text, i) != 0) break;
      ++i;
    }
    if (i > runStart) {
      if (pendingSpace && !out.empty()) out.push_back(' ');
      pendingSpace = false;
      out.append(text.data() + runStart, i - runStart);
    }
    while (i < n) {
      std::size_t len = whiteSpaceLengthAt(text, i);
      if (len == 0) break;
      pendingSpace = true;
      i += len;
    }
  }
}

std::string collapseWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  appendCollapsedWhiteSpace(out, text, pendingSpace);
  return out;
}

bool containsWhiteSpace(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (whiteSpaceLengthAt(text, i) != 0) return true;
  }
  return false;
}

namespace {

// The first occurrence at or after i, found one candidate at a time: the next place of the
// needle's first character in either case, then a comparison of the whole needle.
std::size_t findIgnoreCaseFrom(std::string_view haystack, std::string_view lowerNeedle, std::size_t i) {
  const char first = lowerNeedle[0];
  const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
  const std::size_t n = haystack.size();
  const std::size_t m = lowerNeedle.size();
  while (i + m <= n) {
    // Jump to the next possible first character.
    const char* base = haystack.data();
    const void* a = std::memchr(base + i, first, n - m + 1 - i);
    std::size_t pos = a ? static_cast<std::size_t>(static_cast<const char*>(a) - base) : n;
    if (firstUpper != first) {
      const void* b = std::memchr(base + i, firstUpper, (pos < n ? pos : n - m + 1) - i);
      if (b) pos = static_cast<std::size_t>(static_cast<const char*>(b) - base);
    }
    if (pos >= n) return std::string_view::npos;
    if (startsWithIgnoreCase(haystack.substr(pos), lowerNeedle)) return pos;
    i = pos + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t findIgnoreCase(std::string_view haystack, std::string_view lowerNeedle, std::size_t from) {
  if (lowerNeedle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
  const std::size_t n = haystack.size();
  const std::size_t m = lowerNeedle.size();
  std::size_t i = from;
#if defined(__SSE2__)
  if (m >= 2) {
    // Sixteen places at a time: a place is a candidate when the needle's first, second and last
    // characters stand there (in either case); only candidates are compared whole. Tags are
    // dense in markup, so this looks at far fewer places than a jump to every '<', and a tag's
    // '<', '/' and '>' alone would make every tag of the needle's length a candidate.
    const char* base = haystack.data();
    auto isLetter = [](char c) { return c >= 'a' && c <= 'z'; };
    const char first = lowerNeedle[0];
    const char second = lowerNeedle[1];
    const char last = lowerNeedle[m - 1];
    // A letter is compared with its case bit set, anything else as it is.
    auto fold = [&](char c) { return _mm_set1_epi8(isLetter(c) ? 0x20 : 0); };
    const __m128i firstFold = fold(first), secondFold = fold(second), lastFold = fold(last);
    const __m128i firstWanted = _mm_set1_epi8(first);
    const __m128i secondWanted = _mm_set1_epi8(second);
    const __m128i lastWanted = _mm_set1_epi8(last);
    auto matches = [](__m128i bytes, __m128i foldBit, __m128i wanted) {
      return _mm_cmpeq_epi8(_mm_or_si128(bytes, foldBit), wanted);
    };
    while (i + m - 1 + 16 <= n) {
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + 1));
      const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + m - 1));
      const __m128i all = _mm_and_si128(_mm_and_si128(matches(head, firstFold, firstWanted),
                                                      matches(next, secondFold, secondWanted)),
                                        matches(tail, lastFold, lastWanted));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(all));
      while (mask != 0) {
        const std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (startsWithIgnoreCase(haystack.substr(pos), lowerNeedle)) return pos;
        mask &= mask - 1;
      }
      i += 16;
    }
  }
#endif
  return findIgnoreCaseFrom(haystack, lowerNeedle, i);
}

bool startsWithIgnoreCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t k = 0; k < lowerPrefix.size(); ++k) {
    char c = text[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lowerPrefix[k]) return false;
  }
  return true;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t count = 1;
  for (const char* at = text.data(); (at = static_cast<const char*>(std::memchr(at, '\n', text.data() + text.size() - at)));
       ++at) {
    ++count;
  }
  lines.reserve(count);
  std::size_t start = 0;
  while (true) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;  // CR LF counts as LF
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace liro::import_text
