#include "ui/editor/content_converter.h"

#include <QColor>
#include <QElapsedTimer>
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

#include "model/content_tree.h"

namespace liro::ui {
namespace {


using namespace liro::content_tree;

constexpr const char* kNextIdProperty = "liroNextContainerId";
// Counts the bodies loaded into a document: a tracked conversion does not outlive a load.
constexpr const char* kLoadCountProperty = "liroLoadCount";

void clearForLoad(QTextDocument& document) {
  document.clear();
  document.setProperty(kLoadCountProperty, document.property(kLoadCountProperty).toULongLong() + 1);
}

qulonglong loadCountOf(const QTextDocument& document) { return document.property(kLoadCountProperty).toULongLong(); }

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

// The code block id of a block's format: kCodeBlockId, -1 for code from the widget's own
// Markdown reader (consecutive lines form one block), 0 for anything else.
int codeIdOf(const QTextBlockFormat& format) {
  const int id = format.hasProperty(kCodeBlockId) ? format.intProperty(kCodeBlockId) : 0;
  if (id != 0) return id;
  if (format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage)) return -1;
  return 0;
}

// Rebuilds the nesting from the flat blocks, one open frame per container path entry.
class TreeBuilder {
 public:
  // Where a block goes: the frames it stays in and what it opens.
  struct Step {
    QTextBlockFormat format;
    ContainerPath path;
    QTextList* list = nullptr;
    std::size_t depth = 0;  // open frames the block stays in
    bool newItem = false;   // it starts an item of the list at depth - 1
    bool adoptList = false;  // that list frame was opened without a list and takes the block's
  };

  void add(const QTextBlock& block) { apply(block, match(block)); }

