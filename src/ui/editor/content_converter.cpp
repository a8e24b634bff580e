#include "ui/editor/content_converter.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace liro::ui {
namespace {

constexpr const char* kNextIdProperty = "liroNextContainerId";

// ---- building tree nodes ------------------------------------------------------

Json makeNode(const char* type) {
  Json node = Json::object();
  node["type"] = type;
  return node;
}

Json makeText(std::string text, const Json& marks) {
  Json node = makeNode("text");
  node["text"] = std::move(text);
  if (!marks.empty()) node["marks"] = marks;
  return node;
}

Json emptyParagraph() { return makeNode("paragraph"); }

bool isType(const Json& node, const char* type) {
  const Json* t = member(node, "type");
  return t && t->is_string() && t->get_ref<const std::string&>() == type;
}

std::string typeOf(const Json& node) { return stringMember(node, "type"); }

// ---- marks --------------------------------------------------------------------

constexpr const char* kMarkOrder[] = {"bold", "italic", "strike", "underline", "code", "link"};
constexpr int kMarkCount = 6;
constexpr int kCodeIndex = 4;
constexpr int kLinkIndex = 5;

Json linkAttributes(const Json* attrs) {
  Json out = Json::object();
  auto pick = [&](const char* key, Json fallback) {
    const Json* value = attrs ? member(*attrs, key) : nullptr;
    if (value && (value->is_string() || value->is_null())) {
      out[key] = *value;
    } else {
      out[key] = std::move(fallback);
    }
  };
  pick("href", nullptr);
  pick("target", "_blank");
  pick("rel", "noopener noreferrer nofollow");
  pick("class", nullptr);
  pick("title", nullptr);
  return out;
}

// Marks in the canonical order; code excludes all others; the first link wins.
Json canonicalMarks(const bool (&present)[kMarkCount], const Json& link) {
  Json out = Json::array();
  if (present[kCodeIndex]) {
    out.push_back(makeNode("code"));
    return out;
  }
  for (int i = 0; i < kMarkCount; ++i) {
    if (!present[i]) continue;
    Json mark = makeNode(kMarkOrder[i]);
    if (i == kLinkIndex) mark["attrs"] = link;
    out.push_back(std::move(mark));
  }
  return out;
}

Json normalizeMarks(const Json* marks) {
  bool present[kMarkCount] = {};
  Json link;
  if (marks && marks->is_array()) {
    for (const Json& mark : *marks) {
      const std::string type = typeOf(mark);
      for (int i = 0; i < kMarkCount; ++i) {
        if (type != kMarkOrder[i] || present[i]) continue;
        present[i] = true;
        if (i == kLinkIndex) link = linkAttributes(member(mark, "attrs"));
      }
    }
  }
  return canonicalMarks(present, link);
}

// ---- inline content -------------------------------------------------------------

// Collects inline nodes: merges adjacent text with equal marks, drops empty text, turns line
// breaks inside text into hardBreak nodes.
class InlineBuilder {
 public:
  void addText(std::string_view text, const Json& marks) {
    std::string run;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\n' || c == '\r') {
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        flushRun(run, marks);
        addBreak();
        continue;
      }
      if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        // U+2028 (line separator) and U+2029 (paragraph separator)
        i += 2;
        flushRun(run, marks);
        addBreak();
        continue;
      }
      if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB7 &&
          (static_cast<unsigned char>(text[i + 2]) == 0x90 || static_cast<unsigned char>(text[i + 2]) == 0x91)) {
        // U+FDD0 / U+FDD1 would be taken as frame boundaries by the text document.
        i += 2;
        run += "\xEF\xBF\xBD";
        continue;
      }
      run.push_back(text[i]);
    }
    flushRun(run, marks);
  }

  void addBreak() { nodes_.push_back(makeNode("hardBreak")); }
  bool empty() const { return nodes_.empty(); }
  Json take() {
    Json out = std::move(nodes_);
    nodes_ = Json::array();
    return out;
  }

 private:
  void flushRun(std::string& run, const Json& marks) {
    if (run.empty()) return;
    if (!nodes_.empty()) {
      Json& last = nodes_.back();
      if (isType(last, "text")) {
        const Json* lastMarks = member(last, "marks");
        const bool same = lastMarks ? (*lastMarks == marks) : marks.empty();
        if (same) {
          last["text"].get_ref<std::string&>() += run;
          run.clear();
          return;
        }
      }
    }
    nodes_.push_back(makeText(std::move(run), marks));
    run.clear();
  }

  Json nodes_ = Json::array();
};

const char* const kBlockTypes[] = {"paragraph",   "heading",  "blockquote", "bulletList",
                                   "orderedList", "listItem", "codeBlock",  "horizontalRule", "doc"};

bool isKnownBlockType(const std::string& type) {
  return std::find(std::begin(kBlockTypes), std::end(kBlockTypes), type) != std::end(kBlockTypes);
}

