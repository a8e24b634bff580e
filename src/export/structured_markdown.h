// The structure-keeping Markdown of a document: every heading level, nested lists with their
// start numbers, quotes, code blocks with their language, rules, hard breaks and the marks, with
// every character of text that Markdown would otherwise read as markup escaped, so that the
// structured Markdown reader gives back the same tree. The default Markdown export
// (export/markdown_export.h) is a different, plainer text and stays as it is.
#pragma once

#include <string>

#include "base/json.h"

namespace liro {

// The Markdown of a content tree (a `doc` node; other values are brought to the editor's normal
// form first). Blocks are kept apart by an empty line, list items by a line break; the text has
// no trailing line break. What Markdown cannot hold is written as near as it can be: an empty
// paragraph is left out, a line break in a heading of level 3 to 6 becomes a space, a link's
// target, rel and class attributes are not written.
std::string renderStructuredMarkdown(const Json& body);

// renderStructuredMarkdown of body_json and the grid section (renderGridSection), the empty ones
// left out, joined with one empty line, as the default Markdown export joins them.
std::string renderStructuredExportMarkdown(const Json& document);

}  // namespace liro
