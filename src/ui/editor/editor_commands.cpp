/*
 * Carries out the editor's formatting commands by rewriting the blocks and character runs of a
 * QTextDocument under the caller's cursor. A block command collects the blocks of the selection,
 * changes their block format, container path and QTextList membership, and then brings their
 * characters in line with the new style. A mark or link command works on the selected fragments
 * instead and passes over code. The only state is the document itself: a block's container path
 * has to agree with its list membership, so membership is changed first and the path and indent
 * are written afterwards. Commands that take several steps group them in one edit block, so that a
 * single undo reverts them.
 */
#include "ui/editor/editor_commands.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "ui/editor/content_converter.h"

namespace liro::ui {
namespace {

using Kind = ContainerEntry::Kind;

// pointSizeF() is -1 for a font sized in pixels, hence the fallback that keeps heading sizes
// computed from a positive number.
qreal basePointSize(const QTextDocument& document) {
  const qreal size = document.defaultFont().pointSizeF();
  return size > 0 ? size : 12;
}

// The blocks from the selection's start to its end, in order.
std::vector<QTextBlock> blocksOf(const QTextCursor& cursor) {
  const QTextDocument* document = cursor.document();
  std::vector<QTextBlock> blocks;
  // Without a selection both ends are the caret, which gives just its block. A selection that ends
  // at the very start of a block still includes that block.
  QTextBlock block = document->findBlock(cursor.selectionStart());
  const QTextBlock last = document->findBlock(cursor.selectionEnd());
  while (block.isValid()) {
    blocks.push_back(block);
    if (block == last) break;
    block = block.next();
  }
  return blocks;
}

// Runs fn on the character format of every fragment part in [from, to) and writes it back. The
// parts are collected first: writing a format merges and splits fragments under an iterator.
void modifyCharFormats(QTextDocument& document, int from, int to, const std::function<void(QTextCharFormat&)>& fn) {
  if (from >= to) return;
  struct Part {
    int start;
    int end;
    QTextCharFormat format;
  };
  std::vector<Part> parts;
  for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const int start = std::max(from, fragment.position());
      const int end = std::min(to, fragment.position() + fragment.length());
      // Clips the fragment to the range: with from 5 and to 12, a fragment covering 3 to 8 yields
      // the part 5 to 8. A fragment outside the range gives start >= end and is dropped.
      if (start < end) parts.push_back({start, end, fragment.charFormat()});
    }
  }
  QTextCursor edit(&document);
  // Formatting changes no characters, so the collected positions stay valid through the loop.
  // setCharFormat replaces the whole format, which lets fn remove properties; a merge could only
  // add or overwrite them.
  for (Part& part : parts) {
    fn(part.format);
    edit.setPosition(part.start);
    edit.setPosition(part.end, QTextCursor::KeepAnchor);
    edit.setCharFormat(part.format);
  }
}

// Applies fn to the block's text and also to its block character format, which an empty block,
// having no fragments, relies on for the text typed into it. length() counts the block separator,
// hence the minus one.
void modifyBlockChars(QTextBlock block, const std::function<void(QTextCharFormat&)>& fn) {
  QTextDocument& document = *const_cast<QTextDocument*>(block.document());
  modifyCharFormats(document, block.position(), block.position() + block.length() - 1, fn);
  QTextCharFormat blockChars = block.charFormat();
  fn(blockChars);
  QTextCursor(block).setBlockCharFormat(blockChars);
}

bool isCodeText(const QTextCharFormat& format) { return hasMark(format, MarkKind::Code); }

// The fixed-pitch property has to go along with the families, because hasMark takes fixed-pitch
// text for code even without kCodeMark.
void clearMonospace(QTextCharFormat& format) {
  format.clearProperty(QTextFormat::FontFamilies);
  format.clearProperty(QTextFormat::FontFamily);
  format.clearProperty(QTextFormat::FontFixedPitch);
  format.clearProperty(QTextFormat::FontStyleHint);
}

