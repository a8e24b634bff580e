#include "ui/editor/body_editor.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "import/clipboard_html.h"
#include "model/inline_rules.h"
#include "model/link_rules.h"
#include "ui/editor/content_converter.h"
#include "ui/editor/editor_commands.h"
#include "ui/workspace_sidebar.h"

namespace liro::ui {
namespace {

std::u16string toU16(const QString& text) { return text.toStdU16String(); }
QString fromU16(const std::u16string& text) { return QString::fromStdU16String(text); }


MarkKind markOf(InlineMark mark) {
  switch (mark) {
    case InlineMark::Bold: return MarkKind::Bold;
    case InlineMark::Italic: return MarkKind::Italic;
    case InlineMark::Strike: return MarkKind::Strike;
    case InlineMark::Code: return MarkKind::Code;
  }
  return MarkKind::Bold;
}

// The last line of a code block: the next block is not a line of the same block.
bool isLastCodeLine(const QTextBlock& block) {
  const int id = block.blockFormat().intProperty(kCodeBlockId);
  const QTextBlock next = block.next();
  return !next.isValid() || next.blockFormat().intProperty(kCodeBlockId) != id;
}

// Whether the text in [from, to) holds a letter of a right-to-left script, the only thing that
// can make a paragraph's automatic direction anything but left-to-right.
bool holdsRightToLeft(const QTextDocument& document, int from, int to) {
  for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
    const QString text = block.text();
    const int start = std::max(0, from - block.position());
    const int end = std::min(static_cast<int>(text.size()), to - block.position());
    for (int i = start; i < end; ++i) {
      char32_t c = text.at(i).unicode();
      if (QChar::isHighSurrogate(c) && i + 1 < end && text.at(i + 1).isLowSurrogate()) {
        c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        ++i;
      }
      const QChar::Direction direction = QChar::direction(c);
      if (direction == QChar::DirR || direction == QChar::DirAL) return true;
    }
  }
  return false;
}

bool sameCodeBlock(const QTextBlock& a, const QTextBlock& b) {
  return a.isValid() && b.isValid() && a.blockFormat().intProperty(kCodeBlockId) != 0 &&
         a.blockFormat().intProperty(kCodeBlockId) == b.blockFormat().intProperty(kCodeBlockId);
}

QTextBlockFormat paragraphFormatWithPath(const ContainerPath& path) {
  QTextBlockFormat format;
  setContainerPath(format, path);
  format.setIndent(static_cast<int>(path.size()));
  applyBlockStyle(format, BlockStyle::Paragraph);
  return format;
}

// Gives the quotes and code blocks of an inserted document ids that are fresh in the target.
void renumberContainers(QTextDocument& source, QTextDocument& target) {
  std::map<int, int> ids;
  auto fresh = [&](int id) {
    auto it = ids.find(id);
    if (it == ids.end()) it = ids.emplace(id, newContainerId(target)).first;
    return it->second;
  };
  for (QTextBlock block = source.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat format = block.blockFormat();
    bool changed = false;
    if (const int code = format.intProperty(kCodeBlockId); code != 0) {
      format.setProperty(kCodeBlockId, fresh(code));
      changed = true;
    }
    ContainerPath path = containerPath(format);
    for (ContainerEntry& entry : path) {
      if (entry.kind == ContainerEntry::Kind::Quote) {
        entry.quoteId = fresh(entry.quoteId);
        changed = true;
      }
    }
    if (changed) {
      setContainerPath(format, path);
      QTextCursor(block).setBlockFormat(format);
    }
  }
}

// Puts every block of the document inside the given containers.
void nestBlocks(QTextDocument& document, const ContainerPath& prefix) {
  std::set<QTextList*> lists;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat format = block.blockFormat();
    ContainerPath path = prefix;
    const ContainerPath own = containerPath(format);
    path.insert(path.end(), own.begin(), own.end());
    setContainerPath(format, path);
    if (QTextList* list = block.textList()) {
      lists.insert(list);
    } else {
      format.setIndent(static_cast<int>(path.size()));
    }
    QTextCursor(block).setBlockFormat(format);
  }
  for (QTextList* list : lists) {
    QTextListFormat format = list->format();
    format.setIndent(format.indent() + static_cast<int>(prefix.size()));
    list->setFormat(format);
  }
}

