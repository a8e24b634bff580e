// The flat document the styled exports are written from: blocks in reading order with the quotes
// and list items around them, runs with their marks, and the grid section as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "export/rich_document_builder.h"
#include "rich_fixtures.h"

namespace liro {
namespace {

// Wraps a JSON array of block nodes, given as text, in a complete document record. The text goes
// through parseJson, so nesting too deep for the reader has to be put in afterwards.
Json documentWith(const char* blocks, Json meta = Json::object()) {
  return Json{{"id", "d"},
              {"title", "Plan 2027"},
              {"body_json", {{"type", "doc"}, {"content", parseJson(blocks)}}},
              {"meta_json", std::move(meta)}};
}

// Joins the runs and shows a hard break as a bar. Code blocks and tables keep their content in
// other fields, so they give an empty string here.
std::string textOf(const RichBlock& block) {
  std::string text;
  for (const RichRun& run : block.runs) text += run.hardBreak ? "|" : run.text;
  return text;
}

// An outer list with a nested list between two of its paragraphs shows how flat blocks still tell
// where they belong. List ids follow the order in which lists open: the ordered list is 1, the
// inner bullets 2 and the last list 3.
TEST(RichDocumentBuilder, ListsCarryTheirIdsNumbersAndMarkers) {
  const RichDocument flat = buildRichDocument(documentWith(R"([
    {"type":"orderedList","attrs":{"start":3},"content":[
      {"type":"listItem","content":[
        {"type":"paragraph","content":[{"type":"text","text":"three"}]},
        {"type":"bulletList","content":[
          {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"inner"}]}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"more of three"}]}]},
      {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"four"}]}]}]},
    {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"next"}]}]}]}])"));
  EXPECT_EQ(flat.title, "Plan 2027");
  // This has to stop the test on a mismatch, because the loop below uses the block index to read
  // the five expected rows.
  ASSERT_EQ(flat.blocks.size(), 5u);
  EXPECT_EQ(flat.listCount, 3);

  struct Expected {
    const char* text;
    int listDepth;
    bool ordered;
    std::int64_t listId, number;
    bool markerHere;
  };
  // The text "more of three" returns to list 1 with number 3 but no marker, since it continues an
  // item already marked. The next item counts on from the start value to 4.
  const Expected expected[] = {
      {"three", 1, true, 1, 3, true},   {"inner", 2, false, 2, 1, true}, {"more of three", 1, true, 1, 3, false},
      {"four", 1, true, 1, 4, true},    {"next", 1, false, 3, 1, true},
  };
  for (std::size_t i = 0; i < flat.blocks.size(); ++i) {
    const RichBlock& block = flat.blocks[i];
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(textOf(block), expected[i].text);
    EXPECT_EQ(block.listDepth(), expected[i].listDepth);
    // The innermost item is the one returned: for "inner" that is list 2, although list 1 also
    // surrounds it.
    const RichContainer* item = block.listItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ordered, expected[i].ordered);
    EXPECT_EQ(item->listId, expected[i].listId);
    EXPECT_EQ(item->number, expected[i].number);
    EXPECT_EQ(item->markerHere, expected[i].markerHere);
  }
  // The inner item's block is not the outer item's first: the outer marker stays with "three".
  EXPECT_FALSE(flat.blocks[1].containers[0].markerHere);
  // Containers run from the outside in, so index 0 is the outer ordered list, which keeps its
  // start value of 3.
  EXPECT_EQ(flat.blocks[0].containers[0].listStart, 3);
}

