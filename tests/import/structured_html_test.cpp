/*
 * Checks the structured reading of HTML on small inline pages, on generated extreme pages and on
 * corpus files. Expectations go mostly through importStructured, which runs the whole pipeline,
 * while readDirectly calls the reader alone for what must hold before the pipeline touches the
 * tree. The imported body is folded into one short string by outline and a grid into rows of
 * strings by cellTexts, so an expected value can sit beside its source. Corpus files have no
 * written expectation: countSource walks a Gumbo parse of the file, countTree walks the imported
 * tree, and the two Counts must be equal. The tests share no mutable state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "import/import_adapters.h"
#include "import/structured_import.h"
#include "import_test_helpers.h"
#include "model/content_tree.h"
#include "model/document.h"
#include "model/link_rules.h"
#include "test_support.h"

namespace liro {
namespace {

using test::fixedImportOptions;
using test::memoryFile;

// The name is more than a label: when a page has no heading, the title comes from it, as
// "notes.html" gives "notes". Both strings are taken by value and moved on, which spares a second
// copy of the multi-megabyte generated pages.
ImportPreview importStructured(std::string html, std::string name = "page.html") {
  ImportOptions options = fixedImportOptions();
  // Selects the structured reader. With the option left alone the plain reading runs instead,
  // which clamps an h5 to level 3 and builds no grid, so nearly every expectation here would fail.
  options.keepStructure = true;
  return importLocalDocument(memoryFile(std::move(name), std::move(html)), options);
}

// The reader's own result, before the pipeline normalises anything.
ImportAdapterResult readDirectly(std::string html) {
  const ImportFile file = memoryFile("page.html", std::move(html));
  return readStructuredHtml(ImportAdapterContext{file, test::kImportNow});
}

// Returns a reference into the preview, so the preview must be a named variable that outlives
// every use of the result.
const Json& bodyOf(const ImportPreview& preview) { return preview.document["body_json"]; }

// Keeps the order and the duplicates of the report. That lets a test pin how often something was
// reported: two tables with merged cells must give the same code twice, while eight excess nesting
// levels must give theirs once.
std::vector<std::string> codesOf(const ImportPreview& preview) {
  std::vector<std::string> codes;
  for (const auto& code : preview.report["unsupported_construct_codes"]) codes.push_back(code.get<std::string>());
  return codes;
}

// A tree in a short notation: blocks as name(children) — p, h1…h6, quote, ul, ol[start,type],
// li, code[language], hr — text as written, marked text as <b+i+s+u+code+a=HREF:text>, a hard
// break as <br>. Blocks in a container are separated by spaces.
std::string outline(const Json& node) {
  // Works by recursion: each call turns one node into a string and puts the strings of its
  // children inside it. A list holding one item with the text a comes back as ul(li(p(a))).
  const std::string type = node["type"];
  if (type == "text") {
    // Unmarked text is returned bare, so angle brackets in an outline show where marks begin.
    // Neighbouring runs that should have been merged but were not still look the same here when
    // they carry no marks.
    if (!node.contains("marks")) return node["text"];
    // Marks are written in the order the tree stores them, so the order is part of the
    // expectation: bold around italic must read <b+i:bi>, and <i+b:bi> would fail.
    std::string marks;
    for (const auto& mark : node["marks"]) {
      if (!marks.empty()) marks += "+";
      const std::string name = mark["type"];
      if (name == "bold") marks += "b";
      else if (name == "italic") marks += "i";
      else if (name == "strike") marks += "s";
      else if (name == "underline") marks += "u";
      else if (name == "link") marks += "a=" + mark["attrs"]["href"].get<std::string>();
      else marks += name;
    }
    return "<" + marks + ":" + node["text"].get<std::string>() + ">";
  }
  if (type == "hardBreak") return "<br>";
  // A type without a short name below keeps its own name, so an unexpected node shows up in the
  // failure text instead of vanishing.
  std::string name = type;
  if (type == "paragraph") name = "p";
  else if (type == "heading") name = "h" + std::to_string(node["attrs"]["level"].get<int>());
  else if (type == "blockquote") name = "quote";
  else if (type == "bulletList") name = "ul";
  else if (type == "listItem") name = "li";
  else if (type == "horizontalRule") name = "hr";
  else if (type == "orderedList") {
    // A list without a type attribute stores null, written as a dash. An ordered list that starts
    // at 4 with type i gives ol[4,i], and one with neither attribute gives ol[1,-].
    const Json& kind = node["attrs"]["type"];
    name = "ol[" + std::to_string(node["attrs"]["start"].get<long long>()) + "," +
           (kind.is_null() ? std::string("-") : kind.get<std::string>()) + "]";
  } else if (type == "codeBlock") {
    // Null means that the source named no language; it is written as a dash, so code[-] differs
    // from a block whose language is known.
    const Json& language = node["attrs"]["language"];
    name = "code[" + (language.is_null() ? std::string("-") : language.get<std::string>()) + "]";
  }
  // Children of these three blocks are text and breaks and are joined with nothing between them. A
  // separating space would look like a space in the text and hide a lost or an added one.
  const bool inlineContent = type == "paragraph" || type == "heading" || type == "codeBlock";
  std::string children;
  // A node without a content key gives empty brackets, so an empty paragraph reads p() and stays
  // visible in the expectation.
  if (node.contains("content")) {
    for (const auto& child : node["content"]) {
      if (!inlineContent && !children.empty()) children += " ";
      children += outline(child);
    }
  }
  // The root adds no name of its own, so an expected string is just the top-level blocks with
  // spaces between them.
  if (type == "doc") return children;
  if (type == "horizontalRule") return name;
  return name + "(" + children + ")";
}

// ---- constructs, one small file each --------------------------------------------------------

struct Construct {
  const char* name;
  std::string html;
  // Written in the notation of outline and compared as a whole, so one extra or missing block
  // fails the case.
  std::string tree;
  // The exact list of reported codes, in report order; an empty list asserts that nothing was
  // reported.
  std::vector<std::string> codes;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Construct. Without it a failing case would be printed as raw bytes and not by its name.
void PrintTo(const Construct& c, std::ostream* os) { *os << c.name; }

class StructuredHtmlConstructs : public testing::TestWithParam<Construct> {};

// Reads the same bytes twice: once through the reader alone, whose tree must already be in normal
// form, and once through the pipeline, whose body and codes are compared with the case. A failure
// in the first half alone points at the reader, not at the later steps.
TEST_P(StructuredHtmlConstructs, ReadsTheTree) {
  const Construct& c = GetParam();
  const ImportAdapterResult direct = readDirectly(c.html);
  EXPECT_TRUE(isNormalContentTree(direct.body)) << stringifyJson(direct.body);
  EXPECT_EQ(direct.documentType, "html_document");
  // The reader leaves the title open. The pipeline fills it later from the first heading or else
  // from the file name, as ReportTitleHeadingsAndBlockSummary checks.
  EXPECT_FALSE(direct.title.has_value());

  const ImportPreview preview = importStructured(c.html);
  EXPECT_EQ(outline(bodyOf(preview)), c.tree);
  EXPECT_EQ(codesOf(preview), c.codes);
  EXPECT_EQ(preview.report["status"], "preview");
}

// In HiddenElementsGo the paragraph g stays because its later display:block overrides
// display:none, and f stays because aria-hidden is "false". In EveryMark the neighbours b and
// strong merge into one bold run, and code drops the bold inside it. The entity 1114112 is
// hexadecimal 110000, one past the last Unicode code point. The expected string there is split
// before its b because b is a hexadecimal digit and would otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Files, StructuredHtmlConstructs,
    testing::Values(
        Construct{"HeadingsOneToSix",
                  "<h1>One</h1><h2>Two</h2><h3>Three</h3><h4>Four</h4><h5>Five</h5><h6>Six</h6><p>text</p>",
                  "h1(One) h2(Two) h3(Three) h4(Four) h5(Five) h6(Six) p(text)", {}},
        Construct{"NestedListsWithStartAndType",
                  "<ul><li>a<ol start=\"4\" type=\"i\"><li>b<ul><li>c</li></ul></li><li>d</li></ol></li>"
                  "<li><p>e</p></li></ul><ol><li>f</li></ol>",
                  "ul(li(p(a) ol[4,i](li(p(b) ul(li(p(c)))) li(p(d)))) li(p(e))) ol[1,-](li(p(f)))", {}},
        Construct{"QuoteHoldingAList",
                  "<blockquote><p>Said:</p><ul><li>one</li><li>two</li></ul><blockquote>inner</blockquote></blockquote>",
                  "quote(p(Said:) ul(li(p(one)) li(p(two))) quote(p(inner)))", {}},
        Construct{"PreWithLanguage",
                  "<pre><code class=\"language-cpp\">int main() {\n  return 0;\n}\n</code></pre><pre>plain  text</pre>",
                  "code[cpp](int main() {\n  return 0;\n}) code[-](plain  text)", {}},
        Construct{"EveryMark",
                  "<p><b>b</b><strong>st</strong><i>i</i><em>em</em><s>s</s><del>del</del><u>u</u><code>c</code>"
                  "<b><i>bi</i></b><code><b>x</b></code></p>",
                  "p(<b:bst><i:iem><s:sdel><u:u><code:c><b+i:bi><code:x>)", {}},
        Construct{"LinksAndARefusedScript",
                  "<p><a href=\"https://example.org/a\">web</a> <a href=\"javascript:alert(1)\">js</a> "
                  "<a href=\"/local\"><b>local</b></a> <a>bare</a></p>",
                  "p(<a=https://example.org/a:web> js <b+a=/local:local> bare)", {}},
        Construct{"BreaksAndRules", "<p>one<br>two</p><hr><p>three</p>", "p(one<br>two) hr p(three)", {}},
        Construct{"HiddenElementsGo",
                  "<p hidden>a</p><div aria-hidden=\"True\">b</div><p>c<span style=\"display: none\">x</span>d</p>"
                  "<p style=\"color:red; visibility : hidden !important\">e</p><p aria-hidden=\"false\">f</p>"
                  "<p style=\"display:none;display:block\">g</p>",
                  "p(cd) p(f) p(g)", {}},
        Construct{"FormsGo",
                  "<form><label>Name</label><input value=\"v\"><button>Go</button><select><option>o</option></select>"
                  "<textarea>t</textarea><p>Kept</p></form><label>Free label</label>",
                  "p(Kept) p(Free label)", {}},
        Construct{"ScriptsStylesTemplatesAndHeadGo",
                  "<html><head><title>T</title><style>p{}</style><script>var x;</script></head><body>"
                  "<script>document.write('no')</script><template><p>t</p></template><noscript>n</noscript>"
                  "<p>body</p></body></html>",
                  "p(body)", {}},
        Construct{"ImagesArePlaceholders",
                  "<p>See <img src=\"a.png\" alt=\" A   chart \"> and <img src=\"b.png\"><a href=\"x.html\">"
                  "<img alt=\"linked\"></a></p><pre>x<img alt=\"in code\"></pre>",
                  "p(See [Image: A chart] and [Image]<a=x.html:[Image: linked]>) code[-](x[Image: in code])",
                  {kCodeImagePlaceholder, kCodeImagePlaceholder, kCodeImagePlaceholder, kCodeImagePlaceholder}},
        Construct{"EmptyFileReadsAsThePlainReadingDoes", "<!-- nothing --><p> </p>",
                  "p(Imported file contained no readable text.)", {}},
        Construct{"EntityBeyondUnicodeIsAReplacementCharacter", "<p>a&#1114112;b</p>", "p(a\xEF\xBF\xBD" "b)", {}}));

// ---- tables -------------------------------------------------------------------------------------

const Json* findCell(const Json& grid, const std::string& address) {
  // Searches the first sheet from cell to cell and returns a pointer into the grid, so the grid
  // must outlive it.
  for (const auto& cell : grid["sheets"][0]["cells"]) {
    if (cell["address"] == address) return &cell;
  }
  // Callers dereference the result at once, so they may ask only for addresses that the grid is
  // sure to list.
  return nullptr;
}

// Both keys must be there, since a const lookup cannot add them. Tests that expect no grid ask
// contains("json_grid_preview") and do not come here.
const Json& gridsOf(const ImportPreview& preview) {
  return preview.document["meta_json"]["json_grid_preview"]["grids"];
}

// The grid's cells as rows of raw texts (formulas as written; "" for empty positions).
std::vector<std::vector<std::string>> cellTexts(const Json& grid) {
  // Rebuilds a rectangle from the flat cell list by decoding each address. Rows and columns grow
  // on demand, so a row ends at the last cell listed for it. An expected row such as {"a", "b",
  // ""} therefore also asserts that the grid lists a blank third cell.
  std::vector<std::vector<std::string>> rows;
  for (const auto& cell : grid["sheets"][0]["cells"]) {
    const std::string address = cell["address"];
    // The letters are a base 26 number whose digits run from 1 to 26, with no zero. For AB12, A
    // gives 1, B gives 1 * 26 + 2 = 28, and the loop stops at the digits, which give row 12.
    std::size_t column = 0;
    std::size_t i = 0;
    while (i < address.size() && address[i] >= 'A' && address[i] <= 'Z') column = column * 26 + (address[i++] - 'A' + 1);
    // Here i stands on the first digit. An address without digits makes stoul throw, which fails
    // the test instead of misplacing the cell.
    const std::size_t row = std::stoul(address.substr(i));
    // Row and column count from 1 and the vectors from 0, hence the subtraction below. Resizing
    // only upwards keeps earlier cells when the list is not in order.
    if (rows.size() < row) rows.resize(row);
    if (rows[row - 1].size() < column) rows[row - 1].resize(column);
    std::string text;
    // A formula is shown as written, ahead of any stored value. Numbers go through dump, so 2500
    // becomes the text 2500, and a null value leaves the empty string.
    if (cell.contains("formula")) text = cell["formula"];
    else if (cell["raw_value"].is_string()) text = cell["raw_value"];
    else if (!cell["raw_value"].is_null()) text = cell["raw_value"].dump();
    rows[row - 1][column - 1] = text;
  }
  return rows;
}

using Rows = std::vector<std::vector<std::string>>;

// Follows one table to each place it must appear in: the grid, the evaluation, the body, the
// search index and the report. The three escaped bytes are the won sign; the literal is split
// after them because the 1 that follows is a hexadecimal digit.
TEST(StructuredHtmlTables, HeaderRowFormulasAndDisplayFormats) {
  const ImportPreview preview = importStructured(
      "<p>Before</p><table><thead><tr><th>Item</th><th>Price</th></tr></thead>"
      "<tbody><tr><td>Pen</td><td>\xE2\x82\xA9" "1,000</td></tr><tr><td>Ink</td><td>2500</td></tr>"
      "<tr><td>Total</td><td>=B2+B3</td></tr></tbody></table><p>After</p>");
  const Json& grids = gridsOf(preview);
  // An assertion and not an expectation, because the next line indexes the first grid.
  ASSERT_EQ(grids.size(), 1u);
  const Json& grid = grids[0]["grid"];
  EXPECT_EQ(cellTexts(grid), (Rows{{"Item", "Price"}, {"Pen", "1000"}, {"Ink", "2500"}, {"Total", "=B2+B3"}}));
  EXPECT_EQ((*findCell(grid, "B2"))["display_format"], "currency_krw");
  EXPECT_EQ((*findCell(grid, "A1"))["provenance"], "html_table");
  // The formula in B4 adds B2 and B3. The first was written with a currency sign and a comma, so
  // the sum 1000 + 2500 = 3500 proves that it was stored as a number.
  EXPECT_EQ(grids[0]["evaluation"]["computed_values"]["sheet-1"]["B4"], 3500);

  const std::string summary = grids[0]["summary"];
  // A search backwards from position 0 can match only at the start, so this is a prefix test. The
  // four rows include the header. The rest of the summary is left open and reused below to compare
  // the places that must repeat it.
  EXPECT_EQ(summary.rfind("Table 1: 4 rows, 2 columns, 1 formulas", 0), 0u) << summary;
  EXPECT_EQ(outline(bodyOf(preview)), "p(Before) p(" + summary + ") p(After)");
  EXPECT_EQ(preview.localSearchIndex()["tables_summary"], Json::array({summary}));
  EXPECT_EQ(preview.report["extraction_summary"]["table_count"], 1);
  EXPECT_EQ(preview.report["warnings"], Json::array({kWarningGridFormulaReview}));
  EXPECT_EQ(codesOf(preview), std::vector<std::string>{});
}

// One table per case, so that the rows and the surrounding blocks can be compared without naming a
// grid number.
struct TableCase {
  const char* name;
  std::string html;
  Rows rows;                   // of the one grid
  std::string around;          // the paragraphs, with GRID for the grid's summary
  std::vector<std::string> codes;
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class StructuredHtmlTableCases : public testing::TestWithParam<TableCase> {};

TEST_P(StructuredHtmlTableCases, ReadsTheGrid) {
  const TableCase& c = GetParam();
  const ImportPreview preview = importStructured(c.html);
  const Json& grids = gridsOf(preview);
  ASSERT_EQ(grids.size(), 1u) << stringifyJson(bodyOf(preview));
  EXPECT_EQ(cellTexts(grids[0]["grid"]), c.rows);
  std::string around = c.around;
  // The 4 is the length of GRID. The word must occur in the case's text: with no match, find
  // returns npos and replace throws. Putting the real summary in leaves its wording to the test
  // above.
  around.replace(around.find("GRID"), 4, grids[0]["summary"].get<std::string>());
  EXPECT_EQ(outline(bodyOf(preview)), around);
  EXPECT_EQ(codesOf(preview), c.codes);
}

// In ColspanAndRowspanAreSplit the text goes to the top left position of a span and the other
// positions stay blank. Head takes A1 and blanks B1, Side takes C1 and blanks C2, big takes A3 and
// blanks B3, A4 and B4, so d lands in C4. Three spanning cells in one table still give one code.
// In RowspanEndsWithItsRowGroup the span of 3 stops with the head, so a starts the body row in
// column A and is not pushed to B.
INSTANTIATE_TEST_SUITE_P(
    Files, StructuredHtmlTableCases,
    testing::Values(
        TableCase{"CaptionBeforeTheTable",
                  "<table><caption> Sales  by region </caption><tr><td>N</td><td>1</td></tr></table>",
                  {{"N", "1"}}, "p(Sales by region) p(GRID)", {}},
        TableCase{"CellTextIsPlainAndCollapsed",
                  "<table><tr><td> <b>bold</b>\n <a href=\"https://x.org\">link</a><br>next<p>para</p></td>"
                  "<td><img alt=\"pic\"><span hidden>no</span></td></tr></table>",
                  {{"bold link next para", "[Image: pic]"}}, "p(GRID)", {kCodeImagePlaceholder}},
        TableCase{"NestedTableTextJoinsItsCell",
                  "<table><tr><td>outer <table><tr><td>in1</td><td>in2</td></tr><tr><td>in3</td></tr></table> end</td>"
                  "<td>b</td></tr></table>",
                  {{"outer in1 in2 in3 end", "b"}}, "p(GRID)", {}},
        TableCase{"ColspanAndRowspanAreSplit",
                  "<table><tr><th colspan=\"2\">Head</th><th rowspan=\"2\">Side</th></tr>"
                  "<tr><td>a</td><td>b</td></tr><tr><td rowspan=\"2\" colspan=\"2\">big</td><td>c</td></tr>"
                  "<tr><td>d</td></tr></table>",
                  {{"Head", "", "Side"}, {"a", "b", ""}, {"big", "", "c"}, {"", "", "d"}}, "p(GRID)",
                  {kCodeMergedCells}},
        TableCase{"RowspanEndsWithItsRowGroup",
                  "<table><thead><tr><th rowspan=\"3\">H</th><th>x</th></tr></thead>"
                  "<tbody><tr><td>a</td><td>b</td></tr></tbody></table>",
                  {{"H", "x"}, {"a", "b"}}, "p(GRID)", {kCodeMergedCells}},
        TableCase{"UnclosedRowsAndCells",
                  "<table><tr><td>a<td>b<tr><td>c<td>d</table><p>after",
                  {{"a", "b"}, {"c", "d"}}, "p(GRID) p(after)", {}},
        TableCase{"TableInAListItem",
                  "<ul><li>item<table><tr><td>1</td></tr></table></li></ul>",
                  {{"1"}}, "ul(li(p(item) p(GRID)))", {}}));

TEST(StructuredHtmlTables, MergedCellsAreReportedOncePerTable) {
  // Each copy holds a colspan and a rowspan. The page has four tables: two of these, a plain one
  // and an empty one.
  const std::string merged = "<table><tr><td colspan=\"2\">a</td><td rowspan=\"2\">b</td></tr><tr><td>c</td></tr></table>";
  const ImportPreview preview =
      importStructured(merged + merged + "<table><tr><td>plain</td></tr></table>" + "<table></table>");
  EXPECT_EQ(gridsOf(preview).size(), 3u);  // a table without cells is no grid
  EXPECT_EQ(codesOf(preview), (std::vector<std::string>{kCodeMergedCells, kCodeMergedCells}));
  EXPECT_EQ(preview.report["extraction_summary"]["table_count"], 3);
}

TEST(StructuredHtmlTables, OverTheCellBoundStaysASummaryLine) {
  // 401 rows of 250 cells: 100,250 cells.
  std::string html = "<table>";
  for (int r = 0; r < 401; ++r) {
    html += "<tr>";
    // The header cells carry distinct texts, so the summary line can show that it was built from
    // the first row and in column order.
    for (int c = 0; c < 250; ++c) html += r == 0 ? "<th>h" + std::to_string(c) + "</th>" : "<td>1</td>";
    html += "</tr>";
  }
  html += "</table><p>end</p>";
  const ImportPreview preview = importStructured(html);
  // The key must be absent altogether, not present with an empty list, since readers of the
  // document test for the key.
  EXPECT_FALSE(preview.document["meta_json"].contains("json_grid_preview"));
  EXPECT_EQ(codesOf(preview), std::vector<std::string>{kCodeTableAsSummary});
  const Json& blocks = bodyOf(preview)["content"];
  ASSERT_EQ(blocks.size(), 2u);
  const std::string line = nodeText(blocks[0]);
  EXPECT_EQ(line.rfind("Table (401 rows): h0 | h1 | h2", 0), 0u) << line;
  // With no grid to describe the table, the index falls back to its measured size, here all 401
  // rows and 250 columns.
  EXPECT_EQ(preview.localSearchIndex()["tables_summary"], Json::array({"table rows:401 columns:250"}));
}

TEST(StructuredHtmlTables, SpansCannotInflateATablePastTheBound) {
  // Each cell claims the largest spans HTML allows; the grid would be 65,534 rows by 1,000,000.
  std::string html = "<table>";
  // Only 3,000 cells are written, few enough for a grid by themselves, so the refusal has to come
  // from the positions the spans claim. A reader that filled those positions before checking would
  // run out of memory here.
  for (int r = 0; r < 3; ++r) {
    html += "<tr>";
    for (int c = 0; c < 1000; ++c) html += "<td colspan=\"1000\" rowspan=\"65534\">x</td>";
    html += "</tr>";
  }
  html += "</table>";
  const ImportPreview preview = importStructured(html);
  EXPECT_FALSE(preview.document["meta_json"].contains("json_grid_preview"));
  EXPECT_EQ(codesOf(preview), std::vector<std::string>{kCodeTableAsSummary});
  const std::string line = nodeText(bodyOf(preview)["content"][0]);
  // The row count is that of the rows in the source, not of the rows claimed by the spans. The
  // blanks after the first x are positions covered by its colspan.
  EXPECT_EQ(line.rfind("Table (3 rows): x | | | ", 0), 0u) << line;
}

// ---- the document around the tree ---------------------------------------------------------------

TEST(StructuredHtml, ReportTitleHeadingsAndBlockSummary) {
  // A page with one of almost every block, so each counter in the report has something to count.
  // Its first heading is an h2, which shows that the title does not need an h1.
  const ImportPreview preview = importStructured(
      "<h2>Plan</h2><p>Go &amp; see</p><ul><li>x</li><li>y</li></ul><blockquote><p>q</p></blockquote><hr>"
      "<h3>Next</h3><pre>c</pre><ol><li>z</li></ol>");
  const Json& summary = preview.report["extraction_summary"];
  EXPECT_EQ(summary["title"], "Plan");
  EXPECT_EQ(summary["heading_count"], 2);
  // The five paragraphs are the one written as such, the x and y of the first list, the q in the
  // quote and the z of the second list. Items get a paragraph for their text, but list items
  // themselves are not in the summary.
  EXPECT_EQ(summary["block_type_summary"],
            Json::parse(R"({"heading":2,"paragraph":5,"bulletList":1,"blockquote":1,"horizontalRule":1,)"
                        R"("codeBlock":1,"orderedList":1})"));
  EXPECT_EQ(preview.localSearchIndex()["headings"], Json::array({"Plan", "Next"}));
  EXPECT_EQ(preview.localSearchIndex()["document_type"], "html_document");
  EXPECT_EQ(preview.report["source_format"], "html");

  // Without a heading the title is the file's.
  EXPECT_EQ(importStructured("<p>text</p>", "notes.html").report["extraction_summary"]["title"], "notes");
}

TEST(StructuredHtml, TheFileIsDecodedAsThePlainReadingDecodesIt) {
  // A byte-order mark goes, a malformed sequence becomes U+FFFD.
  const ImportPreview preview = importStructured("\xEF\xBB\xBF<p>caf\xC3\xA9 \xFF!</p>");
  // The valid two-byte letter survives and the single bad byte becomes exactly one replacement
  // character, with the space and the exclamation mark around it intact.
  EXPECT_EQ(outline(bodyOf(preview)), "p(caf\xC3\xA9 \xEF\xBF\xBD!)");
}

TEST(StructuredHtml, NestingDeeperThanTheBoundIsFlattenedOnce) {
  std::string html;
  // Eight levels past the bound, so an off-by-one error in the limit cannot go unnoticed and
  // several levels have to be dropped.
  for (std::size_t i = 0; i < kStructuredMaxNesting + 8; ++i) html += "<blockquote>";
  html += "deep";
  for (std::size_t i = 0; i < kStructuredMaxNesting + 8; ++i) html += "</blockquote>";
  // This list comes after the deep part. It must keep its structure, which fails if the reader
  // does not come back to the outer level after flattening.
  html += "<ul><li>shallow</li></ul>";
  const ImportPreview preview = importStructured(html);
  EXPECT_EQ(codesOf(preview), std::vector<std::string>{kCodeNestingFlattened});
  std::string expected = "p(deep)";
  // Wraps the paragraph once per allowed level, so the expected tree holds exactly
  // kStructuredMaxNesting quotes with the text in the innermost one.
  for (std::size_t i = 0; i < kStructuredMaxNesting; ++i) expected = "quote(" + expected + ")";
  EXPECT_EQ(outline(bodyOf(preview)), expected + " ul(li(p(shallow)))");
}

TEST(StructuredHtml, OmittedEndTagsKeepEveryBlockPastTheParseBound) {
  // More unclosed paragraphs, items and rows than the parse's nesting bound.
  std::string html;
  // No end tags are written. A start tag of the same kind closes the one before it, so the parse
  // must stay flat however many there are.
  for (int i = 0; i < 700; ++i) html += "<p>p" + std::to_string(i) + "\n";
  html += "<ul>";
  for (int i = 0; i < 700; ++i) html += "<li>i" + std::to_string(i) + "\n";
  html += "</ul><table>";
  for (int i = 0; i < 700; ++i) html += "<tr><td>" + std::to_string(i) + "<td>x\n";
  html += "</table>";
  const ImportPreview preview = importStructured(html);
  const Json& blocks = bodyOf(preview)["content"];
  // 700 paragraphs, one list and one summary paragraph for the table. The checks below look at the
  // last of each kind, where lost content would show first.
  ASSERT_EQ(blocks.size(), 702u);
  EXPECT_EQ(outline(blocks[699]), "p(p699)");
  EXPECT_EQ(blocks[700]["content"].size(), 700u);
  EXPECT_EQ(outline(blocks[700]["content"][699]), "li(p(i699))");
  ASSERT_EQ(gridsOf(preview).size(), 1u);
  EXPECT_EQ(cellTexts(gridsOf(preview)[0]["grid"]).size(), 700u);
}

TEST(StructuredHtml, WithoutKeepStructureThePlainReadingRuns) {
  const std::string html = "<h5>Deep</h5><ul><li>a<ul><li>b</li></ul></li></ul><table><tr><td>1</td></tr></table>";
  const ImportPreview plain = test::importBytes("page.html", html);
  // The plain reading clamps the h5 to level 3, joins the nested item to its parent as "a b" and
  // reduces the table to a line of text.
  EXPECT_EQ(test::describeBody(bodyOf(plain)), "h3 Deep\nul a b\np Table (1 rows): 1");
  EXPECT_FALSE(plain.document["meta_json"].contains("json_grid_preview"));
  const ImportPreview structured = importStructured(html);
  EXPECT_EQ(outline(bodyOf(structured)["content"][0]), "h5(Deep)");
}

// ---- pathological files ------------------------------------------------------------------------

std::size_t containerDepth(const Json& node) {
  // Gives the number of containers on the deepest path. A list and its item count separately, so
  // ul(li(p)) has depth 2 and a bare paragraph has 0.
  std::size_t deepest = 0;
  if (node.contains("content")) {
    for (const auto& child : node["content"]) deepest = std::max(deepest, containerDepth(child));
  }
  const std::string type = node["type"];
  const bool container = type == "blockquote" || type == "bulletList" || type == "orderedList" || type == "listItem";
  return deepest + (container ? 1 : 0);
}

// Reserves the full length first, so a piece repeated a million times is appended without moving
// the string again.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The open tag is repeated 100,000 times before one short text and the close tag as often after
// it; an empty close leaves every element open.
struct DeepCase {
  const char* name;
  const char* open;
  const char* close;
  bool flattened;
  const char* after = "p(after)";  // the last block
};
void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class StructuredHtmlDeep : public testing::TestWithParam<DeepCase> {};

// Checks four things on each page: the tree stays within the bound, the text at the bottom
// survives, the block after the nest is still read, and flattening is reported once or not at all.
TEST_P(StructuredHtmlDeep, HundredThousandLevelsGiveABoundedTree) {
  const DeepCase& c = GetParam();
  const ImportPreview preview =
      importStructured(repeated(c.open, 100000) + "deep text" + repeated(c.close, 100000) + "<p>after</p>");
  const Json& body = bodyOf(preview);
  EXPECT_LE(containerDepth(body), kStructuredMaxNesting);
  EXPECT_NE(stringifyJson(body).find("deep text"), std::string::npos);
  // The failure text is cut at 2,000 characters, because the body can be very long.
  EXPECT_EQ(outline(body["content"].back()), c.after) << stringifyJson(body).substr(0, 2000);
  EXPECT_EQ(codesOf(preview),
            c.flattened ? std::vector<std::string>{kCodeNestingFlattened} : std::vector<std::string>{});
}

// Divs and bold make no container in the tree, so however deep they go there is nothing to flatten
// and no code is expected. A list level adds two containers, the list and its item.
INSTANTIATE_TEST_SUITE_P(Files, StructuredHtmlDeep,
                         testing::Values(DeepCase{"Divs", "<div>", "</div>", false},
                                         DeepCase{"Lists", "<ul><li>", "</li></ul>", true},
                                         DeepCase{"Quotes", "<blockquote>", "</blockquote>", true},
                                         // Nothing closes: the paragraph's start tag is past the parse's
                                         // bound, so its text runs on and its stray end tag is an empty one.
                                         DeepCase{"UnclosedBold", "<b>", "", false, "p()"}));

TEST(StructuredHtmlPathological, AMillionTinyBoldRunsMergeIntoOneText) {
  const ImportPreview preview = importStructured("<p>" + repeated("<b>x</b>", 1000000) + "</p><p>end</p>");
  const Json& blocks = bodyOf(preview)["content"];
  ASSERT_EQ(blocks.size(), 2u);
  // All runs carry the same mark, so they must have been joined into a single node. A node per run
  // would leave a million of them.
  ASSERT_EQ(blocks[0]["content"].size(), 1u);
  EXPECT_EQ(blocks[0]["content"][0]["text"].get<std::string>(), std::string(1000000, 'x'));
  EXPECT_EQ(blocks[0]["content"][0]["marks"], Json::parse(R"([{"type":"bold"}])"));
}

// Two rows of 5,000 cells, far wider than the other tables. The last column is GJH, since 7 * 676
// + 10 * 26 + 8 = 5000, so three-letter addresses are covered as well.
TEST(StructuredHtmlPathological, AFiveThousandColumnTableIsOneGrid) {
  std::string html = "<table><tr>";
  for (int c = 0; c < 5000; ++c) html += "<th>c" + std::to_string(c) + "</th>";
  html += "</tr><tr>" + repeated("<td>1</td>", 5000) + "</tr></table>";
  const ImportPreview preview = importStructured(html);
  ASSERT_EQ(gridsOf(preview).size(), 1u);
  const Rows rows = cellTexts(gridsOf(preview)[0]["grid"]);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 5000u);
  EXPECT_EQ(rows[0][4999], "c4999");
  EXPECT_EQ(rows[1][4999], "1");
}

TEST(StructuredHtmlPathological, EveryTruncationOfADocumentReads) {
  const std::string html =
      "<!DOCTYPE html><html><head><title>t</title><style>p{color:red}</style></head><body>"
      "<h1 id=\"a\">Title <em>here</em></h1><p>Text with <a href=\"https://x.org/?a=1&amp;b=2\">a link</a>"
      "<!-- note --> and <code>code</code>.</p><ul><li>one<ol start=\"2\"><li>two</li></ol></li></ul>"
      "<blockquote><p>quote</p></blockquote><pre class=\"language-py\">x = 1\n</pre>"
      "<table><caption>Cap</caption><tr><th colspan=\"2\">h</th></tr><tr><td>1</td><td>=A2*2</td></tr></table>"
      "<p hidden>gone</p><img alt=\"pic\"><form><input></form>\xEC\x95\x88\xEB\x85\x95</body></html>";
  // Starts with the empty file and ends with the whole one. The cuts between them fall inside
  // tags, attribute values, an entity, a comment and the multi-byte letters at the end.
  for (std::size_t cut = 0; cut <= html.size(); ++cut) {
    SCOPED_TRACE(cut);
    const ImportAdapterResult direct = readDirectly(html.substr(0, cut));
    // Assertions end the test at the first bad cut; the trace above names the length, so the
    // failing prefix can be rebuilt.
    ASSERT_TRUE(isNormalContentTree(direct.body));
    const ImportPreview preview = importStructured(html.substr(0, cut));
    ASSERT_EQ(preview.report["status"], "preview");
    ASSERT_TRUE(validateDocumentRecord(preview.document).ok);
  }
}

// ---- real files ----------------------------------------------------------------------------------

// What a file holds, counted from its source by a walk of the parse of its own: headings by
// level, list items by their list depth, quotes, preformatted blocks, links with an address the
// editor accepts and some text, and outermost tables. What is not rendered — the head, scripts,
// styles, templates, hidden elements, form controls — holds nothing; a table's content is its
// grid's, a preformatted block's its text.
struct Counts {
  // Indexed by the level itself, 1 to 6; slot 0 stays zero.
  std::array<int, 7> headings{};
  // Depth 1 is an item of a top-level list. Items of a list inside it go under 2, and an item
  // outside any list under 0.
  std::map<int, int> itemsByDepth;
  int quotes = 0;
  int codeBlocks = 0;
  int links = 0;
  int tables = 0;
  // The defaulted comparison takes in every field, so a field added here is compared without
  // further work, and both walks then have to fill it.
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  os << "headings";
  for (int level = 1; level <= 6; ++level) os << " " << c.headings[level];
  os << "; items";
  for (const auto& [depth, count] : c.itemsByDepth) os << " " << depth << ":" << count;
  return os << "; quotes " << c.quotes << "; code " << c.codeBlocks << "; links " << c.links << "; tables "
            << c.tables;
}

// Decides visibility from the attributes alone and shares no code with the reader, so that the
// expected counts stay independent of it.
bool sourceHidden(const GumboElement& element) {
  // The mere presence counts, whatever the value, while aria-hidden below hides only with the
  // value true in any letter case.
  if (gumbo_get_attribute(&element.attributes, "hidden")) return true;
  if (const GumboAttribute* aria = gumbo_get_attribute(&element.attributes, "aria-hidden")) {
    if (toLowerAscii(aria->value) == "true") return true;
  }
  if (const GumboAttribute* style = gumbo_get_attribute(&element.attributes, "style")) {
    std::string compact;
    // Blanks are dropped and letters lowered, so "visibility : hidden" is found as
    // "visibility:hidden". The cast matters because tolower is undefined for negative values,
    // which bytes above 127 can be.
    for (const char* p = style->value; *p; ++p) {
      if (*p != ' ') compact += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    if (compact.find("display:none") != std::string::npos || compact.find("visibility:hidden") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Searches depth first and stops at the first character that is not white space, so links with
// nothing to read are not counted.
bool hasVisibleText(const GumboNode* node) {
  if (node->type == GUMBO_NODE_TEXT) {
    for (const char* p = node->v.text.text; *p; ++p) {
      if (!std::isspace(static_cast<unsigned char>(*p))) return true;
    }
    return false;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    if (hasVisibleText(static_cast<const GumboNode*>(children.data[i]))) return true;
  }
  return false;
}

// Takes the depth by value, so an increase made for a list is seen by its descendants and not by
// its siblings. Returning early leaves out a whole subtree, while break goes on to the children.
void countSource(const GumboNode* node, int listDepth, Counts& counts) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& element = node->v.element;
  // Elements of embedded SVG or MathML can share tag names with HTML, such as a, so the namespace
  // is tested before the tag.
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML || sourceHidden(element)) return;
  const GumboTag tag = element.tag;
  switch (tag) {
    case GUMBO_TAG_HEAD: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_INPUT: case GUMBO_TAG_BUTTON: case GUMBO_TAG_SELECT: case GUMBO_TAG_TEXTAREA:
      return;
    // Returns without looking inside, so a table nested in a cell is not counted, nor are the
    // links and lists in its cells.
    case GUMBO_TAG_TABLE: ++counts.tables; return;
    case GUMBO_TAG_PRE: ++counts.codeBlocks; return;
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
      // The normalised name is h followed by the level, so its second character gives the index:
      // h3 gives 3.
      ++counts.headings[gumbo_normalized_tagname(tag)[1] - '0'];
      break;
    case GUMBO_TAG_BLOCKQUOTE: ++counts.quotes; break;
    case GUMBO_TAG_UL: case GUMBO_TAG_OL: ++listDepth; break;
    case GUMBO_TAG_LI: ++counts.itemsByDepth[listDepth]; break;
    case GUMBO_TAG_A:
      if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href")) {
        // Applies the editor's own link rule to the trimmed address. A link whose address the rule
        // refuses becomes plain text in the tree and must not be expected there.
        const std::string address = jsTrim(href->value);
        if (!address.empty() && isAcceptedLinkHref(toUtf16(address)) && hasVisibleText(node)) ++counts.links;
      }
      break;
    default: break;
  }
  const GumboVector& children = element.children;
  for (unsigned i = 0; i < children.length; ++i) countSource(static_cast<const GumboNode*>(children.data[i]), listDepth, counts);
}

Counts countSource(const std::string& html) {
  Counts counts;
  // The parse points into the string, so html must stay alive until the output is destroyed, and
  // that has to be done with the same options. Counts holds only numbers and can safely be
  // returned afterwards.
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  countSource(output->root, 0, counts);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return counts;
}

void countTree(const Json& node, int listDepth, Counts& counts) {
  const std::string type = node["type"];
  if (type == "heading") ++counts.headings[node["attrs"]["level"].get<int>()];
  if (type == "blockquote") ++counts.quotes;
  if (type == "codeBlock") ++counts.codeBlocks;
  // The list raises the depth in its own call, so its items, visited by the calls below, are
  // counted under the raised value.
  if (type == "bulletList" || type == "orderedList") ++listDepth;
  if (type == "listItem") ++counts.itemsByDepth[listDepth];
  if (!node.contains("content")) return;
  const Json* previousLink = nullptr;
  for (const auto& child : node["content"]) {
    const Json* link = nullptr;
    for (const auto& mark : child.value("marks", Json::array())) {
      if (mark["type"] == "link") link = &mark;
    }
    if (link && !(previousLink && *previousLink == *link)) ++counts.links;
    previousLink = link;
    countTree(child, listDepth, counts);
  }
}

TEST(StructuredHtmlRealFiles, CountsMatchTheSource) {
  LIRO_SKIP_WITHOUT_CORPUS();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::corpusDir() / "html")) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Counted so that the final check fails when the directory holds no files, where the loop
    // would otherwise pass without testing anything.
    ++files;
    const std::string html = test::readCorpusFile(std::filesystem::path("html") / entry.path().filename());
    const ImportPreview preview = importStructured(html);
    Counts read;
    countTree(bodyOf(preview), 0, read);
    // Tables leave only a paragraph in the body, so their number comes from the index, which has
    // an entry for a table even when it was too large for a grid.
    read.tables = static_cast<int>(preview.localSearchIndex()["tables_summary"].size());
    const Counts source = countSource(html);
    EXPECT_EQ(read, source);
    // The key is missing for files without tables, so a null pointer stands for zero grids. The
    // check also demands that each table of the corpus became a grid.
    const Json* grids = member(preview.document["meta_json"], "json_grid_preview");
    EXPECT_EQ(grids ? static_cast<int>((*grids)["grids"].size()) : 0, source.tables);
    EXPECT_TRUE(isNormalContentTree(readDirectly(html).body));
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace liro
