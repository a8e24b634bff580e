// The Markdown and plain-text readers. Each works line by line or pattern by pattern on the
// text and never builds a parse tree; every scan moves forward only, so the time stays linear.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "import/block_events.h"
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

// The columns of the spaces and tabs a line begins with; a tab reaches the next multiple of four.
std::size_t indentColumns(std::string_view line) {
  std::size_t columns = 0;
  for (char c : line) {
    if (c == ' ') ++columns;
    else if (c == '\t') columns = (columns / 4 + 1) * 4;
    else break;
  }
  return columns;
}

// How far a line may be indented and still close a fence opened at `openIndent` columns: three
// columns. A fence opened further in can only belong to a list item, whose own indentation this
// reader does not follow; its closing fence may then be indented up to three columns more than
// the opening one.
std::size_t closingFenceIndentLimit(std::size_t openIndent) { return openIndent <= 3 ? 3 : openIndent + 3; }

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

// The Markdown reader over the text; its blocks are told to `events`.
ImportAdapterResult readMarkdown(const ImportAdapterContext& context, ImportBlockEvents& events) {
  std::string decoded;
  const std::string_view text = context.text(decoded);
  LineReader lines(text);
  OpenBlocks blocks(events);
  ImportAdapterResult result;
  bool inFence = false;
  std::size_t fenceRun = 0;     // the backticks that opened the fence
  std::size_t fenceIndent = 0;  // the columns the opening fence was indented by
  std::string fence;
  bool fenceHasLines = false;
  std::string table;

  std::string_view line;
  while (lines.next(line)) {
    const std::string_view trimmed = trimView(line);
    if (inFence) {
      // Only a line of backticks alone, at least as many as opened the fence and indented no
      // further than a closing fence may be, closes it: a longer fence can show a shorter one,
      // and an indented fence line is code.
      const std::size_t run = leadingBackticks(trimmed);
      if (run >= fenceRun && run == trimmed.size() && indentColumns(line) <= closingFenceIndentLimit(fenceIndent)) {
        events.codeBlock(fence);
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
      fenceIndent = indentColumns(line);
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
      events.heading(itemText, level);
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
      table = "Table (" + std::to_string(count) + " rows): " + stripMarkup(replaceAll(trimmed, '|', " | "));
      events.paragraph(table);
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
  if (inFence) events.codeBlock(fence);
  blocks.flush();

  result.documentType = "markdown_document";
  return result;
}

}  // namespace

ImportAdapterResult readMarkdownBlockEvents(const ImportAdapterContext& context, ImportBlockEvents& events) {
  return readMarkdown(context, events);
}

// ---- plain text --------------------------------------------------------------------------------

ImportAdapterResult readPlainTextBlockEvents(const ImportAdapterContext& context, ImportBlockEvents& events) {
  std::string decoded;
  const std::string_view text = context.text(decoded);
  std::size_t start = 0;
  while (true) {
    std::size_t cut = text.find("\n\n", start);
    if (cut == std::string_view::npos) {
      events.paragraphView(text.substr(start));
      break;
    }
    events.paragraphView(text.substr(start, cut - start));
    start = cut;
    while (start < text.size() && text[start] == '\n') ++start;
  }
  ImportAdapterResult result;
  result.title = importFileTitle(context.file.name);
  result.warnings.push_back("txt_import_uses_plain_paragraph_fallback");
  result.documentType = "plain_text_document";
  return result;
}

}  // namespace liro
