/*
 * Routes a format name to its structured reader and turns the tables a reader meets into grids. A
 * reader calls add as it meets a table, puts the returned text into its body, and calls finishInto
 * once the whole file is read. Until then grids, summaries and flags wait in the object, and
 * finishInto moves them into the result.
 */
#include "import/structured_import.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "import/ai_output_import.h"

namespace liro {

bool hasStructuredReader(std::string_view format) {
  return format == "docx" || format == "html" || format == "markdown";
}

// The names must stay in step with hasStructuredReader: a format it rejects, such as "pdf", ends
// in the throw.
ImportAdapterResult readStructured(std::string_view format, const ImportAdapterContext& context) {
  if (format == "markdown") return readStructuredMarkdown(context);
  if (format == "html") return readStructuredHtml(context);
  if (format == "docx") return readStructuredDocx(context);
  throw std::logic_error("no structured reader for " + std::string(format));
}

const std::vector<std::string>& structuredBlockTypes() {
  static const std::vector<std::string> types{"heading",   "paragraph",  "bulletList",    "orderedList",
                                              "codeBlock", "blockquote", "horizontalRule"};
  return types;
}

StructuredTables::StructuredTables(std::string importedAt, std::string provenance)
    : importedAt_(std::move(importedAt)), provenance_(std::move(provenance)) {}

std::string StructuredTables::add(const std::vector<std::vector<std::string>>& rows) {
  std::size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (rows.empty() || columns == 0) return {};
  // Oversized tables count too, so after one grid and one summary line the next table is number 3.
  const std::size_t number = summaries_.size() + 1;
  // Dividing avoids the overflow that rows times columns could reach; columns is not zero here.
  // With 3 columns the limit is 100000 / 3 = 33333 rows, and one row more gives a summary line.
  if (rows.size() > kStructuredMaxGridCells / columns) {
    std::string line = "Table (" + std::to_string(rows.size()) + " rows): ";
    for (std::size_t c = 0; c < rows.front().size(); ++c) {
      if (c) line += " | ";
      line += rows.front()[c];
    }
    summaries_.push_back("table rows:" + std::to_string(rows.size()) + " columns:" + std::to_string(columns));
    ++summaryLines_;
    return shortenForSummary(line);
  }
  // The pointers refer to the caller's rows, so no cell text is copied here.
  std::vector<const std::vector<std::string>*> rowPointers;
  rowPointers.reserve(rows.size());
  for (const auto& row : rows) rowPointers.push_back(&row);
  // The preview keeps no source text of a grid, so none is given.
  Json result = convertTableRowsToGrid(rowPointers, {}, number, importedAt_, "import-grid-", provenance_);
  std::string summary = result["summary"].get<std::string>();
  const Json& evaluation = result["evaluation"];
  const Json* audit = member(evaluation, "calculation_audit");
  const Json* formulas = audit ? member(*audit, "formula_count") : nullptr;
  if (formulas && formulas->is_number() && formulas->get<double>() > 0) formulas_ = true;
  const Json* report = member(evaluation, "validation_report");
  const Json* issues = report ? member(*report, "issues") : nullptr;
  if (issues && issues->is_array() && !issues->empty()) blocked_ = true;
  Json kept = Json::object();
  kept["grid"] = std::move(result["grid"]);
  kept["evaluation"] = std::move(result["evaluation"]);
  kept["summary"] = summary;
  grids_.push_back(std::move(kept));
  summaries_.push_back(summary);
  return summary;
}

void StructuredTables::finishInto(ImportAdapterResult& result) {
  for (auto& summary : summaries_) result.tablesSummary.push_back(std::move(summary));
  summaries_.clear();
  // One code for each oversized table, while blocked grids and formulas are reported once however
  // many tables have them.
  for (std::size_t i = 0; i < summaryLines_; ++i) result.unsupported.push_back(kCodeTableAsSummary);
  if (blocked_) result.unsupported.push_back(kCodeGridValidationBlocked);
  if (formulas_) result.warnings.push_back(kWarningGridFormulaReview);
  for (auto& grid : grids_) result.grids.push_back(std::move(grid));
  grids_.clear();
}

}  // namespace liro
