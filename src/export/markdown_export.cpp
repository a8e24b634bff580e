#include "export/markdown_export.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "grid/grid_model.h"

namespace liro {
namespace {

// ---- body -------------------------------------------------------------------------------------

const Json* childList(const Json& node) {
  const Json* content = member(node, "content");
  return content && content->is_array() ? content : nullptr;
}

std::string_view nodeType(const Json& node) {
  const Json* type = member(node, "type");
  return type && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : std::string_view();
}

bool isAsciiWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white-space character (ASCII or JavaScript's set) at text[i], or 0.
std::size_t whiteSpaceAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return isAsciiWhiteSpace(c) ? 1 : 0;
  std::size_t next = i;
  return isJsWhiteSpace(nextCodePoint(text, next)) ? next - i : 0;
}

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// ---- text that would start another block ------------------------------------------------------

constexpr std::size_t kNoEscape = std::string_view::npos;

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

bool blankFrom(std::string_view line, std::size_t at) {
  for (std::size_t i = at; i < line.size(); ++i) {
    if (!isSpaceOrTab(line[i])) return false;
  }
  return true;
}

std::size_t runOf(std::string_view line, char c, std::size_t from = 0) {
  std::size_t end = from;
  while (end < line.size() && line[end] == c) ++end;
  return end - from;
}

// Three or more of one of "-", "*", "_", with nothing else on the line but spaces and tabs.
bool isThematicBreak(std::string_view line, char mark) {
  std::size_t marks = 0;
  for (char c : line) {
    if (c == mark) ++marks;
    else if (!isSpaceOrTab(c)) return false;
  }
  return marks >= 3;
}

// "[label]:" — how a link reference definition, which the text would vanish into, begins.
bool startsLinkDefinition(std::string_view line) {
  bool visible = false;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++i;
      visible = true;
    } else if (c == '[') {
      return false;
    } else if (c == ']') {
      return visible && i + 1 < line.size() && line[i + 1] == ':';
    } else if (!isSpaceOrTab(c)) {
      visible = true;
    }
  }
  return false;
}

// Where a backslash must go so that a line of paragraph text, from its first visible character,
// stays text: before the character that would begin a heading, quotation, list item, code fence,
// rule, table row or link definition, or (on a line after the first) underline the line before
// as a heading. kNoEscape when the line reads as text already. A list item or a definition
// cannot interrupt a paragraph the way a heading can, so some lines start a block only as the
// first line of a paragraph.
std::size_t blockStartEscapeAt(std::string_view line, bool paragraphStart) {
  const char c = line[0];
  const auto spaceOrEndAt = [&](std::size_t i) { return i >= line.size() || isSpaceOrTab(line[i]); };
  switch (c) {
    case '#': {
      const std::size_t marks = runOf(line, '#');
      return marks <= 6 && spaceOrEndAt(marks) ? 0 : kNoEscape;
    }
    case '>': return 0;
    case '`': {
      const std::size_t run = runOf(line, '`');
      return run >= 3 && line.find('`', run) == std::string_view::npos ? 0 : kNoEscape;
    }
    case '~': return runOf(line, '~') >= 3 ? 0 : kNoEscape;
    case '|': {
      std::size_t end = line.size();
      while (end > 0 && isSpaceOrTab(line[end - 1])) --end;
      return end >= 3 && line[end - 1] == '|' ? 0 : kNoEscape;
    }
    case '[': return paragraphStart && startsLinkDefinition(line) ? 0 : kNoEscape;
    case '=': return !paragraphStart && blankFrom(line, runOf(line, '=')) ? 0 : kNoEscape;
    case '_': return isThematicBreak(line, '_') ? 0 : kNoEscape;
    case '-':
    case '*':
    case '+': {
      if (c != '+' && isThematicBreak(line, c)) return 0;
      if (c == '-' && !paragraphStart && blankFrom(line, runOf(line, '-'))) return 0;
      if (!spaceOrEndAt(1)) return kNoEscape;
      return paragraphStart || !blankFrom(line, 1) ? 0 : kNoEscape;
    }
    default: break;
  }
  // An ordered item: up to nine digits, "." or ")", then a space or the end. The delimiter is what
  // gets the backslash (a backslash before a digit stays in the text). After the first line only
  // an item numbered 1 with text interrupts a paragraph.
  const std::size_t digits = std::min<std::size_t>(line.find_first_not_of("0123456789"), line.size());
  if (digits == 0 || digits > 9 || digits >= line.size() || (line[digits] != '.' && line[digits] != ')')) {
    return kNoEscape;
  }
  if (!spaceOrEndAt(digits + 1)) return kNoEscape;
  if (paragraphStart) return digits;
  const std::string_view number = line.substr(0, digits);
  const bool one = number.find_first_not_of('0') == digits - 1 && number.back() == '1';
  return one && !blankFrom(line, digits + 1) ? digits : kNoEscape;
}

