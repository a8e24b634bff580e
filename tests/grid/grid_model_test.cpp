/*
 * Checks the grid model from typed text through to an edited document: text becomes cell content,
 * values become display text, grids are summarised and checked for shape, and review edits rewrite
 * one cell of a stored preview. The fixtures build on each other, from single cells to a two-sheet
 * grid, a preview entry with a real evaluation, and a document that holds it. Edits go through one
 * helper that fixes the clock, so timestamps can be compared exactly. Review errors are turned
 * into a code and message pair, which lets tables of cases list bad input beside its expected
 * text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "grid/grid_compute.h"
#include "grid/grid_model.h"
#include "model/document.h"

using liro::Json;

namespace {

// Differs from the time the fixtures are built with, so a timestamp written by an edit can be told
// from one that was already there.
const char* kNow = "2026-05-06T07:08:09.010Z";

// Runs the action and returns the code and message of the review error it throws. If nothing is
// thrown, the "(none)" pair comes back, so a comparison with an expected code fails with readable
// text. Only JsonGridReviewError is caught; another exception type escapes to GoogleTest and fails
// the test.
template <typename F>
std::pair<std::string, std::string> reviewFailure(F&& action) {
  try {
    action();
  } catch (const liro::JsonGridReviewError& e) {
    EXPECT_EQ(e.name(), "JsonGridReviewError");
    return {e.code(), e.message()};
  }
  return {"(none)", "(no failure)"};
}

// Without a format the display_format key is left out, not set to null, which the checks on
// passing formats along rely on. The provenance value differs from the one an edit writes, so a
// corrected cell can be recognised.
Json cell(const std::string& address, Json raw, const char* format = nullptr) {
  Json c = Json{{"address", address}, {"raw_value", std::move(raw)}};
  if (format) c["display_format"] = format;
  c["provenance"] = "ai_output_markdown_table";
  return c;
}

// Builds a small table whose B3 formula gives 1000 * 1 = 1000, and a second sheet with one distant
// cell. Keep the order of the cells: tests reach them by index, where cells[1] is B1 and cells[3]
// is B2.
Json sampleGrid() {
  Json total = Json{{"address", "B3"}, {"formula", "=B2*1"}, {"display_format", "currency_krw"},
                    {"provenance", "ai_output_markdown_table"}};
  Json sheet = Json::object();
  sheet["sheet_id"] = "sheet-1";
  sheet["name"] = "Table 1";
  // The padded, lower-case " a1 " gives an edit something to normalise: a later lookup of A1
  // succeeds only if the edit rewrote the stored address.
  sheet["cells"] = Json::array({cell(" a1 ", "Item"), cell("B1", "Amount"), cell("A2", "Apple"),
                                cell("B2", 1000, "currency_krw"), cell("A3", "Total"), total});
  Json other = Json::object();
  other["sheet_id"] = "sheet-2";
  // This sheet is not the one edited, so " z9 " must keep its spelling, yet its row 9 and column Z
  // still enter the summary counts.
  other["cells"] = Json::array({cell(" z9 ", 5)});
  return Json{{"grid_id", "ai-output-grid-1"}, {"sheets", Json::array({sheet, other})}};
}

// Wraps a grid as the document metadata stores it. The evaluation comes from computeGrid, so it
// agrees with the grid passed in. The summary is fixed text with 3 rows and 2 columns, while
// summarizeGrid counts 4 and 3 over both sheets of the sample, so a rewritten summary can be told
// from a kept one. The note key lets a test check that an edit preserves other entry data.
Json previewEntry(const Json& grid) {
  liro::ComputeGridOptions options;
  options.now = "2026-01-01T00:00:00.000Z";
  Json entry = Json::object();
  entry["grid"] = grid;
  entry["evaluation"] = liro::computeGrid(grid, options);
  entry["summary"] = "Table 1: 3 rows, 2 columns, 1 formulas, 0 blocked cells";
  entry["note"] = "kept";
  return entry;
}

// Uses a fixed id and time, so two calls give equal documents and a test can compare its input
// with a new copy to prove that it was not changed. With the flag off, the ai_output_preview key
// is absent, not empty.
Json sampleDocument(bool withAiPreview = true) {
  Json meta = Json::object();
  meta["viewMode"] = "split";
  meta["scrollSync"] = true;
  if (withAiPreview) meta["ai_output_preview"] = Json{{"status", "preview"}, {"title", "Quote"}};
  meta["json_grid_preview"] = Json{{"grids", Json::array({previewEntry(sampleGrid())})}, {"extra", 1}};
  liro::CreateDocumentOptions options;
  options.id = "doc-1";
  options.workspaceId = "local-workspace";
  options.title = "Quote";
  options.meta = meta;
  options.now = "2026-01-01T00:00:00.000Z";
  return liro::createDocumentRecord(options);
}

// Applies a review edit at the fixed time; the defaults aim it at the first sheet of sampleGrid.
// The result carries a new document, and errors pass through for reviewFailure to catch.
liro::GridCellUpdate edit(const Json& document, const std::string& address, const std::string& input,
                          const std::string& gridId = "ai-output-grid-1", const std::string& sheetId = "sheet-1") {
  liro::GridCellUpdateOptions options;
  options.now = kNow;
  return liro::updateGridPreviewCell(document, {gridId, sheetId, address, input}, options);
}

// Matches the exact address text within the first grid entry, so a stored " a1 " is not found as
// A1. The result refers into the document, which must outlive it. When nothing matches, the test
// is marked as failed and a static null value is returned, so the reference stays valid.
const Json& gridCell(const Json& document, const std::string& address, std::size_t sheet = 0) {
  for (const Json& c : document["meta_json"]["json_grid_preview"]["grids"][0]["grid"]["sheets"][sheet]["cells"]) {
    if (c["address"] == address) return c;
  }
  static const Json none;
  ADD_FAILURE() << "no cell " << address;
  return none;
}

}  // namespace

// ---- typed input -------------------------------------------------------------------------------

TEST(GridInput, TypedTextBecomesCellContent) {
  // Results are compared as serialised text, so key order and left-out keys count as well as
  // values. A currency sign sets a format only in certain places: $1,234.50 gives currency_usd,
  // but -$5 and 5$ give plain numbers. A percentage is stored divided by 100, so 12.5% becomes
  // 0.125. A space between digits, a space before the percent sign or an exponent makes the input
  // text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"({"raw_value":null,"value_type":"blank"})"},
      {"  \t ", R"({"raw_value":null,"value_type":"blank"})"},
      {"=B2*2", R"({"formula":"=B2*2"})"},
      {"  =sum(a1) ", R"j({"formula":"=sum(a1)"})j"},
      {"TRUE", R"({"raw_value":true,"value_type":"boolean"})"},
      {"fAlSe", R"({"raw_value":false,"value_type":"boolean"})"},
      {"₩1,200", R"({"raw_value":1200,"value_type":"number","display_format":"currency_krw"})"},
      {"1,200원", R"({"raw_value":1200,"value_type":"number","display_format":"currency_krw"})"},
      {"KRW 1200", R"({"raw_value":1200,"value_type":"number","display_format":"currency_krw"})"},
      {"krw1,200", R"({"raw_value":1200,"value_type":"number","display_format":"currency_krw"})"},
      {"₩ -5", R"({"raw_value":-5,"value_type":"number","display_format":"currency_krw"})"},
      {"$1,234.50", R"({"raw_value":1234.5,"value_type":"number","display_format":"currency_usd"})"},
      {"USD 1234.5", R"({"raw_value":1234.5,"value_type":"number","display_format":"currency_usd"})"},
      {"usd .5", R"({"raw_value":0.5,"value_type":"number","display_format":"currency_usd"})"},
      {"12.5%", R"({"raw_value":0.125,"value_type":"number","display_format":"percent"})"},
      {"-12.5%", R"({"raw_value":-0.125,"value_type":"number","display_format":"percent"})"},
      {"1,000", R"({"raw_value":1000,"value_type":"number"})"},
      {"-$5", R"({"raw_value":-5,"value_type":"number"})"},
      {"5$", R"({"raw_value":5,"value_type":"number"})"},
      {"+7", R"({"raw_value":7,"value_type":"number"})"},
      {"0.1", R"({"raw_value":0.1,"value_type":"number"})"},
      {"1 000", R"({"raw_value":"1 000","value_type":"text"})"},
      {"50 %", R"({"raw_value":"50 %","value_type":"text"})"},
      {"1e3", R"({"raw_value":"1e3","value_type":"text"})"},
      {"n/a", R"({"raw_value":"n/a","value_type":"text"})"},
      {"  hello  ", R"({"raw_value":"hello","value_type":"text"})"},
      {"$", R"({"raw_value":"$","value_type":"text"})"},
      {"%", R"({"raw_value":"%","value_type":"text"})"},
      {"１２", R"({"raw_value":"１２","value_type":"text"})"},
      // Too large for a double: kept as the text typed rather than lost as null.
      {std::string(400, '9'), R"({"raw_value":")" + std::string(400, '9') + R"(","value_type":"text"})"},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(liro::stringifyJson(liro::parseGridInput(text)), json) << text;
}

// Covers the points where importing differs from typing: =A1 stays raw text instead of becoming a
// formula, and no value_type is written. Trimming, booleans and currency signs work as they do for
// typed input.
TEST(GridInput, ImportedCellsUseTheValueRulesWithoutFormulasOrTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"({"raw_value":null})"},
      {"=A1", R"({"raw_value":"=A1"})"},
      {"TRUE", R"({"raw_value":true})"},
      {"₩5", R"({"raw_value":5,"display_format":"currency_krw"})"},
      {"12", R"({"raw_value":12})"},
      {" x ", R"({"raw_value":"x"})"},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(liro::stringifyJson(liro::parseImportedCellValue(text)), json) << text;
  }
}

// ---- display -----------------------------------------------------------------------------------

TEST(GridDisplay, NumberText) {
  const double inf = std::numeric_limits<double>::infinity();
  // Numbers are rounded to four decimals, lose trailing zeros and get grouped thousands. Ties move
  // away from zero: 0.00005 gives 0.0001 and -2.00005 gives -2.0001. Rounding has to come before
  // grouping, since 999.99995 carries over to 1,000. A negative number that rounds to zero, such
  // as -0.00004, loses its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {-1234567, "-1,234,567"},
      {1234.56789, "1,234.5679"},
      {0.5, "0.5"},
      {-3, "-3"},
      {-1234.5, "-1,234.5"},
      {123456789.123, "123,456,789.123"},
      {1e21, "1,000,000,000,000,000,000,000"},
      {0.00001, "0"},
      {-0.00004, "0"},
      {0.00005, "0.0001"},
      {1.00005, "1.0001"},
      {0.99995, "1"},
      {999.99995, "1,000"},
      {-2.00005, "-2.0001"},
      {2.0 / 3 * 100, "66.6667"},
      {1.5e-7, "0"},
      {std::nan(""), "NaN"},
      {inf, "∞"},
      {-inf, "-∞"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(liro::formatGridNumber(number), text) << number;
}

TEST(GridDisplay, ValueText) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json value;
    std::string format;
    std::string text;
  };
  // percent multiplies by 100 before rounding, so 2/3 shows as 66.6667%, and a currency puts the
  // sign after its symbol, as in $-5. With no format or an unknown one the value is written
  // unrounded and ungrouped, so 1234.5 stays 1234.5. Infinities become NaN here, although
  // formatGridNumber has symbols for them. Booleans, text and null ignore the format.
  const std::vector<Case> cases = {
      {1234.5, "currency_usd", "$1,234.5"},
      {1000, "currency_krw", "KRW 1,000"},
      {0.125, "percent", "12.5%"},
      {2.0 / 3, "", "0.6666666666666666"},
      {2.0 / 3, "percent", "66.6667%"},
      {-5, "currency_usd", "$-5"},
      {true, "", "TRUE"},
      {false, "percent", "FALSE"},
      {nullptr, "currency_krw", ""},
      {"text", "currency_krw", "text"},
      {42, "", "42"},
      {-3.25, "", "-3.25"},
      {0.1, "", "0.1"},
      {1e21, "", "1e+21"},
      {1.5e-7, "", "1.5e-7"},
      {1234.5, "unknown", "1234.5"},
      {inf, "currency_krw", "NaN"},
      {-inf, "", "NaN"},
      {std::nan(""), "percent", "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(liro::formatGridValue(c.value, c.format), c.text) << c.value.dump() << c.format;
}

TEST(GridDisplay, RenderedValuesParseBackWithTheirFormat) {
  // The values have at most four decimals, so the rounding done for display loses nothing: 12.3456
  // in dollars keeps all its digits. As a percentage, 0.125 shows as 12.5% and is divided by 100
  // again when parsed.
  const std::vector<Json> values = {0, 1, -5, 1234.5, 1000000, 0.125, 12.3456, -0.75, true, false};
  const std::vector<std::string> formats = {"", "currency_krw", "currency_usd", "percent"};
  for (const Json& value : values) {
    for (const std::string& format : formats) {
      std::string shown = liro::formatGridValue(value, format);
      Json parsed = liro::parseGridInput(shown);
      // Booleans show as TRUE or FALSE whatever the format, so no format can be recovered from the
      // text and the numeric checks below do not apply.
      if (value.is_boolean()) {
        EXPECT_EQ(parsed["raw_value"], value) << shown;
        EXPECT_FALSE(parsed.contains("display_format")) << shown;
        continue;
      }
      // Multiplying and dividing by 100 for percent can shift the last bits of a double, hence a
      // tolerance instead of equality.
      EXPECT_NEAR(parsed["raw_value"].get<double>(), value.get<double>(), 1e-9) << shown;
      if (format.empty()) {
        EXPECT_FALSE(parsed.contains("display_format")) << shown;
      } else {
        EXPECT_EQ(parsed["display_format"], format) << shown;
      }
    }
  }
}

// ---- summary and structure ---------------------------------------------------------------------

TEST(GridSummary, NameFromThePreviousSummaryAndDistinctRowsAndColumns) {
  Json grid = sampleGrid();
  // An address that cannot be read adds no row and no column: the expected counts stay at 4 and 3
  // with this cell present.
  grid["sheets"][0]["cells"].push_back(Json{{"address", "bad"}});
  // The count of 2 differs from the single formula in the grid, which shows that the formula and
  // blocked counts come from the audit and are not recounted.
  Json evaluation = Json{{"calculation_audit", Json{{"formula_count", 2}, {"blocked_cell_count", 1}}}};
  // Rows 1, 2, 3, 9; columns A, B, Z (the second sheet counts too).
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::string("Table 1: 3 rows, 2 columns, 1 formulas, 0 blocked cells"), "Table 1: 4 rows, 3 columns, 2 formulas, 1 blocked cells"},
      {std::string("  Quarterly : x: y"), "Quarterly: 4 rows, 3 columns, 2 formulas, 1 blocked cells"},
      {std::string("No colon"), "No colon: 4 rows, 3 columns, 2 formulas, 1 blocked cells"},
      {std::string(" : empty name"), "ai-output-grid-1: 4 rows, 3 columns, 2 formulas, 1 blocked cells"},
      {std::nullopt, "ai-output-grid-1: 4 rows, 3 columns, 2 formulas, 1 blocked cells"},
  };
  // The name is the trimmed text before the first colon of the previous summary, so "  Quarterly :
  // x: y" gives Quarterly. Text without a colon is used whole, and an empty name or an absent
  // summary falls back to the grid id.
  for (const auto& [previous, line] : cases) EXPECT_EQ(liro::summarizeGrid(grid, evaluation, previous), line);
}

TEST(GridTableShape, ValidationIssues) {
  struct Case {
    Json value;
    std::string issues;
  };
  // Issues are collected instead of stopping at the first one, each as a path and a message, with
  // $ for the root. Path indexes count from zero and include bad items: in the third case the
  // number 1 is reported as sheets.0, and checking goes on into sheets.1 and its cells.
  const std::vector<Case> cases = {
      {Json::array(), "$ grid must be an object"},
      {Json{{"grid_id", 1}, {"sheets", 2}}, "grid_id grid_id must be a string; sheets sheets must be a list"},
      {Json{{"grid_id", "g"}, {"sheets", Json::array({1, Json{{"cells", Json::array({2, Json{{"address", 3}}})}}})}},
       "sheets.0 sheet must be an object; sheets.1.sheet_id sheet_id must be a string; sheets.1.cells.0 cell must "
       "be an object; sheets.1.cells.1.address address must be a string"},
      {Json{{"grid_id", "g"}, {"sheets", Json::array({Json{{"sheet_id", "s"}}})}}, "sheets.0.cells cells must be a list"},
  };
  for (const auto& c : cases) {
    liro::ValidationResult result = liro::validateGridTable(c.value);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(liro::formatIssues(result.issues), c.issues);
  }
  // Only the shape is checked here: the padded addresses " a1 " and " z9 " pass because they are
  // strings.
  EXPECT_TRUE(liro::validateGridTable(sampleGrid()).ok);
}

// ---- previews and review edits -----------------------------------------------------------------

TEST(GridPreviews, ReadsEntriesKeepingOnlyTextSummaries) {
  Json document = sampleDocument();
  // push_back may move the entries in memory, so they are reached by index afterwards, while this
  // reference to the list itself stays valid.
  Json& grids = document["meta_json"]["json_grid_preview"]["grids"];
  grids.push_back(previewEntry(sampleGrid()));
  // A summary that is not text is read as absent, and the entry itself is still accepted.
  grids[1]["summary"] = 7;
  auto entries = liro::readGridPreviews(document);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].summary, "Table 1: 3 rows, 2 columns, 1 formulas, 0 blocked cells");
  EXPECT_FALSE(entries[1].summary.has_value());
  EXPECT_EQ(entries[0].grid["grid_id"], "ai-output-grid-1");
  EXPECT_EQ(entries[0].evaluation["grid_id"], "ai-output-grid-1");
}

TEST(GridPreviews, MissingAndMalformedMetadata) {
  const std::string missing = "Document has no JSON grid preview metadata.";
  const std::string invalid = "Document JSON grid preview metadata is invalid.";
  auto withPreview = [](Json preview) {
    Json document = sampleDocument();
    document["meta_json"]["json_grid_preview"] = std::move(preview);
    return document;
  };
  // Damages one part of an otherwise valid first entry, so a rejection can have only that cause.
  // The parameter is auto so that each lambda can be passed as it is.
  auto withEntry = [&](auto change) {
    Json document = sampleDocument();
    change(document["meta_json"]["json_grid_preview"]["grids"][0]);
    return document;
  };
  Json noPreview = sampleDocument();
  noPreview["meta_json"].erase("json_grid_preview");
  struct Case {
    std::string name;
    Json document;
    std::string code;
  };
  // The code tells how far reading got. Without a grids list, even when the document is not an
  // object at all, the preview counts as missing; once the list exists, a faulty entry makes it
  // invalid. Two cases damage only the cell on the second sheet, so checking must go beyond the
  // first.
  const std::vector<Case> cases = {
      {"no metadata", noPreview, "missing_grid_preview"},
      {"not a document", Json(5), "missing_grid_preview"},
      {"a list", withPreview(Json::array()), "missing_grid_preview"},
      {"grids not a list", withPreview(Json{{"grids", Json::object()}}), "missing_grid_preview"},
      {"entry not an object", withPreview(Json{{"grids", Json::array({1})}}), "invalid_grid_preview"},
      {"no grid", withEntry([](Json& e) { e.erase("grid"); }), "invalid_grid_preview"},
      {"grid id not text", withEntry([](Json& e) { e["grid"]["grid_id"] = 1; }), "invalid_grid_preview"},
      {"sheets not a list", withEntry([](Json& e) { e["grid"]["sheets"] = Json::object(); }), "invalid_grid_preview"},
      {"sheet without id", withEntry([](Json& e) { e["grid"]["sheets"][0].erase("sheet_id"); }), "invalid_grid_preview"},
      {"cell without address",
       withEntry([](Json& e) { e["grid"]["sheets"][1]["cells"][0].erase("address"); }), "invalid_grid_preview"},
      {"cell not an object", withEntry([](Json& e) { e["grid"]["sheets"][1]["cells"][0] = "A1"; }),
       "invalid_grid_preview"},
      {"no evaluation", withEntry([](Json& e) { e.erase("evaluation"); }), "invalid_grid_preview"},
      {"evaluation grid id", withEntry([](Json& e) { e["evaluation"]["grid_id"] = nullptr; }), "invalid_grid_preview"},
      {"evaluation sheets", withEntry([](Json& e) { e["evaluation"]["sheets"] = 1; }), "invalid_grid_preview"},
      {"no report", withEntry([](Json& e) { e["evaluation"].erase("validation_report"); }), "invalid_grid_preview"},
      {"no audit", withEntry([](Json& e) { e["evaluation"]["calculation_audit"] = Json::array(); }),
       "invalid_grid_preview"},
  };
  for (const auto& c : cases) {
    // Reading alone must already fail; the edit after it targets B3 on the first sheet, so damage
    // to the second sheet or to the evaluation stops even an edit that does not concern it.
    auto [code, message] = reviewFailure([&] { liro::readGridPreviews(c.document); });
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(message, c.code == "missing_grid_preview" ? missing : invalid) << c.name;
    // Every review edit of such a document fails the same way.
    auto edited = reviewFailure([&] { edit(c.document, "B3", "1"); });
    EXPECT_EQ(edited.first, c.code) << c.name;
  }
}

TEST(GridReviewEdit, CorrectsAFormulaCellAndRecomputes) {
  const Json original = sampleDocument();
  // B2 holds 1000, so the new formula gives 2000 where the old one gave 1000.
  liro::GridCellUpdate update = edit(original, "B3", "=B2*2");
  EXPECT_EQ(update.validationStatus, "ok");
  EXPECT_EQ(update.computedValue, 2000);

  const Json& document = update.document;
  EXPECT_EQ(document["updated_at"], kNow);
  EXPECT_EQ(document["created_at"], original["created_at"]);
  EXPECT_EQ(document["body_json"], original["body_json"]);
  const Json& b3 = gridCell(document, "B3");
  // The cell is compared whole: the provenance is replaced, while the currency format is taken
  // over from the old cell because a formula brings none of its own.
  EXPECT_EQ(b3, (Json{{"address", "B3"}, {"formula", "=B2*2"}, {"display_format", "currency_krw"},
                      {"provenance", "json_grid_review_correction"}}));
  EXPECT_EQ(gridCell(document, "A1")["raw_value"], "Item");  // other cells under their normalised address
  EXPECT_EQ(document["meta_json"]["json_grid_preview"]["grids"][0]["grid"]["sheets"][1]["cells"][0]["address"],
            " z9 ");  // other sheets are untouched

  const Json& entry = document["meta_json"]["json_grid_preview"]["grids"][0];
  EXPECT_EQ(entry["note"], "kept");
  // The name survives from the old summary, but the counts are made anew over both sheets, which
  // is why 3 rows and 2 columns become 4 and 3.
  EXPECT_EQ(entry["summary"], "Table 1: 4 rows, 3 columns, 1 formulas, 0 blocked cells");
  EXPECT_EQ(entry["evaluation"]["calculation_audit"]["evaluated_at"], kNow);
  EXPECT_EQ(entry["evaluation"]["computed_values"]["sheet-1"]["B3"], 2000);

  const Json& preview = document["meta_json"]["json_grid_preview"];
  EXPECT_EQ(preview["extra"], 1);
  EXPECT_EQ(preview["review"],
            (Json{{"status", "edited"},
                  {"updated_at", kNow},
                  {"last_edit", Json{{"grid_id", "ai-output-grid-1"}, {"sheet_id", "sheet-1"}, {"address", "B3"}}}}));
  // The review keys are added to the existing record. Its status stays "preview", because the
  // review state has a key of its own.
  EXPECT_EQ(document["meta_json"]["ai_output_preview"],
            (Json{{"status", "preview"},
                  {"title", "Quote"},
                  {"json_grid_review_status", "edited"},
                  {"json_grid_last_reviewed_at", kNow}}));
  EXPECT_EQ(original, sampleDocument());  // the input is never changed
}

TEST(GridReviewEdit, DisplayFormatOfTheCorrectedCell) {
  struct Case {
    std::string input;
    std::string json;
  };
  // A format in the input wins, so $7 turns the currency_krw cell into currency_usd. A plain
  // number, a blank or a formula takes over the old format, while text and booleans drop it.
  // Comparing serialised text also fixes the key order, with provenance last.
  const std::vector<Case> cases = {
      {"2,500", R"({"address":"B2","raw_value":2500,"value_type":"number","display_format":"currency_krw","provenance":"json_grid_review_correction"})"},
      {"$7", R"({"address":"B2","raw_value":7,"value_type":"number","display_format":"currency_usd","provenance":"json_grid_review_correction"})"},
      {"12%", R"({"address":"B2","raw_value":0.12,"value_type":"number","display_format":"percent","provenance":"json_grid_review_correction"})"},
      {"n/a", R"({"address":"B2","raw_value":"n/a","value_type":"text","provenance":"json_grid_review_correction"})"},
      {"true", R"({"address":"B2","raw_value":true,"value_type":"boolean","provenance":"json_grid_review_correction"})"},
      {"", R"({"address":"B2","raw_value":null,"value_type":"blank","display_format":"currency_krw","provenance":"json_grid_review_correction"})"},
      {"=1+1", R"({"address":"B2","formula":"=1+1","display_format":"currency_krw","provenance":"json_grid_review_correction"})"},
  };
  for (const auto& c : cases) {
    liro::GridCellUpdate update = edit(sampleDocument(), "B2", c.input);
    EXPECT_EQ(liro::stringifyJson(gridCell(update.document, "B2")), c.json) << c.input;
  }
  // A replaced cell without a format passes none on.
  liro::GridCellUpdate plain = edit(sampleDocument(), "A2", "");
  EXPECT_FALSE(gridCell(plain.document, "A2").contains("display_format"));
}

TEST(GridReviewEdit, AddressesAndLookupFailures) {
  // Surrounding spaces or tabs and lower case are normalised before the lookup, so all three
  // spellings reach B3.
  for (const std::string address : {"b3", " B3 ", "\tb3"}) {
    EXPECT_EQ(edit(sampleDocument(), address, "5").computedValue, 5) << address;
  }
  struct Case {
    std::string address, gridId, sheetId, code, message;
  };
  // Messages quote the address as typed: c9 stays in lower case and the space before $B$3 is kept.
  // The grid is looked up before the address is checked, so B0 in an unknown grid reports
  // grid_not_found and not invalid_cell_address. An unknown sheet shares its code with an unknown
  // cell.
  const std::vector<Case> cases = {
      {"B0", "ai-output-grid-1", "sheet-1", "invalid_cell_address", "Invalid JSON grid cell address: B0"},
      {" $B$3", "ai-output-grid-1", "sheet-1", "invalid_cell_address", "Invalid JSON grid cell address:  $B$3"},
      {"c9", "ai-output-grid-1", "sheet-1", "cell_not_found",
       "JSON grid cell sheet-1:c9 was not found in ai-output-grid-1."},
      {"B3", "ai-output-grid-1", "sheet-9", "cell_not_found",
       "JSON grid cell sheet-9:B3 was not found in ai-output-grid-1."},
      {"B3", "nope", "sheet-1", "grid_not_found", "JSON grid nope was not found."},
      {"B0", "nope", "sheet-1", "grid_not_found", "JSON grid nope was not found."},
  };
  for (const auto& c : cases) {
    const Json document = sampleDocument();
    auto [code, message] = reviewFailure([&] { edit(document, c.address, "1", c.gridId, c.sheetId); });
    EXPECT_EQ(code, c.code) << c.address << " " << c.gridId;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(document, sampleDocument());
  }
  // The edit targets B3, but an unreadable address stored in a neighbouring cell of the same sheet
  // stops it, and the error names that stored address, not the one typed.
  Json badStored = sampleDocument();
  badStored["meta_json"]["json_grid_preview"]["grids"][0]["grid"]["sheets"][0]["cells"][1]["address"] = "B-1";
  auto [code, message] = reviewFailure([&] { edit(badStored, "B3", "1"); });
  EXPECT_EQ(code, "invalid_cell_address");
  EXPECT_EQ(message, "Invalid JSON grid cell address: B-1");
}

TEST(GridReviewEdit, AFormulaThatFailsIsAcceptedAndBlocksTheGrid) {
  // A formula that cannot be computed is a result, not an exception: the edit is stored, the
  // status is blocked and the value is null. A1 becomes a second formula beside B3, hence 2
  // formulas and 1 blocked cell.
  liro::GridCellUpdate update = edit(sampleDocument(), "A1", "=1/0");
  EXPECT_EQ(update.validationStatus, "blocked");
  EXPECT_EQ(update.computedValue, nullptr);
  const Json& entry = update.document["meta_json"]["json_grid_preview"]["grids"][0];
  EXPECT_EQ(entry["summary"], "Table 1: 4 rows, 3 columns, 2 formulas, 1 blocked cells");
  EXPECT_EQ(entry["evaluation"]["validation_report"]["issues"][0]["code"], "division_by_zero");
}

TEST(GridReviewEdit, CreatesTheAiPreviewRecordWhenAbsentAndUpdatesEveryMatchingEntry) {
  Json document = sampleDocument(false);
  Json& grids = document["meta_json"]["json_grid_preview"]["grids"];
  Json second = previewEntry(sampleGrid());
  // cells[3] is B2. It changes after previewEntry has computed the evaluation, so the 7 + 1 = 8
  // expected below can only come from computing the edited grid again.
  second["grid"]["sheets"][0]["cells"][3]["raw_value"] = 7;
  // With no old summary to take a name from, the new one has to start with the grid id.
  second.erase("summary");
  grids.push_back(second);
  liro::GridCellUpdate update = edit(document, "B3", "=B2+1");
  EXPECT_EQ(update.computedValue, 8);  // the last matching entry
  const Json& updated = update.document["meta_json"]["json_grid_preview"]["grids"];
  // B2 is still 1000 in the first entry, so the same formula gives 1001 here: each entry is
  // computed from its own cells.
  EXPECT_EQ(updated[0]["evaluation"]["computed_values"]["sheet-1"]["B3"], 1001);
  EXPECT_EQ(updated[1]["summary"], "ai-output-grid-1: 4 rows, 3 columns, 1 formulas, 0 blocked cells");
  EXPECT_EQ(update.document["meta_json"]["ai_output_preview"],
            (Json{{"json_grid_review_status", "edited"}, {"json_grid_last_reviewed_at", kNow}}));
}

// The AI-output record is written for pasted AI output and for documents that do not say where
// they came from; the preview of a file is not given one, and keeps one it already has.
TEST(GridReviewEdit, TheAiOutputRecordOnlyWhereAiOutputIsOrWasRecorded) {
  const Json reviewOnly = Json{{"json_grid_review_status", "edited"}, {"json_grid_last_reviewed_at", kNow}};
  struct Case {
    const char* name;
    Json importPreview;  // null: no import marker
    bool withAiPreview;
    Json expected;  // null: no ai_output_preview afterwards
  };
  // Without an existing record the outcome depends on source_format: ai_text or no marker creates
  // a record with just the two review keys, while markdown and docx create none. The html case
  // starts with a record, which keeps its status and title and gains the review keys.
  const Case cases[] = {
      {"no marker", nullptr, false, reviewOnly},
      {"AI output", Json{{"status", "preview"}, {"source_format", "ai_text"}}, false, reviewOnly},
      {"markdown file", Json{{"status", "preview"}, {"source_format", "markdown"}}, false, nullptr},
      {"docx file", Json{{"status", "preview"}, {"source_format", "docx"}}, false, nullptr},
      {"html file with the record", Json{{"status", "preview"}, {"source_format", "html"}}, true,
       Json{{"status", "preview"},
            {"title", "Quote"},
            {"json_grid_review_status", "edited"},
            {"json_grid_last_reviewed_at", kNow}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json document = sampleDocument(c.withAiPreview);
    // A null case adds nothing, so "no marker" means an absent key and not a null value.
    if (!c.importPreview.is_null()) document["meta_json"]["import_preview"] = c.importPreview;
    const liro::GridCellUpdate update = edit(document, "B2", "5");
    EXPECT_EQ(update.computedValue, 5);
    const Json& meta = update.document["meta_json"];
    // The review record of the grid preview itself is written in each case, whatever happens to
    // the AI-output record.
    EXPECT_EQ(meta["json_grid_preview"]["review"]["status"], "edited");
    if (c.expected.is_null()) {
      EXPECT_FALSE(meta.contains("ai_output_preview"));
    } else {
      EXPECT_EQ(meta["ai_output_preview"], c.expected);
    }
  }
}