TEST(RichDocumentBuilder, KeepsBlocksMarksAndOnlyAcceptedLinks) {
  // The raw string needs the J delimiter because the script link's text contains a parenthesis
  // followed by a quote, which would end a plain raw string early.
  const RichDocument flat = buildRichDocument(documentWith(R"J([
    {"type":"heading","attrs":{"level":9},"content":[{"type":"text","text":"Deep"}]},
    {"type":"paragraph","content":[
      {"type":"text","text":"b","marks":[{"type":"bold"}]},
      {"type":"text","text":"i","marks":[{"type":"italic"},{"type":"strike"},{"type":"underline"}]},
      {"type":"hardBreak"},
      {"type":"text","text":"c","marks":[{"type":"code"}]},
      {"type":"text","text":"web","marks":[{"type":"link","attrs":{"href":"https://example.com/a?b=1","title":"Example"}}]},
      {"type":"text","text":"bad","marks":[{"type":"link","attrs":{"href":"javascript:alert(1)"}}]}]},
    {"type":"blockquote","content":[{"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"q"}]}]}]},
    {"type":"codeBlock","attrs":{"language":"cpp"},"content":[{"type":"text","text":"int a;\n  return a;"}]},
    {"type":"horizontalRule"},
    {"type":"paragraph"}])J"));
  ASSERT_EQ(flat.blocks.size(), 6u);
  EXPECT_EQ(flat.blocks[0].kind, RichBlock::Kind::Heading);
  EXPECT_EQ(flat.blocks[0].headingLevel, 6);  // normal form keeps levels 1-6

  const std::vector<RichRun>& runs = flat.blocks[1].runs;
  // Five text nodes and one hard break give six runs. The indexes below depend on that count.
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_TRUE(runs[0].bold);
  EXPECT_FALSE(runs[0].italic);
  // Several marks on one text node are gathered on a single run rather than splitting it.
  EXPECT_TRUE(runs[1].italic && runs[1].strike && runs[1].underline);
  EXPECT_TRUE(runs[2].hardBreak);
  EXPECT_TRUE(runs[3].code);
  EXPECT_EQ(runs[4].href, "https://example.com/a?b=1");
  EXPECT_EQ(runs[4].linkTitle, "Example");
  EXPECT_EQ(runs[5].text, "bad");
  // A refused destination costs the run its link but not its text.
  EXPECT_EQ(runs[5].href, "");

  // Nested quotes add no blocks of their own; they appear only as depth on the paragraph inside
  // them.
  EXPECT_EQ(flat.blocks[2].quoteDepth(), 2);
  EXPECT_EQ(flat.blocks[2].listItem(), nullptr);
  EXPECT_EQ(flat.blocks[3].kind, RichBlock::Kind::CodeBlock);
  EXPECT_EQ(flat.blocks[3].language, "cpp");
  // Code is held in its own field instead of runs, with the line break and the indentation kept.
  EXPECT_EQ(flat.blocks[3].code, "int a;\n  return a;");
  EXPECT_EQ(flat.blocks[4].kind, RichBlock::Kind::Rule);
  EXPECT_EQ(flat.blocks[5].kind, RichBlock::Kind::Paragraph);
  // A paragraph without content still becomes a block, so empty lines are not lost.
  EXPECT_TRUE(flat.blocks[5].runs.empty());
}

TEST(RichDocumentBuilder, WritesTheGridSectionAsTables) {
  const RichDocument flat = buildRichDocument(documentWith("[]", rich_fixtures::budgetGridMeta()));

  std::vector<std::string> texts;
  // Points into flat.blocks, so it stays valid only while that vector is unchanged.
  const RichBlock* table = nullptr;
  for (const RichBlock& block : flat.blocks) {
    if (block.kind == RichBlock::Kind::Table) table = &block;
    // Each block is summed up as kind, heading level and text. The kind is the enum's number: 0 is
    // a paragraph, 1 a heading and 4 a table, so reordering the enum changes the expected strings.
    texts.push_back(std::to_string(static_cast<int>(block.kind)) + ":" + std::to_string(block.headingLevel) + ":" +
                    textOf(block));
  }
  const std::vector<std::string> expected = {
      "0:0:",  // the empty body's one empty paragraph
      "1:2:JSON Grid Export",
      "1:3:Budget",
      "0:0:Budget: 2 rows",
      "0:0:Status: warning | 0 formulas | 0 blocked cells",
      "4:0:",
      "0:0:Issues:",
      "0:0:B2: Check it",
  };
  EXPECT_EQ(texts, expected);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->headerRows, 1);
  // The header row holds a hash and the column letters, and each later row begins with its row
  // number. The cost is compared as display text, with currency sign and thousands comma.
  const std::vector<std::vector<std::string>> rows = {{"#", "A", "B"}, {"1", "Item", "Cost"}, {"2", "Rent", "$1,234.5"}};
  EXPECT_EQ(table->cells, rows);
  // The issue line is a list item that carries its own marker, while the "Issues:" line before it
  // is an ordinary paragraph.
  ASSERT_NE(flat.blocks.back().listItem(), nullptr);
  EXPECT_TRUE(flat.blocks.back().listItem()->markerHere);
}

// With 20000 nested quotes, a walk that called itself once for each level could run out of stack.
// The result must still be one block that records every level.
TEST(RichDocumentBuilder, DeepNestingCostsNoCallStack) {
  constexpr int kDepth = 20000;
  Json document = documentWith("[]");
  // Built by hand: the JSON reader bounds its own nesting.
  Json node = {{"type", "paragraph"}, {"content", Json::array({{{"type", "text"}, {"text", "deep"}}})}};
  // Builds from the inside out: each pass wraps the current node in one more quote. Moving the
  // node hands the growing tree over instead of asking for a copy at every level.
  for (int i = 0; i < kDepth; ++i) node = Json{{"type", "blockquote"}, {"content", Json::array({std::move(node)})}};
  document["body_json"]["content"] = Json::array({std::move(node)});
  const RichDocument flat = buildRichDocument(document);
  ASSERT_EQ(flat.blocks.size(), 1u);
  EXPECT_EQ(flat.blocks[0].quoteDepth(), kDepth);
  EXPECT_EQ(textOf(flat.blocks[0]), "deep");
}

TEST(RichDocumentBuilder, WordsComeFromTitleRunsCodeAndCells) {
  RichDocument flat;
  flat.title = "Quarterly plan";
  RichBlock paragraph;
  // The new runs start out empty, so each line below sets only the field that matters for its run.
  paragraph.runs.resize(4);
  paragraph.runs[0].text = "Hel";
  paragraph.runs[1].text = "lo wor";
  paragraph.runs[2].hardBreak = true;
  paragraph.runs[3].text = "ld";
  RichBlock code;
  code.kind = RichBlock::Kind::CodeBlock;
  // A tab, a newline and a no-break space (C2 A0) must each separate words.
  code.code = "int\tx;\n안녕\xC2\xA0하세요";
  RichBlock table;
  table.kind = RichBlock::Kind::Table;
  table.cells = {{"a b", ""}};
  flat.blocks = {paragraph, code, table};
  // Words join across runs, so "Hel" and "lo wor" give "Hello" and "wor", but the hard break keeps
  // "wor" and "ld" apart. The title comes first, the blocks follow in order, and the empty cell
  // adds nothing.
  const std::vector<std::string> expected = {"Quarterly", "plan", "Hello", "wor", "ld", "int", "x;", "안녕", "하세요",
                                             "a", "b"};
  EXPECT_EQ(richDocumentWords(flat), expected);
}

}  // namespace
}  // namespace liro
