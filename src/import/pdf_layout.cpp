// Words of PDF pages → lines → paragraphs and headings. See pdf_layout.h for the outline; the
// thresholds are named constants below, all in units of the font size ("em") of the text at hand.
#include "import/pdf_layout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "import/import_text.h"

namespace liro {

namespace {

// Coordinates and sizes are clamped to this many points: far beyond any real page, small enough
// that sums and products of them stay exact enough and finite.
constexpr double kCoordinateLimit = 1e7;
// The em of a word whose font size and box height are both unknown, when the page offers no
// better guess.
constexpr double kFallbackEm = 10;

// Lines.
constexpr double kLineOverlap = 0.5;        // vertical overlap, share of the smaller height
constexpr double kLineBackTolerance = 0.5;  // em a word may start left of the previous word's end
constexpr double kWideGap = 1.0;           // em between two words that is a space whatever the library says

// Paragraphs.
constexpr double kSizeChange = 0.12;          // relative font-size difference that breaks
constexpr double kUnknownSizeRatio = 2.0;   // line heights, when a font size is not known
constexpr double kGapFactor = 1.5;            // × the usual line pitch
constexpr double kDefaultPitch = 1.25;        // em, when the page shows no pitch for the size
constexpr std::size_t kFewPitchSamples = 4;   // fewer line steps than this are no measure on their own
constexpr double kMinPitch = 0.8;             // em, clamps of the measured pitch
constexpr double kMaxPitch = 2.5;             // em
constexpr double kPitchSampleMax = 4;         // em; larger steps are not line pitches
constexpr double kJumpUp = 0.3;               // em a line may start above the previous one
constexpr double kIndent = 0.8;               // em right of the lines around it
constexpr double kOutdent = 1.0;              // em left of the paragraph's body lines
constexpr double kFirstLineOutdent = 6.0;     // em left of an (indented) first line
constexpr double kCentred = 0.25;             // em between the centres of two centred lines
constexpr double kShortLineEm = 5.0;          // em short of the column's right edge …
constexpr double kShortLineShare = 0.2;       // … and this share of the column's width
constexpr double kLeftEdgeTolerance = 0.8;    // em right of the column's left edge

// Running headers, footers and page numbers.
constexpr double kMarginBand = 0.1;  // share of the page height at the top and at the bottom
constexpr double kMarginGap = 0.8;   // em of white space that sets a running line off from the body
constexpr std::size_t kRowScan = 16; // lines looked at on each side for that white space

// Headings.
constexpr double kHeadingFactor = 1.15;
constexpr std::size_t kHeadingMaxLines = 2;
constexpr std::size_t kHeadingMaxChars = 200;
constexpr int kMaxHeadingLevel = 3;

// ---- Characters --------------------------------------------------------------------------------

bool inRange(char32_t cp, char32_t low, char32_t high) { return cp >= low && cp <= high; }

// Han, kana, bopomofo, CJK punctuation and symbols, full-width and half-width forms; not Hangul,
// which is written with spaces between words.
bool isCjk(char32_t cp) {
  return inRange(cp, 0x2E80, 0x2FDF) || inRange(cp, 0x3000, 0x312F) || inRange(cp, 0x3190, 0x33FF) ||
         inRange(cp, 0x3400, 0x4DBF) || inRange(cp, 0x4E00, 0x9FFF) || inRange(cp, 0xF900, 0xFAFF) ||
         inRange(cp, 0xFE30, 0xFE4F) || inRange(cp, 0xFF00, 0xFF9F) || inRange(cp, 0xFFE0, 0xFFEF) ||
         inRange(cp, 0x20000, 0x3134F);
}

bool isRtlPunctuationOrDigit(char32_t cp) {
  return inRange(cp, 0x0660, 0x066D) || inRange(cp, 0x06F0, 0x06F9) || cp == 0x060C || cp == 0x061B ||
         cp == 0x061F || cp == 0x06D4 || cp == 0x05BE || cp == 0x05C0 || cp == 0x05C3 || cp == 0x05C6 ||
         cp == 0x05F3 || cp == 0x05F4;
}

// A letter of a right-to-left script (Hebrew, Arabic, Syriac, Thaana, N'Ko and their forms).
bool isRtlLetter(char32_t cp) {
  if (isRtlPunctuationOrDigit(cp)) return false;
  return inRange(cp, 0x0590, 0x08FF) || inRange(cp, 0xFB1D, 0xFDFF) || inRange(cp, 0xFE70, 0xFEFF) ||
         inRange(cp, 0x10800, 0x10FFF) || inRange(cp, 0x1E800, 0x1EFFF);
}

// Letters of any script, with their combining marks; digits, punctuation, symbols, spaces and
// private-use characters are not.
bool isLetter(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;
  if (inRange(cp, 0x2000, 0x2BFF) || inRange(cp, 0x2E00, 0x2E7F) || inRange(cp, 0x3000, 0x303F) ||
      inRange(cp, 0xD800, 0xF8FF) || inRange(cp, 0xFE30, 0xFE6F) || inRange(cp, 0xFF00, 0xFF20) ||
      inRange(cp, 0xFF3B, 0xFF40) || inRange(cp, 0xFF5B, 0xFF65) || inRange(cp, 0xFFE0, 0xFFFF) ||
      inRange(cp, 0x1F000, 0x1FBFF)) {
    return false;
  }
  return !isRtlPunctuationOrDigit(cp);
}

bool isDigit(char32_t cp) { return cp >= '0' && cp <= '9'; }

bool isLowerCase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  if (!isLetter(cp)) return false;
  std::string text;
  appendCodePoint(text, cp);
  return toLowerFull(text) == text && toUpperFull(text) != text;
}

bool isHyphen(char32_t cp) { return cp == '-' || cp == 0x2010 || cp == 0x00AD; }

char32_t firstCodePoint(std::string_view text) {
  std::size_t i = 0;
  return text.empty() ? 0 : nextCodePoint(text, i);
}

// The last code point of well-formed UTF-8 text and the byte offset it starts at.
char32_t lastCodePoint(std::string_view text, std::size_t& start) {
  start = text.size();
  if (text.empty()) return 0;
  std::size_t i = text.size() - 1;
  for (int back = 0; back < 3 && i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; ++back) --i;
  std::size_t end = i;
  char32_t cp = nextCodePoint(text, end);
  if (end != text.size()) {
    i = text.size() - 1;
    cp = 0xFFFD;
  }
  start = i;
  return cp;
}

// Runs of white space become one space; leading and trailing white space goes. The text must be
// well-formed UTF-8.
// ---- Page numbers and running lines --------------------------------------------------------------

// The value of a lower-case roman numeral in its canonical form, or 0.
int romanValue(std::string_view text) {
  if (text.empty() || text.size() > 12) return 0;
  auto digit = [](char c) {
    switch (c) {
      case 'i': return 1;
      case 'v': return 5;
      case 'x': return 10;
      case 'l': return 50;
      case 'c': return 100;
      case 'd': return 500;
      case 'm': return 1000;
      default: return 0;
    }
  };
  int value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int d = digit(text[i]);
    if (d == 0) return 0;
    const int next = i + 1 < text.size() ? digit(text[i + 1]) : 0;
    value += d < next ? -d : d;
  }
  if (value <= 0 || value >= 4000) return 0;
  static constexpr std::pair<int, const char*> kNumerals[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string canonical;
  int rest = value;
  for (const auto& [amount, numeral] : kNumerals) {
    while (rest >= amount) {
      canonical += numeral;
      rest -= amount;
    }
  }
  return canonical == text ? value : 0;
}

// Page numbers are small: a roman numeral past a few hundred is more likely a word ("mix").
constexpr int kMaxRomanPageNumber = 399;

bool consumeNumber(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits > 0) {
    if (digits > 6) return false;
    text.remove_prefix(digits);
    return true;
  }
  std::size_t letters = 0;
  while (letters < text.size() && std::string_view("ivxlcdm").find(text[letters]) != std::string_view::npos) ++letters;
  const int value = romanValue(text.substr(0, letters));
  if (value == 0 || value > kMaxRomanPageNumber) return false;
  text.remove_prefix(letters);
  return true;
}

