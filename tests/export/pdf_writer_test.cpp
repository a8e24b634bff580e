/*
 * Checks the one-page PDF writer from the finished bytes down to its helpers. One test rebuilds a
 * whole file by hand; others read the stream length and the cross-reference offsets back out of a
 * generated file. The rest cover the steps that lead there: Markdown is reduced to plain lines,
 * long lines are wrapped, the list is cut at 52 and characters are escaped. A last test hands a
 * file to external tools when they are installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "export/pdf_writer.h"
#include "test_support.h"

namespace liro {
namespace {

TEST(PdfWriter, WholeFileForATitleAndOneParagraph) {
  // The blank line after the title is drawn as a single space. The text here is 70 bytes, the same
  // figure the length test expects for this input.
  const std::string stream = "BT\n/F1 11 Tf\n50 792 Td\n14 TL\n(Report) Tj T*\n( ) Tj T*\n(Hello) Tj T*\nET";
  std::string expected = "%PDF-1.4\n%LIRO\n";
  std::vector<std::size_t> offsets;
  // Entry i is object i + 1, and the references inside rely on that order: the catalog names
  // object 2, the page names font 4 and content 5.
  const std::string bodies[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream"};
  for (int i = 0; i < 5; ++i) {
    // The offset is taken before the object is appended, so it points at the object's number. The
    // header is 15 bytes, which puts object 1 at 15.
    offsets.push_back(expected.size());
    expected += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  // Measured before the table is added, because startxref must give the position of the word xref.
  const std::size_t xref = expected.size();
  expected += "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string digits = std::to_string(offset);
    // Zero padding to 10 digits plus a 10-byte tail makes each entry exactly 20 bytes, which lets
    // a reader jump straight to an entry.
    expected += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  expected += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(buildPdfDocument("Report", "Hello"), expected);
}

// The length written into object 5 is the byte count of the content stream the file holds, for
// plain, escaped, replaced and cut text alike.
TEST(PdfWriter, StreamLengthCountsTheWrittenStream) {
  struct Case {
    const char* name;
    std::string title;
    std::string markdown;
    std::size_t length;
  };
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "line " + std::to_string(i) + "\n";
  const Case cases[] = {
      {"title and paragraph", "Report", "Hello", 70},
      {"empty", "", "", 41},
      {"escaped", "a (b) \\c", "x)\\(", 77},  // the added backslashes count
      {"korean and emoji", "\xEB\xB3\xB4\xEA\xB3\xA0\xEC\x84\x9C", "\xF0\x9F\x98\x80 ok", 67},  // one byte per "?"
      {"cut at 52 lines", "Long", long_text, 844},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = buildPdfDocument(c.title, c.markdown);
    const std::string lengthKey = "5 0 obj\n<< /Length ";
    const std::size_t key = pdf.find(lengthKey);
    ASSERT_NE(key, std::string::npos);
    const std::size_t digits = key + lengthKey.size();
    const std::size_t digitsEnd = pdf.find(" >>\nstream\n", digits);
    ASSERT_NE(digitsEnd, std::string::npos);
    const std::string written = pdf.substr(digits, digitsEnd - digits);
    ASSERT_FALSE(written.empty());
    // Needed because stoul would accept leading spaces and ignore trailing characters, hiding a
    // malformed number.
    ASSERT_EQ(written.find_first_not_of("0123456789"), std::string::npos) << written;
    const std::size_t streamStart = digitsEnd + std::string(" >>\nstream\n").size();
    // The newline before endstream belongs to the marker, so it is not part of the counted length.
    const std::size_t streamEnd = pdf.find("\nendstream\nendobj\n", streamStart);
    ASSERT_NE(streamEnd, std::string::npos);
    const std::size_t length = std::stoul(written);
    EXPECT_EQ(length, streamEnd - streamStart);
    EXPECT_EQ(pdf.compare(streamStart, 3, "BT\n"), 0);
    EXPECT_EQ(pdf.compare(streamEnd - 3, 3, "\nET"), 0);
    EXPECT_EQ(length, c.length);
  }
}

TEST(PdfWriter, OffsetsPointAtTheirObjects) {
  const std::string pdf = buildPdfDocument("T (x)", "a\nb\\c");
  const std::size_t xref = std::stoul(pdf.substr(pdf.find("startxref\n") + 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  for (int object = 1; object <= 5; ++object) {
    // Skips "xref\n" (5 bytes), "0 6\n" (4 bytes) and 20 bytes for each earlier entry, entry 0
    // included. Object 1 is therefore at xref + 29.
    const std::size_t entry = xref + 5 + 4 + 20 * object;
    EXPECT_EQ(pdf.compare(entry + 10, 10, " 00000 n \n"), 0);
    const std::size_t offset = std::stoul(pdf.substr(entry, 10));
    EXPECT_EQ(pdf.compare(offset, 7, std::to_string(object) + " 0 obj"), 0) << object;
  }
}

TEST(PdfWriter, TextLines) {
  struct Case {
    const char* title;
    const char* markdown;
    std::vector<std::string> lines;
  };
  // Wholly empty input still gives one line, a space. Runs of blank lines shrink to one, and
  // leading ones vanish when there is no title. Every list number becomes 1, while seven hashes or
  // a hash without a space stay plain text.
  const Case cases[] = {
      {"Report", "Hello", {"Report", "", "Hello"}},
      {"", "", {" "}},
      {"", "## Plan", {"Plan"}},
      {"T", "* star\n-  dash\n12. twelve\n```js\n####### seven\n#nospace", {"T", "", "- star", "- dash", "1. twelve", "```js", "####### seven", "#nospace"}},
      {"T", "a\n\n\n\nb\n\n", {"T", "", "a", "", "b", ""}},
      {"", "\n\nx", {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pdfTextLines(c.title, c.markdown), c.lines) << c.markdown;
}

TEST(PdfWriter, WrapsAtEightyEightUnits) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += (i ? " " : "") + std::string("abcde");
  const auto lines = wrapPdfLine(words);
  // Fourteen words of five letters with their spaces take 14 * 6 - 1 = 83 units and a fifteenth
  // would make 89, over 88. The 40 words split as 14, 14 and 12, and the last line is 71.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 83u);
  EXPECT_EQ(lines[1].size(), 83u);
  EXPECT_EQ(lines[2].size(), 71u);
  const std::string longWord(100, 'w');
  // A word longer than the limit is left whole, and a line that fits keeps its double space.
  EXPECT_EQ(wrapPdfLine(longWord), std::vector<std::string>{longWord});
  EXPECT_EQ(wrapPdfLine("short  line"), std::vector<std::string>{"short  line"});
  // Korean syllables count one unit each.
  std::string korean;
  for (int i = 0; i < 88; ++i) korean += "\xED\x95\x9C";
  EXPECT_EQ(wrapPdfLine(korean).size(), 1u);
}

TEST(PdfWriter, KeepsOnlyTheFirst52Lines) {
  std::string markdown;
  for (int i = 1; i <= 200; ++i) markdown += "line " + std::to_string(i) + "\n";
  const auto lines = pdfTextLines("", markdown);
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines.back(), "line 52");
  const std::string pdf = buildPdfDocument("", markdown);
  EXPECT_EQ(pdf.find("line 53"), std::string::npos);
  EXPECT_NE(pdf.find("/Count 1"), std::string::npos);
}

TEST(PdfWriter, Escaping) {
  EXPECT_EQ(escapePdfText("\xED\x95\x9C\xEA\xB5\xAD"), "??");
  // An emoji gives two marks where a Korean syllable gives one, which matches counting in UTF-16
  // units.
  EXPECT_EQ(escapePdfText("\xF0\x9F\x98\x80"), "??");
  EXPECT_EQ(escapePdfText("a(b)\\c\td"), "a\\(b\\)\\\\c\td");
  // The tilde, 0x7E, is the last character kept as it is; 0x7F is replaced.
  EXPECT_EQ(escapePdfText("\xC3\xA9~\x7F"), "?~?");
}

// The name goes into a shell command unquoted, so pass plain tool names. An exit status of 0 means
// the shell found it.
bool hasTool(const std::string& name) { return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0; }

TEST(PdfWriter, ToolsAcceptTheFileAndReadTheLinesBack) {
  if (!hasTool("qpdf") || !hasTool("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  test::TempDir dir;
  test::writeText(dir.file("a.pdf"), buildPdfDocument("Report (Q1)", "# Heading\n\nHello \\ world\n\n- item\n\n\xED\x95\x9C"));
  EXPECT_EQ(std::system(("qpdf --check '" + dir.file("a.pdf") + "' > /dev/null 2>&1").c_str()), 0);
  // Stops the test on failure, since the text file read next exists only if the conversion worked.
  ASSERT_EQ(std::system(("pdftotext -layout '" + dir.file("a.pdf") + "' '" + dir.file("a.txt") + "' 2>/dev/null").c_str()), 0);
  const std::string text = test::readText(dir.path() / "a.txt");
  for (const char* line : {"Report (Q1)", "Heading", "Hello \\ world", "- item", "?"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
}

}  // namespace
}  // namespace liro
