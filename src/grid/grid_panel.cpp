/*
 * Lays out the stored grid previews of a document as display records, one card for each usable
 * entry. buildGridPanelViews walks the entries, isUsableEntry filters them, sheetView arranges the
 * cells of a sheet as a full rectangle and cellView turns one cell into text. The data comes from
 * the stored evaluation and nothing is recomputed. The filter has to run first, because the later
 * steps index members without testing them.
 */
#include "grid/grid_panel.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "grid/formula.h"
#include "grid/grid_model.h"

namespace liro {

namespace {

// An absent value passes and is shown as empty text. Arrays and objects do not pass.
bool isDisplayableComputed(const Json* value) {
  return !value || value->is_null() || value->is_string() || isNumber(*value) || value->is_boolean();
}

// Entries whose evaluation the panel can lay out; anything else is skipped.
bool isUsableEntry(const Json& entry) {
  // One bad sheet or cell rules out the whole entry, so a card is shown complete or not at all. A
  // status other than "ok" or "blocked" is enough.
  if (!entry.is_object()) return false;
  const Json* evaluation = member(entry, "evaluation");
  if (!evaluation || !evaluation->is_object()) return false;
  const Json* gridId = member(*evaluation, "grid_id");
  const Json* sheets = member(*evaluation, "sheets");
  const Json* report = member(*evaluation, "validation_report");
  if (!gridId || !gridId->is_string() || !sheets || !sheets->is_array() || !report || !report->is_object()) return false;
  for (const auto& sheet : *sheets) {
    const Json* sheetId = member(sheet, "sheet_id");
    const Json* cells = member(sheet, "cells");
    if (!sheet.is_object() || !sheetId || !sheetId->is_string() || !cells || !cells->is_array()) return false;
    for (const auto& cell : *cells) {
      const Json* address = member(cell, "address");
      const Json* status = member(cell, "status");
      if (!cell.is_object() || !address || !address->is_string()) return false;
      if (!status || !status->is_string() || (*status != "ok" && *status != "blocked")) return false;
      if (!isDisplayableComputed(member(cell, "computed_value"))) return false;
    }
  }
  return true;
}

// "AB12" → ("AB", 12) when the address has the cell form; none otherwise.
std::optional<std::pair<std::string, long long>> splitAddress(const std::string& address) {
  std::size_t letters = 0;
  while (letters < address.size() && address[letters] >= 'A' && address[letters] <= 'Z') ++letters;
  // The row may not start with zero, so "A0" and "A01" are refused. That leaves one spelling per
  // row, which sheetView needs: it rebuilds the address from letters and number and looks it up as
  // text.
  if (letters == 0 || letters == address.size() || address[letters] < '1' || address[letters] > '9') {
    return std::nullopt;
  }
  for (std::size_t i = letters; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') return std::nullopt;
  }
  // Fifteen digits fit into a long long, so stoll below cannot go out of range.
  if (address.size() - letters > 15) return std::nullopt;  // beyond any row a sheet can show
  return std::make_pair(address.substr(0, letters), std::stoll(address.substr(letters)));
}

// Column letters in column order: shorter names first, then alphabetical.
bool columnBefore(const std::string& a, const std::string& b) {
  // Plain text order would put "AA" before "B"; comparing lengths first gives A to Z and then AA.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::optional<std::string> optionalText(const Json& object, const char* name) {
  const Json* value = member(object, name);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

long long countMember(const Json* object, const char* name) {
  if (!object) return 0;
  const Json* value = member(*object, name);
  // A fraction is cut off by the cast; a missing or non-numeric count is zero.
  return value && isNumber(*value) ? static_cast<long long>(numberValue(*value)) : 0;
}

GridCellView cellView(const Json& cell, const std::string& address) {
  GridCellView view;
  view.address = address;
  view.formula = optionalText(cell, "formula");
  view.status = stringMember(cell, "status", "ok");
  view.errorCode = optionalText(cell, "error_code");
  view.displayFormat = optionalText(cell, "display_format");
  const std::string format = view.displayFormat.value_or("");
  // A formula cell shows its formula as the raw text, while its result goes into the computed
  // text. Other cells show raw_value there, in the same display format as the computed value.
  if (view.formula) {
    view.rawDisplayValue = *view.formula;
  } else {
    const Json* raw = member(cell, "raw_value");
    view.rawDisplayValue = formatGridValue(raw ? *raw : Json(nullptr), format);
  }
  const Json* computed = member(cell, "computed_value");
  view.computedDisplayValue = formatGridValue(computed ? *computed : Json(nullptr), format);
  return view;
}

GridSheetView sheetView(const Json& sheet, const Json& reportIssues) {
  GridSheetView view;
  view.sheetId = stringMember(sheet, "sheet_id");
  view.name = stringMember(sheet, "name");
  if (view.name.empty()) view.name = view.sheetId;
  // The pointers refer to cells inside the sheet passed in and are used within this call. If two
  // cells share an address, the later one is shown.
  std::map<std::string, const Json*> byAddress;
  std::vector<std::string> columns;
  std::vector<long long> rows;
  for (const auto& cell : sheet["cells"]) {
    std::string address = toUpperAscii(jsTrim(stringMember(cell, "address")));
    auto parts = splitAddress(address);
    // A cell without a usable address is left out of the layout, but the sheet and its card
    // remain.
    if (!parts) continue;
    byAddress[address] = &cell;
    columns.push_back(parts->first);
    rows.push_back(parts->second);
  }
  // unique removes neighbouring duplicates alone, so both lists have to be sorted first.
  std::sort(columns.begin(), columns.end(), columnBefore);
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  view.columns = columns;
  // Each row gets one cell per column, in the order of view.columns. Cells A1 and C3 give columns
  // A, C and rows 1, 3, so four cells, with C1 and A3 as fillers; column B and row 2 do not
  // appear.
  for (long long row : rows) {
    GridRowView rowView;
    rowView.number = row;
    for (const auto& column : columns) {
      std::string address = column + std::to_string(row);
      auto found = byAddress.find(address);
      if (found == byAddress.end()) {
        // A filler has its address, the default status "ok" and empty texts.
        GridCellView empty;
        empty.address = address;
        rowView.cells.push_back(std::move(empty));
      } else {
        rowView.cells.push_back(cellView(*found->second, address));
      }
    }
    view.rows.push_back(std::move(rowView));
  }
  if (reportIssues.is_array()) {
    for (const auto& issue : reportIssues) {
      // Issues of other sheets are passed over here, yet the issueCount of the card includes them.
      if (stringMember(issue, "sheet_id") != view.sheetId) continue;
      GridIssueView issueView;
      issueView.address = optionalText(issue, "address");
      // An empty address is treated like a missing one, so a present address has text in it.
      if (issueView.address && issueView.address->empty()) issueView.address.reset();
      issueView.code = stringMember(issue, "code");
      issueView.message = stringMember(issue, "message");
      view.issues.push_back(std::move(issueView));
    }
  }
  return view;
}

}  // namespace

std::vector<GridCardView> buildGridPanelViews(const Json& document) {
  std::vector<GridCardView> cards;
  const Json* meta = member(document, "meta_json");
  const Json* preview = meta ? member(*meta, "json_grid_preview") : nullptr;
  const Json* grids = preview ? member(*preview, "grids") : nullptr;
  // A document without previews is a normal case here and gives an empty list, where
  // readGridPreviews throws.
  if (!grids || !grids->is_array()) return cards;
  for (const auto& entry : *grids) {
    if (!isUsableEntry(entry)) continue;
    const Json& evaluation = entry["evaluation"];
    const Json& report = evaluation["validation_report"];
    const Json* audit = member(evaluation, "calculation_audit");
    const Json* issues = member(report, "issues");
    GridCardView card;
    card.gridId = evaluation["grid_id"].get<std::string>();
    card.formulaCount = countMember(audit, "formula_count");
    card.blockedCellCount = countMember(audit, "blocked_cell_count");
    card.issueCount = issues && issues->is_array() ? static_cast<long long>(issues->size()) : 0;
    card.validationStatus = stringMember(report, "status");
    std::string summary = stringMember(entry, "summary");
    // Without a stored summary the card names the grid and its formulas, as in "g1: 3 formulas".
    card.summary = !summary.empty() ? summary : card.gridId + ": " + std::to_string(card.formulaCount) + " formulas";
    // Stands in when the report has no issues member, so sheetView can take a reference; an issues
    // member that is not a list is ignored there.
    static const Json kNoIssues = Json::array();
    for (const auto& sheet : evaluation["sheets"]) card.sheets.push_back(sheetView(sheet, issues ? *issues : kNoIssues));
    cards.push_back(std::move(card));
  }
  return cards;
}

}  // namespace liro