// Takes the markers of a marked-up run away and gives the text between them the mark; the match
// counts from the document position `base`. Returns where the marked text now ends.
int applyInlineMatch(QTextDocument& document, int base, const InlineRuleMatch& match) {
  const int start = base + static_cast<int>(match.start);
  const int innerStart = base + static_cast<int>(match.innerStart);
  const int innerEnd = base + static_cast<int>(match.innerEnd);
  const int end = base + static_cast<int>(match.end);
  QTextCursor edit(&document);
  edit.setPosition(innerEnd);
  edit.setPosition(end, QTextCursor::KeepAnchor);
  edit.removeSelectedText();
  edit.setPosition(start);
  edit.setPosition(innerStart, QTextCursor::KeepAnchor);
  edit.removeSelectedText();
  const int markedEnd = start + (innerEnd - innerStart);
  edit.setPosition(start);
  edit.setPosition(markedEnd, QTextCursor::KeepAnchor);
  const MarkKind mark = markOf(match.mark);
  if (!isMarkActive(edit, mark)) toggleMark(edit, mark);
  return markedEnd;
}

}  // namespace

BodyEditor::BodyEditor(QWidget* parent) : QTextEdit(parent) {
  setObjectName("BodyEditor");
  setAcceptRichText(true);
  setFrameShape(QFrame::NoFrame);
  setTabChangesFocus(false);
  // The body wraps at the column, code lines and long words included: it never scrolls
  // sideways.
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(true);
  openLink = [](const QString& href) { QDesktopServices::openUrl(QUrl(href)); };
  typingClock = [] {
    return static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
  };
  // Every edit re-places all the blocks after it, and with an automatic direction each of them
  // scans its text for its first strong letter to find its direction: a keystroke at the start
  // of a big body paid for reading the whole body. Without any right-to-left letter that scan
  // always ends in left-to-right, so the direction is fixed until such a letter arrives.
  connect(document(), &QTextDocument::contentsChange, this, &BodyEditor::noteChangedText);
  setAutomaticDirection(false);
  connect(document(), &QTextDocument::contentsChanged, this, &BodyEditor::onContentsChanged);
  connect(document(), &QTextDocument::undoCommandAdded, this, &BodyEditor::rememberUndoStep);
  // The placeholder follows the caret from block to block.
  connect(this, &QTextEdit::cursorPositionChanged, viewport(), qOverload<>(&QWidget::update));
}

BodyEditor::~BodyEditor() = default;

namespace {
// The first piece of a body loaded in pieces fills the first screen (enough blocks or text for
// it, whichever comes first); the later ones are short enough to keep typing smooth in between.
constexpr std::size_t kFirstPieceBlocks = 40;
constexpr std::size_t kFirstPieceChars = 6000;
constexpr int kPieceMs = 8;
}  // namespace

void BodyEditor::loadBody(const Json& body) {
  cancelLoading();
  fixing_ = true;
  rightToLeftSeen_ = false;  // found again while the new body is inserted
  loadContentTree(*document(), body);
  setAutomaticDirection(rightToLeftSeen_);
  fixing_ = false;
  document()->clearUndoRedoStacks();
  undoFloor_ = 0;
  undoPosition_ = 0;
  typedBefore_ = false;
  moveCursor(QTextCursor::Start);
}

void BodyEditor::loadBodyInPieces(std::function<const Json*()> source) {
  cancelLoading();
  if (!source || !source()) return;
  pieceSource_ = std::move(source);
  pieceLoader_ = std::make_unique<ContentTreePieceLoader>();
  editedWhileLoading_ = false;
  rightToLeftSeen_ = false;  // found again while the pieces are inserted
  // Nothing written while the pieces arrive is an undo step: the history starts afresh once the
  // whole body is in.
  document()->setUndoRedoEnabled(false);
  undoFloor_ = 0;
  undoPosition_ = 0;
  typedBefore_ = false;
  loadNextPiece(kFirstPieceBlocks, 0, kFirstPieceChars);
  moveCursor(QTextCursor::Start);
}