void skipSpaces(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

bool consumePrefix(std::string_view& text, std::string_view prefix) {
  if (!startsWith(text, prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// A line that is only a page number: "12", "- 12 -", "Page 12", "p. 12", "12 / 40", "12 of 40",
// "xii", "12쪽".
bool isPageNumberLine(std::string_view lineText) {
  std::string text = toLowerAscii(lineText);
  for (const std::string_view dash : {"\u2013", "\u2014", "\u2212"}) {
    for (std::size_t at = text.find(dash); at != std::string::npos; at = text.find(dash, at)) {
      text.replace(at, dash.size(), "-");
    }
  }
  for (const std::string_view suffix : {"\ucabd", "\ud398\uc774\uc9c0"}) {  // 쪽, 페이지
    if (endsWith(text, suffix)) text.resize(text.size() - suffix.size());
  }
  std::string_view rest = text;
  auto isDecoration = [](char c) { return std::string_view(" -()[]|.*").find(c) != std::string_view::npos; };
  while (!rest.empty() && isDecoration(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && isDecoration(rest.back())) rest.remove_suffix(1);
  if (consumePrefix(rest, "page") || consumePrefix(rest, "pg") || consumePrefix(rest, "p.")) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '.')) rest.remove_prefix(1);
  }
  if (!consumeNumber(rest)) return false;
  skipSpaces(rest);
  if (rest.empty()) return true;
  if (!consumePrefix(rest, "/") && !consumePrefix(rest, "of")) return false;
  skipSpaces(rest);
  return consumeNumber(rest) && rest.empty();
}

// The line with every run of digits replaced by one "#": the same running header on every page.
std::string runningKey(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (digit) {
      if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') key += '#';
    } else {
      key += text[i];
    }
  }
  return key;
}

// ---- Words and lines -----------------------------------------------------------------------------

struct Word {
  std::string text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double size = 0;  // known font size, or 0
  double em = 0;    // size used for geometry
  bool spaceAfter = true;
  bool hasRtl = false;
  std::size_t rtlLetters = 0, ltrLetters = 0, chars = 0;
};

struct Line {
  std::string_view text;  // in the text of its page's lines
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double size = 0;  // rounded font size covering the most characters, or 0 when none is known
  double em = 0;
  bool rtl = false;
  std::size_t sizedChars = 0;  // the characters set in `size`
  std::size_t page = 0;

  double mid() const { return (y0 + y1) / 2; }
  // Where the line starts and ends along its writing direction, mirrored for right-to-left lines
  // so that the rules below read alike for both.
  double start(bool mirrored) const { return mirrored ? -x1 : x0; }
  double end(bool mirrored) const { return mirrored ? -x0 : x1; }
};

double roundedSize(double size) { return std::round(size * 2) / 2; }

double clampCoordinate(double v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); }

