// Finding the first byte of a kind in a long text, sixteen bytes at a time where the processor
// allows it, eight otherwise. The text readers and the JSON writer spend most of their time
// skipping plain ASCII; these are the loops they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace liro::byte_scan {

// The bytes a scan stops at, told apart for one byte, a word of eight and (where the processor
// has it) a block of sixteen, which each kind gives as a mask with a bit for every byte it marks.
struct NonAscii {
  static bool plain(unsigned char c) { return c < 0x80; }
  static bool plainWord(std::uint64_t w) { return (w & 0x8080808080808080ULL) == 0; }
#if defined(__SSE2__)
  static unsigned marked(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
#endif
};

// A control character, the quote, the backslash or a byte outside ASCII: what a JSON string
// cannot hold as it is, or what is not plain ASCII.
struct NotPlainJson {
  static bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }
  static bool plainWord(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t control = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
    const std::uint64_t quote = (w ^ (ones * '"'));
    const std::uint64_t backslash = (w ^ (ones * '\\'));
    const std::uint64_t quoteZero = (quote - ones) & ~quote & highs;
    const std::uint64_t backslashZero = (backslash - ones) & ~backslash & highs;
    return ((w & highs) | control | quoteZero | backslashZero) == 0;
  }
#if defined(__SSE2__)
  static unsigned marked(__m128i v) {
    // Compared as signed bytes, "less than 0x20" holds for the control characters and for every
    // byte >= 0x80 at once.
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
  }
#endif
};

// The position of the first byte of the kind at or after i (and before n), or n.
template <typename Kind>
inline std::size_t firstOf(const char* data, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const unsigned mask = Kind::marked(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (!Kind::plainWord(word)) break;
    i += 8;
  }
  while (i < n && Kind::plain(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// The end of the run of ASCII bytes that starts at i.
inline std::size_t asciiRunEnd(const char* data, std::size_t i, std::size_t n) { return firstOf<NonAscii>(data, i, n); }

// The end of the run that starts at i of bytes a JSON string holds as they are and that are ASCII.
inline std::size_t plainJsonRunEnd(const char* data, std::size_t i, std::size_t n) {
  return firstOf<NotPlainJson>(data, i, n);
}

}  // namespace liro::byte_scan
