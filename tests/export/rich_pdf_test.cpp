/*
 * Renders documents to PDF with buildRichPdf and judges the result mostly from outside, by what
 * poppler and qpdf read in the file. A test builds a RichDocument, saved writes the bytes into a
 * temporary folder and returns a shell-quoted path, and helpers such as pdfText, pdfInfo,
 * wordBoxes and linkUris turn a command's output into values to compare. Tests skip when a command
 * they need is not installed. Others need no command: they cover parallel renders, loading the
 * render module and the choice of paper, and some of these change environment variables that the
 * whole process shares.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "export/rich_document_builder.h"
#include "export/rich_pdf.h"
#include "rich_fixtures.h"
#include "test_support.h"

namespace liro {
namespace {

using namespace rich_fixtures;

bool hasTool(const std::string& name) { return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0; }

// Has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper function
// that would leave only the helper while the test went on. The first tool not found ends the test,
// so this belongs at the top of the test body.
#define REQUIRE_TOOLS(...)                                                                    \
  for (const char* tool : {__VA_ARGS__})                                                      \
    if (!hasTool(tool)) GTEST_SKIP() << tool << " is not installed (poppler-utils and qpdf)"

// The standard output of a shell command; fails the test when it exits with an error.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A command that cannot be started throws, but one that ends with an error records a failure and
  // still returns the text it printed, so the test goes on.
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// Writes the PDF into the folder and returns its path, quoted for the shell.
std::string saved(const test::TempDir& dir, const std::string& pdf, const std::string& name = "a.pdf") {
  // The quotes make the result fit for a command line, not for opening as a path. A second
  // document in the same folder needs another name, or it replaces the first.
  test::writeText(dir.file(name), pdf);
  return "'" + dir.file(name) + "'";
}

std::string pdfText(const std::string& file, const std::string& options = "") {
  return commandOutput("pdftotext -enc UTF-8 " + options + " " + file + " -");
}

// "Key: value" lines of pdfinfo.
std::map<std::string, std::string> pdfInfo(const std::string& file) {
  std::map<std::string, std::string> info;
  std::istringstream lines(commandOutput("pdfinfo -enc UTF-8 " + file));
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first colon alone, so a value with colons stays whole: in "CreationDate: Fri
    // Jan 2 03:04:05 2026" the key is CreationDate and the value is the rest after the spaces. A
    // key without a value gets an empty string.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = line.find_first_not_of(' ', colon + 1);
    info[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return info;
}

// The words of a text. pdftotext marks right-to-left lines with directional embedding characters
// (U+202A-U+202E); they are not part of the words and are dropped.
std::vector<std::string> words(std::string text) {
  for (const char* control : {"\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE"}) {
    // Each mark is three bytes in UTF-8. It becomes a space and is not simply cut out, so that the
    // words on its two sides cannot run together; the search goes on from the same spot, which
    // holds the space by then.
    for (std::size_t at = text.find(control); at != std::string::npos; at = text.find(control, at)) text.replace(at, 3, " ");
  }
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

RichRun run(std::string value) { return text(std::move(value)); }
// An item of a list numbered from 1.
RichContainer listItem(bool ordered, std::int64_t number, bool markerHere) {
  // item counts from 0, so number 7 becomes index 6, and 1 + 6 gives 7 again. Each of these items
  // belongs to list 0.
  return item(ordered, 0, static_cast<int>(number - 1), markerHere);
}

RichPdfOptions fixedDate(PaperSize paper = PaperSize::A4) {
  RichPdfOptions options;
  options.paper = paper;
  options.createdAt = "2026-01-02T03:04:05Z";
  return options;
}

RichDocument longDocument(int paragraphs) {
  RichDocument doc;
  doc.title = "Quarterly field notes";
  for (int i = 0; i < paragraphs; ++i) {
    // A heading goes before each hundredth paragraph, with levels 1, 2 and 3 in turn: paragraph 0
    // gets level 1, 100 level 2, 200 level 3 and 300 level 1 again. With a count of 0 the document
    // has a title and no blocks.
    if (i % 100 == 0) doc.blocks.push_back(heading(1 + (i / 100) % 3, "Section " + std::to_string(i / 100)));
    doc.blocks.push_back(paragraph("Paragraph " + std::to_string(i) + " keeps the survey notes of the day together."));
  }
  return doc;
}

RichDocument mixedScriptsDocument();

// ---- pages, title, paper, metadata -------------------------------------------------------------

TEST(RichPdf, LongDocumentHasManyPagesTitleAndPaperSize) {
  REQUIRE_TOOLS("pdfinfo", "qpdf");
  struct Case {
    PaperSize paper;
    int paragraphs;
    const char* pageSize;
  };
  for (const Case& c : {Case{PaperSize::A4, 3000, "595.276 x 841.89 pts (A4)"},
                        Case{PaperSize::Letter, 200, "612 x 792 pts (letter)"}}) {
    SCOPED_TRACE(c.pageSize);
    test::TempDir dir;
    const std::string file = saved(dir, buildRichPdf(longDocument(c.paragraphs), fixedDate(c.paper)));
    const auto info = pdfInfo(file);
    // A loose lower bound: 3000 paragraphs must take more than 50 pages and 200 more than 3, which
    // a writer that lost many pages would miss.
    EXPECT_GT(std::stoi(info.at("Pages")), c.paragraphs / 60);
    EXPECT_EQ(info.at("Title"), "Quarterly field notes");
    EXPECT_EQ(info.at("Page size"), c.pageSize);
    // Looks for the year alone, since pdfinfo words the date in its own way. The given moment lies
    // in 2026 in every time zone.
    EXPECT_NE(info.at("CreationDate").find("2026"), std::string::npos) << info.at("CreationDate");
    EXPECT_EQ(std::system(("qpdf --check " + file + " > /dev/null 2>&1").c_str()), 0);
  }
}

TEST(RichPdf, SameInputGivesTheSameBytes) {
  REQUIRE_TOOLS("pdfinfo");
  RichDocument doc = longDocument(150);
  doc.blocks.push_back(paragraph({[] {
    RichRun r = run("a link");
    r.href = "https://example.org/page";
    return r;
  }()}));
  struct Case {
    const char* createdAt;
    const char* creationDate;  // as pdfinfo shows it; empty when the file has none
  };
  for (const Case& c : {Case{"2026-01-02T03:04:05Z", "2026"}, Case{"", ""}}) {
    SCOPED_TRACE(c.createdAt);
    RichPdfOptions options;
    options.createdAt = c.createdAt;
    const std::string first = buildRichPdf(doc, options);
    const std::string second = buildRichPdf(doc, options);
    // Two empty results would also be equal, so the size is checked first. The comparison after it
    // is a plain true or false, which keeps a failure from printing two whole files.
    ASSERT_GT(first.size(), 1000u);
    EXPECT_TRUE(first == second) << "two renders of one document differ";
    test::TempDir dir;
    const auto info = pdfInfo(saved(dir, first));
    // An empty expected date means that both date entries must be absent, not blank. In those
    // checks the message calls at only when the check fails, and then the key exists.
    if (*c.creationDate) {
      EXPECT_NE(info.at("CreationDate").find(c.creationDate), std::string::npos) << info.at("CreationDate");
      EXPECT_EQ(info.at("ModDate"), info.at("CreationDate"));
    } else {
      EXPECT_EQ(info.count("CreationDate"), 0u) << info.at("CreationDate");
      EXPECT_EQ(info.count("ModDate"), 0u) << info.at("ModDate");
    }
  }
}

TEST(RichPdf, RendersFromTwoThreadsAtOnceGiveTheSameBytes) {
  // The app renders on a worker thread; two renders at once take turns on the shared fonts.
  const RichDocument first = longDocument(120), second = mixedScriptsDocument();
  // Both documents are first rendered one after the other as the measure. Each thread then writes
  // its own string, and both are joined before a or b is read, so the test itself needs no lock.
  const std::string firstAlone = buildRichPdf(first, fixedDate()), secondAlone = buildRichPdf(second, fixedDate());
  std::string a, b;
  std::thread one([&] { a = buildRichPdf(first, fixedDate()); });
  std::thread two([&] { b = buildRichPdf(second, fixedDate()); });
  one.join();
  two.join();
  EXPECT_TRUE(a == firstAlone);
  EXPECT_TRUE(b == secondAlone);
}

TEST(RichPdf, EmptyDocumentIsOnePage) {
  REQUIRE_TOOLS("pdfinfo", "pdftotext");
  struct Case {
    const char* title;
    const char* expectedText;
  };
  // Even a page without text carries its number, which is the 1 at the end of each expected text.
  for (const Case& c : {Case{"", "1"}, Case{"Only a title", "Only a title 1"}}) {
    SCOPED_TRACE(c.title);
    RichDocument doc;
    doc.title = c.title;
    test::TempDir dir;
    const std::string file = saved(dir, buildRichPdf(doc, fixedDate()));
    EXPECT_EQ(pdfInfo(file).at("Pages"), "1");
    std::string joined;
    for (const std::string& w : words(pdfText(file))) joined += (joined.empty() ? "" : " ") + w;
    EXPECT_EQ(joined, c.expectedText);
  }
}

// ---- fonts and scripts -----------------------------------------------------------------------

// A document in several scripts and every inline style, as pdffonts sees it.
RichDocument mixedScriptsDocument() {
  RichDocument doc;
  doc.title = "Fonts 글꼴";
  RichRun bold = run("bold"), italic = run("italic"), code = run("code()"), both = run("both");
  bold.bold = true;
  italic.italic = true;
  code.code = true;
  both.bold = both.italic = true;
  doc.blocks.push_back(paragraph({run("Plain "), bold, run(" "), italic, run(" "), code, run(" "), both}));
  doc.blocks.push_back(paragraph("한국어 문서 日本語の文書 中文文档 نص عربي"));
  doc.blocks.push_back(codeBlock("int main() { return 0; }"));
  doc.blocks.push_back(table({{"Head"}, {"cell"}}, 1));
  return doc;
}

TEST(RichPdf, EveryFontIsEmbedded) {
  REQUIRE_TOOLS("pdffonts");
  test::TempDir dir;
  const std::string file = saved(dir, buildRichPdf(mixedScriptsDocument(), fixedDate()));
  const std::string listing = commandOutput("pdffonts " + file);
  std::istringstream lines(listing);
  std::string header, dashes, line;
  ASSERT_TRUE(std::getline(lines, header));
  ASSERT_TRUE(std::getline(lines, dashes));
  // The columns as the dashed line marks them out: name, type, encoding, emb, sub, uni, object ID.
  std::vector<std::pair<std::size_t, std::size_t>> columns;
  // pdffonts lines its columns up under runs of dashes, so the positions come from there: "----
  // --" gives start 0 with width 4, then start 5 with width 2.
  for (std::size_t at = 0; at < dashes.size();) {
    const std::size_t end = dashes.find(' ', at);
    columns.emplace_back(at, (end == std::string::npos ? dashes.size() : end) - at);
    if (end == std::string::npos) break;
    at = dashes.find_first_not_of(' ', end);
  }
  ASSERT_GE(columns.size(), 6u) << listing;
  auto field = [&](const std::string& row, int column) {
    // A row can be shorter than the column's start, and substr throws for a start past the end,
    // hence the min. When the field is blank, find_last_not_of gives npos, npos + 1 is 0, and the
    // whole value is erased.
    std::string value = row.substr(std::min(row.size(), columns[column].first), columns[column].second);
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
  };
  int fonts = 0;
  std::set<std::string> names;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    ++fonts;
    names.insert(field(line, 0));
    // Columns 3 and 5 are emb and uni: the font is in the file, and it has the table that maps
    // glyphs back to characters, without which text could not reliably be copied or searched.
    EXPECT_EQ(field(line, 3), "yes") << line;
    EXPECT_EQ(field(line, 5), "yes") << "no text map: " << line;
  }
  // Latin regular, bold, italic, monospace, and fonts for the Korean, Japanese, Chinese and Arabic.
  EXPECT_GE(fonts, 5) << listing;
  // No name may appear in two rows, so no font was put into the file twice under one name.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(fonts)) << listing;
}

// The same Han character is drawn differently in Korean, Japanese and Chinese: the document's
// writing picks the CJK font, kana or Hangul in a paragraph pick it there.
TEST(RichPdf, HanCharactersTakeTheFontOfTheirWriting) {
  REQUIRE_TOOLS("pdffonts");
  struct Case {
    const char* name;
    std::vector<std::string> paragraphs;
    std::vector<std::string> fonts;     // pdffonts names holding these
    std::vector<std::string> notFonts;  // and none holding these
  };
  // In the Korean and Japanese cases the paragraph of Han characters comes first and the telling
  // script after it, so the choice must look at the whole document before it draws. With Han
  // alone, the simplified Chinese font is expected.
  const std::vector<Case> cases = {
      {"Korean", {"中文 日本語", "한국어 문서"}, {"NotoSansCJKkr-"}, {"NotoSansCJKjp-", "NotoSansCJKsc-"}},
      {"Japanese", {"中文", "日本語のテキスト"}, {"NotoSansCJKjp-"}, {"NotoSansCJKkr-", "NotoSansCJKsc-"}},
      {"Chinese", {"中文 北京"}, {"NotoSansCJKsc-"}, {"NotoSansCJKkr-", "NotoSansCJKjp-"}},
      // A Korean quotation in a Japanese document keeps Korean glyphs for its Han characters.
      {"Japanese quoting Korean", {"日本語のテキスト", "韓國 한국"}, {"NotoSansCJKjp-", "NotoSansCJKkr-"}, {"NotoSansCJKsc-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RichDocument doc;
    for (const std::string& text : c.paragraphs) doc.blocks.push_back(paragraph(text));
    test::TempDir dir;
    const std::string listing = commandOutput("pdffonts " + saved(dir, buildRichPdf(doc, fixedDate())));
    for (const std::string& font : c.fonts) EXPECT_NE(listing.find(font), std::string::npos) << listing;
    for (const std::string& font : c.notFonts) EXPECT_EQ(listing.find(font), std::string::npos) << listing;
  }
}

TEST(RichPdf, TextInEveryScriptComesBack) {
  REQUIRE_TOOLS("pdftotext");
  struct Case {
    const char* name;
    std::vector<std::string> paragraphs;
  };
  const std::vector<Case> cases = {
      {"Korean", {"대한민국 헌법은 국민의 자유와 권리를 보장한다", "서울 부산 대구 인천 광주"}},
      {"Japanese", {"吾輩は猫である。名前はまだ無い。", "東京 大阪 京都 ひらがな カタカナ"}},
      {"Chinese", {"天下大势，分久必合，合久必分。", "北京 上海 广州 深圳"}},
      {"Arabic", {"اللغة العربية جميلة جدا", "مرحبا بكم في المكتبة الكبيرة"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RichDocument doc;
    doc.title = c.name;
    for (const std::string& p : c.paragraphs) doc.blocks.push_back(paragraph(p));
    test::TempDir dir;
    const std::string text = pdfText(saved(dir, buildRichPdf(doc, fixedDate())));
    const std::vector<std::string> found = words(text);
    const std::multiset<std::string> foundSet(found.begin(), found.end());
    for (const std::string& p : c.paragraphs) {
      for (const std::string& w : words(p)) {
        if (std::string(c.name) == "Arabic") {
          // Each word in logical order, the way it is typed: reading it back must not reverse it.
          EXPECT_TRUE(foundSet.count(w)) << w << "\n" << text;
        } else {
          // Texts without spaces come back as one piece; a line may wrap them.
          std::string flat;
          // A sentence that wraps in the middle of a word comes back as two pieces, and neither
          // holds the word; joined without a gap they do.
          for (const std::string& f : found) flat += f;
          EXPECT_NE(flat.find(w), std::string::npos) << w << "\n" << text;
        }
      }
    }
  }
}

// Each word's box on the page as pdftotext sees it, by the word's text (the first occurrence).
// pdftotext gives right-to-left text one letter at a time: all Arabic letters together are the
// entry "arabic".
struct WordBox {
  // An empty box turned inside out, so the first letter's edges replace both values.
  double xMin = 1e9, xMax = -1e9;
};
std::map<std::string, WordBox> wordBoxes(const std::string& file) {
  const std::string html = commandOutput("pdftotext -enc UTF-8 -bbox " + file + " -");
  std::map<std::string, WordBox> boxes;
  for (std::size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    // Searches for the attribute from the current tag on; the 2 skips the equals sign and the
    // quote, and stod stops at the closing quote. For xMin="56.8" it returns 56.8.
    auto attribute = [&](const char* name) {
      const std::size_t p = html.find(std::string(name) + "=\"", at);
      return std::stod(html.substr(p + std::strlen(name) + 2));
    };
    const std::size_t open = html.find('>', at), close = html.find("</word>", at);
    const std::string word = html.substr(open + 1, close - open - 1);
    const auto lead = static_cast<unsigned char>(word[0]);
    // Lead bytes D8 to DB cover U+0600 to U+06FF, the Arabic block, in UTF-8. Those letters widen
    // one shared box, so it ends up spanning all such text in the file.
    if (lead >= 0xD8 && lead <= 0xDB) {
      WordBox& arabic = boxes["arabic"];
      arabic.xMin = std::min(arabic.xMin, attribute("xMin"));
      arabic.xMax = std::max(arabic.xMax, attribute("xMax"));
    } else {
      boxes.emplace(word, WordBox{attribute("xMin"), attribute("xMax")});
    }
  }
  return boxes;
}

TEST(RichPdf, IndentsAndDirectionPlaceTheText) {
  REQUIRE_TOOLS("pdftotext");
  RichDocument doc;
  doc.blocks.push_back(paragraph("leftmost words"));
  doc.blocks.push_back(paragraph("مرحبا بكم في المكتبة"));
  doc.blocks.push_back(paragraph({run("outeritem")}, {listItem(false, 1, true)}));
  // The inner item repeats its parent's container with markerHere false: the bullet was drawn with
  // the outer item's own paragraph. The inner item has the number 7, and its marker is looked up
  // below as a word of its own.
  doc.blocks.push_back(paragraph({run("inneritem")}, {listItem(false, 1, false), listItem(true, 7, true)}));
  doc.blocks.push_back(paragraph({run("quoted")}, {quote()}));
  doc.blocks.push_back(paragraph({run("twicequoted")}, {quote(), quote()}));
  test::TempDir dir;
  const auto boxes = wordBoxes(saved(dir, buildRichPdf(doc, fixedDate())));
  for (const char* w : {"leftmost", "arabic", "outeritem", "inneritem", "7.", "quoted", "twicequoted"}) {
    ASSERT_TRUE(boxes.count(w)) << w;
  }
  // The margin is measured from plain text, so it is not written into the test. 595.276 is the
  // width of A4 in points: with a left margin of 50 the Arabic text would have to end near
  // 545.276, give or take 2.
  const double left = boxes.at("leftmost").xMin;
  // The Arabic paragraph starts at the right edge of the text column (its margin mirrors the
  // left one) and, being short, stays well clear of the left.
  EXPECT_NEAR(boxes.at("arabic").xMax, 595.276 - left, 2.0);
  EXPECT_GT(boxes.at("arabic").xMin, left + 200);
  // Each list level and each quote indents further; the ordered marker sits before its item.
  EXPECT_GT(boxes.at("outeritem").xMin, left + 10);
  EXPECT_GT(boxes.at("inneritem").xMin, boxes.at("outeritem").xMin + 10);
  EXPECT_LT(boxes.at("7.").xMax, boxes.at("inneritem").xMin);
  // The marker may sit in the space left of its item, but not further left than the text of the
  // item around it, with 1 point of slack.
  EXPECT_GT(boxes.at("7.").xMin, boxes.at("outeritem").xMin - 1);
  EXPECT_GT(boxes.at("quoted").xMin, left + 10);
  EXPECT_GT(boxes.at("twicequoted").xMin, boxes.at("quoted").xMin + 10);
}

// ---- links and outline -----------------------------------------------------------------------

// Every /URI of the file's link annotations, read through qpdf's JSON.
std::vector<std::string> linkUris(const std::string& file) {
  // In version 2 of qpdf's JSON, the qpdf key holds two entries, a header and then the map of
  // objects, hence at(1).
  const nlohmann::json json = nlohmann::json::parse(commandOutput("qpdf --json=2 --json-key=qpdf " + file));
  std::vector<std::string> uris;
  for (const auto& [id, object] : json.at("qpdf").at(1).items()) {
    if (!object.contains("value") || !object["value"].is_object()) continue;
    const auto& value = object["value"];
    if (value.value("/Subtype", "") != "/Link" || !value.contains("/A")) continue;
    std::string uri = value["/A"].value("/URI", "");
    // qpdf writes text strings with a leading u: which is not part of the address.
    if (uri.rfind("u:", 0) == 0) uri = uri.substr(2);
    uris.push_back(uri);
  }
  return uris;
}

TEST(RichPdf, LinksAreAnnotationsWithTheirAddresses) {
  REQUIRE_TOOLS("qpdf");
  RichDocument doc;
  doc.title = "Links";
  auto link = [](const std::string& text, const std::string& href) {
    RichRun r = run(text);
    r.href = href;
    return r;
  };
  const std::string longText(40, 'w');
  doc.blocks.push_back(paragraph({run("See "), link("the site", "https://example.org/a?b=1&c=2"), run(" now.")}));
  // Parentheses and backslashes are percent-encoded: the file's string would not hold them as
  // they are. The quote goes through as it is.
  doc.blocks.push_back(paragraph({link("quote and backslash", "https://example.org/it's\\here")}));
  doc.blocks.push_back(paragraph({link("parentheses", "https://example.org/wiki/A_(b)")}));
  // A link that wraps onto a second line carries the same address on both.
  std::string words;
  // 30 words with their spaces make 10 x 8 + 20 x 9 = 260 characters, too many for one line, so
  // the link must break at least once.
  for (int i = 0; i < 30; ++i) words += "linked" + std::to_string(i) + " ";
  doc.blocks.push_back(paragraph({run("Start "), link(words, "mailto:someone@example.org")}));
  doc.blocks.push_back(paragraph({link("رابط عربي", "https://example.org/ar")}));
  test::TempDir dir;
  const std::string file = saved(dir, buildRichPdf(doc, fixedDate()));
  EXPECT_EQ(std::system(("qpdf --check " + file + " > /dev/null 2>&1").c_str()), 0);
  const std::vector<std::string> uris = linkUris(file);
  std::map<std::string, int> counts;
  for (const std::string& u : uris) ++counts[u];
  EXPECT_EQ(counts["https://example.org/a?b=1&c=2"], 1);
  EXPECT_EQ(counts["https://example.org/it's%5Chere"], 1);
  EXPECT_EQ(counts["https://example.org/wiki/A_%28b%29"], 1);
  EXPECT_GE(counts["mailto:someone@example.org"], 2);
  EXPECT_EQ(counts["https://example.org/ar"], 1);
  // Asking a map with [] adds a missing key, but just the five expected addresses are asked for,
  // so a size of 5 means that no other address was in the file.
  EXPECT_EQ(counts.size(), 5u);
}

TEST(RichPdf, OutlineFollowsTheHeadings) {
  REQUIRE_TOOLS("qpdf");
  RichDocument doc = longDocument(0);
  doc.blocks = {heading(1, "Introduction"), paragraph("text"), heading(2, "Background"), paragraph("text"),
                heading(3, "Details 세부"),  heading(2, "Method"),   heading(1, "Results")};
  // The filler pushes the last heading off page 1; otherwise an outline entry that pointed at page
  // 1 regardless would go unnoticed. Being of level 2, that heading still belongs under Results.
  for (int i = 0; i < 80; ++i) doc.blocks.push_back(paragraph("Filler paragraph " + std::to_string(i)));
  doc.blocks.push_back(heading(2, "Late section"));
  test::TempDir dir;
  const std::string file = saved(dir, buildRichPdf(doc, fixedDate()));
  const nlohmann::json json = nlohmann::json::parse(commandOutput("qpdf --json=2 --json-key=outlines " + file));
  // The page the last heading is on, by the text of the pages (separated by form feeds).
  const std::string text = pdfText(file);
  // Each form feed before the heading's text is one page passed: two of them mean page 3.
  const int latePage = 1 + static_cast<int>(std::count(text.begin(), text.begin() + text.find("Late section"), '\f'));
  ASSERT_GT(latePage, 1);
  // Cuts the outline down to title and page, level by level. It is a std::function because a
  // lambda stored with auto cannot call itself by name. kids is left out when empty, as in the
  // expected tree.
  std::function<nlohmann::json(const nlohmann::json&)> shape = [&](const nlohmann::json& items) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : items) {
      nlohmann::json entry = {{"title", item.at("title")}, {"page", item.at("destpageposfrom1")}};
      if (!item.at("kids").empty()) entry["kids"] = shape(item.at("kids"));
      out.push_back(entry);
    }
    return out;
  };
  nlohmann::json expected = nlohmann::json::parse(R"([
    {"title": "Introduction", "page": 1, "kids": [
      {"title": "Background", "page": 1, "kids": [{"title": "Details 세부", "page": 1}]},
      {"title": "Method", "page": 1}]},
    {"title": "Results", "page": 1, "kids": [{"title": "Late section", "page": 0}]}
  ])");
  // The 0 in the tree gives way to the page found above: entry 1 is Results, and its first kid is
  // Late section.
  expected[1]["kids"][0]["page"] = latePage;
  EXPECT_EQ(shape(json.at("outlines")), expected) << json.dump(1);
}

// ---- tables, code, every word ------------------------------------------------------------------

TEST(RichPdf, LongTableRepeatsItsHeaderOnTheNextPage) {
  REQUIRE_TOOLS("pdftotext", "pdfinfo");
  std::vector<std::vector<std::string>> cells = {{"Station", "Reading", "Remarks"}};
  for (int i = 0; i < 120; ++i) {
    cells.push_back({"station-" + std::to_string(i), std::to_string(i * 7), "checked on site, nothing unusual"});
  }
  RichDocument doc;
  doc.title = "Readings";
  doc.blocks.push_back(table(cells, 1));
  test::TempDir dir;
  const std::string file = saved(dir, buildRichPdf(doc, fixedDate()));
  ASSERT_GE(std::stoi(pdfInfo(file).at("Pages")), 3);
  for (const char* page : {"2", "3"}) {
    SCOPED_TRACE(page);
    const std::vector<std::string> first = words(pdfText(file, std::string("-f ") + page + " -l " + page));
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 3),
              (std::vector<std::string>{"Station", "Reading", "Remarks"}));
  }
  const std::vector<std::string> all = words(pdfText(file));
  const std::multiset<std::string> counts(all.begin(), all.end());
  // One header per page, the first included. The row names begin with a small letter and are
  // joined to their number, so they do not add to the count.
  EXPECT_EQ(counts.count("Station"), static_cast<std::size_t>(std::stoi(pdfInfo(file).at("Pages"))));
  for (int i = 0; i < 120; ++i) EXPECT_EQ(counts.count("station-" + std::to_string(i)), 1u) << i;
}

TEST(RichPdf, LongCodeLineWrapsWithoutLoss) {
  REQUIRE_TOOLS("pdftotext");
  std::string line;
  // The pieces x0x1x2 and so on differ from place to place, so a lost or swapped part breaks the
  // match, which a line of equal characters would not show. The loop may overshoot, so the line is
  // then cut to 500.
  for (int i = 0; line.size() < 500; ++i) line += "x" + std::to_string(i);
  line.resize(500);
  RichDocument doc;
  doc.blocks.push_back(codeBlock("first();\n" + line + "\nlast();"));
  test::TempDir dir;
  std::string text = pdfText(saved(dir, buildRichPdf(doc, fixedDate())));
  std::string flat;
  for (const char c : text) {
    if (c != '\n' && c != ' ' && c != '\f') flat += c;
  }
  // The three code lines must follow each other with nothing between but white space, so a hyphen
  // or continuation mark at a wrap would fail the test.
  EXPECT_NE(flat.find("first();" + line + "last();"), std::string::npos) << text;
  // It took several lines.
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 5) << text;
}

TEST(RichPdf, EveryWordOfAMixedDocumentIsInTheText) {
  REQUIRE_TOOLS("pdftotext");
  RichDocument doc;
  doc.title = "Annual review";
  RichRun bold = run("strongly"), link = run("website"), strike = run("struck");
  bold.bold = true;
  link.href = "https://example.org";
  strike.strike = true;
  RichRun lineBreak;
  lineBreak.hardBreak = true;
  doc.blocks.push_back(heading(1, "Overview"));
  doc.blocks.push_back(paragraph({run("We "), bold, run(" recommend the "), link, run(" and "), strike, run(" words.")}));
  doc.blocks.push_back(paragraph({run("before"), lineBreak, run("after")}));
  doc.blocks.push_back(paragraph({run("outer item")}, {listItem(false, 1, true)}));
  doc.blocks.push_back(paragraph({run("inner item")}, {listItem(false, 1, false), listItem(true, 3, true)}));
  doc.blocks.push_back(paragraph({run("quoted wisdom")}, {quote()}));
  doc.blocks.push_back(paragraph({run("deeper quote")}, {quote(), quote()}));
  RichBlock rule;
  rule.kind = RichBlock::Kind::Rule;
  doc.blocks.push_back(rule);
  doc.blocks.push_back(codeBlock("let total = sum(values);"));
  doc.blocks.push_back(table({{"Name", "Score"}, {"alpha", "10"}, {"beta", "20"}}, 1));
  doc.blocks.push_back(heading(6, "Closing"));
  test::TempDir dir;
  const std::string text = pdfText(saved(dir, buildRichPdf(doc, fixedDate())));
  const std::vector<std::string> found = words(text);
  const std::set<std::string> foundSet(found.begin(), found.end());
  std::vector<std::string> expected = words(doc.title);
  for (const RichBlock& b : doc.blocks) {
    // Each run is split into words on its own. That works because the runs above meet at spaces or
    // at the hard break; a word shared by two runs would be looked up in halves.
    for (const RichRun& r : b.runs) {
      for (const std::string& w : words(r.text)) expected.push_back(w);
    }
    for (const std::string& w : words(b.code)) expected.push_back(w);
    for (const auto& row : b.cells) {
      for (const std::string& cell : row) {
        for (const std::string& w : words(cell)) expected.push_back(w);
      }
    }
  }
  ASSERT_GT(expected.size(), 30u);
  for (const std::string& w : expected) EXPECT_TRUE(foundSet.count(w)) << w << "\n" << text;
  // The ordered item's number and a bullet are drawn as markers.
  EXPECT_TRUE(foundSet.count("3.")) << text;
  EXPECT_TRUE(foundSet.count("\xE2\x80\xA2")) << text;
  // The hard break ends the line.
  EXPECT_NE(text.find("before\nafter\n"), std::string::npos) << text;
}

TEST(RichPdf, EveryWordOfAContentTreeComesBack) {
  REQUIRE_TOOLS("pdftotext");
  const char* blocks = R"J([
    {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Field report"}]},
    {"type":"paragraph","content":[{"type":"text","text":"Hel"},{"type":"text","text":"lo","marks":[{"type":"bold"}]},
      {"type":"text","text":" wor"},{"type":"hardBreak"},{"type":"text","text":"after the break","marks":[{"type":"italic"}]},
      {"type":"text","text":" see "},{"type":"text","text":"the site","marks":[{"type":"link","attrs":{"href":"https://example.org/r"}}]}]},
    {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"quoted wisdom here"}]}]},
    {"type":"codeBlock","attrs":{"language":"cpp"},"content":[{"type":"text","text":"int total = 0;\n\n  return total;"}]},
    {"type":"horizontalRule"},
    {"type":"heading","attrs":{"level":4},"content":[{"type":"text","text":"\u65e5\u672c\u8a9e\u306e\u6587\u66f8"}]},
    {"type":"paragraph","content":[{"type":"text","text":"\ud55c\uad6d\uc5b4 \ubb38\uc11c \u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"}]},
    {"type":"orderedList","attrs":{"start":4},"content":[{"type":"listItem","content":[
      {"type":"paragraph","content":[{"type":"text","text":"first point"}]},
      {"type":"bulletList","content":[{"type":"listItem","content":[
        {"type":"paragraph","content":[{"type":"text","text":"nested point"}]}]}]}]}]}])J";
  const Json record = {
      {"id", "d"},
      {"title", "Tree export"},
      {"body_json", {{"type", "doc"}, {"content", parseJson(blocks)}}},
      {"meta_json", rich_fixtures::budgetGridMeta()}};
  // This takes the longer path, from the stored tree and the grid preview in meta_json through
  // buildRichDocument to the PDF. The expected words come from the flat document, so the PDF is
  // compared with what the builder produced.
  const RichDocument doc = buildRichDocument(record);
  test::TempDir dir;
  const std::vector<std::string> read = words(pdfText(saved(dir, buildRichPdf(doc, fixedDate()))));
  const std::set<std::string> found(read.begin(), read.end());
  const std::vector<std::string> expected = richDocumentWords(doc);
  ASSERT_GT(expected.size(), 30u);
  std::vector<std::string> missing;
  for (const std::string& w : expected) {
    if (!found.count(w)) missing.push_back(w);
  }
  EXPECT_EQ(missing, std::vector<std::string>{});
  // The ordered list starts at 4.
  EXPECT_TRUE(found.count("4.")) << testing::PrintToString(read);
}

// ---- the module and the paper size ------------------------------------------------------------

TEST(RichPdf, ModuleThatCannotBeLoadedIsAClearError) {
  struct Case {
    std::string path;
    const char* detail;
  };
  // The first path does not exist, so loading itself fails and the detail names the path. The
  // second is a real library that can be loaded but lacks the functions looked for, which must be
  // reported as such.
  for (const Case& c : {Case{"/nonexistent/liro-pdf-render.so", "/nonexistent/liro-pdf-render.so"},
                        Case{"libz.so.1", "entry points are missing"}}) {
    SCOPED_TRACE(c.path);
    try {
      loadRichPdfModule(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("The PDF document export needs liro-pdf-render.so: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.detail), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // The failure is remembered and reported the same way again.
    EXPECT_THROW(loadRichPdfModule(c.path), std::runtime_error);
  }
}

TEST(RichPdf, ModuleIsFoundBesideTheProgram) {
  const char* configured = std::getenv("LIRO_PDF_RENDER_MODULE");
  // The value is copied into a string because a later setenv or unsetenv may make the pointer from
  // getenv invalid. An unset variable is kept as nullopt, which is not the same as an empty one.
  const std::optional<std::string> before = configured ? std::optional<std::string>(configured) : std::nullopt;
  unsetenv("LIRO_PDF_RENDER_MODULE");
  const std::vector<std::string> candidates = richPdfModuleCandidates();
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(std::filesystem::path(candidates[0]).filename(), "liro-pdf-render.so");
  EXPECT_TRUE(std::filesystem::exists(candidates[0])) << candidates[0];
  EXPECT_NE(loadRichPdfModule(candidates[0]), nullptr);
  setenv("LIRO_PDF_RENDER_MODULE", "/somewhere/else.so", 1);
  // The variable replaces the whole list, and the file it names need not exist for it to be
  // listed.
  EXPECT_EQ(richPdfModuleCandidates(), std::vector<std::string>{"/somewhere/else.so"});
  if (before) {
    setenv("LIRO_PDF_RENDER_MODULE", before->c_str(), 1);
  } else {
    unsetenv("LIRO_PDF_RENDER_MODULE");
  }
}

TEST(RichPdf, PaperSizeFromNamesAndLocales) {
  struct NameCase {
    const char* name;
    std::optional<PaperSize> paper;
  };
  for (const NameCase& c : {NameCase{"a4", PaperSize::A4}, NameCase{"A4", PaperSize::A4},
                            NameCase{"Letter", PaperSize::Letter}, NameCase{"LETTER", PaperSize::Letter},
                            NameCase{"legal", std::nullopt}, NameCase{"", std::nullopt}, NameCase{"a4 ", std::nullopt}}) {
    EXPECT_EQ(parsePaperSize(c.name), c.paper) << c.name;
  }
  EXPECT_EQ(paperSizeName(PaperSize::A4), "a4");
  EXPECT_EQ(paperSizeName(PaperSize::Letter), "letter");
  struct LocaleCase {
    const char* locale;
    PaperSize paper;
  };
  // The territory decides, not the language: fr_CA gives Letter and en_GB gives A4. Encoding and
  // modifier after it make no difference, the language may have three letters as in fil_PH, and a
  // locale without a territory gives A4.
  for (const LocaleCase& c : {LocaleCase{"en_US.UTF-8", PaperSize::Letter}, LocaleCase{"es_MX", PaperSize::Letter},
                              LocaleCase{"fr_CA.UTF-8@euro", PaperSize::Letter}, LocaleCase{"fil_PH", PaperSize::Letter},
                              LocaleCase{"en_GB.UTF-8", PaperSize::A4}, LocaleCase{"ko_KR.UTF-8", PaperSize::A4},
                              LocaleCase{"C", PaperSize::A4}, LocaleCase{"POSIX", PaperSize::A4},
                              LocaleCase{"C.UTF-8", PaperSize::A4}, LocaleCase{"", PaperSize::A4}}) {
    EXPECT_EQ(paperSizeForLocale(c.locale), c.paper) << c.locale;
  }
}

TEST(RichPdf, DefaultPaperSizeReadsTheLocaleVariablesInOrder) {
  const std::vector<std::string> names = {"LC_ALL", "LC_PAPER", "LANG"};
  std::map<std::string, std::optional<std::string>> before;
  for (const std::string& n : names) {
    const char* v = std::getenv(n.c_str());
    before[n] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  struct Case {
    const char* lcAll;
    const char* lcPaper;
    const char* lang;
    PaperSize paper;
  };
  // In row two LC_ALL is set but empty and must be passed over, so LC_PAPER decides. In row three
  // LC_PAPER beats LANG. A null pointer means the variable is not set at all.
  for (const Case& c : {Case{"en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", PaperSize::Letter},
                        Case{"", "en_CA.UTF-8", "de_DE.UTF-8", PaperSize::Letter},
                        Case{nullptr, "de_DE.UTF-8", "en_US.UTF-8", PaperSize::A4},
                        Case{nullptr, nullptr, "en_US.UTF-8", PaperSize::Letter},
                        Case{nullptr, nullptr, nullptr, PaperSize::A4}}) {
    const char* values[] = {c.lcAll, c.lcPaper, c.lang};
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (values[i]) {
        setenv(names[i].c_str(), values[i], 1);
      } else {
        unsetenv(names[i].c_str());
      }
    }
    EXPECT_EQ(defaultPaperSize(), c.paper) << (c.lcAll ? c.lcAll : "-") << " " << (c.lcPaper ? c.lcPaper : "-");
  }
  // Puts each variable back, set or unset, because later tests in the process read the same
  // environment.
  for (const auto& [n, v] : before) {
    if (v) {
      setenv(n.c_str(), v->c_str(), 1);
    } else {
      unsetenv(n.c_str());
    }
  }
}

// ---- odd input -----------------------------------------------------------------------------

TEST(RichPdf, PathologicalDocumentsStillRender) {
  REQUIRE_TOOLS("qpdf", "pdftotext");
  struct Case {
    // A function and not a finished document, so each large input is built only when its case
    // runs.
    const char* name;
    std::function<RichDocument()> make;
    std::string mustContain;  // in pdftotext's output, spaces and line ends removed
    std::size_t count = 0;    // when not 0: how often its first character must occur there
  };
  // Holds a lead byte without its follower, an overlong sequence, a zero byte and bytes that UTF-8
  // never uses. The zero is added as a single char because inside a literal it would end the text.
  // The letters of end stand apart, since e would be read as part of the hex escape before it.
  const std::string invalid = std::string("bad\xC3(\xE0\x80\x80") + '\0' + "\xF5\xFF" + "end";
  const std::vector<Case> cases = {
      {"invalid UTF-8 everywhere",
       [&] {
         RichDocument doc;
         doc.title = invalid;
         RichRun r = run(invalid);
         r.href = "https://example.org/" + invalid;
         doc.blocks.push_back(heading(1, invalid));
         doc.blocks.push_back(paragraph({r, run("\n" + invalid)}));
         doc.blocks.push_back(codeBlock(invalid + "\n" + invalid));
         doc.blocks.push_back(table({{invalid, invalid}, {invalid}}, 1));
         return doc;
       },
       "bad\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "end"},
      {"a one-megabyte word",
       [] {
         RichDocument doc;
         // The word is the only text with a "t": all 2^20 of them must come back.
         std::string word(1 << 20, 't');
         // The last t and ail form tail, which shows that the end of the word arrived; the count
         // of 2^20 = 1,048,576 covers the rest.
         word += "ail";
         doc.blocks.push_back(paragraph(word));
         return doc;
       },
       "tail", 1u << 20},
      {"five hundred columns",
       [] {
         std::vector<std::vector<std::string>> cells(3);
         for (int c = 0; c < 500; ++c) {
           cells[0].push_back("h" + std::to_string(c));
           cells[1].push_back("v" + std::to_string(c));
           // The last row is empty but for column 499, so finding lastcell means that the
           // rightmost column was drawn.
           cells[2].push_back(c == 499 ? "lastcell" : "");
         }
         RichDocument doc;
         doc.blocks.push_back(table(cells, 1));
         return doc;
       },
       "lastcell"},
      {"ten thousand levels of nesting",
       [] {
         std::vector<RichContainer> containers;
         // Odd levels are quotes and even ones list items, ordered at 0, 4, 8 and bulleted at 2,
         // 6, 10. Level 0 gets the number 0, and so an index of -1.
         for (int i = 0; i < 10000; ++i) containers.push_back(i % 2 ? quote() : listItem(i % 4 == 0, i, true));
         RichDocument doc;
         doc.blocks.push_back(paragraph({run("deepest words here")}, containers));
         RichBlock code = codeBlock("deep_code();");
         code.containers = containers;
         doc.blocks.push_back(code);
         return doc;
       },
       "deepestwordshere"},
      {"a table row taller than a page",
       [] {
         std::string tall;
         // One cell of 401 lines has to be split between pages, with a header row above it and
         // another row below. Its last line, bottomline, shows that the split went on to the end
         // of the cell.
         for (int i = 0; i < 400; ++i) tall += "line" + std::to_string(i) + "\n";
         tall += "bottomline";
         RichDocument doc;
         doc.blocks.push_back(table({{"Head", "Other"}, {tall, "short"}, {"after", "row"}}, 1));
         return doc;
       },
       "bottomline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string file = saved(dir, buildRichPdf(c.make(), fixedDate()));
    EXPECT_EQ(std::system(("qpdf --check " + file + " > /dev/null 2>&1").c_str()), 0);
    std::string flat;
    for (const char ch : pdfText(file)) {
      if (ch != '\n' && ch != ' ' && ch != '\f') flat += ch;
    }
    EXPECT_NE(flat.find(c.mustContain), std::string::npos) << flat.substr(0, 2000);
    if (c.count) EXPECT_EQ(static_cast<std::size_t>(std::count(flat.begin(), flat.end(), c.mustContain[0])), c.count);
  }
}

}  // namespace
}  // namespace liro