// Hands the text of a paragraph to `sink` in pieces, with a backslash put in front of every line
// start that would begin another block (blockStartEscapeAt). Lines end at LF, CR or CR LF; their
// leading white space is passed over as the writer passes over it.
template <typename Sink>
void escapeBlockStarts(std::string_view text, Sink&& sink) {
  bool paragraphStart = true;
  std::size_t handed = 0;  // text before this has gone to the sink
  std::size_t lineStart = 0;
  while (true) {
    std::size_t lineEnd = lineStart;
    while (lineEnd < text.size() && !isLineEnd(text[lineEnd])) ++lineEnd;
    std::size_t visible = lineStart;
    for (std::size_t len; visible < lineEnd && (len = whiteSpaceAt(text, visible)) != 0;) visible += len;
    if (visible < lineEnd) {
      const std::size_t escapeAt = blockStartEscapeAt(text.substr(visible, lineEnd - visible), paragraphStart);
      if (escapeAt != kNoEscape) {
        sink(text.substr(handed, visible + escapeAt - handed));
        sink(std::string_view("\\"));
        handed = visible + escapeAt;
      }
      paragraphStart = false;
    } else {
      paragraphStart = true;  // after a blank line the text starts a paragraph again
    }
    if (lineEnd >= text.size()) break;
    lineStart = text[lineEnd] == '\r' && lineEnd + 1 < text.size() && text[lineEnd + 1] == '\n' ? lineEnd + 2 : lineEnd + 1;
  }
  sink(text.substr(handed));
}

// The backticks of a code block's fences: three, or one more than the longest line of three or
// more backticks alone in the code (indented by at most three columns), which would otherwise
// close the block early.
std::size_t fenceLengthFor(std::string_view code) {
  std::size_t longest = 0;
  std::size_t lineStart = 0;
  while (lineStart <= code.size()) {
    std::size_t lineEnd = lineStart;
    while (lineEnd < code.size() && !isLineEnd(code[lineEnd])) ++lineEnd;
    std::size_t columns = 0, at = lineStart;
    for (; at < lineEnd && isSpaceOrTab(code[at]) && columns <= 3; ++at) columns = code[at] == '\t' ? (columns / 4 + 1) * 4 : columns + 1;
    if (columns <= 3) {
      for (std::size_t len; at < lineEnd && (len = whiteSpaceAt(code, at)) != 0;) at += len;
      const std::string_view rest = code.substr(at, lineEnd - at);
      const std::size_t run = runOf(rest, '`');
      std::size_t after = run;
      for (std::size_t len; after < rest.size() && (len = whiteSpaceAt(rest, after)) != 0;) after += len;
      if (run >= 3 && after == rest.size()) longest = std::max(longest, run);
    }
    if (lineEnd >= code.size()) break;
    lineStart = lineEnd + 1;
  }
  return std::max<std::size_t>(3, longest + 1);
}

// Writes the body Markdown straight into its final place. A list item's and a quote's text is
// trimmed and every line after its first gets a prefix; instead of building that text and then
// re-indenting it at every level (which copies a line once per enclosing list), the writer keeps
// one region per open item or quote and applies both rules as the text comes in:
// - white space at the start of a region is dropped;
// - white space inside a region is held back until something visible follows, and what is still
//   held when the region closes is dropped;
// - a held line break, once written, is followed by the prefixes of every region it lies in.
// So each character is handled once, whatever the nesting.
class MarkdownWriter {
 public:
  MarkdownWriter() { regions_.push_back(Region{}); }

  // Everything handed in so far, before any trimming: whether a block produced anything.
  std::size_t written() const { return written_; }

  void write(std::string_view text) {
    written_ += text.size();
    if (holdingParagraph_) {
      paragraph_.append(text);
      return;
    }
    emit(text);
  }