// The value at the given share of the sorted values (0.5: the median); 0 for none.
double quantile(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(values.size() - 1) * share);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// The page's words with usable boxes: texts with collapsed white space, empty ones left out;
// a box with a NaN or infinite coordinate placed right after the previous word; zero-height
// boxes given the word's em of height above their bottom.
std::vector<Word> cleanWords(const PdfPageWords& page) {
  std::vector<Word> words;
  words.reserve(page.words.size());
  double previousX1 = 0, previousY0 = 0, previousY1 = 0;
  for (const auto& source : page.words) {
    Word word;
    word.text = import_text::collapseWhiteSpace(sanitizeUtf8(source.text));
    if (word.text.empty()) continue;
    if (std::isfinite(source.x0) && std::isfinite(source.y0) && std::isfinite(source.x1) && std::isfinite(source.y1)) {
      word.x0 = clampCoordinate(std::min(source.x0, source.x1));
      word.x1 = clampCoordinate(std::max(source.x0, source.x1));
      word.y0 = clampCoordinate(std::min(source.y0, source.y1));
      word.y1 = clampCoordinate(std::max(source.y0, source.y1));
    } else {
      word.x0 = word.x1 = previousX1;
      word.y0 = previousY0;
      word.y1 = previousY1;
    }
    previousX1 = word.x1;
    previousY0 = word.y0;
    previousY1 = word.y1;
    word.size = std::isfinite(source.fontSize) && source.fontSize > 0 ? std::min(source.fontSize, kCoordinateLimit) : 0;
    word.spaceAfter = source.spaceAfter;
    std::size_t i = 0;
    while (i < word.text.size()) {
      const char32_t cp = nextCodePoint(word.text, i);
      ++word.chars;
      if (isRtlLetter(cp)) {
        ++word.rtlLetters;
      } else if (isLetter(cp)) {
        ++word.ltrLetters;
      }
    }
    word.hasRtl = word.rtlLetters > 0;
    words.push_back(std::move(word));
  }

  std::vector<double> heights;
  for (const auto& word : words) {
    if (word.y1 > word.y0) heights.push_back(word.y1 - word.y0);
  }
  const double fallbackEm = heights.empty() ? kFallbackEm : quantile(heights, 0.5);
  for (auto& word : words) {
    const double height = word.y1 - word.y0;
    word.em = word.size > 0 ? word.size : (height > 0 ? height : fallbackEm);
    if (height <= 0) word.y0 = word.y1 - word.em;
  }
  return words;
}

