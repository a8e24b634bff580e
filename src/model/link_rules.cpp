/*
 * Checks the scheme of link targets and finds addresses in typed or pasted text. The three text
 * searches differ in how they cut out a word; each hands it to matchWord, which trims the
 * punctuation around it and asks addressHref for the target. The href check and the address search
 * share one scheme list and one scheme scanner, so a change to either affects both. Nothing is
 * kept between calls.
 */
#include "model/link_rules.h"

#include <unicode/uchar.h>

#include <array>
#include <string>

#include "base/text.h"

namespace liro {
namespace {

constexpr std::array<std::u16string_view, 10> kAcceptedSchemes{u"http", u"https", u"ftp",  u"ftps", u"mailto",
                                                               u"tel",  u"callto", u"sms", u"cid",  u"xmpp"};

bool isAsciiAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
bool isWhiteSpace(char16_t c) { return isJsWhiteSpace(c); }

// Folds only A to Z, so "HTTP" equals "http" while a lookalike letter outside ASCII never passes
// for a scheme letter.
bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool isAcceptedScheme(std::u16string_view scheme) {
  for (std::u16string_view accepted : kAcceptedSchemes) {
    if (equalsIgnoringAsciiCase(scheme, accepted)) return true;
  }
  return false;
}

// The length of the scheme that starts the text (without its colon), or 0 when the text does not
// start with one: a letter, then letters, digits, "+", "-" or ".", then ":".
std::size_t schemeLength(std::u16string_view text) {
  // Zero is free to mean "none" because a scheme has at least one letter. The result says nothing
  // about whether the scheme is known: "example.com:8080" gives 11, since dots are allowed, so
  // callers still have to check the name.
  if (text.empty() || !isAsciiAlpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u':') return i;
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.') return 0;
  }
  return 0;
}

// The code point at i (a surrogate pair read whole) and its length in code units.
char32_t codePointAt(std::u16string_view text, std::size_t i, std::size_t& units) {
  // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 with two units. An unpaired surrogate
  // comes back as itself with one unit, so a caller that adds `units` always moves on.
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    units = 2;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  units = 1;
  return c;
}

// Tests the shape only: four non-empty groups of digits with three dots between them. The dot is
// counted when it closes a group, and the last group is checked after the loop.
bool isDottedIpv4(std::u16string_view host) {
  std::size_t parts = 0;
  std::size_t digits = 0;
  for (char16_t c : host) {
    if (isAsciiDigit(c)) {
      ++digits;
    } else if (c == u'.' && digits > 0) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0 && parts == 3;
}

// A host name written without a scheme: two or more dot-separated labels of letters, digits and
// inner hyphens, the last one two or more letters.
bool isPlainHostName(std::u16string_view host) {
  std::size_t labels = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t labelStart = i;
    std::size_t letters = 0;
    std::size_t codePoints = 0;
    while (i < host.size() && host[i] != u'.') {
      std::size_t units = 1;
      const char32_t cp = codePointAt(host, i, units);
      if (cp == U'-') {
        if (i == labelStart || i + 1 == host.size() || host[i + 1] == u'.') return false;
      } else if (cp < 0x80 ? !(isAsciiAlpha(static_cast<char16_t>(cp)) || isAsciiDigit(static_cast<char16_t>(cp)))
                           : !u_isalnum(static_cast<UChar32>(cp))) {
        return false;
      }
      if (cp < 0x80 ? isAsciiAlpha(static_cast<char16_t>(cp)) : u_isalpha(static_cast<UChar32>(cp))) ++letters;
      ++codePoints;
      i += units;
    }
    // An empty label means a leading, doubled or trailing dot, or an empty host.
    if (codePoints == 0) return false;
    ++labels;
    // Only the last label is compared with its letter count: "example.com" ends with 3 letters of
    // 3 and passes, while "1.25" ends with 0 of 2 and fails. This is what keeps version numbers
    // and dotted IPv4 addresses out.
    if (i == host.size()) return labels >= 2 && codePoints >= 2 && letters == codePoints;
    ++i;  // the dot
  }
}

bool isEmailLocalPart(std::u16string_view local) {
  if (local.empty()) return false;
  static constexpr std::u16string_view kAllowed = u".!#$%&'*+/=?^_`{|}~-";
  for (std::size_t i = 0; i < local.size();) {
    std::size_t units = 1;
    const char32_t cp = codePointAt(local, i, units);
    const bool ok = cp < 0x80 ? (isAsciiAlpha(static_cast<char16_t>(cp)) || isAsciiDigit(static_cast<char16_t>(cp)) ||
                                 kAllowed.find(static_cast<char16_t>(cp)) != std::u16string_view::npos)
                              : u_isalnum(static_cast<UChar32>(cp)) != 0;
    if (!ok) return false;
    i += units;
  }
  return true;
}

// The href of a word that is an address (already cut to the address), or none.
std::optional<std::u16string> addressHref(std::u16string_view word) {
  const std::size_t schemeEnd = schemeLength(word);
  // An accepted scheme settles the word inside this block; it never falls through to the host and
  // e-mail rules below, which would put a second scheme in front.
  if (schemeEnd > 0 && isAcceptedScheme(word.substr(0, schemeEnd))) {
    const std::u16string_view rest = word.substr(schemeEnd + 1);
    if (rest.substr(0, 2) == u"//") {
      if (rest.size() > 2) return std::u16string(word);
      return std::nullopt;
    }
    if (rest.empty()) return std::nullopt;
    const std::size_t at = rest.find(u'@');
    if (at == std::u16string_view::npos) return std::u16string(word);
    std::u16string_view host = rest.substr(at + 1);
    host = host.substr(0, host.find_first_of(u"/?#:"));
    if (host.find(u'.') != std::u16string_view::npos && !isDottedIpv4(host)) return std::u16string(word);
    return std::nullopt;
  }

  // No scheme (or a word such as "example.com:8080" whose start only looks like one).
  const std::size_t pathStart = word.find_first_of(u"/?#");
  const std::size_t at = word.find(u'@');
  // npos is the largest size_t, so a word without a path passes this comparison. In
  // "example.com/@user" the at-sign (12) comes after the slash (11), so the word is treated as a
  // host with a path, not as an e-mail address.
  if (at != std::u16string_view::npos && at < pathStart) {
    if (pathStart != std::u16string_view::npos) return std::nullopt;
    const std::u16string_view domain = word.substr(at + 1);
    if (!isEmailLocalPart(word.substr(0, at)) || !isPlainHostName(domain)) return std::nullopt;
    return u"mailto:" + std::u16string(word);
  }
  const std::size_t hostEnd = word.find_first_of(u"/?#:");
  if (!isPlainHostName(word.substr(0, hostEnd))) return std::nullopt;
  if (hostEnd != std::u16string_view::npos && word[hostEnd] == u':') {
    std::size_t i = hostEnd + 1;
    while (i < word.size() && isAsciiDigit(word[i])) ++i;
    const std::size_t digits = i - hostEnd - 1;
    // Five digits are enough for the largest port, 65535. For "example.com:8080/a" hostEnd is 11
    // and i stops at 16, which makes 4 digits, and the slash after them is allowed.
    if (digits == 0 || digits > 5) return std::nullopt;
    if (i < word.size() && word[i] != u'/' && word[i] != u'?' && word[i] != u'#') return std::nullopt;
  }
  return u"http://" + std::u16string(word);
}

bool isOpeningPunctuation(char16_t c) {
  switch (c) {
    case u'(': case u'[': case u'{': case u'<': case u'"': case u'\'':
    case u'\u00AB': case u'\u2018': case u'\u201C': case u'\u2039':
      return true;
    default:
      return false;
  }
}

// The brackets ")", "]" and "}" are left out on purpose: matchWord drops them only after weighing
// them against their opening partners.
bool isClosingPunctuation(char16_t c) {
  switch (c) {
    case u'.': case u',': case u':': case u';': case u'!': case u'?': case u'"': case u'\'': case u'>':
    case u'\u00BB': case u'\u2019': case u'\u201D': case u'\u203A': case u'\u2026':
      return true;
    default:
      return false;
  }
}

// The address in text[start, end), one word without white space.
std::optional<AutolinkMatch> matchWord(std::u16string_view text, std::size_t start, std::size_t end) {
  while (start < end && isOpeningPunctuation(text[start])) ++start;
  // A closing bracket stays when the address opens one of its kind, as in ".../Name_(topic)".
  std::array<std::size_t, 3> opens{};
  // Both arrays are indexed by position in kOpen and kClose, so the two strings must list the
  // brackets in the same order. Counting starts after the opening punctuation is skipped, so the
  // "(" in front of "(example.com)" is not counted and its ")" goes.
  std::array<std::size_t, 3> closes{};
  static constexpr std::u16string_view kOpen = u"([{";
  static constexpr std::u16string_view kClose = u")]}";
  for (std::size_t i = start; i < end; ++i) {
    if (const std::size_t k = kOpen.find(text[i]); k != std::u16string_view::npos) ++opens[k];
    if (const std::size_t k = kClose.find(text[i]); k != std::u16string_view::npos) ++closes[k];
  }
  while (end > start) {
    const char16_t c = text[end - 1];
    if (const std::size_t k = kClose.find(c); k != std::u16string_view::npos) {
      // For "x.org/a_(b))." the dot goes first, then one bracket because 1 opening is fewer than 2
      // closing; at 1 and 1 the loop stops and "x.org/a_(b)" remains. The count must drop with
      // each bracket removed, or the balanced one would go as well.
      if (opens[k] >= closes[k]) break;
      --closes[k];
      --end;
      continue;
    }
    if (!isClosingPunctuation(c)) break;
    --end;
  }
  if (start >= end) return std::nullopt;
  auto href = addressHref(text.substr(start, end - start));
  if (!href) return std::nullopt;
  // The offsets still refer to the whole text, not to the word, so callers can use them without
  // adding anything.
  return AutolinkMatch{start, end, std::move(*href)};
}

}  // namespace