// Brings a character format in line with the style of the block it now stands in.
void adaptCharsToStyle(QTextCharFormat& format, BlockStyle style, int level, qreal base) {
  if (style == BlockStyle::Code) {
    format = QTextCharFormat();  // code blocks hold plain text only
    applyEditorMonospace(format);
    return;
  }
  format.clearProperty(QTextFormat::FontPointSize);
  // A weight below Bold, such as the DemiBold of a heading, belongs to the old block style and is
  // dropped. Bold is a mark the user set and survives the change of style.
  if (format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() < QFont::Bold) {
    format.clearProperty(QTextFormat::FontWeight);
  }
  // Text from a code block is monospace without kCodeMark and loses that look here, while inline
  // code carries the property and keeps both its font and its background.
  if (!format.boolProperty(kCodeMark)) {
    clearMonospace(format);
    format.clearBackground();
  }
  if (style == BlockStyle::Heading) {
    format.setFontPointSize(headingPointSize(level, base));
    if (format.fontWeight() < QFont::Bold) format.setFontWeight(QFont::DemiBold);
  }
}

void restyleBlock(QTextBlock block, BlockStyle style, int level = 0, int codeId = 0,
                  const std::optional<QString>& language = std::nullopt) {
  QTextBlockFormat format = block.blockFormat();
  int oldLevel = 0;
  const BlockStyle old = blockStyleOf(format, &oldLevel);
  applyBlockStyle(format, style, level, codeId, language);
  QTextCursor(block).setBlockFormat(format);
  // The block format is written before this return, so a changed property still lands even if the
  // characters need no work. Code never returns early: its text is reset to plain monospace every
  // time.
  if (old == style && oldLevel == level && style != BlockStyle::Code) return;
  const qreal base = basePointSize(*block.document());
  modifyBlockChars(block, [&](QTextCharFormat& chars) { adaptCharsToStyle(chars, style, level, base); });
}

// Must run after any change of list membership, since the indent depends on whether the block is
// in a QTextList at this moment. For the path "q3/b", a list item gets indent 0 and a continuation
// paragraph gets 2.
void setBlockPath(QTextBlock block, const ContainerPath& path) {
  QTextBlockFormat format = block.blockFormat();
  setContainerPath(format, path);
  // Items take their indent from the list format; other blocks from their own.
  format.setIndent(block.textList() ? 0 : static_cast<int>(path.size()));
  QTextCursor(block).setBlockFormat(format);
}

bool isListKind(Kind kind) { return kind != Kind::Quote; }

// Counts list entries only: "q3/b/o" has three containers but list depth 2.
int listDepthOf(const ContainerPath& path) {
  return static_cast<int>(std::count_if(path.begin(), path.end(), [](const ContainerEntry& e) { return isListKind(e.kind); }));
}

// Takes a block out of its list; its path loses the list entry.
void removeFromList(QTextBlock block) {
  QTextList* list = block.textList();
  if (!list) return;
  ContainerPath path = containerPath(block.blockFormat());
  list->remove(block);
  // Only a trailing list entry is removed, so the quotes and outer lists around the item remain:
  // "q3/b" becomes "q3". setBlockPath then derives the indent from the shorter path.
  if (!path.empty() && isListKind(path.back().kind)) path.pop_back();
  setBlockPath(block, path);
}

// Ends the edit block on every way out of a command, early returns included. Edit blocks nest, so
// a command that calls another one, as toggleList calls liftListItem, still makes one undo step.
// The cursor is held by reference and must outlive this object.
struct EditBlock {
  explicit EditBlock(QTextCursor& cursor) : cursor(cursor) { cursor.beginEditBlock(); }
  ~EditBlock() { cursor.endEditBlock(); }
  QTextCursor& cursor;
};

void setTextBlockStyle(QTextCursor& cursor, BlockStyle style, int level) {
  EditBlock edit(cursor);
  for (const QTextBlock& block : blocksOf(cursor)) {
    // The first paragraph of a list item stays a paragraph.
    if (style != BlockStyle::Paragraph && block.textList()) continue;
    restyleBlock(block, style, level);
  }
}

bool allBlocks(const QTextCursor& cursor, const std::function<bool(const QTextBlock&)>& test) {
  const auto blocks = blocksOf(cursor);
  // all_of is true for an empty range, so the explicit check keeps "no blocks" from counting as an
  // active style.
  return !blocks.empty() && std::all_of(blocks.begin(), blocks.end(), test);
}

