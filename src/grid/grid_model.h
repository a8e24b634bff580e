// Grid tables as they travel in documents: typed cell input, display formats, the summary line,
// the grid previews of a document's meta_json and the review edit of one cell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/validation.h"
#include "grid/grid_compute.h"

namespace liro {

inline constexpr const char* kDisplayFormatCurrencyKrw = "currency_krw";
inline constexpr const char* kDisplayFormatCurrencyUsd = "currency_usd";
inline constexpr const char* kDisplayFormatPercent = "percent";
inline constexpr const char* kReviewCorrectionProvenance = "json_grid_review_correction";

class JsonGridReviewError : public LiroError {
 public:
  JsonGridReviewError(std::string code, std::string message)
      : LiroError("JsonGridReviewError", std::move(message), std::move(code)) {}
};

// The cell content typed text stands for: {raw_value, value_type, display_format?} or {formula}.
Json parseGridInput(std::string_view text);

// The same rules without the formula branch and without value_type: {raw_value, display_format?}.
// Used for cells read from imported tables, whose formulas are recognised beforehand.
Json parseImportedCellValue(std::string_view text);

// "1,234,567", "1,234.5679", "0.5", "-3"; "∞", "-∞" and "NaN" for non-finite numbers.
std::string formatGridNumber(double value);
// A cell value as the grid panel shows it; displayFormat may be absent or any text.
std::string formatGridValue(const Json& value, std::string_view displayFormat = {});

// 'Table 1: 4 rows, 3 columns, 1 formulas, 0 blocked cells'.
std::string summarizeGrid(const GridTable& grid, const GridEvaluation& evaluation,
                          const std::optional<std::string>& previousSummary = std::nullopt);

// Structural check of a grid table: an object with a string grid_id and a list of sheets, each an
// object with a string sheet_id and a list of cells, each an object with a string address.
ValidationResult validateGridTable(const Json& value);

struct GridPreviewEntry {
  Json grid;
  Json evaluation;
  std::optional<std::string> summary;
};

// Strict reading of meta_json.json_grid_preview.grids. Throws JsonGridReviewError
// (missing_grid_preview, invalid_grid_preview).
std::vector<GridPreviewEntry> readGridPreviews(const Json& document);

struct GridCellEdit {
  std::string gridId;
  std::string sheetId;
  std::string address;     // as typed, any case
  std::string inputValue;  // the text the user typed
};

struct GridCellUpdateOptions {
  std::optional<std::string> now;  // the current time when absent
};

struct GridCellUpdate {
  Json document;
  std::string validationStatus;  // "ok" or "blocked"
  Json computedValue;            // null when blank
};

// Applies one review edit to a copy of the document and recomputes the grid. Throws
// JsonGridReviewError; the document passed in is never changed.
GridCellUpdate updateGridPreviewCell(const Json& document, const GridCellEdit& edit,
                                     const GridCellUpdateOptions& options = {});

}  // namespace liro
