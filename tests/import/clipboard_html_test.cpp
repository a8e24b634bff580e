/*
 * Checks `clipboardHtmlToContent`, which turns pasted HTML into the editor's JSON content tree. A
 * table of small inputs compares the whole tree as text, and a second table nests tags 100,000
 * deep to see that the result stays shallow. The last tests cover very long input, the cut at the
 * size limit and the growth of the output through repeated link attributes. Most results also pass
 * through a checker that walks the tree and collects every broken rule in one string, so an empty
 * string means a well-formed tree and a failure shows all problems at once.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <set>
#include <string>

#include "base/json.h"
#include "import/clipboard_html.h"

namespace liro {
namespace {

// Problems with a content tree: node types, attributes and marks other than the editor's, empty
// text nodes, mark order, and blocks where they cannot stand. Empty when there are none.
void checkNode(const Json& node, const std::string& parent, std::size_t depth, std::string& problems) {
  // Blocks that may stand under `doc`, `blockquote` or `listItem`. The types `doc`, `listItem`,
  // `text` and `hardBreak` are absent because each has its own rule below.
  static const std::set<std::string> kBlocks{"paragraph", "heading", "blockquote", "bulletList", "orderedList",
                                             "codeBlock", "horizontalRule"};
  // The position in this list is the order in which the marks of one text node must appear. A new
  // mark has to be added at its place here, or it is reported as unknown.
  static const std::vector<std::string> kMarkOrder{"bold", "italic", "strike", "underline", "code", "link"};
  // Everything below reads `type` as a string, so a node without one is reported and left. The
  // walk goes on with its siblings.
  if (!node.is_object() || !node.contains("type") || !node["type"].is_string()) {
    problems += "node without type; ";
    return;
  }
  const std::string type = node["type"];
  // Only these two hold inline content with line breaks. A `codeBlock` may hold text too, but its
  // lines are kept as newlines inside the text, so a `hardBreak` there is an error.
  const bool inTextblock = parent == "paragraph" || parent == "heading";
  if (type == "text") {
    if (!inTextblock && parent != "codeBlock") problems += "text in " + parent + "; ";
    if (!node["text"].is_string() || node["text"].get<std::string>().empty()) problems += "empty text; ";
    if (node.contains("marks")) {
      const Json& marks = node["marks"];
      // A text node without marks leaves the key out. An empty array is a problem, as the same
      // content would then have two spellings.
      if (!marks.is_array() || marks.empty()) problems += "empty marks; ";
      std::size_t last = 0;
      for (const Json& mark : marks) {
        const auto at = std::find(kMarkOrder.begin(), kMarkOrder.end(), mark.value("type", ""));
        if (at == kMarkOrder.end()) problems += "unknown mark; ";
        // Counting starts at 1 so that the first mark always passes against `last` = 0. Bold then
        // link gives 1 and 6 and is fine; italic then bold gives 2 and 1 and is reported.
        const std::size_t index = static_cast<std::size_t>(at - kMarkOrder.begin()) + 1;
        // With `<=` a repeated mark is reported as well, because its index equals the one before.
        if (index <= last) problems += "marks out of order; ";
        last = index;
      }
      // Code does not combine with other marks. The search looks for the quoted word in the dumped
      // array, so it applies only when there are at least two marks.
      if (marks.size() > 1 && marks.dump().find("\"code\"") != std::string::npos) problems += "code with others; ";
    }
    return;
  }
  if (type == "hardBreak") {
    if (!inTextblock) problems += "hardBreak in " + parent + "; ";
  } else if (type == "listItem") {
    if (parent != "bulletList" && parent != "orderedList") problems += "listItem in " + parent + "; ";
    // The first child of an item must be a paragraph, even an empty one, before any list or code
    // block. The `content` test comes first, so the first child is read only when there is one.
    if (!node.contains("content") || node["content"][0]["type"] != "paragraph") problems += "listItem start; ";
  } else if (kBlocks.count(type)) {
    // A list may therefore not stand directly in another list; it has to be inside a `listItem`.
    if (parent != "doc" && parent != "blockquote" && parent != "listItem") problems += type + " in " + parent + "; ";
  } else if (type != "doc" || depth > 0) {
    // Reached by an unknown type and also by a `doc` below the root, since `doc` is accepted only
    // at depth 0.
    problems += "unknown node " + type + "; ";
  }
  if (node.contains("content")) {
    if (!node["content"].is_array() || node["content"].empty()) problems += "empty content; ";
    // Each child is checked against this node's type as its parent. The recursion goes as deep as
    // the tree, so it relies on the converter keeping the tree shallow.
    for (const Json& child : node["content"]) checkNode(child, type, depth + 1, problems);
  } else if (type == "doc" || type == "bulletList" || type == "orderedList" || type == "blockquote") {
    // These containers need at least one child. A paragraph, heading or code block may be empty,
    // and then has no `content` key: an empty paragraph is just `{"type":"paragraph"}`.
    problems += type + " without content; ";
  }
}

std::string problemsOf(const Json& doc) {
  std::string problems;
  // The root has no parent, so the name is empty. At depth 0 this also rejects a block or a text
  // node handed in as the root.
  checkNode(doc, "", 0, problems);
  return problems;
}

std::size_t depthOf(const Json& node) {
  // Counts levels of nodes, with a leaf as 1. A `doc` with a paragraph with text has depth 3.
  std::size_t deepest = 0;
  if (node.contains("content")) {
    for (const Json& child : node["content"]) deepest = std::max(deepest, depthOf(child));
  }
  return deepest + 1;
}

// The comparison is between strings, so the order of keys and the compact form are part of what
// the cases expect: `type` comes first, then `attrs`, `content` or `text`, then `marks`.
std::string docOf(const std::string& content) { return R"({"type":"doc","content":)" + content + "}"; }

struct ContentCase {
  // Becomes part of the test's name, so it must be unique in its table and consist of letters,
  // digits and underscores, which is what GoogleTest accepts.
  const char* name;
  std::string html;
  std::string content;  // the doc's content array
};
// Cases show as their text in test listings.
void PrintTo(const ContentCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.name)); }


class ClipboardHtml : public testing::TestWithParam<ContentCase> {};

TEST_P(ClipboardHtml, ReadsTheContentTree) {
  const Json doc = clipboardHtmlToContent(GetParam().html);
  // The exact text shows what changed, and the rule check after it also guards the table: an
  // expected tree that breaks the editor's rules fails even when the converter returns just that.
  EXPECT_EQ(stringifyJson(doc), docOf(GetParam().content));
  EXPECT_EQ(problemsOf(doc), "");
}

// White space collapses across marks: `lead ` already ends in a space, so the bold run after it is
// `mid ` and not ` mid `. The no-break spaces are two-byte escapes in ordinary literals, since raw
// strings do not read escapes. In `BadUtf8AndNul` the `b` is in a separate literal because it
// would otherwise count as a hex digit of the escape, and the NUL is appended to a `std::string`
// because a plain literal would end there. The bad byte becomes U+FFFD and the NUL disappears.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardHtml,
    testing::Values(
        ContentCase{"MarksAndText", "<p>Hello <b>bold</b> and <i>it</i></p>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"Hello "},)"
                    R"({"type":"text","text":"bold","marks":[{"type":"bold"}]},{"type":"text","text":" and "},)"
                    R"({"type":"text","text":"it","marks":[{"type":"italic"}]}]}])"},
        ContentCase{"NestedMarksInOrder", "<p><u><s><i><strong>a</strong></i></s></u><em>b</em><del>c</del></p>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"},)"
                    R"({"type":"italic"},{"type":"strike"},{"type":"underline"}]},)"
                    R"({"type":"text","text":"b","marks":[{"type":"italic"}]},)"
                    R"({"type":"text","text":"c","marks":[{"type":"strike"}]}]}])"},
        ContentCase{"CodeExcludesOtherMarks", "<p><b>x <code>c<i>d</i></code></b></p>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"x ","marks":[{"type":"bold"}]},)"
                    R"({"type":"text","text":"cd","marks":[{"type":"code"}]}]}])"},
        ContentCase{"InlineStyles",
                    "<span style=\"font-weight:700\">w</span><span style=\"FONT-STYLE: Oblique\">i</span>"
                    "<span style=\"text-decoration: underline line-through\">d</span>"
                    "<span style=\"text-decoration-line:line-through !important\">s</span>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"w","marks":[{"type":"bold"}]},)"
                    R"({"type":"text","text":"i","marks":[{"type":"italic"}]},)"
                    R"({"type":"text","text":"d","marks":[{"type":"strike"},{"type":"underline"}]},)"
                    R"({"type":"text","text":"s","marks":[{"type":"strike"}]}]}])"},
        ContentCase{"NormalWeightTakesBoldOff",
                    "<b style=\"font-weight:normal\"><span style=\"font-weight:700\">B</span> n "
                    "<span style=\"font-weight:400\">m</span></b><i style=\"font-style:normal\">r</i>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"B","marks":[{"type":"bold"}]},)"
                    R"({"type":"text","text":" n mr"}]}])"},
        ContentCase{"WhiteSpaceCollapses", "<p>  lead \n <b> mid </b>\t trail  </p>\n\n<p>x&nbsp;&nbsp;y &amp; &lt;z&gt;</p>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"lead "},)"
                    R"({"type":"text","text":"mid ","marks":[{"type":"bold"}]},{"type":"text","text":"trail"}]},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"x)" "\xC2\xA0\xC2\xA0" R"(y & <z>"}]}])"},
        ContentCase{"LooseTextIsAParagraph", "plain   text",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"plain text"}]}])"},
        ContentCase{"HeadingsKeepTheirLevel", "<h2>Title</h2><h6>Small</h6><p>a</p>",
                    R"([{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Title"}]},)"
                    R"({"type":"heading","attrs":{"level":6},"content":[{"type":"text","text":"Small"}]},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"a"}]}])"},
        ContentCase{"BlockInsideHeadingSplitsIt", "<h1>a<div>b</div></h1>",
                    R"([{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"a"}]},)"
                    R"({"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"b"}]}])"},
        ContentCase{"Lists", "<ul><li>one</li><li><p>two</p><ul><li>deep</li></ul></li></ul>",
                    R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph",)"
                    R"("content":[{"type":"text","text":"one"}]}]},{"type":"listItem","content":[{"type":"paragraph",)"
                    R"("content":[{"type":"text","text":"two"}]},{"type":"bulletList","content":[{"type":"listItem",)"
                    R"("content":[{"type":"paragraph","content":[{"type":"text","text":"deep"}]}]}]}]}]}])"},
        ContentCase{"OrderedListAttributes", "<ol start=\"3\" type=\"a\"><li>x</li></ol><ol start=\"x\" type=\"disc\"><li>y</li></ol>",
                    R"([{"type":"orderedList","attrs":{"start":3,"type":"a"},"content":[{"type":"listItem",)"
                    R"("content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}]},)"
                    R"({"type":"orderedList","attrs":{"start":1,"type":null},"content":[{"type":"listItem",)"
                    R"("content":[{"type":"paragraph","content":[{"type":"text","text":"y"}]}]}]}])"},
        ContentCase{"ListDirectlyInListJoinsTheLastItem", "<ul><li>a</li><ul><li>b</li></ul>c</ul>",
                    R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph",)"
                    R"("content":[{"type":"text","text":"a"}]},{"type":"bulletList","content":[{"type":"listItem",)"
                    R"("content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]}])"},
        ContentCase{"ItemsStartWithAParagraph", "<ul><li></li><li><pre>x</pre></li></ul>",
                    R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]},)"
                    R"({"type":"listItem","content":[{"type":"paragraph"},{"type":"codeBlock","attrs":{"language":null},)"
                    R"("content":[{"type":"text","text":"x"}]}]}]}])"},
        ContentCase{"EmptyListsAndQuotesGo", "<ul></ul><ol> </ol><blockquote>\n</blockquote><p>after</p>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"after"}]}])"},
        ContentCase{"ItemOutsideAListIsABlock", "<li>orphan</li>tail",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"orphan"}]},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"tail"}]}])"},
        ContentCase{"Blockquote", "<blockquote>quoted <em>text</em><p>para</p></blockquote>",
                    R"([{"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"quoted "},)"
                    R"({"type":"text","text":"text","marks":[{"type":"italic"}]}]},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"para"}]}]}])"},
        ContentCase{"CodeBlockKeepsLinesAndLanguage",
                    "<pre><code class=\"hljs language-js\">let a = 1;\n  <b>b</b>();<br>x\n</code></pre>",
                    R"([{"type":"codeBlock","attrs":{"language":"js"},"content":[{"type":"text",)"
                    R"("text":"let a = 1;\n  b();\nx"}]}])"},
        ContentCase{"CodeBlockLanguageOnPreAndEmptyCode", "<pre class=\"language-py\">\n</pre><pre>\n\nx</pre>",
                    R"([{"type":"codeBlock","attrs":{"language":"py"}},)"
                    R"({"type":"codeBlock","attrs":{"language":null},"content":[{"type":"text","text":"\nx"}]}])"},
        ContentCase{"BreaksAndRules", "<p>a<br>b<br></p><p><br></p><hr><p>c <br> d</p>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"hardBreak"},)"
                    R"({"type":"text","text":"b"}]},{"type":"paragraph"},{"type":"horizontalRule"},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"c"},{"type":"hardBreak"},)"
                    R"({"type":"text","text":"d"}]}])"},
        ContentCase{"LoneBreakBetweenBlocksIsAnEmptyLine", "<p>a</p><br><p>b</p>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"a"}]},{"type":"paragraph"},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"b"}]}])"},
        ContentCase{"Links",
                    "<a href=\"https://x.org\" title=\"T\">link</a> <a href=\"  mailto:a@b.co \" target=\"_self\" "
                    "rel=\"me\" class=\"c\">m</a> <a href=\"page.html\">rel</a> <a>none</a>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"link","marks":[{"type":"link","attrs":)"
                    R"({"href":"https://x.org","target":"_blank","rel":"noopener noreferrer nofollow","class":null,)"
                    R"("title":"T"}}]},{"type":"text","text":" "},{"type":"text","text":"m","marks":[{"type":"link",)"
                    R"("attrs":{"href":"mailto:a@b.co","target":"_self","rel":"me","class":"c","title":null}}]},)"
                    R"({"type":"text","text":" "},{"type":"text","text":"rel","marks":[{"type":"link","attrs":)"
                    R"({"href":"page.html","target":"_blank","rel":"noopener noreferrer nofollow","class":null,)"
                    R"("title":null}}]},{"type":"text","text":" none"}]}])"},
        ContentCase{"UnacceptedLinksKeepTheirText",
                    "<p><a href=\"javascript:alert(1)\">a</a><a href=\" java&#9;script:x\">b</a>"
                    "<a href=\"data:text/html,x\"><b>c</b></a><a href=\"\">d</a></p>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"ab"},)"
                    R"({"type":"text","text":"c","marks":[{"type":"bold"}]},{"type":"text","text":"d"}]}])"},
        ContentCase{"ScriptsStylesAndHeadGo",
                    "<html><head><title>t</title><style>p{}</style></head><body><!--StartFragment-->"
                    "<script>alert(1)</script><p>frag<template>x</template><svg><text>s</text></svg>"
                    "<select><option>o</option></select><img src=x alt=pic></p><!--EndFragment--></body></html>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"frag"}]}])"},
        ContentCase{"BlockBoundaries", "<div>one</div><section>two<article>three</article></section>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"one"}]},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"two"}]},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"three"}]}])"},
        ContentCase{"TableRowsAreParagraphs", "<table><tr><th>a</th><td>b</td></tr><tr><td>c</td></tr></table>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"a b"}]},)"
                    R"({"type":"paragraph","content":[{"type":"text","text":"c"}]}])"},
        ContentCase{"NothingIsOneEmptyParagraph", "", R"([{"type":"paragraph"}])"},
        ContentCase{"OnlyWhiteSpaceIsOneEmptyParagraph", " \n\t<div> </div>", R"([{"type":"paragraph"}])"},
        ContentCase{"TruncatedTag", "<p><b>bo", R"([{"type":"paragraph","content":[{"type":"text","text":"bo","marks":[{"type":"bold"}]}]}])"},
        ContentCase{"TruncatedAttribute", "<p>a<a href=\"https://x", R"([{"type":"paragraph","content":[{"type":"text","text":"a"}]}])"},
        ContentCase{"TruncatedList", "<ul><li>a<li", R"([{"type":"bulletList","content":[{"type":"listItem",)"
                                                     R"("content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]}]}])"},
        ContentCase{"BadUtf8AndNul", std::string("<p>a\xFF") + '\0' + "b</p>",
                    R"([{"type":"paragraph","content":[{"type":"text","text":"a)" "\xEF\xBF\xBD" R"(b"}]}])"}),
    [](const testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  // The final size is known, and the inputs run to megabytes, so the memory is taken once.
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

struct DeepCase {
  // Becomes the last part of the test's name, under the same limits as in the first table.
  const char* name;
  // Repeated in front of the text, with `close` repeated after it. An empty `close` leaves all
  // tags open until the input ends.
  std::string open;
  std::string close;
  std::string innerContent;  // what the text at the bottom becomes, as a doc's content
};
void PrintTo(const DeepCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.name)); }


class ClipboardHtmlDeepNesting : public testing::TestWithParam<DeepCase> {};

TEST_P(ClipboardHtmlDeepNesting, FlattensWithoutLosingText) {
  const DeepCase& c = GetParam();
  // For `Divs` this is 5 bytes 100,000 times, the `x`, and 6 bytes 100,000 times, about 1.1 MB. A
  // reader that called itself once per open tag could run out of stack on it.
  const std::string html = repeat(c.open, 100'000) + "x" + repeat(c.close, 100'000);
  const Json doc = clipboardHtmlToContent(html);
  EXPECT_EQ(problemsOf(doc), "");
  // One level of list nesting makes two nodes, the list and its item, hence the factor 2. The 4
  // leaves room for the nodes around and below the nesting, such as `doc`, the paragraph and the
  // text.
  EXPECT_LE(depthOf(doc), 2 * kClipboardHtmlMaxBlockDepth + 4);
  // An empty `innerContent` stands for a result whose exact shape depends on the depth limit. Then
  // it is enough that the `x` is still there as a text node.
  if (!c.innerContent.empty()) {
    EXPECT_EQ(stringifyJson(doc), docOf(c.innerContent));
  } else {
    EXPECT_NE(stringifyJson(doc).find(R"("text":"x")"), std::string::npos);
  }
}

// Nested `div`s leave no trace, and 100,000 equal marks become a single one, so those three cases
// have an exact result. Lists and quotes do nest in the result and are cut at the depth limit, so
// they are checked for depth, rules and surviving text only. `Misnested` opens four tags per
// round, 400,000 in all, and closes none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardHtmlDeepNesting,
    testing::Values(DeepCase{"Divs", "<div>", "</div>", R"([{"type":"paragraph","content":[{"type":"text","text":"x"}]}])"},
                    DeepCase{"BoldUnclosed", "<b>", "",
                             R"([{"type":"paragraph","content":[{"type":"text","text":"x","marks":[{"type":"bold"}]}]}])"},
                    DeepCase{"Spans", "<span style=\"font-style:italic\">", "</span>",
                             R"([{"type":"paragraph","content":[{"type":"text","text":"x","marks":[{"type":"italic"}]}]}])"},
                    DeepCase{"Lists", "<ul><li>", "</li></ul>", ""},
                    DeepCase{"Quotes", "<blockquote>", "</blockquote>", ""},
                    DeepCase{"Misnested", "<b><i><u><p>", "", ""}),
    [](const testing::TestParamInfo<DeepCase>& info) { return std::string(info.param.name); });

TEST(ClipboardHtmlLimits, ReadsTenMegabytesOfText) {
  // Each `word  ` has 6 bytes, so the text alone is 10,500,000 bytes. The two spaces force a
  // collapse at every word, and the result cannot be a plain copy of the input.
  const std::string html = "<p>" + repeat("word  ", 1'750'000) + "</p>";
  const Json doc = clipboardHtmlToContent(html);
  ASSERT_EQ(doc["content"].size(), 1u);
  const Json& text = doc["content"][0]["content"];
  // The text must stay one node. Splitting it into pieces would give the same words but fail here.
  ASSERT_EQ(text.size(), 1u);
  // Each word keeps one space and takes 5 bytes, and the space after the last word is dropped:
  // 8,750,000 - 1 = 8,749,999.
  EXPECT_EQ(text[0]["text"].get<std::string>().size(), 5u * 1'750'000 - 1);
}

TEST(ClipboardHtmlLimits, CutsInputBeyondTheLimitAtACharacter) {
  // "é" is two bytes; the limit falls inside one of them.
  const std::string html = "<p>" + repeat("\xC3\xA9", kClipboardHtmlMaxBytes / 2 + 10);
  const Json doc = clipboardHtmlToContent(html);
  ASSERT_EQ(doc["content"].size(), 1u);
  const std::string text = doc["content"][0]["content"][0]["text"];
  // The `<p>` takes 3 bytes of the limit, which leaves an odd number for two-byte characters, so
  // half a character is dropped as well. With a limit of 10 bytes, 7 would be left, holding three
  // whole characters: 6, which is 10 - 4. This holds for an even limit.
  EXPECT_EQ(text.size(), kClipboardHtmlMaxBytes - 4);
  // The last two bytes form a whole character, so the cut left neither half a character nor a
  // replacement sign at the end.
  EXPECT_EQ(text.substr(text.size() - 2), "\xC3\xA9");
}

TEST(ClipboardHtmlLimits, LongLinkOverManyRunsStaysBounded) {
  // Each differently marked run inside the link carries the link's attributes; a 100 KB address
  // over 2000 runs would write 200 MB of them.
  const std::string href = "https://x.org/" + std::string(100'000, 'a');
  // Each repeat gives an italic `a` and an unmarked `b`, so 1000 repeats make 2000 runs that
  // cannot be merged.
  const std::string html = "<p><a href=\"" + href + "\">" + repeat("<i>a</i>b", 1000) + "</a></p>";
  const Json doc = clipboardHtmlToContent(html);
  EXPECT_EQ(problemsOf(doc), "");
  // The bound is 64 MiB, or 67,108,864 bytes, about a third of what the full address on every run
  // would take.
  EXPECT_LT(stringifyJson(doc).size(), 2 * 32u * 1024u * 1024u);
  const Json& runs = doc["content"][0]["content"];
  // Stops here if the runs are missing, since the next checks read the first two.
  ASSERT_GE(runs.size(), 2u);
  // The link is the last mark in the fixed order, so `back()` finds it both in the italic run,
  // which has two marks, and in the plain one. These first two runs must still have the full
  // address.
  EXPECT_EQ(runs[0]["marks"].back()["attrs"]["href"], href);
  EXPECT_EQ(runs[1]["marks"].back()["attrs"]["href"], href);
  std::string text;
  for (const Json& run : runs) text += run["text"].get<std::string>();
  // Whatever is done to keep the size down may not cost any text: all 2000 characters must come
  // out in their order.
  EXPECT_EQ(text, repeat("ab", 1000));
}

}  // namespace
}  // namespace liro
