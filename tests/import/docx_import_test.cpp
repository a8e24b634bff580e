/*
 * Tests how Word documents become a document tree, a report and a search entry. Most tests place
 * WordprocessingML in a ZIP package, import it under a file name and compare the blocks as text
 * lines such as "h1 Plan". The two tests with very large input pass raw XML straight to
 * extractDocxParagraphs, so no archive is involved. Failures arrive as LocalDocumentImportError,
 * which carries a report of its own. The tests at the end read sample files and a file converted
 * on the spot, and skip themselves where the samples or the converter are absent.
 */
#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "export/docx_writer.h"
#include "import/import_adapters.h"
#include "import_test_helpers.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace liro {
namespace {

using test::describeBody;
using test::docxParagraph;
using test::docxWithBody;
using test::importBytes;
using test::importBytesFailure;
using ::testing::HasSubstr;

TEST(DocxImport, HeadingsParagraphsAndTitle) {
  // The pieces "Hel", "lo " and " world" join without a separator, and the double space this gives
  // collapses to one. Heading4 comes out as h3, the deepest level expected here. "Title", "heading
  // 1" and "Heading7" match no heading style and stay paragraphs, so the style id is compared with
  // its case and spacing. Entities are decoded once: "&amp;lt;" becomes the text "&lt;", not "<".
  const std::string body = docxParagraph("Heading1", {"Plan"}) + docxParagraph("", {"Hel", "lo ", " world"}) +
                           docxParagraph("Heading4", {"Deep"}) + docxParagraph("Title", {"Styled title"}) +
                           docxParagraph("heading 1", {"Lower"}) + docxParagraph("Heading7", {"Seven"}) +
                           docxParagraph("Heading2", {"AT&amp;T &amp;lt; &#8364;"});
  ImportPreview preview = importBytes("report.final.v2.docx", docxWithBody(body));
  EXPECT_EQ(describeBody(preview.document["body_json"]),
            "h1 Plan\np Hello world\nh3 Deep\np Styled title\np Lower\np Seven\nh2 AT&T &lt; \xE2\x82\xAC");
  // The first heading gives the title; the paragraph styled "Title" has no say in it.
  EXPECT_EQ(preview.document["title"], "Plan");
  // The index takes headings of all levels in reading order, after entity decoding. "Styled
  // title", "Lower" and "Seven" are absent because they were read as paragraphs.
  EXPECT_EQ(preview.localSearchIndex()["headings"], Json::array({"Plan", "Deep", "AT&T &lt; \xE2\x82\xAC"}));
  EXPECT_EQ(preview.localSearchIndex()["document_type"], "docx_document");
  EXPECT_EQ(preview.report["unsupported_construct_codes"], Json::array());
  EXPECT_EQ(preview.report["warnings"], Json::array());
  EXPECT_EQ(preview.report["source_file_extension"], ".docx");

  // Without a heading the title falls back to the file name, cut at the last dot only:
  // "report.final.v2.docx" gives "report.final.v2".
  ImportPreview untitled = importBytes("report.final.v2.docx", docxWithBody(docxParagraph("", {"text"})));
  EXPECT_EQ(untitled.document["title"], "report.final.v2");
}

TEST(DocxImport, ParagraphTextRules) {
  struct Case {
    const char* what;
    // Placed in the body as it stands, so a row can hold markup with unusual quoting, nesting or
    // self-closing tags.
    std::string xml;
    // The expected blocks, one "kind text" line each, joined by newlines with none at the end.
    std::string body;
  };
  // A block's text comes from its w:t elements alone, so "Total", a tab and "12" give "Total12".
  // An inner w:p closes the outer paragraph: "outer" has no end of its own yet, so it joins
  // "inner", and "tail" starts a new block. The w:tbl row guards against matching by prefix, since
  // that name also begins with "w:t". A paragraph holding nothing but white space yields no block.
  const Case cases[] = {
      {"tab and break elements add nothing", "<w:p><w:r><w:t>Total</w:t><w:tab/><w:t>12</w:t><w:br/></w:r></w:p>",
       "p Total12"},
      {"white space collapsed", "<w:p><w:r><w:t xml:space=\"preserve\">  a \n\t b  </w:t></w:r></w:p>", "p a b"},
      {"table cells in reading order",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B1</w:t></w:r></w:p></w:tc>"
       "</w:tr><w:tr><w:tc><w:p><w:r><w:t>A2</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B2</w:t></w:r></w:p>"
       "</w:tc></w:tr></w:tbl>",
       "p A1\np B1\np A2\np B2"},
      {"empty paragraphs left out", "<w:p/><w:p></w:p><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p><w:r><w:t> </w:t></w:r></w:p>",
       "p x"},
      {"a nested paragraph ends the outer one",
       "<w:p><w:r><w:t>outer</w:t></w:r><w:txbxContent><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:txbxContent>"
       "<w:r><w:t>tail</w:t></w:r></w:p>",
       "p outerinner\np tail"},
      {"a self-closing text element is empty", "<w:p><w:r><w:t xml:space=\"preserve\"/><w:t>b</w:t></w:r></w:p>",
       "p b"},
      {"pStyle with single quotes", "<w:p><w:pPr><w:pStyle w:val='Heading2'/></w:pPr><w:r><w:t>H</w:t></w:r></w:p>",
       "h2 H"},
      {"other w:t-like names", "<w:p><w:r><w:tbl>no</w:tbl><w:t>yes</w:t></w:r></w:p>", "p yes"},
  };
  for (const auto& c : cases) {
    // Adds the row's description to a failure message, since the rows share one assertion.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describeBody(importBytes("a.docx", docxWithBody(c.xml)).document["body_json"]), c.body);
  }
}

// A text box as the word processor writes it: a drawing in mc:Choice and the same box again as a
// VML picture in mc:Fallback.
std::string textBox(const std::string& text) {
  // Both branches carry the same paragraph, so a reader that took Choice and Fallback alike would
  // show the text twice.
  const std::string inner = "<w:txbxContent><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:txbxContent>";
  return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx>" + inner +
         "</wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>" + inner +
         "</v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

TEST(DocxImport, TextBoxesAndShapes) {
  struct Case {
    const char* what;
    std::string xml;
    std::string body;
  };
  // A box's paragraph ends the block around it. In the second row "Before " and "box" form one
  // block, then "after" and " more" form the next, as the w:proofErr between them adds nothing.
  // With two boxes, a+b1, c+b2 and d make three blocks. For alternate content the first Choice
  // wins, and a Fallback counts only where no Choice came before it; skipping a Fallback must also
  // skip alternate content nested in it, or "x" or "z" would appear before "!".
  const Case cases[] = {
      {"a text box is read once", "<w:p>" + textBox("Box") + "</w:p>", "p Box"},
      {"text before and after a box, in reading order",
       "<w:p><w:r><w:t>Before </w:t></w:r>" + textBox("box") + "<w:r><w:t>after</w:t></w:r><w:proofErr/>"
       "<w:r><w:t> more</w:t></w:r></w:p><w:p><w:r><w:t>next</w:t></w:r></w:p>",
       "p Before box\np after more\np next"},
      {"two boxes in one paragraph",
       "<w:p><w:r><w:t>a</w:t></w:r>" + textBox("b1") + "<w:r><w:t>c</w:t></w:r>" + textBox("b2") +
           "<w:r><w:t>d</w:t></w:r></w:p>",
       "p ab1\np cb2\np d"},
      {"a Fallback without a Choice is read",
       "<w:p><w:r><mc:AlternateContent><mc:Fallback><w:t>only fallback</w:t></mc:Fallback></mc:AlternateContent>"
       "</w:r></w:p>",
       "p only fallback"},
      {"only the first Choice",
       "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"a\"><w:t>one</w:t></mc:Choice>"
       "<mc:Choice Requires=\"b\"><w:t>two</w:t></mc:Choice><mc:Fallback><w:t>three</w:t></mc:Fallback>"
       "</mc:AlternateContent></w:r></w:p>",
       "p one"},
      {"nested alternate content inside a Fallback that is left out",
       "<w:p><w:r><mc:AlternateContent><mc:Choice><w:t>kept</w:t></mc:Choice><mc:Fallback>"
       "<mc:AlternateContent><mc:Choice><w:t>x</w:t></mc:Choice><mc:Fallback><w:t>y</w:t></mc:Fallback>"
       "</mc:AlternateContent><w:t>z</w:t></mc:Fallback></mc:AlternateContent><w:t>!</w:t></w:r></w:p>",
       "p kept!"},
      {"a heading with a box keeps its level, its tail is a paragraph",
       "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Title</w:t></w:r>" + textBox(" box") +
           "<w:r><w:t>tail</w:t></w:r></w:p>",
       "h1 Title box\np tail"},
      {"self-closing paragraphs open nothing", "<w:p/><w:p w:rsidR=\"1\"/><w:p><w:r><w:t>a</w:t></w:r></w:p>"
       "<w:tbl><w:tc/></w:tbl><w:p><w:r><w:t>b</w:t></w:r></w:p>",
       "p a\np b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describeBody(importBytes("a.docx", docxWithBody(c.xml)).document["body_json"]), c.body);
  }
  // Many boxes one after the other: each is read once.
  std::string many;
  std::string expected;
  // Checks that the skipping state is reset after each box: if it leaked from one Fallback into
  // what follows, later boxes would be lost, and if it ended early, texts would double.
  for (int i = 0; i < 100; ++i) {
    many += "<w:p>" + textBox("b" + std::to_string(i)) + "</w:p>";
    // The newline goes before each line but the first, giving "p b0\np b1" and so on, with no
    // newline at the end.
    expected += (i ? "\np b" : "p b") + std::to_string(i);
  }
  EXPECT_EQ(describeBody(importBytes("many.docx", docxWithBody(many)).document["body_json"]), expected);
}

TEST(DocxImport, DeepNestingStaysLinear) {
  // Deeply nested alternatives left out, then openings that never close: the reading stays one
  // forward pass and bounded in depth.
  std::string xml = "<w:p><w:r><mc:AlternateContent><mc:Choice><w:t>c</w:t></mc:Choice>";
  // These sit inside one another and follow a Choice, so the whole stack is left out and no "f"
  // may reach the result. A reader that recursed per level would need 100,000 stack frames here.
  for (int i = 0; i < 100'000; ++i) xml += "<mc:Fallback><w:t>f</w:t>";
  for (int i = 0; i < 100'000; ++i) xml += "</mc:Fallback>";
  xml += "</mc:AlternateContent></w:r></w:p>";
  // None of these elements is closed. Searching from each one to the end of the input for its
  // closing tag would take work that grows with the square of the count.
  for (int i = 0; i < 200'000; ++i) xml += "<mc:AlternateContent><mc:Choice><w:p w:x=\"1\">";
  // The "<w:p " has no ">" of its own, so the next one found belongs to a later tag. The reader
  // still has to reach the two complete paragraphs at the end.
  for (int i = 0; i < 200'000; ++i) xml += "<mc:Fallback><w:p ";
  xml += "<w:p><w:r><w:t>end</w:t></w:r></w:p><w:p><w:r><w:t>last</w:t></w:r></w:p>";
  ImportAdapterResult result = extractDocxParagraphs(xml);
  // Stops the test here if no body came back, since describing the blocks would then make no
  // sense.
  ASSERT_TRUE(result.body.is_object());
  // The paragraphs left open without text add no blocks; just the three texts outside skipped
  // alternatives remain.
  EXPECT_EQ(describeBody(result.body), "p c\np end\np last");
}

TEST(DocxImport, Failures) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
    const char* code;
    const char* warning;
  };
  // The rows fail at three successive stages: opening the archive, finding word/document.xml in
  // it, and finding text in that part. Only the first message has a detail from the ZIP reader
  // after its colon. A picture does not count as readable text, so a document holding nothing else
  // fails instead of importing as empty.
  const Case cases[] = {
      {"plain text named .docx", "just some text", "DOCX 압축을 읽을 수 없습니다: not a ZIP archive (no end-of-central-directory record)",
       "docx_zip_unreadable", "DOCX zip could not be read."},
      {"no document.xml", test::ZipFixture().add("word/styles.xml", "<x/>").build(),
       "DOCX 본문 XML(word/document.xml)을 찾을 수 없습니다.", "docx_document_xml_missing", "DOCX document XML missing."},
      {"only empty paragraphs and a picture",
       docxWithBody("<w:p/><w:p><w:r><w:drawing><wp:inline/></w:drawing></w:r></w:p>"),
       "DOCX에서 읽을 수 있는 텍스트를 찾지 못했습니다.", "docx_no_readable_text", "DOCX has no readable text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The upper-case extension must still select the DOCX reader, and the report names the format
    // in lower case.
    LocalDocumentImportError error = importBytesFailure("Report.DOCX", c.bytes);
    EXPECT_STREQ(error.what(), c.message);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.report()["source_format"], "docx");
    EXPECT_EQ(error.report()["status"], "failed");
    // A failure report lists the same code that the exception carries, together with a single
    // warning.
    EXPECT_EQ(error.report()["unsupported_construct_codes"], Json::array({c.code}));
    EXPECT_EQ(error.report()["warnings"], Json::array({c.warning}));
    // The title is filled in even for a failed import, from the file name without its extension.
    EXPECT_EQ(error.report()["extraction_summary"]["title"], "Report");
  }
}

TEST(DocxImport, ZipBombFailsAsUnreadableWithTheReason) {
  // 20u << 20 is 20,971,520 spaces. Deflate shrinks a run of one byte by slightly more than 1000
  // to 1, so the entry has to be this uniform to pass the limit named in the message.
  std::string xml = "<w:document><w:body>" + std::string(20u << 20, ' ') + "</w:body></w:document>";
  const std::string bomb = test::ZipFixture().add("word/document.xml", xml).build();
  LocalDocumentImportError error = importBytesFailure("bomb.docx", bomb);
  // Shares its code with a file that is no archive at all; the message alone tells the two apart.
  EXPECT_EQ(error.code(), "docx_zip_unreadable");
  EXPECT_THAT(error.what(), HasSubstr("more than 1000 times its compressed size"));
}

TEST(DocxImport, ReadsWhatTheDocxExportWrites) {
  // A round trip through the exporter. The "&" matters, as it must be escaped in the XML and come
  // back as a single character.
  const std::string package = buildDocxPackage("Quarterly", "# Quarterly\n\nRevenue grew & costs fell.\n\n## Next\n\n- call", 1700000000000);
  ImportPreview preview = importBytes("Quarterly.docx", package);
  EXPECT_EQ(preview.document["title"], "Quarterly");
  EXPECT_THAT(preview.localSearchIndex()["searchable_text"].get<std::string>(), HasSubstr("Revenue grew & costs fell."));
  EXPECT_TRUE(validateDocumentRecord(preview.document).ok);
}

TEST(DocxImport, HugeParagraphCountsStayLinear) {
  // Many openings without closings: each search must continue, never restart.
  std::string xml;
  // Neither tag is ever closed, so looking for each closing tag from its opening to the end would
  // rescan the input 300,000 times.
  for (int i = 0; i < 300'000; ++i) xml += "<w:p><w:t>";
  xml += "<w:p><w:r><w:t>end</w:t></w:r></w:p>";
  ImportAdapterResult result = extractDocxParagraphs(xml);
  ASSERT_TRUE(result.body.is_object());
  // The one block is the closed paragraph at the end; the openings before it carry no text and
  // leave nothing behind.
  EXPECT_EQ(result.body["content"].size(), 1u);
}

// ---- real files ----------------------------------------------------------------------------------

std::string corpusBytes(const std::string& name) { return test::readCorpusFile(std::filesystem::path("docx") / name); }

TEST(DocxRealFiles, BuiltInHeadingStyles) {
  LIRO_SKIP_WITHOUT_CORPUS();
  ImportPreview preview = importBytes("headers.docx", corpusBytes("pandoc-headers.docx"));
  const Json& types = preview.report["extraction_summary"]["block_type_summary"];
  // A lower bound, because the sample's headings are counted across all levels.
  EXPECT_GE(types["heading"].get<int>(), 6);
  // Heading 7 is no built-in heading level here.
  std::string body = describeBody(preview.document["body_json"]);
  EXPECT_THAT(body, HasSubstr("h1 "));
  EXPECT_THAT(body, HasSubstr("h3 "));
  // Deeper headings are reduced to h3, as with Heading4 in the first test, so no h4 line may
  // appear.
  EXPECT_EQ(body.find("h4"), std::string::npos);
}

TEST(DocxRealFiles, ListsTablesTextBoxesAndKorean) {
  LIRO_SKIP_WITHOUT_CORPUS();
  for (const char* name : {"pandoc-lists.docx", "pandoc-tables.docx", "mammoth-text-box.docx", "docx4j-rFonts-cjk-ko.docx"}) {
    SCOPED_TRACE(name);
    ImportPreview preview = importBytes(name, corpusBytes(name));
    EXPECT_TRUE(validateDocumentRecord(preview.document).ok);
    // Importing without an error is not enough: the length shows that text was really found in
    // lists, tables and boxes.
    EXPECT_GT(preview.report["extraction_summary"]["plain_text_length"].get<int>(), 10);
  }
  ImportPreview korean = importBytes("ko.docx", corpusBytes("docx4j-rFonts-cjk-ko.docx"));
  EXPECT_THAT(korean.localSearchIndex()["searchable_text"].get<std::string>(), HasSubstr("\xEB\xA7\x91\xEC\x9D\x80"));  // 맑은
  ImportPreview box = importBytes("box.docx", corpusBytes("mammoth-text-box.docx"));
  EXPECT_THAT(box.localSearchIndex()["searchable_text"].get<std::string>(), HasSubstr("Datum plane"));
}

// DOCX files saved by an office suite, when one is installed: converted from HTML written here.
TEST(DocxRealFiles, SavedByAnOfficeSuite) {
  // The shell's exit status is zero only if the program is on the path; otherwise the test is
  // skipped, not failed.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "soffice is not installed";
  test::TempDir dir;
  test::writeText(dir.path() / "source.html",
                  "<html><body><h1>Budget plan</h1><p>First paragraph &amp; more.</p>"
                  "<h2>Costs</h2><table><tr><td>Pens</td><td>10</td></tr></table></body></html>");
  // A profile of its own, so that it never meets another office instance of the suite.
  const std::string command = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                              "' soffice --headless --convert-to docx:\"MS Word 2007 XML\" source.html "
                              ">/dev/null 2>&1";
  // The command changes into the temporary folder first, so source.docx is written there. An
  // assertion is used because the lines below need that file.
  ASSERT_EQ(std::system(command.c_str()), 0);
  ImportPreview preview = importBytes("source.docx", test::readText(dir.path() / "source.docx"));
  // Comes from the h1, as the file name would have given "source".
  EXPECT_EQ(preview.document["title"], "Budget plan");
  const std::string body = describeBody(preview.document["body_json"]);
  EXPECT_THAT(body, HasSubstr("h1 Budget plan"));
  EXPECT_THAT(body, HasSubstr("p First paragraph & more."));
  EXPECT_THAT(body, HasSubstr("h2 Costs"));
  // A table cell becomes a paragraph of its own, here too.
  EXPECT_THAT(body, HasSubstr("p Pens"));
}

}  // namespace
}  // namespace liro