  // The text written from here to endParagraphText() is a paragraph's: it is held and then
  // written with every line start that would begin another block escaped (escapeBlockStarts).
  void beginParagraphText() {
    endParagraphText();
    holdingParagraph_ = true;
  }
  void endParagraphText() {
    if (!holdingParagraph_) return;
    holdingParagraph_ = false;
    escapeBlockStarts(paragraph_, [this](std::string_view piece) { emit(piece); });
    paragraph_.clear();
  }

  void writeSpaces(std::size_t count) {
    endParagraphText();
    written_ += count;
    Region& top = regions_.back();
    if (!top.started || count == 0) return;
    if (top.held.empty()) heldLevels_.push_back(regions_.size() - 1);
    top.held.append(count, ' ');
  }

  // A region whose lines after the first start with `spaces` spaces, then "> " for a quote.
  void openRegion(std::size_t spaces, bool quote) {
    endParagraphText();
    Region region;
    region.spaces = spaces;
    region.quote = quote;
    regions_.push_back(std::move(region));
  }

  void closeRegion() {
    endParagraphText();
    const std::size_t level = regions_.size() - 1;
    if (!heldLevels_.empty() && heldLevels_.back() == level) heldLevels_.pop_back();
    if (materialized_ == level) {
      materialized_ = level - 1;
      prefix_.resize(regions_[level - 1].prefixEnd);
    }
    regions_.pop_back();
  }

  // The text with the outermost region (the whole body) trimmed.
  std::string finish() && {
    endParagraphText();
    return std::move(out_);
  }

 private:
  struct Region {
    std::size_t spaces = 0;
    bool quote = false;
    bool started = false;       // something visible was written in it
    std::string held;           // white space waiting for something visible
    std::size_t prefixEnd = 0;  // where its prefixes end in prefix_, once materialized
  };

  void emit(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t runStart = i;
      // A run of visible characters goes out in one piece.
      while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
          if (isAsciiWhiteSpace(c)) break;
          ++i;
        } else {
          std::size_t next = i;
          if (isJsWhiteSpace(nextCodePoint(text, next))) break;
          i = next;
        }
      }
      if (i > runStart) writeVisible(text.substr(runStart, i - runStart));
      if (i >= text.size()) break;
      const std::size_t spaceStart = i;
      nextCodePoint(text, i);
      holdSpace(text.substr(spaceStart, i - spaceStart));
    }
  }

  void holdSpace(std::string_view space) {
    Region& top = regions_.back();
    if (!top.started) return;
    if (top.held.empty()) heldLevels_.push_back(regions_.size() - 1);
    top.held += space;
  }

  void writeVisible(std::string_view text) {
    for (std::size_t level : heldLevels_) {
      std::string& held = regions_[level].held;
      std::size_t from = 0;
      for (std::size_t lf = held.find('\n'); lf != std::string::npos; lf = held.find('\n', from)) {
        out_.append(held, from, lf + 1 - from);
        out_ += prefixOf(level);
        from = lf + 1;
      }
      out_.append(held, from, std::string::npos);
      held.clear();
    }
    heldLevels_.clear();
    for (std::size_t level = regions_.size(); level-- > 0 && !regions_[level].started;) regions_[level].started = true;
    out_ += text;
  }

  // The prefixes of every region up to `level`, outermost first. Built only when a line break
  // needs them, so regions that never break a line cost nothing.
  std::string_view prefixOf(std::size_t level) {
    while (materialized_ < level) {
      Region& region = regions_[++materialized_];
      prefix_.append(region.spaces, ' ');
      if (region.quote) prefix_ += "> ";
      region.prefixEnd = prefix_.size();
    }
    return std::string_view(prefix_).substr(0, regions_[level].prefixEnd);
  }

  std::string out_;
  std::size_t written_ = 0;
  bool holdingParagraph_ = false;
  std::string paragraph_;  // the held paragraph text
  std::vector<Region> regions_;
  std::vector<std::size_t> heldLevels_;  // regions holding white space, outermost first
  std::string prefix_;
  std::size_t materialized_ = 0;
};