  Step match(const QTextBlock& block) const {
    Step step;
    step.format = block.blockFormat();
    ContainerPath& path = step.path;
    path = containerPath(step.format);
    QTextList* list = block.textList();
    step.list = list;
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
    while (depth < path.size() && depth < stack_.size()) {
      const Frame& frame = stack_[depth];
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
            step.adoptList = true;
          }
          step.newItem = true;
        }
      }
      ++depth;
    }
    step.depth = depth;
    return step;
  }

  // Whether the block of `step` begins a new top-level node (rather than continuing the last).
  bool beginsTopLevelNode(const Step& step) const {
    if (step.depth > 0) return false;
    if (!step.path.empty() || !stack_.empty()) return true;
    // Only a code line continuing the code block just before it stays in that node.
    const int codeId = codeIdOf(step.format);
    return codeId == 0 || codeId != lastCodeId_ || lastCodeSerial_ != 0 || content_.empty();
  }

  void apply(const QTextBlock& block, const Step& step) {
    if (step.adoptList) stack_[step.depth - 1].list = step.list;
    closeTo(step.depth);
    if (step.newItem) {
      Frame& frame = stack_.back();
      finishItem(frame);
      frame.item = newItemNode();
      frame.serial = ++serial_;
    }
    for (std::size_t i = step.depth; i < step.path.size(); ++i) {
      open(step.path[i], i + 1 == step.path.size() ? step.list : nullptr);
    }
    addLeaves(block, step.format);
  }

  // Closes every open node: all the top-level nodes begun so far are then complete.
  void closeAll() { closeTo(0); }
  std::size_t completeNodes() const { return content_.size(); }
  // A top-level node, and giving it up once it is no longer needed (a later node has begun).
  const Json& node(std::size_t index) const { return content_[index]; }
  void dropNode(std::size_t index) { content_[index] = nullptr; }

  // The top-level nodes, all closed (none for no blocks).
  Json::array_t takeNodes() {
    closeTo(0);
    return std::move(content_.get_ref<Json::array_t&>());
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
    const int codeId = codeIdOf(format);
    Json language = nullptr;
    if (format.intProperty(kCodeBlockId) != 0) {
      if (format.hasProperty(kCodeLanguage)) language = toStdString(format.stringProperty(kCodeLanguage));
    } else if (codeId != 0) {
      // Code from the widget's own Markdown reader: consecutive lines form one block.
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

namespace {

qreal basePointSizeOf(const QTextDocument& document) {
  const qreal size = document.defaultFont().pointSizeF();
  return size > 0 ? size : 12;
}

// Writes the planned blocks at the cursor, which stands at the end of the document; `first`
// while the document's first block has yet to be given its format.
void insertPlannedLines(QTextCursor& cursor, Flattener& flat, bool& first, qreal basePointSize,
                        const QStringList& mono) {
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
}

const Json* docContent(const Json& body) {
  if (!body.is_object() || !isType(body, "doc")) return nullptr;
  const Json* content = member(body, "content");
  return content && content->is_array() ? content : nullptr;
}

}  // namespace

void loadContentTree(QTextDocument& document, const Json& body) {
  // A body in normal form (what the editor itself hands to the store) is read as it is.
  Json normalised;
  const Json& tree = inNormalForm(body, normalised);
  Flattener flat;
  flat.blocks(*member(tree, "content"), {});

  const bool undo = document.isUndoRedoEnabled();
  document.setUndoRedoEnabled(false);
  clearForLoad(document);
  const QStringList mono = monospaceFamilies();

  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  bool first = true;
  insertPlannedLines(cursor, flat, first, basePointSizeOf(document), mono);
  cursor.endEditBlock();
  document.setProperty(kNextIdProperty, flat.nextId);
  document.setUndoRedoEnabled(undo);
  document.setModified(false);
}

std::size_t ContentTreePieceLoader::blockCount(const Json& body) {
  const Json* content = docContent(body);
  return content ? content->size() : 0;
}

namespace {

// A block costs layout of its own beyond its characters (its frame, its line): it counts as this
// many characters when a piece is measured.
constexpr double kBlockUnits = 40;

double pieceUnits(std::size_t chars, std::size_t blocks) {
  return static_cast<double>(chars) + kBlockUnits * static_cast<double>(blocks);
}

}  // namespace

double ContentTreePieceLoader::expectedNs(std::size_t chars, std::size_t blocks) const {
  // Before any piece was timed, nothing is known: the piece ends as soon as it has enough.
  return nsPerUnit_ > 0 ? nsPerUnit_ * pieceUnits(chars, blocks) : std::numeric_limits<double>::infinity();
}

bool ContentTreePieceLoader::loadNext(QTextDocument& document, const Json& body, std::size_t minBlocks,
                                      int budgetMs, std::size_t minChars) {
  QElapsedTimer clock;
  clock.start();
  const Json* content = docContent(body);
  const std::size_t total = content ? content->size() : 0;
  total_ = total;
  if (!started_) {
    clearForLoad(document);
    started_ = true;
    first_ = true;
  }
  // Commands run meanwhile may have taken quote and code ids: continue above them.
  const QVariant stored = document.property(kNextIdProperty);
  if (stored.isValid()) nextId_ = std::max(nextId_, stored.toInt());
  const QStringList mono = monospaceFamilies();
  const qreal basePointSize = basePointSizeOf(document);

  QTextCursor cursor(&document);
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  const std::size_t from = next_;
  const int startPosition = cursor.position();
  while (next_ < total) {
    const std::size_t end = contentPieceEnd(*content, next_ + kStepBlocks);
    Json blocks = Json::array();
    normalizeContentBlocks(*content, next_, end, blocks);
    Flattener flat;
    flat.nextId = nextId_;
    flat.blocks(blocks, {});
    nextId_ = flat.nextId;
    if (!flat.lines.empty()) inserted_ = true;
    insertPlannedLines(cursor, flat, first_, basePointSize, mono);
    next_ = end;
    const auto chars = static_cast<std::size_t>(cursor.position() - startPosition);
    const bool enough = next_ - from >= minBlocks || chars >= minChars;
    if (enough && expectedNs(chars, next_ - from) >= budgetMs * 1e6) break;
  }
  if (next_ >= total && !inserted_) {
    // Nothing to show: the empty body, one empty paragraph.
    const Json empty = Json::array({emptyParagraph()});
    Flattener flat;
    flat.blocks(empty, {});
    insertPlannedLines(cursor, flat, first_, basePointSize, mono);
    inserted_ = true;
  }
  cursor.endEditBlock();  // the document lays the new blocks out here
  document.setProperty(kNextIdProperty, nextId_);
  // The cost of a unit measured on this piece. A dearer piece counts at once; a cheaper one
  // lowers the figure by halves, so one lucky piece cannot make the next one too long.
  const double units = pieceUnits(static_cast<std::size_t>(cursor.position() - startPosition), next_ - from);
  if (const qint64 all = clock.nsecsElapsed(); all > 0 && next_ > from && units > 0) {
    const double measured = static_cast<double>(all) / units;
    nsPerUnit_ = nsPerUnit_ > 0 ? std::max(measured, (nsPerUnit_ + measured) / 2) : measured;
  }
  return done();
}

Json contentTreeFromDocument(const QTextDocument& document) {
  TreeBuilder builder;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) builder.add(block);
  return builder.finish();
}

// ---- converting again after edits -------------------------------------------------------

namespace {

// Where a top-level node begins: the position of its first block and its index in the tree.
struct NodeStart {
  int position = 0;
  std::size_t index = 0;
};

// Reads a block into the builder, noting it when it begins a top-level node.
void readBlock(TreeBuilder& builder, const QTextBlock& block, std::vector<NodeStart>& starts) {
  const TreeBuilder::Step step = builder.match(block);
  if (builder.beginsTopLevelNode(step)) {
    builder.closeAll();
    starts.push_back({block.position(), builder.completeNodes()});
  }
  builder.apply(block, step);
}

// Reads the blocks from `block` up to the position `end` into the builder, noting the blocks
// that begin a top-level node. Returns the first block not read.
QTextBlock readBlocks(TreeBuilder& builder, QTextBlock block, int end, std::vector<NodeStart>& starts) {
  while (block.isValid() && block.position() < end) {
    readBlock(builder, block, starts);
    block = block.next();
  }
  return block;
}

}  // namespace

ContentTreeTracker::ContentTreeTracker(QTextDocument& document) : document_(document) {
  connection_ = QObject::connect(&document, &QTextDocument::contentsChange, &document,
                                 [this](int position, int removed, int added) { onContentsChange(position, removed, added); });
}

struct ContentTreeTracker::PrimingState {
  TreeBuilder builder;
  std::vector<NodeStart> starts;
  QTextBlock next;            // the first block not read yet
  std::size_t compared = 0;   // top-level nodes found the same as the body's
  qulonglong loadCount = 0;
};

ContentTreeTracker::~ContentTreeTracker() { QObject::disconnect(connection_); }

void ContentTreeTracker::reset() {
  runs_.clear();
  tracking_ = false;
  priming_.reset();
}

namespace {

// The runs of blocks that begin at `starts`, the last one ending at `end` and the nodes at
// `nodes`.
template <class Run>
void appendRuns(std::vector<Run>& runs, const std::vector<NodeStart>& starts, int end, std::size_t nodes) {
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const bool last = k + 1 == starts.size();
    Run run;
    run.length = (last ? end : starts[k + 1].position) - starts[k].position;
    run.nodes = (last ? nodes : starts[k + 1].index) - starts[k].index;
    runs.push_back(run);
  }
}

}  // namespace