double verticalOverlap(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

// Whether `next` goes on the line that ends with `previous` (whose line box so far is given).
bool continuesLine(const Word& previous, const Line& line, const Word& next) {
  const double nextHeight = next.y1 - next.y0;
  const double wordNeed = kLineOverlap * std::min(previous.y1 - previous.y0, nextHeight);
  const double lineNeed = kLineOverlap * std::min(line.y1 - line.y0, nextHeight);
  const bool overlaps = verticalOverlap(previous.y0, previous.y1, next.y0, next.y1) >= wordNeed ||
                        verticalOverlap(line.y0, line.y1, next.y0, next.y1) >= lineNeed;
  if (!overlaps) return false;
  // Right-to-left words may come in either direction; their order is settled per line.
  if (previous.hasRtl || next.hasRtl) return true;
  // Boxes may overlap (OCR boxes of tightly set glyphs): a word that starts further right than the
  // one before still goes on.
  return next.x0 >= previous.x1 - kLineBackTolerance * std::min(previous.em, next.em) || next.x0 > previous.x0;
}

// Builds the line from its words: right-to-left lines read by descending x, the text joined by
// the words' spaces, the font sizes tallied by characters.
// The line's text is appended to `text`; the caller points the line at it.
Line finishLine(std::vector<const Word*>& words, std::size_t page, std::string& text) {
  Line line;
  line.page = page;
  std::size_t rtlLetters = 0, ltrLetters = 0;
  line.x0 = line.y0 = kCoordinateLimit;
  line.x1 = line.y1 = -kCoordinateLimit;
  for (const Word* word : words) {
    rtlLetters += word->rtlLetters;
    ltrLetters += word->ltrLetters;
    line.x0 = std::min(line.x0, word->x0);
    line.y0 = std::min(line.y0, word->y0);
    line.x1 = std::max(line.x1, word->x1);
    line.y1 = std::max(line.y1, word->y1);
  }
  line.rtl = rtlLetters > ltrLetters;
  if (line.rtl) {
    std::stable_sort(words.begin(), words.end(),
                     [](const Word* a, const Word* b) { return a->x0 + a->x1 > b->x0 + b->x1; });
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    text += words[i]->text;
    if (i + 1 == words.size()) break;
    // A wide gap is a space too, where the library kept two words apart without one (words far
    // apart on a line, such as the cells of a table row).
    const Word& a = *words[i];
    const Word& b = *words[i + 1];
    const double gap = line.rtl ? a.x0 - b.x1 : b.x0 - a.x1;
    // A right-to-left line is read against the order the words were given in: the space between
    // two of its words is the one the library saw after the left one.
    const bool space = line.rtl ? b.spaceAfter : a.spaceAfter;
    if (space || gap > kWideGap * std::min(a.em, b.em)) text += ' ';
  }

  std::vector<std::pair<double, std::size_t>> sizes;
  for (const Word* word : words) {
    if (word->size > 0) sizes.emplace_back(roundedSize(word->size), word->chars);
  }
  std::sort(sizes.begin(), sizes.end());
  for (std::size_t i = 0; i < sizes.size();) {
    std::size_t chars = 0;
    std::size_t j = i;
    for (; j < sizes.size() && sizes[j].first == sizes[i].first; ++j) chars += sizes[j].second;
    if (chars > line.sizedChars) {
      line.sizedChars = chars;
      line.size = sizes[i].first;
    }
    i = j;
  }
  const double height = line.y1 - line.y0;
  line.em = line.size > 0 ? line.size : (height > 0 ? height : kFallbackEm);
  return line;
}

// The page's lines; their texts are kept one after another in `text`, which the lines point into
// (a long document holds a line as its box and a view, not as a string of its own).
std::vector<Line> pageLines(const PdfPageWords& page, std::size_t pageIndex, std::unique_ptr<std::string>& text) {
  const std::vector<Word> words = cleanWords(page);
  std::vector<Line> lines;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // each line's text in `joined`
  std::string joined;
  std::vector<const Word*> current;
  Line box;  // the current line's box so far
  auto finish = [&] {
    const std::size_t start = joined.size();
    lines.push_back(finishLine(current, pageIndex, joined));
    spans.emplace_back(start, joined.size() - start);
  };
  for (const auto& word : words) {
    if (!current.empty() && continuesLine(*current.back(), box, word)) {
      current.push_back(&word);
      box.y0 = std::min(box.y0, word.y0);
      box.y1 = std::max(box.y1, word.y1);
      continue;
    }
    if (!current.empty()) finish();
    current.assign(1, &word);
    box.y0 = word.y0;
    box.y1 = word.y1;
  }
  if (!current.empty()) finish();
  joined.shrink_to_fit();
  text = std::make_unique<std::string>(std::move(joined));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i].text = std::string_view(*text).substr(spans[i].first, spans[i].second);
  }
  std::erase_if(lines, [](const Line& line) { return line.text.empty(); });
  lines.shrink_to_fit();
  return lines;
}