void BodyEditor::loadNextPiece(std::size_t minBlocks, int budgetMs, std::size_t minChars) {
  if (!pieceLoader_) return;
  const Json* body = pieceSource_();
  if (!body) {
    endLoad(false);
    return;
  }
  const bool firstPiece = pieceLoader_->loadedBlocks() == 0;
  // Text goes in at the end: a caret standing there stays where the user left it.
  const QTextCursor before = textCursor();
  fixing_ = true;
  writingPiece_ = true;
  const bool done = pieceLoader_->loadNext(*document(), *body, minBlocks, budgetMs, minChars);
  writingPiece_ = false;
  fixing_ = false;
  if (firstPiece) {
    setAutomaticDirection(rightToLeftSeen_);
  } else if (textCursor().position() != before.position() || textCursor().anchor() != before.anchor()) {
    QTextCursor restore = textCursor();
    restore.setPosition(before.anchor());
    restore.setPosition(before.position(), QTextCursor::KeepAnchor);
    setTextCursor(restore);
  }
  const std::size_t total = std::max<std::size_t>(1, pieceLoader_->totalBlocks());
  emit loadProgress(static_cast<int>(std::min<std::size_t>(1000, pieceLoader_->loadedBlocks() * 1000 / total)));
  if (done) {
    endLoad(true);
    return;
  }
  const int generation = loadGeneration_;
  QTimer::singleShot(0, this, [this, generation] {
    if (generation == loadGeneration_) loadNextPiece(0, kPieceMs);
  });
}

void BodyEditor::endLoad(bool complete) {
  pieceLoader_.reset();
  pieceSource_ = nullptr;
  ++loadGeneration_;
  document()->setUndoRedoEnabled(true);
  undoFloor_ = 0;
  undoPosition_ = 0;
  typedBefore_ = false;
  const bool edited = std::exchange(editedWhileLoading_, false);
  // What the edits made meanwhile asked for (the trailing paragraph) now that the end is there.
  if (complete && edited) onContentsChanged();
  emit loadEnded(complete);
}

void BodyEditor::finishLoading() {
  if (!pieceLoader_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct RestoreCursor {
    ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
  } restore;
  loadNextPiece(std::numeric_limits<std::size_t>::max(), 0);
}

void BodyEditor::cancelLoading() {
  if (pieceLoader_) endLoad(false);
}

std::size_t BodyEditor::loadedBlocks() const { return pieceLoader_ ? pieceLoader_->loadedBlocks() : 0; }
std::size_t BodyEditor::totalBlocks() const { return pieceLoader_ ? pieceLoader_->totalBlocks() : 0; }

void BodyEditor::noteChangedText(int from, int /*removed*/, int added) {
  if (rightToLeftSeen_ || added <= 0 || !holdsRightToLeft(*document(), from, from + added)) return;
  rightToLeftSeen_ = true;
  setAutomaticDirection(true);
}

void BodyEditor::setAutomaticDirection(bool automatic) {
  QTextOption option = document()->defaultTextOption();
  const Qt::LayoutDirection direction = automatic ? Qt::LayoutDirectionAuto : Qt::LeftToRight;
  if (option.textDirection() == direction) return;
  option.setTextDirection(direction);
  document()->setDefaultTextOption(option);  // lays the body out again
}

void BodyEditor::rememberUndoStep() {
  if (joiningStep_) return;
  // A new step drops the redo steps; only the last kUndoDepth steps can be undone.
  ++undoPosition_;
  undoFloor_ = std::max(undoFloor_, undoPosition_ - kUndoDepth);
}

bool BodyEditor::canUndoStep() const { return undoPosition_ > undoFloor_ && document()->isUndoAvailable(); }

void BodyEditor::undoStep() {
  // The history is replayed as it was recorded: no trailing paragraph is added in between,
  // which would cut off the redo steps.
  if (!canUndoStep()) return;
  fixing_ = true;
  undo();
  fixing_ = false;
  --undoPosition_;
  typedBefore_ = false;
}

void BodyEditor::redoStep() {
  if (!document()->isRedoAvailable()) return;
  fixing_ = true;
  redo();
  fixing_ = false;
  ++undoPosition_;
  typedBefore_ = false;
}

void BodyEditor::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
  // Undo and redo from the menu go through the same bounded history as the keys.
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QLatin1String("edit-undo")) {
      action->disconnect();
      action->setEnabled(!isReadOnly() && canUndoStep());
      connect(action, &QAction::triggered, this, &BodyEditor::undoStep);
    } else if (action->objectName() == QLatin1String("edit-redo")) {
      action->disconnect();
      action->setEnabled(!isReadOnly() && document()->isRedoAvailable());
      connect(action, &QAction::triggered, this, &BodyEditor::redoStep);
    }
  }
  menu->exec(event->globalPos());
}

void BodyEditor::settle() {
  if (trailingCheckQueued_) fixTrailingParagraph();
}

void BodyEditor::run(const std::function<void(QTextCursor&)>& command) {
  QTextCursor cursor = textCursor();
  command(cursor);
  setTextCursor(cursor);
  typedBefore_ = false;
}

