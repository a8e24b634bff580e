// Lays a document record flat for the styled exports: the title, the body in the editor's normal
// form block by block, then the grid section as headings, paragraphs and tables.
#pragma once

#include "base/json.h"
#include "export/rich_document.h"

namespace liro {

// The title, every block of body_json (brought to the editor's normal form first) in reading
// order, and the grid section of meta_json.json_grid_preview: a level-2 heading, then per grid a
// level-3 heading with its name, its summary and status lines, per sheet a level-4 heading (when
// the grid has several), the sheet's table (its first row a header) and its issues as a bullet
// list. Links keep only addresses the editor accepts. Never throws on odd content; the tree is
// walked with an explicit stack, so nesting depth costs no call stack.
RichDocument buildRichDocument(const Json& document);

// The words of a flat document (its text split at white space), in order: what a reader of either
// styled export must find.
std::vector<std::string> richDocumentWords(const RichDocument& document);

}  // namespace liro