// Which lines of a page may be running lines: in the top or bottom band of the page, set off from
// the body by a gap wider than the body's line spacing (the last lines of a full page of text are
// in the bottom band too, and may say the same on every page).
std::vector<bool> runningLineCandidates(const std::vector<Line>& lines, double height) {
  std::vector<bool> candidate(lines.size(), false);
  if (!std::isfinite(height) || height <= 0) return candidate;
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lines[a].mid() < lines[b].mid(); });
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Line& line = lines[order[k]];
    const double mid = line.mid();
    if (mid >= kMarginBand * height && mid <= (1 - kMarginBand) * height) continue;
    const double need = kMarginGap * line.em;
    // The white space towards the body: below a line at the top of the page, above one at the
    // foot. Only a few lines are looked at: a row of many lines counts as no gap.
    double gap = 0;
    if (mid < height / 2) {
      gap = std::numeric_limits<double>::infinity();
      for (std::size_t j = k + 1, seen = 0; j < order.size(); ++j, ++seen) {
        const Line& other = lines[order[j]];
        if (other.mid() > line.y1) {
          gap = other.y0 - line.y1;
          break;
        }
        if (seen + 1 >= kRowScan) {
          gap = 0;
          break;
        }
      }
    } else {
      gap = std::numeric_limits<double>::infinity();
      for (std::size_t j = k, seen = 0; j-- > 0; ++seen) {
        const Line& other = lines[order[j]];
        if (other.mid() < line.y0) {
          gap = line.y0 - other.y1;
          break;
        }
        if (seen + 1 >= kRowScan) {
          gap = 0;
          break;
        }
      }
    }
    candidate[order[k]] = gap > need;
  }
  return candidate;
}

// ---- Paragraphs ----------------------------------------------------------------------------------

bool sameSize(const Line& a, const Line& b) {
  if (a.size > 0 && b.size > 0) return std::abs(a.size - b.size) <= kSizeChange * std::max(a.size, b.size);
  return a.size == 0 && b.size == 0;
}

long long sizeBucket(double em) { return std::llround(em * 2); }

// What the paragraph rules need to know of a page: its usual line pitch per font size, and per
// column run (the lines between two jumps back up the page) the column's edges.
struct PageMeasures {
  std::map<long long, double> pitch;
  struct Edges {
    double start[2] = {0, 0};  // left-to-right, mirrored right-to-left
    double end[2] = {0, 0};
  };
  std::vector<std::size_t> runOfLine;
  std::vector<Edges> runs;

  double pitchFor(const Line& line) const {
    const auto it = pitch.find(sizeBucket(line.em));
    const double measured = it == pitch.end() ? kDefaultPitch * line.em : it->second;
    return std::clamp(measured, kMinPitch * line.em, kMaxPitch * line.em);
  }
};

bool jumpsUp(const Line& previous, const Line& next) { return next.mid() < previous.mid() - kJumpUp * previous.em; }

