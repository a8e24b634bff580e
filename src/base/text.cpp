/*
 * Gives UTF-8 byte strings the lengths, positions, ordering, trimming and case mapping that
 * JavaScript has over UTF-16. validUtf8SequenceLength decides what is well formed, and
 * nextCodePoint builds on it to decode one character and move a byte offset forward. UTF-16
 * lengths, cuts, comparison, trimming and conversion walk the text through that one decoder, so
 * they agree that a malformed byte counts as one U+FFFD. Case mapping of non-ASCII text goes
 * through UTF-16 and ICU and back. The functions keep no state between calls.
 */
#include "base/text.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byte_scan.h"

namespace liro {

// The lead byte fixes the length, and later bytes are read only after the bounds check has passed.
// The caller must keep i below text.size(), because the lead byte is read unchecked.
std::size_t validUtf8SequenceLength(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes, which cannot start a sequence, and 0xC0 and 0xC1 could
  // only start overlong forms of ASCII.
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (i + 1 >= n || (byte(i + 1) & 0xC0) != 0x80) return 0;
    return 2;
  }
  if (c < 0xF0) {
    if (i + 2 >= n) return 0;
    unsigned char c1 = byte(i + 1);
    if ((c1 & 0xC0) != 0x80 || (byte(i + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (i + 3 >= n) return 0;
    unsigned char c1 = byte(i + 1);
    if ((c1 & 0xC0) != 0x80 || (byte(i + 2) & 0xC0) != 0x80 || (byte(i + 3) & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

namespace {

// The end of the run of ASCII bytes that starts at text[i].
std::size_t asciiRunEnd(std::string_view text, std::size_t i) {
  return byte_scan::asciiRunEnd(text.data(), i, text.size());
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      i = asciiRunEnd(text, i);
      continue;
    }
    std::size_t len = validUtf8SequenceLength(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

char32_t nextCodePoint(std::string_view text, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len = validUtf8SequenceLength(text, i);
  if (len == 0) {
    // Skipping just one byte keeps a good character after a broken sequence: E2 82 41 decodes as
    // U+FFFD, U+FFFD, "A". It also guarantees that loops over the text make progress.
    ++i;
    return 0xFFFD;
  }
  char32_t cp;
  if (len == 2) {
    cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
  } else if (len == 3) {
    cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
         (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
  } else {
    cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
         ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
  }
  i += len;
  return cp;
}

void appendCodePoint(std::string& out, char32_t cp) {
  // Surrogates have no well-formed UTF-8 encoding, so they are replaced before the length is
  // chosen.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.append("\xEF\xBF\xBD");
  }
}

std::string sanitizeUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  // A starting size, not a bound: a malformed byte grows into the three bytes of U+FFFD.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) appendCodePoint(out, nextCodePoint(text, i));
  return out;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = nextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split ten and ten: U+1F600 leaves 0xF600, which
      // gives 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::size_t codePointCount(std::string_view utf8) {
  std::size_t count = 0;
  // Counts the bytes that are not continuation bytes, without decoding. On malformed text this can
  // differ from the decoder, which counts a stray continuation byte as one character.
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string fromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    // A high surrogate pairs only with a low one right after it; otherwise it goes out alone and
    // the next unit is examined afresh. 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      appendCodePoint(out, cp);
      ++i;
    } else {
      appendCodePoint(out, u);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // An ASCII byte is one UTF-16 unit, so a whole run is added at once without decoding.
    if (c < 0x80) {
      const std::size_t end = asciiRunEnd(utf8, i);
      units += end - i;
      i = end;
      continue;
    }
    char32_t cp = nextCodePoint(utf8, i);
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

// Walks characters until the requested units are used up. For "a" followed by U+1F600, position 2
// falls inside the pair, so the result is 1, the offset before the emoji; position 3 gives 5, the
// end.
std::size_t utf16ToByteOffset(std::string_view utf8, std::size_t units) {
  std::size_t counted = 0;
  std::size_t i = 0;
  while (i < utf8.size() && counted < units) {
    std::size_t before = i;
    char32_t cp = nextCodePoint(utf8, i);
    std::size_t width = cp >= 0x10000 ? 2 : 1;
    if (counted + width > units) return before;  // never split a surrogate pair
    counted += width;
  }
  return i;
}

std::string utf16Cut(std::string_view utf8, std::size_t maxUnits) {
  return std::string(utf8.substr(0, utf16ToByteOffset(utf8, maxUnits)));
}

int compareUtf16(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[j]);
    // Two ASCII bytes compare directly; if either side is not ASCII, both are decoded, and each
    // offset advances by its own character's length.
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb) return ca < cb ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    char32_t pa = nextCodePoint(a, i);
    char32_t pb = nextCodePoint(b, j);
    if (pa == pb) continue;
    // Supplementary characters start with a high surrogate (0xD800..0xDBFF) in UTF-16.
    char32_t ua = pa >= 0x10000 ? 0xD800 + ((pa - 0x10000) >> 10) : pa;
    // Plain code point order would be wrong here: U+FF5E is below U+1F600 as a code point, but its
    // unit 0xFF5E is above the high surrogate 0xD83D, so it sorts after.
    char32_t ub = pb >= 0x10000 ? 0xD800 + ((pb - 0x10000) >> 10) : pb;
    if (ua != ub) return ua < ub ? -1 : 1;
    // Only two supplementary characters get this far: the decoder never returns a surrogate, so a
    // character below U+10000 cannot equal a high surrogate, and equal ones were passed over
    // above.
    char32_t la = 0xDC00 + ((pa - 0x10000) & 0x3FF);
    char32_t lb = 0xDC00 + ((pb - 0x10000) & 0x3FF);
    if (la != lb) return la < lb ? -1 : 1;
  }
  // One text is a prefix of the other, and the longer one sorts last.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool isJsWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {
std::size_t trimStartOffset(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Decoding moves a copy, so i stays in front of the first character that is not white space.
    std::size_t next = i;
    char32_t cp = nextCodePoint(text, next);
    if (!isJsWhiteSpace(cp)) break;
    i = next;
  }
  return i;
}
// Scans forward, remembering where the last character that is not white space ended: "a b " gives
// 3. If there is none, the result is start, which makes jsTrim return an empty string.
std::size_t trimEndOffset(std::string_view text, std::size_t start) {
  std::size_t end = start;
  std::size_t i = start;
  while (i < text.size()) {
    char32_t cp = nextCodePoint(text, i);
    if (!isJsWhiteSpace(cp)) end = i;
  }
  return end;
}
}  // namespace

std::string jsTrim(std::string_view text) {
  std::size_t start = trimStartOffset(text);
  return std::string(text.substr(start, trimEndOffset(text, start) - start));
}
std::string jsTrimStart(std::string_view text) { return std::string(text.substr(trimStartOffset(text))); }
std::string jsTrimEnd(std::string_view text) { return std::string(text.substr(0, trimEndOffset(text, 0))); }

namespace {
bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

template <typename Mapper>
std::string mapCase(std::string_view text, Mapper mapper) {
  std::u16string src = toUtf16(text);
  // Mapping can lengthen the text, as when "ß" becomes "SS"; the 16 spare units usually save a
  // second pass.
  std::vector<UChar> dest(src.size() + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = mapper(dest.data(), static_cast<int32_t>(dest.size()), reinterpret_cast<const UChar*>(src.data()),
                       static_cast<int32_t>(src.size()), "", &status);
  // On overflow ICU reports the length it needs. Twenty "ß" need 40 units but get 36, so the
  // second call has 41, with room for the terminator. The status must be reset first, since ICU
  // functions do nothing when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dest.assign(static_cast<std::size_t>(len) + 1, 0);
    status = U_ZERO_ERROR;
    len = mapper(dest.data(), static_cast<int32_t>(dest.size()), reinterpret_cast<const UChar*>(src.data()),
                 static_cast<int32_t>(src.size()), "", &status);
  }
  // If ICU still fails, the text comes back with its case unchanged.
  if (U_FAILURE(status)) return std::string(text);
  return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(dest.data()), static_cast<std::size_t>(len)));
}
}  // namespace

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string toLowerFull(std::string_view text) {
  // ASCII text skips the round trip through UTF-16 and ICU.
  if (isAscii(text)) return toLowerAscii(text);
  return mapCase(text, u_strToLower);
}

std::string toUpperFull(std::string_view text) {
  if (isAscii(text)) return toUpperAscii(text);
  return mapCase(text, u_strToUpper);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first, or the unsigned subtraction would wrap around for a suffix
  // longer than the text.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Copies the gaps between the ranges: "abcdef" without {1, 3} and {4, 5} gives "adf". The order
// matters because first - from is unsigned, and a range reaching past the end of the text makes
// substr throw.
std::string withoutRanges(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t from = 0;
  for (const auto& [first, last] : ranges) {
    kept.append(text.substr(from, first - from));
    from = last;
  }
  kept.append(text.substr(from));
  return kept;
}

}  // namespace liro
