// Markdown to an HTML fragment: CommonMark with tables and strikethrough, raw HTML shown as text,
// soft line breaks as <br>, HTML (not XHTML) empty elements, and no links to script, file or
// non-image data addresses.
#pragma once

#include <string>
#include <string_view>

namespace liro {

// Elements nested deeper than this are written without their tags (their text is kept).
inline constexpr int kMarkdownHtmlNestingLimit = 100;

struct MarkdownHtmlOptions {
  bool linkify = false;          // bare web and mail addresses become links
  bool softBreakAsBr = true;     // a single line break inside a paragraph becomes <br> + LF
};

// The HTML fragment of the Markdown text (no document type, head or style sheet).
std::string renderMarkdownHtml(std::string_view markdown, bool linkify = false);
std::string renderMarkdownHtml(std::string_view markdown, const MarkdownHtmlOptions& options);

// True when an address may be written as a link (or, with forImage, as an image source):
// not javascript:, vbscript:, file:, or data: other than a raster image, however it is spelled.
bool isSafeLinkDestination(std::string_view url, bool forImage);

// The text of an HTML character reference such as "&copy;", "&#35;" or "&#x22;"; none when the
// name is not a known HTML5 entity.
bool decodeHtmlEntity(std::string_view entity, std::string& out);

// Appends the text with &, <, > and " written as character references.
void appendEscapedHtml(std::string& out, std::string_view text);

}  // namespace liro