PageMeasures measurePage(const std::vector<const Line*>& lines) {
  PageMeasures measures;
  std::map<long long, std::vector<double>> samples;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const Line& a = *lines[i - 1];
    const Line& b = *lines[i];
    const double step = b.y1 - a.y1;
    const bool sameColumn = std::min(a.x1, b.x1) >= std::max(a.x0, b.x0);
    if (sameSize(a, b) && sameColumn && step > kJumpUp * a.em && step < kPitchSampleMax * a.em) {
      samples[sizeBucket(a.em)].push_back(step);
    }
  }
  // The lower quartile: paragraph gaps are rarer than line steps, but not always much rarer.
  // With few steps to go by (a short page), one of them may be a paragraph gap: the usual pitch
  // of the size is the most the measure may say.
  for (auto& [bucket, steps] : samples) {
    const double measured = quantile(steps, 0.25);
    const double em = static_cast<double>(bucket) / 2;
    measures.pitch[bucket] = steps.size() < kFewPitchSamples ? std::min(measured, kDefaultPitch * em) : measured;
  }

  measures.runOfLine.resize(lines.size());
  std::size_t runStart = 0;
  auto closeRun = [&](std::size_t runEnd) {
    PageMeasures::Edges edges;
    std::vector<double> values;
    for (int mirrored = 0; mirrored < 2; ++mirrored) {
      values.clear();
      for (std::size_t i = runStart; i < runEnd; ++i) values.push_back(lines[i]->start(mirrored != 0));
      edges.start[mirrored] = quantile(values, 0.25);
      values.clear();
      for (std::size_t i = runStart; i < runEnd; ++i) values.push_back(lines[i]->end(mirrored != 0));
      edges.end[mirrored] = quantile(values, 0.75);
    }
    for (std::size_t i = runStart; i < runEnd; ++i) measures.runOfLine[i] = measures.runs.size();
    measures.runs.push_back(edges);
    runStart = runEnd;
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (jumpsUp(*lines[i - 1], *lines[i])) closeRun(i);
  }
  if (runStart < lines.size()) closeRun(lines.size());
  return measures;
}

struct Paragraph {
  std::string text;
  std::size_t page = 0;
  std::size_t lines = 0;
  std::vector<std::pair<double, std::size_t>> sizes;
  const Line* last = nullptr;
};

// Whether a new paragraph starts at `next`, which follows `previous` (the last line of `paragraph`).
bool breaksBefore(const Paragraph& paragraph, const Line& previous, const Line& next, const PageMeasures& measures,
                  const PageMeasures::Edges& column) {
  if (jumpsUp(previous, next)) return true;
  if (previous.size > 0 && next.size > 0) {
    if (!sameSize(previous, next)) return true;
  } else if (std::max(previous.em, next.em) > kUnknownSizeRatio * std::min(previous.em, next.em)) {
    // Heights of lines read by OCR vary with their letters; only a large change counts.
    return true;
  }
  const double em = previous.em;
  if (next.y1 - previous.y1 > kGapFactor * measures.pitchFor(previous)) return true;

  const bool mirrored = previous.rtl && next.rtl;
  const int side = mirrored ? 1 : 0;
  const double shift = next.start(mirrored) - previous.start(mirrored);
  const bool centred = std::abs((next.x0 + next.x1) - (previous.x0 + previous.x1)) / 2 < kCentred * em;
  if (!centred) {
    if (shift > kIndent * em) return true;
    if (shift < -(paragraph.lines == 1 ? kFirstLineOutdent : kOutdent) * em) return true;
  }

  const double width = column.end[side] - column.start[side];
  const double shortfall = column.end[side] - previous.end(mirrored);
  const bool shortLine = shortfall > std::max(kShortLineEm * em, kShortLineShare * width);
  const bool atLeftEdge = next.start(mirrored) <= column.start[side] + kLeftEdgeTolerance * em;
  return shortLine && atLeftEdge;
}

// Whether the last paragraph of a page goes on with the first line of the next page: it does not
// end a sentence, the next line starts in lower case, and the size is the same.
bool continuesOnNextPage(const Line& previous, const Line& next) {
  std::size_t at = 0;
  const char32_t last = lastCodePoint(previous.text, at);
  const bool open = isLetter(last) || isDigit(last) || last == ',' || isHyphen(last);
  return open && isLowerCase(firstCodePoint(next.text)) && sameSize(previous, next);
}

// Appends a line to a paragraph's text: a word broken by a hyphen is mended, a compound broken
// after its hyphen keeps it, CJK characters meet without a space, anything else gets one.
void appendLine(std::string& text, std::string_view line) {
  if (text.empty()) {
    text.assign(line);
    return;
  }
  std::size_t lastAt = 0;
  const char32_t last = lastCodePoint(text, lastAt);
  const char32_t first = firstCodePoint(line);
  if (isHyphen(last)) {
    std::size_t beforeAt = 0;
    const char32_t before = lastCodePoint(std::string_view(text).substr(0, lastAt), beforeAt);
    const bool afterLetter = isLetter(before);
    if ((afterLetter && isLowerCase(first)) || (last == 0x00AD && afterLetter && isLetter(first))) {
      text.resize(lastAt);
      text.append(line);
      return;
    }
    if ((afterLetter || isDigit(before)) && (isLetter(first) || isDigit(first))) {
      text.append(line);
      return;
    }
  }
  if (isCjk(last) && isCjk(first)) {
    text.append(line);
    return;
  }
  text += ' ';
  text.append(line);
}

