// The editor's schema over content trees: what normalising makes of any value, the check that a
// tree is in normal form already, and normalising a body piece by piece.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/content_tree.h"
#include "model/document.h"

namespace {

using liro::Json;

// Compact builders of trees in normal form.
std::string p(const std::string& inlines = "") {
  // With no inlines the content member is left out rather than written as an empty list.
  // Normalising drops an empty content list too, as the heading with "content":[] shows in the
  // cases below.
  return inlines.empty() ? R"({"type":"paragraph"})" : R"({"type":"paragraph","content":[)" + inlines + "]}";
}
// The value is quoted here, so callers pass real characters, such as a line feed, and still get
// valid JSON. The marks are spliced in untouched: they must be ready JSON objects, joined by
// commas and in the order under test.
std::string tx(const std::string& value, const std::string& marks = "") {
  std::string node = R"({"type":"text","text":)" + liro::quoteJsonString(value);
  if (!marks.empty()) node += R"(,"marks":[)" + marks + "]";
  return node + "}";
}
std::string mark(const std::string& type) { return R"({"type":")" + type + "\"}"; }
// href is a piece of JSON, not a plain string: pass it with its own quotes, or pass null for a
// link that has none. The other attributes are the defaults that normalising fills in, in the
// order it writes them.
std::string linkMark(const std::string& href) {
  return R"({"type":"link","attrs":{"href":)" + href +
         R"(,"target":"_blank","rel":"noopener noreferrer nofollow","class":null,"title":null}})";
}
const std::string br = R"({"type":"hardBreak"})";
const std::string hr = R"({"type":"horizontalRule"})";
// Attrs must come before content, since results are compared as text and a heading with the two
// swapped is not normal. The level is not clamped here, so h(7, ...) can build a heading that the
// check has to refuse.
std::string h(int level, const std::string& inlines = "") {
  std::string node = R"({"type":"heading","attrs":{"level":)" + std::to_string(level) + "}";
  if (!inlines.empty()) node += R"(,"content":[)" + inlines + "]";
  return node + "}";
}
// Unlike p and h, this writes content even for an empty argument. For a normal item, pass at least
// one block and let the first be a paragraph: an item that opens with a list gets an empty
// paragraph put in front.
std::string li(const std::string& blocks) { return R"({"type":"listItem","content":[)" + blocks + "]}"; }
std::string ul(const std::string& items) { return R"({"type":"bulletList","content":[)" + items + "]}"; }
// Start and type are spliced in as JSON, so a string needs its own quotes: "3" with R"("a")" gives
// the number 3 and the string "a", and the defaults give 1 and null.
std::string ol(const std::string& items, const std::string& start = "1", const std::string& type = "null") {
  return R"({"type":"orderedList","attrs":{"start":)" + start + R"(,"type":)" + type + R"(},"content":[)" + items +
         "]}";
}
std::string quote(const std::string& blocks) { return R"({"type":"blockquote","content":[)" + blocks + "]}"; }
// The body is plain text that tx quotes into a single node without marks, while language is JSON
// and needs quotes around a name. An empty body gives no content member at all.
std::string code(const std::string& body, const std::string& language = "null") {
  std::string node = R"({"type":"codeBlock","attrs":{"language":)" + language + "}";
  if (!body.empty()) node += R"(,"content":[)" + tx(body) + "]";
  return node + "}";
}
// Content is written even when there are no blocks, which is how the "an empty doc" case gets a
// doc that the check refuses.
std::string docText(const std::string& blocks) { return "{\"type\":\"doc\",\"content\":[" + blocks + "]}"; }

// The input is a whole JSON text and may be null, a list or a lone block. The expected side holds
// the blocks alone, joined by commas, and the test wraps them with docText.
struct SchemaCase {
  const char* name;
  std::string input;
  std::string expected;  // the blocks of the normal doc
};
// GoogleTest finds this overload through the argument's type, so a failing case is reported by its
// name instead of a dump of its members.
void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.name; }