void collectInline(const Json& node, InlineBuilder& builder) {
  if (!node.is_object()) return;
  const std::string type = typeOf(node);
  if (type == "hardBreak") {
    builder.addBreak();
    return;
  }
  if (const Json* text = member(node, "text"); text && text->is_string()) {
    builder.addText(text->get_ref<const std::string&>(), normalizeMarks(member(node, "marks")));
  }
  if (type == "text") return;
  // Any other node inside inline content gives its own inline content.
  if (const Json* content = member(node, "content"); content && content->is_array()) {
    for (const Json& child : *content) collectInline(child, builder);
  }
}

// True when an unknown node holds block structure (rather than only text).
bool holdsBlocks(const Json& node) {
  const Json* content = member(node, "content");
  if (!content || !content->is_array()) return false;
  for (const Json& child : *content) {
    if (!child.is_object()) continue;
    const std::string type = typeOf(child);
    if (type == "text" || type == "hardBreak") continue;
    if (isKnownBlockType(type) || member(child, "content")) return true;
  }
  return false;
}

// ---- blocks ---------------------------------------------------------------------

void normalizeBlocks(const Json* content, Json& out);

void setInlineContent(Json& node, const Json* content) {
  InlineBuilder builder;
  if (content && content->is_array()) {
    for (const Json& child : *content) collectInline(child, builder);
  }
  if (!builder.empty()) node["content"] = builder.take();
}

long long integerAttribute(const Json* value, long long fallback, long long low, long long high) {
  if (!value || !value->is_number()) return fallback;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return fallback;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      if (value->get<unsigned long long>() > static_cast<unsigned long long>(high)) return high;
      return std::clamp<long long>(value->get<long long>(), low, high);
    }
    return std::clamp<long long>(value->get<long long>(), low, high);
  }
  return std::clamp<long long>(std::llround(std::clamp<double>(number, static_cast<double>(low), static_cast<double>(high))),
                               low, high);
}

Json stringOrNull(const Json* value) {
  if (value && value->is_string()) return *value;
  return nullptr;
}

// All text below a code block node, line breaks as "\n".
void collectCodeText(const Json& node, std::string& out) {
  if (!node.is_object()) return;
  if (isType(node, "hardBreak")) {
    out += '\n';
    return;
  }
  if (const Json* text = member(node, "text"); text && text->is_string()) out += text->get_ref<const std::string&>();
  if (const Json* content = member(node, "content"); content && content->is_array()) {
    for (const Json& child : *content) collectCodeText(child, out);
  }
}