void writeText(const Json& node, MarkdownWriter& out) {
  const Json* text = member(node, "text");
  const std::string_view value = text && text->is_string() ? std::string_view(text->get_ref<const std::string&>()) : "";
  // Each mark wraps what the ones before it produced, so the first mark ends up innermost.
  std::vector<std::string_view> wraps;
  if (const Json* marks = member(node, "marks"); marks && marks->is_array()) {
    for (const Json& mark : *marks) {
      const std::string_view type = nodeType(mark);
      if (type == "bold") wraps.push_back("**");
      else if (type == "italic") wraps.push_back("*");
      else if (type == "strike") wraps.push_back("~~");
      else if (type == "code") wraps.push_back("`");
    }
  }
  for (auto wrap = wraps.rbegin(); wrap != wraps.rend(); ++wrap) out.write(*wrap);
  out.write(value);
  for (std::string_view wrap : wraps) out.write(wrap);
}

bool isBlockType(std::string_view type) {
  return type == "paragraph" || type == "heading" || type == "bulletList" || type == "orderedList" ||
         type == "blockquote" || type == "codeBlock" || type == "horizontalRule";
}

// Renders a content tree with an explicit stack, so the depth of the tree is bounded by memory
// only, never by the call stack.
class BodyRenderer {
 public:
  BodyRenderer(MarkdownWriter& out, MarkdownFlavor flavor) : out_(out), flavor_(flavor) {}

  void render(const Json& root) {
    pushChildren(childList(root), 0, Exit::Nothing);
    while (!stack_.empty()) {
      if (stack_.back().kind == Frame::Kind::Children) {
        stepChildren();
      } else {
        stepListItems();
      }
    }
  }

 private:
  // What a block writes after its children.
  enum class Exit { Nothing, Paragraph, Heading, Quote };

  struct Frame {
    enum class Kind { Children, ListItems } kind = Kind::Children;
    const Json* list = nullptr;  // the children, or the list's items
    std::size_t next = 0;
    int depth = 0;
    Exit exit = Exit::Nothing;
    std::size_t startWritten = 0;  // a paragraph's start, to tell an empty one
    // Children: a list or quote ends with a single line feed, so a paragraph right after one
    // that wrote something needs an empty line first.
    bool childIsListOrQuote = false;
    std::size_t childStart = 0;
    bool afterListOrQuote = false;
    // ListItems
    std::string_view marker;
    bool itemOpen = false;
  };

  void pushChildren(const Json* children, int depth, Exit exit) {
    Frame frame;
    frame.list = children;
    frame.depth = depth;
    frame.exit = exit;
    frame.startWritten = out_.written();
    frame.childStart = std::string::npos;
    stack_.push_back(frame);
  }

  void stepChildren() {
    Frame& frame = stack_.back();
    if (frame.childStart != std::string::npos) {
      frame.afterListOrQuote = frame.childIsListOrQuote && out_.written() > frame.childStart;
      frame.childStart = std::string::npos;
    }
    if (!frame.list || frame.next >= frame.list->size()) {
      const Exit exit = frame.exit;
      const std::size_t startWritten = frame.startWritten;
      stack_.pop_back();
      finishBlock(exit, startWritten);
      return;
    }
    const Json& child = (*frame.list)[frame.next++];
    const std::string_view type = nodeType(child);
    frame.childStart = out_.written();
    frame.childIsListOrQuote = type == "bulletList" || type == "orderedList" || type == "blockquote";
    if (frame.afterListOrQuote && type == "paragraph") out_.write("\n");
    enterBlock(child, type, frame.depth);  // may push: `frame` is not used after this
  }

  void stepListItems() {
    Frame& frame = stack_.back();
    if (frame.itemOpen) {
      out_.closeRegion();
      frame.itemOpen = false;
    }
    if (frame.next >= frame.list->size()) {
      stack_.pop_back();
      out_.write("\n");
      return;
    }
    if (frame.next > 0) out_.write("\n");
    const auto indent = static_cast<std::size_t>(frame.depth) * 2;
    out_.writeSpaces(indent);
    out_.write(frame.marker);
    out_.write(" ");
    out_.openRegion(indent + 2, false);
    frame.itemOpen = true;
    const Json& item = (*frame.list)[frame.next++];
    const int itemDepth = frame.depth + 1;
    pushChildren(childList(item), itemDepth, Exit::Nothing);
  }