bool isAcceptedLinkHref(std::u16string_view href) {
  // Leading and trailing C0 controls and spaces go, then tabs and line breaks anywhere.
  std::size_t first = 0;
  std::size_t last = href.size();
  while (first < last && href[first] <= 0x20) ++first;
  while (last > first && href[last - 1] <= 0x20) --last;
  std::u16string cleaned;
  for (std::size_t i = first; i < last; ++i) {
    const char16_t c = href[i];
    if (c == u'\t' || c == u'\n' || c == u'\r') continue;
    cleaned.push_back(c);
    // Later characters cannot change the scheme, so the copy ends here. " java\nscript:x" becomes
    // "javascript:", whose scheme is not in the list, while "/a:b" has no scheme at all because it
    // starts with a slash.
    if (c == u':') break;  // the scheme, if any, is complete
  }
  const std::size_t schemeEnd = schemeLength(cleaned);
  return schemeEnd == 0 || isAcceptedScheme(std::u16string_view(cleaned).substr(0, schemeEnd));
}

std::u16string safeLinkHref(std::u16string_view href) {
  // The cleaned copy serves only the check; an accepted href is returned exactly as given, with
  // its spaces and line breaks.
  return isAcceptedLinkHref(href) ? std::u16string(href) : std::u16string();
}