Json defaultLinkAttributes(const QString& href) {
  Json attrs = Json::object();
  attrs["href"] = href.toStdString();
  attrs["target"] = "_blank";
  attrs["rel"] = "noopener noreferrer nofollow";
  // The unset attributes are written as null instead of being left out, so the JSON holds all five
  // that kLinkAttributes carries.
  attrs["class"] = nullptr;
  attrs["title"] = nullptr;
  return attrs;
}

// Looks only at the block directly before. A continuation paragraph there is in no QTextList and
// gives null, as does a list of the other kind or at another indent, so a new item is not joined
// to a list of a different depth.
QTextList* listOfPreviousBlock(const QTextBlock& block, bool ordered, int indent) {
  const QTextBlock previous = block.previous();
  if (!previous.isValid()) return nullptr;
  QTextList* list = previous.textList();
  if (!list || isOrderedListFormat(list->format()) != ordered || list->format().indent() != indent) return nullptr;
  return list;
}

// Puts every block of the selection (turned into paragraphs) into one list of that kind.
void wrapInList(QTextCursor& cursor, bool ordered, long long start, bool joinAny) {
  const auto blocks = blocksOf(cursor);
  if (blocks.empty()) return;
  // The first block's path sets the kind entry and indent for the whole list: a first block at
  // "q3" made into an ordered list gives "q3/o", indent 2 and list depth 1.
  ContainerPath path = containerPath(blocks.front().blockFormat());
  path.push_back({ordered ? Kind::OrderedList : Kind::BulletList, 0});
  const int indent = static_cast<int>(path.size());
  QTextList* list = listOfPreviousBlock(blocks.front(), ordered, indent);
  if (list && ordered && !joinAny) {
    // A numbered list is joined only when the number continues it.
    const long long listStart = list->format().hasProperty(kListStart) ? list->format().property(kListStart).toLongLong() : 1;
    // A list starting at 3 with 2 items continues with 5, so start 5 joins it and any other number
    // begins a new list.
    if (listStart + list->count() != start) list = nullptr;
  }
  for (const QTextBlock& block : blocks) {
    // Leaving the old list first also strips its path entry; otherwise the entry pushed below
    // would nest the block one level deeper.
    if (block.textList()) removeFromList(block);
    restyleBlock(block, BlockStyle::Paragraph);
    ContainerPath blockPath = containerPath(block.blockFormat());
    blockPath.push_back(path.back());
    // With no list to join, the first block creates one and the blocks after it are added to that
    // same list.
    if (!list) {
      QTextCursor at(block);
      list = at.createList(editorListFormat(ordered, indent, listDepthOf(path), start));
    } else {
      list->add(block);
    }
    setBlockPath(block, blockPath);
  }
}

// Has three outcomes. If every block is already in a list of this kind, the items are lifted; if
// all are in lists but not all of this kind, those lists change kind; if some block is in no list,
// the whole selection is wrapped into one list.
void toggleList(QTextCursor& cursor, bool ordered) {
  EditBlock edit(cursor);
  const auto blocks = blocksOf(cursor);
  const bool active = allBlocks(cursor, [&](const QTextBlock& b) {
    return b.textList() && isOrderedListFormat(b.textList()->format()) == ordered;
  });
  if (active) {
    for (const QTextBlock& block : blocks) {
      QTextCursor at(block);
      liftListItem(at);
    }
    return;
  }
  // Items of a list of the other kind: that whole list changes kind.
  std::set<QTextList*> changed;
  bool allInLists = true;
  for (const QTextBlock& block : blocks) {
    QTextList* list = block.textList();
    if (!list) {
      allInLists = false;
      continue;
    }
    // Several selected blocks may share a list; insert() reports true only the first time, so each
    // list is converted once, with all its items and not just the selected ones.
    if (changed.insert(list).second) {
      const QTextListFormat old = list->format();
      ContainerPath path = containerPath(block.blockFormat());
      // The new format takes the default start and type, so a bullet list turned into a numbered
      // one counts from 1.
      QTextListFormat format = editorListFormat(ordered, old.indent(), std::max(1, listDepthOf(path)));
      list->setFormat(format);
      for (int i = 0; i < list->count(); ++i) {
        QTextBlock item = list->item(i);
        ContainerPath itemPath = containerPath(item.blockFormat());
        if (!itemPath.empty() && isListKind(itemPath.back().kind)) {
          itemPath.back().kind = ordered ? Kind::OrderedList : Kind::BulletList;
          // The path's last entry must name the same kind as the list format, since the path is
          // what records the containers of a block.
          setBlockPath(item, itemPath);
        }
      }
    }
  }
  // Blocks outside any list remain to be handled. wrapInList takes the whole selection again and
  // first removes the items from the lists they are in.
  if (allInLists) return;
  wrapInList(cursor, ordered, 1, true);
}