class ContentTreeSchema : public testing::TestWithParam<SchemaCase> {};

TEST_P(ContentTreeSchema, NormalisesToTheEditorSchema) {
  const Json input = liro::parseJson(GetParam().input);
  const Json normal = liro::normalizeContentTree(input);
  // Compared as text, so member order counts, and a missing member is not the same as one that is
  // null.
  EXPECT_EQ(liro::stringifyJson(normal), docText(GetParam().expected));
  // The result is in normal form, normalising it again changes nothing, and the input itself
  // counts as normal only when it already was the result.
  EXPECT_TRUE(liro::isNormalContentTree(normal));
  EXPECT_EQ(liro::normalizeContentTree(normal), normal);
  // This works both ways: the check may neither accept a tree that normalising would change nor
  // refuse one that it leaves alone. In "members in another order" the blocks are right, but
  // content stands before type, so the two texts differ and the check has to say no.
  EXPECT_EQ(liro::isNormalContentTree(input), liro::stringifyJson(input) == liro::stringifyJson(normal));
}

// One empty paragraph is what null, an empty object, a list or a doc without blocks turns into, so
// these bodies still end up with a block.
const std::string kDefaultBody = p();

// Numbers are rounded and clamped: level 9 becomes 6, level 0 becomes 1, start 2.6 becomes 3. A
// wrong type falls back to the default, so level "2" gives 1 and type 7 gives null. In a paragraph
// "b\nc\r\nd" splits at hardBreak nodes, but in a code block "\r\n" and a hardBreak both turn into
// a line feed. Unknown containers dissolve into their blocks, so two table cells give two
// paragraphs. A leaf without text and a list without items vanish, while an empty quote stays and
// gets an empty paragraph.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ContentTreeSchema,
    testing::Values(
        SchemaCase{"normal blocks stay as they are",
                   docText(h(2, tx("Title")) + "," + p(tx("a ") + "," + tx("b", mark("bold") + "," + mark("italic")) + "," + br) +
                           "," + ul(li(p(tx("x")) + "," + ol(li(p()), "3", R"("a")"))) + "," + quote(code("x\ny", R"("js")")) +
                           "," + hr + "," + p(tx("l", linkMark("\"https://example.com\"")))),
                   h(2, tx("Title")) + "," + p(tx("a ") + "," + tx("b", mark("bold") + "," + mark("italic")) + "," + br) + "," +
                       ul(li(p(tx("x")) + "," + ol(li(p()), "3", R"("a")"))) + "," + quote(code("x\ny", R"("js")")) + "," + hr +
                       "," + p(tx("l", linkMark("\"https://example.com\"")))},
        SchemaCase{"block ids are dropped",
                   R"({"type":"doc","content":[{"type":"paragraph","attrs":{"liroBlockId":"lblk_a1"},"content":[{"type":"text","text":"x"}]},)"
                   R"({"type":"heading","attrs":{"level":2,"liroBlockId":"lblk_a2"}},)"
                   R"({"type":"bulletList","attrs":{"liroBlockId":"lblk_a3"},"content":[{"type":"listItem","attrs":{"liroBlockId":"lblk_a4"},"content":[{"type":"paragraph"}]}]}]})",
                   p(tx("x")) + "," + h(2) + "," + ul(li(p()))},
        SchemaCase{"missing attributes get their defaults",
                   R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":"h"}]},{"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]},)"
                   R"({"type":"codeBlock","content":[{"type":"text","text":"c"}]},{"type":"paragraph","content":[{"type":"text","text":"l","marks":[{"type":"link"}]}]}]})",
                   h(1, tx("h")) + "," + ol(li(p())) + "," + code("c") + "," + p(tx("l", linkMark("null")))},
        SchemaCase{"out-of-range and wrongly typed attributes",
                   R"({"type":"doc","content":[{"type":"heading","attrs":{"level":9}},{"type":"heading","attrs":{"level":0}},{"type":"heading","attrs":{"level":"2"}},)"
                   R"({"type":"orderedList","attrs":{"start":2.6,"type":7},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]},)"
                   R"({"type":"codeBlock","attrs":{"language":["x"]}}]})",
                   h(6) + "," + h(1) + "," + h(1) + "," + ol(li(p()), "3") + "," + code("")},
        SchemaCase{"unknown marks are dropped and code excludes the others",
                   R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"highlight"},{"type":"italic"},{"type":"bold"}]},)"
                   R"({"type":"text","text":"b","marks":[{"type":"bold"},{"type":"code"},{"type":"link","attrs":{"href":"x"}}]}]}]})",
                   p(tx("a", mark("bold") + "," + mark("italic")) + "," + tx("b", mark("code")))},
        SchemaCase{"text is merged, emptied and split at line breaks",
                   R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"text","text":""},{"type":"text","text":"b\nc\r\nd"},{"type":"text"}]}]})",
                   p(tx("ab") + "," + br + "," + tx("c") + "," + br + "," + tx("d"))},
        SchemaCase{"unknown container keeps its blocks",
                   R"({"type":"doc","content":[{"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"cell 1"}]}]},)"
                   R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"cell 2"}]}]}]}]}]})",
                   p(tx("cell 1")) + "," + p(tx("cell 2"))},
        SchemaCase{"unknown text block becomes a paragraph",
                   R"({"type":"doc","content":[{"type":"callout","attrs":{"tone":"info"},"content":[{"type":"text","text":"note "},{"type":"mention","text":"@ana"}]}]})",
                   p(tx("note @ana"))},
        SchemaCase{"a rule whose type sits under another name is no rule",
                   R"({"type":"doc","content":[{"tMMMMMpe":"horizontalRule"},{"type":"paragraph"}]})",
                   p()},
        SchemaCase{"unknown leaf without text is dropped",
                   R"({"type":"doc","content":[{"type":"image","attrs":{"src":"a.png"}},{"type":"paragraph","content":[{"type":"text","text":"kept"}]}]})",
                   p(tx("kept"))},
        SchemaCase{"inline nodes among blocks form a paragraph",
                   R"({"type":"doc","content":[{"type":"text","text":"loose"},{"type":"hardBreak"},{"type":"text","text":"text"},{"type":"horizontalRule","content":[{"type":"text","text":"x"}]}]})",
                   p(tx("loose") + "," + br + "," + tx("text")) + "," + hr},
        SchemaCase{"list item opening with a list gets an empty paragraph",
                   R"({"type":"doc","content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}]}]},{"type":"listItem"}]}]})",
                   ul(li(p() + "," + ul(li(p(tx("x"))))) + "," + li(p()))},
        SchemaCase{"empty containers",
                   R"({"type":"doc","content":[{"type":"bulletList","content":[]},{"type":"blockquote"},{"type":"orderedList"}]})",
                   quote(p())},
        SchemaCase{"loose list item and loose list content",
                   R"({"type":"doc","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},)"
                   R"({"type":"orderedList","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]})",
                   ul(li(p(tx("a")))) + "," + ol(li(p(tx("b"))))},
        SchemaCase{"code block text is plain",
                   R"({"type":"doc","content":[{"type":"codeBlock","attrs":{"language":"js","extra":1},"content":[{"type":"text","text":"a\r\nb","marks":[{"type":"bold"}]},{"type":"hardBreak"},{"type":"text","text":"c"}]}]})",
                   code("a\nb\nc", R"("js")")},
        SchemaCase{"members in another order", R"({"content":[{"type":"paragraph"}],"type":"doc"})", kDefaultBody},
        SchemaCase{"empty marks list and a trailing empty content",
                   R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a","marks":[]}]},{"type":"heading","attrs":{"level":2},"content":[]}]})",
                   p(tx("a")) + "," + h(2)},
        SchemaCase{"null body", "null", kDefaultBody},
        SchemaCase{"empty object", "{}", kDefaultBody},
        SchemaCase{"doc without content", R"({"type":"doc"})", kDefaultBody},
        SchemaCase{"doc with empty content", R"({"type":"doc","content":[]})", kDefaultBody},
        SchemaCase{"a list instead of an object", R"([{"type":"paragraph"}])", kDefaultBody},
        SchemaCase{"a block as the root", R"({"type":"paragraph","content":[{"type":"text","text":"root"}]})",
                   p(tx("root"))}));