// Code text as one block per line can hold it: CR LF, CR, U+2028 and U+2029 become "\n"; the
// frame-boundary noncharacters become U+FFFD.
std::string normalizeCodeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\n';
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      i += 2;
      out += '\n';
    } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB7 &&
               (static_cast<unsigned char>(text[i + 2]) == 0x90 || static_cast<unsigned char>(text[i + 2]) == 0x91)) {
      i += 2;
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Json codeBlockNode(const Json& language, const std::string& text) {
  Json node = makeNode("codeBlock");
  node["attrs"] = Json::object();
  node["attrs"]["language"] = language;
  if (!text.empty()) node["content"] = Json::array({makeText(text, Json::array())});
  return node;
}

Json normalizeListItem(const Json* content) {
  Json blocks = Json::array();
  normalizeBlocks(content, blocks);
  if (blocks.empty() || !isType(blocks.front(), "paragraph")) blocks.insert(blocks.begin(), emptyParagraph());
  Json item = makeNode("listItem");
  item["content"] = std::move(blocks);
  return item;
}

void normalizeList(const Json& node, bool ordered, Json& out) {
  Json items = Json::array();
  if (const Json* content = member(node, "content"); content && content->is_array()) {
    for (const Json& child : *content) {
      if (!child.is_object()) continue;
      if (isType(child, "listItem")) {
        items.push_back(normalizeListItem(member(child, "content")));
      } else {
        // Anything else directly in a list becomes an item of its own.
        const Json wrapped = Json::array({child});
        items.push_back(normalizeListItem(&wrapped));
      }
    }
  }
  if (items.empty()) return;  // a list without items holds nothing to show
  Json list = makeNode(ordered ? "orderedList" : "bulletList");
  if (ordered) {
    const Json* attrs = member(node, "attrs");
    list["attrs"] = Json::object();
    list["attrs"]["start"] = integerAttribute(attrs ? member(*attrs, "start") : nullptr, 1,
                                              std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    list["attrs"]["type"] = stringOrNull(attrs ? member(*attrs, "type") : nullptr);
  }
  list["content"] = std::move(items);
  out.push_back(std::move(list));
}

void normalizeBlock(const Json& node, Json& out) {
  const std::string type = typeOf(node);
  const Json* content = member(node, "content");
  const Json* attrs = member(node, "attrs");
  if (type == "paragraph") {
    Json paragraph = makeNode("paragraph");
    setInlineContent(paragraph, content);
    out.push_back(std::move(paragraph));
  } else if (type == "heading") {
    Json heading = makeNode("heading");
    heading["attrs"] = Json::object();
    heading["attrs"]["level"] = integerAttribute(attrs ? member(*attrs, "level") : nullptr, 1, 1, 6);
    setInlineContent(heading, content);
    out.push_back(std::move(heading));
  } else if (type == "blockquote") {
    Json blocks = Json::array();
    normalizeBlocks(content, blocks);
    if (blocks.empty()) blocks.push_back(emptyParagraph());
    Json quote = makeNode("blockquote");
    quote["content"] = std::move(blocks);
    out.push_back(std::move(quote));
  } else if (type == "bulletList" || type == "orderedList") {
    normalizeList(node, type == "orderedList", out);
  } else if (type == "listItem") {
    // An item outside any list gets a bullet list of its own.
    Json list = makeNode("bulletList");
    list["content"] = Json::array({node});
    normalizeList(list, false, out);
  } else if (type == "codeBlock") {
    std::string text;
    if (content && content->is_array()) {
      for (const Json& child : *content) collectCodeText(child, text);
    }
    out.push_back(codeBlockNode(stringOrNull(attrs ? member(*attrs, "language") : nullptr), normalizeCodeText(text)));
  } else if (type == "horizontalRule") {
    out.push_back(makeNode("horizontalRule"));
  } else if (type == "doc" || holdsBlocks(node)) {
    // A nested root or an unknown container: its blocks take its place.
    normalizeBlocks(content, out);
  } else {
    // An unknown leaf or text block: a paragraph of its text, or nothing when it has none.
    InlineBuilder builder;
    collectInline(node, builder);
    if (builder.empty()) return;
    Json paragraph = makeNode("paragraph");
    paragraph["content"] = builder.take();
    out.push_back(std::move(paragraph));
  }
}

void normalizeBlocks(const Json* content, Json& out) {
  if (!content || !content->is_array()) return;
  InlineBuilder stray;  // inline nodes standing among blocks are gathered into a paragraph
  auto flushStray = [&]() {
    if (stray.empty()) return;
    Json paragraph = makeNode("paragraph");
    paragraph["content"] = stray.take();
    out.push_back(std::move(paragraph));
  };
  for (const Json& child : *content) {
    if (!child.is_object()) continue;
    const std::string type = typeOf(child);
    if (type == "text" || type == "hardBreak") {
      collectInline(child, stray);
      continue;
    }
    flushStray();
    normalizeBlock(child, out);
  }
  flushStray();
}

// ---- formats used when loading ----------------------------------------------------

QString toQString(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string toStdString(const QString& text) { return text.toStdString(); }

// Real family names: the generic "monospace" is a font-configuration alias that the text
// engine does not resolve, so it only ends the list.
QStringList monospaceFamilies() {
  static const QStringList families = [] {
    QStringList out;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      const QStringList installed = QFontDatabase::families();
      QStringList wanted = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
      wanted << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("Liberation Mono") << QStringLiteral("Noto Sans Mono")
             << QStringLiteral("Noto Mono") << QStringLiteral("Menlo") << QStringLiteral("Consolas")
             << QStringLiteral("Courier New");
      for (const QString& family : wanted) {
        if (family.compare(QLatin1String("monospace"), Qt::CaseInsensitive) == 0) continue;
        if (installed.contains(family, Qt::CaseInsensitive) && !out.contains(family, Qt::CaseInsensitive)) out << family;
      }
    }
    out << QStringLiteral("monospace");
    return out;
  }();
  return families;
}

void applyMonospace(QTextCharFormat& format, const QStringList& families) {
  format.setFontFamilies(families);
  format.setFontStyleHint(QFont::TypeWriter);
  format.setFontFixedPitch(true);
}

const QColor kLinkColour(0x3b, 0x82, 0xf6);
const QColor kCodeBackground(127, 127, 127, 38);

bool isOrderedStyle(QTextListFormat::Style style) { return style <= QTextListFormat::ListDecimal; }

QTextListFormat::Style orderedStyle(const Json& type) {
  if (type.is_string()) {
    const std::string& t = type.get_ref<const std::string&>();
    if (t == "a") return QTextListFormat::ListLowerAlpha;
    if (t == "A") return QTextListFormat::ListUpperAlpha;
    if (t == "i") return QTextListFormat::ListLowerRoman;
    if (t == "I") return QTextListFormat::ListUpperRoman;
  }
  return QTextListFormat::ListDecimal;
}

int countLists(const ContainerPath& path) {
  return static_cast<int>(std::count_if(path.begin(), path.end(),
                                        [](const ContainerEntry& e) { return e.kind != ContainerEntry::Kind::Quote; }));
}

// One QTextDocument block to be created.
struct BlockPlan {
  BlockStyle kind = BlockStyle::Paragraph;
  int level = 0;
  int codeId = 0;
  const Json* language = nullptr;
  std::string codeLine;
  const Json* inlines = nullptr;
  ContainerPath path;
  int listIndex = -1;  // >= 0: the block starts an item of that list
};

struct ListPlan {
  bool ordered = false;
  long long start = 1;
  Json type;
  ContainerPath path;  // the path of its item blocks
  QTextList* created = nullptr;
};

class Flattener {
 public:
  std::vector<BlockPlan> lines;
  std::vector<ListPlan> lists;
  int nextId = 1;

  void blocks(const Json& content, const ContainerPath& path) {
    for (const Json& node : content) block(node, path);
  }

 private:
  void block(const Json& node, const ContainerPath& path) {
    const std::string type = typeOf(node);
    const Json* content = member(node, "content");
    if (type == "paragraph" || type == "heading") {
      BlockPlan line;
      if (type == "heading") {
        line.kind = BlockStyle::Heading;
        line.level = static_cast<int>(node["attrs"]["level"].get<long long>());
      }
      line.inlines = content;
      line.path = path;
      lines.push_back(std::move(line));
    } else if (type == "codeBlock") {
      std::string text;
      if (content) text = (*content)[0]["text"].get<std::string>();
      const int id = nextId++;
      std::size_t from = 0;
      while (true) {
        const std::size_t end = text.find('\n', from);
        BlockPlan line;
        line.kind = BlockStyle::Code;
        line.codeId = id;
        line.language = &node["attrs"]["language"];
        line.codeLine = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        line.path = path;
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        from = end + 1;
      }
    } else if (type == "horizontalRule") {
      BlockPlan line;
      line.kind = BlockStyle::Rule;
      line.path = path;
      lines.push_back(std::move(line));
    } else if (type == "blockquote") {
      ContainerPath inner = path;
      inner.push_back({ContainerEntry::Kind::Quote, nextId++});
      if (content) blocks(*content, inner);
    } else if (type == "bulletList" || type == "orderedList") {
      ListPlan list;
      list.ordered = type == "orderedList";
      if (list.ordered) {
        list.start = node["attrs"]["start"].get<long long>();
        list.type = node["attrs"]["type"];
      }
      list.path = path;
      list.path.push_back({list.ordered ? ContainerEntry::Kind::OrderedList : ContainerEntry::Kind::BulletList, 0});
      const int index = static_cast<int>(lists.size());
      const ContainerPath itemPath = list.path;
      lists.push_back(std::move(list));
      for (const Json& item : *content) {
        const Json& itemContent = item["content"];
        // The first child is always a paragraph (normalised): it starts the item.
        BlockPlan first;
        first.inlines = member(itemContent[0], "content");
        first.path = itemPath;
        first.listIndex = index;
        lines.push_back(std::move(first));
        for (std::size_t i = 1; i < itemContent.size(); ++i) block(itemContent[i], itemPath);
      }
    }
  }
};

QTextCharFormat markedFormat(const QTextCharFormat& base, const Json* marks, const QStringList& mono) {
  QTextCharFormat format = base;
  if (!marks) return format;
  for (const Json& mark : *marks) {
    const std::string type = typeOf(mark);
    if (type == "bold") {
      format.setFontWeight(QFont::Bold);
    } else if (type == "italic") {
      format.setFontItalic(true);
    } else if (type == "strike") {
      format.setFontStrikeOut(true);
    } else if (type == "underline") {
      format.setFontUnderline(true);
    } else if (type == "code") {
      format.setProperty(kCodeMark, true);
      format.setBackground(kCodeBackground);
      applyMonospace(format, mono);
    } else if (type == "link") {
      const Json& attrs = mark["attrs"];
      applyLinkFormat(format, attrs["href"].is_string() ? toQString(attrs["href"].get<std::string>()) : QString(),
                      toQString(stringifyJson(attrs)));
    }
  }
  return format;
}

QTextBlockFormat blockFormatFor(const BlockPlan& line) {
  QTextBlockFormat format;
  setContainerPath(format, line.path);
  // Items take their indent from the list format; other blocks from their own.
  if (line.listIndex < 0 && !line.path.empty()) format.setIndent(static_cast<int>(line.path.size()));
  std::optional<QString> language;
  if (line.language && line.language->is_string()) language = toQString(line.language->get<std::string>());
  applyBlockStyle(format, line.kind, line.level, line.codeId, language);
  return format;
}

QTextListFormat listFormatFor(const ListPlan& list) {
  std::optional<QString> type;
  if (list.type.is_string()) type = toQString(list.type.get<std::string>());
  return editorListFormat(list.ordered, static_cast<int>(list.path.size()), countLists(list.path), list.start, type);
}

void insertInlines(QTextCursor& cursor, const Json* inlines, const QTextCharFormat& base, const QStringList& mono) {
  if (!inlines) return;
  QTextCharFormat previous = base;
  for (const Json& node : *inlines) {
    if (isType(node, "hardBreak")) {
      cursor.insertText(QString(QChar::LineSeparator), previous);
    } else {
      previous = markedFormat(base, member(node, "marks"), mono);
      cursor.insertText(toQString(node["text"].get<std::string>()), previous);
    }
  }
}

// ---- reading ---------------------------------------------------------------------

Json marksFromFormat(const QTextCharFormat& format) {
  bool present[kMarkCount] = {};
  Json link;
  present[kCodeIndex] = format.boolProperty(kCodeMark) || format.fontFixedPitch();
  present[0] = format.fontWeight() >= QFont::Bold;
  present[1] = format.fontItalic();
  present[2] = format.fontStrikeOut();
  present[3] = format.fontUnderline();
  if (format.isAnchor() && (format.hasProperty(kLinkAttributes) || !format.anchorHref().isEmpty())) {
    // Anchors the widget made itself (from HTML) come underlined as a matter of style.
    if (!format.hasProperty(kLinkAttributes)) present[3] = false;
    Json stored;
    if (format.hasProperty(kLinkAttributes)) {
      try {
        stored = parseJson(toStdString(format.stringProperty(kLinkAttributes)));
      } catch (const JsonParseError&) {
        stored = Json();
      }
    }
    link = linkAttributes(&stored);
    // The anchor's href is what the widget follows; it wins unless it is empty and the stored
    // value is null.
    const QString href = format.anchorHref();
    if (!href.isEmpty() || !link["href"].is_null()) link["href"] = toStdString(href);
    present[kLinkIndex] = true;
  }
  return canonicalMarks(present, link);
}

void readInlines(const QTextBlock& block, InlineBuilder& builder) {
  for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (!fragment.isValid()) continue;
    const QTextCharFormat format = fragment.charFormat();
    QString text = fragment.text();
    if (format.objectType() != QTextFormat::NoObject || format.isImageFormat()) {
      // Embedded objects (images and the like) have no place in the tree.
      text.remove(QChar::ObjectReplacementCharacter);
      if (text.isEmpty()) continue;
    }
    builder.addText(toStdString(text), marksFromFormat(format));
  }
}

std::string codeLineOf(const QTextBlock& block) {
  QString text = block.text();
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  text.remove(QChar::ObjectReplacementCharacter);
  return toStdString(text);
}

// Rebuilds the nesting from the flat blocks, one open frame per container path entry.
class TreeBuilder {
 public:
  void add(const QTextBlock& block) {
    const QTextBlockFormat format = block.blockFormat();
    ContainerPath path = containerPath(format);
    QTextList* list = block.textList();
    if (list) {
      const ContainerEntry::Kind kind =
          isOrderedStyle(list->format().style()) ? ContainerEntry::Kind::OrderedList : ContainerEntry::Kind::BulletList;
      // A list made on a quoted or plain block nests inside what the block was in.
      if (path.empty() || path.back().kind == ContainerEntry::Kind::Quote) {
        path.push_back({kind, 0});
      } else {
        path.back().kind = kind;
      }
      // The list's indent is the depth the user sees: a list indented one step further (Tab, or
      // a nested list read from HTML) nests in the item before it; one indented less leaves the
      // lists around it. Quotes are never added or removed here.
      const std::size_t want = static_cast<std::size_t>(std::max(1, list->format().indent()));
      while (path.size() < want) path.insert(path.end() - 1, {kind, 0});
      while (path.size() > want && path.size() >= 2 && path[path.size() - 2].kind != ContainerEntry::Kind::Quote) {
        path.erase(path.end() - 2);
      }
    }

    std::size_t depth = 0;
    bool newItem = false;
    while (depth < path.size() && depth < stack_.size()) {
      Frame& frame = stack_[depth];
      const ContainerEntry& entry = path[depth];
      if (entry.kind == ContainerEntry::Kind::Quote) {
        if (!frame.quote || frame.quoteId != entry.quoteId) break;
      } else {
        if (frame.quote) break;
        if (list && depth + 1 == path.size()) {
          // The block starts an item: it joins the open list only when that is its own list
          // (or a list opened for continuation blocks, of the same kind).
          if (frame.list != list) {
            if (frame.list || frame.ordered != (entry.kind == ContainerEntry::Kind::OrderedList)) break;
            frame.list = list;
          }
          newItem = true;
        }
      }
      ++depth;
    }
    closeTo(depth);
    if (newItem) {
      Frame& frame = stack_.back();
      finishItem(frame);
      frame.item = newItemNode();
      frame.serial = ++serial_;
    }
    for (std::size_t i = depth; i < path.size(); ++i) open(path[i], i + 1 == path.size() ? list : nullptr);
    addLeaves(block, format);
  }

  Json finish() {
    closeTo(0);
    if (content_.empty()) content_.push_back(emptyParagraph());
    Json doc = makeNode("doc");
    doc["content"] = std::move(content_);
    return doc;
  }

 private:
  struct Frame {
    bool quote = false;
    int quoteId = 0;
    bool ordered = false;
    QTextList* list = nullptr;
    Json node;  // blockquote or list
    Json item;  // the open listItem of a list
    std::size_t serial = 0;
  };

  static Json newItemNode() {
    Json item = makeNode("listItem");
    item["content"] = Json::array();
    return item;
  }

  Json& target() {
    if (stack_.empty()) return content_;
    Frame& frame = stack_.back();
    return frame.quote ? frame.node["content"] : frame.item["content"];
  }
  std::size_t targetSerial() const { return stack_.empty() ? 0 : stack_.back().serial; }

  void open(const ContainerEntry& entry, QTextList* list) {
    Frame frame;
    frame.serial = ++serial_;
    if (entry.kind == ContainerEntry::Kind::Quote) {
      frame.quote = true;
      frame.quoteId = entry.quoteId;
      frame.node = makeNode("blockquote");
      frame.node["content"] = Json::array();
    } else {
      frame.ordered = entry.kind == ContainerEntry::Kind::OrderedList;
      frame.list = list;
      frame.node = makeNode(frame.ordered ? "orderedList" : "bulletList");
      if (frame.ordered) {
        frame.node["attrs"] = Json::object();
        frame.node["attrs"]["start"] = 1;
        frame.node["attrs"]["type"] = nullptr;
        if (list) {
          const QTextListFormat format = list->format();
          if (format.hasProperty(kListStart)) {
            frame.node["attrs"]["start"] = static_cast<long long>(format.property(kListStart).toLongLong());
          }
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
          else if (format.hasProperty(QTextFormat::ListStart)) {
            frame.node["attrs"]["start"] = format.start();
          }
#endif
          if (format.hasProperty(kListType)) {
            frame.node["attrs"]["type"] = toStdString(format.stringProperty(kListType));
          } else {
            switch (format.style()) {
              case QTextListFormat::ListLowerAlpha: frame.node["attrs"]["type"] = "a"; break;
              case QTextListFormat::ListUpperAlpha: frame.node["attrs"]["type"] = "A"; break;
              case QTextListFormat::ListLowerRoman: frame.node["attrs"]["type"] = "i"; break;
              case QTextListFormat::ListUpperRoman: frame.node["attrs"]["type"] = "I"; break;
              default: break;
            }
          }
        }
      }
      frame.node["content"] = Json::array();
      frame.item = newItemNode();
    }
    stack_.push_back(std::move(frame));
  }

  static void finishItem(Frame& frame) {
    Json& content = frame.item["content"];
    if (content.empty() || !isType(content.front(), "paragraph")) content.insert(content.begin(), emptyParagraph());
    frame.node["content"].push_back(std::move(frame.item));
  }

  void closeTo(std::size_t depth) {
    while (stack_.size() > depth) {
      Frame frame = std::move(stack_.back());
      stack_.pop_back();
      if (!frame.quote) finishItem(frame);
      target().push_back(std::move(frame.node));
      lastCodeId_ = 0;
    }
  }

  void push(Json node) {
    target().push_back(std::move(node));
    lastCodeId_ = 0;
  }

  void addLeaves(const QTextBlock& block, const QTextBlockFormat& format) {
    int codeId = format.hasProperty(kCodeBlockId) ? format.intProperty(kCodeBlockId) : 0;
    Json language = nullptr;
    if (codeId != 0) {
      if (format.hasProperty(kCodeLanguage)) language = toStdString(format.stringProperty(kCodeLanguage));
    } else if (format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage)) {
      // Code from the widget's own Markdown reader: consecutive lines form one block.
      codeId = -1;
      const QString name = format.stringProperty(QTextFormat::BlockCodeLanguage);
      if (!name.isEmpty()) language = toStdString(name);
    }
    if (codeId != 0) {
      std::string line = codeLineOf(block);
      Json& into = target();
      if (codeId == lastCodeId_ && lastCodeSerial_ == targetSerial() && !into.empty()) {
        Json& code = into.back();
        if (Json* text = code.contains("content") ? &code["content"][0]["text"] : nullptr) {
          text->get_ref<std::string&>() += '\n';
          text->get_ref<std::string&>() += line;
        } else {
          code["content"] = Json::array({makeText("\n" + line, Json::array())});
        }
        return;
      }
      into.push_back(codeBlockNode(language, line));
      lastCodeId_ = codeId;
      lastCodeSerial_ = targetSerial();
      return;
    }

    InlineBuilder inlines;
    readInlines(block, inlines);
    const bool rule =
        format.boolProperty(kHorizontalRule) || format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
    if (rule) {
      push(makeNode("horizontalRule"));
      // Text typed into the rule's block stays as a paragraph after the rule.
      if (inlines.empty()) return;
    }
    const int level = format.headingLevel();
    Json node;
    if (!rule && level >= 1 && level <= 6) {
      node = makeNode("heading");
      node["attrs"] = Json::object();
      node["attrs"]["level"] = level;
    } else {
      node = makeNode("paragraph");
    }
    if (!inlines.empty()) node["content"] = inlines.take();
    push(std::move(node));
  }

  Json content_ = Json::array();
  std::vector<Frame> stack_;
  std::size_t serial_ = 0;
  int lastCodeId_ = 0;
  std::size_t lastCodeSerial_ = 0;
};

