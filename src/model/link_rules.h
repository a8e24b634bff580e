// Which addresses the rich-text editor links to, and how typed or pasted text is recognised as an
// address. Offsets and lengths are in UTF-16 code units, as the editor counts them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace liro {

// True when a link may point at the address: it has no scheme, or one of http, https, ftp, ftps,
// mailto, tel, callto, sms, cid, xmpp (any case). The scheme is found as a browser finds it:
// leading and trailing spaces and control characters are ignored and tabs and line breaks
// anywhere are removed first, so " javascript:" and "java\tscript:" have the javascript scheme.
bool isAcceptedLinkHref(std::u16string_view href);

// The address when isAcceptedLinkHref accepts it, otherwise empty (a link drawn without target).
std::u16string safeLinkHref(std::u16string_view href);

// An address found in text: [start, end) is the linked text, href the link's target.
struct AutolinkMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::u16string href;

  bool operator==(const AutolinkMatch&) const = default;
};

// The address that ends the text, if the text's last word is one: the text before a space or
// line break the user just typed. The word must reach the end of the text (text that ends in
// white space gives none). Opening brackets and quotes before the address and punctuation that
// usually ends a sentence after it (. , : ; ! ? quotes, and closing brackets without a matching
// opening one inside the address) are left out of [start, end).
//
// A word is an address when, after that trimming, it
//  - starts with an accepted scheme (see isAcceptedLinkHref) followed by "//" and more text, or
//    by text without an at-sign, or by text with an at-sign whose host (what follows the at-sign
//    up to "/", "?", "#" or ":") holds a dot and is not a dotted IPv4 address; the href is the
//    word as written;
//  - or has no such scheme and is a host name with an optional port (digits) and path, query or
//    fragment, e.g. "www.example.com", "example.com:8080/a?b#c"; the href gets "http://" in front;
//  - or has no such scheme and is an e-mail address "local@host" (nothing after the host); the
//    href gets "mailto:" in front.
// A host without a scheme needs at least two labels, each of letters, digits and hyphens, and a
// last label of two or more letters, so dotted IPv4 addresses, "localhost" and version numbers
// are not addresses there.
std::optional<AutolinkMatch> autolinkAtEnd(std::u16string_view textBeforeBreak);

// Every address among the white-space-separated words of a text, by the rules of autolinkAtEnd,
// in order.
std::vector<AutolinkMatch> findLinks(std::u16string_view text);

// The href when the text, without white space around it, is exactly one address (nothing
// trimmed from it); used to link the selection when an address is pasted over it.
std::optional<std::u16string> singleLinkHref(std::u16string_view pasted);

}  // namespace liro
