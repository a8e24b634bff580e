// The walk of a parsed HTML tree into the editor's content tree, shared by the reader of pasted
// HTML and the structured reader of HTML files. The pasted reading is the default; a file
// reading turns on what only a whole document needs (see HtmlContentOptions).
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/json.h"
#include "import/clipboard_html.h"

namespace liro {

class StructuredTables;

struct HtmlContentOptions {
  // Blockquotes, lists and list items nested deeper than this many container levels are read as
  // plain block boundaries.
  std::size_t maxContainerLevels = kClipboardHtmlMaxBlockDepth;
  // Where tables go as rows of cell texts (each cell's plain text; spanned positions empty; a
  // caption becomes a paragraph before the table), the returned summary standing as a paragraph
  // at the table's place. Null: table rows separate blocks and cells separate words.
  StructuredTables* tables = nullptr;
  // Where the constructs kept only approximately are reported, in the order they are met
  // (flattened nesting once, each image, each grid with merged cells). Null: not reported.
  std::vector<std::string>* unsupported = nullptr;
  // Elements with the hidden attribute, aria-hidden="true" or an inline style display:none or
  // visibility:hidden contribute nothing; nor do form controls (input, button, select, textarea,
  // option, output...) and the labels inside forms.
  bool dropHiddenAndForms = false;
  // Images become the text "[Image: ALT]", or "[Image]" without alternative text, where they
  // stand. Otherwise they contribute nothing.
  bool imagePlaceholders = false;
};

// The doc node of the tree under `root` (a document or element node); never empty.
Json htmlContentOf(const GumboNode* root, const HtmlContentOptions& options);

}  // namespace liro