Json ContentTreeTracker::convert() {
  priming_.reset();
  TreeBuilder builder;
  std::vector<NodeStart> starts;
  readBlocks(builder, document_.begin(), std::numeric_limits<int>::max(), starts);
  builder.closeAll();
  const std::size_t nodes = builder.completeNodes();
  runs_.clear();
  appendRuns(runs_, starts, document_.characterCount(), nodes);
  tracking_ = nodes > 0 && !starts.empty() && starts.front().position == 0;
  loadCount_ = loadCountOf(document_);
  if (!tracking_) runs_.clear();
  lastUpdatedNodes_ = nodes;
  return builder.finish();
}

bool ContentTreeTracker::update(Json& body) {
  lastUpdatedNodes_ = 0;
  if (!tracking_) return false;
  auto forget = [this] {
    reset();
    return false;
  };
  Json* content = body.is_object() && body.contains("content") ? &body["content"] : nullptr;
  std::size_t expectedNodes = 0;
  long long trackedLength = 0;
  for (const Run& run : runs_) {
    expectedNodes += run.nodes;
    trackedLength += run.length;
  }
  const int total = document_.characterCount();
  if (!content || !content->is_array() || content->size() != expectedNodes || trackedLength != total ||
      loadCount_ != loadCountOf(document_)) {
    return forget();
  }

  // The edited runs are read again, each stretch of them with a builder of its own: a stretch
  // begins a top-level node, as the runs before it are the ones read last time. The untouched
  // run after a stretch stands when its first block still begins a node after the stretch;
  // otherwise (its first node now joins the stretch's last) it is read with the stretch.
  struct Splice {
    std::size_t from = 0;
    std::size_t count = 0;
    Json::array_t nodes;
  };
  std::vector<Splice> splices;
  std::vector<Run> runs;
  runs.reserve(runs_.size() + 8);
  int position = 0;
  std::size_t index = 0;
  std::size_t i = 0;
  while (i < runs_.size()) {
    if (!runs_[i].dirty) {
      runs.push_back(runs_[i]);
      position += runs_[i].length;
      index += runs_[i].nodes;
      ++i;
      continue;
    }
    QTextBlock block = document_.findBlock(position);
    if (!block.isValid() || block.position() != position) return forget();
    int end = position;
    std::size_t oldNodes = 0;
    std::size_t j = i;
    while (j < runs_.size() && runs_[j].dirty) {
      end += runs_[j].length;
      oldNodes += runs_[j].nodes;
      ++j;
    }
    TreeBuilder builder;
    std::vector<NodeStart> starts;
    while (true) {
      block = readBlocks(builder, block, end, starts);
      if (block.isValid() ? block.position() != end : end != total) return forget();
      if (j == runs_.size()) break;
      if (!block.isValid()) return forget();
      if (builder.beginsTopLevelNode(builder.match(block))) break;
      end += runs_[j].length;
      oldNodes += runs_[j].nodes;
      ++j;
    }
    Json::array_t nodes = builder.takeNodes();
    if (starts.empty() ? end != position : starts.front().position != position) return forget();
    appendRuns(runs, starts, end, nodes.size());
    splices.push_back({index, oldNodes, std::move(nodes)});
    position = end;
    index += oldNodes;
    i = j;
  }
  if (runs.empty()) return forget();

  // From the back, so that the indices of the splices before stay valid.
  Json::array_t& array = content->get_ref<Json::array_t&>();
  std::size_t updated = 0;
  for (auto splice = splices.rbegin(); splice != splices.rend(); ++splice) {
    Json::array_t& nodes = splice->nodes;
    const auto at = array.begin() + static_cast<std::ptrdiff_t>(splice->from);
    const std::size_t common = std::min(splice->count, nodes.size());
    std::move(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(common), at);
    const auto rest = at + static_cast<std::ptrdiff_t>(common);
    if (nodes.size() > common) {
      array.insert(rest, std::make_move_iterator(nodes.begin() + static_cast<std::ptrdiff_t>(common)),
                   std::make_move_iterator(nodes.end()));
    } else {
      array.erase(rest, rest + static_cast<std::ptrdiff_t>(splice->count - common));
    }
    updated += nodes.size();
  }
  runs_ = std::move(runs);
  lastUpdatedNodes_ = updated;
  return true;
}