  void enterBlock(const Json& node, std::string_view type, int depth) {
    // A block inside a paragraph (a tree the editor would not make) ends the paragraph's text.
    if (isBlockType(type)) out_.endParagraphText();
    if (type == "paragraph") {
      if (flavor_ == MarkdownFlavor::CommonMark) out_.beginParagraphText();
      pushChildren(childList(node), 0, Exit::Paragraph);
    } else if (type == "heading") {
      double level = 1;
      const Json* attrs = member(node, "attrs");
      if (const Json* value = attrs ? member(*attrs, "level") : nullptr; value && isNumber(*value)) {
        level = numberValue(*value);
      }
      level = std::min(std::max(level, 1.0), 3.0);
      out_.write(std::string_view("###", static_cast<std::size_t>(level)));
      out_.write(" ");
      pushChildren(childList(node), 0, Exit::Heading);
    } else if (type == "bulletList" || type == "orderedList") {
      const Json* items = childList(node);
      if (!items || items->empty()) return;
      Frame frame;
      frame.kind = Frame::Kind::ListItems;
      frame.list = items;
      frame.depth = depth;
      frame.marker = type == "bulletList" ? "-" : "1.";
      stack_.push_back(frame);
    } else if (type == "blockquote") {
      out_.write("> ");
      out_.openRegion(0, true);
      pushChildren(childList(node), depth, Exit::Quote);
    } else if (type == "codeBlock") {
      // The code is its children's texts joined; it is looked at as a whole for the fence.
      std::string joined;
      std::string_view code;
      if (const Json* children = childList(node)) {
        std::size_t texts = 0;
        for (const Json& child : *children) {
          const Json* text = member(child, "text");
          if (!text || !text->is_string()) continue;
          if (texts++ == 0) {
            code = text->get_ref<const std::string&>();
          } else {
            if (texts == 2) joined.assign(code);
            joined += text->get_ref<const std::string&>();
          }
        }
        if (texts > 1) code = joined;
      }
      const std::string fence(flavor_ == MarkdownFlavor::CommonMark ? fenceLengthFor(code) : 3, '`');
      out_.write("\n");
      out_.write(fence);
      const Json* attrs = member(node, "attrs");
      if (const Json* language = attrs ? member(*attrs, "language") : nullptr; language && language->is_string()) {
        out_.write(language->get_ref<const std::string&>());
      }
      out_.write("\n");
      out_.write(code);
      out_.write("\n");
      out_.write(fence);
      out_.write("\n\n");
    } else if (type == "horizontalRule") {
      out_.write("\n---\n");
    } else if (type == "hardBreak") {
      out_.write("  \n");
    } else if (type == "text") {
      writeText(node, out_);
    } else {
      pushChildren(childList(node), 0, Exit::Nothing);
    }
  }

  void finishBlock(Exit exit, std::size_t startWritten) {
    switch (exit) {
      case Exit::Nothing: break;
      case Exit::Paragraph:
        out_.endParagraphText();
        if (out_.written() == startWritten) out_.write("&nbsp;");
        out_.write("\n\n");
        break;
      case Exit::Heading: out_.write("\n"); break;
      case Exit::Quote:
        out_.closeRegion();
        out_.write("\n");
        break;
    }
  }

  MarkdownWriter& out_;
  MarkdownFlavor flavor_;
  std::vector<Frame> stack_;
};

// ---- grid section -----------------------------------------------------------------------------

bool isCellScalar(const Json& v) { return v.is_null() || v.is_string() || v.is_number() || v.is_boolean(); }

bool optionalString(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return !value || value->is_string();
}

bool isUsableCell(const Json& cell) {
  if (!cell.is_object()) return false;
  const Json* address = member(cell, "address");
  if (!address || !address->is_string()) return false;
  for (const char* name : {"raw_value", "computed_value"}) {
    const Json* value = member(cell, name);
    if (value && !isCellScalar(*value)) return false;
  }
  return optionalString(cell, "formula") && optionalString(cell, "display_format");
}

bool isUsableSheet(const Json& sheet) {
  if (!sheet.is_object()) return false;
  const Json* id = member(sheet, "sheet_id");
  const Json* cells = member(sheet, "cells");
  if (!id || !id->is_string() || !optionalString(sheet, "name") || !cells || !cells->is_array()) return false;
  return std::all_of(cells->begin(), cells->end(), isUsableCell);
}

