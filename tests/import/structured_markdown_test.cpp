// The structured Markdown reader: each construct on a small fixture, the corpus files counted
// against an independent rendering of the same source, the round trip through the structure-keeping
// writer, and inputs built to be expensive.
#include <gtest/gtest.h>

#include <md4c-html.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "export/structured_markdown.h"
#include "import/import_pipeline.h"
#include "import/structured_import.h"
#include "import_test_helpers.h"
#include "model/content_tree.h"
#include "test_support.h"

namespace liro {
namespace {

// Calls the reader without the pipeline, so the tests see the codes, grids and table summaries as
// the reader returns them.
ImportAdapterResult readMarkdown(const std::string& text, const std::string& name = "notes.md") {
  const ImportFile file = test::memoryFile(name, text);
  const ImportAdapterContext context{file, test::kImportNow};
  return readStructuredMarkdown(context);
}

// Returns a value and not a reference, because the result it is taken from ends with this
// statement.
Json bodyOf(const std::string& text) { return readMarkdown(text).body; }

std::size_t countOf(const std::vector<std::string>& codes, const std::string& code) {
  return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
}

// ---- constructs -----------------------------------------------------------------------------

struct Construct {
  // The name also becomes part of the test's name, with every character other than a letter or
  // digit turned into an underscore, so two names must still differ after that.
  const char* name;
  const char* markdown;
  const char* blocks;  // the expected content of the doc node, as JSON
};

// Joins string literals at compile time, so both arguments must be literals. The title is inserted
// as it stands and therefore brings its own JSON quotes, as in "\"The title\"", or is the bare
// word null.
#define LINK_ATTRS(href, title) \
  "{\"href\":\"" href "\",\"target\":\"_blank\",\"rel\":\"noopener noreferrer nofollow\",\"class\":null,\"title\":" title "}"

// Also used by the round trip and the truncation tests, so a new entry has to pass all three. Some
// expectations are easy to misread: seven number signs make a paragraph, since headings stop at
// six; an item that opens with code gets an empty paragraph first; the last newline of a code
// block is dropped, so "int a;" and a blank line keep one; and java%09script:x stays a link
// because the percent escape is not decoded.
const Construct kConstructs[] = {
    {"atx headings keep every level", "# One\n## Two\n### Three\n#### Four\n##### Five\n###### Six\n####### Seven",
     R"([{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"One"}]},)"
     R"({"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Two"}]},)"
     R"({"type":"heading","attrs":{"level":3},"content":[{"type":"text","text":"Three"}]},)"
     R"({"type":"heading","attrs":{"level":4},"content":[{"type":"text","text":"Four"}]},)"
     R"({"type":"heading","attrs":{"level":5},"content":[{"type":"text","text":"Five"}]},)"
     R"({"type":"heading","attrs":{"level":6},"content":[{"type":"text","text":"Six"}]},)"
     R"({"type":"paragraph","content":[{"type":"text","text":"####### Seven"}]}])"},
    {"setext headings", "Title\n=====\n\nSub\ntitle\n---",
     R"([{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Title"}]},)"
     R"({"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Sub title"}]}])"},
    {"empty heading stays", "##\n",
     R"([{"type":"heading","attrs":{"level":2}}])"},
    {"soft break is one space, hard breaks break", "a\nb  \nc\\\nd",
     R"([{"type":"paragraph","content":[{"type":"text","text":"a b"},{"type":"hardBreak"},)"
     R"({"type":"text","text":"c"},{"type":"hardBreak"},{"type":"text","text":"d"}]}])"},
    {"nested bullet list", "- a\n  - b\n    - c\n- d",
     R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},)"
     R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]},)"
     R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]}]}]}]},)"
     R"({"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"d"}]}]}]}])"},
    {"ordered list keeps its start, loose like tight", "3. a\n\n4. b\n\n   more",
     R"([{"type":"orderedList","attrs":{"start":3,"type":null},"content":[)"
     R"({"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},)"
     R"({"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]},)"
     R"({"type":"paragraph","content":[{"type":"text","text":"more"}]}]}]}])"},
    {"empty item and item opening with code", "- \n- ```\n  x\n  ```",
     R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]},)"
     R"({"type":"listItem","content":[{"type":"paragraph"},{"type":"codeBlock","attrs":{"language":null},)"
     R"("content":[{"type":"text","text":"x"}]}]}]}])"},
    {"block quote holds blocks", "> # H\n> - a\n>\n> > inner",
     R"([{"type":"blockquote","content":[{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"H"}]},)"
     R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]}]},)"
     R"({"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"inner"}]}]}]}])"},
    {"fenced code with language, indented code without", "```c++ extra\nint a;\n\n```\n\n    plain\n    code\n",
     R"([{"type":"codeBlock","attrs":{"language":"c++"},"content":[{"type":"text","text":"int a;\n"}]},)"
     R"({"type":"codeBlock","attrs":{"language":null},"content":[{"type":"text","text":"plain\ncode"}]}])"},
    {"empty fenced code", "~~~\n~~~",
     R"([{"type":"codeBlock","attrs":{"language":null}}])"},
    {"emphasis, strong, strike and code", "*i* **b** ~~s~~ `c` ***bi***",
     R"([{"type":"paragraph","content":[{"type":"text","text":"i","marks":[{"type":"italic"}]},{"type":"text","text":" "},)"
     R"({"type":"text","text":"b","marks":[{"type":"bold"}]},{"type":"text","text":" "},)"
     R"({"type":"text","text":"s","marks":[{"type":"strike"}]},{"type":"text","text":" "},)"
     R"({"type":"text","text":"c","marks":[{"type":"code"}]},{"type":"text","text":" "},)"
     R"({"type":"text","text":"bi","marks":[{"type":"bold"},{"type":"italic"}]}]}])"},
    {"code takes no other mark", "**a `b` c**",
     R"([{"type":"paragraph","content":[{"type":"text","text":"a ","marks":[{"type":"bold"}]},)"
     R"({"type":"text","text":"b","marks":[{"type":"code"}]},{"type":"text","text":" c","marks":[{"type":"bold"}]}]}])"},
    {"underline element gives the mark", "<u>under</u> <span>x</span>",
     R"([{"type":"paragraph","content":[{"type":"text","text":"under","marks":[{"type":"underline"}]},)"
     R"({"type":"text","text":" <span>x</span>"}]}])"},
    {"inline link with title", "[site](https://e.com/a \"The title\")",
     R"([{"type":"paragraph","content":[{"type":"text","text":"site","marks":[{"type":"link","attrs":)" LINK_ATTRS(
         "https://e.com/a", "\"The title\"") R"(}]}]}])"},
    {"reference link", "[ref][1]\n\n[1]: /path",
     R"([{"type":"paragraph","content":[{"type":"text","text":"ref","marks":[{"type":"link","attrs":)" LINK_ATTRS(
         "/path", "null") R"(}]}]}])"},
    {"autolinks", "<https://a.b/c> www.e.com",
     R"([{"type":"paragraph","content":[{"type":"text","text":"https://a.b/c","marks":[{"type":"link","attrs":)" LINK_ATTRS(
         "https://a.b/c", "null") R"(}]},{"type":"text","text":" "},)"
     R"({"type":"text","text":"www.e.com","marks":[{"type":"link","attrs":)" LINK_ATTRS("http://www.e.com", "null") R"(}]}]}])"},
    {"a refused address leaves plain text", "[run](javascript:alert(1)) **[b](java%09script:x)**",
     R"([{"type":"paragraph","content":[{"type":"text","text":"run "},)"
     R"({"type":"text","text":"b","marks":[{"type":"bold"},{"type":"link","attrs":)" LINK_ATTRS("java%09script:x", "null") R"(}]}]}])"},
    {"thematic break", "a\n\n***\n\nb",
     R"([{"type":"paragraph","content":[{"type":"text","text":"a"}]},{"type":"horizontalRule"},)"
     R"({"type":"paragraph","content":[{"type":"text","text":"b"}]}])"},
    {"entities and references decoded, unknown ones kept", "&amp; &copy; &#65; &#x1F600; &bogus; &#0;",
     R"([{"type":"paragraph","content":[{"type":"text","text":"& © A 😀 &bogus; �"}]}])"},
    {"html block is a paragraph of its lines", "<div class=\"x\">\n  <b>bold</b>\n</div>\n\nafter",
     R"([{"type":"paragraph","content":[{"type":"text","text":"<div class=\"x\">"},{"type":"hardBreak"},)"
     R"({"type":"text","text":"  <b>bold</b>"},{"type":"hardBreak"},{"type":"text","text":"</div>"}]},)"
     R"({"type":"paragraph","content":[{"type":"text","text":"after"}]}])"},
    {"image becomes its placeholder", "see ![a cat](cat.png) and ![](x.png)",
     R"([{"type":"paragraph","content":[{"type":"text","text":"see [Image: a cat] and [Image]"}]}])"},
    {"backslash escapes are text", "\\*not\\* \\# \\[x\\]",
     R"([{"type":"paragraph","content":[{"type":"text","text":"*not* # [x]"}]}])"},
};

