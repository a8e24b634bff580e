// View records for the grid panel under the preview: one card per valid grid preview of a
// document, laid out as sheets of rows and columns with display texts ready to show.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace liro {

struct GridCellView {
  std::string address;
  std::optional<std::string> formula;
  std::string status = "ok";
  std::optional<std::string> errorCode;
  std::optional<std::string> displayFormat;
  std::string rawDisplayValue;
  std::string computedDisplayValue;
};

struct GridRowView {
  long long number = 0;
  std::vector<GridCellView> cells;  // one per column
};

struct GridIssueView {
  std::optional<std::string> address;
  std::string code;
  std::string message;
};

struct GridSheetView {
  std::string sheetId;
  std::string name;
  std::vector<std::string> columns;
  std::vector<GridRowView> rows;
  std::vector<GridIssueView> issues;
};

struct GridCardView {
  std::string gridId;
  std::string summary;
  std::string validationStatus;
  long long formulaCount = 0;
  long long blockedCellCount = 0;
  long long issueCount = 0;
  std::vector<GridSheetView> sheets;
};

// Malformed entries are skipped without notice; a document without previews gives no cards.
std::vector<GridCardView> buildGridPanelViews(const Json& document);

}  // namespace liro
