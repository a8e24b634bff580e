// Text helpers with JavaScript's semantics over UTF-8 strings: lengths, positions and cuts in
// UTF-16 code units, code-unit ordering, JavaScript white space and full Unicode case mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace liro {

// Length of a well-formed UTF-8 sequence starting at text[i], or 0 when the bytes there are not
// one (a stray continuation byte, an overlong form, a surrogate, a truncated sequence).
std::size_t validUtf8SequenceLength(std::string_view text, std::size_t i);
bool isValidUtf8(std::string_view text);
// Replaces every byte that is not part of well-formed UTF-8 with U+FFFD.
std::string sanitizeUtf8(std::string_view text);

std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string fromUtf16(std::u16string_view utf16);
void appendCodePoint(std::string& out, char32_t cp);
// Decodes the code point at byte offset i and advances i; invalid bytes decode as U+FFFD.
char32_t nextCodePoint(std::string_view text, std::size_t& i);

// Number of UTF-16 code units (JavaScript's String length).
std::size_t utf16Length(std::string_view utf8);
// The number of code points of well-formed UTF-8 (the bytes that start one).
std::size_t codePointCount(std::string_view utf8);
// The first maxUnits UTF-16 code units; a character that would be split is left out whole.
std::string utf16Cut(std::string_view utf8, std::size_t maxUnits);
// Byte offset in utf8 of the given UTF-16 position (clamped to the end).
std::size_t utf16ToByteOffset(std::string_view utf8, std::size_t units);
// Compares as JavaScript compares strings: by UTF-16 code units. <0, 0 or >0.
int compareUtf16(std::string_view a, std::string_view b);
inline bool lessUtf16(std::string_view a, std::string_view b) { return compareUtf16(a, b) < 0; }

// JavaScript's white space and line terminators (String.prototype.trim and \s).
bool isJsWhiteSpace(char32_t cp);
std::string jsTrim(std::string_view text);
std::string jsTrimStart(std::string_view text);
std::string jsTrimEnd(std::string_view text);

// Full Unicode case mapping, as String.prototype.toLowerCase / toUpperCase.
std::string toLowerFull(std::string_view text);
std::string toUpperFull(std::string_view text);
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

// The text without the byte ranges [first, second), which are in ascending order and do not
// overlap.
std::string withoutRanges(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges);

}  // namespace liro