bool isUsableIssue(const Json& issue) {
  if (!issue.is_object()) return false;
  for (const char* name : {"code", "sheet_id", "address", "message"}) {
    if (!optionalString(issue, name)) return false;
  }
  return true;
}

bool isUsableEvaluation(const Json* evaluation) {
  if (!evaluation || !evaluation->is_object()) return false;
  const Json* gridId = member(*evaluation, "grid_id");
  const Json* sheets = member(*evaluation, "sheets");
  if (!gridId || !gridId->is_string() || !sheets || !sheets->is_array()) return false;
  if (!std::all_of(sheets->begin(), sheets->end(), isUsableSheet)) return false;
  if (const Json* report = member(*evaluation, "validation_report")) {
    if (!report->is_object()) return false;
    if (const Json* issues = member(*report, "issues")) {
      if (!issues->is_array() || !std::all_of(issues->begin(), issues->end(), isUsableIssue)) return false;
    }
  }
  return true;
}

// What JavaScript's String() gives for the scalar kinds a report may hold; fallback for
// absent and null values.
std::string scalarText(const Json* value, std::string_view fallback) {
  if (!value || value->is_null()) return std::string(fallback);
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_number()) return formatJsNumber(value->get<double>());
  if (value->is_object()) return "[object Object]";
  std::string joined;  // an array: its elements joined with ","
  bool first = true;
  for (const Json& element : *value) {
    if (!first) joined += ',';
    first = false;
    if (!element.is_null()) joined += scalarText(&element, "");
  }
  return joined;
}

std::string oneLine(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      flat += ' ';
      ++i;
    } else if (text[i] == '\n') {
      flat += ' ';
    } else {
      flat += text[i];
    }
  }
  return jsTrim(flat);
}