void ContentTreeTracker::beginPriming() {
  reset();
  priming_ = std::make_unique<PrimingState>();
  priming_->next = document_.begin();
  priming_->loadCount = loadCountOf(document_);
}

void ContentTreeTracker::cancelPriming() { priming_.reset(); }

ContentTreeTracker::PrimingStep ContentTreeTracker::primeStep(const Json& body, int budgetMs) {
  if (!priming_) return PrimingStep::Abandoned;
  PrimingState& state = *priming_;
  auto abandon = [this] {
    priming_.reset();
    return PrimingStep::Abandoned;
  };
  const Json* content = docContent(body);
  if (!content || state.loadCount != loadCountOf(document_)) return abandon();
  const Json::array_t& expected = content->get_ref<const Json::array_t&>();
  // The nodes before `upTo` are complete: each must be the body's node at its place.
  auto compareUpTo = [&](std::size_t upTo) {
    for (; state.compared < upTo; ++state.compared) {
      if (state.compared >= expected.size() || state.builder.node(state.compared) != expected[state.compared]) return false;
      state.builder.dropNode(state.compared);
    }
    return true;
  };
  QElapsedTimer clock;
  clock.start();
  while (state.next.isValid()) {
    readBlock(state.builder, state.next, state.starts);
    state.next = state.next.next();
    // The node begun last may still grow; the ones before it are complete.
    if (!state.starts.empty() && !compareUpTo(state.starts.back().index)) return abandon();
    if (clock.elapsed() >= budgetMs) return PrimingStep::Continue;
  }
  state.builder.closeAll();
  const std::size_t nodes = state.builder.completeNodes();
  if (nodes == 0 || nodes != expected.size() || !compareUpTo(nodes)) return abandon();
  // Around the nodes, the body must be what a whole conversion gives, member for member.
  const Json shell = state.builder.finish();
  if (!body.is_object() || shell.size() != body.size()) return abandon();
  for (auto a = shell.begin(), b = body.begin(); a != shell.end(); ++a, ++b) {
    if (a.key() != b.key() || (a.key() != "content" && *a != *b)) return abandon();
  }
  runs_.clear();
  appendRuns(runs_, state.starts, document_.characterCount(), nodes);
  tracking_ = !state.starts.empty() && state.starts.front().position == 0;
  loadCount_ = state.loadCount;
  lastUpdatedNodes_ = 0;
  if (!tracking_) runs_.clear();
  priming_.reset();
  return tracking_ ? PrimingStep::Tracking : PrimingStep::Abandoned;
}