void BodyEditor::onContentsChanged() {
  if (fixing_ || isReadOnly() || trailingCheckQueued_) return;
  if (pieceLoader_) {
    // The end of the body is still to come: the trailing paragraph waits for it.
    editedWhileLoading_ = true;
    return;
  }
  // Checked once the edit is over (at the latest when the event loop turns), so that no cursor
  // held by the edit is moved by the appended paragraph.
  trailingCheckQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    if (trailingCheckQueued_) fixTrailingParagraph();
  });
}

void BodyEditor::fixTrailingParagraph() {
  trailingCheckQueued_ = false;
  if (fixing_ || isReadOnly() || pieceLoader_) return;
  fixing_ = true;
  // Keep a paragraph at the end so the caret can always get below the last block.
  const QTextCursor before = textCursor();
  const int position = before.position();
  const int anchor = before.anchor();
  if (!needsTrailingParagraph(*document())) {
    fixing_ = false;
    return;
  }
  // The paragraph joins the edit that made it necessary: one undo step for both, which the
  // history does not count again.
  joiningStep_ = true;
  QTextCursor edit(document());
  edit.joinPreviousEditBlock();
  ensureTrailingParagraph(*document());
  edit.endEditBlock();
  joiningStep_ = false;
  if ((textCursor().position() != position || textCursor().anchor() != anchor)) {
    QTextCursor restore = textCursor();
    restore.setPosition(anchor);
    restore.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(restore);
  }
  fixing_ = false;
}

bool BodyEditor::handleShortcut(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  const bool mod = mods.testFlag(Qt::ControlModifier);
  const bool shift = mods.testFlag(Qt::ShiftModifier);
  const bool alt = mods.testFlag(Qt::AltModifier);
  if (!mod) return false;
  if (!alt && !shift) {
    switch (key) {
      case Qt::Key_B: run([](QTextCursor& c) { toggleMark(c, MarkKind::Bold); }); return true;
      case Qt::Key_I: run([](QTextCursor& c) { toggleMark(c, MarkKind::Italic); }); return true;
      case Qt::Key_U: run([](QTextCursor& c) { toggleMark(c, MarkKind::Underline); }); return true;
      case Qt::Key_E: run([](QTextCursor& c) { toggleMark(c, MarkKind::Code); }); return true;
      case Qt::Key_Z: undoStep(); return true;
      case Qt::Key_Y: redoStep(); return true;
      case Qt::Key_Return:
      case Qt::Key_Enter: run([](QTextCursor& c) { insertHardBreak(c); }); return true;
      default: break;
    }
  }
  if (shift && !alt) {
    switch (key) {
      case Qt::Key_S: run([](QTextCursor& c) { toggleMark(c, MarkKind::Strike); }); return true;
      case Qt::Key_Z: redoStep(); return true;
      case Qt::Key_B: run([](QTextCursor& c) { toggleBlockquote(c); }); return true;
      case Qt::Key_7:
      case Qt::Key_Ampersand: run([](QTextCursor& c) { toggleOrderedList(c); }); return true;
      case Qt::Key_8:
      case Qt::Key_Asterisk: run([](QTextCursor& c) { toggleBulletList(c); }); return true;
      default: break;
    }
  }
  if (alt && !shift) {
    if (key == Qt::Key_0) {
      run([](QTextCursor& c) { setParagraph(c); });
      return true;
    }
    if (key >= Qt::Key_1 && key <= Qt::Key_6) {
      const int level = key - Qt::Key_0;
      run([level](QTextCursor& c) { toggleHeading(c, level); });
      return true;
    }
    if (key == Qt::Key_C) {
      run([](QTextCursor& c) { toggleCodeBlock(c); });
      return true;
    }
  }
  return false;
}

