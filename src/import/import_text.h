// Text helpers shared by the import readers: lenient UTF-8 decoding, JavaScript white space
// over UTF-8 without copies, and ASCII case-insensitive searching. All run in linear time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace liro::import_text {

// Bytes decoded as UTF-8 the way a browser's decoder does it: a leading byte-order mark is
// dropped and every maximal malformed subsequence becomes one U+FFFD.
std::string decodeUtf8(std::string_view bytes);
// The decoded text without a copy where there is nothing to decode: the bytes themselves when
// they are well-formed UTF-8 without a byte-order mark, else `storage`, which receives the text.
std::string_view decodedUtf8View(std::string_view bytes, std::string& storage);

// Byte length of the JavaScript white-space character at text[i], or 0 when there is none.
std::size_t whiteSpaceLengthAt(std::string_view text, std::size_t i);
// Byte length of the JavaScript white-space character ending at text[end - 1], or 0.
std::size_t whiteSpaceLengthBefore(std::string_view text, std::size_t end);

// Trims JavaScript white space from both ends without copying.
std::string_view trimView(std::string_view text);
// Every run of white space replaced by one space, then trimmed (JavaScript's
// text.replace(/\s+/g, " ").trim()).
std::string collapseWhiteSpace(std::string_view text);
void appendCollapsedWhiteSpace(std::string& out, std::string_view text, bool& pendingSpace);
// True when the text holds a white-space character.
bool containsWhiteSpace(std::string_view text);

// Finds needle (lower-case ASCII) in haystack ignoring ASCII letter case, from position from.
std::size_t findIgnoreCase(std::string_view haystack, std::string_view lowerNeedle, std::size_t from = 0);
bool startsWithIgnoreCase(std::string_view text, std::string_view lowerPrefix);
// An ASCII letter, digit or underscore (what a regular expression's \w matches without the u flag).
inline bool isAsciiWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The lines of the text after each CR LF was replaced by LF, split at every LF.
std::vector<std::string_view> splitLines(std::string_view text);

// Joins the parts with the separator.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace liro::import_text