// The blocks of the selection, widened to whole lists so that a quote never cuts a list apart.
std::vector<QTextBlock> quoteRange(const QTextCursor& cursor) {
  auto blocks = blocksOf(cursor);
  // Relies on blocksOf giving at least one block, which holds for a cursor on a document.
  int first = blocks.front().blockNumber();
  int last = blocks.back().blockNumber();
  for (const QTextBlock& block : blocks) {
    if (QTextList* list = block.textList()) {
      first = std::min(first, list->item(0).blockNumber());
      last = std::max(last, list->item(list->count() - 1).blockNumber());
    }
  }
  // Continuation blocks of the last item (and lists nested in it) belong to it.
  const QTextDocument* document = cursor.document();
  const QTextBlock lastBlock = document->findBlockByNumber(last);
  if (const QTextList* list = lastBlock.textList()) {
    const std::size_t depth = containerPath(lastBlock.blockFormat()).size();
    for (QTextBlock next = lastBlock.next(); next.isValid(); next = next.next()) {
      if (containerPath(next.blockFormat()).size() < depth) break;
      // An item at the same or a smaller indent starts something after the last item, while a
      // deeper one is nested in it. For a last item at "b" with indent 1, a following paragraph at
      // "b" and an item at "b/b" with indent 2 are both taken in.
      if (next.textList() && next.textList()->format().indent() <= list->format().indent()) break;
      last = next.blockNumber();
    }
  }
  std::vector<QTextBlock> out;
  for (QTextBlock block = document->findBlockByNumber(first); block.isValid() && block.blockNumber() <= last;
       block = block.next()) {
    out.push_back(block);
  }
  return out;
}

}  // namespace

bool hasMark(const QTextCharFormat& format, MarkKind mark) {
  switch (mark) {
    // The DemiBold that headings use is below Bold, so a heading's own weight does not read as a
    // bold mark.
    case MarkKind::Bold: return format.fontWeight() >= QFont::Bold;
    case MarkKind::Italic: return format.fontItalic();
    case MarkKind::Strike: return format.fontStrikeOut();
    case MarkKind::Underline: return format.fontUnderline();
    case MarkKind::Code: return format.boolProperty(kCodeMark) || format.fontFixedPitch();
  }
  return false;
}

// With a selection, the mark is active only if every selected piece of text has it. A selection
// holding no text, such as one over a bare block separator, is not active. Without a selection,
// the format at the caret decides.
bool isMarkActive(const QTextCursor& cursor, MarkKind mark) {
  if (!cursor.hasSelection()) return hasMark(cursor.charFormat(), mark);
  const QTextDocument* document = cursor.document();
  const int from = cursor.selectionStart();
  const int to = cursor.selectionEnd();
  bool any = false;
  for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      if (std::max(from, fragment.position()) >= std::min(to, fragment.position() + fragment.length())) continue;
      if (!hasMark(fragment.charFormat(), mark)) return false;
      any = true;
    }
  }
  return any;
}

