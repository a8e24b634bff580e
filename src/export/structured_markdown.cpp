#include "export/structured_markdown.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "export/markdown_export.h"
#include "model/content_tree.h"

namespace liro {
namespace {

// ---- characters as the Markdown parser classes them ---------------------------------------------

// Whether emphasis delimiters may open or close depends on what stands on either side of them:
// white space, punctuation or anything else. The start and end of a line count as white space.
enum class CharClass { Space, Punct, Other };

bool isAsciiPunct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

CharClass classOf(char32_t c) {
  if (c < 0x80) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return CharClass::Space;
    return isAsciiPunct(c) ? CharClass::Punct : CharClass::Other;
  }
  if (u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR) return CharClass::Space;
  return u_ispunct(static_cast<UChar32>(c)) ? CharClass::Punct : CharClass::Other;
}

std::string numericReference(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "&#x%X;", static_cast<unsigned>(c));
  return buffer;
}

// The first code point of a UTF-8 text.
char32_t firstCodePoint(std::string_view text) {
  std::size_t i = 0;
  return nextCodePoint(text, i);
}

std::size_t longestRun(std::string_view text, char c) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char x : text) {
    run = x == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

const Json* contentOf(const Json& node) {
  const Json* content = member(node, "content");
  return content && content->is_array() ? content : nullptr;
}

std::string typeOf(const Json& node) { return content_tree::typeOf(node); }

bool isHardBreak(const Json& node) { return content_tree::isType(node, "hardBreak"); }

// True when a textblock holds text (line breaks alone draw nothing).
bool hasText(const Json& node) {
  const Json* content = contentOf(node);
  if (!content) return false;
  for (const Json& child : *content) {
    if (!isHardBreak(child)) return true;
  }
  return false;
}

// ---- inline content ---------------------------------------------------------------------------

// The marks a text carries, as the writer opens and closes them.
struct TextMarks {
  bool bold = false, italic = false, strike = false, underline = false, code = false;
  const Json* link = nullptr;  // the link mark's attrs
};

TextMarks marksOf(const Json& text) {
  TextMarks marks;
  const Json* list = member(text, "marks");
  if (!list || !list->is_array()) return marks;
  for (const Json& mark : *list) {
    const std::string type = typeOf(mark);
    if (type == "bold") marks.bold = true;
    else if (type == "italic") marks.italic = true;
    else if (type == "strike") marks.strike = true;
    else if (type == "underline") marks.underline = true;
    else if (type == "code") marks.code = true;
    else if (type == "link") marks.link = member(mark, "attrs");
  }
  return marks;
}

enum class MarkKind { Link, Bold, Italic, Strike, Underline };

struct OpenMark {
  MarkKind kind;
  char delimiter = 0;          // '*', '_' or '~' for the emphasis marks
  const Json* link = nullptr;  // the link's attrs
};

bool holds(const TextMarks& marks, const OpenMark& open) {
  switch (open.kind) {
    case MarkKind::Link: return marks.link && *marks.link == *open.link;
    case MarkKind::Bold: return marks.bold;
    case MarkKind::Italic: return marks.italic;
    case MarkKind::Strike: return marks.strike;
    case MarkKind::Underline: return marks.underline;
  }
  return false;
}

std::string stringAttr(const Json* attrs, const char* name) {
  const Json* value = attrs ? member(*attrs, name) : nullptr;
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Text with a backslash before each of `special`, and line breaks written as references (a link
// destination or title cannot hold them as they are).
std::string escapedLinkPart(std::string_view text, std::string_view special) {
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else if (c == '\n' || c == '\r') {
      out += c == '\n' ? "&#10;" : "&#13;";
    } else {
      out += c;
    }
  }
  return out;
}

// A link destination between < and >, where only <, >, \ and references need care.
std::string escapedDestination(std::string_view href) { return escapedLinkPart(href, "<>\\&"); }

std::string escapedTitle(std::string_view title) { return escapedLinkPart(title, "\"\\&"); }

// Writes the inline content of one textblock as lines of Markdown. Text is escaped wherever it
// could be read as markup; emphasis delimiters are placed so that they open and close where the
// marks begin and end, writing a neighbouring character as a numeric reference where the
// delimiter would otherwise not count.
class InlineWriter {
 public:
  // `blockStarts`: escape what would begin another block at the start of a line (paragraphs
  // and setext headings; an ATX heading's text follows its marker). `heading`: escape every
  // "#", which could close an ATX heading. `breaksAsSpaces`: line breaks become spaces.
  InlineWriter(bool blockStarts, bool heading, bool breaksAsSpaces)
      : blockStarts_(blockStarts), heading_(heading), breaksAsSpaces_(breaksAsSpaces) {}

  std::vector<std::string> render(const Json* content) {
    if (content) {
      std::size_t end = content->size();
      while (end > 0 && isHardBreak((*content)[end - 1])) --end;  // a break at the end draws nothing
      for (std::size_t i = 0; i < end; ++i) {
        const Json& node = (*content)[i];
        if (isHardBreak(node)) {
          if (breaksAsSpaces_) {
            textNode(" ", marksOf(Json::object()));
          } else {
            closeAll();
            endLine(true);
          }
          continue;
        }
        const Json* text = member(node, "text");
        if (!text || !text->is_string() || text->get_ref<const std::string&>().empty()) continue;
        const TextMarks marks = marksOf(node);
        if (marks.code) codeSpan(text->get_ref<const std::string&>());
        else textNode(text->get_ref<const std::string&>(), marks);
      }
    }
    closeAll();
    endLine(false);
    return std::move(lines_);
  }

 private:
  // A delimiter or other markup about to be written.
  struct Token {
    std::string text;
    char delimiter = 0;  // emphasis delimiter character, or 0 for other markup
    bool opens = false;
  };

  CharClass lastClass() const {
    if (buf_.empty()) return CharClass::Space;
    std::size_t i = buf_.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(buf_[i]) & 0xC0) == 0x80) --i;
    std::size_t at = i;
    return classOf(nextCodePoint(buf_, at));
  }

  // Writes the last character again as a numeric reference (it is a plain character of text:
  // all markup ends in punctuation).
  void lastAsReference() {
    if (plainEnd_ != buf_.size() || buf_.empty()) return;
    std::size_t at = lastPlainStart_;
    const char32_t c = nextCodePoint(buf_, at);
    buf_.resize(lastPlainStart_);
    buf_ += numericReference(c);
    plainEnd_ = std::string::npos;
  }

  void writeTokens(std::vector<Token>& tokens, CharClass contentClass, bool& referenceFirst) {
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      Token& token = tokens[k];
      if (token.delimiter) {
        const bool last = k + 1 == tokens.size();
        CharClass next = last ? contentClass : CharClass::Punct;
        if (token.opens) {
          // The delimiter must be left-flanking: no white space after it, and punctuation after
          // it only with white space or punctuation before it. "_" needs the latter always.
          if (next == CharClass::Space) {
            referenceFirst = true;
            next = CharClass::Punct;
          }
          if ((next == CharClass::Punct || token.delimiter == '_') && lastClass() == CharClass::Other) lastAsReference();
        } else {
          // Right-flanking: no white space before it, and punctuation before it only with
          // white space or punctuation after it.
          CharClass before = lastClass();
          if (before == CharClass::Space) {
            lastAsReference();
            before = CharClass::Punct;
          }
          if ((before == CharClass::Punct || token.delimiter == '_') && next == CharClass::Other) {
            if (last) referenceFirst = true;
          }
        }
      }
      buf_ += token.text;
    }
  }

  // The class the first character of a text will have as written.
  CharClass firstClassOf(std::string_view text) const {
    const char32_t c = firstCodePoint(text);
    if (c < 0x80 && (alwaysEscaped(static_cast<char>(c)) || (buf_.empty() && startsBlock(text)))) {
      return CharClass::Punct;
    }
    return classOf(c);
  }

  static bool alwaysEscaped(char c) {
    switch (c) {
      case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '&': case '|': case '~': case '@':
        return true;
      default: return false;
    }
  }

  // True when the text at the start of a line would begin a block.
  bool startsBlock(std::string_view text) const {
    if (!blockStarts_) return false;
    switch (text[0]) {
      case '#': case '>': case '-': case '+': case '=': return true;
      default: break;
    }
    return false;
  }

  void textNode(const std::string& text, const TextMarks& marks) {
    // Close what the text does not carry, from the innermost mark out, then open what it adds.
    std::size_t keep = 0;
    while (keep < open_.size() && holds(marks, open_[keep])) ++keep;
    std::vector<Token> tokens;
    while (open_.size() > keep) {
      tokens.push_back(closer(open_.back()));
      open_.pop_back();
    }
    auto opened = [&](MarkKind kind) {
      for (const OpenMark& open : open_) {
        if (open.kind == kind) return true;
      }
      return false;
    };
    auto open = [&](MarkKind kind, const Json* link = nullptr) {
      OpenMark mark{kind, 0, link};
      Token token;
      token.opens = true;
      const char previous = !tokens.empty() ? tokens.back().delimiter : '\0';
      switch (kind) {
        case MarkKind::Link: token.text = "["; break;
        case MarkKind::Underline: token.text = "<u>"; break;
        case MarkKind::Strike:
          mark.delimiter = '~';
          token.text = "~~";
          break;
        default: {
          // Each open emphasis has its own character, and a delimiter never stands next to one of
          // the same character: a run could otherwise close or join the wrong one.
          bool starInUse = previous == '*';
          for (const OpenMark& other : open_) starInUse = starInUse || other.delimiter == '*';
          mark.delimiter = starInUse ? '_' : '*';
          token.text = std::string(kind == MarkKind::Bold ? 2 : 1, mark.delimiter);
        }
      }
      token.delimiter = mark.delimiter;
      tokens.push_back(std::move(token));
      open_.push_back(mark);
    };
    if (marks.link && !opened(MarkKind::Link)) open(MarkKind::Link, marks.link);
    if (marks.bold && !opened(MarkKind::Bold)) open(MarkKind::Bold);
    if (marks.italic && !opened(MarkKind::Italic)) open(MarkKind::Italic);
    if (marks.strike && !opened(MarkKind::Strike)) open(MarkKind::Strike);
    if (marks.underline && !opened(MarkKind::Underline)) open(MarkKind::Underline);

    bool referenceFirst = false;
    if (!tokens.empty() && tokens.front().text == "[" && plainEnd_ == buf_.size() && !buf_.empty() && buf_.back() == '!') {
      // "![" would begin an image.
      buf_.insert(buf_.size() - 1, "\\");
      plainEnd_ = std::string::npos;
    }
    writeTokens(tokens, firstClassOf(text), referenceFirst);
    writeText(text, referenceFirst);
  }

  Token closer(const OpenMark& mark) const {
    Token token;
    switch (mark.kind) {
      case MarkKind::Link: {
        token.text = "](<" + escapedDestination(stringAttr(mark.link, "href")) + ">";
        const Json* title = mark.link ? member(*mark.link, "title") : nullptr;
        if (title && title->is_string() && !title->get_ref<const std::string&>().empty()) {
          token.text += " \"" + escapedTitle(title->get_ref<const std::string&>()) + "\"";
        }
        token.text += ")";
        break;
      }
      case MarkKind::Underline: token.text = "</u>"; break;
      case MarkKind::Strike: token.text = "~~"; break;
      default: token.text = std::string(mark.kind == MarkKind::Bold ? 2 : 1, mark.delimiter);
    }
    token.delimiter = mark.delimiter;
    return token;
  }

  void closeAll() {
    if (open_.empty()) return;
    std::vector<Token> tokens;
    while (!open_.empty()) {
      tokens.push_back(closer(open_.back()));
      open_.pop_back();
    }
    bool ignored = false;
    // After the last closer comes a line end or a line break's backslash: either will do.
    writeTokens(tokens, CharClass::Space, ignored);
  }

  void codeSpan(const std::string& code) {
    // Code spans take no escapes: a backtick run longer than any inside, and a space on each side
    // where the code begins or ends with a backtick, or with a space at both ends.
    const std::size_t run = longestRun(code, '`') + 1;
    const bool allSpaces = code.find_first_not_of(' ') == std::string::npos;
    const bool pad = code.front() == '`' || code.back() == '`' || (!allSpaces && code.front() == ' ' && code.back() == ' ');
    const std::string fence(run, '`');
    buf_ += fence;
    if (pad) buf_ += ' ';
    buf_ += code;
    if (pad) buf_ += ' ';
    buf_ += fence;
  }

  void plain(std::string_view bytes, std::size_t start) {
    lastPlainStart_ = start;
    buf_.append(bytes);
    plainEnd_ = buf_.size();
  }

  void writeText(std::string_view text, bool referenceFirst) {
    std::size_t i = 0;
    // At the start of a line: what would begin a block, or leading white space that the line
    // would lose.
    if (buf_.empty() && !text.empty()) {
      const char c = text[0];
      if (c == ' ' || c == '\t') {
        buf_ += c == ' ' ? "&#32;" : "&#9;";
        i = 1;
        referenceFirst = false;
      } else if (startsBlock(text)) {
        buf_ += '\\';
        buf_ += c;
        i = 1;
        referenceFirst = false;
      } else if (blockStarts_ && c >= '0' && c <= '9') {
        // "1." or "1)" would begin an ordered list item.
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits < text.size() && (text[digits] == '.' || text[digits] == ')')) {
          buf_.append(text.substr(0, digits));
          buf_ += '\\';
          buf_ += text[digits];
          i = digits + 1;
          referenceFirst = false;
        }
      }
    }
    if (referenceFirst && i < text.size()) {
      std::size_t at = i;
      const char32_t c = nextCodePoint(text, at);
      if (c < 0x80 && alwaysEscaped(static_cast<char>(c))) {
        buf_ += '\\';
        buf_ += static_cast<char>(c);
      } else {
        buf_ += numericReference(c);
      }
      i = at;
    }
    while (i < text.size()) {
      const char c = text[i];
      const std::size_t start = buf_.size();
      if (alwaysEscaped(c) || (heading_ && c == '#')) {
        buf_ += '\\';
        buf_ += c;
        ++i;
        continue;
      }
      if (c == ':' && text.substr(i + 1, 2) == "//") {
        // A web address would be linked.
        buf_ += "\\:";
        ++i;
        continue;
      }
      if (c == '.' && i >= 3 && (text[i - 1] | 0x20) == 'w' && (text[i - 2] | 0x20) == 'w' && (text[i - 3] | 0x20) == 'w') {
        buf_ += "\\.";
        ++i;
        continue;
      }
      std::size_t next = i;
      nextCodePoint(text, next);
      plain(text.substr(i, next - i), start);
      i = next;
    }
  }

  // Ends the line: white space at its end would be lost, so the last character, if it is one,
  // is written as a reference. With a line break, a backslash ends the line.
  void endLine(bool lineBreak) {
    if (plainEnd_ == buf_.size() && !buf_.empty() && (buf_.back() == ' ' || buf_.back() == '\t')) lastAsReference();
    if (lineBreak) {
      buf_ += '\\';
      lines_.push_back(std::move(buf_));
      buf_.clear();
      plainEnd_ = std::string::npos;
    } else if (!buf_.empty() || lines_.empty()) {
      lines_.push_back(std::move(buf_));
      buf_.clear();
    }
  }

  bool blockStarts_;
  bool heading_;
  bool breaksAsSpaces_;
  std::vector<std::string> lines_;
  std::string buf_;
  std::vector<OpenMark> open_;
  std::size_t lastPlainStart_ = 0;
  std::size_t plainEnd_ = std::string::npos;  // where the last plain character ends
};