// Trees one step away from normal form: each is refused by the check.
struct NearlyNormalCase {
  const char* name;
  // The whole doc as JSON text, not just its blocks as in SchemaCase::expected.
  std::string body;
};
void PrintTo(const NearlyNormalCase& c, std::ostream* os) { *os << c.name; }

class NearlyNormal : public testing::TestWithParam<NearlyNormalCase> {};

// The two expectations back each other up: the first shows that the check refuses the tree, the
// second that the refusal is deserved because normalising really changes it.
TEST_P(NearlyNormal, IsNotTakenForNormal) {
  const Json body = liro::parseJson(GetParam().body);
  EXPECT_FALSE(liro::isNormalContentTree(body));
  // In "attrs after content" the two trees differ in member order alone, so this line relies on a
  // Json comparison that takes order into account. With one that ignored order, that case would
  // fail.
  EXPECT_NE(liro::normalizeContentTree(body), body);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, NearlyNormal,
    testing::Values(
        NearlyNormalCase{"adjacent text with the same marks", docText(p(tx("a", mark("bold")) + "," + tx("b", mark("bold"))))},
        NearlyNormalCase{"a line break inside text", docText(p(tx("a\nb")))},
        NearlyNormalCase{"a line separator inside text", docText(p(tx("a\u2028b")))},
        NearlyNormalCase{"a frame-boundary noncharacter in code", docText(code("a\uFDD0"))},
        NearlyNormalCase{"a carriage return in code", docText(code("a\rb"))},
        NearlyNormalCase{"empty text", docText(p(tx("")))},
        NearlyNormalCase{"marks out of order", docText(p(tx("a", mark("italic") + "," + mark("bold"))))},
        NearlyNormalCase{"code with another mark", docText(p(tx("a", mark("bold") + "," + mark("code"))))},
        NearlyNormalCase{"a link without its defaults", docText(p(tx("a", R"({"type":"link","attrs":{"href":"x"}})")))},
        NearlyNormalCase{"a heading level out of range", docText(h(7, tx("x")))},
        NearlyNormalCase{"an attribute the editor does not know",
                         docText(R"({"type":"paragraph","attrs":{"liroBlockId":"lblk_1"}})")},
        NearlyNormalCase{"attrs after content",
                         docText(R"({"type":"heading","content":[{"type":"text","text":"x"}],"attrs":{"level":1}})")},
        NearlyNormalCase{"a list item opening with a list", docText(ul(li(ul(li(p())))))},
        NearlyNormalCase{"an empty list", docText(R"({"type":"bulletList","content":[]})")},
        NearlyNormalCase{"text among the blocks", docText(tx("loose"))},
        NearlyNormalCase{"an unknown block", docText(R"({"type":"table","content":[]})")},
        NearlyNormalCase{"an empty doc", docText("")}));

