/*
 * Checks how the grid previews stored in a document become cards for display. Small grids are
 * evaluated by computeGrid and wrapped into a document, which buildGridPanelViews turns into cards
 * of sheets, rows and cells. One test reads a full card, including a blocked formula and an
 * unreadable address; the other checks that entries which cannot be shown are left out without
 * losing the rest.
 */
#include <gtest/gtest.h>

#include "grid/grid_compute.h"
#include "grid/grid_model.h"
#include "grid/grid_panel.h"

using liro::Json;

namespace {
Json documentWithGrids(const std::vector<Json>& grids) {
  Json entries = Json::array();
  for (const auto& grid : grids) {
    // The entry gets no summary, so the card must make its own, as in "g1: 1 formulas", unless a
    // test adds one.
    Json entry = Json::object();
    entry["grid"] = grid;
    entry["evaluation"] = liro::computeGrid(grid, {std::string("2026-01-01T00:00:00.000Z")});
    entries.push_back(entry);
  }
  return Json{{"id", "d"}, {"meta_json", {{"json_grid_preview", {{"grids", entries}}}}}};
}

Json sampleGrid() {
  return liro::parseJson(R"({"grid_id":"g1","sheets":[{"sheet_id":"s1","name":"Budget","cells":[
    {"address":"A1","raw_value":1000,"display_format":"currency_krw"},
    {"address":"b2","formula":"=1/0"},
    {"address":"C1","raw_value":"note"},
    {"address":"bad address","raw_value":1}
  ]}]})");
}
}  // namespace

TEST(BuildGridPanelViews, LaysOutSheetsOnTheRectangleOfTheirCells) {
  auto cards = liro::buildGridPanelViews(documentWithGrids({sampleGrid()}));
  ASSERT_EQ(cards.size(), 1u);
  const auto& card = cards[0];
  EXPECT_EQ(card.gridId, "g1");
  EXPECT_EQ(card.summary, "g1: 1 formulas");
  EXPECT_EQ(card.validationStatus, "blocked");
  EXPECT_EQ(card.formulaCount, 1);
  EXPECT_EQ(card.blockedCellCount, 1);
  EXPECT_EQ(card.issueCount, 2);  // the bad address and the division
  ASSERT_EQ(card.sheets.size(), 1u);
  const auto& sheet = card.sheets[0];
  EXPECT_EQ(sheet.name, "Budget");
  // A1, B2 and C1 span columns A to C and rows 1 to 2. The cell with the unreadable address takes
  // no place and shows up only as an issue.
  EXPECT_EQ(sheet.columns, (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_EQ(sheet.rows[0].number, 1);
  EXPECT_EQ(sheet.rows[0].cells[0].rawDisplayValue, "KRW 1,000");
  EXPECT_EQ(sheet.rows[0].cells[1].address, "B1");  // a position without a cell
  EXPECT_EQ(sheet.rows[0].cells[1].status, "ok");
  EXPECT_EQ(sheet.rows[0].cells[1].rawDisplayValue, "");
  // Columns start at A, so index 1 is column B; the stored b2 appears here as B2.
  const auto& blocked = sheet.rows[1].cells[1];
  EXPECT_EQ(blocked.address, "B2");
  EXPECT_EQ(blocked.status, "blocked");
  EXPECT_EQ(blocked.formula, std::optional<std::string>("=1/0"));
  EXPECT_EQ(blocked.rawDisplayValue, "=1/0");
  EXPECT_EQ(blocked.computedDisplayValue, "");
  EXPECT_EQ(blocked.errorCode, std::optional<std::string>("division_by_zero"));
  ASSERT_EQ(sheet.issues.size(), 2u);
  EXPECT_EQ(sheet.issues[0].code, "invalid_cell_address");
  EXPECT_EQ(sheet.issues[1].address, std::optional<std::string>("B2"));
  EXPECT_EQ(sheet.issues[1].code, "division_by_zero");
  EXPECT_EQ(sheet.issues[1].message, "Division by zero");
}

TEST(BuildGridPanelViews, SkipsWhatItCannotShow) {
  EXPECT_TRUE(liro::buildGridPanelViews(Json{{"meta_json", Json::object()}}).empty());
  EXPECT_TRUE(liro::buildGridPanelViews(Json::array()).empty());
  Json document = documentWithGrids({sampleGrid(), sampleGrid()});
  // An unknown cell status drops the whole first entry, and the number appended next is skipped
  // too, so the one card left comes from the second entry.
  document["meta_json"]["json_grid_preview"]["grids"][0]["evaluation"]["sheets"][0]["cells"][0]["status"] = "odd";
  document["meta_json"]["json_grid_preview"]["grids"].push_back(5);
  document["meta_json"]["json_grid_preview"]["grids"][1]["summary"] = "Budget table";
  auto cards = liro::buildGridPanelViews(document);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].summary, "Budget table");
}
