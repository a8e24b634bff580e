/*
 * Feeds small JSON grids to the grid engine and checks the evaluation it hands back: cell results,
 * issues, dependency lists and audit counts. The helpers build cells, wrap them in a one-sheet
 * grid, run it with a fixed time and pick out a cell or a short list of issues, so a test mostly
 * states a grid and its expected outcome. Later tests set tight range limits, run very long
 * reference chains, and compare the text written in pieces with the text of the evaluation built
 * whole. The last test calls the value coercions directly, without a grid. Sheets are evaluated in
 * address order whatever the input order, and many expected issue lists depend on that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "grid/grid_compute.h"

using liro::Json;

namespace {

// Fixed evaluation time, so that whole records can be compared as text. The same literal stands in
// the expected JSON of WholeEvaluationRecord, and the two have to change together.
const char* kNow = "2026-03-04T05:06:07.089Z";

// Passing nullptr makes a cell that exists with a null value. That differs from leaving the cell
// out: reading it gives blank in both cases, but an absent cell also raises an invalid_reference
// issue.
Json value(const std::string& address, Json raw) { return Json{{"address", address}, {"raw_value", std::move(raw)}}; }
// The cell has no raw_value member, and the expected records show that the evaluation adds none.
Json formula(const std::string& address, const std::string& text) {
  return Json{{"address", address}, {"formula", text}};
}
// The sheet id is a parameter because results and dependencies are keyed by it;
// SheetsAreComputedOnTheirOwn uses this to make two sheets share an id.
Json gridOf(std::vector<Json> cells, const std::string& sheetId = "sheet-1") {
  Json sheet = Json::object();
  sheet["sheet_id"] = sheetId;
  sheet["name"] = "Table 1";
  sheet["cells"] = Json(std::move(cells));
  return Json{{"grid_id", "grid-1"}, {"sheets", Json::array({sheet})}};
}
// Sets the time and leaves the range limits at their defaults, so the cases that expect a limit of
// 1,000,000 cells test the default. Tests that need other limits fill in their own options.
Json compute(const Json& grid) {
  liro::ComputeGridOptions options;
  options.now = kNow;
  return liro::computeGrid(grid, options);
}
// Returns a reference into the evaluation, so the caller must keep that evaluation in a named
// variable; the result for a temporary would dangle. The address has to be given in its normalised
// form, for example B1 for a cell entered as b1, and the sheet is chosen by position, not by id.
const Json& cellOf(const Json& evaluation, const std::string& address, std::size_t sheet = 0) {
  for (const Json& cell : evaluation["sheets"][sheet]["cells"]) {
    if (cell["address"] == address) return cell;
  }
  // Static, because the function returns a reference that must outlive the call. ADD_FAILURE marks
  // the test as failed but does not stop it, so a null value still has to be returned.
  static const Json none;
  ADD_FAILURE() << "no cell " << address;
  return none;
}
// Reduces the issues to code@address in report order, for example division_by_zero@A1. Comparing
// the whole list checks the number and the order of the issues as well as their content.
std::vector<std::string> issueCodes(const Json& evaluation) {
  std::vector<std::string> codes;
  for (const Json& issue : evaluation["validation_report"]["issues"]) {
    codes.push_back(issue["code"].get<std::string>() + "@" + issue["address"].get<std::string>());
  }
  return codes;
}

// Values every case below can refer to.
std::vector<Json> baseCells() {
  // Column A covers the kinds of value a formula can meet: a number, numeric text, a percentage,
  // null, plain text, a boolean, empty text and padded digits. The expected counts depend on these
  // exact cells: COUNT(A1:C3) is 7 because A1, A2, A3, B1, C1, C2 and C3 read as numbers while the
  // two B2 and B3 cells do not. Changing a value or filling a gap shifts such results.
  return {value("A1", 21),       value("A2", "21"),  value("A3", "50%"), value("A4", nullptr),
          value("A5", "x"),      value("A6", true),  value("A7", ""),    value("A8", " 7 "),
          value("B1", 5),        value("B2", "x"),   value("B3", nullptr), value("C1", 2.5),
          value("C2", -2.5),     value("C3", 1234.5678), value("C4", 1.005), value("C5", " 1,000")};
}

// One row of the formula table. A non-empty errorCode switches the checks from an ok cell to a
// blocked one.
struct Case {
  // Formula text including the leading equals sign; a lone sign is the empty formula case.
  std::string formula;
  Json expected;           // the computed value (null when blocked)
  // Blocked cells report blank here, the same type as an ok cell that reads a null.
  std::string valueType;
  std::string errorCode;   // empty when the cell is ok
  // Full issue text, compared only for blocked cells.
  std::string message;
};

}  // namespace

// The rows fix the coercion rules and which error wins. Arithmetic accepts numeric text but
// refuses blanks and booleans, COUNT skips what is not numeric, and equality does not convert, so
// 1 and "1" differ while A2>20 compares 21 with 20. Arguments are evaluated before a function
// checks its name, its values or, for ROUND, its argument count: FOO(1/0) and ROUND(1/0,2,3) both
// report the division. IF leaves the branch not taken unevaluated, which is why IF(TRUE,"yes",1/0)
// succeeds.
TEST(ComputeGrid, FormulaResults) {
  // Some rows need their numbers worked out. AVERAGE(A1:A3,C1) is (21 + 21 + 0.5 + 2.5) / 4 =
  // 11.25. SUM(B1:A2) has its corners swapped and still covers A1 to B2, failing on the x in B2.
  // ROUND sends ties upwards, so 2.5 gives 3 and -2.5 gives -2. ROUND(C4,2) gives 1 and not 1.01,
  // because the double nearest to 1.005 lies slightly below it.
  const std::vector<Case> cases = {
      {"=A1*2", 42, "number", "", ""},
      {"=A2*2", 42, "number", "", ""},
      {"=A3*200", 100, "number", "", ""},
      {"=A8+1", 8, "number", "", ""},
      {"=A1", 21, "number", "", ""},
      {"=A2", "21", "text", "", ""},
      {"=A4", nullptr, "blank", "", ""},
      {"=A6", true, "boolean", "", ""},
      {"=\"abc\"", "abc", "text", "", ""},
      {"=50%", 0.5, "number", "", ""},
      {"=-50%", -0.5, "number", "", ""},
      {"=1/4+2*3-1", 5.25, "number", "", ""},
      {"=SUM(A1:A2)", 42, "number", "", ""},
      {"=SUM()", 0, "number", "", ""},
      {"=SUM(A1:A4)", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got null"},
      {"=SUM(B2)", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got x"},
      {"=SUM(A6)", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got true"},
      {"=COUNT(B1:B3)", 1, "number", "", ""},
      {"=COUNTA(B1:B3)", 2, "number", "", ""},
      {"=COUNT(A1:A8)", 4, "number", "", ""},
      {"=COUNTA(A1:A8)", 6, "number", "", ""},
      {"=COUNTA(A7)", 0, "number", "", ""},
      {"=COUNT()", 0, "number", "", ""},
      {"=AVERAGE(A1,B1,C1)", 9.5, "number", "", ""},
      {"=AVERAGE()", nullptr, "blank", "empty_aggregate", "AVERAGE requires at least one value"},
      {"=MIN()", nullptr, "blank", "empty_aggregate", "MIN requires at least one value"},
      {"=MAX()", nullptr, "blank", "empty_aggregate", "MAX requires at least one value"},
      {"=AVERAGE(A4)", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got null"},
      {"=MIN(A1:A3,C2)", -2.5, "number", "", ""},
      {"=MAX(A1:A3,C2)", 21, "number", "", ""},
      {"=MIN(A5)", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got x"},
      // Functions read a range's cells row by row, after every argument has been evaluated.
      {"=COUNT(A1:C3)", 7, "number", "", ""},
      {"=AVERAGE(A1:A3,C1)", 11.25, "number", "", ""},
      {"=SUM(A1:A1,A1)", 42, "number", "", ""},
      {"=SUM(A5:A6)", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got x"},
      {"=SUM(A6:A7)", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got true"},
      {"=SUM(B1:A2)", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got x"},
      {"=MAX(C1:C2,A1:A3,A5)", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got x"},
      {"=MIN(A5,A1:A3,1/0)", nullptr, "blank", "division_by_zero", "Division by zero"},
      {"=MAX(A1:A3,-0)", 21, "number", "", ""},
      {"=IF(TRUE,\"yes\",1/0)", "yes", "text", "", ""},
      {"=IF(\"FALSE\",1,2)", 1, "number", "", ""},
      {"=IF(A4,1,2)", 2, "number", "", ""},
      {"=IF(A7,1,2)", 2, "number", "", ""},
      {"=IF(0,1,2)", 2, "number", "", ""},
      {"=IF(-0.5,1,2)", 1, "number", "", ""},
      {"=IF(A1:A2,1,2)", nullptr, "blank", "range_not_scalar", "A range cannot be used as a boolean condition"},
      {"=IF(1,2)", nullptr, "blank", "invalid_argument_count", "IF requires exactly 3 arguments"},
      {"=IF(1,2,3,4)", nullptr, "blank", "invalid_argument_count", "IF requires exactly 3 arguments"},
      {"=SUM(IF(TRUE,A1:A2,0))", 42, "number", "", ""},
      {"=IF(TRUE,A1:A2,0)", nullptr, "blank", "range_not_scalar", "A range cannot be used as a scalar value"},
      {"=A1:A2", nullptr, "blank", "range_not_scalar", "A range cannot be used as a scalar value"},
      {"=A1:A2+1", nullptr, "blank", "range_not_scalar", "A range cannot be used as a scalar value"},
      {"=1/0", nullptr, "blank", "division_by_zero", "Division by zero"},
      {"=1/(2-2)", nullptr, "blank", "division_by_zero", "Division by zero"},
      {"=1/-0", nullptr, "blank", "division_by_zero", "Division by zero"},
      {"=0/A1", 0, "number", "", ""},
      {"=ROUND(2.5)", 3, "number", "", ""},
      {"=ROUND(-2.5)", -2, "number", "", ""},
      {"=ROUND(C3,-2)", 1200, "number", "", ""},
      {"=ROUND(1234.5678,-2)", 1200, "number", "", ""},
      {"=ROUND(C3,2)", 1234.57, "number", "", ""},
      {"=ROUND(C4,2)", 1, "number", "", ""},
      {"=ROUND(\"2.5\")", 3, "number", "", ""},
      {"=ROUND(1,2,3)", nullptr, "blank", "invalid_argument_count", "ROUND requires 1 or 2 arguments"},
      {"=ROUND()", nullptr, "blank", "invalid_argument_count", "ROUND requires 1 or 2 arguments"},
      {"=ROUND(A1:A2)", nullptr, "blank", "range_not_scalar", "A range cannot be used as a scalar value"},
      {"=ROUND(1/0,2,3)", nullptr, "blank", "division_by_zero", "Division by zero"},
      {"=1=\"1\"", false, "boolean", "", ""},
      {"=\"a\"=\"A\"", false, "boolean", "", ""},
      {"=A4=A4", true, "boolean", "", ""},
      {"=A4=0", false, "boolean", "", ""},
      {"=A1=21", true, "boolean", "", ""},
      {"=1<>\"1\"", true, "boolean", "", ""},
      {"=A2>20", true, "boolean", "", ""},
      {"=A3<=0.5", true, "boolean", "", ""},
      {"=(1<2)=TRUE", true, "boolean", "", ""},
      {"=\"b\"<\"a\"", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got b"},
      {"=FOO(1)", nullptr, "blank", "unsupported_function", "Unsupported function: FOO"},
      {"=TRUE()", nullptr, "blank", "unsupported_function", "Unsupported function: TRUE"},
      {"=FOO(1/0)", nullptr, "blank", "division_by_zero", "Division by zero"},
      {"=-A4", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got null"},
      {"=A6+1", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got true"},
      {"=A5*1", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got x"},
      {"=C5*1", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got  1,000"},
      {"=\"1e3\"+0", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got 1e3"},
      {"=\"$5\"+0", nullptr, "blank", "non_numeric_value", "Expected a numeric value, got $5"},
      {"=1+", nullptr, "blank", "unexpected_token", "Unexpected token: eof"},
      {"=FOO", nullptr, "blank", "invalid_cell_address", "Invalid cell address: FOO"},
      {"=", nullptr, "blank", "empty_formula", "Formula is empty"},
      {"=SUM(A1:ZZZ999999)", nullptr, "blank", "range_too_large",
       "Range A1:ZZZ999999 is larger than the limit of 1,000,000 cells"},
  };
  for (const Case& c : cases) {
    // A fresh grid for each row, with the formula in Z9, outside the ranges that the rows expand.
    // The formula therefore cannot reach itself, and an issue in the report stems from this one
    // formula.
    std::vector<Json> cells = baseCells();
    cells.push_back(formula("Z9", c.formula));
    Json evaluation = compute(gridOf(cells));
    const Json& cell = cellOf(evaluation, "Z9");
    EXPECT_EQ(cell["computed_value"], c.expected) << c.formula;
    EXPECT_EQ(cell["value_type"], c.valueType) << c.formula;
    if (c.errorCode.empty()) {
      EXPECT_EQ(cell["status"], "ok") << c.formula;
      // The member must be absent, not merely null or empty.
      EXPECT_FALSE(cell.contains("error_code")) << c.formula;
      EXPECT_EQ(evaluation["validation_report"]["status"], "ok") << c.formula;
    } else {
      EXPECT_EQ(cell["status"], "blocked") << c.formula;
      EXPECT_EQ(cell["error_code"], c.errorCode) << c.formula;
      const Json& issues = evaluation["validation_report"]["issues"];
      // The checks below index the first issue, so the size has to be asserted. A mismatch ends
      // the whole test, and the rows after it are not run.
      ASSERT_EQ(issues.size(), 1u) << c.formula;
      EXPECT_EQ(issues[0]["code"], c.errorCode) << c.formula;
      EXPECT_EQ(issues[0]["message"], c.message) << c.formula;
      EXPECT_EQ(issues[0]["address"], "Z9") << c.formula;
      EXPECT_EQ(evaluation["validation_report"]["status"], "blocked") << c.formula;
    }
  }
}

// Compares the complete output as text, which also fixes the member order and the indentation. The
// lower-case b1 comes out as B1, display_format and provenance are carried over, and A2 sums 21 +
// 42 = 63. C1 is missing from the dependency graph because its formula refers to no cell, yet it
// appears in the computed values as null.
TEST(ComputeGrid, WholeEvaluationRecord) {
  Json cell = formula("b1", "=A1*2");
  cell["display_format"] = "currency_krw";
  cell["provenance"] = "ai_output_markdown_table";
  Json grid = gridOf({value("A1", 21), cell, formula("C1", "=1/0"), formula("A2", "=SUM(A1:B1)")});
  Json evaluation = compute(grid);
  // The json delimiter is needed: the formula "=SUM(A1:B1)" contains a closing parenthesis
  // followed by a quote, which would end a raw string without a delimiter.
  const std::string expected = R"json({
  "grid_id": "grid-1",
  "sheets": [
    {
      "sheet_id": "sheet-1",
      "name": "Table 1",
      "cells": [
        {
          "address": "A1",
          "raw_value": 21,
          "computed_value": 21,
          "value_type": "number",
          "status": "ok"
        },
        {
          "address": "B1",
          "formula": "=A1*2",
          "display_format": "currency_krw",
          "provenance": "ai_output_markdown_table",
          "computed_value": 42,
          "value_type": "number",
          "status": "ok"
        },
        {
          "address": "C1",
          "formula": "=1/0",
          "computed_value": null,
          "value_type": "blank",
          "status": "blocked",
          "error_code": "division_by_zero"
        },
        {
          "address": "A2",
          "formula": "=SUM(A1:B1)",
          "computed_value": 63,
          "value_type": "number",
          "status": "ok"
        }
      ]
    }
  ],
  "computed_values": {
    "sheet-1": {
      "A1": 21,
      "B1": 42,
      "C1": null,
      "A2": 63
    }
  },
  "dependency_graph": {
    "sheet-1": {
      "B1": [
        "A1"
      ],
      "A2": [
        "A1",
        "B1"
      ]
    }
  },
  "validation_report": {
    "status": "blocked",
    "issues": [
      {
        "severity": "error",
        "code": "division_by_zero",
        "sheet_id": "sheet-1",
        "address": "C1",
        "message": "Division by zero"
      }
    ]
  },
  "calculation_audit": {
    "evaluated_at": "2026-03-04T05:06:07.089Z",
    "formula_count": 3,
    "evaluated_cell_count": 4,
    "blocked_cell_count": 1
  }
})json";
  EXPECT_EQ(liro::stringifyJson(evaluation, true), expected);
}

TEST(ComputeGrid, ValueCellsKeepTheirOwnValueTypeAndTextStaysText) {
  // Numeric text with type text stays the string "12" as a computed value, although a formula that
  // reads it in arithmetic gets 12.
  Json typed = value("A1", "12");
  typed["value_type"] = "text";
  Json odd = value("A2", 5);
  odd["value_type"] = "text";  // a value cell's own type is kept as given
  // Carries result members as if left by an earlier evaluation. For a formula cell these are
  // recomputed: A1+1 gives 12 + 1 = 13, so type, status and error code must all change.
  Json stale = formula("A3", "=A1+1");
  stale["value_type"] = "text";
  stale["status"] = "blocked";
  stale["error_code"] = "division_by_zero";
  Json evaluation = compute(gridOf({typed, odd, stale}));
  EXPECT_EQ(cellOf(evaluation, "A1")["computed_value"], "12");
  EXPECT_EQ(cellOf(evaluation, "A2")["value_type"], "text");
  const Json& a3 = cellOf(evaluation, "A3");
  EXPECT_EQ(a3["computed_value"], 13);
  EXPECT_EQ(a3["value_type"], "number");
  EXPECT_EQ(a3["status"], "ok");
  EXPECT_FALSE(a3.contains("error_code"));  // a stale code does not survive an ok result
}

TEST(ComputeGrid, MissingReferencesAreReportedOnceAndReadAsBlank) {
  // B1 is the first to reach the absent A2, which raises the reference issue while the range is
  // read; adding the blank then blocks B1. B2 and B3 reach A2 again without a second issue. COUNT
  // skips the blank and finds 2, and a plain reference passes it on as null.
  Json evaluation = compute(gridOf({value("A1", 1), value("A3", 3), formula("B1", "=SUM(A1:A3)"),
                                    formula("B2", "=A2"), formula("B3", "=COUNT(A1:A3)")}));
  EXPECT_EQ(issueCodes(evaluation),
            (std::vector<std::string>{"invalid_reference@A2", "non_numeric_value@B1"}));
  EXPECT_EQ(evaluation["validation_report"]["issues"][0]["message"], "Referenced cell does not exist: A2");
  EXPECT_EQ(cellOf(evaluation, "B1")["error_code"], "non_numeric_value");
  EXPECT_EQ(cellOf(evaluation, "B2")["status"], "ok");
  EXPECT_EQ(cellOf(evaluation, "B2")["computed_value"], nullptr);
  EXPECT_EQ(cellOf(evaluation, "B3")["computed_value"], 2);
  EXPECT_EQ(evaluation["sheets"][0]["cells"].size(), 5u);  // the missing cell is not listed
  // A missing address is readable as blank but gets no computed value of its own.
  EXPECT_FALSE(evaluation["computed_values"]["sheet-1"].contains("A2"));
  EXPECT_EQ(evaluation["dependency_graph"]["sheet-1"]["B2"], Json::array({"A2"}));
}

// Past the first 1,000 missing addresses of a computation, one last issue counts the others, each
// address once however many formulas reach it; the results are unaffected.
TEST(ComputeGrid, MissingReferencesPastTheFirstThousandAreCounted) {
  // A1:A2000 contains one cell and 1,999 missing addresses. The first 1,000 of those, A2 to A1001,
  // get their own issues. B2, B3 and B5 reach addresses that were already met, so they add nothing
  // to the count; B4 adds C1 to C10.
  Json evaluation = compute(gridOf({value("A1", 1), formula("B1", "=COUNT(A1:A2000)"), formula("B2", "=COUNT(A1:A2000)"),
                                    formula("B3", "=A1500"), formula("B4", "=COUNT(A1500:A1600, C1:C10)"),
                                    formula("B5", "=SUM(C5:C6)")}));
  const Json& issues = evaluation["validation_report"]["issues"];
  // 1,000 single issues, one summary and the failure of B5. Asserted because the loop and the
  // checks below index into the list.
  ASSERT_EQ(issues.size(), 1002u);
  for (std::size_t i = 0; i < 1000; ++i) {
    // Index 0 is A2, since A1 exists, and index 999 is A1001.
    ASSERT_EQ(issues[i]["message"], "Referenced cell does not exist: A" + std::to_string(i + 2)) << i;
  }
  // A1002 to A2000 and C1 to C10.
  EXPECT_EQ(issues[1000], (Json{{"severity", "error"}, {"code", "invalid_reference"}, {"sheet_id", "sheet-1"},
                                {"address", ""}, {"message", "Referenced cells do not exist: 1009"}}));
  EXPECT_EQ(issues[1001]["code"].get<std::string>() + "@" + issues[1001]["address"].get<std::string>(),
            "non_numeric_value@B5");
  EXPECT_EQ(cellOf(evaluation, "B1")["computed_value"], 1);
  EXPECT_EQ(cellOf(evaluation, "B2")["computed_value"], 1);
  EXPECT_EQ(cellOf(evaluation, "B3")["status"], "ok");
  EXPECT_EQ(cellOf(evaluation, "B3")["computed_value"], nullptr);
  EXPECT_EQ(cellOf(evaluation, "B4")["computed_value"], 0);
  EXPECT_EQ(evaluation["sheets"][0]["cells"].size(), 6u);
  const Json& graph = evaluation["dependency_graph"]["sheet-1"];
  EXPECT_EQ(graph["B1"].size(), 1001u);  // A1 and the first 1,000 missing addresses
  EXPECT_EQ(graph["B3"], Json::array({"A1500"}));
  // 101 addresses from A1500:A1600 and 10 from C1:C10. The list is complete although the report
  // had already used up its single issues, so the two limits are counted separately.
  EXPECT_EQ(graph["B4"].size(), 111u);
  EXPECT_EQ(graph["B4"][0], "A1500");
  EXPECT_EQ(graph["B4"].back(), "C9");  // character-code order: C10 before C2
}

// A dependency list names every cell a formula reaches, but of the addresses without a cell only
// the first 1,000 the formula reaches, so that a range over empty space stays a short list.
TEST(ComputeGrid, DependencyListsNameAtMostTheFirstThousandMissingAddresses) {
  // The formulas sit outside the ranges they read; inside A1:Z100 the COUNT would reach its own
  // cell and raise a cycle. B2001 reads 1,500 cells that exist, to show that the limit applies to
  // missing addresses only.
  std::vector<Json> cells{value("A1", 1), value("A2", 2), value("A3", 3), value("C1", 4),
                          formula("A101", "=COUNT(A1:Z100)"), formula("A102", "=A3+COUNT(B200:B1500)"),
                          formula("B2001", "=SUM(A2001:A3500)")};
  for (int row = 2001; row <= 3500; ++row) cells.push_back(value("A" + std::to_string(row), row));
  Json evaluation = compute(gridOf(std::move(cells)));

  // The results and the issues are those of the whole ranges.
  EXPECT_EQ(cellOf(evaluation, "A101")["computed_value"], 4);
  EXPECT_EQ(cellOf(evaluation, "A102")["computed_value"], 3);
  // The sum of 2001 to 3500: 1,500 terms with a mean of 2750.5.
  EXPECT_EQ(cellOf(evaluation, "B2001")["computed_value"], 4125750);
  const Json& issues = evaluation["validation_report"]["issues"];
  ASSERT_EQ(issues.size(), 1001u);
  EXPECT_EQ(issues[0]["address"], "B1");
  // Rows 1 to 3 lack 24, 25 and 25 addresses, 74 together. Rows 4 to 38 add 35 * 26 = 910, which
  // makes 984, and the 16 left run from A39 to P39.
  EXPECT_EQ(issues[999]["address"], "P39");
  // A1:Z100 has 2,596 addresses without a cell and B200:B1500 1,301 more.
  EXPECT_EQ(issues[1000]["message"], "Referenced cells do not exist: 2897");

  const Json& graph = evaluation["dependency_graph"]["sheet-1"];
  // Local to this test and hides the Case of the formula table. The lists are too long to spell
  // out, so a row gives the exact size with samples from both sides of the cut.
  struct Case {
    const char* cell;
    std::size_t size;
    std::vector<std::string> listed;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases{
      // The four cells, then the missing addresses row by row up to the 1,000th, P39.
      {"A101", 1004, {"A1", "A2", "A3", "C1", "B1", "Z1", "B2", "Z38", "A39", "P39"}, {"Q39", "Z39", "A40", "Z100"}},
      // Each formula cell has a list of its own; a single reference counts in the order reached.
      {"A102", 1001, {"A3", "B200", "B1199"}, {"B1200", "B1500"}},
      // Cells are all listed, however many.
      {"B2001", 1500, {"A2001", "A2999", "A3500"}, {}},
  };
  for (const Case& c : cases) {
    const Json& list = graph[c.cell];
    EXPECT_EQ(list.size(), c.size) << c.cell;
    std::vector<std::string> addresses = list.get<std::vector<std::string>>();
    // Sorted order is part of the contract, and the checks below rely on it: adjacent_find sees
    // duplicates only when they are neighbours, and binary_search needs sorted input.
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end())) << c.cell;
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end()) << c.cell;
    for (const std::string& address : c.listed) {
      EXPECT_TRUE(std::binary_search(addresses.begin(), addresses.end(), address)) << c.cell << " " << address;
    }
    for (const std::string& address : c.left) {
      EXPECT_FALSE(std::binary_search(addresses.begin(), addresses.end(), address)) << c.cell << " " << address;
    }
  }
}

TEST(ComputeGrid, BlockedCellsReadAsBlankWithoutPassingTheirError) {
  // A plain reference to a blocked cell yields null and status ok. The failure stays with A1 and
  // shows in the report there.
  Json plain = compute(gridOf({formula("A1", "=1/0"), formula("B1", "=A1")}));
  EXPECT_EQ(cellOf(plain, "B1")["status"], "ok");
  EXPECT_EQ(cellOf(plain, "B1")["computed_value"], nullptr);
  Json arithmetic = compute(gridOf({formula("A1", "=1/0"), formula("B1", "=A1+1")}));
  // B1 fails for its own reason, a blank in arithmetic, and does not inherit division_by_zero.
  EXPECT_EQ(cellOf(arithmetic, "B1")["error_code"], "non_numeric_value");
  EXPECT_EQ(issueCodes(arithmetic), (std::vector<std::string>{"division_by_zero@A1", "non_numeric_value@B1"}));
}

TEST(ComputeGrid, SelfReferences) {
  // While A1 is being evaluated, reading A1 again raises the cycle issue and gives blank. A plain
  // reference accepts that blank, so the cell ends up ok.
  Json plain = compute(gridOf({formula("A1", "=A1")}));
  EXPECT_EQ(cellOf(plain, "A1")["status"], "ok");
  EXPECT_EQ(cellOf(plain, "A1")["computed_value"], nullptr);
  EXPECT_EQ(issueCodes(plain), (std::vector<std::string>{"cycle_detected@A1"}));
  EXPECT_EQ(plain["validation_report"]["issues"][0]["message"], "Formula cycle detected at A1");
  // The report can be blocked while no cell is: an issue is enough for its status, whereas
  // blocked_cell_count counts cells.
  EXPECT_EQ(plain["validation_report"]["status"], "blocked");
  EXPECT_EQ(plain["calculation_audit"]["blocked_cell_count"], 0);
  EXPECT_EQ(plain["dependency_graph"]["sheet-1"]["A1"], Json::array({"A1"}));

  Json arithmetic = compute(gridOf({formula("A1", "=A1+1")}));
  EXPECT_EQ(cellOf(arithmetic, "A1")["error_code"], "non_numeric_value");
  // Two issues for one cell, in the order they arise: the cycle when A1 is read again, then the
  // failed addition of the blank.
  EXPECT_EQ(issueCodes(arithmetic), (std::vector<std::string>{"cycle_detected@A1", "non_numeric_value@A1"}));
  EXPECT_EQ(arithmetic["calculation_audit"]["blocked_cell_count"], 1);
}

TEST(ComputeGrid, CyclesAreReportedOnceAtTheFirstCellReentered) {
  // Evaluation starts at A1 although B1 comes first in the input. A1 reads B1, B1 reads A1 again,
  // and the cycle is reported at A1.
  Json pair = compute(gridOf({formula("B1", "=A1"), formula("A1", "=B1")}));
  EXPECT_EQ(issueCodes(pair), (std::vector<std::string>{"cycle_detected@A1"}));
  EXPECT_EQ(cellOf(pair, "A1")["status"], "ok");
  EXPECT_EQ(cellOf(pair, "B1")["status"], "ok");

  // A longer loop with a cell outside it that reads the loop twice.
  Json loop = compute(gridOf({formula("A1", "=B1+0"), formula("B1", "=C1"), formula("C1", "=A1"),
                              formula("D1", "=IF(TRUE,C1,C1)")}));
  // A1 leads through B1 and C1 back to A1, which reads as blank there. The blank travels back
  // through C1 and B1 and fails only at the addition in A1. D1 then reads a C1 that is already
  // settled and raises no second cycle issue.
  EXPECT_EQ(issueCodes(loop), (std::vector<std::string>{"cycle_detected@A1", "non_numeric_value@A1"}));
  EXPECT_EQ(cellOf(loop, "A1")["status"], "blocked");
  EXPECT_EQ(cellOf(loop, "B1")["status"], "ok");
  EXPECT_EQ(cellOf(loop, "C1")["status"], "ok");
  EXPECT_EQ(cellOf(loop, "D1")["status"], "ok");
}

TEST(ComputeGrid, AddressesAreNormalisedOrderedAndChecked) {
  // Eight entries give six cells: " a1 " is trimmed and upper-cased and so collides with A1, and
  // 1A is dropped as invalid.
  Json evaluation = compute(gridOf({value("B2", 1), value(" a1 ", 2), value("A1", 3), value("A2", 4),
                                    value("1A", 5), value("A10", 6), value("AA1", 7), value("Z1", 8)}));
  std::vector<std::string> listed;
  for (const Json& cell : evaluation["sheets"][0]["cells"]) listed.push_back(cell["address"]);
  // Order is by row number and then by column, with shorter column names first. Row 10 therefore
  // follows row 2, and AA follows Z, unlike in a plain text sort.
  EXPECT_EQ(listed, (std::vector<std::string>{"A1", "Z1", "AA1", "A2", "B2", "A10"}));
  EXPECT_EQ(cellOf(evaluation, "A1")["raw_value"], 3);  // the later duplicate wins
  EXPECT_EQ(issueCodes(evaluation), (std::vector<std::string>{"duplicate_cell@A1", "invalid_cell_address@1A"}));
  EXPECT_EQ(evaluation["validation_report"]["issues"][0]["message"], "Duplicate cell address: A1");
  EXPECT_EQ(evaluation["validation_report"]["issues"][1]["message"], "Invalid cell address: 1A");
}

TEST(ComputeGrid, DependenciesFollowTheEvaluation) {
  Json evaluation = compute(gridOf({
      value("A2", 1), value("A10", 2),
      formula("B1", "=A2+A10+A2"),           // sorted by code unit: A10 before A2
      formula("B2", "=IF(A2>0,A10,C9)"),     // the branch not taken is not recorded
      formula("B3", "=A2/0+A10"),            // nothing after the failure
      formula("B4", "=1+2"),                 // refers to nothing: no entry
  }));
  // The graph records what the evaluation actually read, so it depends on the values: with A2 at 0
  // or below, B2 would list C9 in place of A10.
  const Json& graph = evaluation["dependency_graph"]["sheet-1"];
  EXPECT_EQ(graph["B1"], Json::array({"A10", "A2"}));
  EXPECT_EQ(graph["B2"], Json::array({"A10", "A2"}));
  EXPECT_EQ(graph["B3"], Json::array({"A2"}));
  EXPECT_FALSE(graph.contains("B4"));
  EXPECT_FALSE(graph.contains("A2"));
}

TEST(ComputeGrid, IssuesArriveInEvaluationOrder) {
  Json evaluation = compute(gridOf({formula("A1", "=B1+C1"), formula("B1", "=1/0"), formula("C1", "=ZZ1")}));
  // Evaluating A1 pulls in B1 first, which raises the division issue. A1 then fails on the blank
  // from B1 before it reads C1, so C1 is evaluated afterwards as a cell of its own and ZZ1 comes
  // last.
  EXPECT_EQ(issueCodes(evaluation),
            (std::vector<std::string>{"division_by_zero@B1", "non_numeric_value@A1", "invalid_reference@ZZ1"}));
  // The left operand is converted to a number before the right one is read, so C1 is not recorded.
  EXPECT_EQ(evaluation["dependency_graph"]["sheet-1"]["A1"], Json::array({"B1"}));
}

TEST(ComputeGrid, SheetsAreComputedOnTheirOwn) {
  // The assignment copies the sheet out of a temporary grid, so it can be changed and put into
  // another grid.
  Json first = gridOf({value("A1", 1)})["sheets"][0];
  Json second = gridOf({formula("A1", "=A2"), value("A2", 2)}, "sheet-2")["sheets"][0];
  second.erase("name");
  Json third = gridOf({formula("B1", "=A1")}, "sheet-1")["sheets"][0];
  Json grid = Json{{"grid_id", "g"}, {"sheets", Json::array({first, second, third})}};
  Json evaluation = compute(grid);
  ASSERT_EQ(evaluation["sheets"].size(), 3u);
  EXPECT_FALSE(evaluation["sheets"][1].contains("name"));
  EXPECT_EQ(evaluation["sheets"][1]["cells"][0]["computed_value"], 2);
  // The third sheet cannot see the first one's A1, and replaces its entries.
  EXPECT_EQ(issueCodes(evaluation), (std::vector<std::string>{"invalid_reference@A1"}));
  EXPECT_EQ(evaluation["validation_report"]["issues"][0]["sheet_id"], "sheet-1");
  // Three sheets but two ids. The third replaces the whole entry of sheet-1 instead of merging
  // into it, so the A1 of the first sheet is gone from there, although its cell stays listed under
  // sheets.
  EXPECT_EQ(evaluation["computed_values"].size(), 2u);
  EXPECT_EQ(evaluation["computed_values"]["sheet-1"], (Json{{"B1", nullptr}}));
  EXPECT_EQ(evaluation["dependency_graph"]["sheet-1"], (Json{{"B1", Json::array({"A1"})}}));
  // One, two and one cells; the replaced entry does not lower the count.
  EXPECT_EQ(evaluation["calculation_audit"]["evaluated_cell_count"], 4);
}

TEST(ComputeGrid, StampsTheGivenTimeOrTheClock) {
  EXPECT_EQ(compute(gridOf({}))["calculation_audit"]["evaluated_at"], kNow);
  // Without options the stamp comes from the clock and cannot be predicted, so the test checks
  // only that it parses as a timestamp.
  Json now = liro::computeGrid(gridOf({}));
  std::string stamp = now["calculation_audit"]["evaluated_at"];
  EXPECT_TRUE(liro::parseIsoTimestamp(stamp).has_value()) << stamp;
}

TEST(ComputeGrid, MalformedInputNeverThrows) {
  // Wrong types at the level of grid, sheets, sheet and cells. They count as empty: no cells, no
  // issues and an ok report. An exception that escaped would fail the test.
  const std::vector<Json> grids = {
      Json(nullptr),
      Json::array({1, 2}),
      Json{{"grid_id", 5}, {"sheets", "x"}},
      Json{{"grid_id", "g"}, {"sheets", Json::array({1, Json{{"sheet_id", "s"}, {"cells", 7}}})}},
  };
  for (const Json& grid : grids) {
    Json evaluation = compute(grid);
    EXPECT_EQ(evaluation["validation_report"]["status"], "ok") << grid.dump();
    EXPECT_EQ(evaluation["calculation_audit"]["evaluated_cell_count"], 0);
  }
  // Faults inside a cell are reported, unlike those above it. An entry that is not an object gives
  // an empty address, the number 12 is shown as text, and a formula that is not text or an array
  // as a value blocks its cell.
  Json odd = compute(gridOf({Json(3), Json{{"address", 12}}, Json{{"address", "A1"}, {"formula", 5}},
                             Json{{"address", "A2"}, {"raw_value", Json::array({1})}},
                             Json{{"address", "A3"}, {"formula", ""}, {"raw_value", 4}}}));
  EXPECT_EQ(issueCodes(odd), (std::vector<std::string>{"invalid_cell_address@", "invalid_cell_address@12",
                                                        "formula_error@A1", "invalid_cell_value@A2"}));
  EXPECT_EQ(odd["validation_report"]["issues"][1]["message"], "Invalid cell address: 12");
  EXPECT_EQ(odd["validation_report"]["issues"][2]["message"], "Formula must be text");
  EXPECT_EQ(cellOf(odd, "A2")["status"], "blocked");
  EXPECT_EQ(cellOf(odd, "A3")["computed_value"], 4);  // an empty formula is a value cell
  // A1 counts as a formula cell even though its formula is a number; A3 does not, because its
  // formula is empty.
  EXPECT_EQ(odd["calculation_audit"]["formula_count"], 1);
}

TEST(ComputeGrid, NonFiniteResultsAreNumbersWrittenAsNull) {
  // 400 nines exceed the largest double, about 1.8e308, and become infinity. Infinity minus itself
  // then gives NaN in A2.
  Json evaluation = compute(gridOf({formula("A1", "=" + std::string(400, '9') + "*1"), formula("A2", "=A1-A1")}));
  const Json& a1 = cellOf(evaluation, "A1");
  EXPECT_EQ(a1["value_type"], "number");
  EXPECT_TRUE(std::isinf(a1["computed_value"].get<double>()));
  // NaN is unequal to itself, so an equality check could not be used.
  EXPECT_TRUE(std::isnan(cellOf(evaluation, "A2")["computed_value"].get<double>()));
  // JSON has no way to write infinity or NaN. The value stays a double in memory and becomes null
  // only in the text; the value type number still tells it apart from a blank.
  EXPECT_NE(liro::stringifyJson(evaluation).find("\"A1\":null"), std::string::npos);
}

TEST(ComputeGrid, RangeBudgetsBlockTheCellWithAClearIssue) {
  liro::ComputeGridOptions options;
  options.now = kNow;
  // With these limits B1 needs 5 addresses and is refused on its own. B2 and B3 take 4 each, 8 in
  // all, and the 3 of B4 would make 11, over the limit of 10. That B3 still passes shows that the
  // refused range of B1 is not charged: 5 + 4 + 4 would already be 13.
  options.maxRangeAddresses = 4;
  options.maxRangeAddressesPerComputation = 10;
  Json grid = gridOf({value("A1", 1), formula("B1", "=COUNT(A1:A5)"), formula("B2", "=COUNT(A1:A4)"),
                      formula("B3", "=COUNT(A1:D1)"), formula("B4", "=COUNT(A1:C1)")});
  Json evaluation = liro::computeGrid(grid, options);
  EXPECT_EQ(cellOf(evaluation, "B1")["error_code"], "range_too_large");
  EXPECT_EQ(cellOf(evaluation, "B2")["status"], "ok");
  EXPECT_EQ(cellOf(evaluation, "B3")["status"], "ok");
  EXPECT_EQ(cellOf(evaluation, "B4")["error_code"], "range_limit_exceeded");
  const Json& issues = evaluation["validation_report"]["issues"];
  EXPECT_EQ(issues[0]["message"], "Range A1:A5 is larger than the limit of 4 cells");
  // B4 is evaluated last, so its issue closes the list, after the ones for missing addresses.
  EXPECT_EQ(issues.back()["message"], "Ranges of this grid expand to more than 10 cells in all");
  // A refused range records no dependencies.
  EXPECT_FALSE(evaluation["dependency_graph"]["sheet-1"].contains("B1"));
}

TEST(ComputeGrid, FarAwayAddressesWork) {
  // Twenty letters and thirty digits: neither the column nor the row number fits into 64 bits.
  // Addresses must be parsed, compared and sorted without overflow.
  std::string far = std::string(20, 'Q') + "123456789012345678901234567890";
  Json evaluation = compute(gridOf({value(far, 5), formula("A1", "=" + far + "*2"),
                                    formula("A2", "=SUM(" + far + ":" + far + ")"),
                                    formula("A3", "=SUM(A1:" + far + ")")}));
  // The far cell works as a single reference and as a range of one cell. The range from A1 has to
  // be recognised as too large, which a wrapped size could hide.
  EXPECT_EQ(cellOf(evaluation, "A1")["computed_value"], 10);
  EXPECT_EQ(cellOf(evaluation, "A2")["computed_value"], 5);
  EXPECT_EQ(cellOf(evaluation, "A3")["error_code"], "range_too_large");
  EXPECT_EQ(evaluation["sheets"][0]["cells"].back()["address"], far);
}

TEST(ComputeGrid, LongReferenceChainsDoNotUseTheCallStack) {
  // A1 = A2 + 1, A2 = A3 + 1, ... : resolving A1 first walks the whole chain.
  const int length = 120000;
  std::vector<Json> cells;
  cells.reserve(length);
  // Stops one short of the length, because the last cell holds the number that ends the chain.
  // Without it the last formula would read a missing cell and fail on the blank.
  for (int row = 1; row < length; ++row) {
    cells.push_back(formula("A" + std::to_string(row), "=A" + std::to_string(row + 1) + "+1"));
  }
  cells.push_back(value("A" + std::to_string(length), 1));
  Json evaluation = compute(gridOf(std::move(cells)));
  EXPECT_EQ(evaluation["validation_report"]["status"], "ok");
  // The last cell is 1 and the 119,999 formulas above it add 1 each, so A1 equals the length.
  EXPECT_EQ(cellOf(evaluation, "A1")["computed_value"], length);
  EXPECT_EQ(evaluation["calculation_audit"]["formula_count"], length - 1);
}

TEST(ComputeGrid, LongCycleIsFoundWithoutRecursion) {
  const int length = 60000;
  std::vector<Json> cells;
  for (int row = 1; row <= length; ++row) {
    // The last row points back to the first and closes the loop. The formulas are plain
    // references, so the blank found at B1 passes through the whole loop without blocking a cell.
    int next = row == length ? 1 : row + 1;
    cells.push_back(formula("B" + std::to_string(row), "=B" + std::to_string(next)));
  }
  Json evaluation = compute(gridOf(std::move(cells)));
  EXPECT_EQ(issueCodes(evaluation), (std::vector<std::string>{"cycle_detected@B1"}));
  EXPECT_EQ(evaluation["calculation_audit"]["blocked_cell_count"], 0);
}

// The evaluation written piece by piece is the text of the evaluation built whole.
TEST(WriteGridEvaluation, WritesTheTextOfTheComputedEvaluation) {
  // Needs escaping for the line break and the quotes, and holds a character outside ASCII.
  Json odd = value("C3", "line\nbreak \"quoted\" \u00e9");
  // Empty arrays and objects at different depths, where indented output is easily laid out
  // differently by two writers.
  odd["provenance"] = Json{{"nested", Json::array({1, Json::object(), Json::array()})}, {"empty", Json::object()}};
  Json twoSheets = gridOf({value("A1", 2), formula("B1", "=A1*2"), odd, formula("D4", "=SUM(A1:C3)")});
  // The name is an object instead of text and has to come through unchanged.
  Json second = Json{{"sheet_id", "sheet-2"}, {"name", Json{{"label", "Kept as it is"}}}, {"cells", Json::array()}};
  // Repeats the id of the first sheet. The results and dependencies of that earlier sheet must not
  // appear in the maps, so a writer working in pieces cannot simply emit them sheet by sheet.
  Json again = Json{{"sheet_id", "sheet-1"}, {"cells", Json::array({formula("A1", "=1/0"), formula("A2", "=A1:A3")})}};
  twoSheets["sheets"].push_back(second);
  twoSheets["sheets"].push_back(again);
  // 2,999 missing addresses, enough to bring in the summary issue and the shortened dependency
  // list.
  std::vector<Json> manyMissing{value("A1", 1), formula("B1", "=COUNT(A2:A3000)")};
  const std::vector<std::pair<const char*, Json>> cases{
      {"no sheets", Json{{"grid_id", "g"}, {"sheets", Json::array()}}},
      {"not a grid", Json::object()},
      {"one sheet", gridOf({value("A1", 21), formula("A2", "=A1*2"), value("B1", true), value("B2", nullptr)})},
      {"odd members, later sheets with the same id", twoSheets},
      {"missing addresses past the listed ones", gridOf(std::move(manyMissing))},
      {"a sheet without cells", Json{{"grid_id", "g"}, {"sheets", Json::array({Json{{"sheet_id", "s"}}})}}},
  };
  liro::ComputeGridOptions options;
  options.now = kNow;
  for (const auto& [label, grid] : cases) {
    for (bool pretty : {true, false}) {
      std::string written;
      // The callback appends the text at once, so nothing here relies on a piece staying valid
      // after the call.
      liro::writeGridEvaluation(grid, options, pretty, [&](std::string_view text) { written.append(text); });
      EXPECT_EQ(written, liro::stringifyJson(liro::computeGrid(grid, options), pretty)) << label << " " << pretty;
    }
  }
}

TEST(WriteGridEvaluation, HandsOverABigEvaluationInPieces) {
  std::vector<Json> cells;
  // 40,000 cells, to make the text large enough that it has to be split.
  for (int row = 1; row <= 20000; ++row) {
    cells.push_back(value("A" + std::to_string(row), row));
    cells.push_back(formula("B" + std::to_string(row), "=A" + std::to_string(row) + "*2"));
  }
  Json grid = gridOf(std::move(cells));
  liro::ComputeGridOptions options;
  options.now = kNow;
  std::string written;
  std::size_t pieces = 0;
  std::size_t largest = 0;
  liro::writeGridEvaluation(grid, options, true, [&](std::string_view text) {
    ++pieces;
    largest = std::max(largest, text.size());
    written.append(text);
  });
  EXPECT_EQ(written, liro::stringifyJson(liro::computeGrid(grid, options), true));
  // The shift gives 4,194,304 bytes. This makes sure that the input is big enough for the piece
  // checks below to mean something.
  EXPECT_GT(written.size(), 4u << 20);
  EXPECT_GT(pieces, 3u);
  // The count alone would accept one huge piece beside a few tiny ones; this bound rules that out.
  EXPECT_LT(largest, written.size() / 2);
}

TEST(FormulaValues, Coercions) {
  using liro::FormulaValue;
  // Surrounding spaces, a sign and a missing leading zero are accepted, and a percent sign divides
  // by 100.
  EXPECT_EQ(liro::toNumber(FormulaValue::ofText(" -3.5 ")), -3.5);
  EXPECT_EQ(liro::toNumber(FormulaValue::ofText("+.5")), 0.5);
  EXPECT_EQ(liro::toNumber(FormulaValue::ofText("12.5%")), 0.125);
  // Forms that a general number parser might take but that are refused here: separators, currency,
  // exponents, hex, a point without digits after it, and a space before the percent sign.
  for (const std::string text : {"1,000", "$5", "1e3", "5.", "", " ", "%", "1 %", "--1", "0x10", "Infinity"}) {
    try {
      liro::toNumber(FormulaValue::ofText(text));
      // Reached only when toNumber returns instead of throwing. An exception of another type is
      // not caught here and fails the test.
      ADD_FAILURE() << text;
    } catch (const liro::JsonGridFormulaError& e) {
      EXPECT_EQ(e.code(), "non_numeric_value");
      // The message quotes the text as it was given, untrimmed, so for a single space it ends in
      // two spaces.
      EXPECT_EQ(e.message(), "Expected a numeric value, got " + text);
    }
  }
  EXPECT_FALSE(liro::toCondition(FormulaValue::blank()));
  // Non-empty text is true whatever it says; the word FALSE is not read as a boolean.
  EXPECT_TRUE(liro::toCondition(FormulaValue::ofText("FALSE")));
  EXPECT_FALSE(liro::toCondition(FormulaValue::ofText("")));
  // Negative zero equals zero and is false, while other numbers, negative ones included, are true.
  EXPECT_FALSE(liro::toCondition(FormulaValue::ofNumber(-0.0)));
  EXPECT_TRUE(liro::toCondition(FormulaValue::ofNumber(-1)));
  FormulaValue range;
  // Setting the kind is enough, since both calls are expected to refuse a range whatever it holds.
  range.kind = FormulaValue::Kind::Range;
  EXPECT_THROW(liro::requireScalar(range), liro::JsonGridFormulaError);
  EXPECT_THROW(liro::toCondition(range), liro::JsonGridFormulaError);
  FormulaValue one = FormulaValue::ofNumber(1);
  // Compares addresses, not values: the function must return its own argument by reference and not
  // a copy.
  EXPECT_EQ(&liro::requireScalar(one), &one);  // scalars pass through unchanged
}