TEST(ContentTreeSchema, DeepNestingIsCheckedWithoutRecursion) {
  // Deeper than any call stack would take a node per frame.
  Json node = liro::parseJson(p(tx("bottom")));
  // The tree grows from the innermost paragraph outwards, one quote per round. Type is set before
  // content because member order is part of normal form. The moves matter: a deep copy of node in
  // each round would add up to about 200000 * 200000 / 2, or 20 billion, copied nodes.
  for (int i = 0; i < 200000; ++i) {
    Json quoteNode = Json::object();
    quoteNode["type"] = "blockquote";
    quoteNode["content"] = Json::array();
    quoteNode["content"].push_back(std::move(node));
    // The push above left node moved from, so it gets its new value here before the next round
    // reads it.
    node = std::move(quoteNode);
  }
  Json body = Json::object();
  body["type"] = "doc";
  body["content"] = Json::array();
  body["content"].push_back(std::move(node));
  // Only the check runs on this tree; it is neither normalised nor written as text. Leaving the
  // test also destroys body, so the Json destructor has to cope with the same depth.
  EXPECT_TRUE(liro::isNormalContentTree(body));
}

// Normalising in pieces that end where contentPieceEnd allows gives the whole body's blocks.
TEST(ContentTreePieces, PiecesGiveTheWholeBody) {
  // The twelve entries put the awkward neighbours side by side: a loose run with a hardBreak in
  // it, bare values (7 and "y") next to text nodes, a list that yields no block and an unknown
  // container. The last entry is loose text, so a run is also closed by the end of the list.
  const Json body = liro::parseJson(
      R"({"type":"doc","content":[{"type":"text","text":"loose"},{"type":"hardBreak"},{"type":"text","text":"run"},)"
      R"({"type":"paragraph","content":[{"type":"text","text":"a"}]},7,{"type":"text","text":"x"},"y",{"type":"text","text":"z"},)"
      R"({"type":"heading","attrs":{"level":2,"liroBlockId":"lblk_1"}},{"type":"bulletList","content":[]},)"
      R"({"type":"table","content":[{"type":"paragraph"}]},{"type":"text","text":"tail"}]})");
  const Json& content = body["content"];
  const Json whole = liro::normalizeContentTree(body)["content"];
  // Steps from 1 to 12 move the wanted cuts over the different places in the list; the last step
  // takes the whole body as one piece.
  for (std::size_t step = 1; step <= content.size(); ++step) {
    Json blocks = Json::array();
    std::size_t at = 0;
    while (at < content.size()) {
      // The wanted end may fall inside a loose run or past the list, and contentPieceEnd moves it.
      // With step 1 the first piece has to reach at least entry 3, since a cut after "loose" would
      // break up what the whole body turns into one paragraph.
      const std::size_t end = liro::contentPieceEnd(content, at + step);
      // An assertion that ends the test, because a piece that did not advance would keep this loop
      // running forever.
      ASSERT_GT(end, at);
      // The range is half open, from at up to but not including end, and the results are appended
      // to blocks, which gathers all pieces in order.
      liro::normalizeContentBlocks(content, at, end, blocks);
      at = end;
    }
    EXPECT_EQ(liro::stringifyJson(blocks), liro::stringifyJson(whole)) << "pieces of " << step;
  }
}

TEST(ContentTreePieces, APieceNeverStopsInsideLooseText) {
  const Json content = liro::parseJson(
      R"([{"type":"paragraph"},{"type":"text","text":"a"},{"type":"text","text":"b"},{"type":"paragraph"}])");
  EXPECT_EQ(liro::contentPieceEnd(content, 1), 1u);  // after a block
  EXPECT_EQ(liro::contentPieceEnd(content, 2), 4u);  // after "a": carried on past the run
  // Index 3 lies between "b" and a paragraph, and the answer is still 4: the paragraph joins the
  // piece, so the cut falls after a block and not right after loose text.
  EXPECT_EQ(liro::contentPieceEnd(content, 3), 4u);
  EXPECT_EQ(liro::contentPieceEnd(content, 9), 4u);  // clamped to the end
  // A value that is not a list has nothing to cut, so the end is 0 whatever was asked for.
  EXPECT_EQ(liro::contentPieceEnd(Json::object(), 3), 0u);
}

// Ties createDefaultBody to the schema: if its tree drifted from normal form, normalising would
// change the body of a fresh document.
TEST(ContentTreeSchema, TheDefaultBodyIsNormal) { EXPECT_TRUE(liro::isNormalContentTree(liro::createDefaultBody())); }

}  // namespace