namespace {

void setMark(QTextCharFormat& format, MarkKind mark, bool on, bool inHeading) {
  switch (mark) {
    case MarkKind::Bold:
      if (on) {
        format.setFontWeight(QFont::Bold);
      } else if (inHeading) {
        // Text in a heading falls back to the heading's own weight, not to normal.
        format.setFontWeight(QFont::DemiBold);
      } else {
        format.clearProperty(QTextFormat::FontWeight);
      }
      break;
    case MarkKind::Italic:
      if (on) format.setFontItalic(true); else format.clearProperty(QTextFormat::FontItalic);
      break;
    case MarkKind::Strike:
      if (on) format.setFontStrikeOut(true); else format.clearProperty(QTextFormat::FontStrikeOut);
      break;
    case MarkKind::Underline:
      if (on) {
        format.setFontUnderline(true);
      } else {
        format.clearProperty(QTextFormat::FontUnderline);
        // QTextCharFormat also records an underline as an underline style, so clearing the font
        // property alone could leave it in place.
        format.clearProperty(QTextFormat::TextUnderlineStyle);
      }
      break;
    case MarkKind::Code:
      if (on) {
        // Code excludes the other marks and links, so they are turned off before it is applied.
        // toggleMark and setLink keep the same rule from their side by skipping text that is
        // already code.
        setMark(format, MarkKind::Bold, false, inHeading);
        setMark(format, MarkKind::Italic, false, inHeading);
        setMark(format, MarkKind::Strike, false, inHeading);
        setMark(format, MarkKind::Underline, false, inHeading);
        clearLinkFormat(format);
        applyInlineCodeFormat(format);
      } else {
        format.clearProperty(kCodeMark);
        format.clearBackground();
        clearMonospace(format);
      }
      break;
  }
}

}  // namespace

void toggleMark(QTextCursor& cursor, MarkKind mark) {
  // Decided once for the whole selection: if "ab" is bold and "cd" is not, the first toggle makes
  // both bold and the next one clears both.
  const bool on = !isMarkActive(cursor, mark);
  if (!cursor.hasSelection()) {
    QTextCharFormat format = cursor.charFormat();
    if (on && mark != MarkKind::Code && isCodeText(format)) return;
    setMark(format, mark, on, headingLevelAt(cursor) > 0);
    // Without a selection this changes no existing text, only the format that text typed next will
    // get.
    cursor.setCharFormat(format);
    return;
  }
  EditBlock edit(cursor);
  QTextDocument& document = *cursor.document();
  const int from = cursor.selectionStart();
  const int to = cursor.selectionEnd();
  for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
    if (blockStyleOf(block.blockFormat()) == BlockStyle::Code) continue;  // code blocks take no marks
    const bool heading = block.blockFormat().headingLevel() > 0;
    const int start = std::max(from, block.position());
    const int end = std::min(to, block.position() + block.length() - 1);
    // Works block by block because the weight that replaces Bold depends on whether this block is
    // a heading.
    modifyCharFormats(document, start, end, [&](QTextCharFormat& format) {
      if (on && mark != MarkKind::Code && isCodeText(format)) return;
      setMark(format, mark, on, heading);
    });
  }
}

int headingLevelAt(const QTextCursor& cursor) {
  int level = 0;
  blockStyleOf(cursor.block().blockFormat(), &level);
  return level;
}

bool isInCodeBlock(const QTextCursor& cursor) { return blockStyleOf(cursor.block().blockFormat()) == BlockStyle::Code; }

bool isInList(const QTextCursor& cursor, bool ordered) {
  QTextList* list = cursor.block().textList();
  return list && isOrderedListFormat(list->format()) == ordered;
}

bool isInBlockquote(const QTextCursor& cursor) {
  for (const ContainerEntry& entry : containerPath(cursor.block().blockFormat())) {
    if (entry.kind == Kind::Quote) return true;
  }
  return false;
}

void setParagraph(QTextCursor& cursor) { setTextBlockStyle(cursor, BlockStyle::Paragraph, 0); }

// Out-of-range levels are pulled in: 0 becomes 1 and 9 becomes 6.
void setHeading(QTextCursor& cursor, int level) { setTextBlockStyle(cursor, BlockStyle::Heading, std::clamp(level, 1, 6)); }

void toggleHeading(QTextCursor& cursor, int level) {
  // Only a selection entirely at this level is turned back into paragraphs. Blocks of levels 2 and
  // 3 toggled at 2 all end at level 2.
  const bool active = allBlocks(cursor, [&](const QTextBlock& b) { return b.blockFormat().headingLevel() == level; });
  if (active) {
    setParagraph(cursor);
  } else {
    setHeading(cursor, level);
  }
}