void addLine(Paragraph& paragraph, const Line& line) {
  if (paragraph.lines == 0) paragraph.page = line.page;
  appendLine(paragraph.text, line.text);
  ++paragraph.lines;
  if (line.size > 0) paragraph.sizes.emplace_back(line.size, line.sizedChars);
  paragraph.last = &line;
}

double dominantSize(std::vector<std::pair<double, std::size_t>> sizes) {
  std::sort(sizes.begin(), sizes.end());
  double bestSize = 0;
  std::size_t best = 0;
  for (std::size_t i = 0; i < sizes.size();) {
    std::size_t chars = 0;
    std::size_t j = i;
    for (; j < sizes.size() && sizes[j].first == sizes[i].first; ++j) chars += sizes[j].second;
    if (chars > best) {
      best = chars;
      bestSize = sizes[i].first;
    }
    i = j;
  }
  return bestSize;
}

}  // namespace

namespace {

// A line that may be a running header, footer or page number, held apart from the body until
// every page is seen; one that stays becomes a paragraph of its own in its place.
struct RunningCandidate {
  Paragraph paragraph;
  std::size_t order = 0;  // where its line came among all lines
  std::string key;        // runningKey of its text
  bool pageNumber = false;
};

}  // namespace

struct PdfLayout::Pages {
  std::size_t pageCount = 0;  // the pages the document has
  std::size_t added = 0;      // the pages added so far
  std::size_t lineOrder = 0;  // lines seen so far, for the place of each paragraph
  std::vector<std::pair<std::size_t, Paragraph>> paragraphs;  // closed, with their first line's place
  std::size_t openOrder = 0;
  Paragraph open;
  // The open paragraph's last line, kept past its page: the next page may go on with it.
  Line lastLine;
  std::string lastText;
  std::vector<RunningCandidate> candidates;
};

PdfLayout::PdfLayout(std::size_t pageCount) : pages_(std::make_unique<Pages>()) { pages_->pageCount = pageCount; }
PdfLayout::~PdfLayout() = default;

namespace {

void closeParagraph(std::vector<std::pair<std::size_t, Paragraph>>& paragraphs, Paragraph& open, std::size_t order) {
  if (open.lines > 0) {
    open.text.shrink_to_fit();
    // A paragraph's sizes are only ever asked for in total: one entry per size.
    std::sort(open.sizes.begin(), open.sizes.end());
    std::vector<std::pair<double, std::size_t>> merged;
    for (const auto& entry : open.sizes) {
      if (!merged.empty() && merged.back().first == entry.first) merged.back().second += entry.second;
      else merged.push_back(entry);
    }
    open.sizes = std::move(merged);
    open.last = nullptr;
    paragraphs.emplace_back(order, std::move(open));
  }
  open = Paragraph();
}

}  // namespace

void PdfLayout::addPage(const PdfPageWords& page) {
  Pages& state = *pages_;
  const std::size_t p = state.added++;
  const std::size_t pageCount = std::max(state.pageCount, state.added);
  std::unique_ptr<std::string> text;
  const std::vector<Line> lines = pageLines(page, p, text);

  // Running lines are told apart only in a document of several pages: page numbers from two
  // pages on, repeated headers and footers from three.
  std::vector<bool> held(lines.size(), false);
  std::vector<bool> pageNumber(lines.size(), false);
  if (pageCount >= 2) {
    const std::vector<bool> candidate = runningLineCandidates(lines, page.height);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!candidate[i]) continue;
      pageNumber[i] = isPageNumberLine(lines[i].text);
      held[i] = pageNumber[i] || pageCount >= 3;
    }
  }

  // Lines keep their places: a held line's place is where it stands among the page's lines.
  std::vector<const Line*> kept;
  std::vector<std::size_t> keptOrder;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t order = state.lineOrder++;
    if (held[i]) {
      RunningCandidate candidate;
      addLine(candidate.paragraph, lines[i]);
      candidate.paragraph.last = nullptr;
      candidate.order = order;
      candidate.key = runningKey(lines[i].text);
      candidate.pageNumber = pageNumber[i];
      state.candidates.push_back(std::move(candidate));
      continue;
    }
    kept.push_back(&lines[i]);
    keptOrder.push_back(order);
  }
  if (kept.empty()) {
    closeParagraph(state.paragraphs, state.open, state.openOrder);
    return;
  }
  const PageMeasures measures = measurePage(kept);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Line& line = *kept[i];
    if (state.open.lines > 0) {
      const bool startsNew =
          i == 0 ? !(state.open.last->page + 1 == p && continuesOnNextPage(*state.open.last, line))
                 : breaksBefore(state.open, *kept[i - 1], line, measures, measures.runs[measures.runOfLine[i - 1]]);
      if (startsNew) closeParagraph(state.paragraphs, state.open, state.openOrder);
    }
    if (state.open.lines == 0) state.openOrder = keptOrder[i];
    addLine(state.open, line);
  }
  // The page's lines go with this call; the open paragraph keeps a copy of its last one.
  state.lastText.assign(state.open.last->text);
  state.lastLine = *state.open.last;
  state.lastLine.text = state.lastText;
  state.open.last = &state.lastLine;
}

