/*
 * Feeds small Markdown samples to the HTML renderer and compares the output byte for byte, then
 * calls the destination check and the entity decoder directly. A table of cases drives one shared
 * test body, while inputs that need counting or searching have tests of their own. The table meets
 * the link and entity rules through whole rendered paragraphs; the later tests try them on bare
 * strings, where control bytes and out-of-range numbers are easy to place. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include "export/markdown_html.h"

namespace liro {
namespace {

struct HtmlCase {
  const char* name;
  std::string markdown;
  bool linkify;
  std::string expected;
};

// The instantiated suite runs as Cases/MarkdownHtml, so the plain TEST cases below that reuse the
// name MarkdownHtml form a separate suite and do not clash with this fixture.
class MarkdownHtml : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(MarkdownHtml, RendersAsExpected) {
  EXPECT_EQ(renderMarkdownHtml(GetParam().markdown, GetParam().linkify), GetParam().expected);
}

// Soft and hard breaks give the same output. A refused link keeps its label and a refused image
// leaves its alt text. The entity &#106; is the letter j, so a destination has to be judged after
// entities are decoded. The closing lambda names each test after its row, and GoogleTest needs
// those names unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownHtml,
    ::testing::Values(
        HtmlCase{"SoftBreakIsBr", "one\ntwo", false, "<p>one<br>\ntwo</p>\n"},
        HtmlCase{"HardBreakIsBr", "one  \ntwo", false, "<p>one<br>\ntwo</p>\n"},
        HtmlCase{"RawHtmlIsText", "<b onclick=\"x()\">hi</b>", false,
                 "<p>&lt;b onclick=&quot;x()&quot;&gt;hi&lt;/b&gt;</p>\n"},
        HtmlCase{"HtmlBlockIsText", "<script>\nalert(1)\n</script>", false,
                 "<p>&lt;script&gt;<br>\nalert(1)<br>\n&lt;/script&gt;</p>\n"},
        HtmlCase{"Table", "| a | b |\n|:--|--:|\n| 1 | 2 |", false,
                 "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n</tr>\n</thead>\n"
                 "<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n</tr>\n</tbody>\n</table>\n"},
        HtmlCase{"Strikethrough", "~~gone~~", false, "<p><del>gone</del></p>\n"},
        HtmlCase{"RuleAndImageAreHtmlForm", "---\n![alt *x*](a.png \"t\")", false,
                 "<hr>\n<p><img src=\"a.png\" alt=\"alt x\" title=\"t\"></p>\n"},
        HtmlCase{"BareAddressWithoutLinkify", "see https://example.com now", false, "<p>see https://example.com now</p>\n"},
        HtmlCase{"BareAddressWithLinkify", "see https://example.com now", true,
                 "<p>see <a href=\"https://example.com\">https://example.com</a> now</p>\n"},
        HtmlCase{"WwwWithLinkify", "www.example.com", true, "<p><a href=\"http://www.example.com\">www.example.com</a></p>\n"},
        HtmlCase{"AngleAutolinkAlways", "<https://a.b/c>", false, "<p><a href=\"https://a.b/c\">https://a.b/c</a></p>\n"},
        HtmlCase{"JavascriptLinkIsText", "[click](javascript:alert(1))", false, "<p>click</p>\n"},
        HtmlCase{"EntityJavascriptLinkIsText", "[click](&#106;avascript:alert(1))", false, "<p>click</p>\n"},
        HtmlCase{"MixedCaseVbscript", "[v](VbScript:msgbox)", false, "<p>v</p>\n"},
        HtmlCase{"FileLinkIsText", "<file:///etc/passwd>", false, "<p>file:///etc/passwd</p>\n"},
        HtmlCase{"DataLinkIsText", "[d](data:text/html;base64,PHNjcmlwdD4=)", false, "<p>d</p>\n"},
        HtmlCase{"DataImageAllowed", "![p](data:image/png;base64,iVBO)", false,
                 "<p><img src=\"data:image/png;base64,iVBO\" alt=\"p\"></p>\n"},
        HtmlCase{"SvgDataImageRefused", "![p](data:image/svg+xml;base64,PHN2Zz4=)", false, "<p>p</p>\n"},
        HtmlCase{"JavascriptImageRefused", "![p](javascript:alert(1))", false, "<p>p</p>\n"},
        HtmlCase{"SafeLinkWithTitle", "[a](https://x.y/?q=1&r=2 \"T\")", false,
                 "<p><a href=\"https://x.y/?q=1&amp;r=2\" title=\"T\">a</a></p>\n"},
        HtmlCase{"NoTypography", "\"quotes\" -- and ...", false, "<p>&quot;quotes&quot; -- and ...</p>\n"},
        HtmlCase{"Entities", "&copy; &amp; &#35; &bogus;", false, "<p>\xC2\xA9 &amp; # &amp;bogus;</p>\n"},
        HtmlCase{"CodeLanguage", "```js\nlet a = '<b>';\n```", false,
                 "<pre><code class=\"language-js\">let a = '&lt;b&gt;';\n</code></pre>\n"},
        HtmlCase{"NbspEntityOfEmptyParagraph", "&nbsp;", false, "<p>\xC2\xA0</p>\n"},
        HtmlCase{"TightAndLooseLists", "- a\n- b\n\n1. x\n\n2. y", false,
                 "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<ol>\n<li>\n<p>x</p>\n</li>\n<li>\n<p>y</p>\n</li>\n</ol>\n"},
        HtmlCase{"OrderedStart", "3. c", false, "<ol start=\"3\">\n<li>c</li>\n</ol>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The markers ask for 5000 levels, but exactly kMarkdownHtmlNestingLimit quotes may open; the
// innermost text must survive the cut.
TEST(MarkdownHtml, DeepNestingIsRenderedFlatNotRefused) {
  const std::string deep = std::string(5000, '>') + " inner";
  const std::string html = renderMarkdownHtml(deep);
  std::size_t open = 0;
  // Stepping one past the start of each match is what ends the loop; otherwise find would return
  // the same position again.
  for (std::size_t at = 0; (at = html.find("<blockquote>", at)) != std::string::npos; ++at) ++open;
  EXPECT_EQ(open, static_cast<std::size_t>(kMarkdownHtmlNestingLimit));
  EXPECT_NE(html.find("inner"), std::string::npos);
  std::size_t close = 0;
  for (std::size_t at = 0; (at = html.find("</blockquote>", at)) != std::string::npos; ++at) ++close;
  EXPECT_EQ(open, close);

  // No element count is fixed for emphasis, only that the text between the 3000 marks on each side
  // still comes out.
  const std::string emphasis = std::string(3000, '*') + "x" + std::string(3000, '*');
  EXPECT_NE(renderMarkdownHtml(emphasis).find('x'), std::string::npos);
}

TEST(MarkdownHtml, InvalidUtf8IsReplaced) {
  // The literals are split because a hex escape takes every hex digit that follows, so the b would
  // otherwise join \xFF or \xBD. The bytes EF BF BD are U+FFFD, the replacement character.
  EXPECT_EQ(renderMarkdownHtml(std::string("a\xFF" "b")), "<p>a\xEF\xBF\xBD" "b</p>\n");
}

TEST(LinkDestinations, OnlyScriptFileAndNonImageDataAreRefused) {
  struct Case {
    const char* url;
    // The same URL can get two answers: the png data URL below is refused as a link and accepted
    // as an image.
    bool forImage;
    bool safe;
  };
  // A colon counts only where it can end a scheme, so /relative:path and page#x:y pass. Case,
  // leading spaces or control bytes, and a tab or newline inside the word must not hide a scheme.
  // An svg data URL is refused even for an image.
  const Case cases[] = {
      {"https://a", false, true},           {"mailto:a@b", false, true},           {"/relative:path", false, true},
      {"page#x:y", false, true},            {"javascript:x", false, false},        {"  JAVASCRIPT:x", false, false},
      {"java\tscript:x", false, false},     {"java\nscript:x", true, false},       {"\x01javascript:x", false, false},
      {"vbscript:x", false, false},         {"file:///x", false, false},           {"data:text/html,x", false, false},
      {"data:image/png;base64,x", false, false}, {"data:image/png;base64,x", true, true}, {"DATA:IMAGE/GIF;x", true, true},
      {"data:image/svg+xml,x", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeLinkDestination(c.url, c.forImage), c.safe) << c.url;
}

TEST(HtmlEntities, DecodesKnownNamesAndNumbersOnly) {
  struct Case {
    const char* entity;
    bool known;
    const char* text;
  };
  // One name may give two code points, as &ngE; does. Zero and 0x110000, one past the last code
  // point, are known but become U+FFFD. The whole name has to match, so &notit; is not read as
  // &not; plus more text.
  const Case cases[] = {{"&amp;", true, "&"},         {"&semi;", true, ";"},       {"&ngE;", true, "\xE2\x89\xA7\xCC\xB8"},
                        {"&#0;", true, "\xEF\xBF\xBD"}, {"&#x110000;", true, "\xEF\xBF\xBD"}, {"&#X41;", true, "A"},
                        {"&notit;", false, ""},       {"&nosuch;", false, ""},     {"&#;", false, ""}};
  for (const auto& c : cases) {
    // A fresh string for each case lets the last check also show that an unknown entity writes
    // nothing.
    std::string out;
    EXPECT_EQ(decodeHtmlEntity(c.entity, out), c.known) << c.entity;
    EXPECT_EQ(out, c.text) << c.entity;
  }
}

}  // namespace
}  // namespace liro

namespace liro {
namespace {

// The parser can leave an emphasis open at the end of a paragraph when a bare address swallows
// its closing mark; the writer still closes every element it opened.
TEST(MarkdownHtml, UnbalancedParserCallbacksStillNest) {
  // The flag has to be true, since the case depends on a bare address being recognised.
  const std::string html = renderMarkdownHtml("*a www.x.com\\a@b.c*a@b.c- &**][ x *]", true);
  // The searched text is 10 bytes long, so finding it at size minus 10 means the output ends with
  // it.
  EXPECT_EQ(html.rfind("</em></p>\n"), html.size() - 10) << html;
  std::size_t opened = 0, closed = 0;
  for (std::size_t at = 0; (at = html.find("<em>", at)) != std::string::npos; ++at) ++opened;
  for (std::size_t at = 0; (at = html.find("</em>", at)) != std::string::npos; ++at) ++closed;
  EXPECT_EQ(opened, closed);
}

}  // namespace
}  // namespace liro