void setCodeBlock(QTextCursor& cursor, const std::optional<QString>& language) {
  EditBlock edit(cursor);
  // All selected blocks share this one id, which makes them lines of a single code block. Being
  // fresh, it also keeps them apart from a code block next to them.
  const int id = newContainerId(*cursor.document());
  for (const QTextBlock& block : blocksOf(cursor)) {
    if (block.textList()) {
      // The item's first paragraph cannot be code: the block leaves the list, keeping its place.
      removeFromList(block);
    }
    restyleBlock(block, BlockStyle::Code, 0, id, language);
  }
}

void toggleCodeBlock(QTextCursor& cursor) {
  if (allBlocks(cursor, [](const QTextBlock& b) { return blockStyleOf(b.blockFormat()) == BlockStyle::Code; })) {
    setParagraph(cursor);
  } else {
    setCodeBlock(cursor, std::nullopt);
  }
}

void toggleBulletList(QTextCursor& cursor) { toggleList(cursor, false); }
void toggleOrderedList(QTextCursor& cursor) { toggleList(cursor, true); }

void makeOrderedList(QTextCursor& cursor, long long start) {
  EditBlock edit(cursor);
  // Only the caret's block is converted, whatever the selection. The edits of this second cursor
  // still fall into the edit block opened above, as that belongs to the document.
  QTextCursor single(cursor.block());
  wrapInList(single, true, start, false);
}

void makeBulletList(QTextCursor& cursor) {
  EditBlock edit(cursor);
  QTextCursor single(cursor.block());
  wrapInList(single, false, 1, true);
}

namespace {

void shiftListIndents(const std::set<QTextList*>& lists, int delta) {
  // The lists come as a set because an indent belongs to the list: shifting it once per item would
  // move it too far. The indent never goes below 1.
  for (QTextList* list : lists) {
    QTextListFormat format = list->format();
    format.setIndent(std::max(1, format.indent() + delta));
    list->setFormat(format);
  }
}

}  // namespace

void wrapInBlockquote(QTextCursor& cursor) {
  EditBlock edit(cursor);
  const int id = newContainerId(*cursor.document());
  // The new quote goes inside the quotes the first block is in, outside any list.
  const ContainerPath firstPath = containerPath(cursor.block().blockFormat());
  std::size_t at = 0;
  while (at < firstPath.size() && firstPath[at].kind == Kind::Quote) ++at;
  std::set<QTextList*> lists;
  for (const QTextBlock& block : quoteRange(cursor)) {
    ContainerPath path = containerPath(block.blockFormat());
    // Counts the leading quotes to step over: with at = 1, "q1/b" becomes "q1/q5/b" for new id 5.
    // A block with a shorter path takes the entry at its end.
    const std::size_t position = std::min(at, path.size());
    path.insert(path.begin() + static_cast<std::ptrdiff_t>(position), {Kind::Quote, id});
    if (QTextList* list = block.textList()) lists.insert(list);
    setBlockPath(block, path);
  }
  shiftListIndents(lists, 1);
}

void toggleBlockquote(QTextCursor& cursor) {
  int innermost = -1;
  for (const ContainerEntry& entry : containerPath(cursor.block().blockFormat())) {
    // Entries run from outermost to innermost, so the last quote wins: "q1/q4/b" gives 4, and
    // lifting leaves "q1/b".
    if (entry.kind == Kind::Quote) innermost = entry.quoteId;
  }
  if (innermost < 0) {
    wrapInBlockquote(cursor);
    return;
  }
  // Lift the blocks out of the innermost quote around the caret.
  EditBlock edit(cursor);
  std::set<QTextList*> lists;
  for (const QTextBlock& block : quoteRange(cursor)) {
    ContainerPath path = containerPath(block.blockFormat());
    auto it = std::find_if(path.begin(), path.end(),
                           [&](const ContainerEntry& e) { return e.kind == Kind::Quote && e.quoteId == innermost; });
    // The range may reach beyond this quote; blocks outside it keep their path, and their lists
    // are not shifted.
    if (it == path.end()) continue;
    path.erase(it);
    if (QTextList* list = block.textList()) lists.insert(list);
    setBlockPath(block, path);
  }
  shiftListIndents(lists, -1);
}

