// The Markdown, HTML and plain-text readers. Each works line by line or pattern by pattern on the
// text and never builds a parse tree; every scan moves forward only, so the time stays linear.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "import/import_adapters.h"
#include "import/import_text.h"
#include "import/line_patterns.h"

namespace liro {

using import_text::trimView;
using import_text::whiteSpaceLengthAt;

namespace {

// ---- line patterns -----------------------------------------------------------------------------

// True when text holds a character a regular expression's "." does not match (LF, CR, U+2028, U+2029).
bool hasLineTerminator(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return true;
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      return true;
    }
  }
  return false;
}

// After a marker ending at `at`: one or more white-space characters, then text to the end of the
// line. Gives the text, or false.
bool markerText(std::string_view line, std::size_t at, std::string_view& text) {
  std::size_t len = at < line.size() ? whiteSpaceLengthAt(line, at) : 0;
  if (len == 0) return false;
  while (at < line.size() && (len = whiteSpaceLengthAt(line, at)) != 0) at += len;
  text = line.substr(at);
  return !text.empty() && !hasLineTerminator(text);
}

}  // namespace

// "#" x 1..6, white space, text.
bool matchMarkdownHeading(std::string_view line, int& level, std::string_view& text) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return false;
  if (!markerText(line, hashes, text)) return false;
  level = static_cast<int>(hashes);
  return true;
}

// "-" or "*", white space, text.
bool matchBulletItem(std::string_view line, std::string_view& text) {
  if (line.empty() || (line[0] != '-' && line[0] != '*')) return false;
  return markerText(line, 1, text);
}

// Digits, ".", white space, text.
bool matchNumberedItem(std::string_view line, std::string_view& text) {
  std::size_t digits = 0;
  while (digits < line.size() && import_text::isAsciiDigit(line[digits])) ++digits;
  if (digits == 0 || digits >= line.size() || line[digits] != '.') return false;
  return markerText(line, digits + 1, text);
}

namespace {

// "|", at least one character, "|".
bool isMarkdownTableLine(std::string_view line) {
  return line.size() >= 3 && line.front() == '|' && line.back() == '|' &&
         !hasLineTerminator(line.substr(1, line.size() - 2));
}

// The number of backticks the trimmed line begins with.
std::size_t leadingBackticks(std::string_view trimmed) {
  std::size_t n = 0;
  while (n < trimmed.size() && trimmed[n] == '`') ++n;
  return n;
}

// The lines of a text as splitLines gives them, one at a time, without a list of all of them.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  // The next line, or false when every line has been read.
  bool next(std::string_view& line) {
    if (done_) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) {
      line = text_.substr(pos_);
      done_ = true;
      return true;
    }
    const std::size_t lf = end;
    if (end > pos_ && text_[end - 1] == '\r') --end;  // CR LF counts as LF
    line = text_.substr(pos_, end - pos_);
    pos_ = lf + 1;
    return true;
  }
  // What next() would give, without taking it.
  bool peek(std::string_view& line) const {
    LineReader ahead = *this;
    return ahead.next(line);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

std::size_t countLines(std::string_view text) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string replaceAll(std::string_view text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from) out.append(to);
    else out.push_back(c);
  }
  return out;
}

}  // namespace

// ---- Markdown ----------------------------------------------------------------------------------

