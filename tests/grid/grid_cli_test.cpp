/*
 * Runs the formula and grid commands and checks their exit code, standard output and standard
 * error. One small grid serves as input, either as plain JSON or stored with its evaluation in a
 * document file. A fixed time goes to both the library and the command, so their results can be
 * compared whole. Across the tests, 0 means success, 1 means input that was refused or could not
 * be read, and 2 means a wrongly formed command line.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "grid/grid_compute.h"
#include "model/document.h"
#include "model/document_file.h"
#include "test_support.h"

using liro::Json;
using liro::test::runLiro;

namespace {

const char* kNow = "2026-02-03T04:05:06.789Z";

// A2 is 21 times A1, so the value 2 gives 42, and the edits further down give 5*21 = 105 and -1*21
// = -21.
Json smallGrid() {
  return liro::parseJson(R"({"grid_id":"g","sheets":[{"sheet_id":"s","cells":[
    {"address":"A1","raw_value":2},{"address":"A2","formula":"=A1*21","display_format":"currency_usd"}]}]})");
}

// Stores the grid together with its finished evaluation and a summary that is plainly not
// computed, so the edit test can tell that both are renewed.
std::string previewDocumentFile() {
  Json grid = smallGrid();
  liro::ComputeGridOptions options;
  options.now = kNow;
  Json entry = Json{{"grid", grid}, {"evaluation", liro::computeGrid(grid, options)}, {"summary", "Table 1: x"}};
  liro::CreateDocumentOptions create;
  create.id = "doc-1";
  create.workspaceId = "local-workspace";
  create.title = "Grid";
  create.now = kNow;
  create.meta = Json{{"json_grid_preview", Json{{"grids", Json::array({entry})}}}};
  return liro::serializeDocumentFile(liro::createDocumentRecord(create));
}

}  // namespace

TEST(CliFormula, ParsePrintsTheTreeOrTheFailure) {
  auto ok = runLiro({"formula", "parse", "=SUM(a1:b2)*110%"});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out,
            R"({"type":"binary","operator":"*","left":{"type":"function","name":"SUM","args":[{"type":"range","start":"A1","end":"B2"}]},"right":{"type":"percent","argument":{"type":"number","value":110}}})"
            "\n");
  // The "--" ends the options; without it "-1" could be taken for one.
  auto negative = runLiro({"formula", "parse", "--", "-1"});
  ASSERT_EQ(negative.exitCode, 0) << negative.err;
  EXPECT_EQ(negative.out, R"({"type":"unary","operator":"-","argument":{"type":"number","value":1}})" "\n");

  // A failure goes to standard error as code, colon and message, and standard output stays empty.
  auto bad = runLiro({"formula", "parse", "=1<2<3"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "unexpected_token: Unexpected token: <\n");
  auto deep = runLiro({"formula", "parse", "=" + std::string(5000, '(') + "1" + std::string(5000, ')')});
  EXPECT_EQ(deep.exitCode, 1);
  EXPECT_EQ(deep.err, "formula_too_deep: Formula is nested more than 256 levels deep\n");
  // Leaving out the formula is a usage error, unlike a formula that does not parse.
  EXPECT_EQ(runLiro({"formula", "parse"}).exitCode, 2);
}

TEST(CliGrid, ComputePrintsTheEvaluation) {
  liro::test::TempDir dir;
  liro::test::writeText(dir.file("grid.json"), liro::stringifyJson(smallGrid()));
  auto result = runLiro({"grid", "compute", dir.file("grid.json"), "--now", kNow});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  Json evaluation = liro::parseJson(result.out);
  liro::ComputeGridOptions options;
  options.now = kNow;
  // The command must add nothing of its own to what the library computes; the next line also fixes
  // the indented layout and the final newline.
  EXPECT_EQ(evaluation, liro::computeGrid(smallGrid(), options));
  EXPECT_EQ(result.out, liro::stringifyJson(evaluation, true) + "\n");
  EXPECT_EQ(evaluation["computed_values"]["s"]["A2"], 42);

  // A "-" in place of the file name reads the grid from standard input.
  auto fromStdin = runLiro({"grid", "compute", "-", "--now", kNow}, liro::stringifyJson(smallGrid()));
  EXPECT_EQ(fromStdin.out, result.out);

  liro::test::writeText(dir.file("bad.json"), "{");
  auto notJson = runLiro({"grid", "compute", dir.file("bad.json")});
  EXPECT_EQ(notJson.exitCode, 1);
  EXPECT_NE(notJson.err.find("is not valid JSON"), std::string::npos) << notJson.err;
  // Valid JSON that is not a grid: the sheet has no cells, and the message gives the path to the
  // spot, counting sheets from zero.
  liro::test::writeText(dir.file("list.json"), R"({"grid_id":"g","sheets":[{"sheet_id":"s"}]})");
  auto notGrid = runLiro({"grid", "compute", dir.file("list.json")});
  EXPECT_EQ(notGrid.exitCode, 1);
  EXPECT_EQ(notGrid.err, "not a grid table: sheets.0.cells cells must be a list\n");
  EXPECT_EQ(runLiro({"grid", "compute", dir.file("grid.json"), "--now", "yesterday"}).exitCode, 2);
  EXPECT_EQ(runLiro({"grid", "compute", dir.file("absent.json")}).exitCode, 1);
}

TEST(CliGrid, InputAndFormat) {
  // The currency sign sets the display format and the thousands comma is dropped, leaving the
  // plain number 1200. Input that starts with an equals sign is kept as a formula.
  auto input = runLiro({"grid", "input", "₩1,200"});
  ASSERT_EQ(input.exitCode, 0) << input.err;
  EXPECT_EQ(input.out, R"({"raw_value":1200,"value_type":"number","display_format":"currency_krw"})" "\n");
  EXPECT_EQ(runLiro({"grid", "input", "=A1*2"}).out, R"({"formula":"=A1*2"})" "\n");

  // Values are given as JSON, so text needs its own quotes. An empty format here means the option
  // is left out, and null gives an empty line whatever the format.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"1234.5", "currency_usd", "$1,234.5"}, {"0.125", "percent", "12.5%"}, {"1000", "currency_krw", "KRW 1,000"},
      {"0.1", "", "0.1"},                     {"true", "", "TRUE"},          {"null", "percent", ""},
      {"\"text\"", "", "text"},
  };
  for (const auto& [value, format, text] : cases) {
    std::vector<std::string> args = {"grid", "format", value};
    if (!format.empty()) args.insert(args.end(), {"--format", format});
    auto result = runLiro(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, text + "\n") << value;
  }
  auto bad = runLiro({"grid", "format", "abc"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("value is not a JSON value"), std::string::npos) << bad.err;
}

TEST(CliGrid, EditCorrectsACellOfADocumentFile) {
  liro::test::TempDir dir;
  liro::test::writeText(dir.file("doc.liro"), previewDocumentFile());
  // Lower case a1 finds the cell A1, and "$5" is read like typed input: it stores 5 and also gives
  // the cell the dollar format it did not have before.
  auto result = runLiro({"grid", "edit", dir.file("doc.liro"), "--grid", "g", "--sheet", "s", "--cell", "a1",
                         "--value", "$5", "--now", kNow, "-o", dir.file("out.liro")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, R"({"validation_status":"ok","computed_value":5})" "\n");
  Json document = liro::parseDocumentFile(liro::test::readText(dir.file("out.liro")))["document"];
  const Json& entry = document["meta_json"]["json_grid_preview"]["grids"][0];
  EXPECT_EQ(entry["evaluation"]["computed_values"]["s"]["A2"], 105);
  EXPECT_EQ(entry["grid"]["sheets"][0]["cells"][0]["display_format"], "currency_usd");
  EXPECT_EQ(entry["summary"], "Table 1: 2 rows, 1 columns, 1 formulas, 0 blocked cells");
  EXPECT_EQ(document["updated_at"], kNow);

  // Starts again from the untouched doc.liro, because the first edit wrote elsewhere. The value is
  // joined with an equals sign so that its minus is not read as an option. With "-o -" the
  // document itself goes to standard output.
  auto toStdout = runLiro({"grid", "edit", dir.file("doc.liro"), "--grid", "g", "--sheet", "s", "--cell", "A1",
                           "--value=-1", "--now", kNow, "-o", "-"});
  ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
  Json edited = liro::parseDocumentFile(toStdout.out)["document"];
  EXPECT_EQ(edited["meta_json"]["json_grid_preview"]["grids"][0]["evaluation"]["computed_values"]["s"]["A2"], -21);

  // Editing does not create cells, and a failed edit must leave no output file behind.
  auto missing = runLiro({"grid", "edit", dir.file("doc.liro"), "--grid", "g", "--sheet", "s", "--cell", "C7",
                          "--value", "1", "-o", dir.file("never.liro")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "JSON grid cell s:C7 was not found in g.\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.liro")));

  liro::test::writeText(dir.file("broken.liro"), "{");
  auto broken = runLiro({"grid", "edit", dir.file("broken.liro"), "--grid", "g", "--sheet", "s", "--cell", "A1",
                         "--value", "1", "-o", dir.file("never.liro")});
  EXPECT_EQ(broken.exitCode, 1);
  // Finding the text at position 0 means the message starts with it; what follows is the JSON
  // reader's own wording.
  EXPECT_EQ(broken.err.rfind("file is not valid JSON: ", 0), 0u) << broken.err;
  EXPECT_EQ(runLiro({"grid", "edit", dir.file("doc.liro"), "--grid", "g"}).exitCode, 2);
}
