// The HTML reader: headings, paragraphs, list items, quotations, preformatted text and tables,
// found pattern by pattern in the text without a parse tree. Every scan moves forward only, so
// the time stays linear; tag and element names are matched without regard to case on the text
// itself, so no lower-cased copy of it is made.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "import/block_events.h"
#include "import/import_adapters.h"
#include "import/import_text.h"

namespace liro {

namespace {

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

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

// The same removal as removeElements, copying what is kept from `text` rather than moving it.
std::string withoutElements(std::string_view text, std::string_view lowerName) {
  const std::string open = "<" + std::string(lowerName);
  const std::string close = "</" + std::string(lowerName) + ">";
  std::string kept;
  kept.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = import_text::findIgnoreCase(text, open, pos);
    if (start == std::string_view::npos) break;
    kept.append(text.substr(pos, start - pos));
    const std::size_t end = import_text::findIgnoreCase(text, close, start + open.size());
    pos = end == std::string_view::npos ? text.size() : end + close.size();
  }
  if (pos < text.size()) kept.append(text.substr(pos));
  return kept;
}

// A forward-only finder of one lower-case needle, ignoring case in the text: each answer is the
// first occurrence at or after the position asked, and positions asked only grow, so all
// questions together cost one pass.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view haystack, std::string needle) : haystack_(haystack), needle_(std::move(needle)) {}
  std::size_t next(std::size_t from) {
    if (found_ == std::string_view::npos && searched_) return found_;
    if (!searched_ || found_ < from) {
      found_ = import_text::findIgnoreCase(haystack_, needle_, from);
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
  std::string_view name;
  HtmlBlock kind;
  int level;
};
constexpr HtmlElementName kHtmlElements[] = {
    {"h1", HtmlBlock::Heading, 1},   {"h2", HtmlBlock::Heading, 2},      {"h3", HtmlBlock::Heading, 3},
    {"h4", HtmlBlock::Heading, 4},   {"h5", HtmlBlock::Heading, 5},      {"h6", HtmlBlock::Heading, 6},
    {"p", HtmlBlock::Paragraph, 0},  {"li", HtmlBlock::ListItem, 0},     {"blockquote", HtmlBlock::Blockquote, 0},
    {"pre", HtmlBlock::Pre, 0},      {"table", HtmlBlock::Table, 0}};
constexpr std::size_t kHtmlElementCount = sizeof(kHtmlElements) / sizeof(kHtmlElements[0]);
static_assert(kHtmlElements[0].name == "h1" && kHtmlElements[5].name == "h6" && kHtmlElements[6].name == "p" &&
                  kHtmlElements[7].name == "li" && kHtmlElements[8].name == "blockquote" &&
                  kHtmlElements[9].name == "pre" && kHtmlElements[10].name == "table",
              "elementAt gives these indices");

// The element whose name starts at text[at] and ends there (not followed by a word character),
// in any case: its index in kHtmlElements, or -1.
int elementAt(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && import_text::isAsciiWordChar(text[end]) && end - at <= 10) ++end;
  const std::size_t length = end - at;
  if (length == 0 || length > 10) return -1;
  char name[10];
  for (std::size_t k = 0; k < length; ++k) name[k] = lowerAscii(text[at + k]);
  // Told apart by length first: this runs at every "<" of the text.
  switch (length) {
    case 1:
      return name[0] == 'p' ? 6 : -1;
    case 2:
      if (name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return name[1] - '1';
      return name[0] == 'l' && name[1] == 'i' ? 7 : -1;
    case 3:
      return std::string_view(name, 3) == "pre" ? 9 : -1;
    case 5:
      return std::string_view(name, 5) == "table" ? 10 : -1;
    case 10:
      return std::string_view(name, 10) == "blockquote" ? 8 : -1;
    default:
      return -1;
  }
}

// Counts "<name" openings (in any case) that end at the name.
std::size_t countOpenings(std::string_view text, std::string_view lowerName) {
  std::size_t count = 0;
  const std::string open = "<" + std::string(lowerName);
  std::size_t at = import_text::findIgnoreCase(text, open, 0);
  while (at != std::string_view::npos) {
    const std::size_t after = at + open.size();
    if (after >= text.size() || !import_text::isAsciiWordChar(text[after])) ++count;
    at = import_text::findIgnoreCase(text, open, after);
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
TableSummary summarizeHtmlTable(std::string_view content) {
  TableSummary summary;
  summary.rows = countOpenings(content, "tr");
  ForwardFinder closeTd(content, "</td>");
  ForwardFinder closeTh(content, "</th>");
  ForwardFinder tagEnd(content, ">");
  std::size_t at = import_text::findIgnoreCase(content, "<t", 0);
  while (at != std::string_view::npos && at + 3 <= content.size()) {
    const char kind = lowerAscii(content[at + 2]);
    const std::size_t after = at + 3;
    if ((kind == 'd' || kind == 'h') && (after >= content.size() || !import_text::isAsciiWordChar(content[after]))) {
      std::size_t open = tagEnd.next(after);
      if (open == std::string_view::npos) break;
      std::size_t td = closeTd.next(open + 1);
      std::size_t th = closeTh.next(open + 1);
      std::size_t close = std::min(td, th);
      if (close == std::string_view::npos) break;  // no cell can close any more
      ++summary.cells;
      if (summary.firstCells.size() < 6) summary.firstCells.push_back(stripMarkup(content.substr(open + 1, close - open - 1)));
      at = import_text::findIgnoreCase(content, "<t", close + 5);
      continue;
    }
    at = import_text::findIgnoreCase(content, "<t", at + 2);
  }
  return summary;
}

// The text the reader scans: the file's text without its script and style elements. A view of the
// file's bytes when there is nothing to decode or remove; otherwise held in `storage`.
std::string_view scannedText(const ImportAdapterContext& context, std::string& storage) {
  std::string decoded;
  std::string_view text = context.text(decoded);
  if (text.data() == decoded.data()) {
    storage = std::move(decoded);
    text = storage;
  }
  const bool removes = import_text::findIgnoreCase(text, "<script", 0) != std::string_view::npos ||
                       import_text::findIgnoreCase(text, "<style", 0) != std::string_view::npos;
  if (!removes) return text;
  if (text.data() == storage.data()) removeElements(storage, "script");
  else storage = withoutElements(text, "script");
  removeElements(storage, "style");
  return storage;
}

}  // namespace

ImportAdapterResult readHtmlBlockEvents(const ImportAdapterContext& context, ImportBlockEvents& events) {
  std::string storage;
  const std::string_view text = scannedText(context, storage);

  ImportAdapterResult result;
  bool anyBlock = false;
  std::vector<std::string> headings;
  std::vector<ForwardFinder> closings;
  closings.reserve(kHtmlElementCount);
  for (const auto& element : kHtmlElements) closings.emplace_back(text, "</" + std::string(element.name) + ">");
  ForwardFinder tagEnd(text, ">");

  std::size_t at = text.find('<');
  while (at != std::string_view::npos) {
    const int index = elementAt(text, at + 1);
    if (index < 0) {
      at = text.find('<', at + 1);
      continue;
    }
    const HtmlElementName& element = kHtmlElements[index];
    const std::size_t nameEnd = at + 1 + element.name.size();
    const std::size_t openEnd = tagEnd.next(nameEnd);
    if (openEnd == std::string_view::npos) break;  // no opening tag can end any more
    const std::size_t close = closings[index].next(openEnd + 1);
    if (close == std::string_view::npos) {
      at = text.find('<', at + 1);
      continue;
    }
    const std::string_view content = text.substr(openEnd + 1, close - openEnd - 1);
    switch (element.kind) {
      case HtmlBlock::Heading: {
        std::string headingText = stripMarkup(content);
        if (!headingText.empty()) {
          anyBlock = true;
          events.heading(headingText, element.level);
          headings.push_back(std::move(headingText));
        }
        break;
      }
      case HtmlBlock::Table: {
        TableSummary table = summarizeHtmlTable(content);
        result.tablesSummary.push_back("html_table rows:" + std::to_string(table.rows) +
                                       " cells:" + std::to_string(table.cells));
        result.unsupported.push_back("table_imported_as_text_summary");
        std::string summary =
            "Table (" + std::to_string(table.rows) + " rows): " + import_text::join(table.firstCells, " | ");
        anyBlock = true;
        events.paragraph(summary);
        break;
      }
      default: {
        std::string blockText = stripMarkup(content);
        if (blockText.empty()) break;
        anyBlock = true;
        if (element.kind == HtmlBlock::Pre) events.codeBlock(blockText);
        else if (element.kind == HtmlBlock::ListItem) {
          const std::string_view item = blockText;
          events.list(false, std::span<const std::string_view>(&item, 1));
        }
        else if (element.kind == HtmlBlock::Blockquote) events.blockquote(blockText);
        else events.paragraph(blockText);
        break;
      }
    }
    at = text.find('<', close + 3 + element.name.size());
  }

  if (!anyBlock) {
    std::string whole = stripMarkup(text);
    if (!whole.empty()) events.paragraph(whole);
  }
  result.headings = std::move(headings);
  result.documentType = "html_document";
  return result;
}

}  // namespace liro