bool BodyEditor::handleEnter(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::ShiftModifier) {
    run([](QTextCursor& c) { insertHardBreak(c); });
    return true;
  }
  if (mods != Qt::NoModifier) return false;
  QTextCursor cursor = textCursor();
  if (cursor.hasSelection()) return false;
  QTextBlock block = cursor.block();
  if (isInCodeBlock(cursor)) {
    // Three Enter presses at the end of a code block leave it.
    const QTextBlock previous = block.previous();
    if (cursor.atBlockEnd() && isLastCodeLine(block) && block.length() == 1 && sameCodeBlock(previous, block) &&
        previous.length() == 1) {
      const ContainerPath path = containerPath(block.blockFormat());
      cursor.beginEditBlock();
      const QTextBlock beforeEmpty = previous.previous();
      if (sameCodeBlock(beforeEmpty, block)) {
        cursor.setPosition(beforeEmpty.position() + beforeEmpty.length() - 1);
        cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.insertBlock(paragraphFormatWithPath(path), QTextCharFormat());
      } else {
        cursor.setPosition(previous.position());
        cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        setParagraph(cursor);
      }
      cursor.endEditBlock();
      setTextCursor(cursor);
      typedBefore_ = false;
      return true;
    }
    // A new line of the same code block (the widget would turn an empty line into a paragraph).
    cursor.insertBlock(block.blockFormat(), block.charFormat());
    setTextCursor(cursor);
    typedBefore_ = false;
    return true;
  }
  applyAutolink(cursor, cursor.position());
  if (applyBlockRule(cursor, true)) {
    setTextCursor(cursor);
    return true;
  }
  if (block.length() == 1) {
    if (block.textList()) {
      // Enter in an empty list item lifts it out of the list.
      run([](QTextCursor& c) { liftListItem(c); });
    } else if (!containerPath(block.blockFormat()).empty()) {
      // An empty block in a quote (or a list item) leaves it one level.
      run([](QTextCursor& c) { liftEmptyBlock(c); });
    } else {
      run([](QTextCursor& c) { c.insertBlock(paragraphFormatWithPath({}), QTextCharFormat()); });
    }
    return true;
  }
  const int headingLevel = block.blockFormat().headingLevel();
  const bool atEnd = cursor.atBlockEnd();
  cursor.beginEditBlock();
  QTextEdit::keyPressEvent(event);
  QTextCursor after = textCursor();
  const BlockStyle style = blockStyleOf(after.block().blockFormat());
  if (headingLevel > 0 && !atEnd) {
    setHeading(after, headingLevel);  // both halves of a split heading stay headings
  } else if (style != BlockStyle::Paragraph) {
    setParagraph(after);  // the block after a heading's end, or after a rule, is a paragraph
  } else if (headingLevel > 0) {
    setParagraph(after);  // plain text size for what follows a heading
  }
  cursor.endEditBlock();
  typedBefore_ = false;
  return true;
}

void BodyEditor::keyPressEvent(QKeyEvent* event) {
  handleKey(event);
  if (trailingCheckQueued_) fixTrailingParagraph();
}

void BodyEditor::handleKey(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (escapeHandler && escapeHandler()) {
      event->accept();
      return;
    }
    QTextEdit::keyPressEvent(event);
    return;
  }
  if (isReadOnly()) {
    QTextEdit::keyPressEvent(event);
    return;
  }
  if (handleShortcut(event)) {
    event->accept();
    return;
  }
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (handleEnter(event)) {
      event->accept();
      return;
    }
  }
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !mods.testFlag(Qt::ControlModifier) && textCursor().block().textList()) {
    const bool lift = key == Qt::Key_Backtab || mods.testFlag(Qt::ShiftModifier);
    run([lift](QTextCursor& c) { lift ? liftListItem(c) : sinkListItem(c); });
    event->accept();
    return;
  }
  if (key == Qt::Key_Down && mods == Qt::NoModifier) {
    QTextCursor cursor = textCursor();
    // Arrow-down at the end of a code block that ends the body leaves it.
    if (isInCodeBlock(cursor) && cursor.atBlockEnd() && !cursor.block().next().isValid()) {
      const ContainerPath path = containerPath(cursor.block().blockFormat());
      cursor.insertBlock(paragraphFormatWithPath(path), QTextCharFormat());
      setTextCursor(cursor);
      event->accept();
      return;
    }
  }
  const QString text = event->text();
  const bool typing = !text.isEmpty() && text.at(0).isPrint() && !mods.testFlag(Qt::ControlModifier);
  if (!typing) {
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
      // Deleting also groups by pauses, like typing.
      typeText(event);
      return;
    }
    QTextEdit::keyPressEvent(event);
    return;
  }
  typeText(event);
  applyInputRules(text);
}

void BodyEditor::typeText(QKeyEvent* event) {
  // Typing after a pause starts a new undo step: an edit block is never merged into the step
  // before it, while the keys typed right after it join it.
  const qint64 now = typingClock();
  const bool newStep = !typedBefore_ || now - lastTypingMs_ >= kUndoGroupMs;
  lastTypingMs_ = now;
  typedBefore_ = true;
  if (newStep) {
    QTextCursor group(document());
    group.beginEditBlock();
    QTextEdit::keyPressEvent(event);
    group.endEditBlock();
  } else {
    QTextEdit::keyPressEvent(event);
  }
}