// ---- blocks -----------------------------------------------------------------------------------

class BlockWriter {
 public:
  std::string take() {
    while (!out_.empty() && out_.back() == '\n') out_.pop_back();
    return std::move(out_);
  }

  // The blocks of a container, kept apart by an empty line. In a list item a list may follow its
  // paragraph directly, as a list that can interrupt a paragraph does.
  void blocks(const Json* content, bool inItem) {
    if (!content) return;
    const Json* previous = nullptr;
    bool alternated = false;  // the previous list's markers were the alternate ones
    for (const Json& child : *content) {
      if (!renders(child)) continue;
      if (previous) {
        const bool follows = inItem && typeOf(*previous) == "paragraph" && interruptsParagraph(child);
        if (!follows) line("");
      }
      alternated = previous && typeOf(*previous) == typeOf(child) && !alternated;
      block(child, alternated);
      previous = &child;
    }
  }

 private:
  struct Level {
    std::string first;
    std::string rest;
    bool usedFirst = false;
    bool item = false;
  };

  static bool renders(const Json& node) {
    const std::string type = typeOf(node);
    if (type == "paragraph") return hasText(node);
    return !type.empty();
  }

  static bool interruptsParagraph(const Json& node) {
    const std::string type = typeOf(node);
    if (type != "bulletList" && type != "orderedList") return false;
    if (type == "orderedList") {
      const Json* attrs = member(node, "attrs");
      const Json* start = attrs ? member(*attrs, "start") : nullptr;
      if (!start || !start->is_number_integer() || start->get<long long>() != 1) return false;
    }
    const Json* items = contentOf(node);
    if (!items || items->empty()) return false;
    const Json* itemContent = contentOf(items->front());
    return itemContent && !itemContent->empty() && hasText(itemContent->front());
  }

