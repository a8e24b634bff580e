// The structured readings of files: a second reading beside the plain one, which keeps what the
// document model can hold — heading levels 1 to 6, nested bullet and ordered lists with their
// start numbers, quotes holding blocks, code blocks with their language, hard breaks, rules, the
// marks bold, italic, strike, underline, code and link — and turns tables into grid tables of the
// preview (meta_json.json_grid_preview), with a paragraph naming the grid at the table's place.
// Chosen by ImportOptions::keepStructure; without it the plain readers run unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "import/import_adapters.h"

namespace liro {

// Containers (quotes, lists, list items) nested deeper than this are read as if they were not
// there: their blocks join the container above, and the report says so once.
inline constexpr std::size_t kStructuredMaxNesting = 32;
// A table whose rectangle holds more cells than this stays a summary line.
inline constexpr std::size_t kStructuredMaxGridCells = 100000;

// Report codes of the structured readings: constructs kept only approximately.
inline constexpr const char* kCodeNestingFlattened = "structure_nesting_flattened";
inline constexpr const char* kCodeTableAsSummary = "table_imported_as_text_summary";
inline constexpr const char* kCodeMergedCells = "table_merged_cells_split";
inline constexpr const char* kCodeImagePlaceholder = "image_imported_as_placeholder";
inline constexpr const char* kCodeEquationAsText = "equation_imported_as_text";
inline constexpr const char* kCodeCommentDropped = "comment_not_imported";
inline constexpr const char* kCodeGridValidationBlocked = "json_grid_validation_blocked";
// Warning of a structured import holding a grid with formulas.
inline constexpr const char* kWarningGridFormulaReview = "json_grid_formula_review_required";

// True for the formats with a structured reading: "docx", "html" and "markdown". Plain text has
// no structure to keep, and PDF files are laid out into headings and paragraphs by their reader
// either way.
bool hasStructuredReader(std::string_view format);

// The tables of one structured reading, turned into grids in the order they are met.
class StructuredTables {
 public:
  // `importedAt` stamps the grids' computation; `provenance` is every cell's provenance
  // ("docx_table", "html_table", "markdown_table").
  StructuredTables(std::string importedAt, std::string provenance);

  // A table of rows of cell texts (rows may differ in length). Returns the text of the paragraph
  // that stands at the table's place: the grid's summary ("Table 2: 4 rows, 3 columns, 1
  // formulas, 0 blocked cells"), or for a table too large for a grid "Table (N rows): " and its
  // first row's cells joined by " | ". A table without any cell returns an empty text and is not
  // counted.
  std::string add(const std::vector<std::vector<std::string>>& rows);

  std::size_t count() const { return summaries_.size(); }

  // Hands the grids, the table summaries and the report codes and warnings to the result.
  void finishInto(ImportAdapterResult& result);

 private:
  std::string importedAt_;
  std::string provenance_;
  std::vector<Json> grids_;             // {grid, evaluation, summary}
  std::vector<std::string> summaries_;  // one per table, grid or not
  std::size_t summaryLines_ = 0;        // tables too large for a grid
  bool blocked_ = false;
  bool formulas_ = false;
};

// The structured readers. Each returns the body, the headings where it knows them, the table
// summaries and grids, the unsupported construct codes and the document type of the plain
// reader of the same format. A failure is the plain reader's failure for the same file.
ImportAdapterResult readStructuredMarkdown(const ImportAdapterContext& context);
ImportAdapterResult readStructuredHtml(const ImportAdapterContext& context);
ImportAdapterResult readStructuredDocx(const ImportAdapterContext& context);

// The structured reader of the format (hasStructuredReader must hold).
ImportAdapterResult readStructured(std::string_view format, const ImportAdapterContext& context);

// The node types the block summary of a structured import counts: the plain import's five, and
// blockquote and horizontalRule.
const std::vector<std::string>& structuredBlockTypes();

}  // namespace liro
