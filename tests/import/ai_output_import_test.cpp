/*
 * Tests the import of pasted AI text into a document preview. Heuristics pick a title, summary,
 * action items and insights from the lines, and tables written with pipes, tabs or wide gaps
 * become grids whose formulas are evaluated. The results are checked where they surface:
 * `structure` holds the extracted parts, `document` the body and metadata, `report` the counts and
 * warnings, and the search index entry condenses them. importAi runs the whole import with a fixed
 * id and time, while tablesOf looks at table detection alone.
 */
#include "import/ai_output_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/ids.h"
#include "grid/grid_model.h"
#include "import/import_preview.h"
#include "import/import_text.h"
#include "import_test_helpers.h"
#include "model/document.h"

namespace liro {
namespace {

using test::describeBody;
using test::fixedImportOptions;
using test::kImportNow;
using ::testing::ElementsAre;

ImportPreview importAi(const std::string& text) { return importAiOutput(text, fixedImportOptions("ai-1")); }

// Searches the first sheet only and returns a pointer into `grid`, so the grid must outlive the
// result. The pointer is null when no cell has the address; callers that dereference it rely on
// the cell being there.
const Json* findCell(const Json& grid, const std::string& address) {
  for (const auto& cell : grid["sheets"][0]["cells"]) {
    if (cell["address"] == address) return &cell;
  }
  return nullptr;
}

// Skips the rest of the import, which gives access to the line range and raw rows of a table
// before they become cells.
std::vector<DetectedTable> tablesOf(const std::string& text) { return detectAiOutputTables(import_text::splitLines(text)); }

TEST(AiOutputImport, TitleSummaryAndSourceOutput) {
  ImportPreview preview = importAi("# Q3 report\n\nSummary\nRevenue grew.\nCosts fell.\nChurn rose.");
  const Json& structure = *preview.structure;
  EXPECT_EQ(structure["title"], "Q3 report");
  // A `Summary` line needs no hashes to open the section. At most two lines are collected, so
  // `Churn rose.` is left out here.
  EXPECT_EQ(structure["summary"], "Revenue grew. Costs fell.");
  // Source Output repeats the pasted text in full, with consecutive plain lines joined into one
  // paragraph; the dropped third sentence survives there.
  EXPECT_EQ(describeBody(preview.document["body_json"]),
            "h1 Q3 report\nh2 Summary\np Revenue grew. Costs fell.\nh2 Source Output\nh1 Q3 report\n"
            "p Summary Revenue grew. Costs fell. Churn rose.");
  EXPECT_EQ(preview.document["title"], "Q3 report");
  EXPECT_TRUE(validateDocumentRecord(preview.document).ok);
  EXPECT_TRUE(isImportPreviewDocument(preview.document));
}

TEST(AiOutputImport, SummaryRules) {
  struct Case {
    const char* what;
    const char* text;
    const char* summary;
  };
  // The keyword must be a whole word: `summary of results` opens a section, `Summaryx` does not.
  // Blank lines before the first collected line are skipped; a later blank line, a heading or a
  // table ends the section. If nothing was collected, the first two plain lines of the text are
  // used, which may include the keyword line itself, as in `Summary plain one`.
  const Case cases[] = {
      {"Korean heading", "## 요약\n매출이 늘었다.\n\n다음", "매출이 늘었다."},
      {"colon and bullets", "Intro\nSummary:\n- first point\n* second point\n- third", "first point second point"},
      {"words after the keyword", "summary of results\n\n\nA line", "A line"},
      {"not the keyword", "Summaryx\nline one\nline two\nline three", "Summaryx line one"},
      {"ends at a heading", "# T\n## Summary\nOnly line\n## Next\nmore", "Only line"},
      {"ends at a table", "Summary\nLine\n| a | b |\n| 1 | 2 |", "Line"},
      {"nothing collected falls back", "# T\nSummary\n## Other\nplain one\n- item\nplain two\nplain three",
       "Summary plain one"},
      {"seven hashes are no heading", "####### Summary\nx", "####### Summary x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((*importAi(c.text).structure)["summary"], c.summary);
  }
  // The fallback summary is cut to 320 characters.
  std::string longLine(400, 'a');
  // Joined with `second` the text would have 407 characters, so the cut falls inside the first
  // line.
  EXPECT_EQ((*importAi("# T\n" + longLine + "\nsecond").structure)["summary"], std::string(320, 'a'));
}

TEST(AiOutputImport, TitleRules) {
  struct Case {
    const char* what;
    std::string text;
    std::string title;
  };
  // A level-1 heading wins even when other text or a lower heading precedes it. Without one, list
  // items and table rows are passed over and the next line is used without its hashes, so `Sub
  // heading` beats the later `plain`. A line of hashes alone has no text left and leads to the
  // default title.
  const Case cases[] = {
      {"first level-1 heading", "intro\n## Sub\n# Main\n# Later", "Main"},
      {"first plain line", "- item\n| a | b |\n| c | d |\n## Sub heading\nplain", "Sub heading"},
      {"only list items", "- a\n1. b", "AI Output Draft"},
      {"only hashes", "###\n- a", "AI Output Draft"},
      {"cut to 100", std::string(150, 'x'), std::string(100, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((*importAi(c.text).structure)["title"], c.title);
  }
}

TEST(AiOutputImport, PipeTableBecomesAGrid) {
  ImportPreview preview =
      importAi("# Prices\n| Item | Price |\n|---|---|\n| Pen | ₩1,000 |\n| Ink | ₩2,500 |\n| Total | =SUM(B2:B3) |");
  const Json& grids = (*preview.structure)["grids"];
  ASSERT_EQ(grids.size(), 1u);
  const Json& grid = grids[0]["grid"];
  EXPECT_EQ(grid["grid_id"], "ai-output-grid-1");
  EXPECT_EQ(grid["sheets"][0]["sheet_id"], "sheet-1");
  EXPECT_EQ(grid["sheets"][0]["name"], "Table 1");
  // Four rows of two columns; the separator line gives no row, so `Pen` is in row 2 and the total
  // in row 4.
  EXPECT_EQ(grid["sheets"][0]["cells"].size(), 8u);
  EXPECT_EQ(*findCell(grid, "A1"), Json::parse(R"({"address":"A1","raw_value":"Item","provenance":"ai_output_markdown_table"})"));
  // The currency sign and the thousands separator move out of the value: `₩1,000` is stored as the
  // number 1000 plus a display format.
  EXPECT_EQ(*findCell(grid, "B2"), Json::parse(R"({"address":"B2","raw_value":1000,"display_format":"currency_krw","provenance":"ai_output_markdown_table"})"));
  // The raw string needs the delimiter `j` because the formula puts `)"` inside the JSON, which
  // would end a plain raw string. A formula cell has no raw_value and takes its format from the
  // currency used in the table.
  EXPECT_EQ(*findCell(grid, "B4"), Json::parse(R"j({"address":"B4","formula":"=SUM(B2:B3)","display_format":"currency_krw","provenance":"ai_output_markdown_table"})j"));
  // 1000 + 2500, computed during the import.
  EXPECT_EQ(grids[0]["evaluation"]["computed_values"]["sheet-1"]["B4"], 3500);
  EXPECT_EQ(grids[0]["evaluation"]["calculation_audit"]["evaluated_at"], kImportNow);
  EXPECT_EQ(grids[0]["summary"], "Table 1: 4 rows, 2 columns, 1 formulas, 0 blocked cells");
  EXPECT_EQ(grids[0]["markdown"], "| Item | Price |\n|---|---|\n| Pen | ₩1,000 |\n| Ink | ₩2,500 |\n| Total | =SUM(B2:B3) |");

  EXPECT_EQ(preview.report["warnings"],
            Json::array({"ai_output_heuristic_structure_review_required", "json_grid_formula_review_required"}));
  EXPECT_EQ(preview.report["unsupported_construct_codes"], Json::array());
  EXPECT_EQ(preview.report["extraction_summary"]["table_count"], 1);
  // The table's lines appear once, as the code block; under Source Output only the heading
  // remains.
  EXPECT_EQ(describeBody(preview.document["body_json"]),
            "h1 Prices\nh2 JSON Grid Tables\np Table 1: 4 rows, 2 columns, 1 formulas, 0 blocked cells; validation ok\n"
            "code | Item | Price |\n|---|---|\n| Pen | ₩1,000 |\n| Ink | ₩2,500 |\n| Total | =SUM(B2:B3) |\n"
            "h2 Source Output\nh1 Prices");
  const Json& meta = preview.document["meta_json"];
  EXPECT_EQ(meta["json_grid_preview"]["grids"][0]["summary"], grids[0]["summary"]);
  // The markdown stays in `structure` and is left out of the stored metadata.
  EXPECT_FALSE(meta["json_grid_preview"]["grids"][0].contains("markdown"));
  EXPECT_EQ(meta["ai_output_preview"]["json_grid_count"], 1);
  // The grid panel can read and correct it.
  EXPECT_EQ(readGridPreviews(preview.document).size(), 1u);
  // The edit accepts a lower-case address and a number with a thousands separator: `b3` becomes
  // 3000.
  GridCellUpdate update = updateGridPreviewCell(preview.document, GridCellEdit{"ai-output-grid-1", "sheet-1", "b3", "3,000"});
  EXPECT_EQ(update.computedValue, 3000);
}

TEST(AiOutputImport, TableEdgeCases) {
  // Text only still becomes a grid.
  ImportPreview text = importAi("| Name | Role |\n| Kim | Lead |");
  EXPECT_EQ((*text.structure)["grids"][0]["summary"], "Table 1: 2 rows, 2 columns, 0 formulas, 0 blocked cells");
  // A lone separator forms a table without rows.
  ImportPreview empty = importAi("|---|---|");
  EXPECT_EQ((*empty.structure)["grids"][0]["summary"], "Table 1: 0 rows, 0 columns, 0 formulas, 0 blocked cells");
  EXPECT_EQ((*empty.structure)["grids"][0]["grid"]["sheets"][0]["cells"], Json::array());
  // A formula outside the table blocks its cell.
  ImportPreview blocked = importAi("| Item | Cost |\n| A | 5 |\n| Double | =B9*2 |\n| Bare | =B9 |");
  const Json& evaluation = (*blocked.structure)["grids"][0]["evaluation"];
  std::vector<std::string> issues;
  for (const auto& issue : evaluation["validation_report"]["issues"]) {
    issues.push_back(issue["code"].get<std::string>() + "@" + issue["address"].get<std::string>());
  }
  // B3 and B4 both refer to B9, yet the missing cell is listed once. Multiplying it adds a failure
  // at B3, while the bare reference in B4 adds none.
  EXPECT_THAT(issues, ::testing::UnorderedElementsAre("invalid_reference@B9", "non_numeric_value@B3"));
  EXPECT_TRUE(evaluation["computed_values"]["sheet-1"]["B4"].is_null());  // a bare =B9 is blank
  // A blocked cell does not abort the import; it shows up as a code in the report.
  EXPECT_EQ(blocked.report["unsupported_construct_codes"], Json::array({"json_grid_validation_blocked"}));
  EXPECT_EQ(evaluation["validation_report"]["status"], "blocked");
}

TEST(AiOutputImport, DelimitedTables) {
  struct Case {
    const char* what;
    const char* text;
    std::size_t tables;
  };
  // Gaps and tabs also occur in ordinary text, so rows of cells are not enough. A formula
  // qualifies with a single value row; plain numbers need two such rows and also a money keyword
  // in the header or a display format. Cells are split at tabs or at two or more spaces. A short
  // row is padded when it holds a number, as with `Ink  4`, but `Ink  none` spoils the table.
  const Case cases[] = {
      {"numbers without format or keyword", "Item  Q1  Q2\nPens  10  12\nInk  4  5", 0},
      {"a money keyword in the header", "Item  Cost  Share\nPens  10  12\nInk  4  5", 1},
      {"a display format", "Item  Q1\nPens  $10\nInk  4", 1},
      {"a formula", "Item\tQ1\nTotal\t=1+1", 1},
      {"numbers in one row only", "Item  Cost\nPens  10", 0},
      {"uneven rows", "Item  Cost  Share\nPens  10  12\nInk  none", 0},
      {"a short value row is padded", "Item  Cost  Share\nPens  10  12\nInk  4", 1},
      {"single spaces are no cells", "Item Cost\nPens 10\nInk 4", 0},
      {"bullets are no rows", "- Item  Cost\n- Pens  10\n- Ink  4", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tablesOf(c.text).size(), c.tables);
  }
  // A short total row is padded under the last column.
  auto tables = tablesOf("Item  Q1  Q2\nPens  10  12\nInk  4  5\nTotal  =B2+B3");
  ASSERT_EQ(tables.size(), 1u);
  // The gap is filled between label and value, so the formula lands in C4 and not in B4.
  EXPECT_THAT(tables[0].rows.back(), ElementsAre("Total", "", "=B2+B3"));
  EXPECT_EQ(tables[0].sourceFormat, "delimited_text_table");
  EXPECT_EQ(tables[0].start, 0u);
  // `end` is the index of the last line, not one past it: four lines give 0 to 3.
  EXPECT_EQ(tables[0].end, 3u);
  ImportPreview preview = importAi("Item  Q1  Q2\nPens  10  12\nInk  4  5\nTotal  =B2+B3");
  const Json& grid = (*preview.structure)["grids"][0]["grid"];
  // The padded cell exists in the grid with a null value, so the lookup finds it.
  EXPECT_EQ((*findCell(grid, "B4"))["raw_value"], nullptr);
  EXPECT_EQ((*findCell(grid, "C4"))["provenance"], "ai_output_delimited_table");
  // `=B2+B3` is 10 + 4.
  EXPECT_EQ((*preview.structure)["grids"][0]["evaluation"]["computed_values"]["sheet-1"]["C4"], 14);
}

// A table whose rectangle (rows times the widest row) holds more than 100,000 cells is refused
// and stays text, for both kinds of table.
TEST(AiOutputImport, TablesOverTheCellLimitAreRefused) {
  // The header has 1,000 cells and the rows below only two, so the result depends on counting the
  // full rectangle and not the cells present.
  const auto pipeTable = [](std::size_t rowsBelowHeader) {
    std::string text = "| Item";
    for (int c = 1; c < 1000; ++c) text += " | h";
    text += " |\n|---|---|\n";
    for (std::size_t r = 0; r < rowsBelowHeader; ++r) text += "| r | " + std::to_string(r) + " |\n";
    return text;
  };
  // The values have neither a format nor a formula, so the header word `Total` is what lets these
  // rows qualify as a table.
  const auto delimitedTable = [](std::size_t rowsBelowHeader) {
    std::string text = "Total";
    for (int c = 1; c < 1000; ++c) text += "\th";
    text += "\n";
    for (std::size_t r = 0; r < rowsBelowHeader; ++r) text += "r\t" + std::to_string(r) + "\n";
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    std::size_t tables;
  };
  // The header counts as a row and the pipe separator does not: 99 rows below it give 100 × 1,000
  // cells, which is still allowed, and 100 give 101 × 1,000.
  const Case cases[] = {
      {"pipe table of exactly 100,000 cells", pipeTable(99), 1},
      {"pipe table of 101,000 cells", pipeTable(100), 0},
      {"delimited table of exactly 100,000 cells", delimitedTable(99), 1},
      {"delimited table of 101,000 cells", delimitedTable(100), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tablesOf(c.text).size(), c.tables);
  }

  // The refused table stays ordinary text; a small table after it is still found.
  ImportPreview preview = importAi(pipeTable(1000) + "\n| Item | Cost |\n| Pen | =1+1 |");
  const Json& grids = (*preview.structure)["grids"];
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(grids[0]["grid"]["sheets"][0]["cells"].size(), 4u);
  EXPECT_EQ(preview.report["extraction_summary"]["table_count"], 1);
  const std::string body = describeBody(preview.document["body_json"]);
  // The last row of the refused table must be in the body, which shows that its text was not cut
  // off.
  EXPECT_NE(body.find("| r | 999 |"), std::string::npos);
}

// A range over a million missing cells reports the first 1,000 of them and then one issue that
// counts the rest; the formula's result is the same as ever.
TEST(AiOutputImport, RangeOverMissingCellsReportsAFewIssuesAndACount) {
  // Column ALL is number 1 × 676 + 12 × 26 + 12 = 1,000, so the range spans 1,000 columns and
  // 1,000 rows.
  ImportPreview preview = importAi("| Item | Total |\n|---|---|\n| x | =SUM(A1:ALL1000) |");
  const Json& evaluation = (*preview.structure)["grids"][0]["evaluation"];
  const Json& issues = evaluation["validation_report"]["issues"];
  // 1,000 missing addresses one by one, the formula's own cell reached inside the range, the count
  // of the other missing addresses (1,000,000 addresses, 4 of them cells) and the formula's failure.
  ASSERT_EQ(issues.size(), 1003u);
  std::size_t missing = 0;
  for (const auto& issue : issues) missing += issue["code"] == "invalid_reference" ? 1 : 0;
  // The 1,000 single reports and the closing count share one code, hence 1,001.
  EXPECT_EQ(missing, 1001u);
  EXPECT_EQ(issues[0]["message"], "Referenced cell does not exist: C1");
  // The range is walked row by row. Row 1 lacks C1 to ALL1, which fills indexes 0 to 997; in row
  // 2, A2 exists and B2 is the formula itself, so the cycle comes before C2.
  EXPECT_EQ(issues[998]["message"], "Formula cycle detected at B2");
  EXPECT_EQ(issues[999]["message"], "Referenced cell does not exist: C2");
  EXPECT_EQ(issues[1000]["message"], "Referenced cell does not exist: D2");
  EXPECT_EQ(issues[1001]["code"], "invalid_reference");
  // 1,000,000 addresses less 4 cells and the 1,000 already listed. This issue stands for many
  // addresses, so its own address is empty.
  EXPECT_EQ(issues[1001]["message"], "Referenced cells do not exist: 998996");
  EXPECT_EQ(issues[1001]["address"], "");
  EXPECT_EQ(issues[1001]["sheet_id"], "sheet-1");
  EXPECT_EQ(issues[1002]["code"], "non_numeric_value");
  EXPECT_EQ(issues[1002]["message"], "Expected a numeric value, got Item");
  // Cells are stored row by row as A1, B1, A2, B2, so index 3 is the formula.
  EXPECT_EQ(evaluation["sheets"][0]["cells"][3]["error_code"], "non_numeric_value");
  EXPECT_EQ(evaluation["calculation_audit"]["blocked_cell_count"], 1);
  // The four cells of the table and the first 1,000 missing addresses, not the whole range.
  EXPECT_EQ(evaluation["dependency_graph"]["sheet-1"]["B2"].size(), 1004u);
  EXPECT_EQ(preview.report["unsupported_construct_codes"], Json::array({"json_grid_validation_blocked"}));
}

TEST(AiOutputImport, ColumnFormats) {
  // Percent column from its header, money column from the table currency; plain numbers keep none.
  ImportPreview preview = importAi("| Item | Price | Share | Note |\n| Pen | ₩1,000 | 12.5% | x |\n| Ink | 2500 | 40 |  |\n| Sum | =B2+B3 | =C2 |  |");
  const Json& grid = (*preview.structure)["grids"][0]["grid"];
  EXPECT_EQ((*findCell(grid, "B3"))["raw_value"], 2500);
  EXPECT_FALSE(findCell(grid, "B3")->contains("display_format"));
  // The `₩` in B2 decides the format of the formula in B4, although the plain 2500 between them
  // gets none.
  EXPECT_EQ((*findCell(grid, "B4"))["display_format"], "currency_krw");
  EXPECT_EQ((*findCell(grid, "C4"))["display_format"], "percent");
  // An empty table cell is stored with a null value instead of being left out.
  EXPECT_EQ((*findCell(grid, "D3"))["raw_value"], nullptr);
  EXPECT_FALSE(findCell(grid, "D3")->contains("display_format"));
  EXPECT_FALSE(findCell(grid, "B1")->contains("display_format"));
}

TEST(AiOutputImport, ActionItemsAndInsights) {
  ImportPreview preview = importAi(
      "# Plan\n## Next steps\n- [ ] Call the supplier\n- [x] Send the invoice\n1. Call the supplier\n"
      "## Findings\n- prices rise\n## Notes\n- insight: costs fall\n- todo: book a room\n- TODO:   book a room\n- plain");
  const Json& structure = *preview.structure;
  EXPECT_EQ(structure["action_items"], Json::array({"Call the supplier", "Send the invoice", "book a room"}));
  EXPECT_EQ(structure["insights"], Json::array({"prices rise", "costs fall"}));
  // Every line is a heading or a list item: there is no summary.
  EXPECT_EQ(describeBody(preview.document["body_json"]).substr(0, 121),
            "h1 Plan\nh2 Action Items\nul Call the supplier|Send the invoice|book a room\nh2 Insights\n"
            "ul prices rise|costs fall\nh2 Source");
  EXPECT_EQ(preview.document["meta_json"]["ai_output_preview"]["action_item_count"], 3);
  EXPECT_EQ(preview.document["meta_json"]["ai_output_preview"]["insight_count"], 2);

  std::string many = "## TODO\n";
  for (int i = 0; i < 20; ++i) many += "- task " + std::to_string(i) + "\n";
  // Twenty distinct tasks are cut to the limit of 12.
  EXPECT_EQ((*importAi(many).structure)["action_items"].size(), 12u);
}

TEST(AiOutputImport, SourceOutputLists) {
  ImportPreview preview = importAi("1. a\n2. b\n- c\n- [ ] d");
  const std::string body = describeBody(preview.document["body_json"]);
  // A change from numbered to bulleted items starts a new list, and the checkbox of `d` is
  // dropped.
  EXPECT_NE(body.find("h2 Source Output\nol a|b\nul c|d"), std::string::npos) << body;
}

TEST(AiOutputImport, ReportIndexEntryAndMeta) {
  const std::string text = "  # Q3\nSummary\nGood.\n| Item | Cost |\n| A | 1 |\n| B | 2 |\n- todo: ship  ";
  ImportPreview preview = importAi(text);
  // The outer blanks are removed first; the text length, the source handle and the searchable text
  // below all build on this trimmed form.
  const std::string trimmed = "# Q3\nSummary\nGood.\n| Item | Cost |\n| A | 1 |\n| B | 2 |\n- todo: ship";
  const Json& report = preview.report;
  EXPECT_EQ(report["status"], "preview");
  EXPECT_EQ(report["source_format"], "ai_text");
  EXPECT_EQ(report["source_file_name"], "manual-ai-output.txt");
  EXPECT_EQ(report["source_file_extension"], ".txt");
  EXPECT_EQ(report["extraction_summary"]["plain_text_length"], trimmed.size());
  // Headings are counted in the generated body, so the title counts twice: at the top and again in
  // Source Output.
  EXPECT_EQ(report["extraction_summary"]["heading_count"], 6);  // Q3, Summary, Action Items, Grids, Source, Q3
  EXPECT_EQ(report["extraction_summary"]["block_type_summary"]["doc"], 1);
  EXPECT_EQ(report["extraction_summary"]["block_type_summary"]["listItem"], 2);

  const Json& entry = preview.localSearchIndex();
  EXPECT_EQ(entry["document_id"], "ai-1");
  // The handle hashes import time, trimmed length and title, so it changes with the time of the
  // import even when the text is the same.
  EXPECT_EQ(entry["local_source_handle"],
            "ai-output:" + fnv1aBase36(std::string(kImportNow) + ":" + std::to_string(trimmed.size()) + ":Q3"));
  EXPECT_EQ(entry["metadata_summary"], Json::parse(R"({"source_format":"ai_text","importer_version":"0.1.0",
            "full_source_path_stored":false,"json_grid_count":1,"action_item_count":1,"insight_count":0})"));
  EXPECT_EQ(entry["tables_summary"], Json::array({"Table 1: 3 rows, 2 columns, 0 formulas, 0 blocked cells"}));
  EXPECT_EQ(entry["headings"], Json::array({"Q3", "Summary", "Action Items", "JSON Grid Tables", "Source Output", "Q3"}));
  EXPECT_TRUE(entry["created_time"].is_null());
  EXPECT_EQ(entry["document_type"], "ai_output_text");
  EXPECT_EQ(entry["ai_summary"], "Good.");
  // Title, summary and action item come first, then a blank line and the whole trimmed text.
  EXPECT_EQ(entry["searchable_text"], "Q3\nGood.\nship\n\n" + trimmed);

  const Json& meta = preview.document["meta_json"];
  EXPECT_EQ(meta["import_preview"]["source_format"], "ai_text");
  EXPECT_EQ(meta["ai_output_preview"]["status"], "preview");
  EXPECT_EQ(meta["ai_output_preview"]["source_channel"], "manual_paste");
  EXPECT_EQ(meta["ai_output_preview"]["summary"], "Good.");
  EXPECT_EQ(meta["local_search_index"], entry);

  // Without a summary the entry shows the input, shortened.
  EXPECT_EQ(importAi("- a\n- b").localSearchIndex()["ai_summary"], "- a - b");
}

TEST(AiOutputImport, EmptyTextFails) {
  // The last input is a lone UTF-8 byte order mark, which must count as empty too.
  for (const char* text : {"", "  \n\t\r\n ", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(text);
    try {
      importAi(text);
      // Reached only if the import did not throw; without it a missing exception would let the
      // test pass.
      ADD_FAILURE() << "no failure";
    } catch (const LocalDocumentImportError& e) {
      EXPECT_STREQ(e.what(), "AI output text is empty.");
      // Even a failed import carries a complete report, with the default title and zero counts, so
      // readers find the same fields as after a success.
      EXPECT_EQ(e.report(), Json::parse(R"({"status":"failed","source_format":"ai_text",
        "source_file_name":"manual-ai-output.txt","source_file_extension":".txt","importer_version":"0.1.0",
        "imported_at":"2024-05-06T07:08:09.010Z","extraction_summary":{"title":"AI Output Draft",
        "plain_text_length":0,"heading_count":0,"table_count":0,"block_type_summary":{}},
        "unsupported_construct_codes":["ai_output_empty"],"warnings":["AI output text is empty."],
        "privacy":{"source_bytes_uploaded":false,"source_text_uploaded":false,"full_source_path_stored":false,
        "cloud_ai_used":false},"preview_policy":{"original_preview":"best_effort_faithful",
        "edit_and_export":"clean_regenerated_from_liro_structure"}})"));
    }
  }
}

}  // namespace
}  // namespace liro