class StructuredMarkdownConstructs : public ::testing::TestWithParam<Construct> {};

// Compares the tree with the fixture and also asks for normal form, so a fixture that was itself
// written in a form the model would change cannot pass.
TEST_P(StructuredMarkdownConstructs, GiveTheExpectedTree) {
  const Construct& c = GetParam();
  const Json body = bodyOf(c.markdown);
  // The fixture is parsed and written again, so both sides have the same spacing and the strings
  // differ only where the trees do.
  EXPECT_EQ(stringifyJson(body["content"]), stringifyJson(parseJson(c.blocks))) << c.markdown;
  EXPECT_TRUE(isNormalContentTree(body)) << stringifyJson(body);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StructuredMarkdownConstructs, ::testing::ValuesIn(kConstructs),
                         [](const ::testing::TestParamInfo<Construct>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names. "setext headings" becomes setext_headings. The cast keeps
                           // isalnum defined for bytes above 127.
                           for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// ---- round trip through the structure-keeping writer -------------------------------------------

// Reading what the writer made of a read tree gives the tree back.
void expectRoundTrip(const std::string& markdown) {
  // Compares two trees and not two texts, so the writer may choose another spelling, such as a
  // different bullet, as long as it reads back the same. Checking with an expectation lets a loop
  // of sources go on after a failure.
  const Json first = bodyOf(markdown);
  const std::string written = renderStructuredMarkdown(first);
  const Json second = bodyOf(written);
  EXPECT_EQ(stringifyJson(second), stringifyJson(first)) << "source:\n" << markdown << "\nwritten:\n" << written;
}

TEST(StructuredMarkdownRoundTrip, EveryConstructFixture) {
  // The constructs are known to read as intended from the test above, so a failure here points at
  // the writer.
  for (const Construct& c : kConstructs) expectRoundTrip(c.markdown);
}

TEST(StructuredMarkdownRoundTrip, TextThatLooksLikeMarkup) {
  // Each source reads as text that would turn into markup if the writer left it unescaped. Most
  // lines end in a backslash, a hard break, which puts the next marker at the start of a line,
  // where it is dangerous. The numeric references keep spaces and a tab at the edges of a line,
  // where bare ones would be stripped. Other entries put emphasis next to letters, quotes or
  // punctuation, where Markdown may refuse to open or close it.
  const char* sources[] = {
      "\\# not a heading\\\n\\- not an item\\\n\\+ nor this\\\n1\\. nor this\\\n2\\) nor this\\\n\\> nor a quote",
      "\\=\\=\\=\\\n\\-\\-\\-\\\n\\_\\_\\_\\\n\\~~~\\\n\\`\\`\\`",
      "a \\*b\\* \\_c\\_ \\~~d\\~~ \\`e\\` \\<u>f\\</u> \\[g\\](h) \\!\\[i\\](j) &amp;copy; \\| k \\\\",
      "plain https\\://e.com www\\.e.com me\\@e.com",
      "&#32;&#32;leading and trailing&#32;&#32;\\\n&#9;tab",
      "# Heading with \\# and trailing \\#",
      "**bold *italic* ~~strike~~** *a*b *.*a a*.* **\"quoted\"**x x**\"quoted\"**",
      "**&#32;spaced&#32;** _under_ __bold__ ***both*** *a **b***",
      "`` ` `` ` `` ` `  a  ` ``a`b``",
      "<u>**in**</u> **<u>out</u>** [**l**ink](<a b> \"t \\\"q\\\"\") [x](y)[z](y)",
      "가**나다**라 **가**나 *「인용」*",
      "1. one\n2. two\n\n   para\n3. three\n   - a\n   - b\n\n     c\n\n- x\n\n* y\n\n+ z",
      "- - - a\n- ***\n-\n- > q\n  > r",
      "> 1. a\n>    > b\n>\n> ```js\n> code\n> \n> ```\n\n---",
      "```\n```\n\n````md\n```\nnested\n```\n````\n\n~~~ a`b\nx\n~~~",
      "text\\\n\\\nafter two breaks",
      "<!-- comment -->\n\n<div>\n*not emphasis*\n</div>",
      "Setext\\\nwith break\n===",
  };
  for (const char* source : sources) expectRoundTrip(source);
}

// Random paragraphs of marked text over characters that Markdown treats specially: whatever the
// marks and their neighbours, the writer's Markdown reads back as the same tree.
TEST(StructuredMarkdownRoundTrip, RandomMarkedText) {
  const std::vector<std::string> pieces = {"a", "b", "Z", "7", " ", "  ", "\t", "*", "_", "~", "`", "``", "[", "]", "(",
                                           ")", "!", "#", "-", "+", "=", ".", ":", "/", "@", "&", "&amp;", "<", ">",
                                           "|", "\\", "\"", "'", "가", "。", "«", "\xC2\xA0", "www.", "http://", "1."};
  const char* markNames[] = {"bold", "italic", "strike", "underline", "code", "link"};
  // A fixed seed makes every run produce the same cases. The engine's sequence is laid down by the
  // C++ standard, while results of the library's distributions may differ between implementations,
  // so the remainders below keep the cases the same on each platform.
  std::mt19937 random(20240506);
  for (int round = 0; round < 1000; ++round) {
    Json content = Json::array();
    const int nodes = 1 + static_cast<int>(random() % 6);
    for (int n = 0; n < nodes; ++n) {
      // About one node in seven is a hard break, so breaks also turn up at the edges of a
      // paragraph and next to each other.
      if (random() % 7 == 0) {
        content.push_back(content_tree::makeNode("hardBreak"));
        continue;
      }
      std::string text;
      const int count = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
      Json marks = Json::array();
      for (const char* name : markNames) {
        // Each mark is taken with a chance of one in three, independently, so unmarked text,
        // stacked marks and code together with other marks all occur.
        if (random() % 3 != 0) continue;
        Json mark = Json::object();
        mark["type"] = name;
        if (std::string(name) == "link") {
          mark["attrs"] = Json::object();
          // The address with a space cannot be written bare in Markdown, so it exercises the
          // writer's other form; the title is absent or a single letter.
          mark["attrs"]["href"] = random() % 2 ? "https://e.com/a b" : "/x";
          mark["attrs"]["title"] = random() % 2 ? Json(nullptr) : Json("t");
        }
        marks.push_back(std::move(mark));
      }
      Json node = Json::object();
      node["type"] = "text";
      node["text"] = text;
      // The key is left out when there are no marks, as in the trees the reader makes.
      if (!marks.empty()) node["marks"] = std::move(marks);
      content.push_back(std::move(node));
    }
    Json paragraph = Json::object();
    paragraph["type"] = "paragraph";
    paragraph["content"] = std::move(content);
    Json doc = Json::object();
    doc["type"] = "doc";
    doc["content"] = Json::array({std::move(paragraph)});
    // What the reader makes of the writer's text is a read tree; that must come back unchanged.
    const std::string written = renderStructuredMarkdown(doc);
    const Json first = bodyOf(written);
    const std::string again = renderStructuredMarkdown(first);
    const Json second = bodyOf(again);
    // An assertion, so the first bad round ends the test with its tree and both texts printed,
    // instead of up to a thousand long reports.
    ASSERT_EQ(stringifyJson(second), stringifyJson(first))
        << "tree:\n" << stringifyJson(doc) << "\nwritten:\n" << written << "\nagain:\n" << again;
    // And it is the tree itself, where the tree holds nothing Markdown cannot: no white space
    // at the end of a line.
    bool spaceAtLineEnd = false;
    // The random tree may hold neighbours with equal marks or marks that exclude each other.
    // Normalising it first gives the form that a read tree can be compared with.
    const Json normal = normalizeContentTree(doc);
    const Json& inlines = normal["content"][0].contains("content") ? normal["content"][0]["content"] : Json::array();
    for (std::size_t i = 0; i < inlines.size(); ++i) {
      // A line ends at the last node or just before a hard break, and starts at the first node or
      // just after one.
      const bool lineEnds = i + 1 == inlines.size() || inlines[i + 1]["type"] == "hardBreak";
      const bool lineStarts = i == 0 || inlines[i - 1]["type"] == "hardBreak";
      // A break at the edge of the paragraph, or next to another break, bounds an empty line.
      // Those rounds are left out of the strict comparison, as are lines ending in a space.
      if (inlines[i]["type"] == "hardBreak" && (lineStarts || lineEnds)) spaceAtLineEnd = true;
      if (inlines[i]["type"] != "text") continue;
      const std::string& text = inlines[i]["text"].get_ref<const std::string&>();
      if (lineEnds && text.back() == ' ') spaceAtLineEnd = true;
    }
    if (!spaceAtLineEnd) {
      // The strict check: the tree read back equals the tree that was written. The check above
      // would still pass if the writer lost something on the first pass and then stayed stable.
      EXPECT_EQ(stringifyJson(first), stringifyJson(normal)) << "written:\n" << written;
    }
  }
}

// ---- the corpus, counted from the source by the parser's own HTML rendering --------------------

// The HTML of the source as the Markdown library's HTML renderer writes it. Source text reaches
// the output as slices of the input, and in such a slice a "<" can only be raw HTML (text has
// its "<" escaped): it is written as "&lt;", so that every tag counted below is one the renderer
// made for a Markdown construct.
std::string renderedHtml(const std::string& source) {
  struct Output {
    // Lets the callback tell slices of the input from strings that belong to the renderer.
    const std::string* source;
    std::string html;
  } output{&source, {}};
  // Has no captures, so it converts to the plain function pointer that the C interface takes; its
  // state travels through the user pointer.
  auto write = [](const MD_CHAR* text, MD_SIZE size, void* user) {
    auto* out = static_cast<Output*>(user);
    // The address decides where a slice came from. A raw <div> in the source lies inside the input
    // and is written as &lt;div>, while the <h1> that the renderer adds lies elsewhere and is kept
    // as a tag.
    const bool fromSource = text >= out->source->data() && text < out->source->data() + out->source->size();
    for (MD_SIZE i = 0; i < size; ++i) {
      if (fromSource && text[i] == '<') out->html += "&lt;";
      else out->html += text[i];
    }
  };
  // Tables, strikethrough and bare addresses are extensions that the parser leaves off by default.
  // They must match what the reader accepts, or the two counts would differ for reasons unrelated
  // to the tree.
  const unsigned flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS;
  EXPECT_EQ(md_html(source.data(), static_cast<MD_SIZE>(source.size()), write, &output, flags, 0), 0);
  return output.html;
}

struct ConstructCounts {
  std::map<int, std::size_t> headings;  // by level
  std::map<int, std::size_t> items;     // by list depth, 1 for a top-level list
  std::size_t quotes = 0, codeBlocks = 0, links = 0, tables = 0, images = 0;
  bool operator==(const ConstructCounts&) const = default;
};

// Both sides are compared through this text, so a mismatch shows every count at once. Levels and
// depths that never occur are left out, as in "h1=1 li@1=2 quotes=0 code=0 links=1 tables=0
// images=0".
std::string describe(const ConstructCounts& c) {
  std::string out;
  for (const auto& [level, n] : c.headings) out += "h" + std::to_string(level) + "=" + std::to_string(n) + " ";
  for (const auto& [depth, n] : c.items) out += "li@" + std::to_string(depth) + "=" + std::to_string(n) + " ";
  out += "quotes=" + std::to_string(c.quotes) + " code=" + std::to_string(c.codeBlocks) + " links=" +
         std::to_string(c.links) + " tables=" + std::to_string(c.tables) + " images=" + std::to_string(c.images);
  return out;
}

// Close to the end of the text, compare looks at fewer characters and reports a difference, so no
// length check is needed. The position itself may not be greater than the length.
bool startsAt(const std::string& text, std::size_t at, std::string_view prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// Goes from one "<" to the next without building a tree. That is enough because renderedHtml has
// escaped every such character that came from the source, so each one left begins a tag of the
// renderer.
ConstructCounts countHtml(const std::string& html) {
  ConstructCounts c;
  int listDepth = 0;
  bool inTable = false;  // a table's cells are read as plain text: their links are not links
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    // Stands outside the chain below so that the flag is cleared first. One flag is enough, since
    // Markdown tables cannot be nested.
    if (startsAt(html, at, "</table>")) inTable = false;
    // The digit test keeps <hr> out. The conditions are tried from left to right and the string
    // ends in a null character, so a "<" at the very end stops the chain before it reads too far.
    if (html[at + 1] == 'h' && html[at + 2] >= '1' && html[at + 2] <= '6' && html[at + 3] == '>') ++c.headings[html[at + 2] - '0'];
    else if (startsAt(html, at, "<ul>") || startsAt(html, at, "<ol>") || startsAt(html, at, "<ol ")) ++listDepth;
    else if (startsAt(html, at, "</ul>") || startsAt(html, at, "</ol>")) --listDepth;
    else if (startsAt(html, at, "<li>")) ++c.items[listDepth];
    else if (startsAt(html, at, "<blockquote>")) ++c.quotes;
    else if (startsAt(html, at, "<pre>")) ++c.codeBlocks;
    else if (startsAt(html, at, "<a href=") && !inTable) {
      // A link whose whole text is code: the model's code mark excludes the link.
      const std::size_t end = html.find('>', at);
      const std::size_t close = html.find("</a>", end);
      const std::string inner = html.substr(end + 1, close - end - 1);
      // True when the code element opens the link text, its first closing tag is the last 7
      // characters, and no second one opens. <code>f</code> qualifies, while <code>f</code> and
      // more does not, because its closing tag comes earlier.
      const bool onlyCode = startsAt(inner, 0, "<code>") && inner.find("</code>") == inner.size() - 7 &&
                            inner.find("<code>", 1) == std::string::npos;
      if (!onlyCode) ++c.links;
    } else if (startsAt(html, at, "<table>")) {
      ++c.tables;
      inTable = true;
    }
    else if (startsAt(html, at, "<img ")) ++c.images;
  }
  return c;
}

// The link seen last is passed by reference through the whole walk, because the runs of one link
// can be separate text nodes. It points into the tree, so the body must outlive the walk, and the
// caller starts with a null pointer.
void countTree(const Json& node, int listDepth, ConstructCounts& c, const Json*& lastLink) {
  const std::string type = content_tree::typeOf(node);
  if (type == "heading") ++c.headings[node["attrs"]["level"].get<int>()];
  if (type == "blockquote") ++c.quotes;
  if (type == "codeBlock") ++c.codeBlocks;
  if (type == "listItem") ++c.items[listDepth];
  // Raised after the item line but in the list's own call, so the items below it are counted one
  // deeper; an item of a top-level list is counted under 1.
  if (type == "bulletList" || type == "orderedList") ++listDepth;
  // A new block ends the run, so the same address in two paragraphs that follow each other counts
  // as two links.
  if (type == "paragraph" || type == "heading") lastLink = nullptr;
  if (type == "text") {
    // A link is a run of text under one link mark; code inside it carries no mark of its own.
    const Json* link = nullptr;
    bool code = false;
    if (node.contains("marks")) {
      for (const Json& mark : node["marks"]) {
        if (mark["type"] == "link") link = &mark["attrs"];
        if (mark["type"] == "code") code = true;
      }
    }
    // Leaves the last link as it was. In a link with the text "a `b` c" the code stands between
    // two linked runs, and the second must continue the first. A link made of code alone adds
    // nothing, as in countHtml.
    if (code) return;
    // Counts a link when it begins: the attributes differ from those of the run before, or that
    // run had no link. A bold word inside a link gives more runs but no second link.
    if (link && !(lastLink && *lastLink == *link)) ++c.links;
    lastLink = link;
  }
  if (type == "hardBreak") lastLink = nullptr;
  if (node.contains("content")) {
    for (const Json& child : node["content"]) countTree(child, listDepth, c, lastLink);
  }
}

std::vector<std::filesystem::path> corpusMarkdownFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(test::corpusDir() / "markdown")) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  // The order of a directory listing is unspecified; sorting makes failures appear in the same
  // order on every machine.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(StructuredMarkdownCorpus, HoldsWhatTheSourceHolds) {
  LIRO_SKIP_WITHOUT_CORPUS();
  const auto files = corpusMarkdownFiles();
  // Without this, an empty directory would let the loop pass without reading a file.
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string source = test::readText(path);
    // The expected numbers come from the Markdown library's own renderer and not from the reader,
    // so a construct that the reader drops shows up as a difference.
    const ConstructCounts expected = countHtml(renderedHtml(source));
    const ImportAdapterResult result = readMarkdown(source, path.filename().string());
    ConstructCounts found;
    const Json* lastLink = nullptr;
    countTree(result.body, 0, found, lastLink);
    // In the tree a table is an ordinary paragraph and an image is ordinary text, so neither can
    // be told apart there. Their numbers are taken from the reader's lists instead.
    found.tables = result.tablesSummary.size();
    found.images = countOf(result.unsupported, kCodeImagePlaceholder);
    EXPECT_EQ(describe(found), describe(expected));
    // Guards against a match of nothing with nothing: a corpus file has to hold at least one
    // heading, item, code block or link.
    EXPECT_GT(expected.headings.size() + expected.items.size() + expected.codeBlocks + expected.links, 0u);
    // The list of summaries was compared above; this adds that each table was also turned into a
    // grid.
    EXPECT_EQ(result.grids.size(), expected.tables);
    EXPECT_TRUE(isNormalContentTree(result.body));
    EXPECT_EQ(result.documentType, "markdown_document");
    EXPECT_FALSE(result.title.has_value());
  }
}