std::vector<PdfBlock> PdfLayout::finish() {
  Pages& state = *pages_;
  closeParagraph(state.paragraphs, state.open, state.openOrder);
  const std::size_t pageCount = std::max(state.pageCount, state.added);

  // The running lines: page numbers, and lines that recur (digits aside) on more than half of
  // the pages. The others go back among the paragraphs in their places.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> recurrence;  // last page, pages
  for (const RunningCandidate& candidate : state.candidates) {
    auto [it, added] = recurrence.try_emplace(candidate.key, candidate.paragraph.page, 0);
    if (added || it->second.first != candidate.paragraph.page) {
      it->second.first = candidate.paragraph.page;
      ++it->second.second;
    }
  }
  std::vector<std::pair<std::size_t, Paragraph>> placed = std::move(state.paragraphs);
  bool addedBack = false;
  for (RunningCandidate& candidate : state.candidates) {
    const bool running = candidate.pageNumber ||
                         (pageCount >= 3 && recurrence[candidate.key].second * 2 > pageCount);
    if (running) continue;
    placed.emplace_back(candidate.order, std::move(candidate.paragraph));
    addedBack = true;
  }
  if (addedBack) {
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  pages_ = std::make_unique<Pages>();
  std::vector<Paragraph> paragraphs;
  paragraphs.reserve(placed.size());
  for (auto& entry : placed) paragraphs.push_back(std::move(entry.second));
  placed = {};

  // The body size covers the most characters; clearly larger short paragraphs are headings.
  std::map<double, std::size_t> charsBySize;
  for (const auto& paragraph : paragraphs) {
    for (const auto& [size, chars] : paragraph.sizes) charsBySize[size] += chars;
  }
  double bodySize = 0;
  std::size_t bodyChars = 0;
  for (const auto& [size, chars] : charsBySize) {
    if (chars > bodyChars) {
      bodyChars = chars;
      bodySize = size;
    }
  }

  std::vector<PdfBlock> blocks;
  std::vector<double> headingSizes;
  std::vector<double> blockSizes;
  for (auto& paragraph : paragraphs) {
    PdfBlock block;
    block.text = import_text::collapseWhiteSpace(paragraph.text);
    paragraph.text = std::string();
    if (block.text.empty()) continue;
    block.page = paragraph.page;
    const double size = dominantSize(std::move(paragraph.sizes));
    const bool heading = bodySize > 0 && size >= kHeadingFactor * bodySize && paragraph.lines <= kHeadingMaxLines &&
                         codePointCount(block.text) <= kHeadingMaxChars;
    if (heading) {
      block.kind = PdfBlock::Kind::Heading;
      headingSizes.push_back(size);
    }
    blockSizes.push_back(size);
    blocks.push_back(std::move(block));
  }
  std::sort(headingSizes.begin(), headingSizes.end(), std::greater<>());
  headingSizes.erase(std::unique(headingSizes.begin(), headingSizes.end()), headingSizes.end());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].kind != PdfBlock::Kind::Heading) continue;
    const auto at = std::lower_bound(headingSizes.begin(), headingSizes.end(), blockSizes[i], std::greater<>());
    const auto rank = at - headingSizes.begin();
    blocks[i].level = static_cast<int>(std::min<std::ptrdiff_t>(rank + 1, kMaxHeadingLevel));
  }
  return blocks;
}

std::vector<PdfBlock> layOutPdfPages(const std::vector<PdfPageWords>& pages) {
  PdfLayout layout(pages.size());
  for (const PdfPageWords& page : pages) layout.addPage(page);
  return layout.finish();
}

}  // namespace liro