void BodyEditor::applyInputRules(const QString& typed) {
  QTextCursor cursor = textCursor();
  if (cursor.hasSelection() || isInCodeBlock(cursor)) return;
  if (typed == QStringLiteral(" ")) {
    applyAutolink(cursor, cursor.position() - 1);
    if (applyBlockRule(cursor, false)) {
      setTextCursor(cursor);
      return;
    }
  }
  // A rule drawn with three dashes needs no space.
  const QString before = cursor.block().text().left(cursor.positionInBlock());
  if (before == QStringLiteral("---") || before == QString(QChar(0x2014)) + QLatin1Char('-')) {
    cursor.beginEditBlock();
    cursor.setPosition(cursor.block().position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertHorizontalRule(cursor);
    cursor.endEditBlock();
    setTextCursor(cursor);
    typedBefore_ = false;
    return;
  }
  applyInlineRule(cursor);
}

bool BodyEditor::applyBlockRule(QTextCursor& cursor, bool lineBreak) {
  QString before = cursor.block().text().left(cursor.positionInBlock());
  if (!lineBreak) {
    if (!before.endsWith(QLatin1Char(' '))) return false;
    before.chop(1);
  }
  static const QRegularExpression heading(QStringLiteral("^(#{1,6})$"));
  static const QRegularExpression ordered(QStringLiteral("^(\\d+)\\.$"));
  static const QRegularExpression fence(QStringLiteral("^(?:```|~~~)([a-z]*)$"));
  std::function<void(QTextCursor&)> command;
  QRegularExpressionMatch match;
  const bool inList = cursor.block().textList() != nullptr;
  if ((match = fence.match(before)).hasMatch()) {
    const QString language = match.captured(1);
    command = [language](QTextCursor& c) {
      setCodeBlock(c, language.isEmpty() ? std::nullopt : std::optional<QString>(language));
    };
  } else if (lineBreak) {
    return false;
  } else if ((match = heading.match(before)).hasMatch()) {
    if (inList) return false;
    const int level = static_cast<int>(match.captured(1).size());
    command = [level](QTextCursor& c) { setHeading(c, level); };
  } else if (before == QStringLiteral(">")) {
    command = [](QTextCursor& c) { wrapInBlockquote(c); };
  } else if (before == QStringLiteral("-") || before == QStringLiteral("+") || before == QStringLiteral("*")) {
    command = [](QTextCursor& c) { makeBulletList(c); };
  } else if ((match = ordered.match(before)).hasMatch()) {
    bool ok = false;
    const long long start = match.captured(1).toLongLong(&ok);
    if (!ok) return false;
    command = [start](QTextCursor& c) { makeOrderedList(c, start); };
  } else if (before == QStringLiteral("___") || before == QStringLiteral("***")) {
    command = [](QTextCursor& c) { insertHorizontalRule(c); };
  } else {
    return false;
  }
  cursor.beginEditBlock();
  cursor.setPosition(cursor.block().position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  command(cursor);
  cursor.endEditBlock();
  typedBefore_ = false;
  return true;
}

void BodyEditor::applyInlineRule(QTextCursor& cursor) {
  const QTextBlock block = cursor.block();
  const std::u16string before = toU16(block.text().left(cursor.positionInBlock()));
  const auto match = matchInlineRuleAtEnd(before);
  if (!match) return;
  QTextCursor group(document());
  group.beginEditBlock();
  const MarkKind mark = markOf(match->mark);
  const int markedEnd = applyInlineMatch(*document(), block.position(), *match);
  group.endEditBlock();
  // What is typed next does not carry the mark on.
  QTextCursor caret(document());
  caret.setPosition(markedEnd);
  if (isMarkActive(caret, mark)) toggleMark(caret, mark);
  setTextCursor(caret);
  typedBefore_ = false;
}

void BodyEditor::applyAutolink(QTextCursor& cursor, int wordEnd) {
  const QTextBlock block = cursor.block();
  const int inBlock = wordEnd - block.position();
  if (inBlock <= 0) return;
  const auto match = autolinkAtEnd(toU16(block.text().left(inBlock)));
  if (!match) return;
  QTextCursor range(document());
  range.setPosition(block.position() + static_cast<int>(match->start));
  range.setPosition(block.position() + static_cast<int>(match->end), QTextCursor::KeepAnchor);
  // Not inside inline code, and not over a link that is already there.
  for (int pos = range.selectionStart(); pos < range.selectionEnd(); ++pos) {
    QTextCursor probe(document());
    probe.setPosition(pos + 1);
    const QTextCharFormat format = probe.charFormat();
    if (hasMark(format, MarkKind::Code) || format.isAnchor()) return;
  }
  setLink(range, fromU16(match->href));
}

void BodyEditor::applyPastedTextRules(int from, int to) {
  QTextDocument& doc = *document();
  for (QTextBlock block = doc.findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
    if (blockStyleOf(block.blockFormat()) == BlockStyle::Code) continue;
    const int segmentStart = std::max(from, block.position());
    int segmentEnd = std::min(to, block.position() + block.length() - 1);
    const QString segment = block.text().mid(segmentStart - block.position(), segmentEnd - segmentStart);
    auto matches = findInlineRules(toU16(segment));
    // From the right, so that earlier positions stay where they are.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
      applyInlineMatch(doc, segmentStart, *it);
      const int removed = static_cast<int>((it->innerStart - it->start) + (it->end - it->innerEnd));
      segmentEnd -= removed;
      to -= removed;
    }
    const QString marked = block.text().mid(segmentStart - block.position(), segmentEnd - segmentStart);
    for (const AutolinkMatch& link : findLinks(toU16(marked))) {
      QTextCursor range(&doc);
      range.setPosition(segmentStart + static_cast<int>(link.start));
      range.setPosition(segmentStart + static_cast<int>(link.end), QTextCursor::KeepAnchor);
      setLink(range, fromU16(link.href));
    }
  }
}

void BodyEditor::insertPlainText(const QString& text) {
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  if (isInCodeBlock(cursor)) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    cursor.insertText(plain);
  } else {
    cursor.removeSelectedText();
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]+"));
    const QStringList lines = text.split(breaks, Qt::SkipEmptyParts);
    const QTextCharFormat marks = cursor.charFormat();
    const int from = cursor.position();
    bool first = true;
    for (const QString& line : lines) {
      if (!first) {
        cursor.insertBlock();
        if (headingLevelAt(cursor) > 0 || blockStyleOf(cursor.block().blockFormat()) == BlockStyle::Rule) {
          setParagraph(cursor);
        }
      }
      first = false;
      cursor.insertText(line, marks);
    }
    const int to = cursor.position();
    applyPastedTextRules(from, to);
  }
  cursor.endEditBlock();
  setTextCursor(cursor);
  ensureCursorVisible();
  typedBefore_ = false;
}