  void line(std::string_view text) {
    std::string prefix;
    for (Level& level : levels_) {
      prefix += level.usedFirst ? level.rest : level.first;
      level.usedFirst = true;
    }
    if (text.empty()) {
      while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
    }
    out_ += prefix;
    out_ += text;
    out_ += '\n';
  }

  bool onItemMarkerLine() const { return !levels_.empty() && levels_.back().item && !levels_.back().usedFirst; }

  void block(const Json& node, bool sameKindBefore) {
    const std::string type = typeOf(node);
    const Json* attrs = member(node, "attrs");
    if (type == "paragraph") {
      for (const std::string& text : InlineWriter(true, false, false).render(contentOf(node))) line(text);
    } else if (type == "heading") {
      const Json* levelValue = attrs ? member(*attrs, "level") : nullptr;
      long long level = levelValue && levelValue->is_number_integer() ? levelValue->get<long long>() : 1;
      level = std::clamp<long long>(level, 1, 6);
      bool breaks = false;
      if (const Json* content = contentOf(node)) {
        for (std::size_t i = 0; i + 1 < content->size(); ++i) breaks = breaks || isHardBreak((*content)[i]);
      }
      if (breaks && level <= 2 && hasText(node)) {
        // Only a setext heading spans lines.
        for (const std::string& text : InlineWriter(true, true, false).render(contentOf(node))) line(text);
        line(level == 1 ? "===" : "---");
      } else {
        const std::string marker(static_cast<std::size_t>(level), '#');
        const std::vector<std::string> text = InlineWriter(false, true, true).render(contentOf(node));
        line(text.empty() || text.front().empty() ? marker : marker + " " + text.front());
      }
    } else if (type == "codeBlock") {
      const Json* languageValue = attrs ? member(*attrs, "language") : nullptr;
      const std::string language =
          languageValue && languageValue->is_string() ? languageValue->get<std::string>() : std::string();
      std::string code;
      if (const Json* content = contentOf(node)) {
        for (const Json& child : *content) {
          const Json* text = member(child, "text");
          if (text && text->is_string()) code += text->get_ref<const std::string&>();
        }
      }
      const char fenceChar = language.find('`') == std::string::npos ? '`' : '~';
      const std::string fence(std::max<std::size_t>(3, longestRun(code, fenceChar) + 1), fenceChar);
      std::string info;
      for (char c : language) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
          info += "&#" + std::to_string(static_cast<int>(c)) + ";";
        } else if (c == '\\' || c == '&') {
          info += '\\';
          info += c;
        } else {
          info += c;
        }
      }
      line(fence + info);
      if (!code.empty()) {
        for (std::string_view text : splitMarkdownLines(code)) line(text);
      }
      line(fence);
    } else if (type == "horizontalRule") {
      // On a list item's marker line, a rule of the bullet's own character would read as a rule.
      line(onItemMarkerLine() ? "___" : "---");
    } else if (type == "blockquote") {
      levels_.push_back({"> ", "> "});
      const std::size_t before = out_.size();
      blocks(contentOf(node), false);
      if (out_.size() == before) line("");
      levels_.pop_back();
    } else if (type == "bulletList" || type == "orderedList") {
      list(node, type == "orderedList", sameKindBefore);
    } else {
      // Not a block of the editor's schema (the tree is in normal form): nothing to write.
    }
  }

  void list(const Json& node, bool ordered, bool alternate) {
    // Two lists of one kind in a row are told apart by their marker character.
    long long number = 1;
    if (ordered) {
      const Json* attrs = member(node, "attrs");
      const Json* start = attrs ? member(*attrs, "start") : nullptr;
      if (start && start->is_number_integer()) number = start->get<long long>();
      number = std::clamp<long long>(number, 0, 999999999);
    }
    const Json* items = contentOf(node);
    if (!items) return;
    for (const Json& item : *items) {
      std::string marker;
      if (ordered) {
        marker = std::to_string(number) + (alternate ? ")" : ".") + " ";
        if (number < 999999999) ++number;
      } else {
        marker = alternate ? "* " : "- ";
      }
      levels_.push_back({marker, std::string(marker.size(), ' '), false, true});
      blocks(contentOf(item), true);
      if (!levels_.back().usedFirst) line("");  // an empty item: its marker alone
      levels_.pop_back();
    }
  }

  std::vector<Level> levels_;
  std::string out_;
};

}  // namespace

std::string renderStructuredMarkdown(const Json& body) {
  Json normalized;
  BlockWriter writer;
  writer.blocks(contentOf(inNormalForm(body, normalized)), false);
  return writer.take();
}

std::string renderStructuredExportMarkdown(const Json& document) {
  const Json* body = member(document, "body_json");
  std::string text = body ? renderStructuredMarkdown(*body) : std::string();
  std::string grid = renderGridSection(document);
  if (text.empty()) return grid;
  if (grid.empty()) return text;
  return text + "\n\n" + grid;
}

}  // namespace liro
