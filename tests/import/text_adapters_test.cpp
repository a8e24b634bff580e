/*
 * Runs small in-memory Markdown, plain text, HTML and PDF inputs through the import and compares
 * the resulting documents with expected text. Tables of cases go through one helper that flattens
 * the body tree to a line per block, while other tests look at the title, the report and the local
 * search index of the same preview. PDFs without readable text are checked through the error they
 * raise and the report it carries. Very large inputs guard the scanners against quadratic time,
 * and the last group imports corpus files, skipping itself when no corpus is there.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "import/import_adapters.h"
#include "import/import_text.h"
#include "import_test_helpers.h"
#include "test_support.h"

namespace liro {
namespace {

using test::describeBody;
using test::importBytes;
using test::importBytesFailure;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One row of a case table. The expected body has the block kind and then its text for each block,
// blocks parted by a line feed and the items of one list by "|". Code blocks keep their own line
// breaks, so "code a\nb" can be a single block of two lines.
struct BodyCase {
  const char* what;
  std::string input;
  std::string body;
};

// The ending of fileName stands for the format under test, so one table holds cases of one format
// only. A mismatch is reported with the case's label and the loop goes on, but an import that
// throws ends the whole table.
void expectBodies(const char* fileName, const std::vector<BodyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describeBody(importBytes(fileName, c.input).document["body_json"]), c.body);
  }
}

// ---- Markdown ----------------------------------------------------------------------------------

TEST(MarkdownImport, Blocks) {
  // Heading levels stop at 3, so "####" gives h3, while seven "#" or a missing space leave the
  // line as text. "-" and "*" continue the same bullet list, and only a change between bullet and
  // numbered items starts a new one: "- a", "* b", "10. c", "- d" gives three lists. An empty file
  // still yields one paragraph, with a fixed sentence.
  expectBodies("notes.md", {
      {"headings, paragraph lines, list", "# Title\ntext one\ntext two\n\n## Part\n- a\n- b",
       "h1 Title\np text one text two\nh2 Part\nul a|b"},
      {"deep headings", "#### Deep\n####### Seven\n#NoSpace", "h3 Deep\np ####### Seven #NoSpace"},
      {"ordered then bullet", "1. a\n- b", "ol a\nul b"},
      {"bullet then ordered then bullet", "- a\n* b\n10. c\n- d", "ul a|b\nol c\nul d"},
      {"CR LF line ends", "# T\r\nline\r\n\r\nnext\r\n", "h1 T\np line\np next"},
      {"fence keeps indentation", "text\n```js\n  indented\n\tline\n```\nafter",
       "p text\ncode   indented\n\tline\np after"},
      {"unclosed fence", "```\nopen\n  end", "code open\n  end"},
      {"fence closed by indented backticks", "```\na\n   ```\nb", "code a\np b"},
      {"what stays text", "> quote\n---\n+ plus\n1) one\n*emph* and `code`",
       "p > quote --- + plus 1) one *emph* and `code`"},
      {"paragraph after a list keeps its place", "- a\nlazy line\n- b", "ul a\np lazy line\nul b"},
      {"a dash alone is text", "-\n- ", "p - -"},
      {"empty file", "", "p Imported file contained no readable text."},
  });
}

TEST(MarkdownImport, FenceClosesOnlyOnARunAsLongAsItsOpening) {
  // A closing line needs at least as many backticks as the opening and nothing after them but
  // white space. With an opening of five, a line of four is content and the next line of five
  // closes. Text after the backticks, as in "```python", also keeps the line inside, so a fence
  // can show other fences.
  expectBodies("fences.md", {
      {"a longer fence shows a shorter one", "````md\n```js\nx()\n```\n````\nafter",
       "code ```js\nx()\n```\np after"},
      {"a longer run closes, trailing white space allowed", "```\na\n`````  \nb", "code a\np b"},
      {"a shorter run stays inside", "`````\na\n````\n`````\nb", "code a\n````\np b"},
      {"backticks followed by text stay inside", "```\na\n```python\nb\n``` x\n```\nc",
       "code a\n```python\nb\n``` x\np c"},
      {"three and three as before", "```\n  a\n   ```   \n# H", "code   a\nh1 H"},
      {"an unclosed long fence runs to the end", "````\n```\nrest", "code ```\nrest"},
  });
}

TEST(MarkdownImport, AClosingFenceIsIndentedByThreeColumnsAtMost) {
  // Indentation is measured in columns, with a tab reaching the next multiple of four: two spaces
  // and a tab make column 4, not 3, and so do not close. For an opening at column 4 or beyond the
  // limit moves along with it: opened at 6, a fence closes at 9 (6 + 3), but opened at 4 it does
  // not close at 8.
  expectBodies("indented.md", {
      {"four spaces are code", "```\n    ```\n# kept\n```\n# After", "code     ```\n# kept\nh1 After"},
      {"a tab is code", "```\n\t```\nx\n```\nafter", "code \t```\nx\np after"},
      {"two spaces and a tab reach column four", "```\n  \t```\n```", "code   \t```"},
      {"three spaces close", "```\na\n   ```\n# H", "code a\nh1 H"},
      {"an opening indented by two closes at three", "  ```\na\n   ```\nb", "code a\np b"},
      // A fence indented four or more columns sits in a list item: its closing fence counts from there.
      {"a fence in a nested item closes at its own indentation", "- a\n    ```\n    code\n    ```\n# H",
       "ul a\ncode     code\nh1 H"},
      {"and up to three columns further", "      ```\nx\n         ```\ny", "code x\np y"},
      {"but not four", "    ```\nx\n        ```\n    ```\ny", "code x\n        ```\np y"},
  });
}

TEST(MarkdownImport, TablesBecomeSummaries) {
  // The first table counts four rows because the "|---|---|" line is counted as well. Its summary
  // paragraph shows just the header row, so the cells of Kim and Lee are absent from the expected
  // body. A single "|x|" line is already a table.
  ImportPreview preview =
      importBytes("t.md", "Intro\n| Name | Role |\n|---|---|\n| Kim | Lead |\n| Lee | <b>Dev</b> |\nafter\n\n|x|\n");
  EXPECT_EQ(describeBody(preview.document["body_json"]),
            "p Intro\np Table (4 rows): | Name | Role |\np after\np Table (1 rows): | x |");
  EXPECT_EQ(preview.localSearchIndex()["tables_summary"], Json::array({"markdown_table rows:4", "markdown_table rows:1"}));
  // The code is repeated for each table rather than listed once, which is why the label below ends
  // in "unsupported 2".
  EXPECT_EQ(preview.report["unsupported_construct_codes"],
            Json::array({"table_imported_as_text_summary", "table_imported_as_text_summary"}));
  EXPECT_EQ(preview.report["extraction_summary"]["table_count"], 2);
  // The 65 characters are the four block texts, 5 + 31 + 5 + 21 = 62, plus one separator between
  // each pair of neighbours. A change to the wording of the table summary therefore changes this
  // number too.
  EXPECT_EQ(formatImportReportLabel(preview.report), "markdown: 65 chars, 0 headings, unsupported 2");
}

TEST(MarkdownImport, TitleIsTheFirstHeadingElseTheFileTitle) {
  // Document order decides, not level: the h2 "Second" comes before the h1 "First" and becomes the
  // title.
  ImportPreview withHeadings = importBytes("a.md", "text\n## Second\n# First");
  EXPECT_EQ(withHeadings.document["title"], "Second");
  EXPECT_EQ(withHeadings.localSearchIndex()["headings"], Json::array({"Second", "First"}));
  // Without a heading the file name serves, and only its last ending is cut off, so the earlier
  // dots stay.
  EXPECT_EQ(importBytes("report.final.v2.md", "just text").document["title"], "report.final.v2");
  EXPECT_EQ(importBytes("x.md", "").localSearchIndex()["document_type"], "markdown_document");
}

TEST(MarkdownImport, MalformedUtf8AndByteOrderMark) {
  // The byte-order mark has to go before lines are read, or "#" would not stand at the start of
  // its line. The cut-off sequence E2 82 becomes one replacement character, not one for each byte,
  // and the lone FF becomes another.
  ImportPreview preview = importBytes("bom.md", "\xEF\xBB\xBF# Caf\xC3\xA9 \xE2\x82\n\xFF text");
  EXPECT_EQ(describeBody(preview.document["body_json"]), "h1 Caf\xC3\xA9 \xEF\xBF\xBD\np \xEF\xBF\xBD text");
}

// ---- plain text --------------------------------------------------------------------------------

TEST(PlainTextImport, ParagraphsAtBlankLinesOnly) {
  // Only two or more line feeds in a row split the text, so CR LF pairs leave it whole, with their
  // bytes unchanged. Blank lines at the start leave an empty first paragraph, and an empty file
  // gives an empty paragraph instead of the sentence Markdown and HTML use.
  expectBodies("notes.txt", {
      {"runs of LF", "one\n\ntwo\n\n\n\nthree", "p one\np two\np three"},
      {"single LF stays", "one\ntwo", "p one\ntwo"},
      {"CR LF is not split", "one\r\n\r\ntwo", "p one\r\n\r\ntwo"},
      {"leading blank lines", "\n\nlead", "p\np lead"},
      {"empty file", "", "p"},
  });
  ImportPreview preview = importBytes("My notes.txt", "# not a heading\n\nbody");
  EXPECT_EQ(preview.document["title"], "My notes");
  EXPECT_EQ(preview.report["warnings"], Json::array({"txt_import_uses_plain_paragraph_fallback"}));
  EXPECT_EQ(preview.localSearchIndex()["document_type"], "plain_text_document");
  // 15 characters of "# not a heading", 4 of "body" and one separator between the paragraphs.
  EXPECT_EQ(preview.report["extraction_summary"]["plain_text_length"], 20);
}

// ---- HTML --------------------------------------------------------------------------------------

TEST(HtmlImport, Blocks) {
  // Each list item becomes a list block of its own, unlike in Markdown, and nested items fold into
  // the outer one. Scripts are taken out before styles, which the "<sty<script>" case depends on:
  // its style tag exists only once the script is gone. When no known element yields a block, as
  // with "<param>", the whole stripped text becomes one paragraph. Entities are decoded once, so
  // "&AMP;lt;" ends as "&lt;"; "&apos;" and hexadecimal references stay as written.
  expectBodies("page.html", {
      {"heading, paragraph, list items", "<h2>Plan</h2><p>Go &amp; see</p><ul><li>x</li><li>y</li></ul>",
       "h2 Plan\np Go & see\nul x\nul y"},
      {"only a div", "<html><body><div>Only <b>text</b></div></body></html>", "p Only text"},
      {"script and style never imported",
       "<script>alert('<p>x</p>')</script><p>Shown</p><STYLE>p{color:red}</STYLE>", "p Shown"},
      {"unclosed script runs to the end", "<p>a</p><script>var x = '<p>b</p>';", "p a"},
      {"style tag made whole by removing a script", "<sty<script>x</script>le>p{}</style><p>shown</p>", "p shown"},
      {"pre joins its lines", "<pre>line 1\n  line 2</pre>", "code line 1 line 2"},
      {"pre is not p", "<pre>x</pre><p>y</p>", "code x\np y"},
      {"blockquote", "<blockquote><p>Quoted</p></blockquote>", "quote Quoted"},
      {"letter case and attributes", "<H1 class=\"x\">Big</H1><P id=p>para</P>", "h1 Big\np para"},
      {"deep heading", "<h4>Deep</h4><h6>Deeper</h6>", "h3 Deep\nh3 Deeper"},
      {"unclosed p runs to the next closing", "<p>one<p>two</p>", "p one two"},
      {"nested list item", "<ul><li>a<ul><li>b</li></ul></li></ul>", "ul a b"},
      {"param is not p", "<param>x</param>", "p x"},
      {"empty elements add nothing", "<p> </p><h1><b></b></h1>", "p Imported file contained no readable text."},
      {"entities", "<p>AT&amp;T &lt;b&gt; &#8364; &apos; &#x41; &AMP;lt;</p>", "p AT&T <b> \xE2\x82\xAC &apos; &#x41; &lt;"},
      {"text without any element", "plain &quot;words&quot;", "p plain \"words\""},
      {"closing tags in any case", "<p>one</P><LI>two</lI><Pre>three</PRE><BlockQuote>four</BLOCKQUOTE>",
       "p one\nul two\ncode three\nquote four"},
      {"byte-order mark and malformed bytes without script",
       "\xEF\xBB\xBF<p>caf\xE9</p><h2>end</h2>", "p caf\xEF\xBF\xBD\nh2 end"},
      {"malformed bytes with script and style", "<SCRIPT>x</SCRIPT><p>\xFF a</p><Style>y</sTyle><p>b</p>",
       "p \xEF\xBF\xBD a\np b"},
      {"long paragraph after a short one", "<p>short</p><p>" + std::string(5000, 'x') + " <b>end</b></p><p>again</p>",
       "p short\np " + std::string(5000, 'x') + " end\np again"},
  });
}

TEST(HtmlImport, TableTagsInAnyCase) {
  // Opening and closing tags differ in case even within one cell, and the second row is longer
  // than the first. The count of 5 is 2 + 3, so cells are counted as found and not as rows times
  // columns.
  ImportPreview preview = importBytes(
      "t.html", "<TABLE><TR><TH>Name</TH><Th>Role</tH></TR><tR><TD>Kim</TD><td>Lead</TD><TD>x</Td></tR></TABLE>");
  EXPECT_EQ(describeBody(preview.document["body_json"]), "p Table (2 rows): Name | Role | Kim | Lead | x");
  EXPECT_EQ(preview.localSearchIndex()["tables_summary"], Json::array({"html_table rows:2 cells:5"}));
}

TEST(HtmlImport, TablesBecomeSummaries) {
  ImportPreview preview = importBytes(
      "t.html",
      "<h1>T</h1><table><tr><th>Name</th><th>Role</th></tr><tr><td>Kim</td><td><i>Lead</i></td></tr>"
      "<tr><td>1</td><td>2</td><td>3</td><td>4</td></tr></table><table></table>");
  // The summary paragraph shows the first six cells, although the index below counts all eight (2
  // + 2 + 4). An empty table is not dropped: it still gives a paragraph and an index entry with
  // zeros.
  EXPECT_EQ(describeBody(preview.document["body_json"]),
            "h1 T\np Table (3 rows): Name | Role | Kim | Lead | 1 | 2\np Table (0 rows):");
  EXPECT_EQ(preview.localSearchIndex()["tables_summary"],
            Json::array({"html_table rows:3 cells:8", "html_table rows:0 cells:0"}));
  EXPECT_EQ(preview.report["unsupported_construct_codes"],
            Json::array({"table_imported_as_text_summary", "table_imported_as_text_summary"}));
  EXPECT_EQ(preview.document["title"], "T");
  EXPECT_EQ(preview.localSearchIndex()["document_type"], "html_document");
}

TEST(MarkupHelpers, StripMarkupAndEntities) {
  struct Case {
    const char* input;
    const char* stripped;
  };
  // A tag needs at least one character between "<" and ">", so "<>" is kept, but "1 < 2 and 3 > 2"
  // loses everything from "<" to ">". Numeric references need their semicolon. 55357 and 56832 are
  // the surrogates D83D and DE00, which join to U+1F600; a surrogate alone becomes the replacement
  // character.
  const Case cases[] = {
      {"<b>bold</b>  and\n<i>it</i>", "bold and it"},
      {"a<br/>b", "a b"},
      {"a <> b", "a <> b"},
      {"1 < 2 and 3 > 2", "1 2"},
      {"x < y", "x < y"},
      {"<<<<", "<<<<"},
      {"&amp;lt;", "&lt;"},
      {"&NBSP;x", " x"},  // decoded after trimming
      {"&#65;&#66", "A&#66"},
      {"&#55357;&#56832;", "\xF0\x9F\x98\x80"},
      {"&#55357;", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(stripMarkup(c.input), c.stripped);
  }
  EXPECT_EQ(decodeBasicEntities("&nbsp;&amp;&lt;&gt;&quot;&#39;&#0065;"), " &<>\"'A");
  // A number beyond what 64 bits hold raises an exception instead of staying in the text, unlike
  // the other references that cannot be decoded.
  EXPECT_THROW(decodeBasicEntities("&#99999999999999999999999;"), std::range_error);
}

// The search ignoring case looks at many places at once; every answer must be the one a search
// place by place gives, for needles of every length at every place and in either case.
TEST(MarkupHelpers, SearchIgnoringCaseFindsTheFirstOccurrence) {
  // The plain reference search. Its bound is written as a sum, so a needle longer than the rest,
  // or a start past the end, gives npos without an unsigned subtraction wrapping round or substr
  // throwing.
  auto placeByPlace = [](std::string_view haystack, std::string_view lowerNeedle, std::size_t from) {
    for (std::size_t i = from; i + lowerNeedle.size() <= haystack.size(); ++i) {
      if (import_text::startsWithIgnoreCase(haystack.substr(i), lowerNeedle)) return i;
    }
    return std::string_view::npos;
  };
  // Needles are lower case, as the search requires. "<script" and "</blockquote>" use letters the
  // alphabet below lacks, so for them the answer is always npos and a false match would show.
  const char* needles[] = {"<", "</p>", "<t", "</blockquote>", "<script", "a", "ab", "</li>", "<h1", "x>y"};
  // A fixed seed makes every run build the same haystacks, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The upper 16 bits are used because the low bits of such a generator repeat after very few
    // steps. The 32-bit overflow in the line above is intended and well defined for unsigned
    // numbers.
    return seed >> 16;
  };
  // Both cases of the letters are present, and the last two bytes lie above 0x7F, where folding
  // case must leave bytes alone.
  const std::string alphabet = "<>/pPtTlLiIaAbBhH1 xy\xc3\xa9";
  for (int round = 0; round < 300; ++round) {
    std::string haystack;
    const std::size_t length = next() % 70;
    for (std::size_t i = 0; i < length; ++i) haystack.push_back(alphabet[next() % alphabet.size()]);
    // Plants a match in upper case in every third round, since random text seldom holds a whole
    // "</p>". Length 9 or more keeps the modulus positive and the four replaced characters inside:
    // for 9 the place is 0 to 2. "<T" is shorter than what it replaces, so the haystack may shrink
    // by two.
    if (round % 3 == 0 && length > 8) haystack.replace(next() % (length - 6), 4, round % 2 ? "</P>" : "<T");
    for (const char* needle : needles) {
      // Starts run to one past the end of the haystack, to cover a start at the end and one beyond
      // it. The random step of 1 to 9 varies where the search begins.
      for (std::size_t from = 0; from <= haystack.size() + 1; from += 1 + next() % 9) {
        EXPECT_EQ(import_text::findIgnoreCase(haystack, needle, from), placeByPlace(haystack, needle, from))
            << haystack << " / " << needle << " from " << from;
      }
    }
  }
}

TEST(MarkupHelpers, ManyUnclosedOpeningsStayLinear) {
  // Each of these would make a backtracking scan restart from every opening.
  const std::string lts(2'000'000, '<');
  // No ">" ever comes, so nothing is a tag and the text must come back unchanged. No time is
  // measured here; a quadratic scan would show as a test that takes very long.
  EXPECT_EQ(stripMarkup(lts), lts);
  std::string paragraphs;
  for (int i = 0; i < 200'000; ++i) paragraphs += "<p>x<li>y";
  ImportPreview preview = importBytes("many.html", paragraphs);
  EXPECT_EQ(preview.document["body_json"]["content"].size(), 1u);  // the whole text as one paragraph
}

// ---- PDF ---------------------------------------------------------------------------------------

TEST(PdfTextImport, ShownStrings) {
  // All Tj strings are collected before any TJ array, so the order in the file is not kept. An
  // array runs from the first "[" to "] TJ", which is why "Hello" appears twice in the second
  // case. Pieces are joined by a space and the numbers between them ignored. Paragraphs end at
  // ".", "!" or "?" followed by white space, so "5.5" is not split, and an unknown escape such as
  // "\q" keeps its backslash.
  expectBodies("doc.pdf", {
      {"Tj strings before TJ arrays", "BT (Hello) Tj\n[(Wor) -20 (ld.) ] TJ\n(Again) Tj ET",
       "p Hello Again Wor ld."},
      {"an earlier bracket starts the array", "[0 0 612 792]\n(Hello) Tj\n[(Wor) -20 (ld.) ] TJ\n(Again) Tj",
       "p Hello Again Hello Wor ld."},
      {"escapes", "(a\\\\new) Tj (a\\(b\\)) Tj (tab\\there) Tj (\\q) Tj", "p a\\new a(b) tab here \\q"},
      {"sentences", "(One. Two! Three?  Four) Tj (5.5 stays) Tj", "p One.\np Two!\np Three?\np Four 5.5 stays"},
      {"Latin-1 bytes", "(caf\xE9 \xA0 na\xEFve) Tj", "p caf\xC3\xA9 na\xC3\xAFve"},
      {"white space before the operator", "(spaced)\r\n\t Tj", "p spaced"},
      {"escapes, controls and Latin-1 inside runs of plain text",
       "(ab\\)cd\\qef\\\\gh\\nij\x7Fk\x01l\xE9m\xA0\xA0n) Tj ( \\t lead and trail\\r ) Tj",
       "p ab)cd\\qef\\gh ij\x7Fk\x01l\xC3\xA9m n lead and trail"},
  });
  ImportPreview preview = importBytes("Scan 12.pdf", "(First.) Tj (Second) Tj");
  EXPECT_EQ(preview.document["title"], "Scan 12");
  // "First." and "Second" have 6 characters each, and one separator joins them.
  EXPECT_EQ(preview.report["extraction_summary"]["plain_text_length"], 13);
  EXPECT_EQ(preview.localSearchIndex()["searchable_text"], "Scan 12\n\nFirst. Second");
  EXPECT_EQ(preview.localSearchIndex()["document_type"], "text_pdf_document");
}

TEST(PdfTextImport, NoReadableTextFails) {
  // The operators are told apart by case: Tj takes a string and TJ an array, so "(text) TJ" and
  // "(more) tj" both yield nothing. White space alone does not count as text.
  const std::vector<std::string> inputs = {
      "",
      "%PDF-1.7\n1 0 obj << /Filter /FlateDecode >> stream\nx\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\nendstream",
      "(a (b) c) Tj",          // unescaped parentheses inside a string
      "(abc\\\n) Tj",          // a backslash at a line end
      "(   ) Tj [( )] TJ",      // only white space
      "(text) TJ (more) tj",  // wrong operators
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    LocalDocumentImportError error = importBytesFailure("x.pdf", input);
    EXPECT_STREQ(error.what(), "이 PDF에서 직접 읽을 수 있는 텍스트 스트림을 찾지 못했습니다.");
    EXPECT_EQ(error.report()["source_format"], "pdf_text");
    EXPECT_EQ(error.report()["unsupported_construct_codes"],
              Json::array({"pdf_text_stream_unreadable", "scanned_pdf_or_compressed_stream_later"}));
    EXPECT_EQ(error.report()["warnings"],
              Json::array({"PDF text extraction failed; OCR/compressed stream support is later."}));
    // The report is filled in even on failure, with a title taken from the file name.
    EXPECT_EQ(error.report()["extraction_summary"]["title"], "x");
  }
}

TEST(PdfTextImport, CompressedStreamDataIsSkipped) {
  // Compressed bytes that happen to look like a shown string.
  const std::string noise = "x\x9c(\x8b\xf1) Tj [(\xe2\x07)] TJ\x01";
  // The first 9 characters are the header line with its line feed; substr(9) below drops them so
  // that this object can follow another one in the same file.
  const std::string plain = "%PDF-1.4\n2 0 obj\n<< /Length 16 >>\nstream\nBT (Real.) Tj ET\nendstream\nendobj\n";
  // A stream is skipped only if /Filter stands at the top level of the dictionary right before
  // "stream". The nested /DecodeParms must not hide the outer /Filter, while a /Filter inside
  // /Resources, or in a dictionary followed by "endobj", must not cause a skip. The name has to
  // match in full, so /FilterX does not count.
  expectBodies("doc.pdf", {
      {"a filtered stream beside a plain one",
       "%PDF-1.4\n1 0 obj\n<< /Length 12 /Filter /FlateDecode >>\nstream\n" + noise + "\nendstream\nendobj\n" +
           plain.substr(9),
       "p Real."},
      {"filter arrays, nested dictionaries and CR LF",
       "%PDF-1.5\n1 0 obj\n<< /DecodeParms << /Predictor 12 >> /Filter [/ASCII85Decode /FlateDecode] >>\r\nstream\r\n" +
           noise + "\r\nendstream\nendobj\n" + plain.substr(9),
       "p Real."},
      {"a /Filter in a nested dictionary or in no stream dictionary keeps the text",
       "1 0 obj << /Type /Sig /Filter /Adobe.Sign >> endobj\n(Kept.) Tj\n"
       "2 0 obj << /Length 9 /Resources << /Filter /None >> >>\nstream\n(Also) Tj\nendstream",
       "p Kept.\np Also"},
      {"a name that only begins with Filter", "<< /FilterX 1 >>\nstream\n(Shown) Tj\nendstream", "p Shown"},
  });
  // With its only stream skipped, the file fails just like one that holds no text at all.
  LocalDocumentImportError error = importBytesFailure(
      "x.pdf", "%PDF-1.4\n1 0 obj\n<< /Filter /FlateDecode /Length 12 >>\nstream\n" + noise + "\nendstream\nendobj\n");
  EXPECT_STREQ(error.what(), "이 PDF에서 직접 읽을 수 있는 텍스트 스트림을 찾지 못했습니다.");
  EXPECT_EQ(error.report()["unsupported_construct_codes"],
            Json::array({"pdf_text_stream_unreadable", "scanned_pdf_or_compressed_stream_later"}));
  // A filtered stream that never ends hides everything after it.
  EXPECT_EQ(importBytesFailure("y.pdf", "<< /Filter /FlateDecode >>\nstream\n(a) Tj").code(), "pdf_text_stream_unreadable");
}

TEST(PdfTextImport, EscapedParenthesesStayLinear) {
  // A long string of escaped "(" never closes; every one of them starts a new attempt.
  std::string hostile = "(";
  for (int i = 0; i < 1'000'000; ++i) hostile += "\\(";
  // The unescaped "(" here breaks every attempt begun earlier, as a string may not contain one.
  // Only the short string at the end can match, so "ok" is the whole result.
  hostile += "(ok) Tj";
  // None of these brackets is ever closed, so each is a possible array start that leads nowhere,
  // and the Tj string after them must still be found.
  std::string brackets(1'000'000, '[');
  brackets += "(x) Tj";
  EXPECT_EQ(describeBody(importBytes("a.pdf", hostile).document["body_json"]), "p ok");
  EXPECT_EQ(describeBody(importBytes("b.pdf", brackets).document["body_json"]), "p x");
}

TEST(PdfTextImport, FilteredStreamScanStaysLinear) {
  std::string many;
  // Each stream holds a readable "(x) Tj" that must not reach the body. They carry no /Length, so
  // the end of each has to be found by "endstream".
  for (int i = 0; i < 200'000; ++i) many += "<< /Filter /A >>\nstream\n(x) Tj\nendstream\n";
  many += "(ok) Tj";
  // Dictionaries that open and never close, then strings that do the same. As no "stream" follows,
  // /Filter hides nothing and the last string is still read.
  std::string open = "/Filter " + std::string(1'000'000, '<') + std::string(1'000'000, '(') + "(ok) Tj";
  EXPECT_EQ(describeBody(importBytes("a.pdf", many).document["body_json"]), "p ok");
  EXPECT_EQ(describeBody(importBytes("b.pdf", open).document["body_json"]), "p ok");
}

// ---- real files ----------------------------------------------------------------------------------

ImportPreview importCorpusFile(const std::string& relative, const std::string& importName) {
  ImportFile file = test::memoryFile(importName, test::readCorpusFile(relative));
  return importLocalDocument(file, test::fixedImportOptions());
}

TEST(RealFiles, MarkdownReadmeWithTablesAndFences) {
  LIRO_SKIP_WITHOUT_CORPUS();
  ImportPreview preview = importCorpusFile("markdown/ripgrep-README.md", "ripgrep-README.md");
  // Its title line is underlined, which is not a heading here: the first "#" heading wins.
  EXPECT_EQ(preview.document["title"], "CHANGELOG");
  EXPECT_EQ(preview.localSearchIndex()["tables_summary"].size(), 6u);
  // The exact counts belong to this copy of the file; replacing it in the corpus means counting
  // again.
  EXPECT_EQ(preview.report["extraction_summary"]["block_type_summary"]["codeBlock"], 31);
  EXPECT_TRUE(validateDocumentRecord(preview.document).ok);
}

TEST(RealFiles, KoreanMarkdown) {
  LIRO_SKIP_WITHOUT_CORPUS();
  ImportPreview preview = importCorpusFile("markdown/bat-README-ko.md", "bat-README-ko.md");
  const Json& headings = preview.localSearchIndex()["headings"];
  ASSERT_FALSE(headings.empty());
  bool hangul = false;
  // Compares the UTF-8 bytes of the word, and one heading containing it is enough.
  for (const auto& heading : headings) hangul = hangul || heading.get<std::string>().find("\xEC\x84\xA4\xEC\xB9\x98") != std::string::npos;  // 설치
  EXPECT_TRUE(hangul);
  EXPECT_GT(preview.report["extraction_summary"]["plain_text_length"].get<int>(), 10000);
}

TEST(RealFiles, HtmlPageWithStyleAndScript) {
  LIRO_SKIP_WITHOUT_CORPUS();
  ImportPreview preview = importCorpusFile("html/pandoc-writer.html5", "pandoc-writer.html");
  const std::string text = preview.localSearchIndex()["searchable_text"];
  EXPECT_EQ(text.find("font-family"), std::string::npos);  // style sheet left out
  EXPECT_EQ(preview.localSearchIndex()["tables_summary"].size(), 1u);
  EXPECT_GE(preview.report["extraction_summary"]["heading_count"].get<int>(), 10);
  const Json& types = preview.report["extraction_summary"]["block_type_summary"];
  // Every HTML list item is a block of its own, so this counts items rather than lists.
  EXPECT_GT(types["bulletList"].get<int>(), 10);
  EXPECT_GT(types["codeBlock"].get<int>(), 0);
}

TEST(RealFiles, HtmlFragmentWithTables) {
  LIRO_SKIP_WITHOUT_CORPUS();
  ImportPreview preview = importCorpusFile("html/pandoc-tables.html5", "tables.html");
  EXPECT_EQ(preview.localSearchIndex()["tables_summary"].size(), 7u);
  // One code for each table, matching the seven summaries above.
  EXPECT_EQ(preview.report["unsupported_construct_codes"].size(), 7u);
}

TEST(RealFiles, UncompressedPdfs) {
  LIRO_SKIP_WITHOUT_CORPUS();
  ImportPreview simple = importCorpusFile("pdf/pdfminer-simple1-UNCOMPRESSED.pdf", "simple1.pdf");
  EXPECT_THAT(simple.localSearchIndex()["searchable_text"].get<std::string>(), HasSubstr("Hello World"));
  ImportPreview prose = importCorpusFile("pdf/pdfjs-signed-verified-UNCOMPRESSED.pdf", "signed.pdf");
  EXPECT_GT(prose.report["extraction_summary"]["plain_text_length"].get<int>(), 200);
  // The text is split at sentence ends, so running prose has to give several paragraphs.
  EXPECT_GT(prose.document["body_json"]["content"].size(), 2u);
}

TEST(RealFiles, CompressedPdfIsBeyondTheStringScan) {
  LIRO_SKIP_WITHOUT_CORPUS();
  ImportOptions options = test::fixedImportOptions();
  // Fixes the reader to the string scan, so that no other reader can supply the text and hide the
  // failure expected here.
  options.pdf.reader = PdfImportSettings::Reader::StringScan;
  try {
    importLocalDocument(test::memoryFile("writer.pdf", test::readCorpusFile("pdf/pypdf-libreoffice-writer.pdf")), options);
    // Reached only when the import does not throw. The failure is recorded and the test goes on to
    // the second import below.
    ADD_FAILURE() << "the string scan read a compressed file";
  } catch (const LocalDocumentImportError& error) {
    EXPECT_EQ(error.code(), "pdf_text_stream_unreadable");
  }
  // The layout reader reads it.
  ImportPreview preview = importCorpusFile("pdf/pypdf-libreoffice-writer.pdf", "writer.pdf");
  EXPECT_THAT(preview.localSearchIndex()["searchable_text"].get<std::string>(), HasSubstr("Lorem ipsum dolor sit amet"));
}

}  // namespace
}  // namespace liro
