// The document file written block by block must be the file of the preview built as a tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "base/text.h"
#include "import/block_events.h"
#include "import/import_file_writer.h"
#include "zip_fixture.h"
#include "import_test_helpers.h"
#include "model/document_file.h"
#include "test_support.h"

namespace liro {
namespace {

using test::fixedImportOptions;
using test::memoryFile;

// One input file held in memory; the extension in its name decides which reader is used.
struct Case {
  const char* name;
  std::string bytes;
};

// Inputs shared by the comparison tests below, chosen for places where two ways of writing could
// drift apart: malformed UTF-8, a byte order mark, CRLF, Unicode spaces and line separators,
// control characters that JSON must escape, unclosed fences and tags, and empty or blank files.
// Expected output is not stored, because the tree import supplies it; a new row needs just a name
// and bytes. It must import without an error, since the loops below do not catch one.
std::vector<Case> inputs() {
  return {
      {"notes.md", "# Title \u00a0\n  text one\u2003\ntext two\n\n## Part\n- a\n- b\n* c\n1. x\n2. y\n\n#### Deep\n"
                   "####### Seven\n```py\n  indented\n\tline\n```\n|a|b|\n|---|---|\n| <b>x</b> &amp; | &#65; |\n\n"
                   "```\nunclosed\n  fence"},
      {"crlf.md", "# A\r\nline\r\n\r\n- b\r\n- c\r\n\r\n```\r\ncode\r\n```\r\n"},
      {"bad.md", "# bad \xff\xfe utf\n\xc3(\n- \xe2\x82\n\xf0\x9f\x98\x80 line \"quoted\" \\ back\n"},
      {"bom.md", "\xef\xbb\xbf# BOM heading\n\xe2\x80\xa8odd sep\nend"},
      {"lists.md", "- a\n- \u00a0b\u3000\n1. one\n* c\n2. two\n10. ten\npara after list\n- d\n\n3.\n-x\n#\n#x\n"},
      {"headings.md", "# one\n## two\n### three\n#### four\n###### six\n#\ttab\n# \u2028sep\n## \u00a0\n"},
      {"fences.md", "```\n```\n```\n   \n\t\n```\n````\n```\ninner\n```\n````\n  ```  \nx\n ``` \n```\n"},
      {"escapes.md", "\"q\" \\ \x01\x1f\x7f \t tab\r\n\xe2\x80\xa9p\n```\n\x08\x0c\"\\\n```\n"},
      {"tables.md", "| a | b |\n|---|---|\n| &lt;x&gt; | <i>y</i> |\ntext\n|only|\n||\n| \u00a0 |\n"},
      {"spaces.md", "   \n\u00a0\u2003\n   text   \n\n\ttabbed\n"},
      {"empty.md", ""},
      {"blank.md", "  \n\t\n"},
      {"page.html",
       "<html><head><SCRIPT>alert(1)</script><style>p{}</STYLE></head><body><H2>Plan</H2><p>Go &amp; see</p>"
       "<ul><li>x</li><li>y</li></ul><pre>a\n  b</pre><blockquote><p>q</p></blockquote><table><tr><th>h</th>"
       "</tr><tr><td>1</td></tr></table><p></p><p>unclosed"},
      {"div.html", "<div>only a div &lt;text&gt;</div>"},
      {"quotes.html", "<blockquote> a <b>b</b> </blockquote><h5>Five</h5><blockquote>\u00a0</blockquote>"
                      "<li> one </li><pre>  x\n</pre><p>after</p>"},
      {"empty.html", ""},
      {"text.txt", "one\n\ntwo\n\n\n\nthree\r\n\r\nfour\n\n  \n\n\u00a0x\u00a0"},
      {"empty.txt", ""},
      {"blank-paragraphs.txt", "\n\n  \n\n\u00a0\n\nlast"},
      {"sentences.pdf", "%PDF-1.4\nBT (One. Two! ) Tj [(Three?) -20 ( four)] TJ ET\n"},
      {"page.pdf", "%PDF-1.4\n[0 0 612 792]\nBT (Hello) Tj [(Wor) -20 (ld.) ] TJ (a\\(b\\)) Tj (Is it? Yes! Done. \xe9t\xe9) Tj ET\n"},
      {"report.docx", test::ZipFixture()
                          .add("word/document.xml",
                               "<w:document xmlns:w=\"w\"><w:body><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>"
                               "<w:r><w:t>Title</w:t></w:r></w:p><w:p><w:r><w:t>Body text.</w:t></w:r></w:p>"
                               "</w:body></w:document>")
                          .build()},
  };
}

// The reference side: imports the whole file into a tree first and serializes that.
std::string treeText(const ImportFile& file, bool pretty) {
  SerializeDocumentOptions options;
  options.pretty = pretty;
  return serializeDocumentFile(importLocalDocument(file, fixedImportOptions()).document, options);
}

// The side under test: the file is produced from the import's blocks without going through
// treeText's tree.
std::string streamedText(const ImportFile& file, bool pretty) {
  SerializeDocumentOptions options;
  options.pretty = pretty;
  return ImportedDocumentFile(file, fixedImportOptions(), options).text();
}

TEST(ImportedDocumentFile, WritesTheTextOfThePreviewBuiltAsATree) {
  for (const auto& c : inputs()) {
    const ImportFile file = memoryFile(c.name, c.bytes);
    // Pretty and compact output differ in line breaks and indentation, which a writer working by
    // blocks has to place itself, so both are compared.
    for (bool pretty : {true, false}) {
      EXPECT_EQ(streamedText(file, pretty), treeText(file, pretty)) << c.name << (pretty ? " pretty" : " compact");
    }
    // The report does not depend on the layout, so it is compared once per input with default
    // serialization options.
    EXPECT_EQ(ImportedDocumentFile(file, fixedImportOptions()).report(),
              importLocalDocument(file, fixedImportOptions()).report)
        << c.name;
  }
}

// The headings, plain text and block counts an import reads off its blocks' texts are those the
// tree's own walks give (a PDF's plain text is the reader's own, not its blocks').
TEST(ImportedDocumentFile, BlockFactsAreThoseOfTheTree) {
  // Passed to the tree walk so that it counts the same block types as the report's summary.
  const std::vector<std::string> blockTypes{"heading", "paragraph", "bulletList", "orderedList", "codeBlock"};
  const std::vector<Case> cases = inputs();
  for (const auto& c : cases) {
    const std::optional<std::string> format = detectImportSourceFormat(c.name);
    // Inputs without a block event reader are passed over, as the facts checked here are those
    // gathered while blocks are read. The format is tested first, since it is dereferenced right
    // after.
    if (!format || !hasBlockEventReader(*format, ImportOptions{})) continue;
    const ImportPreview preview = importLocalDocument(memoryFile(c.name, c.bytes), fixedImportOptions());
    const Json& body = preview.document["body_json"];
    const std::vector<std::string> headings = headingTexts(body);
    const Json& summary = preview.report["extraction_summary"];
    EXPECT_EQ(summary["heading_count"], headings.size()) << c.name;
    EXPECT_EQ(summary["block_type_summary"], countBlockTypes(body, &blockTypes)) << c.name;
    const Json& entry = preview.localSearchIndex();
    EXPECT_EQ(entry["headings"], Json(headings)) << c.name;
    // The heading and block counts above still hold for a PDF; only the checks built on plain text
    // are left out.
    if (*format == "pdf_text") continue;
    const std::string plainText = topLevelText(body);
    // Measured in UTF-16 units, not bytes: the emoji in bad.md takes four bytes in UTF-8 but
    // counts as two units.
    EXPECT_EQ(summary["plain_text_length"], utf16Length(plainText)) << c.name;
    // The same fallback as in the import: the first heading, or else a title made from the file
    // name.
    const std::string title = headings.empty() ? importFileTitle(c.name) : headings.front();
    std::string joined;
    // Headings are joined by single spaces, with none in front of the first.
    for (const auto& heading : headings) joined += (joined.empty() ? "" : " ") + heading;
    // Three parts split by newlines. With headings "A" and "B" the entry starts "A\nA B\n", the
    // first heading standing both as title and in the list. Without headings the middle part is
    // empty, but its newline stays.
    EXPECT_EQ(entry["searchable_text"], title + "\n" + joined + "\n" + plainText) << c.name;
  }
}

TEST(ImportedDocumentFile, LongBodiesAreWrittenInManyPieces) {
  std::string markdown;
  // 5u << 18 is 1,310,720 bytes, or five times 256 KiB, enough to make the writer hand over its
  // text in several pieces.
  for (int i = 0; markdown.size() < (5u << 18); ++i) {
    // Quotes, a tab and Korean text put escapes and multi-byte characters all through the output,
    // so that piece boundaries fall among them.
    markdown += "## Section " + std::to_string(i) + "\n\nText with \"quotes\", 한국어 and a tab\t.\n- item\n\n";
  }
  const ImportFile file = memoryFile("long.md", markdown);
  std::size_t pieces = 0;
  std::string joined;
  ImportedDocumentFile(file, fixedImportOptions()).write([&](std::string_view piece) {
    ++pieces;
    joined.append(piece);
  });
  // Shows that the text was not gathered into one string first; the exact number of pieces is left
  // open.
  EXPECT_GT(pieces, 4u);
  // The writer was given no serialization options, and its default layout is the pretty one.
  EXPECT_EQ(joined, treeText(file, true));
}

TEST(ImportedDocumentFile, FailsAsTheImportFails) {
  // An unsupported extension, a PDF without readable text, and character references far above the
  // last code point, 0x10FFFF. In big.md the bad reference follows a good heading, so the failure
  // comes after a block has already been read.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"data.csv", "a,b\n"}, {"scan.pdf", "%PDF-1.4\nstream\nxx\nendstream\n"}, {"big.html", "<p>&#99999999999;</p>"},
           {"big.md", "# ok\n|&#99999999999;|\n"}}) {
    const ImportFile file = memoryFile(name, bytes);
    std::string treeMessage, streamedMessage;
    Json treeReport, streamedReport;
    try {
      importLocalDocument(file, fixedImportOptions());
    } catch (const LocalDocumentImportError& e) {
      treeMessage = e.what();
      treeReport = e.report();
    }
    try {
      // Nothing is written here: the constructor itself must throw, so a caller learns of a failed
      // import before any output has been started.
      ImportedDocumentFile imported(file, fixedImportOptions());
    } catch (const LocalDocumentImportError& e) {
      streamedMessage = e.what();
      streamedReport = e.report();
    }
    // Without this check two imports that both succeed would leave both messages empty and pass as
    // equal.
    EXPECT_FALSE(treeMessage.empty()) << name;
    EXPECT_EQ(streamedMessage, treeMessage) << name;
    EXPECT_EQ(streamedReport, treeReport) << name;
  }
}

