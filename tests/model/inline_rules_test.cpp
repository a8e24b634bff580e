/*
 * Checks how Markdown-style markers turn into marks, both at the end of typed text and across a
 * pasted line. Each table row is converted from UTF-8 to UTF-16 before matching, so the expected
 * offsets count UTF-16 code units. The pasted-text rows expect the result that typing the same
 * characters one by one would give, which ties the two functions together.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "model/inline_rules.h"

namespace {

using liro::InlineMark;
using liro::InlineRuleMatch;

// An empty expected value means the text stays as it is.
struct AtEndCase {
  const char* text;
  std::optional<InlineRuleMatch> expected;
};
// Cases show as their text in test listings.
void PrintTo(const AtEndCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }


class InlineRuleAtEnd : public testing::TestWithParam<AtEndCase> {};

TEST_P(InlineRuleAtEnd, MatchesTheRunTheTextEndsWith) {
  EXPECT_EQ(liro::matchInlineRuleAtEnd(liro::toUtf16(GetParam().text)), GetParam().expected) << GetParam().text;
}

// Builds a match from the outer range and the marker's length. For "a *b*", run(2, 5, 1, Italic)
// gives the outer range 2 to 5 and the content range 3 to 4, ends excluded.
InlineRuleMatch run(std::size_t start, std::size_t end, std::size_t marker, InlineMark mark) {
  return InlineRuleMatch{start, end, start + marker, end - marker, mark};
}

// Other markers may stand inside the content, as in "`c*d`", but the closing marker's own
// character may not: "**a*b**" gives nothing. An earlier marker left open does not block a later
// run, so "*a **b**" still matches the bold part.
INSTANTIATE_TEST_SUITE_P(
    Typed, InlineRuleAtEnd,
    testing::Values(AtEndCase{"**bold**", run(0, 8, 2, InlineMark::Bold)},
                    AtEndCase{"*it*", run(0, 4, 1, InlineMark::Italic)},
                    AtEndCase{"a *b*", run(2, 5, 1, InlineMark::Italic)},
                    AtEndCase{"__x__", run(0, 5, 2, InlineMark::Bold)},
                    AtEndCase{"_x_", run(0, 3, 1, InlineMark::Italic)},
                    AtEndCase{"~~x~~", run(0, 5, 2, InlineMark::Strike)},
                    AtEndCase{"`x`", run(0, 3, 1, InlineMark::Code)},
                    AtEndCase{"say `a * b` now `c*d`", run(16, 21, 1, InlineMark::Code)},
                    AtEndCase{"x\t**two words**", run(2, 15, 2, InlineMark::Bold)},
                    AtEndCase{"*a **b**", run(3, 8, 2, InlineMark::Bold)},
                    AtEndCase{"**a** **b**", run(6, 11, 2, InlineMark::Bold)},
                    // The opening marker must start the text or follow white space.
                    AtEndCase{"a*b*", std::nullopt}, AtEndCase{"snake_case_", std::nullopt},
                    // Nothing, or white space at either end, between the markers.
                    AtEndCase{"****", std::nullopt}, AtEndCase{"**", std::nullopt}, AtEndCase{"``", std::nullopt},
                    AtEndCase{"2 * 3 *", std::nullopt}, AtEndCase{"* a*", std::nullopt},
                    // Not yet closed, or closed by a different marker.
                    AtEndCase{"**bold*", std::nullopt}, AtEndCase{"*it", std::nullopt}, AtEndCase{"*x_", std::nullopt},
                    AtEndCase{"~x~", std::nullopt}, AtEndCase{"***x***", std::nullopt},
                    AtEndCase{"**a*b**", std::nullopt}, AtEndCase{"", std::nullopt}));

TEST(InlineRuleAtEnd, OffsetsCountUtf16CodeUnits) {
  // The emoji takes two code units and the space one, so the run starts at 3. Two markers around
  // another emoji make four units, which ends it at 7.
  const auto match = liro::matchInlineRuleAtEnd(liro::toUtf16("\xF0\x9F\x98\x80 *\xF0\x9F\x98\x80*"));
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(*match, run(3, 7, 1, InlineMark::Italic));
}

// Matches are expected from left to right, and a text without any gives an empty list.
struct PastedCase {
  const char* text;
  std::vector<InlineRuleMatch> expected;
};
void PrintTo(const PastedCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }


class InlineRulesInPastedText : public testing::TestWithParam<PastedCase> {};

TEST_P(InlineRulesInPastedText, FindsWhatTypingWouldConvert) {
  EXPECT_EQ(liro::findInlineRules(liro::toUtf16(GetParam().text)), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, InlineRulesInPastedText,
    testing::Values(
        PastedCase{"a **b** and _c_ or ~~d~~ `e`",
                   {run(2, 7, 2, InlineMark::Bold), run(12, 15, 1, InlineMark::Italic),
                    run(19, 24, 2, InlineMark::Strike), run(25, 28, 1, InlineMark::Code)}},
        // "*a*" converts as soon as its closing marker is typed; what follows does not join it.
        PastedCase{"*a**b*", {run(0, 3, 1, InlineMark::Italic)}},
        PastedCase{"*a* *b*", {run(0, 3, 1, InlineMark::Italic), run(4, 7, 1, InlineMark::Italic)}},
        PastedCase{"**bold** text", {run(0, 8, 2, InlineMark::Bold)}},
        PastedCase{"no markers, 2 * 3 * 4, snake_case_name", {}}, PastedCase{"", {}}));

TEST(InlineRulesInPastedText, ReadsLongLines) {
  // Many markers that never close, and many that do.
  std::u16string open;
  // Each star follows a space, so it can open a run but not close one. Searching the rest of the
  // line again for each of the 200,000 openers would take quadratic time.
  for (int i = 0; i < 200'000; ++i) open += u" *a";
  EXPECT_TRUE(liro::findInlineRules(open).empty());
  std::u16string closed;
  // The space after each run is needed: an opening marker counts only at the start or after white
  // space.
  for (int i = 0; i < 100'000; ++i) closed += u"`x` ";
  EXPECT_EQ(liro::findInlineRules(closed).size(), 100'000u);
}

}  // namespace