void ContentTreeTracker::onContentsChange(int position, int removed, int added) {
  priming_.reset();  // what was read may no longer be the document
  if (!tracking_) return;
  if (position < 0) {
    reset();
    return;
  }
  // The runs the change touches, the ones ending where it starts and starting where it ends
  // included: what joins two nodes or parts one happens at their border. The counts the signal
  // reports are not always exact (a removal that empties the document can come as a negative
  // one), so the stretch taken reaches as far as either count does.
  const long long changeEnd = static_cast<long long>(position) + std::max({removed, added, 0});
  long long start = 0;
  std::size_t first = runs_.size();
  std::size_t last = 0;
  for (std::size_t k = 0; k < runs_.size(); ++k) {
    if (start > changeEnd) break;
    const long long end = start + runs_[k].length;
    if (end >= position) {
      if (first == runs_.size()) first = k;
      last = k;
    }
    start = end;
  }
  if (first == runs_.size()) {
    reset();
    return;
  }
  Run merged;
  merged.dirty = true;
  for (std::size_t k = first; k <= last; ++k) merged.nodes += runs_[k].nodes;
  // The runs around are as long as before, so the touched ones now make up the rest of the
  // document. (The counts the signal reports can include the document's last separator, which
  // is never removed.)
  long long others = 0;
  for (std::size_t k = 0; k < runs_.size(); ++k) {
    if (k < first || k > last) others += runs_[k].length;
  }
  const long long length = static_cast<long long>(document_.characterCount()) - others;
  if (length < 0 || length > std::numeric_limits<int>::max()) {
    reset();
    return;
  }
  merged.length = static_cast<int>(length);
  runs_[first] = merged;
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first) + 1, runs_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

}  // namespace liro::ui