TEST(ImportedDocumentFile, CorpusFilesMatchTheTreeText) {
  LIRO_SKIP_WITHOUT_CORPUS();
  const auto root = test::corpusDir();
  std::size_t compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // HTML pages are stored as .html5; they are imported under the extension a user would give them.
    std::string name = entry.path().filename().string();
    // Takes the stem, so "page.html5" becomes "page.html"; the name must change before the format
    // is detected from it.
    if (entry.path().extension() == ".html5") name = entry.path().stem().string() + ".html";
    const ImportFile file = memoryFile(name, test::readText(entry.path()));
    if (!detectImportSourceFormat(file.name)) continue;
    try {
      // A trial import that sorts out files the importer rejects, so that the comparison below
      // does not end in an exception.
      importLocalDocument(file, fixedImportOptions());
    } catch (const LocalDocumentImportError&) {
      continue;  // a failure is compared above
    }
    EXPECT_EQ(streamedText(file, true), treeText(file, true)) << name;
    ++compared;
  }
  // Keeps the test from passing when no file in the folder could be compared.
  EXPECT_GT(compared, 0u);
}

TEST(WriteFileAtomically, TakesTheTextPieceByPieceAndLeavesTheTargetOnAFailure) {
  test::TempDir folder;
  const std::string path = folder.file("out.txt");
  // The empty piece in the middle must neither end the text nor change it.
  ASSERT_TRUE(writeFileAtomically(path, [](const FilePieceWriter& write) {
                write("one ");
                write("");
                write("two");
              }).ok);
  EXPECT_EQ(test::readText(path), "one two");
  // The callback's exception has to reach the caller as it is, not be turned into a failed result.
  EXPECT_THROW(writeFileAtomically(path,
                                   [](const FilePieceWriter& write) {
                                     // Handed over before the throw, so that unfinished output
                                     // exists at the moment of failure.
                                     write("partial");
                                     throw std::runtime_error("stop");
                                   }),
               std::runtime_error);
  // The first call's text is still there: "partial" never reached the target, which is replaced
  // only once the callback has finished.
  EXPECT_EQ(test::readText(path), "one two");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace liro
