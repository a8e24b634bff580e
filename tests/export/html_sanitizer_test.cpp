/*
 * Checks sanitizeExportHtml by exact output: unsafe markup must shrink to a stated remainder,
 * while ordinary markup and what renderMarkdownHtml writes must come back byte for byte. The
 * unsafe vectors are rows of a parameter table; separate tests cover content to keep, line feeds
 * in pre and very deep nesting. The last two tests send the same input through sanitizeExportHtml
 * and sanitizeExportHtmlFully and demand equal text, first for hand-written fragments, then for
 * rendered examples from the CommonMark text in the test corpus.
 */
#include <gtest/gtest.h>

#include "export/html_sanitizer.h"
#include "export/markdown_html.h"

namespace liro {
namespace {

// One row of the vector table. The name becomes the last part of the GoogleTest name, so it must
// be non-empty, unique in the table and free of spaces and punctuation.
struct XssCase {
  const char* name;
  std::string html;
  std::string expected;
};

class SanitizerVectors : public ::testing::TestWithParam<XssCase> {};

// The comparison is exact, so a row also fixes what must survive. Three outcomes occur: script,
// iframe or svg go together with their content; marquee, body or x-widget lose only their tags, so
// the text inside stays; and an allowed element stays but loses the bad attribute, as when a
// javascript: href leaves <a>x</a>. Several rows hide the scheme behind character references,
// case, tabs or leading spaces, so a plain comparison of the raw attribute text would miss them.
TEST_P(SanitizerVectors, RemovesTheAttack) { EXPECT_EQ(sanitizeExportHtml(GetParam().html), GetParam().expected); }

// Well-known cross-site scripting vectors and what is left of them.
INSTANTIATE_TEST_SUITE_P(
    Xss, SanitizerVectors,
    ::testing::Values(
        XssCase{"ScriptElement", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
        XssCase{"ScriptUpperCase", "<SCRIPT SRC=//x.y/a.js></SCRIPT>ok", "ok"},
        XssCase{"ImgOnerror", "<img src=x onerror=alert(1)>", "<img src=\"x\">"},
        XssCase{"BodyOnload", "<body onload=alert(1)>t", "t"},
        XssCase{"SvgOnload", "<svg onload=alert(1)><circle/></svg>x", "x"},
        XssCase{"MathWithLink", "<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>y", "y"},
        XssCase{"JavascriptHref", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        XssCase{"EntityEncodedHref", "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>",
                "<a>x</a>"},
        XssCase{"HexEntityNoSemicolons", "<a href=\"&#x6A&#x61&#x76&#x61script:alert(1)\">x</a>", "<a>x</a>"},
        XssCase{"MixedCaseScheme", "<a href=\"JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        XssCase{"TabInsideScheme", "<a href=\"jav&#x09;ascript:alert(1)\">x</a>", "<a>x</a>"},
        XssCase{"NewlineInsideScheme", "<a href=\"jav\nascript:alert(1)\">x</a>", "<a>x</a>"},
        XssCase{"LeadingControlCharacter", "<a href=\"&#x01;javascript:alert(1)\">x</a>", "<a>x</a>"},
        XssCase{"LeadingSpaces", "<a href=\"   javascript:alert(1)\">x</a>", "<a>x</a>"},
        XssCase{"Vbscript", "<a href=\"vbscript:msgbox(1)\">x</a>", "<a>x</a>"},
        XssCase{"DataHtmlLink", "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>", "<a>x</a>"},
        XssCase{"DataSvgImage", "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">", "<img>"},
        XssCase{"JavascriptImgSrc", "<img src=\"javascript:alert(1)\">", "<img>"},
        XssCase{"Iframe", "<iframe src=\"https://evil\"></iframe>after", "after"},
        XssCase{"IframeSrcdoc", "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>", ""},
        XssCase{"ObjectAndEmbed", "<object data=\"x.swf\"><embed src=\"x.swf\"></object>z", "z"},
        XssCase{"StyleElement", "<style>body{background:url(javascript:alert(1))}</style>s", "s"},
        XssCase{"StyleAttribute", "<p style=\"background:url(javascript:alert(1))\">s</p>", "<p>s</p>"},
        XssCase{"FormControls", "<form action=\"https://evil\"><input name=q><button formaction=javascript:x>b</button>"
                                "<textarea>t</textarea><select><option>o</option></select>kept</form>",
                "kept"},
        XssCase{"MetaRefresh", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">m", "m"},
        XssCase{"BaseHref", "<base href=\"javascript:alert(1)//\">b", "b"},
        XssCase{"LinkStylesheet", "<link rel=stylesheet href=\"https://evil/x.css\">l", "l"},
        XssCase{"CommentHidingScript", "<!--<script>alert(1)</script>-->c", "c"},
        XssCase{"ConditionalComment", "<!--[if IE]><script>alert(1)</script><![endif]-->c", "c"},
        XssCase{"UnclosedScriptInAttribute", "<a title=\"</a><script>alert(1)</script>\">t</a>",
                "<a title=\"&lt;/a&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">t</a>"},
        XssCase{"NoscriptTrick", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">", ""},
        XssCase{"TemplateContent", "<template><script>alert(1)</script></template>t", "t"},
        XssCase{"EventOnAllowedElement", "<div onmouseover=\"alert(1)\" title=\"t\">d</div>", "<div title=\"t\">d</div>"},
        XssCase{"SrcsetAndFormaction", "<img src=\"a.png\" srcset=\"javascript:alert(1)\">", "<img src=\"a.png\">"},
        XssCase{"CustomElementIsUnwrapped", "<x-widget onclick=\"a()\">in</x-widget>", "in"},
        XssCase{"XmpPlaintext", "<xmp><script>alert(1)</script></xmp>x", "x"},
        XssCase{"FrameSet", "<frameset><frame src=\"javascript:alert(1)\"></frameset>", ""},
        XssCase{"MarqueeUnwrapped", "<marquee onstart=alert(1)>m</marquee>", "m"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sanitizer, KeepsOrdinaryContentAndSafeAddresses) {
  // One string is both input and expected output, so a change in quoting, entity spelling or line
  // feeds fails here as well as a lost tag. The data:image/png source must stay, whereas the
  // vector table expects a data:image/svg+xml source to be dropped.
  const std::string html =
      "<h1>T</h1>\n<p>a <strong>b</strong> <em>c</em> <del>d</del> <code>e</code><br>\nf</p>\n"
      "<ul>\n<li><a href=\"https://x.y/?a=1&amp;b=2\" title=\"t\">l</a></li>\n</ul>\n"
      "<table>\n<thead>\n<tr>\n<th align=\"left\">h</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"right\">1</td>\n</tr>\n"
      "</tbody>\n</table>\n<blockquote>\n<p>q &lt;b&gt; &amp; &quot;</p>\n</blockquote>\n"
      "<pre><code class=\"language-js\">x\n</code></pre>\n<hr>\n<p><img src=\"data:image/png;base64,AA\" alt=\"i\"></p>\n"
      "<ol start=\"3\">\n<li>o</li>\n</ol>\n";
  EXPECT_EQ(sanitizeExportHtml(html), html);
}

TEST(Sanitizer, RendererOutputPassesThroughUnchanged) {
  // The sanitizer has to spell escapes, void tags and line feeds just as the renderer does. A
  // change to how either one writes them breaks this test even if the HTML means the same.
  const char* samples[] = {"# Title\n\npara\nline\n\n- [link](https://a.b) **b**\n- `c`\n\n> quote\n\n| a | b |\n|---|:-:|\n| 1 | 2 |",
                           "<script>alert(1)</script> & \"q\" 'a'", "```\n<pre>\n\nx\n```\n", "![i](p.png \"t\")\n\n***\n\n1. a\n\n   b"};
  for (const char* markdown : samples) {
    const std::string html = renderMarkdownHtml(markdown);
    EXPECT_EQ(sanitizeExportHtml(html), html) << markdown;
  }
}

// An HTML parser drops one line feed right after <pre>. Of the two here only the second is
// content, so the output needs both again or a later parse would lose the blank line.
TEST(Sanitizer, PreKeepsALeadingLineFeed) { EXPECT_EQ(sanitizeExportHtml("<pre>\n\nx</pre>"), "<pre>\n\nx</pre>"); }

TEST(Sanitizer, DeepNestingDoesNotExhaustTheStack) {
  std::string html;
  // None of the 50000 divs is closed, so a tree built from them could be that deep, and a walk
  // using one call per level could overflow the stack. Only the survival of the text is checked,
  // not how many divs remain.
  for (int i = 0; i < 50000; ++i) html += "<div>";
  html += "x";
  const std::string clean = sanitizeExportHtml(html);
  EXPECT_NE(clean.find('x'), std::string::npos);
  EXPECT_EQ(clean.find("script"), std::string::npos);
}

}  // namespace
}  // namespace liro

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace liro {
namespace {

// The one-pass route for plain markup and the full HTML5 parse give the same text, for the
// writer's output over every CommonMark example and for hand-made near-misses of the grammar.
TEST(Sanitizer, BothRoutesAgree) {
  // Most of these look like plain markup, but a full parse restructures them: a ul closes an open
  // p, a second a closes the first, and a tr directly in a table gains a tbody. Others test entity
  // spelling and missing end tags.
  const char* html[] = {"<p>a</p><p>b</p>", "<p><ul><li>x</li></ul></p>", "<em><p>x</p></em>", "<a href=\"a\"><a href=\"b\">x</a></a>",
                        "<table><tr><td>x</td></tr></table>", "<ul>text<li>x</li></ul>", "<pre>\nx</pre>", "<p title=\"a&#x27;b\">x</p>",
                        "<p>a &amp; &lt; &#x27;</p>", "<p>a</em>", "<p>unclosed", "<img src=\"javascript:x\" alt=\"a\">", "<hr><br>"};
  for (const char* h : html) EXPECT_EQ(sanitizeExportHtml(h), sanitizeExportHtmlFully(h)) << h;
}

TEST(Sanitizer, BothRoutesAgreeOverTheCommonMarkExamples) {
  LIRO_SKIP_WITHOUT_CORPUS();
  const std::string spec = test::readCorpusFile("markdown/commonmark-spec.txt");
  // Examples in the corpus file open with a line of 32 backticks followed by " example".
  const std::string fence(32, '`');
  std::size_t at = 0, examples = 0;
  while ((at = spec.find(fence + " example\n", at)) != std::string::npos) {
    // The 9 is the length of " example" plus its line feed, so start is the first character of the
    // Markdown.
    const std::size_t start = at + fence.size() + 9;
    // A line holding only a dot ends the Markdown part. The + 1 below keeps the line feed before
    // that dot: for "a\n.\n" the end is at offset 1 and two characters, "a\n", are taken.
    const std::size_t end = spec.find("\n.\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string markdown = spec.substr(start, end - start + 1);
    for (bool linkify : {false, true}) {
      const std::string rendered = renderMarkdownHtml(markdown, linkify);
      EXPECT_EQ(sanitizeExportHtml(rendered), sanitizeExportHtmlFully(rendered)) << markdown;
    }
    at = end;
    ++examples;
  }
  // Without this floor the test would pass with nothing compared if the fence pattern stopped
  // matching the file.
  EXPECT_GT(examples, 600u);
}

}  // namespace
}  // namespace liro
