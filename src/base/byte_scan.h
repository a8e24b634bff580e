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

// The position of the first byte at or after i (and before n) that is not ASCII, or n.
inline std::size_t asciiRunEnd(const char* data, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

// True when none of the eight bytes is a control character, a quote, a backslash or a byte
// outside ASCII.
inline bool isPlainJsonWord(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const std::uint64_t control = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
  const std::uint64_t quote = (w ^ (ones * '"'));
  const std::uint64_t backslash = (w ^ (ones * '\\'));
  const std::uint64_t quoteZero = (quote - ones) & ~quote & highs;
  const std::uint64_t backslashZero = (backslash - ones) & ~backslash & highs;
  return ((w & highs) | control | quoteZero | backslashZero) == 0;
}

// The position of the first byte at or after i (and before n) that a JSON string cannot hold as
// it is or that is not ASCII: a control character, the quote, the backslash or a byte >= 0x80.
// Gives n when there is none.
inline std::size_t plainJsonRunEnd(const char* data, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  // Compared as signed bytes, "less than 0x20" holds for the control characters and for every
  // byte >= 0x80 at once.
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (!isPlainJsonWord(word)) break;
    i += 8;
  }
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
    ++i;
  }
  return i;
}

}  // namespace liro::byte_scan