std::string escapeTableCell(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '|') {
      escaped += "\\|";
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      escaped += "<br>";
      ++i;
    } else if (c == '\n') {
      escaped += "<br>";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Column letters and row numbers compared by value without converting them to numbers, so
// addresses of any length order correctly: a longer text is the larger value.
bool lessByValue(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool splitCellAddress(const std::string& address, std::string& column, std::string& row) {
  std::size_t letters = 0;
  while (letters < address.size() && address[letters] >= 'A' && address[letters] <= 'Z') ++letters;
  if (letters == 0 || letters == address.size() || address[letters] < '1' || address[letters] > '9') return false;
  for (std::size_t i = letters; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') return false;
  }
  column = address.substr(0, letters);
  row = address.substr(letters);
  return true;
}

std::string cellText(const Json& cell) {
  const std::string format = stringMember(cell, "display_format");
  const Json* formula = member(cell, "formula");
  if (formula && formula->is_string() && !formula->get_ref<const std::string&>().empty()) {
    const std::string value = formatExportCellValue(member(cell, "computed_value"), format);
    std::string text = value.empty() ? formula->get<std::string>() : value + " (" + formula->get<std::string>() + ")";
    const Json* status = member(cell, "status");
    const Json* errorCode = member(cell, "error_code");
    const bool hasErrorCode = errorCode && !errorCode->is_null() && !(errorCode->is_string() && errorCode->get_ref<const std::string&>().empty()) &&
                              !(errorCode->is_boolean() && !errorCode->get<bool>());
    const bool blocked = status && status->is_string() && status->get_ref<const std::string&>() == "blocked";
    if (blocked || hasErrorCode) text += " [" + (hasErrorCode ? scalarText(errorCode, "") : std::string("blocked")) + "]";
    return text;
  }
  const Json* raw = member(cell, "raw_value");
  if (raw && !raw->is_null()) return formatExportCellValue(raw, format);
  return formatExportCellValue(member(cell, "computed_value"), format);
}

void appendRow(std::vector<std::string>& lines, const std::vector<std::string>& values) {
  std::string row = "| ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) row += " | ";
    row += escapeTableCell(values[i]);
  }
  row += " |";
  lines.push_back(std::move(row));
}

// The header row ("#" and the column letters), then one row per row number: the number and the
// cell texts. Empty when the sheet has no cell with a usable address.
std::vector<std::vector<std::string>> sheetTable(const Json& sheet) {
  std::vector<std::vector<std::string>> table;
  std::map<std::string, const Json*> cellsByAddress;
  std::vector<std::string> columns, rows;
  for (const Json& cell : sheet.at("cells")) {
    const std::string address = toUpperFull(jsTrim(cell.at("address").get_ref<const std::string&>()));
    std::string column, row;
    if (!splitCellAddress(address, column, row)) continue;
    cellsByAddress[address] = &cell;
    columns.push_back(std::move(column));
    rows.push_back(std::move(row));
  }
  if (cellsByAddress.empty()) return table;
  for (auto* list : {&columns, &rows}) {
    std::sort(list->begin(), list->end(), lessByValue);
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  table.reserve(rows.size() + 1);
  std::vector<std::string> header{"#"};
  header.insert(header.end(), columns.begin(), columns.end());
  table.push_back(std::move(header));
  for (const std::string& row : rows) {
    std::vector<std::string> values{row};
    values.reserve(columns.size() + 1);
    for (const std::string& column : columns) {
      auto found = cellsByAddress.find(column + row);
      values.push_back(found == cellsByAddress.end() ? std::string() : cellText(*found->second));
    }
    table.push_back(std::move(values));
  }
  return table;
}

std::string issueLine(const Json& issue) {
  std::string text;
  const std::string address = stringMember(issue, "address");
  if (!address.empty()) text += address + ": ";
  const Json* message = member(issue, "message");
  const Json* code = member(issue, "code");
  if (message) text += message->get<std::string>();
  else if (code) text += code->get<std::string>();
  else text += "Issue";
  const std::string codeText = stringMember(issue, "code");
  const std::string messageText = stringMember(issue, "message");
  if (!codeText.empty() && !messageText.empty()) text += " (" + codeText + ")";
  return oneLine(text);
}

// The issue lines of a grid, grouped by sheet once: an issue without a sheet is listed under every
// sheet, the others under theirs, each list in the report's order.
class IssuesBySheet {
 public:
  explicit IssuesBySheet(const Json* issues) {
    if (!issues) return;
    lines_.reserve(issues->size());
    for (const Json& issue : *issues) {
      const std::size_t index = lines_.size();
      lines_.push_back(issueLine(issue));
      std::string sheet = stringMember(issue, "sheet_id");
      if (sheet.empty()) {
        everySheet_.push_back(index);
      } else {
        bySheet_[std::move(sheet)].push_back(index);
      }
    }
  }

  // The issue texts listed under a sheet.
  std::vector<std::string> forSheet(const std::string& sheetId) const {
    static const std::vector<std::size_t> kNone;
    auto found = bySheet_.find(sheetId);
    const std::vector<std::size_t>& own = found == bySheet_.end() ? kNone : found->second;
    std::vector<std::string> texts;
    texts.reserve(own.size() + everySheet_.size());
    // Both lists are in report order; merging them keeps it.
    std::size_t a = 0, b = 0;
    while (a < everySheet_.size() || b < own.size()) {
      const bool takeShared = b >= own.size() || (a < everySheet_.size() && everySheet_[a] < own[b]);
      texts.push_back(lines_[takeShared ? everySheet_[a++] : own[b++]]);
    }
    return texts;
  }

 private:
  std::vector<std::string> lines_;
  std::vector<std::size_t> everySheet_;
  std::unordered_map<std::string, std::vector<std::size_t>> bySheet_;
};

}  // namespace

std::string renderBodyMarkdown(const Json& body, MarkdownFlavor flavor) {
  MarkdownWriter out;
  BodyRenderer(out, flavor).render(body);
  return std::move(out).finish();
}

std::string escapeParagraphBlockStarts(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  escapeBlockStarts(text, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

std::size_t codeFenceLength(std::string_view code) { return fenceLengthFor(code); }

std::string formatExportCellValue(const Json* value, std::string_view displayFormat) {
  if (!value || value->is_null()) return "";
  if (value->is_boolean()) return value->get<bool>() ? "TRUE" : "FALSE";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) {
    const double number = value->get<double>();
    if (displayFormat == kDisplayFormatCurrencyKrw) return "KRW " + formatGridNumber(number);
    if (displayFormat == kDisplayFormatCurrencyUsd) return "$" + formatGridNumber(number);
    if (displayFormat == kDisplayFormatPercent) return formatGridNumber(number * 100) + "%";
    return std::isfinite(number) ? formatJsNumber(number) : "NaN";
  }
  return stringifyJson(*value);
}

std::vector<ExportGrid> collectExportGrids(const Json& document) {
  std::vector<ExportGrid> result;
  const Json* meta = member(document, "meta_json");
  const Json* preview = meta ? member(*meta, "json_grid_preview") : nullptr;
  const Json* grids = preview && preview->is_object() ? member(*preview, "grids") : nullptr;
  if (!grids || !grids->is_array()) return result;

  for (const Json& entry : *grids) {
    if (!entry.is_object()) continue;
    const Json* evaluationValue = member(entry, "evaluation");
    if (!isUsableEvaluation(evaluationValue)) continue;
    const Json& evaluation = *evaluationValue;
    const Json* summaryValue = member(entry, "summary");
    const std::string summary = summaryValue && summaryValue->is_string() ? summaryValue->get<std::string>() : "";
    ExportGrid grid;
    std::string name = jsTrim(std::string_view(summary).substr(0, summary.find(':')));
    if (name.empty()) name = evaluation.at("grid_id").get<std::string>();
    if (name.empty()) name = "Table " + std::to_string(result.size() + 1);
    grid.name = oneLine(name);
    if (!summary.empty()) grid.summary = oneLine(summary);
    const Json* report = member(evaluation, "validation_report");
    const Json* audit = member(evaluation, "calculation_audit");
    grid.status = "Status: " + scalarText(report ? member(*report, "status") : nullptr, "ok") + " | " +
                  scalarText(audit ? member(*audit, "formula_count") : nullptr, "0") + " formulas | " +
                  scalarText(audit ? member(*audit, "blocked_cell_count") : nullptr, "0") + " blocked cells";

    const IssuesBySheet issues(report ? member(*report, "issues") : nullptr);
    const Json& sheets = evaluation.at("sheets");
    grid.sheets.reserve(sheets.size());
    for (std::size_t k = 0; k < sheets.size(); ++k) {
      const Json& sheet = sheets[k];
      const std::string sheetId = sheet.at("sheet_id").get<std::string>();
      ExportGridSheet out;
      if (sheets.size() > 1) {
        const Json* sheetName = member(sheet, "name");
        std::string label = sheetName ? sheetName->get<std::string>() : sheetId;
        if (!sheetName && !member(sheet, "sheet_id")) label = "Sheet " + std::to_string(k + 1);
        out.heading = oneLine(label);
      }
      out.table = sheetTable(sheet);
      out.issues = issues.forSheet(sheetId);
      grid.sheets.push_back(std::move(out));
    }
    result.push_back(std::move(grid));
  }
  return result;
}

std::string renderGridSection(const Json& document) {
  const std::vector<ExportGrid> grids = collectExportGrids(document);
  if (grids.empty()) return "";
  std::vector<std::string> lines{std::string("## ") + kGridSectionTitle};
  for (const ExportGrid& grid : grids) {
    lines.push_back("");
    lines.push_back("### " + grid.name);
    lines.push_back("");
    if (grid.summary) {
      lines.push_back(*grid.summary);
      lines.push_back("");
    }
    lines.push_back(grid.status);
    lines.push_back("");
    for (const ExportGridSheet& sheet : grid.sheets) {
      if (sheet.heading) {
        lines.push_back("#### " + *sheet.heading);
        lines.push_back("");
      }
      if (!sheet.table.empty()) {
        appendRow(lines, sheet.table.front());
        appendRow(lines, std::vector<std::string>(sheet.table.front().size(), "---"));
        for (std::size_t r = 1; r < sheet.table.size(); ++r) appendRow(lines, sheet.table[r]);
        lines.push_back("");
      }
      if (!sheet.issues.empty()) {
        lines.push_back("Issues:");
        for (const std::string& issue : sheet.issues) lines.push_back("- " + issue);
        lines.push_back("");
      }
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return jsTrim(text);
}

std::string renderExportMarkdown(const Json& document, MarkdownFlavor flavor) {
  const Json* body = member(document, "body_json");
  std::string body_text = body ? renderBodyMarkdown(*body, flavor) : std::string();
  std::string grid = renderGridSection(document);
  if (body_text.empty()) return grid;
  if (grid.empty()) return body_text;
  return body_text + "\n\n" + grid;
}

// The lines of a Markdown text, split at LF with a CR before it dropped.
std::vector<std::string_view> splitMarkdownLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

}  // namespace liro
