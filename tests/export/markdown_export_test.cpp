/*
 * Pins down the Markdown that document bodies and grid previews are exported as, mostly by exact
 * string. Small builders make the JSON node trees; renderBodyMarkdown turns them into text, and
 * many tests pass that text on to renderMarkdownHtml or the importer to show that it reads back
 * with the same structure. The default flavour escapes paragraph text that would begin another
 * block and lengthens code fences, while MarkdownFlavor::Lines leaves both alone. The grid tests
 * build evaluations under meta_json and check the section that renderGridSection writes and
 * renderExportMarkdown puts after the body.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "export/export.h"
#include "export/markdown_export.h"
#include "export/markdown_html.h"
#include "import/import_pipeline.h"
#include "test_support.h"

namespace liro {
namespace {

// Leaves the marks key out when no marks are given, so unmarked text has only its type and text.
Json text(const std::string& value, Json marks = nullptr) {
  Json node = {{"type", "text"}, {"text", value}};
  if (!marks.is_null()) node["marks"] = std::move(marks);
  return node;
}
// A null argument leaves its key out, but an empty array is kept. So node("paragraph") has no
// content key, while node("bulletList", Json::array()) has an empty one, and the tests rely on
// both shapes.
Json node(const std::string& type, Json content = nullptr, Json attrs = nullptr) {
  Json n = {{"type", type}};
  if (!attrs.is_null()) n["attrs"] = std::move(attrs);
  if (!content.is_null()) n["content"] = std::move(content);
  return n;
}
Json paragraph(const std::string& value) { return node("paragraph", Json::array({text(value)})); }
Json doc(Json blocks) { return node("doc", std::move(blocks)); }
Json item(Json blocks) { return node("listItem", std::move(blocks)); }

// One row of the body table. The name ends up in the GoogleTest name, so it has to be unique and
// made of letters and digits.
struct BodyCase {
  const char* name;
  Json body;
  std::string expected;
};

class BodyMarkdown : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyMarkdown, RendersAsExpected) { EXPECT_EQ(renderBodyMarkdown(GetParam().body), GetParam().expected); }

// Some expected texts are easy to take for mistakes. Heading level 5 is written with three hashes,
// and a level given as the string "2" counts as level 1. Ordered items are all written as "1."
// whatever the start attribute says. Links and underlines keep only their text. An empty paragraph
// becomes &nbsp;, an empty list leaves nothing, and a blank line follows a list or quote only when
// a paragraph comes next.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BodyMarkdown,
    ::testing::Values(
        BodyCase{"EmptyParagraph", doc(Json::array({node("paragraph")})), "&nbsp;"},
        BodyCase{"TwoParagraphs", doc(Json::array({paragraph("a"), paragraph("b")})), "a\n\nb"},
        BodyCase{"HeadingLevel5", doc(Json::array({node("heading", Json::array({text("H")}), {{"level", 5}})})), "### H"},
        BodyCase{"HeadingLevelText", doc(Json::array({node("heading", Json::array({text("H")}), {{"level", "2"}})})), "# H"},
        BodyCase{"HeadingLevel2", doc(Json::array({node("heading", Json::array({text("H")}), {{"level", 2}}), paragraph("p")})),
                 "## H\np"},
        BodyCase{"OrderedListStart4",
                 doc(Json::array({node("orderedList", Json::array({item(Json::array({paragraph("a")})), item(Json::array({paragraph("b")}))}),
                                       {{"start", 4}})})),
                 "1. a\n1. b"},
        BodyCase{"NestedBulletList",
                 doc(Json::array({node("bulletList",
                                       Json::array({item(Json::array(
                                           {paragraph("a"), node("bulletList", Json::array({item(Json::array({paragraph("b")}))}))}))}))})),
                 "- a\n  \n    - b"},
        BodyCase{"EmptyList", doc(Json::array({node("bulletList", Json::array()), paragraph("x")})), "x"},
        BodyCase{"Blockquote", doc(Json::array({node("blockquote", Json::array({paragraph("a"), paragraph("b")}))})), "> a\n> \n> b"},
        BodyCase{"CodeBlock",
                 doc(Json::array({node("codeBlock", Json::array({text("x = 1"), text("\ny")}), {{"language", "py"}})})),
                 "```py\nx = 1\ny\n```"},
        BodyCase{"CodeBlockNullLanguage", doc(Json::array({node("codeBlock", Json::array({text("a")}), {{"language", nullptr}})})),
                 "```\na\n```"},
        BodyCase{"RuleBetween", doc(Json::array({paragraph("a"), node("horizontalRule"), paragraph("b")})), "a\n\n\n---\nb"},
        BodyCase{"HardBreak", doc(Json::array({node("paragraph", Json::array({text("a"), node("hardBreak"), text("b")}))})), "a  \nb"},
        BodyCase{"BoldThenItalic",
                 doc(Json::array({node("paragraph", Json::array({text("w", Json::array({{{"type", "bold"}}, {{"type", "italic"}}}))}))})),
                 "***w***"},
        BodyCase{"StrikeAndCode",
                 doc(Json::array({node("paragraph", Json::array({text("s", Json::array({{{"type", "strike"}}})), text(" "),
                                                                 text("c", Json::array({{{"type", "code"}}}))}))})),
                 "~~s~~ `c`"},
        BodyCase{"LinkAndUnderlineKeepText",
                 doc(Json::array({node("paragraph",
                                       Json::array({text("site", Json::array({{{"type", "link"}, {"attrs", {{"href", "https://x"}}}}})),
                                                    text(" u", Json::array({{{"type", "underline"}}}))}))})),
                 "site u"},
        BodyCase{"UnknownNodeUsesChildren", doc(Json::array({node("callout", Json::array({paragraph("in")}))})), "in"},
        BodyCase{"MissingTextAndContent", doc(Json::array({node("paragraph", Json::array({{{"type", "text"}}})), node("mystery")})),
                 "&nbsp;"},
        BodyCase{"RawHtmlIsNotEscaped", doc(Json::array({paragraph("<b>x</b>")})), "<b>x</b>"},
        BodyCase{"NotADocument", Json("text"), ""},
        BodyCase{"ParagraphAfterBulletList",
                 doc(Json::array({node("bulletList", Json::array({item(Json::array({paragraph("a")}))})), paragraph("after list")})),
                 "- a\n\nafter list"},
        BodyCase{"ParagraphAfterOrderedList",
                 doc(Json::array({node("orderedList", Json::array({item(Json::array({paragraph("a")}))})), paragraph("after list")})),
                 "1. a\n\nafter list"},
        BodyCase{"ParagraphAfterQuote",
                 doc(Json::array({node("blockquote", Json::array({paragraph("q")})), paragraph("after quote")})),
                 "> q\n\nafter quote"},
        BodyCase{"ParagraphAfterNestedListInsideItem",
                 doc(Json::array({node("bulletList",
                                       Json::array({item(Json::array({paragraph("a"),
                                                                      node("bulletList", Json::array({item(Json::array({paragraph("b")}))})),
                                                                      paragraph("c")}))}))})),
                 "- a\n  \n    - b\n  \n  c"},
        BodyCase{"HeadingAfterListStaysAdjacent",
                 doc(Json::array({node("bulletList", Json::array({item(Json::array({paragraph("a")}))})),
                                  node("heading", Json::array({text("H")}), {{"level", 2}})})),
                 "- a\n## H"},
        BodyCase{"ListAfterQuoteStaysAdjacent",
                 doc(Json::array({node("blockquote", Json::array({paragraph("q")})),
                                  node("bulletList", Json::array({item(Json::array({paragraph("a")}))}))})),
                 "> q\n- a"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the exported HTML (and the preview) make of the Markdown: a paragraph after a list or a
// quote stays a paragraph of its own.
TEST(BodyMarkdown, ParagraphAfterListOrQuoteReadsBackAsItsOwnParagraph) {
  // Without the blank line before it, "after list" would be read as a lazy continuation of the
  // item's paragraph, and "after quote" as part of the quote. Rendering to HTML shows the
  // separation that the Markdown text alone only suggests.
  const Json body = doc(Json::array({node("bulletList", Json::array({item(Json::array({paragraph("item")}))})),
                                     paragraph("after list"), node("blockquote", Json::array({paragraph("quoted")})),
                                     paragraph("after quote")}));
  EXPECT_EQ(renderMarkdownHtml(renderBodyMarkdown(body)),
            "<ul>\n<li>item</li>\n</ul>\n<p>after list</p>\n<blockquote>\n<p>quoted</p>\n</blockquote>\n"
            "<p>after quote</p>\n");
}

// Builds the expected HTML for plain text. It goes through the input once, one character at a
// time, so the ampersands it adds are not escaped again; apostrophes stay as they are.
std::string htmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// A paragraph whose text begins the way another block does stays that paragraph: a backslash
// goes before the character that would begin the block, and text that only looks alike is
// written as it is.
TEST(BodyMarkdown, ParagraphTextThatWouldBeginABlockIsEscapedThereOnly) {
  // The rows come in three groups: text that needs a backslash, text that only resembles a block
  // start, and inline markup that is left to work. The near misses sit just past a CommonMark
  // limit: seven hashes instead of six, ten digits instead of nine, two dashes instead of three,
  // or a backtick in the info string of a backtick fence.
  struct Case {
    const char* text;
    const char* markdown;
    // Set for rows whose stars, backticks or brackets become tags, since their HTML cannot equal
    // the escaped source text. Only the Markdown is compared for them.
    bool inlineMarkup = false;  // the HTML holds more than the text
  } cases[] = {
      {"# Plan", "\\# Plan"},
      {"###### six", "\\###### six"},
      {"#", "\\#"},
      {"> quoted", "\\> quoted"},
      {"- item", "\\- item"},
      {"+ item", "\\+ item"},
      {"* item", "\\* item"},
      {"-", "\\-"},
      {"1. first", "1\\. first"},
      {"2024. a good year", "2024\\. a good year"},
      {"3) third", "3\\) third"},
      {"```js", "\\```js"},
      {"~~~", "\\~~~"},
      {"---", "\\---"},
      {"* * *", "\\* * *"},
      {"___", "\\___"},
      {"| a | b |", "\\| a | b |"},
      {"[note]: https://example.com", "\\[note]: https://example.com"},
      {"#hashtag", "#hashtag"},
      {"####### seven", "####### seven"},
      {"a - b", "a - b"},
      {"-5 degrees", "-5 degrees"},
      {"--", "--"},
      {"1.5 million", "1.5 million"},
      {"1234567890. ten digits", "1234567890. ten digits"},
      {"```a`b", "```a`b"},
      {"| a", "| a"},
      {"=", "="},
      {"*emphasis*", "*emphasis*", true},
      {"``code``", "``code``", true},
      {"[link](https://example.com)", "[link](https://example.com)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text is the only block of its document, so its first line is where another block could
    // begin. Later lines follow different rules and are covered by the next test.
    const std::string markdown = renderBodyMarkdown(doc(Json::array({paragraph(c.text)})));
    EXPECT_EQ(markdown, c.markdown);
    // A CommonMark reader sees one paragraph holding the text.
    if (!c.inlineMarkup) EXPECT_EQ(renderMarkdownHtml(markdown), "<p>" + htmlText(c.text) + "</p>\n");
  }
}

// What must be escaped depends on where a line stands. After a line of text, "-" or "==" would
// turn that text into a heading, and "1. b" would begin a list. "2. b" and a lone "*" cannot
// interrupt a paragraph, so they stay unescaped there, although "2024. a good year" at the start
// of a paragraph is escaped.
TEST(BodyMarkdown, EveryLineOfAParagraphInAnyContainerStaysText) {
  const Json bold = Json::array({{{"type", "bold"}}});
  const Json hardBreak = node("hardBreak");
  const Json bulletItemHeading =
      doc(Json::array({node("bulletList", Json::array({item(Json::array({paragraph("# x")}))}))}));
  struct Case {
    const char* name;
    Json body;
    std::string markdown;
    std::string html;
  } cases[] = {
      {"heading after a hard break", doc(Json::array({node("paragraph", Json::array({text("a"), hardBreak, text("# b")}))})),
       "a  \n\\# b", "<p>a<br>\n# b</p>\n"},
      {"a rule after a hard break would underline", doc(Json::array({node("paragraph", Json::array({text("a"), hardBreak, text("-")}))})),
       "a  \n\\-", "<p>a<br>\n-</p>\n"},
      {"so would equals signs", doc(Json::array({node("paragraph", Json::array({text("a"), hardBreak, text("==")}))})),
       "a  \n\\==", "<p>a<br>\n==</p>\n"},
      {"an item numbered 1 interrupts", doc(Json::array({node("paragraph", Json::array({text("a"), hardBreak, text("1. b")}))})),
       "a  \n1\\. b", "<p>a<br>\n1. b</p>\n"},
      {"another number does not", doc(Json::array({node("paragraph", Json::array({text("a"), hardBreak, text("2. b")}))})),
       "a  \n2. b", "<p>a<br>\n2. b</p>\n"},
      {"nor does a star alone", doc(Json::array({node("paragraph", Json::array({text("a"), hardBreak, text("*")}))})),
       "a  \n*", "<p>a<br>\n*</p>\n"},
      {"a line break inside the text", doc(Json::array({paragraph("a\n> b\n- c")})), "a\n\\> b\n\\- c",
       "<p>a<br>\n&gt; b<br>\n- c</p>\n"},
      {"a line begun across two texts", doc(Json::array({node("paragraph", Json::array({text("1"), text(". x")}))})),
       "1\\. x", "<p>1. x</p>\n"},
      {"inside a list item", bulletItemHeading, "- \\# x", "<ul>\n<li># x</li>\n</ul>\n"},
      {"inside a quote", doc(Json::array({node("blockquote", Json::array({paragraph("- x")}))})), "> \\- x",
       "<blockquote>\n<p>- x</p>\n</blockquote>\n"},
      {"bold text begins with its marks", doc(Json::array({node("paragraph", Json::array({text("# x", bold)}))})), "**# x**",
       "<p><strong># x</strong></p>\n"},
      {"a heading's own text is left alone", doc(Json::array({node("heading", Json::array({text("# x")}), {{"level", 1}})})),
       "# # x", "<h1># x</h1>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string markdown = renderBodyMarkdown(c.body);
    // The Markdown check shows that the backslash is placed only where needed; the HTML check
    // shows that a reader then sees the intended text. In the HTML a plain line feed inside a text
    // appears as <br>, just like a hard break.
    EXPECT_EQ(markdown, c.markdown);
    EXPECT_EQ(renderMarkdownHtml(markdown), c.html);
  }
}

Json codeBlock(Json texts, Json attrs = nullptr) { return node("codeBlock", std::move(texts), std::move(attrs)); }

// A closing fence needs at least as many backticks as the opening one, so the writer uses one more
// than the longest line in the code that could close it: a line of five backticks gives a fence of
// six. Lines indented by four spaces, or with other text beside the backticks, cannot close a
// fence and leave it at three.
TEST(BodyMarkdown, ACodeBlockFenceOutrunsEveryFenceLineInItsCode) {
  struct Case {
    const char* name;
    Json texts;
    std::string markdown;
  } cases[] = {
      {"a fence line inside", Json::array({text("a\n```\nb")}), "````\na\n```\nb\n````"},
      {"a longer one, indented three, spaces after", Json::array({text("x\n   `````  \ny")}), "``````\nx\n   `````  \ny\n``````"},
      {"a fence line made of two texts", Json::array({text("x\n``"), text("`")}), "````\nx\n```\n````"},
      {"indented four it is code already", Json::array({text("x\n    ```")}), "```\nx\n    ```\n```"},
      {"backticks with text close nothing", Json::array({text("```js\nx ``` y")}), "```\n```js\nx ``` y\n```"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The heading after the code block shows where the fence closes. If a line inside the code
    // closed it early, the rest of the code and this heading would be read differently.
    const std::string markdown = renderBodyMarkdown(doc(Json::array({codeBlock(c.texts), node("heading", Json::array({text("After")}), {{"level", 2}})})));
    EXPECT_EQ(markdown, c.markdown + "\n\n## After");
    // The code is the joined text of all the nodes, since a fence line may be split between two of
    // them, as in "x\n``" followed by "`".
    std::string code;
    for (const Json& t : c.texts) code += t["text"].get<std::string>();
    // The extra line feed before </code> is the one that ends the last code line ahead of the
    // closing fence.
    EXPECT_EQ(renderMarkdownHtml(markdown), "<pre><code>" + htmlText(code) + "\n</code></pre>\n<h2>After</h2>\n");
  }
  // A language name goes after the longer fence and has no effect on its length.
  EXPECT_EQ(renderBodyMarkdown(doc(Json::array({codeBlock(Json::array({text("```")}), {{"language", "md"}})}))),
            "````md\n```\n````");
}

// The writers that read the Markdown line by line get it as before: no backslashes, three
// backticks.
TEST(BodyMarkdown, TheLineFlavourKeepsTextAndFencesAsTheyAre) {
  const Json body = doc(Json::array({paragraph("- not a list"), codeBlock(Json::array({text("a\n```")}))}));
  EXPECT_EQ(renderBodyMarkdown(body, MarkdownFlavor::Lines), "- not a list\n\n\n```\na\n```\n```");
  const Json document = {{"id", "d"}, {"title", "T"}, {"body_json", body}, {"meta_json", Json::object()}};
  EXPECT_EQ(renderExportMarkdown(document, MarkdownFlavor::Lines), "- not a list\n\n\n```\na\n```\n```");
  const ExportResult pdf = buildExport(document, ExportFormat::Pdf);
  const std::string& bytes = pdf.content;
  // Tj is the PDF operator that shows a string, so this finds the paragraph as drawn, without a
  // backslash. It works only while the page content is written uncompressed.
  EXPECT_NE(bytes.find("(- not a list) Tj"), std::string::npos);
  EXPECT_EQ(bytes.find("````"), std::string::npos);
  EXPECT_EQ(renderExportMarkdown(document), "\\- not a list\n\n\n````\na\n```\n````");
}

// Export and import again: every heading and code block comes back, in order. (Two lists in a
// row come back as one, which the export does on purpose; paragraphs keep their backslashes.)
std::vector<std::string> headingsAndCode(const Json& body) {
  // Looks only at top-level blocks and takes only the first text node of each, which is enough to
  // compare order and wording but would miss a change in later text nodes. A level 2 heading
  // "Next" becomes "heading Next"; the level is not recorded.
  std::vector<std::string> outline;
  for (const Json& block : body["content"]) {
    std::string line = block["type"].get<std::string>();
    if (line != "heading" && line != "codeBlock") continue;
    line += ' ';
    // A block without content still gives an entry, the type and a space, so an empty code block
    // counts in the comparison.
    if (block.contains("content")) line += block["content"][0]["text"].get<std::string>();
    outline.push_back(std::move(line));
  }
  return outline;
}

Json importMarkdown(const std::string& name, std::string bytes) {
  ImportFile file;
  file.name = name;
  file.bytes = std::move(bytes);
  // The size is taken from the member after the move, because the bytes parameter no longer holds
  // the data by then.
  file.size = file.bytes.size();
  return importLocalDocument(file).document;
}

TEST(BodyMarkdown, ExportedMarkdownImportsBackToTheSameHeadingsAndCode) {
  // The code holds both a heading-like line and a fence line. With a fence of three backticks the
  // block would end at the inner one, and "still code" would come back as a paragraph.
  const Json body = doc(Json::array({node("heading", Json::array({text("Changes")}), {{"level", 2}}),
                                     codeBlock(Json::array({text("## not a heading\n```\nstill code")})),
                                     node("heading", Json::array({text("Next")}), {{"level", 2}}), paragraph("end")}));
  const Json imported = importMarkdown("changes.md", renderBodyMarkdown(body));
  EXPECT_EQ(headingsAndCode(imported["body_json"]),
            (std::vector<std::string>{"heading Changes", "codeBlock ## not a heading\n```\nstill code", "heading Next"}));

  // A real document whose examples are code blocks holding fences of their own.
  const auto path = test::corpusDir() / "markdown" / "commonmark-spec.txt";
  // The skip comes after the checks above, so the small round trip runs even where the corpus file
  // is absent.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "not found: " << path;
  // The first import is the reference, not the file itself. Comparing it with the import of its
  // own export leaves out whatever the importer changes when it first reads the file.
  const Json first = importMarkdown("examples.md", test::readText(path));
  const Json document = {{"id", "d"}, {"title", "T"}, {"body_json", first["body_json"]}, {"meta_json", Json::object()}};
  const Json second = importMarkdown("examples.md", renderExportMarkdown(document));
  const auto before = headingsAndCode(first["body_json"]);
  const auto after = headingsAndCode(second["body_json"]);
  // These floors keep the comparison below from passing on two nearly empty outlines, for instance
  // if the importer stopped recognising fences.
  EXPECT_GE(std::count_if(before.begin(), before.end(), [](const std::string& b) { return b.rfind("heading", 0) == 0; }), 40);
  EXPECT_GE(std::count_if(before.begin(), before.end(), [](const std::string& b) { return b.rfind("codeBlock", 0) == 0; }), 600);
  EXPECT_EQ(after.size(), before.size());
  // Stops at the shorter outline so that a size mismatch, which does not end the test, cannot run
  // past the end. The ASSERT inside reports the first differing block and stops, since one lost
  // block would shift all that follow.
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    ASSERT_EQ(after[i], before[i]) << "block " << i;
  }
}

// A discarded value means that the cell has no raw_value key at all, as for a pure formula cell. A
// null is different: it is stored as a null raw_value. Keys in extra are written last and would
// replace address or raw_value if they had the same name.
Json cell(const std::string& address, Json raw, Json extra = Json::object()) {
  Json c = {{"address", address}};
  if (!raw.is_discarded()) c["raw_value"] = std::move(raw);
  for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
  return c;
}

// Puts the grids where the exporter looks for them, under meta_json, json_grid_preview, grids.
// Without a body the document gets one paragraph, "Body", so a test can see where the section
// joins the text.
Json documentWithGrids(Json grids, Json body = nullptr) {
  return {{"id", "d"},
          {"title", "T"},
          {"body_json", body.is_null() ? doc(Json::array({paragraph("Body")})) : body},
          {"meta_json", {{"json_grid_preview", {{"grids", std::move(grids)}}}}}};
}

// The addresses "b1" and " b2 " must land in column B despite the lower case and the spaces, while
// "A0" names no row and is dropped. The formula cell shows its formatted result and then the
// formula: 2469 in dollars with =B2*2 gives "$2,469 (=B2*2)".
TEST(GridSection, WritesTheFullSectionForOneGrid) {
  Json evaluation = {
      {"grid_id", "ai-output-grid-1"},
      {"sheets", Json::array({{{"sheet_id", "sheet-1"},
                               {"name", "Table 1"},
                               {"cells", Json::array({cell("A1", "Item"), cell("b1", "Cost"), cell("A2", "Rent"),
                                                      cell(" b2 ", 1234.5, {{"display_format", "currency_usd"}}),
                                                      cell("A3", "Total"),
                                                      cell("B3", Json(Json::value_t::discarded),
                                                           {{"formula", "=B2*2"}, {"computed_value", 2469}, {"display_format", "currency_usd"}}),
                                                      cell("A0", "skipped")})}}})},
      {"validation_report", {{"status", "ok"}, {"issues", Json::array()}}},
      {"calculation_audit", {{"formula_count", 1}, {"blocked_cell_count", 0}}}};
  Json document = documentWithGrids(Json::array({{{"summary", "Table 1: 3 rows, 2 columns, 1 formulas, 0 blocked cells"},
                                                  {"evaluation", evaluation}}}));
  const std::string expected =
      "## JSON Grid Export\n"
      "\n"
      "### Table 1\n"
      "\n"
      "Table 1: 3 rows, 2 columns, 1 formulas, 0 blocked cells\n"
      "\n"
      "Status: ok | 1 formulas | 0 blocked cells\n"
      "\n"
      "| # | A | B |\n"
      "| --- | --- | --- |\n"
      "| 1 | Item | Cost |\n"
      "| 2 | Rent | $1,234.5 |\n"
      "| 3 | Total | $2,469 (=B2*2) |";
  EXPECT_EQ(renderGridSection(document), expected);
  EXPECT_EQ(renderExportMarkdown(document), "Body\n\n" + expected);
}

// Columns and rows are sorted by position, not as text: AA comes after C, and row 10 after row 9.
// Rows and columns without cells are left out. An issue without a sheet_id is listed under both
// sheets, one for "other" under neither, and one with an empty message and no code leaves a bare
// dash. Without calculation_audit both counts are 0. The second sheet has no name and no cells, so
// its sheet_id is the heading and no table follows.
TEST(GridSection, SheetsIssuesBlockedCellsAndEscapes) {
  Json evaluation = {
      {"grid_id", "g"},
      {"sheets", Json::array({{{"sheet_id", "s1"},
                               {"name", "First\r\nSheet"},
                               {"cells", Json::array({cell("AA1", "wide"), cell("B1", "a|b\nc\\d"),
                                                      cell("B2", Json(Json::value_t::discarded),
                                                           {{"formula", "=1/0"}, {"status", "blocked"}}),
                                                      cell("C2", Json(Json::value_t::discarded),
                                                           {{"formula", "=X"}, {"computed_value", 3}, {"error_code", "bad_ref"}}),
                                                      cell("B10", true), cell("B9", nullptr, {{"computed_value", 0.5},
                                                                                              {"display_format", "percent"}})})}},
                              {{"sheet_id", "s2"}, {"cells", Json::array()}}})},
      {"validation_report",
       {{"status", "blocked"},
        {"issues", Json::array({{{"code", "division_by_zero"}, {"sheet_id", "s1"}, {"address", "B2"}, {"message", "Division by zero"}},
                                {{"code", "general"}},
                                {{"sheet_id", "s2"}, {"message", ""}},
                                {{"sheet_id", "other"}, {"message", "elsewhere"}}})}}}};
  // With an empty body the export must equal the section alone, with no blank lines in front.
  Json document = documentWithGrids(Json::array({{{"evaluation", evaluation}}}), doc(Json::array()));
  const std::string expected =
      "## JSON Grid Export\n"
      "\n"
      "### g\n"
      "\n"
      "Status: blocked | 0 formulas | 0 blocked cells\n"
      "\n"
      "#### First Sheet\n"
      "\n"
      "| # | B | C | AA |\n"
      "| --- | --- | --- | --- |\n"
      "| 1 | a\\|b<br>c\\\\d |  | wide |\n"
      "| 2 | =1/0 [blocked] | 3 (=X) [bad_ref] |  |\n"
      "| 9 | 50% |  |  |\n"
      "| 10 | TRUE |  |  |\n"
      "\n"
      "Issues:\n"
      "- B2: Division by zero (division_by_zero)\n"
      "- general\n"
      "\n"
      "#### s2\n"
      "\n"
      "Issues:\n"
      "- general\n"
      "-";
  EXPECT_EQ(renderGridSection(document), expected);
  EXPECT_EQ(renderExportMarkdown(document), expected);
}

// One malformed part drops the whole grid: an array as a raw_value, a string as the validation
// report, or an entry that is not an object. The usable grid is last of the four but is still
// called "Table 1", and its summary ": no name" offers no title yet is printed as its own line.
TEST(GridSection, NamesFallBackAndUnusableGridsAreSkipped) {
  Json good = {{"grid_id", ""}, {"sheets", Json::array({{{"sheet_id", "s"}, {"cells", Json::array({cell("A1", 1)})}}})}};
  Json badCell = good;
  badCell["sheets"][0]["cells"][0]["raw_value"] = Json::array({1});
  Json badReport = good;
  badReport["validation_report"] = "ok";
  Json document = documentWithGrids(Json::array({{{"evaluation", badCell}},
                                                 {{"evaluation", badReport}},
                                                 "not a grid",
                                                 {{"summary", ": no name"}, {"evaluation", good}}}));
  const std::string section = renderGridSection(document);
  EXPECT_NE(section.find("### Table 1\n"), std::string::npos) << section;
  EXPECT_NE(section.find(": no name\n"), std::string::npos);
  EXPECT_EQ(section.find("Table 2"), std::string::npos);

  // When no grid can be used the result is an empty string, without even the section heading, so
  // the full export in the last check is just the body.
  EXPECT_EQ(renderGridSection(documentWithGrids(Json::array({{{"evaluation", badCell}}}))), "");
  EXPECT_EQ(renderGridSection(Json{{"meta_json", {{"json_grid_preview", Json::array()}}}}), "");
  EXPECT_EQ(renderGridSection(Json{{"meta_json", Json::object()}}), "");
  EXPECT_EQ(renderExportMarkdown(documentWithGrids(Json::array({{{"evaluation", badCell}}}))), "Body");
}

struct ValueCase {
  Json value;
  const char* format;
  const char* expected;
};

TEST(GridSection, FormatsCellValues) {
  // Currency formats group the digits, while a number without a format does not: 1234567 stays as
  // it is. Percent multiplies by 100 and rounds, so two thirds becomes 66.6667%. Booleans and text
  // ignore the format.
  const ValueCase cases[] = {
      {nullptr, "", ""},
      {true, "", "TRUE"},
      {false, "percent", "FALSE"},
      {0.5, "percent", "50%"},
      {1234.5, "currency_usd", "$1,234.5"},
      {1000, "currency_krw", "KRW 1,000"},
      {1234567, "", "1234567"},
      {0.1, "", "0.1"},
      {1e21, "", "1e+21"},
      {2.0 / 3.0, "percent", "66.6667%"},
      {"text", "currency_usd", "text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatExportCellValue(&c.value, c.format), c.expected) << c.value << " " << c.format;
  }
  // A null pointer stands for an absent value and gives the same empty text as a JSON null.
  EXPECT_EQ(formatExportCellValue(nullptr, ""), "");
  // JSON text cannot express infinity, but a Json value built from a double can hold it. The
  // result depends on the format: "NaN" without one, and a dollar sign with a three-byte UTF-8
  // character for currency_usd.
  const Json infinite = std::numeric_limits<double>::infinity();
  EXPECT_EQ(formatExportCellValue(&infinite, ""), "NaN");
  EXPECT_EQ(formatExportCellValue(&infinite, "currency_usd"), "$\xE2\x88\x9E");
}

}  // namespace
}  // namespace liro