int highestContainerId(const QTextDocument& document) {
  int highest = 0;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextBlockFormat format = block.blockFormat();
    highest = std::max(highest, format.intProperty(kCodeBlockId));
    for (const ContainerEntry& entry : containerPath(format)) highest = std::max(highest, entry.quoteId);
  }
  return highest;
}

}  // namespace

// ---- container paths --------------------------------------------------------------

ContainerPath containerPath(const QTextBlockFormat& format) {
  ContainerPath path;
  if (!format.hasProperty(kContainerPath)) return path;
  const QString text = format.stringProperty(kContainerPath);
  for (const QString& token : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (token == QLatin1String("b")) {
      path.push_back({ContainerEntry::Kind::BulletList, 0});
    } else if (token == QLatin1String("o")) {
      path.push_back({ContainerEntry::Kind::OrderedList, 0});
    } else if (token.startsWith(QLatin1Char('q'))) {
      bool ok = false;
      const int id = token.mid(1).toInt(&ok);
      path.push_back({ContainerEntry::Kind::Quote, ok ? id : 0});
    }
  }
  return path;
}

void setContainerPath(QTextBlockFormat& format, const ContainerPath& path) {
  if (path.empty()) {
    format.clearProperty(kContainerPath);
    return;
  }
  QString text;
  for (const ContainerEntry& entry : path) {
    if (!text.isEmpty()) text += QLatin1Char('/');
    switch (entry.kind) {
      case ContainerEntry::Kind::Quote: text += QLatin1Char('q') + QString::number(entry.quoteId); break;
      case ContainerEntry::Kind::BulletList: text += QLatin1Char('b'); break;
      case ContainerEntry::Kind::OrderedList: text += QLatin1Char('o'); break;
    }
  }
  format.setProperty(kContainerPath, text);
}