namespace {

// The Markdown reader over the text; blocks go to the sink, or into the collector's own list.
ImportAdapterResult readMarkdown(const ImportAdapterContext& context, ImportBlockSink* sink) {
  std::string decoded;
  const std::string_view text = context.file.textView(decoded);
  LineReader lines(text);
  BlockCollector blocks(sink ? 0 : countLines(text), sink);
  ImportAdapterResult result;
  bool inFence = false;
  std::size_t fenceRun = 0;  // the backticks that opened the fence
  std::string fence;
  bool fenceHasLines = false;

  std::string_view line;
  while (lines.next(line)) {
    const std::string_view trimmed = trimView(line);
    if (inFence) {
      // Only a line of backticks alone, at least as many as opened the fence, closes it, so a
      // longer fence can show a shorter one.
      const std::size_t run = leadingBackticks(trimmed);
      if (run >= fenceRun && run == trimmed.size()) {
        blocks.add(buildCodeBlock(std::move(fence)));
        fence.clear();
        fenceHasLines = false;
        inFence = false;
      } else {
        if (fenceHasLines) fence.push_back('\n');
        fence.append(line);
        fenceHasLines = true;
      }
      continue;
    }
    if (const std::size_t run = leadingBackticks(trimmed); run >= 3) {
      blocks.flush();
      inFence = true;
      fenceRun = run;
      continue;
    }
    if (trimmed.empty()) {
      blocks.flush();
      continue;
    }
    int level = 0;
    std::string_view itemText;
    if (matchMarkdownHeading(trimmed, level, itemText)) {
      blocks.flush();
      blocks.add(buildHeading(itemText, level));
      continue;
    }
    if (isMarkdownTableLine(trimmed)) {
      blocks.flush();
      std::size_t count = 1;
      std::string_view following;
      while (lines.peek(following) && isMarkdownTableLine(trimView(following))) {
        lines.next(following);
        ++count;
      }
      result.tablesSummary.push_back("markdown_table rows:" + std::to_string(count));
      result.unsupported.push_back("table_imported_as_text_summary");
      blocks.add(buildParagraph("Table (" + std::to_string(count) + " rows): " +
                                stripMarkup(replaceAll(trimmed, '|', " | "))));
      continue;
    }
    if (matchBulletItem(trimmed, itemText)) {
      blocks.addBullet(itemText);
      continue;
    }
    if (matchNumberedItem(trimmed, itemText)) {
      blocks.addNumbered(itemText);
      continue;
    }
    blocks.addLine(trimmed);
  }
  if (inFence) blocks.add(buildCodeBlock(std::move(fence)));
  blocks.flush();

  if (!sink) result.body = buildDocument(std::move(blocks.blocks()));
  result.documentType = "markdown_document";
  return result;
}

}  // namespace

ImportAdapterResult importMarkdownFile(const ImportAdapterContext& context) { return readMarkdown(context, nullptr); }

ImportAdapterResult readMarkdownBlocks(const ImportAdapterContext& context, ImportBlockSink& sink) {
  return readMarkdown(context, &sink);
}

// ---- plain text --------------------------------------------------------------------------------

ImportAdapterResult readPlainTextBlocks(const ImportAdapterContext& context, ImportBlockSink& sink) {
  std::string decoded;
  const std::string_view text = context.file.textView(decoded);
  std::size_t start = 0;
  while (true) {
    std::size_t cut = text.find("\n\n", start);
    if (cut == std::string_view::npos) {
      sink.add(buildParagraph(text.substr(start)));
      break;
    }
    sink.add(buildParagraph(text.substr(start, cut - start)));
    start = cut;
    while (start < text.size() && text[start] == '\n') ++start;
  }
  ImportAdapterResult result;
  result.title = importFileTitle(context.file.name);
  result.warnings.push_back("txt_import_uses_plain_paragraph_fallback");
  result.documentType = "plain_text_document";
  return result;
}

ImportAdapterResult importPlainTextFile(const ImportAdapterContext& context) {
  ImportBlockList blocks;
  ImportAdapterResult result = readPlainTextBlocks(context, blocks);
  result.body = buildDocument(std::move(blocks.blocks()));
  return result;
}

// ---- HTML --------------------------------------------------------------------------------------

