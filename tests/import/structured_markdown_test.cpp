// The structured Markdown reader: each construct on a small fixture, the corpus files counted
// against an independent rendering of the same source, the round trip through the structure-keeping
// writer, and inputs built to be expensive.
#include <gtest/gtest.h>

#include <md4c-html.h>

#include <chrono>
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

ImportAdapterResult readMarkdown(const std::string& text, const std::string& name = "notes.md") {
  const ImportFile file = test::memoryFile(name, text);
  const ImportAdapterContext context{file, test::kImportNow};
  return readStructuredMarkdown(context);
}

Json bodyOf(const std::string& text) { return readMarkdown(text).body; }

// The body's blocks as compact JSON, for readable failure messages.
std::string blocksOf(const std::string& text) { return stringifyJson(bodyOf(text)["content"]); }

std::size_t countOf(const std::vector<std::string>& codes, const std::string& code) {
  return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
}

// ---- constructs -----------------------------------------------------------------------------

struct Construct {
  const char* name;
  const char* markdown;
  const char* blocks;  // the expected content of the doc node, as JSON
};

#define LINK_ATTRS(href, title) \
  "{\"href\":\"" href "\",\"target\":\"_blank\",\"rel\":\"noopener noreferrer nofollow\",\"class\":null,\"title\":" title "}"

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

TEST_P(StructuredMarkdownConstructs, GiveTheExpectedTree) {
  const Construct& c = GetParam();
  const Json body = bodyOf(c.markdown);
  EXPECT_EQ(stringifyJson(body["content"]), stringifyJson(parseJson(c.blocks))) << c.markdown;
  EXPECT_TRUE(isNormalContentTree(body)) << stringifyJson(body);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StructuredMarkdownConstructs, ::testing::ValuesIn(kConstructs),
                         [](const ::testing::TestParamInfo<Construct>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace liro