TEST(StructuredMarkdownCorpus, RoundTripsThroughTheWriter) {
  LIRO_SKIP_WITHOUT_CORPUS();
  for (const auto& path : corpusMarkdownFiles()) {
    SCOPED_TRACE(path.filename().string());
    // Raw HTML is read as text and written escaped, so it comes back as the same text; the
    // tables become their summary paragraphs and the images their placeholders, which are text
    // as well. The comparison is therefore exact.
    expectRoundTrip(test::readText(path));
  }
}

// ---- inputs built to be expensive ---------------------------------------------------------------

std::size_t containerDepth(const Json& node) {
  // Takes the deepest child and adds one for a container. A list and its item are two levels, so
  // "- - b" has depth 4.
  std::size_t deepest = 0;
  if (node.contains("content")) {
    for (const Json& child : node["content"]) deepest = std::max(deepest, containerDepth(child));
  }
  const std::string type = content_tree::typeOf(node);
  const bool container = type == "blockquote" || type == "bulletList" || type == "orderedList" || type == "listItem";
  return deepest + (container ? 1 : 0);
}

TEST(StructuredMarkdownLimits, DeepNestingIsFlattenedOnce) {
  struct Case {
    const char* name;
    std::string markdown;
  };
  // Each string is a single line of 100,000 markers, and every marker opens a container inside the
  // one before it.
  std::string quotes, bullets, ordered;
  for (int i = 0; i < 100000; ++i) {
    quotes += "> ";
    bullets += "- ";
    ordered += "1. ";
  }
  const Case cases[] = {{"quotes", quotes + "deep"}, {"bullets", bullets + "deep"}, {"ordered", ordered + "deep"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportAdapterResult result = readMarkdown(c.markdown);
    EXPECT_LE(containerDepth(result.body), kStructuredMaxNesting);
    // The tree has to use the depth it is allowed, so flattening too early fails as well. A list
    // and its item go in as a pair, so a chain of them may stop one short of the limit.
    EXPECT_GE(containerDepth(result.body), kStructuredMaxNesting - 1);
    // Tens of thousands of levels are dropped in one line, yet the report must name it once and
    // not once per level.
    EXPECT_EQ(countOf(result.unsupported, kCodeNestingFlattened), 1u);
    // The search includes the quotes, so the text must stand alone as a whole string, with no
    // leftover markers attached to it.
    EXPECT_NE(stringifyJson(result.body).find("\"deep\""), std::string::npos);
    EXPECT_TRUE(isNormalContentTree(result.body));
  }
  // Within the limit nothing is flattened.
  EXPECT_EQ(countOf(readMarkdown("> > > a\n\n- - - b").unsupported, kCodeNestingFlattened), 0u);
}

TEST(StructuredMarkdownLimits, AMillionEmphasisRuns) {
  std::string markdown;
  // One million copies of four characters, so the string is allocated once.
  markdown.reserve(4000000);
  for (int i = 0; i < 1000000; ++i) markdown += "*a* ";
  const Json body = bodyOf(markdown);
  const Json& inlines = body["content"][0]["content"];
  // Each run gives an italic a and a plain space, 2,000,000 nodes in all, less the space at the
  // end of the paragraph, which is stripped. Letters are at even positions and spaces at odd ones,
  // so the last letter is at 1,999,998.
  ASSERT_EQ(inlines.size(), 1999999u);
  EXPECT_EQ(inlines[0]["marks"][0]["type"], "italic");
  EXPECT_EQ(inlines[1]["text"], " ");
  EXPECT_EQ(inlines[1999998]["text"], "a");
}

TEST(StructuredMarkdownLimits, AWideTableBecomesOneGrid) {
  // The rule line needs as many cells as the header, or the lines would not form a table at all.
  std::string header = "|", rule = "|", row = "|";
  for (int c = 0; c < 2000; ++c) {
    header += "c" + std::to_string(c) + "|";
    rule += "---|";
    row += std::to_string(c) + "|";
  }
  const ImportAdapterResult result = readMarkdown(header + "\n" + rule + "\n" + row + "\n");
  ASSERT_EQ(result.tablesSummary.size(), 1u);
  ASSERT_EQ(result.grids.size(), 1u);
  const std::string paragraph = result.body["content"][0]["content"][0]["text"];
  // The rows are the header and the one data line; the rule line between them is syntax and is not
  // counted.
  EXPECT_NE(paragraph.find("2 rows, 2000 columns"), std::string::npos) << paragraph;
}

TEST(StructuredMarkdownLimits, EveryTruncationGivesANormalTree) {
  std::string source;
  // The blank lines end most constructs before the next begins. A table, a link and some markers
  // left open are added at the end, as the list holds no table.
  for (const Construct& c : kConstructs) source += std::string(c.markdown) + "\n\n";
  source += "| a | b |\n|---|---|\n| 1 | 2 |\n\n[link](<https://e.com> \"title\") <u>open **bold ~~s";
  // Runs from the empty text to the whole one, so each fence, reference, link and table is also
  // seen half written.
  for (std::size_t cut = 0; cut <= source.size(); ++cut) {
    const Json body = bodyOf(source.substr(0, cut));
    ASSERT_TRUE(isNormalContentTree(body)) << "cut at " << cut << ": " << stringifyJson(body);
  }
}

// ---- tables, report and pipeline --------------------------------------------------------------

TEST(StructuredMarkdownTables, BecomeGridsWithASummaryParagraph) {
  // The first table has a header and two lines, hence 3 rows; the second stands inside a list item
  // and has 2. Numbering runs through the document, so the one in the item is Table 2.
  const ImportAdapterResult result =
      readMarkdown("before\n\n| Item | Cost |\n|:--|--:|\n| *Tea* | `3` |\n| Cake &amp; jam | 5 |\n\n- in a list\n\n  | x |\n  |---|\n  | ![i](p.png) |\n");
  ASSERT_EQ(result.grids.size(), 2u);
  ASSERT_EQ(result.tablesSummary.size(), 2u);
  const std::string grid = stringifyJson(result.grids[0]["grid"]);
  // Cells hold plain text: the entity is decoded and the emphasis around Tea is gone.
  EXPECT_NE(grid.find("\"Cake & jam\""), std::string::npos) << grid;
  EXPECT_NE(grid.find("\"Tea\""), std::string::npos) << grid;
  EXPECT_NE(grid.find("markdown_table"), std::string::npos) << grid;
  const Json& blocks = result.body["content"];
  EXPECT_EQ(blocks[1]["content"][0]["text"], "Table 1: 3 rows, 2 columns, 0 formulas, 0 blocked cells");
  // The path leads to the first item of the list and then to its second block, since the summary
  // must stay in the item, after the item's own text.
  EXPECT_EQ(blocks[2]["content"][0]["content"][1]["content"][0]["text"],
            "Table 2: 2 rows, 1 columns, 0 formulas, 0 blocked cells");
  // An image in a cell is reported like one in a paragraph, and its placeholder becomes the text
  // of the cell.
  EXPECT_EQ(countOf(result.unsupported, kCodeImagePlaceholder), 1u);
  EXPECT_NE(stringifyJson(result.grids[1]["grid"]).find("[Image: i]"), std::string::npos);
}

TEST(StructuredMarkdownPipeline, KeepStructureUsesTheStructuredReading) {
  ImportOptions options = test::fixedImportOptions();
  options.keepStructure = true;
  // Starts with a byte-order mark. If it stayed, the number sign would not be the first character
  // of its line and the title check below would fail.
  const std::string source = "\xEF\xBB\xBF# Title\n\n#### Deep *one*\n\n1. a\n   - b\n\n| x | y |\n|---|---|\n| 1 | 2 |\n";
  const ImportPreview preview = importLocalDocument(test::memoryFile("notes.md", source), options);
  const Json& document = preview.document;
  EXPECT_EQ(document["title"], "Title");
  // The blocks are the title, the level 4 heading, the ordered list and the table's summary, so
  // index 1 is the heading that the plain reading would clamp.
  EXPECT_EQ(document["body_json"]["content"][1]["attrs"]["level"], 4);
  EXPECT_EQ(document["body_json"]["content"][2]["content"][0]["content"][1]["type"], "bulletList");
  EXPECT_EQ(document["meta_json"]["json_grid_preview"]["grids"].size(), 1u);
  EXPECT_EQ(preview.report["source_format"], "markdown");
  // Without the option the plain reading is unchanged: headings clamped, no grids.
  const ImportPreview plain = importLocalDocument(test::memoryFile("notes.md", source), test::fixedImportOptions());
  // The same bytes without the option: level 4 becomes 3, which shows that the option alone makes
  // the difference.
  EXPECT_EQ(plain.document["body_json"]["content"][1]["attrs"]["level"], 3);
  EXPECT_FALSE(plain.document["meta_json"].contains("json_grid_preview"));
}

}  // namespace
}  // namespace liro
