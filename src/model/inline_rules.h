// Inline typing shortcuts of the rich-text editor: text typed between markers becomes bold,
// italic, struck through or inline code when its closing marker is typed. Offsets are in UTF-16
// code units.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace liro {

enum class InlineMark { Bold, Italic, Strike, Code };

// [start, end) is the whole run with its markers, [innerStart, innerEnd) the text between them.
struct InlineRuleMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t innerStart = 0;
  std::size_t innerEnd = 0;
  InlineMark mark = InlineMark::Bold;

  bool operator==(const InlineRuleMatch&) const = default;
};

// The shortcut the text of a block completes, given the text up to and including the character
// just typed. The markers are "**" and "__" (bold), "*" and "_" (italic), "~~" (strike) and "`"
// (code). A run matches when the text ends with its closing marker and
//  - the opening marker stands at the start of the text or after white space, and is exactly the
//    marker (not part of a longer run of the same character);
//  - the text between the markers is not empty, does not start or end with white space, and
//    does not hold the marker's character (so "2 * 3 * 4", "a*b*" and "****" are left alone).
std::optional<InlineRuleMatch> matchInlineRuleAtEnd(std::u16string_view textBeforeCaret);

// Every shortcut in a pasted line, left to right and without overlap: the runs that typing the
// line character by character would have converted.
std::vector<InlineRuleMatch> findInlineRules(std::u16string_view text);

}  // namespace liro