void BodyEditor::insertContent(const Json& doc) {
  QTextDocument pasted;
  pasted.setDefaultFont(document()->defaultFont());
  loadContentTree(pasted, doc);
  renumberContainers(pasted, *document());
  // Blocks pasted inside a quote stay in it.
  ContainerPath prefix;
  for (const ContainerEntry& entry : containerPath(textCursor().block().blockFormat())) {
    if (entry.kind != ContainerEntry::Kind::Quote) break;
    prefix.push_back(entry);
  }
  if (!prefix.empty()) nestBlocks(pasted, prefix);
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  cursor.insertFragment(QTextDocumentFragment(&pasted));
  cursor.endEditBlock();
  setTextCursor(cursor);
  ensureCursorVisible();
  typedBefore_ = false;
}

bool BodyEditor::canInsertFromMimeData(const QMimeData* source) const {
  if (source->hasFormat(kTreeItemMimeType)) return false;  // a document or folder dragged from the sidebar
  return source->hasFormat(kContentMimeType) || source->hasHtml() || source->hasText() || source->hasUrls();
}

void BodyEditor::insertFromMimeData(const QMimeData* source) {
  if (isReadOnly() || !canInsertFromMimeData(source)) return;
  QTextCursor cursor = textCursor();
  QString text = source->text();
  if (text.isEmpty() && source->hasUrls()) {
    QStringList urls;
    for (const QUrl& url : source->urls()) urls.append(url.toString());
    text = urls.join(QLatin1Char('\n'));
  }
  // A single address pasted over selected text links that text.
  if (cursor.hasSelection() && !isInCodeBlock(cursor)) {
    if (const auto href = singleLinkHref(toU16(text))) {
      setLink(cursor, fromU16(*href));
      typedBefore_ = false;
      return;
    }
  }
  if (isInCodeBlock(cursor)) {
    insertPlainText(text);
    return;
  }
  if (source->hasFormat(kContentMimeType)) {
    try {
      insertContent(parseJson(source->data(kContentMimeType).toStdString()));
      if (trailingCheckQueued_) fixTrailingParagraph();
      return;
    } catch (const std::exception&) {
      // Fall back on the other forms of the data.
    }
  }
  if (source->hasHtml()) {
    insertContent(clipboardHtmlToContent(source->html().toStdString()));
  } else {
    insertPlainText(text);
  }
  if (trailingCheckQueued_) fixTrailingParagraph();
}

