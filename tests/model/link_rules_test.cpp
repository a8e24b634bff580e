#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

#include "base/text.h"
#include "model/link_rules.h"

namespace {

using liro::toUtf16;

struct HrefCase {
  const char* href;
  bool accepted;
};
// Cases show as their text in test listings.
void PrintTo(const HrefCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.href)); }


class AcceptedLinkHref : public testing::TestWithParam<HrefCase> {};

// Both functions are run on each row, so they cannot drift apart in what they accept.
TEST_P(AcceptedLinkHref, DecidesByScheme) {
  const std::u16string href = toUtf16(GetParam().href);
  EXPECT_EQ(liro::isAcceptedLinkHref(href), GetParam().accepted) << GetParam().href;
  // An accepted target comes back unchanged and a refused one as an empty string. The empty target
  // is itself accepted, so an empty result alone does not tell a refusal from empty input.
  EXPECT_EQ(liro::safeLinkHref(href), GetParam().accepted ? href : std::u16string()) << GetParam().href;
}

// Schemes are compared without regard to case. Leading spaces and control characters are skipped,
// and tabs and line breaks inside are ignored, as browsers do; otherwise "java\tscript:" would
// pass as a relative link. A space inside is kept, so "a b:c" has no scheme, and a colon after "?"
// does not make one. A drive letter reads as a scheme and is refused.
INSTANTIATE_TEST_SUITE_P(
    Schemes, AcceptedLinkHref,
    testing::Values(HrefCase{"https://example.com/a?b#c", true}, HrefCase{"HTTP://EXAMPLE.COM", true},
                    HrefCase{"ftp://files.example.com", true}, HrefCase{"ftps://files.example.com", true},
                    HrefCase{"mailto:someone@example.com", true}, HrefCase{"tel:+15550100", true},
                    HrefCase{"callto:someone", true}, HrefCase{"sms:+15550100", true}, HrefCase{"cid:part1", true},
                    HrefCase{"XMPP:someone@example.com", true},
                    // Without a scheme: relative, protocol-relative, fragments, empty.
                    HrefCase{"docs/page.html", true}, HrefCase{"//example.com/x", true}, HrefCase{"#top", true},
                    HrefCase{"?q=1:2", true}, HrefCase{"", true}, HrefCase{"a b:c", true},
                    // Other schemes, however they are spelled.
                    HrefCase{"javascript:alert(1)", false}, HrefCase{"JavaScript:alert(1)", false},
                    HrefCase{" javascript:alert(1)", false}, HrefCase{"\x01\x1F javascript:x", false},
                    HrefCase{"java\tscript:alert(1)", false}, HrefCase{"java\nscr\ript:alert(1)", false},
                    HrefCase{"javascript\t:alert(1)", false}, HrefCase{"data:text/html,<b>x</b>", false},
                    HrefCase{"file:///etc/passwd", false}, HrefCase{"vbscript:msgbox", false},
                    HrefCase{"c:\\windows", false}, HrefCase{"web+app:x", false}, HrefCase{"http2:x", false}));

struct AutolinkCase {
  const char* text;
  std::optional<std::size_t> start;  // none: no link
  std::size_t end;
  const char* href;
};
void PrintTo(const AutolinkCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }


class AutolinkAtEnd : public testing::TestWithParam<AutolinkCase> {};

TEST_P(AutolinkAtEnd, FindsTheAddressEndingTheText) {
  const AutolinkCase& c = GetParam();
  const auto match = liro::autolinkAtEnd(toUtf16(c.text));
  if (!c.start) {
    // The message is evaluated only if the expectation fails, and then match holds a value, so
    // reading match->href here does not touch an empty optional.
    EXPECT_FALSE(match.has_value()) << c.text << " -> " << liro::fromUtf16(match->href);
    return;
  }
  // This has to stop the test, since the lines below dereference match.
  ASSERT_TRUE(match.has_value()) << c.text;
  EXPECT_EQ(match->start, *c.start) << c.text;
  EXPECT_EQ(match->end, c.end) << c.text;
  EXPECT_EQ(liro::fromUtf16(match->href), c.href) << c.text;
}