void insertHorizontalRule(QTextCursor& cursor) {
  EditBlock edit(cursor);
  if (cursor.hasSelection()) cursor.removeSelectedText();
  ContainerPath path = containerPath(cursor.block().blockFormat());
  // A rule cannot be the first paragraph of an item, so it is placed outside that list but stays
  // within any outer containers.
  if (cursor.block().textList() && !path.empty()) path.pop_back();
  QTextBlockFormat paragraph;
  setContainerPath(paragraph, path);
  paragraph.setIndent(static_cast<int>(path.size()));
  applyBlockStyle(paragraph, BlockStyle::Paragraph);
  if (cursor.positionInBlock() > 0) {
    // Split the block: the rule goes between its two halves.
    cursor.insertBlock(paragraph, QTextCharFormat());
  }
  // After a split this is the second half. If the caret was at the end of the text, that half is
  // empty and becomes the rule itself.
  QTextBlock block = cursor.block();
  QTextBlockFormat rule = paragraph;
  applyBlockStyle(rule, BlockStyle::Rule);
  // An empty block has length 1, its separator alone, so anything more is text.
  if (block.length() > 1) {
    // The caret stands before text: the rule goes in a new block in front of it.
    cursor.setPosition(block.position());
    cursor.insertBlock(paragraph, QTextCharFormat());
    // Inserting at the start of the block leaves an empty block in front, which becomes the rule,
    // and the caret moves on with the text.
    QTextBlock ruleBlock = cursor.block().previous();
    if (ruleBlock.textList()) ruleBlock.textList()->remove(ruleBlock);
    QTextCursor(ruleBlock).setBlockFormat(rule);
    QTextCursor(ruleBlock).setBlockCharFormat(QTextCharFormat());
    if (cursor.block().textList()) cursor.block().textList()->remove(cursor.block());
    setBlockPath(cursor.block(), path);
    restyleBlock(cursor.block(), BlockStyle::Paragraph);
    return;
  }
  if (block.textList()) block.textList()->remove(block);
  QTextCursor(block).setBlockFormat(rule);
  QTextCursor(block).setBlockCharFormat(QTextCharFormat());
  const QTextBlock next = block.next();
  // A plain paragraph already following in the same containers takes the caret, so no extra empty
  // one is added.
  if (next.isValid() && !next.textList() && blockStyleOf(next.blockFormat()) == BlockStyle::Paragraph &&
      containerPath(next.blockFormat()) == path) {
    cursor.setPosition(next.position());
    return;
  }
  cursor.setPosition(block.position() + block.length() - 1);
  cursor.insertBlock(paragraph, QTextCharFormat());
}

void insertHardBreak(QTextCursor& cursor) { cursor.insertText(QString(QChar::LineSeparator)); }

// Moves an item one level out and returns false if the block is in no list. A nested item joins
// the parent list; a top-level one becomes an ordinary block.
bool liftListItem(QTextCursor& cursor) {
  QTextBlock block = cursor.block();
  QTextList* list = block.textList();
  if (!list) return false;
  EditBlock edit(cursor);
  const ContainerPath oldPath = containerPath(block.blockFormat());
  // Read before the item is removed, because Qt deletes a QTextList that has lost its last item.
  const int indent = list->format().indent();
  // Nested means that the entry just before the last is a list too: "b/o" qualifies, while
  // "b/q2/o" does not, since a quote lies between the two lists.
  const bool nested = oldPath.size() >= 2 && isListKind(oldPath[oldPath.size() - 2].kind);
  if (nested) {
    // Into the list one level up: the closest list before the block with the smaller indent.
    QTextList* parent = nullptr;
    for (QTextBlock before = block.previous(); before.isValid(); before = before.previous()) {
      QTextList* candidate = before.textList();
      if (candidate && candidate->format().indent() == indent - 1) {
        parent = candidate;
        break;
      }
      // A block with a shorter path than the parent's items lies outside the parent list, so the
      // search ends there. For an item at "b/b", that is a block with an empty path.
      if (containerPath(before.blockFormat()).size() < oldPath.size() - 1) break;
    }
    ContainerPath path = oldPath;
    path.pop_back();
    list->remove(block);
    if (parent) {
      parent->add(block);
    } else {
      // No parent list was found, so the block starts one of the kind its shortened path names.
      QTextCursor(block).createList(editorListFormat(path.back().kind == Kind::OrderedList, indent - 1, listDepthOf(path)));
    }
    setBlockPath(block, path);
    return true;
  }
  // Out of the list: the item's own continuation paragraphs come along.
  std::vector<QTextBlock> moved{block};
  for (QTextBlock next = block.next(); next.isValid() && !next.textList(); next = next.next()) {
    if (containerPath(next.blockFormat()) != oldPath) break;
    moved.push_back(next);
  }
  removeFromList(block);
  // Starts at 1 because removeFromList has already dealt with the item itself.
  for (std::size_t i = 1; i < moved.size(); ++i) {
    ContainerPath path = oldPath;
    path.pop_back();
    setBlockPath(moved[i], path);
  }
  return true;
}

