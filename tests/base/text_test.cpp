/*
 * Covers the helpers that give UTF-8 text the behaviour of JavaScript strings, which count, cut
 * and compare in UTF-16 code units. It also covers timestamps, ids and the joined text of
 * validation issues. Results are compared with fixed values where possible; the system clock and
 * the random ids can only be checked by their form.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/ids.h"
#include "base/text.h"
#include "base/validation.h"

TEST(Utf16, LengthsCountCodeUnits) {
  EXPECT_EQ(liro::utf16Length("abc"), 3u);
  EXPECT_EQ(liro::utf16Length("한국"), 2u);
  // Four bytes in UTF-8 and one character, but a surrogate pair in UTF-16, hence 2.
  EXPECT_EQ(liro::utf16Length("😀"), 2u);
  EXPECT_EQ(liro::utf16Length(""), 0u);
}

TEST(Utf16, CutNeverSplitsASurrogatePair) {
  // The units are a, b, high, low, c. A limit of 3 falls between the two surrogates, so the whole
  // emoji is dropped and the result is shorter than the limit. A limit of 4 keeps it.
  EXPECT_EQ(liro::utf16Cut("ab😀c", 3), "ab");
  EXPECT_EQ(liro::utf16Cut("ab😀c", 4), "ab😀");
  EXPECT_EQ(liro::utf16Cut("한국어", 2), "한국");
  EXPECT_EQ(liro::utf16Cut("abc", 10), "abc");
}

TEST(Utf16, ComparesByCodeUnitsNotBytes) {
  // In UTF-8 byte order U+1F600 follows U+FF61; in UTF-16 its high surrogate 0xD83D comes first.
  EXPECT_LT(liro::compareUtf16("😀", "\uFF61"), 0);
  EXPECT_GT(liro::compareUtf16("\uFF61", "😀"), 0);
  EXPECT_LT(liro::compareUtf16("a", "b"), 0);
  EXPECT_LT(liro::compareUtf16("a", "ab"), 0);
  EXPECT_EQ(liro::compareUtf16("한", "한"), 0);
  // 0x42 comes before 0x61: the order is by plain code unit, with no regard for case or language.
  EXPECT_LT(liro::compareUtf16("B", "a"), 0);
}

TEST(JsTrim, UsesJavaScriptWhiteSpace) {
  EXPECT_EQ(liro::jsTrim("\u00A0\uFEFF\u2028 x y\t\u3000"), "x y");
  EXPECT_EQ(liro::jsTrim("\u200B x"), "\u200B x");  // zero-width space is not white space
  EXPECT_EQ(liro::jsTrimStart("  a "), "a ");
  EXPECT_EQ(liro::jsTrimEnd("  a "), "  a");
  EXPECT_EQ(liro::jsTrim("   "), "");
}

TEST(CaseMapping, FullUnicode) {
  EXPECT_EQ(liro::toLowerFull("REPORT.LIRO"), "report.liro");
  EXPECT_EQ(liro::toLowerFull("ÀÉ İ"), "àé i̇");
  EXPECT_EQ(liro::toUpperFull("straße"), "STRASSE");
  // A sigma at the end of a word takes its final form, so the mapping has to look at the
  // neighbouring letters.
  EXPECT_EQ(liro::toLowerFull("ΟΔΟΣ"), "οδος");
}

TEST(Utf8, SanitizeReplacesInvalidBytes) {
  EXPECT_EQ(liro::sanitizeUtf8("a\xC0\x80z"), "a\uFFFD\uFFFDz");
  EXPECT_TRUE(liro::isValidUtf8("한국어 😀"));
  EXPECT_FALSE(liro::isValidUtf8("\xED\xA0\x80"));  // encoded surrogate
}

// Each sequence at every place in a run of ASCII: the check skips ASCII sixteen and eight bytes at
// a time, so each place meets a different part of that skip.
TEST(Utf8, TellsEverySequenceWhereverItStands) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  // The invalid rows differ in kind: C0 80 is an overlong form, E2 82 lacks its third byte, and F4
  // 90 80 80 would lie just past U+10FFFF, the last code point.
  const Case cases[] = {
      {"\x7f", true},          {"\xC3\xA9", true},          {"\xED\x95\x9C", true},
      {"\xF0\x9F\x98\x80", true}, {"\xff", false},            {"\x80", false},
      {"\xC0\x80", false},      {"\xED\xA0\x80", false},     {"\xE2\x82", false},
      {"\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string text = std::string(at, 'a') + c.bytes + std::string(40 - at, 'b');
      EXPECT_EQ(liro::isValidUtf8(text), c.valid) << c.bytes << " at " << at;
      // Ties the two functions together: a text is valid exactly when sanitizing leaves it
      // unchanged.
      EXPECT_EQ(liro::isValidUtf8(text), liro::sanitizeUtf8(text) == text) << c.bytes << " at " << at;
    }
  }
}

TEST(ClockTest, FormatsAndParsesIsoTimestamps) {
  EXPECT_EQ(liro::formatIsoTimestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(liro::formatIsoTimestamp(1767225600123), "2026-01-01T00:00:00.123Z");
  EXPECT_EQ(liro::parseIsoTimestamp("2026-01-01T00:00:00.123Z"), 1767225600123);
  // The offset is taken off: 09:00 at +09:00 is midnight UTC.
  EXPECT_EQ(liro::parseIsoTimestamp("2026-01-01T09:00:00+09:00"), 1767225600000);
  EXPECT_FALSE(liro::parseIsoTimestamp("yesterday").has_value());
  EXPECT_EQ(liro::Clock::fixedIso("2024-02-29T12:00:00.000Z").nowIso(), "2024-02-29T12:00:00.000Z");
  // A fixed clock throws on bad text, whereas the parser above returns an empty optional.
  EXPECT_THROW(liro::Clock::fixedIso("nope"), std::invalid_argument);
  auto now = liro::Clock::system().nowIso();
  EXPECT_EQ(now.size(), 24u);
  EXPECT_EQ(now.back(), 'Z');
}

TEST(Ids, UuidV4Form) {
  auto a = liro::randomUuidV4();
  auto b = liro::randomUuidV4();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  // Index 14 is the version digit. Index 19 carries the variant, whose top two bits are 10, which
  // leaves 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
  EXPECT_EQ(a[8], '-');
  EXPECT_EQ(a[23], '-');
}

TEST(Ids, Fnv1aBase36OverUtf16CodeUnits) {
  // 2166136261 is the hash of the empty text.
  EXPECT_EQ(liro::fnv1aBase36(""), liro::toBase36(2166136261u));
  // "a": (2166136261 ^ 97) * 16777619 mod 2^32 = 3826002220.
  EXPECT_EQ(liro::fnv1aBase36("a"), liro::toBase36(3826002220u));
  EXPECT_EQ(liro::toBase36(35), "z");
  EXPECT_EQ(liro::toBase36(36), "10");
  // A character outside the BMP hashes as its two surrogates.
  std::uint32_t h = 2166136261u;
  for (std::uint32_t unit : {0xD83Du, 0xDE00u}) {
    // The whole 16-bit unit is mixed in at once, not byte by byte, and the unsigned multiplication
    // wraps at 2^32.
    h ^= unit;
    h *= 16777619u;
  }
  EXPECT_EQ(liro::fnv1aBase36("😀"), liro::toBase36(h));
}

TEST(Issues, FormatIssuesJoinsWithSemicolons) {
  liro::ValidationIssues issues{{"title", "title must be a non-empty string"}, {"$", "x"}};
  // Each issue is its path, a space and its message, so "title" shows up twice here.
  EXPECT_EQ(liro::formatIssues(issues), "title title must be a non-empty string; $ x");
  EXPECT_EQ(liro::formatIssues({}), "");
}
