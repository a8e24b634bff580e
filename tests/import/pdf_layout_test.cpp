/*
 * Builds synthetic pages of positioned words, lays them out with layOutPdfPages and compares the
 * resulting headings and paragraphs as plain text. A LinePlan describes one line, lineWords gives
 * its words boxes, page collects them into a PdfPageWords, and describe prints the blocks that
 * come back, one to a line. Tests that need exact or odd boxes, such as overlaps, NaN or huge
 * coordinates, make their words with word() instead. Words reach the layout in the order a test
 * lists them, not sorted by position, so the order of lines in a case is part of its input.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/pdf_layout.h"

namespace liro {
namespace {

// ---- Synthetic pages ------------------------------------------------------------------------------
// A Letter page with a body column from x 72 to 540; text of size 10 at a pitch of 12. Every
// character is half an em wide and a space a quarter em.

constexpr double kLeft = 72;
// Right-to-left lines are also pushed against this edge when their plan sets no right.
constexpr double kRight = 540;
// Distance from top to top for size 10. body scales it with the size, so size 8 would get 12 * 8 /
// 10 = 9.6.
constexpr double kPitch = 12;

// One line of a page before its words have boxes. The order of the fields matters, because full,
// ragged and several tests fill them by position as {x, y, text, size, right, rtl}. Positions are
// in points, with y growing downwards.
struct LinePlan {
  double x = kLeft;
  double y = 0;  // top of the line
  std::string text;  // words separated by spaces
  double size = 10;
  // Left at 0, the line is ragged: the words keep their natural widths with quarter-em gaps and
  // end where they end.
  double right = 0;  // when set, the words are spread so that the line ends here
  bool rtl = false;  // words laid out from `right` leftwards, given left to right as they show
};

// Counts code points, not bytes: UTF-8 continuation bytes look like 10xxxxxx, so masking with 0xC0
// gives 0x80 for them and they are skipped. A Hebrew word of four letters takes eight bytes but
// counts 4, which makes its box as wide as that of four Latin letters.
std::size_t chars(const std::string& word) {
  std::size_t n = 0;
  for (char c : word) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Splits at the space character alone. Runs of spaces, and spaces at either end, give no empty
// words.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Places the words from plan.x rightwards. For "one two" at size 10 both words are 15 wide; with
// right at 540 the one gap takes 468 - 30 = 438, so the boxes are 72 to 87 and 525 to 540. Without
// right the gap is 2.5 and the line ends at 104.5.
std::vector<PdfWord> lineWords(const LinePlan& plan) {
  const std::vector<std::string> texts = split(plan.text);
  std::vector<double> widths;
  double total = 0;
  for (const auto& t : texts) {
    widths.push_back(static_cast<double>(chars(t)) * 0.5 * plan.size);
    total += widths.back();
  }
  double gap = 0.25 * plan.size;
  // The gap does not shrink below a quarter em, so a text too wide for its line runs past right
  // instead of overlapping itself.
  if (plan.right > 0 && texts.size() > 1) gap = std::max(gap, (plan.right - plan.x - total) / double(texts.size() - 1));
  // A single word has no gap to stretch, so its box is widened up to right. Otherwise a full line
  // of one word would look like the short last line of a paragraph.
  if (plan.right > 0 && texts.size() == 1) widths[0] = plan.right - plan.x;
  std::vector<PdfWord> words;
  double x = plan.x;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PdfWord w;
    w.text = texts[i];
    w.x0 = x;
    w.x1 = x + widths[i];
    w.y0 = plan.y;
    w.y1 = plan.y + plan.size;
    w.fontSize = plan.size;
    words.push_back(w);
    x = w.x1 + gap;
  }
  if (plan.rtl) {
    // Mirror the line inside [x, right] so that it ends at the right edge; the words keep the
    // left-to-right order they show in.
    const double right = plan.right > 0 ? plan.right : kRight;
    // After the loop x lies one gap beyond the last word, so the gap is added back to measure from
    // the real end of the line. Two words 20 wide end at 114.5 with x at 117; the shift is 540 -
    // 117 + 2.5 = 425.5 and the second word then ends at 540.
    const double shift = right - x + gap;
    for (auto& w : words) {
      w.x0 += shift;
      w.x1 += shift;
    }
  }
  return words;
}

// Keeps the lines in the order given, which lets a test describe columns or a jump back up the
// page. The width is that of a Letter page, so its centre lies at 306.
PdfPageWords page(const std::vector<LinePlan>& lines, double height = 792) {
  PdfPageWords p;
  p.width = 612;
  p.height = height;
  for (const auto& line : lines) {
    for (auto& w : lineWords(line)) p.words.push_back(std::move(w));
  }
  return p;
}

// Lines of body text from `top`, every line full but the last.
std::vector<LinePlan> body(double top, const std::vector<std::string>& texts, double size = 10) {
  std::vector<LinePlan> lines;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    LinePlan line;
    line.y = top + double(i) * kPitch * size / 10;
    line.text = texts[i];
    line.size = size;
    if (i + 1 < texts.size()) line.right = kRight;
    lines.push_back(line);
  }
  return lines;
}

// Takes a by value so that it can be appended to and returned. Being in the namespace of LinePlan,
// the operator is found by argument-dependent lookup for vectors of LinePlan.
std::vector<LinePlan> operator+(std::vector<LinePlan> a, const std::vector<LinePlan>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A line of size 10 that reaches right: several words are spread apart, a single one is widened.
LinePlan full(double y, std::string text, double x = kLeft, double right = kRight) {
  return LinePlan{x, y, std::move(text), 10, right};
}

// A line of size 10 that ends with its text: "seven" at the left margin runs from 72 to 97.
LinePlan ragged(double y, std::string text, double x = kLeft) { return LinePlan{x, y, std::move(text), 10, 0}; }

// One block a line: "p text" or "h2 text", with "@page" after the kind when asked.
std::string describe(const std::vector<PdfBlock>& blocks, bool withPages = false) {
  std::string out;
  for (const auto& block : blocks) {
    if (!out.empty()) out += "\n";
    out += block.kind == PdfBlock::Kind::Heading ? "h" + std::to_string(block.level) : "p";
    // Pages count from 0. A paragraph that runs over a page break shows the page it began on.
    if (withPages) out += "@" + std::to_string(block.page);
    out += " " + block.text;
  }
  return out;
}

// Lays the lines out as one single page and describes the result without page numbers, so the
// rules that compare pages have nothing to work on.
std::string layOut(const std::vector<LinePlan>& lines) { return describe(layOutPdfPages({page(lines)})); }

// Makes one word with an exact box, for cases that lineWords cannot express. The corners come as
// left, top, right, bottom, and a size of 0 stands for an unknown one.
PdfWord word(std::string text, double x0, double y0, double x1, double y1, double size = 10, bool spaceAfter = true) {
  PdfWord w;
  w.text = std::move(text);
  w.x0 = x0;
  w.y0 = y0;
  w.x1 = x1;
  w.y1 = y1;
  w.fontSize = size;
  w.spaceAfter = spaceAfter;
  return w;
}

// ---- Lines --------------------------------------------------------------------------------------

struct WordsCase {
  const char* what;
  std::vector<PdfWord> words;
  std::string expected;
};

// The boxes are set by hand to sit on either side of the line rules. "line" shares 6 of its 10
// points of height with "base" and stays on its line, whereas "bar" at 112 lies wholly below
// "foo", which ends at 110. "ed" starts 3 points before "kern" ends and still follows it, but
// "left" starts 328 points before "right" does and cannot.
TEST(PdfLayoutLines, GroupsWordsIntoLines) {
  const std::vector<WordsCase> cases = {
      {"words on one line, spaced",
       {word("alpha", 72, 100, 97, 110), word("beta", 100, 100, 120, 110), word("gamma", 123, 100, 148, 110)},
       "p alpha beta gamma"},
      {"no space after a word joins it to the next",
       {word("foo", 72, 100, 87, 110, 10, false), word("bar", 87, 100, 102, 110)},
       "p foobar"},
      {"a word slightly lower but overlapping by half stays on the line",
       {word("base", 72, 100, 92, 110), word("line", 95, 104, 115, 114)},
       "p base line"},
      {"a word below starts a new line, joined to the first with a space despite spaceAfter",
       {word("foo", 72, 100, 87, 110, 10, false), word("bar", 72, 112, 87, 122)},
       "p foo bar"},
      {"a word left of the previous one on the same height starts a new line (and here a new paragraph)",
       {word("right", 400, 100, 425, 110), word("left", 72, 100, 92, 110)},
       "p right\np left"},
      {"a small overlap with the previous word is tolerated",
       {word("kern", 72, 100, 92, 110, 10, false), word("ed", 89, 100, 99, 110)},
       "p kerned"},
      {"white space inside word texts is collapsed",
       {word("  a\tb ", 72, 100, 92, 110), word("\n", 95, 100, 96, 110), word("c", 100, 100, 105, 110)},
       "p a b c"},
  };
  for (const auto& c : cases) {
    // Puts the name of the case into the failure message. EXPECT does not stop the loop, so one
    // run reports all the cases that fail.
    SCOPED_TRACE(c.what);
    PdfPageWords p;
    p.width = 612;
    p.height = 792;
    p.words = c.words;
    EXPECT_EQ(describe(layOutPdfPages({p})), c.expected);
  }
}

// ---- Paragraphs ---------------------------------------------------------------------------------

struct LayoutCase {
  const char* what;
  std::vector<LinePlan> lines;
  std::string expected;
};

void expectLayouts(const std::vector<LayoutCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(layOut(c.lines), c.expected);
  }
}

TEST(PdfLayoutParagraphs, BreaksAndJoins) {
  // The centred lines run from 200 to 412 and from 276 to 336, so both have their middle at 306
  // and the second one's larger x must not count as an indent. The columns take 72 to 290 and 322
  // to 540; going from one to the next moves back up the page, and that starts a paragraph even
  // where the text above has no full stop.
  expectLayouts({
      {"full lines at the usual pitch make one paragraph",
       {full(100, "one two"), full(112, "three four"), full(124, "five six"), full(136, "seven eight")},
       "p one two three four five six seven eight"},
      {"a gap wider than the usual pitch starts a paragraph",
       {full(100, "one two"), full(112, "three four"), full(124, "five six"), full(148, "seven eight"),
        full(160, "nine ten")},
       "p one two three four five six\np seven eight nine ten"},
      {"a gap of 1.4 pitches does not",
       {full(100, "one two"), full(112, "three four"), full(124, "five six"), full(140.8, "seven eight"),
        full(152.8, "nine ten")},
       "p one two three four five six seven eight nine ten"},
      {"an indented first line starts a paragraph",
       {full(100, "one two"), full(112, "three four"), full(124, "five six", kLeft + 15), full(136, "seven eight")},
       "p one two three four\np five six seven eight"},
      {"an indent below one em does not",
       {full(100, "one two"), full(112, "three four"), full(124, "five six", kLeft + 5), full(136, "seven eight")},
       "p one two three four five six seven eight"},
      {"an indented first line is followed by body lines at the margin",
       {full(100, "one two", kLeft + 15), full(112, "three four"), full(124, "five six")},
       "p one two three four five six"},
      {"a change of font size starts a paragraph",
       {full(100, "one two"), full(112, "three four"), LinePlan{kLeft, 124, "small print", 8, kRight},
        LinePlan{kLeft, 134, "more small", 8, kRight}, full(148, "back again")},
       "p one two three four\np small print more small\np back again"},
      {"a short last line followed by a line at the left edge ends the paragraph",
       {full(100, "one two"), ragged(112, "short end."), full(124, "five six"), ragged(136, "seven")},
       "p one two short end.\np five six seven"},
      {"a ragged line a few em short does not",
       {full(100, "one two"), full(112, "three four", kLeft, kRight - 30), full(124, "five six"),
        ragged(136, "seven")},
       "p one two three four five six seven"},
      {"two centred lines stay one paragraph",
       {full(100, "Centred first line", 200, 412), full(112, "second", 276, 336), full(140, "body"),
        ragged(152, "text")},
       "p Centred first line second\np body text"},
      {"two columns given column by column",
       {full(100, "left one", kLeft, 290), full(112, "left two", kLeft, 290), ragged(124, "left end."),
        full(136, "left para", kLeft, 290), ragged(148, "continues"),
        full(100, "right one", 322, kRight), full(112, "right two", 322, kRight), ragged(124, "right end", 322)},
       "p left one left two left end.\np left para continues\np right one right two right end"},
      {"a jump back up the page at the same margin starts a paragraph",
       {full(400, "lower one"), full(412, "lower two"), full(100, "upper one"), ragged(112, "upper end")},
       "p lower one lower two\np upper one upper end"},
      {"a column that ends in mid-sentence does not continue at the top of the next",
       {full(100, "left one", kLeft, 290), full(112, "left two", kLeft, 290),
        full(100, "right one", 322, kRight), ragged(112, "right end", 322)},
       "p left one left two\np right one right end"},
  });
}

// Tests the seam between two lines of one paragraph. A hyphen disappears when a letter stands
// before it and a lower-case letter follows, as in "exam-" and "ple". It stays before a capital or
// a digit, and after a space or punctuation.
TEST(PdfLayoutParagraphs, JoinsLinesAcrossHyphensAndScripts) {
  struct JoinCase {
    const char* what;
    // The expected text goes without the "p " that describe puts in front of a paragraph.
    std::string first, second, expected;
  };
  const std::vector<JoinCase> cases = {
      {"hyphenated word", "an exam-", "ple here", "an example here"},
      {"hyphen U+2010", "an exam\u2010", "ple here", "an example here"},
      {"soft hyphen", "an exam\u00AD", "ple here", "an example here"},
      {"non-ASCII lower case", "die Stra\u00DFen-", "\u00FCberfahrt", "die Stra\u00DFen\u00FCberfahrt"},
      {"compound before a capital keeps its hyphen", "a well-", "Known name", "a well-Known name"},
      {"number range keeps its hyphen", "in 1990-", "2000 it", "in 1990-2000 it"},
      {"dash after a space stays with spaces", "it ends -", "then more", "it ends - then more"},
      {"hyphen after punctuation stays", "said \"-", "quietly", "said \"- quietly"},
      {"plain words get a space", "one two", "three", "one two three"},
      {"Japanese joins without a space", "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u306F",
       "\u7D9A\u304D\u307E\u3059\u3002", "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u306F\u7D9A\u304D\u307E\u3059\u3002"},
      {"Chinese punctuation joins without a space", "\u4E2D\u6587\u6587\u672C\uFF0C", "\u7EE7\u7EED",
       "\u4E2D\u6587\u6587\u672C\uFF0C\u7EE7\u7EED"},
      {"Korean joins with a space", "\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC740", "\uACC4\uC18D\uB429\uB2C8\uB2E4.",
       "\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC740 \uACC4\uC18D\uB429\uB2C8\uB2E4."},
      {"Latin next to Han gets a space", "see", "\u65E5\u672C", "see \u65E5\u672C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first line is made full because a short one could close the paragraph, and then there
    // would be no seam to look at.
    EXPECT_EQ(layOut({full(100, c.first), ragged(112, c.second)}), "p " + c.expected);
  }
}

// The fixture hands over words in the order they show, so the layout has to turn them round. In
// the first line the boxes are 497.5 to 517.5 and 520 to 540, and the word in the rightmost one is
// read first.
TEST(PdfLayoutParagraphs, RightToLeftLinesReadByDescendingX) {
  const std::string shalom = "\u05E9\u05DC\u05D5\u05DD";
  const std::string olam = "\u05E2\u05D5\u05DC\u05DD";
  const std::string tov = "\u05D8\u05D5\u05D1";
  // Words given left to right as they show: the leftmost is the last in reading order.
  LinePlan line{kLeft, 100, olam + " " + shalom, 10, 0, true};
  EXPECT_EQ(layOut({line}), "p " + shalom + " " + olam);

  // A right-aligned paragraph whose short last line ends at the left, then the next paragraph.
  const std::vector<LinePlan> lines = {
      LinePlan{kLeft, 100, olam + " " + shalom, 10, kRight, true},
      LinePlan{kLeft, 112, tov, 10, 0, true},
      LinePlan{kLeft, 124, shalom + " " + tov, 10, kRight, true},
      LinePlan{kLeft, 136, olam, 10, 0, true},
  };
  // The lone word of the second line is 15 wide and lies from 525 to 540. The line is short on its
  // left side, which is where a right-to-left line ends, so the full line after it opens a new
  // paragraph.
  EXPECT_EQ(layOut(lines), "p " + shalom + " " + olam + " " + tov + "\np " + tov + " " + shalom + " " + olam);
}

// ---- Running headers, footers and page numbers -----------------------------------------------------

std::vector<PdfPageWords> pagesWithMargins(std::size_t count, const std::vector<std::string>& headers,
                                           const std::vector<std::string>& footers) {
  // On a page 792 high the header has its top at 36, the body lines at 100 and 112, and the footer
  // at 750. A page whose entry is empty, or lies past the end of the list, gets no such line.
  std::vector<PdfPageWords> pages;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<LinePlan> lines;
    if (i < headers.size() && !headers[i].empty()) lines.push_back(ragged(36, headers[i]));
    // The full stop matters: the next page starts with the lower-case "body", and without it the
    // two pages would be joined as one running sentence.
    lines = lines + body(100, {"body of page " + std::to_string(i + 1), "ends here."});
    if (i < footers.size() && !footers[i].empty()) lines.push_back(ragged(750, footers[i], 300));
    pages.push_back(page(lines));
  }
  return pages;
}

// What describe gives for pagesWithMargins once the headers and footers are gone. Its wording must
// change together with the body text made there. There is no newline at the end, so callers can
// put further blocks around it.
std::string bodies(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (!out.empty()) out += "\n";
    out += "p@" + std::to_string(i) + " body of page " + std::to_string(i + 1) + " ends here.";
  }
  return out;
}

// With two pages the rule for recurring lines cannot apply, as it needs three. The footers are
// therefore dropped for their form alone, and each case gives two variants of one form.
TEST(PdfLayoutMargins, DropsPageNumbers) {
  struct Case {
    const char* what;
    std::vector<std::string> footers;
  };
  const std::vector<Case> cases = {
      {"bare numbers", {"1", "2"}},
      {"dashed", {"- 1 -", "\u2013 2 \u2013"}},
      {"Page N", {"Page 1", "page 2"}},
      {"N / M and N of M", {"1 / 40", "Page 2 of 40"}},
      {"roman numerals", {"xii", "xiii"}},
      {"Korean page word", {"1\uCABD", "2 \uD398\uC774\uC9C0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(layOutPdfPages(pagesWithMargins(2, {}, c.footers)), true), bodies(2));
  }
}

// Changing digits do not keep headers apart: "Chapter 1", "Chapter 2" and "Chapter 3" count as the
// same line seen three times. The share is taken over all pages, including those without a header.
TEST(PdfLayoutMargins, DropsRunningHeadersOnMostPages) {
  // Page numbers inside the header differ from page to page.
  EXPECT_EQ(describe(layOutPdfPages(pagesWithMargins(3, {"Annual report 2024, page 1", "Annual report 2024, page 2",
                                                          "Annual report 2024, page 3"},
                                                     {"Draft v1", "Draft v1", "Draft v1"})),
                     true),
            bodies(3));
  // Three of five pages are more than half; two of four are not.
  EXPECT_EQ(describe(layOutPdfPages(pagesWithMargins(5, {"Chapter 1", "", "Chapter 2", "", "Chapter 3"}, {})), true),
            bodies(5));
  // The headers that stay have the size of the body text and lie 64 points above it, so they come
  // out as paragraphs of their own and not as headings.
  EXPECT_EQ(describe(layOutPdfPages(pagesWithMargins(4, {"Chapter 1", "", "Chapter 2", ""}, {})), true),
            "p@0 Chapter 1\np@0 body of page 1 ends here.\np@1 body of page 2 ends here.\np@2 Chapter 2\n"
            "p@2 body of page 3 ends here.\np@3 body of page 4 ends here.");
}

TEST(PdfLayoutMargins, KeepsWhatIsNotAMarginLine) {
  // A one-page document keeps its header and page number.
  EXPECT_EQ(describe(layOutPdfPages(pagesWithMargins(1, {"Report"}, {"1"})), true),
            "p@0 Report\n" + bodies(1) + "\np@0 1");
  // Two pages: a header on both is not dropped (recurrence needs three pages), nor is a footer line
  // that merely contains a number.
  EXPECT_EQ(describe(layOutPdfPages(pagesWithMargins(2, {"Report", "Report"}, {"Table 3 has 12 rows", "5"})), true),
            "p@0 Report\np@0 body of page 1 ends here.\np@0 Table 3 has 12 rows\np@1 Report\np@1 body of page 2 "
            "ends here.");
  // A bare number in the middle of the page is body text.
  const auto pages = std::vector<PdfPageWords>{page(body(100, {"one", "two"}) + std::vector{ragged(400, "12")}),
                                               page(body(100, {"Three", "four"}))};
  // With two pages the page number rule is active, so the 12 survives by its place, at 400 of 792.
  EXPECT_EQ(describe(layOutPdfPages(pages), true), "p@0 one two\np@0 12\np@1 Three four");
}

// Joining needs both signs: the page ends without closing punctuation, and the next one starts in
// lower case. The third document fails the first condition although "next" is lower case, and the
// fourth fails the second although "ends with" is open. In the second document the usual hyphen
// rule also works across the page break.
TEST(PdfLayoutPages, ParagraphContinuesOnTheNextPageOnlyInMidSentence) {
  const std::vector<PdfPageWords> open = {page(body(650, {"the first page", "ends with the"})),
                                          page(body(100, {"words on the next", "page."}))};
  EXPECT_EQ(describe(layOutPdfPages(open), true), "p@0 the first page ends with the words on the next page.");

  const std::vector<PdfPageWords> hyphen = {page(body(650, {"a word is broken at the page", "bound-"})),
                                            page(body(100, {"ary here."}))};
  EXPECT_EQ(describe(layOutPdfPages(hyphen), true), "p@0 a word is broken at the page boundary here.");

  const std::vector<PdfPageWords> closed = {page(body(650, {"the first page", "ends a sentence."})),
                                            page(body(100, {"next page", "text."}))};
  EXPECT_EQ(describe(layOutPdfPages(closed), true), "p@0 the first page ends a sentence.\np@1 next page text.");

  const std::vector<PdfPageWords> capital = {page(body(650, {"the first page", "ends with"})),
                                             page(body(100, {"New text", "here."}))};
  EXPECT_EQ(describe(layOutPdfPages(capital), true), "p@0 the first page ends with\np@1 New text here.");
}

// ---- Headings -----------------------------------------------------------------------------------

TEST(PdfLayoutHeadings, LevelsByRankOfSize) {
  const std::string longText = "body text that is long enough to set the body size of the page";
  std::vector<LinePlan> lines;
  double y = 60;
  // Adds count lines at a pitch of 1.2 sizes, the last one ragged, and then leaves an extra gap of
  // one size so that the next call starts a new block. "Title" at size 24 moves y from 60 to 60 +
  // 28.8 + 24 = 112.8.
  auto add = [&](const std::string& text, double size, std::size_t count = 1) {
    for (std::size_t i = 0; i < count; ++i) {
      lines.push_back(LinePlan{kLeft, y, text, size, i + 1 < count ? kRight : 0});
      y += size * 1.2;
    }
    y += size;
  };
  add("Title", 24);
  add(longText, 10, 3);
  add("Part", 18);
  add(longText, 10, 3);
  add("Section", 14);
  add("Subsection", 12);
  add("Still level three", 11.5);
  add("Barely larger", 11);
  add(longText, 10, 3);
  add("Title again", 24);
  add("Three long lines", 18, 3);
  // Against a body size of 10, the sizes 24, 18, 14, 12 and 11.5 make headings. Levels stop at 3,
  // so the last three share it. Size 11 is just 1.1 times the body and stays text. Size 18 makes a
  // heading of "Part" but not of a block three lines long.
  EXPECT_EQ(layOut(lines),
            "h1 Title\np " + longText + " " + longText + " " + longText + "\nh2 Part\np " + longText + " " +
                longText + " " + longText + "\nh3 Section\nh3 Subsection\nh3 Still level three\np Barely larger\np " +
                longText + " " + longText + " " + longText +
                "\nh1 Title again\np Three long lines Three long lines Three long lines");
}

// The box of "Big" is 40 high beside words 10 high. It still becomes a plain paragraph, so the
// height of a box does not stand in for a missing font size.
TEST(PdfLayoutHeadings, UnknownSizesNeverMakeHeadings) {
  PdfPageWords p;
  p.width = 612;
  p.height = 792;
  p.words = {word("Big", 72, 60, 150, 100, 0), word("small", 72, 120, 100, 130, 0),
             word("words", 103, 120, 130, 130, 0)};
  EXPECT_EQ(describe(layOutPdfPages({p})), "p Big\np small words");
  // Nor does a larger known size when the body size is unknown.
  p.words[0].fontSize = 30;
  EXPECT_EQ(describe(layOutPdfPages({p})), "p Big\np small words");
}

// ---- Degenerate input ---------------------------------------------------------------------------

TEST(PdfLayoutDegenerate, OddBoxesAndEmptyInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // No pages, and pages without words, give no blocks at all rather than empty ones.
  EXPECT_TRUE(layOutPdfPages({}).empty());
  EXPECT_TRUE(layOutPdfPages({PdfPageWords{}, PdfPageWords{}}).empty());

  PdfPageWords p;
  p.width = 612;
  p.height = 792;
  p.words = {word("alpha", 72, 100, 97, 110), word("beta", nan, 100, nan, 110), word("gamma", 123, 100, 148, 110),
             word("", 150, 100, 160, 110), word("  ", 160, 100, 170, 110), word("delta", inf, -inf, 1e300, nan)};
  // Words with no visible text vanish, while words with NaN or infinite boxes keep both their text
  // and their place in the given order.
  EXPECT_EQ(describe(layOutPdfPages({p})), "p alpha beta gamma delta");

  PdfPageWords zero;  // a page without size whose boxes are all zero
  zero.words = {word("a", 0, 0, 0, 0, 0), word("b", 0, 0, 0, 0, 0), word("c", 0, 0, 0, 0, nan)};
  // The pages' lines do not end a sentence and start in lower case: one paragraph.
  EXPECT_EQ(describe(layOutPdfPages({zero, zero, zero})), "p a b c a b c a b c");

  PdfPageWords huge;
  // The box of x runs from -1e308 to 1e308. Its width would be 2e308, beyond the largest double of
  // about 1.8e308, so plain subtraction gives infinity. The negative height and the sizes -5 and
  // infinity test the same robustness.
  huge.width = 1e308;
  huge.height = -1e308;
  huge.words = {word("x", -1e308, 1e308, 1e308, -1e308, 1e308), word("y", 1e308, 1e308, 1e308, 1e308, -5),
                word("z", 5, 5, 6, 6, inf)};
  const auto blocks = layOutPdfPages({huge});
  ASSERT_FALSE(blocks.empty());
  // Fixes the words and their order but not how they are grouped: each block adds one space, so "x
  // y z " comes out the same for one block or for three.
  std::string all;
  for (const auto& b : blocks) all += b.text + " ";
  EXPECT_EQ(all, "x y z ") << describe(blocks);
}

TEST(PdfLayoutDegenerate, ManyLinesAndLongLines) {
  // Thousands of one-word lines at the usual pitch: one paragraph.
  PdfPageWords tall;
  tall.width = 612;
  // Leaves room below the last line, which ends at 110 + 12 * 4999 = 60098 of 60200.
  tall.height = 12 * 5000 + 200;
  for (int i = 0; i < 5000; ++i) tall.words.push_back(word("w", 72, 100 + 12.0 * i, 77, 110 + 12.0 * i));
  auto blocks = layOutPdfPages({tall});
  // Has to be an ASSERT, since the next check reads blocks[0].
  ASSERT_EQ(blocks.size(), 1u);
  // 5000 letters and the 4999 spaces between them. Each line is just 5 wide on a page of 612, and
  // still none is taken for the short end of a paragraph.
  EXPECT_EQ(blocks[0].text.size(), 5000u * 2 - 1);

  // Ten thousand words on one line.
  PdfPageWords wide;
  wide.width = 612;
  wide.height = 792;
  // Words 5 wide with gaps of 3. The last one ends at 77 + 8 * 9999 = 80069, far beyond the page
  // width, and must not be cut off or moved to another line.
  for (int i = 0; i < 10000; ++i) wide.words.push_back(word("v", 72 + 8.0 * i, 100, 77 + 8.0 * i, 110));
  blocks = layOutPdfPages({wide});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text.size(), 10000u * 2 - 1);
}

}  // namespace
}  // namespace liro
