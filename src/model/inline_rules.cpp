/*
 * Turns marker-wrapped text into match offsets by testing the rules of one table against a run
 * that ends at a given offset. One entry point tests only the end of the text; the other tries
 * each end in turn and raises the lower bound past every match, so a marker already used cannot
 * open another run.
 */
#include "model/inline_rules.h"

#include "base/text.h"

namespace liro {
namespace {

struct Rule {
  char16_t marker;
  std::size_t count;
  InlineMark mark;
};

constexpr Rule kRules[] = {
    {u'*', 2, InlineMark::Bold},   {u'_', 2, InlineMark::Bold},   {u'~', 2, InlineMark::Strike},
    {u'*', 1, InlineMark::Italic}, {u'_', 1, InlineMark::Italic}, {u'`', 1, InlineMark::Code},
};

bool isWhiteSpace(char16_t c) { return isJsWhiteSpace(c); }

// The run of the rule that ends at `end`, opening no earlier than `lowest`. Characters before
// `lowest` still count as what precedes the opening marker.
std::optional<InlineRuleMatch> matchRuleEndingAt(std::u16string_view text, std::size_t end, std::size_t lowest,
                                                 const Rule& rule) {
  const std::size_t k = rule.count;
  // The shortest run is two markers around one character, five units for "**a**"; this also keeps
  // the index arithmetic below from wrapping.
  if (end < lowest + 2 * k + 1) return std::nullopt;
  for (std::size_t i = end - k; i < end; ++i) {
    if (text[i] != rule.marker) return std::nullopt;
  }
  const std::size_t innerEnd = end - k;
  if (text[innerEnd - 1] == rule.marker || isWhiteSpace(text[innerEnd - 1])) return std::nullopt;
  // The nearest earlier marker character ends the opening marker.
  std::size_t p = innerEnd - 1;
  while (p > lowest && text[p - 1] != rule.marker) --p;
  if (p == lowest) return std::nullopt;
  const std::size_t innerStart = p;
  if (innerStart < lowest + k) return std::nullopt;
  const std::size_t start = innerStart - k;
  for (std::size_t i = start; i < innerStart; ++i) {
    if (text[i] != rule.marker) return std::nullopt;
  }
  // A further marker here is not white space, so the longer opening in "***a**" is refused by this
  // test too.
  if (start > 0 && !isWhiteSpace(text[start - 1])) return std::nullopt;
  if (isWhiteSpace(text[innerStart])) return std::nullopt;
  return InlineRuleMatch{start, end, innerStart, innerEnd, rule.mark};
}

std::optional<InlineRuleMatch> matchEndingAt(std::u16string_view text, std::size_t end, std::size_t lowest) {
  // At most one rule fits a given end, since a single marker refuses a doubled closing one; the
  // table's order decides nothing.
  for (const Rule& rule : kRules) {
    if (auto match = matchRuleEndingAt(text, end, lowest, rule)) return match;
  }
  return std::nullopt;
}

}  // namespace

std::optional<InlineRuleMatch> matchInlineRuleAtEnd(std::u16string_view textBeforeCaret) {
  return matchEndingAt(textBeforeCaret, textBeforeCaret.size(), 0);
}

std::vector<InlineRuleMatch> findInlineRules(std::u16string_view text) {
  std::vector<InlineRuleMatch> matches;
  std::size_t lowest = 0;
  for (std::size_t end = 1; end <= text.size(); ++end) {
    if (auto match = matchEndingAt(text, end, lowest)) {
      matches.push_back(*match);
      lowest = match->end;
    }
  }
  return matches;
}

}  // namespace liro