int newContainerId(QTextDocument& document) {
  const QVariant stored = document.property(kNextIdProperty);
  int next = stored.isValid() ? stored.toInt() : 0;
  next = std::max(next, highestContainerId(document) + 1);
  document.setProperty(kNextIdProperty, next + 1);
  return next;
}

// ---- styles shared with the editing commands ------------------------------------------

void applyBlockStyle(QTextBlockFormat& format, BlockStyle style, int level, int codeId,
                     const std::optional<QString>& language) {
  format.clearProperty(QTextFormat::HeadingLevel);
  format.clearProperty(kCodeBlockId);
  format.clearProperty(kCodeLanguage);
  format.clearProperty(kHorizontalRule);
  format.clearProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
  format.clearProperty(QTextFormat::BlockNonBreakableLines);
  format.clearProperty(QTextFormat::BackgroundBrush);
  format.clearProperty(QTextFormat::BlockCodeFence);
  format.clearProperty(QTextFormat::BlockCodeLanguage);
  switch (style) {
    case BlockStyle::Heading:
      format.setHeadingLevel(std::clamp(level, 1, 6));
      format.setTopMargin(level <= 2 ? 16 : 12);
      format.setBottomMargin(8);
      break;
    case BlockStyle::Code:
      format.setProperty(kCodeBlockId, codeId);
      if (language) format.setProperty(kCodeLanguage, *language);
      format.setBackground(kCodeBackground);
      // Long code lines wrap at the column like the rest of the body: the editor never
      // scrolls sideways, which would hide the start of every other line.
      format.setTopMargin(0);
      format.setBottomMargin(0);
      break;
    case BlockStyle::Rule:
      format.setProperty(kHorizontalRule, true);
      format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
      format.setTopMargin(4);
      format.setBottomMargin(4);
      break;
    case BlockStyle::Paragraph:
      format.setTopMargin(4);
      format.setBottomMargin(4);
      break;
  }
}

