// The Markdown text that the text exports, the DOCX and the PDF writers are made from: the body of
// a document as Markdown, and the grid previews of its meta_json as Markdown tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace liro {

// How the body's blocks are kept apart in the text. CommonMark: what a Markdown reader reads back
// as the same blocks — a line of paragraph text that would begin another block (a heading, a
// quotation, a list item, a fence, a rule, a table row) gets a backslash before the character that
// would begin it, and a code block's fences are longer than any fence line in its code. Lines:
// the text without either, for the writers that read it line by line and show as typed what they
// do not take for a heading (DOCX, PDF).
enum class MarkdownFlavor { CommonMark, Lines };

// The Markdown of a content tree (a `doc` node): every top-level block rendered and concatenated,
// trimmed at both ends. Beyond what the flavour asks for, nothing in the text is escaped; unknown
// nodes and marks fall back to their children's text.
std::string renderBodyMarkdown(const Json& body, MarkdownFlavor flavor = MarkdownFlavor::CommonMark);

// A paragraph's text as the CommonMark flavour writes it: a backslash before each line start that
// would begin another block. The writer applies it as the text streams through; this is the same
// rule on a whole text.
std::string escapeParagraphBlockStarts(std::string_view text);
// The backticks of a code block's fences in the CommonMark flavour: three, or one more than the
// longest line of its code that would close a fence.
std::size_t codeFenceLength(std::string_view code);

// The grid section's content before it becomes text: for every usable grid of
// meta_json.json_grid_preview, its one-line name, summary (when the grid has one) and status line,
// and per sheet its heading (only when the grid has more than one sheet), its table and its issues.
inline constexpr const char* kGridSectionTitle = "JSON Grid Export";
struct ExportGridSheet {
  std::optional<std::string> heading;
  // The header row ("#" and the column letters), then a row per row number holding the number and
  // the cell texts; empty when the sheet has no cell. Texts as they are, not escaped.
  std::vector<std::vector<std::string>> table;
  std::vector<std::string> issues;  // one line each, without a list marker
};
struct ExportGrid {
  std::string name;
  std::optional<std::string> summary;
  std::string status;  // "Status: ok | 2 formulas | 0 blocked cells"
  std::vector<ExportGridSheet> sheets;
};
std::vector<ExportGrid> collectExportGrids(const Json& document);

// The "## JSON Grid Export" section built from meta_json.json_grid_preview; empty when the
// document holds no grid evaluation of the expected shape.
std::string renderGridSection(const Json& document);

// renderBodyMarkdown of body_json and renderGridSection, the empty ones left out, joined with one
// empty line. The title is not part of it.
std::string renderExportMarkdown(const Json& document, MarkdownFlavor flavor = MarkdownFlavor::CommonMark);

// A cell value as the grid section writes it: "TRUE"/"FALSE", "KRW 1,000", "$1,234.5", "50%",
// the shortest round-trip form of other numbers, strings as they are, empty for null.
std::string formatExportCellValue(const Json* value, std::string_view displayFormat);

// The lines of a Markdown text, split at LF with a CR before it dropped.
std::vector<std::string_view> splitMarkdownLines(std::string_view text);

}  // namespace liro