QMimeData* BodyEditor::createMimeDataFromSelection() const {
  // The widget's own data object lists a fixed set of formats; ours adds the content tree.
  std::unique_ptr<QMimeData> own(QTextEdit::createMimeDataFromSelection());
  auto* data = new QMimeData;
  data->setText(own->text());
  data->setHtml(own->html());
  QTextDocument copy;
  QTextCursor(&copy).insertFragment(textCursor().selection());
  data->setData(kContentMimeType, QByteArray::fromStdString(stringifyJson(contentTreeFromDocument(copy))));
  return data;
}

void BodyEditor::paintEvent(QPaintEvent* event) {
  QTextEdit::paintEvent(event);
  paintQuoteBars();
  if (isReadOnly()) return;
  const QTextCursor cursor = textCursor();
  const QTextBlock block = cursor.block();
  if (block.length() != 1 || cursor.hasSelection() || blockStyleOf(block.blockFormat()) == BlockStyle::Rule) return;
  const QRect caret = cursorRect(cursor);
  QPainter painter(viewport());
  QColor faint = palette().color(QPalette::PlaceholderText);
  painter.setPen(faint);
  QFont font = this->font();
  const QTextCharFormat format = block.charFormat();
  if (format.hasProperty(QTextFormat::FontPointSize)) font.setPointSizeF(format.fontPointSize());
  painter.setFont(font);
  const QRect area(caret.left() + 2, caret.top(), viewport()->width() - caret.left() - 4, caret.height());
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kPlaceholder));
}

void BodyEditor::paintQuoteBars() {
  // Quoted blocks carry a 3 px bar in the light grey on the left, one per level of quoting.
  QTextBlock block = cursorForPosition(QPoint(0, 0)).block();
  const int bottom = viewport()->height();
  const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  const qreal margin = document()->documentMargin();
  const qreal indentWidth = document()->indentWidth();
  QPainter painter(viewport());
  const QColor bar = palette().color(QPalette::PlaceholderText);
  for (; block.isValid(); block = block.next()) {
    const QRectF rect = document()->documentLayout()->blockBoundingRect(block).translated(offset);
    if (rect.top() > bottom) break;
    const ContainerPath path = containerPath(block.blockFormat());
    for (std::size_t level = 0; level < path.size(); ++level) {
      if (path[level].kind != ContainerEntry::Kind::Quote) continue;
      const qreal x = offset.x() + margin + static_cast<qreal>(level) * indentWidth + 8;
      painter.fillRect(QRectF(x, rect.top(), 3, rect.height()), bar);
    }
  }
}

void BodyEditor::mousePressEvent(QMouseEvent* event) {
  pressPos_ = event->position().toPoint();
  pressOnLink_ = event->button() == Qt::LeftButton && !anchorAt(pressPos_).isEmpty();
  QTextEdit::mousePressEvent(event);
}

void BodyEditor::mouseMoveEvent(QMouseEvent* event) {
  QTextEdit::mouseMoveEvent(event);
  viewport()->setCursor(anchorAt(event->position().toPoint()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
}

void BodyEditor::mouseReleaseEvent(QMouseEvent* event) {
  QTextEdit::mouseReleaseEvent(event);
  const QPoint pos = event->position().toPoint();
  const bool click = (pos - pressPos_).manhattanLength() < QApplication::startDragDistance();
  if (pressOnLink_ && click && event->button() == Qt::LeftButton && !textCursor().hasSelection() && !isReadOnly()) {
    const QString href = anchorAt(pos);
    if (!href.isEmpty() && isAcceptedLinkHref(toU16(href)) && openLink) openLink(href);
  }
  pressOnLink_ = false;
}

void BodyEditor::dragEnterEvent(QDragEnterEvent* event) {
  emit dragStarted();
  QTextEdit::dragEnterEvent(event);
}

}  // namespace liro::ui