BlockStyle blockStyleOf(const QTextBlockFormat& format, int* level) {
  if (level) *level = 0;
  if (format.intProperty(kCodeBlockId) != 0 || format.hasProperty(QTextFormat::BlockCodeFence)) return BlockStyle::Code;
  if (format.boolProperty(kHorizontalRule) || format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
    return BlockStyle::Rule;
  }
  const int heading = format.headingLevel();
  if (heading >= 1 && heading <= 6) {
    if (level) *level = heading;
    return BlockStyle::Heading;
  }
  return BlockStyle::Paragraph;
}

qreal headingPointSize(int level, qreal basePointSize) {
  static const qreal scale[] = {2.0, 1.5, 1.25, 1.1, 1.0, 0.9};
  return basePointSize * scale[std::clamp(level, 1, 6) - 1];
}

QTextCharFormat blockBaseCharFormat(BlockStyle style, int level, qreal basePointSize, const QStringList& mono) {
  QTextCharFormat format;
  if (style == BlockStyle::Heading) {
    format.setFontPointSize(headingPointSize(level, basePointSize));
    format.setFontWeight(QFont::DemiBold);
  } else if (style == BlockStyle::Code) {
    applyMonospace(format, mono);
  }
  return format;
}

QStringList editorMonospaceFamilies() { return monospaceFamilies(); }