std::optional<AutolinkMatch> autolinkAtEnd(std::u16string_view textBeforeBreak) {
  const std::size_t end = textBeforeBreak.size();
  std::size_t start = end;
  while (start > 0 && !isWhiteSpace(textBeforeBreak[start - 1])) --start;
  if (start == end) return std::nullopt;
  return matchWord(textBeforeBreak, start, end);
}

std::vector<AutolinkMatch> findLinks(std::u16string_view text) {
  std::vector<AutolinkMatch> matches;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isWhiteSpace(text[i])) ++i;
    if (i > start) {
      if (auto match = matchWord(text, start, i)) matches.push_back(std::move(*match));
    }
  }
  return matches;
}

std::optional<std::u16string> singleLinkHref(std::u16string_view pasted) {
  std::size_t start = 0;
  std::size_t end = pasted.size();
  while (start < end && isWhiteSpace(pasted[start])) ++start;
  while (end > start && isWhiteSpace(pasted[end - 1])) --end;
  if (start == end) return std::nullopt;
  for (std::size_t i = start; i < end; ++i) {
    if (isWhiteSpace(pasted[i])) return std::nullopt;
  }
  auto match = matchWord(pasted, start, end);
  // The word is matched inside the whole pasted text so that its offsets compare directly with the
  // trimmed ones. "example.com." matches only up to 11 while the word ends at 12, so it gives
  // none.
  if (!match || match->start != start || match->end != end) return std::nullopt;
  return std::move(match->href);
}

}  // namespace liro