namespace {

// Removes every element from "<name" to the next "</name>" (ignoring case). An element that is
// never closed runs to the end of the text, as it does in a browser. The text is compacted in
// place: what is kept moves only towards the front, behind the search.
void removeElements(std::string& text, std::string_view lowerName) {
  const std::string open = "<" + std::string(lowerName);
  const std::string close = "</" + std::string(lowerName) + ">";
  std::size_t write = std::string::npos;  // the end of what is kept, once something was removed
  std::size_t pos = 0;
  auto keep = [&](std::size_t from, std::size_t to) {
    if (write == std::string::npos) write = from;  // nothing moved yet: the text before stays put
    if (write != from) std::memmove(text.data() + write, text.data() + from, to - from);
    write += to - from;
  };
  while (pos < text.size()) {
    const std::size_t start = import_text::findIgnoreCase(text, open, pos);
    if (start == std::string::npos) break;
    keep(pos, start);
    const std::size_t end = import_text::findIgnoreCase(text, close, start + open.size());
    pos = end == std::string::npos ? text.size() : end + close.size();
  }
  if (write == std::string::npos) return;  // nothing to remove
  keep(pos, text.size());
  text.resize(write);
}

// A forward-only finder of one needle: each answer is the first occurrence at or after the
// position asked, and positions asked only grow, so all questions together cost one pass.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view haystack, std::string needle) : haystack_(haystack), needle_(std::move(needle)) {}
  std::size_t next(std::size_t from) {
    if (found_ == std::string_view::npos && searched_) return found_;
    if (!searched_ || found_ < from) {
      found_ = haystack_.find(needle_, from);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view haystack_;
  std::string needle_;
  std::size_t found_ = std::string_view::npos;
  bool searched_ = false;
};

enum class HtmlBlock { Heading, Paragraph, ListItem, Blockquote, Pre, Table, None };

struct HtmlElementName {
  const char* name;
  HtmlBlock kind;
  int level;
};
constexpr HtmlElementName kHtmlElements[] = {
    {"h1", HtmlBlock::Heading, 1},   {"h2", HtmlBlock::Heading, 2},      {"h3", HtmlBlock::Heading, 3},
    {"h4", HtmlBlock::Heading, 4},   {"h5", HtmlBlock::Heading, 5},      {"h6", HtmlBlock::Heading, 6},
    {"p", HtmlBlock::Paragraph, 0},  {"li", HtmlBlock::ListItem, 0},     {"blockquote", HtmlBlock::Blockquote, 0},
    {"pre", HtmlBlock::Pre, 0},      {"table", HtmlBlock::Table, 0}};
constexpr std::size_t kHtmlElementCount = sizeof(kHtmlElements) / sizeof(kHtmlElements[0]);

// The element whose name starts at lower[at] and ends there (not followed by a word character).
int elementAt(std::string_view lower, std::size_t at) {
  std::size_t end = at;
  while (end < lower.size() && import_text::isAsciiWordChar(lower[end]) && end - at <= 10) ++end;
  std::string_view name = lower.substr(at, end - at);
  for (std::size_t k = 0; k < kHtmlElementCount; ++k) {
    if (name == kHtmlElements[k].name) return static_cast<int>(k);
  }
  return -1;
}

// Counts "<name" openings that end at the name, in lower-cased text.
std::size_t countOpenings(std::string_view lower, std::string_view name) {
  std::size_t count = 0;
  const std::string open = "<" + std::string(name);
  std::size_t at = lower.find(open);
  while (at != std::string_view::npos) {
    const std::size_t after = at + open.size();
    if (after >= lower.size() || !import_text::isAsciiWordChar(lower[after])) ++count;
    at = lower.find(open, after);
  }
  return count;
}

struct TableSummary {
  std::size_t rows = 0;
  std::size_t cells = 0;
  std::vector<std::string> firstCells;
};

// Rows are the "<tr" openings; cells the td and th elements, each running to the next closing
// "</td>" or "</th>".
TableSummary summarizeHtmlTable(std::string_view content, std::string_view lower) {
  TableSummary summary;
  summary.rows = countOpenings(lower, "tr");
  ForwardFinder closeTd(lower, "</td>");
  ForwardFinder closeTh(lower, "</th>");
  ForwardFinder tagEnd(lower, ">");
  std::size_t at = lower.find("<t");
  while (at != std::string_view::npos && at + 3 <= lower.size()) {
    const char kind = lower[at + 2];
    const std::size_t after = at + 3;
    if ((kind == 'd' || kind == 'h') && (after >= lower.size() || !import_text::isAsciiWordChar(lower[after]))) {
      std::size_t open = tagEnd.next(after);
      if (open == std::string_view::npos) break;
      std::size_t td = closeTd.next(open + 1);
      std::size_t th = closeTh.next(open + 1);
      std::size_t close = std::min(td, th);
      if (close == std::string_view::npos) break;  // no cell can close any more
      ++summary.cells;
      if (summary.firstCells.size() < 6) summary.firstCells.push_back(stripMarkup(content.substr(open + 1, close - open - 1)));
      at = lower.find("<t", close + 5);
      continue;
    }
    at = lower.find("<t", at + 2);
  }
  return summary;
}

}  // namespace

ImportAdapterResult readHtmlBlocks(const ImportAdapterContext& context, ImportBlockSink& sink) {
  std::string text = context.file.text();
  removeElements(text, "script");
  removeElements(text, "style");
  std::string lowerStorage = text;
  for (char& c : lowerStorage) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  const std::string_view lower = lowerStorage;

  ImportAdapterResult result;
  bool anyBlock = false;
  auto add = [&](ContentNode&& block) {
    anyBlock = true;
    sink.add(std::move(block));
  };
  std::vector<std::string> headings;
  std::vector<ForwardFinder> closings;
  for (const auto& element : kHtmlElements) closings.emplace_back(lower, "</" + std::string(element.name) + ">");
  ForwardFinder tagEnd(lower, ">");

  std::size_t at = lower.find('<');
  while (at != std::string_view::npos) {
    const int index = elementAt(lower, at + 1);
    if (index < 0) {
      at = lower.find('<', at + 1);
      continue;
    }
    const HtmlElementName& element = kHtmlElements[index];
    const std::size_t nameEnd = at + 1 + std::char_traits<char>::length(element.name);
    const std::size_t openEnd = tagEnd.next(nameEnd);
    if (openEnd == std::string_view::npos) break;  // no opening tag can end any more
    const std::size_t close = closings[index].next(openEnd + 1);
    if (close == std::string_view::npos) {
      at = lower.find('<', at + 1);
      continue;
    }
    const std::string_view content = std::string_view(text).substr(openEnd + 1, close - openEnd - 1);
    switch (element.kind) {
      case HtmlBlock::Heading: {
        std::string headingText = stripMarkup(content);
        if (!headingText.empty()) {
          add(buildHeading(headingText, element.level));
          headings.push_back(std::move(headingText));
        }
        break;
      }
      case HtmlBlock::Table: {
        TableSummary table = summarizeHtmlTable(content, lower.substr(openEnd + 1, close - openEnd - 1));
        result.tablesSummary.push_back("html_table rows:" + std::to_string(table.rows) +
                                       " cells:" + std::to_string(table.cells));
        result.unsupported.push_back("table_imported_as_text_summary");
        add(buildParagraph("Table (" + std::to_string(table.rows) + " rows): " +
                           import_text::join(table.firstCells, " | ")));
        break;
      }
      default: {
        std::string blockText = stripMarkup(content);
        if (blockText.empty()) break;
        if (element.kind == HtmlBlock::Pre) add(buildCodeBlock(std::move(blockText)));
        else if (element.kind == HtmlBlock::ListItem) add(buildBulletList({blockText}));
        else if (element.kind == HtmlBlock::Blockquote) add(buildBlockquote(blockText));
        else add(buildParagraph(std::move(blockText)));
        break;
      }
    }
    at = lower.find('<', close + 3 + std::char_traits<char>::length(element.name));
  }

  if (!anyBlock) {
    std::string whole = stripMarkup(text);
    if (!whole.empty()) add(buildParagraph(std::move(whole)));
  }
  result.headings = std::move(headings);
  result.documentType = "html_document";
  return result;
}

ImportAdapterResult importHtmlFile(const ImportAdapterContext& context) {
  ImportBlockList blocks;
  ImportAdapterResult result = readHtmlBlocks(context, blocks);
  result.body = buildDocument(std::move(blocks.blocks()));
  return result;
}

}  // namespace liro