void applyEditorMonospace(QTextCharFormat& format) { applyMonospace(format, monospaceFamilies()); }

void applyInlineCodeFormat(QTextCharFormat& format) {
  format.setProperty(kCodeMark, true);
  format.setBackground(kCodeBackground);
  applyMonospace(format, monospaceFamilies());
}

void applyLinkFormat(QTextCharFormat& format, const QString& href, const QString& attributesJson) {
  format.setAnchor(true);
  format.setAnchorHref(href);
  format.setProperty(kLinkAttributes, attributesJson);
  format.setForeground(kLinkColour);
}

void clearLinkFormat(QTextCharFormat& format) {
  format.setAnchor(false);
  format.clearProperty(QTextFormat::AnchorHref);
  format.clearProperty(QTextFormat::AnchorName);
  format.clearProperty(kLinkAttributes);
  format.clearForeground();
}

namespace {
QTextListFormat::Style bulletStyle(int listDepth) {
  static const QTextListFormat::Style styles[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                                  QTextListFormat::ListSquare};
  return styles[std::max(0, listDepth - 1) % 3];
}
}  // namespace

QTextListFormat editorListFormat(bool ordered, int indent, int listDepth, long long start,
                                 const std::optional<QString>& type) {
  QTextListFormat format;
  format.setIndent(indent);
  if (ordered) {
    format.setStyle(orderedStyle(type ? Json(toStdString(*type)) : Json()));
    format.setProperty(kListStart, static_cast<qlonglong>(start));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    format.setStart(static_cast<int>(start));  // numbering shown from the start value
#endif
    if (type) format.setProperty(kListType, *type);
  } else {
    format.setStyle(bulletStyle(listDepth));
  }
  return format;
}