// Marks rows that expect no link. The 0 and "" after it just fill the remaining members; the test
// returns before reading them.
constexpr std::nullopt_t kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Words, AutolinkAtEnd,
    testing::Values(
        // Addresses with a scheme are linked as written.
        AutolinkCase{"see https://x.org/a?b#c", 4, 23, "https://x.org/a?b#c"},
        AutolinkCase{"HTTP://localhost:8080/x", 0, 23, "HTTP://localhost:8080/x"},
        AutolinkCase{"http://192.168.0.1/", 0, 19, "http://192.168.0.1/"},
        AutolinkCase{"tel:+1-555-0100", 0, 15, "tel:+1-555-0100"},
        AutolinkCase{"mailto:a@b.co", 0, 13, "mailto:a@b.co"},
        AutolinkCase{"mailto:a@b", kNone, 0, ""}, AutolinkCase{"mailto:a@10.0.0.1", kNone, 0, ""},
        AutolinkCase{"http://", kNone, 0, ""}, AutolinkCase{"mailto:", kNone, 0, ""},
        // Other schemes are never linked.
        AutolinkCase{"javascript:alert(document.cookie)", kNone, 0, ""},
        AutolinkCase{"data:text/html,x.org", kNone, 0, ""}, AutolinkCase{"file:///c/x.org", kNone, 0, ""},
        // Without a scheme: web addresses get http://, e-mail addresses mailto:.
        AutolinkCase{"www.example.com", 0, 15, "http://www.example.com"},
        AutolinkCase{"go to example.com/path?q=1#f", 6, 28, "http://example.com/path?q=1#f"},
        AutolinkCase{"example.com:8080/x", 0, 18, "http://example.com:8080/x"},
        AutolinkCase{"b\xC3\xBC" "cher.de", 0, 9, "http://b\xC3\xBC" "cher.de"},
        AutolinkCase{"write to a.b@mail.example.org", 9, 29, "mailto:a.b@mail.example.org"},
        AutolinkCase{"medium.com/@user", 0, 16, "http://medium.com/@user"},
        AutolinkCase{"localhost:8080", kNone, 0, ""}, AutolinkCase{"192.168.0.1", kNone, 0, ""},
        AutolinkCase{"version 1.2.3", kNone, 0, ""}, AutolinkCase{"e.g", kNone, 0, ""},
        AutolinkCase{"example.c0m", kNone, 0, ""}, AutolinkCase{"-x.com", kNone, 0, ""},
        AutolinkCase{"x..com", kNone, 0, ""}, AutolinkCase{"example.com:http", kNone, 0, ""},
        AutolinkCase{"a@b", kNone, 0, ""}, AutolinkCase{"@b.co", kNone, 0, ""},
        AutolinkCase{"a@b.co/x", kNone, 0, ""}, AutolinkCase{"user:pw@b.co", kNone, 0, ""},
        // Punctuation around the address is left out; brackets the address opens stay.
        AutolinkCase{"(see x.org).", 5, 10, "http://x.org"},
        AutolinkCase{"\"https://x.org/a\",", 1, 16, "https://x.org/a"},
        AutolinkCase{"en.wikipedia.org/wiki/Set_(mathematics)", 0, 39,
                     "http://en.wikipedia.org/wiki/Set_(mathematics)"},
        AutolinkCase{"(en.wikipedia.org/wiki/Set_(mathematics))", 1, 40,
                     "http://en.wikipedia.org/wiki/Set_(mathematics)"},
        AutolinkCase{"mail a@b.co!?", 5, 11, "mailto:a@b.co"},
        AutolinkCase{"\xE2\x80\x9Cx.org\xE2\x80\x9D", 1, 6, "http://x.org"},
        // Only the word that reaches the end of the text counts.
        AutolinkCase{"x.org ", kNone, 0, ""}, AutolinkCase{"x.org and", kNone, 0, ""}, AutolinkCase{"", kNone, 0, ""},
        AutolinkCase{"...", kNone, 0, ""}));

