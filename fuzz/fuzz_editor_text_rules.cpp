// Fuzzes the typing and pasting rules of the editor on any text: address finding and inline
// markers give ranges inside the text, in order and without overlaps, with the markers around the
// marked text, and every link they make points at an accepted address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/inline_rules.h"
#include "model/link_rules.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void checkLink(const liro::AutolinkMatch& match, std::size_t size) {
  check(match.start < match.end && match.end <= size);
  check(!match.href.empty() && liro::isAcceptedLinkHref(match.href));
}

void checkInline(const liro::InlineRuleMatch& match, std::size_t size) {
  check(match.start < match.innerStart && match.innerStart < match.innerEnd);
  check(match.innerEnd < match.end && match.end <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Any code units, unpaired surrogates included, as the editor can hold them.
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size && text.size() < 4096; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  if (auto link = liro::autolinkAtEnd(text)) checkLink(*link, text.size());
  std::size_t previousEnd = 0;
  for (const auto& link : liro::findLinks(text)) {
    checkLink(link, text.size());
    check(link.start >= previousEnd);
    previousEnd = link.end;
  }
  if (auto href = liro::singleLinkHref(text)) check(liro::isAcceptedLinkHref(*href));
  if (auto rule = liro::matchInlineRuleAtEnd(text)) {
    checkInline(*rule, text.size());
    check(rule->end == text.size());
  }
  previousEnd = 0;
  for (const auto& rule : liro::findInlineRules(text)) {
    checkInline(rule, text.size());
    check(rule.start >= previousEnd);
    previousEnd = rule.end;
  }
  return 0;
}