bool isOrderedListFormat(const QTextListFormat& format) { return isOrderedStyle(format.style()); }

// ---- public conversions -------------------------------------------------------------

Json normalizeContentTree(const Json& body) {
  Json blocks = Json::array();
  if (body.is_object()) {
    if (isType(body, "doc")) {
      normalizeBlocks(member(body, "content"), blocks);
    } else {
      const Json single = Json::array({body});
      normalizeBlocks(&single, blocks);
    }
  }
  if (blocks.empty()) blocks.push_back(emptyParagraph());
  Json doc = makeNode("doc");
  doc["content"] = std::move(blocks);
  return doc;
}

void loadContentTree(QTextDocument& document, const Json& body) {
  const Json tree = normalizeContentTree(body);
  Flattener flat;
  flat.blocks(tree["content"], {});

  const bool undo = document.isUndoRedoEnabled();
  document.setUndoRedoEnabled(false);
  document.clear();
  qreal basePointSize = document.defaultFont().pointSizeF();
  if (basePointSize <= 0) basePointSize = 12;
  const QStringList mono = monospaceFamilies();

  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  bool first = true;
  for (const BlockPlan& line : flat.lines) {
    const QTextBlockFormat blockFormat = blockFormatFor(line);
    const QTextCharFormat base = blockBaseCharFormat(line.kind, line.level, basePointSize, mono);
    if (first) {
      cursor.setBlockFormat(blockFormat);
      cursor.setBlockCharFormat(base);
      first = false;
    } else {
      cursor.insertBlock(blockFormat, base);
    }
    if (line.listIndex >= 0) {
      ListPlan& list = flat.lists[static_cast<std::size_t>(line.listIndex)];
      if (list.created) {
        list.created->add(cursor.block());
      } else {
        list.created = cursor.createList(listFormatFor(list));
      }
    }
    if (line.kind == BlockStyle::Code) {
      if (!line.codeLine.empty()) cursor.insertText(toQString(line.codeLine), base);
    } else {
      insertInlines(cursor, line.inlines, base, mono);
    }
  }
  cursor.endEditBlock();
  document.setProperty(kNextIdProperty, flat.nextId);
  document.setUndoRedoEnabled(undo);
  document.setModified(false);
}

Json contentTreeFromDocument(const QTextDocument& document) {
  TreeBuilder builder;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) builder.add(block);
  return builder.finish();
}

}  // namespace liro::ui