// Peels off one container per call: a continuation paragraph at "q3/b" goes to "q3", then to no
// container, after which the call does nothing.
void liftEmptyBlock(QTextCursor& cursor) {
  QTextBlock block = cursor.block();
  if (block.textList()) {
    liftListItem(cursor);
    return;
  }
  ContainerPath path = containerPath(block.blockFormat());
  if (path.empty()) return;
  EditBlock edit(cursor);
  path.pop_back();
  setBlockPath(block, path);
}

bool sinkListItem(QTextCursor& cursor) {
  QTextBlock block = cursor.block();
  QTextList* list = block.textList();
  if (!list) return false;
  if (list->itemNumber(block) <= 0) return true;  // the first item has nowhere to go; Tab is still taken
  EditBlock edit(cursor);
  // Kind and indent are taken before the removal below, which may empty the list and so delete it.
  const bool ordered = isOrderedListFormat(list->format());
  const int indent = list->format().indent() + 1;
  ContainerPath path = containerPath(block.blockFormat());
  path.push_back({ordered ? Kind::OrderedList : Kind::BulletList, 0});
  // If the block before is already an item one level deeper and of the same kind, the item joins
  // that list, so consecutive sunk items share one. Otherwise it starts a nested list of its own.
  QTextList* target = listOfPreviousBlock(block, ordered, indent);
  list->remove(block);
  if (target) {
    target->add(block);
  } else {
    QTextCursor(block).createList(editorListFormat(ordered, indent, listDepthOf(path)));
  }
  setBlockPath(block, path);
  return true;
}

void setLink(QTextCursor& cursor, const QString& href) {
  if (!cursor.hasSelection()) return;
  EditBlock edit(cursor);
  const QString attributes = QString::fromStdString(stringifyJson(defaultLinkAttributes(href)));
  modifyCharFormats(*cursor.document(), cursor.selectionStart(), cursor.selectionEnd(), [&](QTextCharFormat& format) {
    if (isCodeText(format)) return;
    applyLinkFormat(format, href, attributes);
  });
}

std::optional<QString> linkHrefAt(const QTextDocument& document, int position) {
  const QTextBlock block = document.findBlock(position);
  for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    // The end is exclusive: for a link over positions 4 to 8, position 9 right after it gives no
    // link.
    if (fragment.position() <= position && position < fragment.position() + fragment.length()) {
      const QTextCharFormat format = fragment.charFormat();
      if (format.isAnchor()) return format.anchorHref();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// True unless the document ends in a plain paragraph outside all containers, so a final heading,
// code line, rule, quote or list item all count.
bool needsTrailingParagraph(const QTextDocument& document) {
  const QTextBlock last = document.lastBlock();
  return last.textList() || !containerPath(last.blockFormat()).empty() ||
         blockStyleOf(last.blockFormat()) != BlockStyle::Paragraph;
}

bool ensureTrailingParagraph(QTextDocument& document) {
  if (!needsTrailingParagraph(document)) return false;
  QTextCursor cursor(&document);
  cursor.movePosition(QTextCursor::End);
  // A fresh format carries no container path or list, so the new block does not continue the quote
  // or list before it. Once it is there, a second call finds nothing to do and returns false.
  QTextBlockFormat paragraph;
  applyBlockStyle(paragraph, BlockStyle::Paragraph);
  cursor.insertBlock(paragraph, QTextCharFormat());
  return true;
}

}  // namespace liro::ui
