// Pasted or dropped HTML read into the rich-text editor's content tree.
//
// The tree is a "doc" node of blocks: paragraph, heading {level}, blockquote, bulletList,
// orderedList {start, type}, listItem (a paragraph first, then any blocks), codeBlock {language}
// (plain text), horizontalRule; paragraphs and headings hold text {text, marks} and hardBreak
// nodes. Marks, in this order: bold, italic, strike, underline, code (alone: code text carries no
// other mark), link {href, target, rel, class, title}. Nodes are written as {type, attrs,
// content} with attrs left out for nodes without attributes and content left out when empty;
// text nodes as {type, text, marks} with marks left out when there are none.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/json.h"

namespace liro {

// Input beyond this many bytes is not read (the content is cut at the last whole character).
inline constexpr std::size_t kClipboardHtmlMaxBytes = 16u * 1024u * 1024u;
// Elements nested deeper than this, as written, lose their tags (their text is kept).
inline constexpr std::size_t kClipboardHtmlMaxDepth = 200;
// Blockquotes, lists and list items nested deeper than this are read as plain block boundaries.
inline constexpr std::size_t kClipboardHtmlMaxBlockDepth = 100;

// The content of the HTML as the editor inserts it; never empty (at least one paragraph).
//  - p, h1-h6, blockquote, ul, ol (start, type "1", "a", "A", "i" or "I"), li, pre (the class
//    "language-NAME" of its first child element, or of the pre itself, names the language), hr
//    and br become the nodes of the same meaning; other block elements (div, section, table
//    rows...) separate blocks, table cells within a row are separated by a space.
//  - strong/b, em/i, s/del/strike, u and code give marks, as do the inline styles font-weight
//    (bold, bolder, 600 and above; normal, lighter and lower weights take bold off), font-style
//    (italic, oblique; normal takes italic off) and text-decoration(-line) (line-through,
//    underline).
//  - a gives a link when its href is accepted by isAcceptedLinkHref (model/link_rules.h); its
//    target, rel, class and title are kept when present, else target "_blank" and rel
//    "noopener noreferrer nofollow". Other anchors keep their text without a link.
//  - Text is laid out as HTML renders it: white space collapses (not in pre), a line break at the
//    end of a block adds nothing. Scripts, styles, templates, the head, frames, images, embedded
//    objects, form selects, SVG and MathML contribute nothing; other elements their text.
//  - Inline content directly in a list item or blockquote is wrapped in a paragraph, content
//    directly in a list joins the list's last item, empty lists and blockquotes are dropped.
Json clipboardHtmlToContent(std::string_view html);

}  // namespace liro