// A word is judged as a whole: "javascript:x.org" gives nothing, although "x.org" alone would be
// linked. The comma, the brackets and the full stop stay outside the matches.
TEST(FindLinks, FindsEveryAddressInOrder) {
  const std::u16string text = toUtf16("Mail a@b.co, see (www.x.org) or https://y.org/p.\njavascript:x.org 1.2.3.4 z.io");
  const auto matches = liro::findLinks(text);
  ASSERT_EQ(matches.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {
      {"a@b.co", "mailto:a@b.co"}, {"www.x.org", "http://www.x.org"}, {"https://y.org/p", "https://y.org/p"},
      {"z.io", "http://z.io"}};
  for (std::size_t i = 0; i < matches.size(); ++i) {
    // Cutting the text by the reported offsets checks the position separately from the href, which
    // can differ from the written address.
    EXPECT_EQ(liro::fromUtf16(std::u16string_view(text).substr(matches[i].start, matches[i].end - matches[i].start)),
              expected[i].first);
    EXPECT_EQ(liro::fromUtf16(matches[i].href), expected[i].second);
    // Ends are excluded, so one match may end where the next starts, but they must not overlap.
    if (i > 0) {
      EXPECT_LE(matches[i - 1].end, matches[i].start);
    }
  }
}

TEST(FindLinks, OffsetsCountUtf16CodeUnits) {
  // The emoji takes two code units.
  const std::u16string text = toUtf16("\xF0\x9F\x98\x80 x.org");
  const auto matches = liro::findLinks(text);
  ASSERT_EQ(matches.size(), 1u);
  // Two units for the emoji and one for the space put the address at 3, and its five units end it
  // at 8.
  EXPECT_EQ(matches[0].start, 3u);
  EXPECT_EQ(matches[0].end, 8u);
}

TEST(FindLinks, ReadsLongWordsAndManyWords) {
  // One word of many closing brackets, and many words: both are read in one pass each.
  std::u16string brackets = u"x.org/" + std::u16string(1'000'000, u')');
  // None of the million brackets was opened, so all are dropped and the link ends at 6, after the
  // slash. Counting the brackets again for each one dropped would make this quadratic.
  const auto one = liro::findLinks(brackets);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].end, 6u);
  std::u16string words;
  for (int i = 0; i < 100'000; ++i) words += u"a.bc ";
  EXPECT_EQ(liro::findLinks(words).size(), 100'000u);
}

// An href of none means that the paste is not exactly one link.
struct SingleCase {
  const char* pasted;
  std::optional<const char*> href;
};
void PrintTo(const SingleCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.pasted)); }


class SingleLinkHref : public testing::TestWithParam<SingleCase> {};

TEST_P(SingleLinkHref, IsTheWholeTrimmedText) {
  const auto href = liro::singleLinkHref(toUtf16(GetParam().pasted));
  if (!GetParam().href) {
    EXPECT_FALSE(href.has_value()) << GetParam().pasted;
    return;
  }
  ASSERT_TRUE(href.has_value()) << GetParam().pasted;
  EXPECT_EQ(liro::fromUtf16(*href), *GetParam().href);
}

INSTANTIATE_TEST_SUITE_P(
    Pastes, SingleLinkHref,
    testing::Values(SingleCase{"  https://x.org/a \n", "https://x.org/a"}, SingleCase{"x.org", "http://x.org"},
                    SingleCase{"a@b.co", "mailto:a@b.co"}, SingleCase{"https://x.org.", std::nullopt},
                    SingleCase{"x.org y.org", std::nullopt}, SingleCase{"javascript:alert(1)", std::nullopt},
                    SingleCase{"hello", std::nullopt}, SingleCase{"   ", std::nullopt}));

}  // namespace
