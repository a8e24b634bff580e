#include "ui/document_editor.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "model/document.h"
#include "ui/editor/body_editor.h"
#include "ui/editor/content_converter.h"
#include "ui/editor/formatting_bubble.h"
#include "ui/editor/slash_command_menu.h"
#include "ui/title_field.h"

namespace liro::ui {

DocumentEditorView::DocumentEditorView(AppContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  setObjectName("EditorPane");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kSidePadding, kTopPadding, kSidePadding, 0);
  layout->setSpacing(24);
  title_ = new TitleField(this);
  title_->setPlaceholderText("Untitled");
  layout->addWidget(title_);
  body_ = new BodyEditor(this);
  layout->addWidget(body_, 1);
  bodyTree_ = std::make_unique<ContentTreeTracker>(*body_->document());
  primeTimer_ = new QTimer(this);
  primeTimer_->setInterval(0);
  connect(primeTimer_, &QTimer::timeout, this, &DocumentEditorView::continuePriming);
  // A thin line along the top of the body while a big body is still arriving.
  loadingLine_ = new QProgressBar(this);
  loadingLine_->setObjectName("BodyLoadingLine");
  loadingLine_->setRange(0, 1000);
  loadingLine_->setTextVisible(false);
  loadingLine_->setAccessibleName("Loading…");
  loadingLine_->setToolTip("Loading…");
  loadingLine_->hide();
  connect(body_, &BodyEditor::loadProgress, loadingLine_, &QProgressBar::setValue);
  connect(body_, &BodyEditor::loadEnded, this, &DocumentEditorView::onBodyLoaded);
  slashMenu_ = new SlashCommandMenu(this);
  bubble_ = new FormattingBubble(this);
  bubbleTimer_ = new QTimer(this);
  bubbleTimer_->setSingleShot(true);
  connect(bubbleTimer_, &QTimer::timeout, this, &DocumentEditorView::updateBubble);

  debouncer_ = new SaveDebouncer([this] { saveNow(); }, this);
  connect(title_, &TitleField::textEdited, this, &DocumentEditorView::onTitleEdited);
  // Enter in the title moves on into the body.
  connect(title_, &TitleField::returnPressed, this, [this] { body_->setFocus(); });
  connect(body_->document(), &QTextDocument::contentsChanged, this, &DocumentEditorView::onBodyChanged);
  connect(body_, &QTextEdit::selectionChanged, this, [this] {
    // A collapsed selection hides the bubble at once; its place is recomputed after the pause.
    if (!body_->textCursor().hasSelection()) bubble_->hide();
    bubbleTimer_->start(kBubbleDelayMs);
  });
  connect(body_, &BodyEditor::dragStarted, bubble_, &QWidget::hide);
  connect(slashMenu_, &SlashCommandMenu::chosen, this, &DocumentEditorView::chooseSlashCommand);
  connect(body_, &QTextEdit::cursorPositionChanged, this, &DocumentEditorView::filterSlashMenu);
  connect(bubble_, &FormattingBubble::pressed, this, [this](int index) {
    QTextCursor cursor = body_->textCursor();
    bubbleButtons()[static_cast<std::size_t>(index)].apply(cursor);
    body_->setTextCursor(cursor);
    body_->settle();
    bubble_->updateStates(body_->textCursor());
  });
  body_->escapeHandler = [this] {
    if (!isSlashMenuOpen()) return false;
    closeSlashMenu();
    return true;
  };
  body_->installEventFilter(this);
  storeObserver_ = context_.store->subscribe([this](const DocumentStoreState&) { syncFromStore(); });
  syncFromStore();
}

DocumentEditorView::~DocumentEditorView() { context_.store->unsubscribe(storeObserver_); }

void DocumentEditorView::setEditable(bool editable) {
  title_->setReadOnly(!editable);
  title_->setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents, !editable);
  body_->setReadOnly(!editable);
  body_->setAttribute(Qt::WA_TransparentForMouseEvents, !editable);
  body_->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents, !editable);
  if (!editable) {
    if (title_->hasFocus()) title_->clearFocus();
    if (body_->hasFocus()) body_->clearFocus();
    closeSlashMenu();
    bubble_->hide();
  }
}

void DocumentEditorView::syncFromStore() {
  const auto& current = context_.store->current();
  std::optional<std::string> id;
  if (current) id = stringMember(*current, "id");
  if (id == loadedId_) {
    // What the pane hands over itself needs no comparing (a deep compare on every keystroke in
    // the title of a big document would cost more than the edit).
    if (current && !handingOver_) pickUpReplacedContent(*current);
    return;
  }
  // Another document (or none) became current: anything pending belongs to the previous one.
  if (debouncer_->isPending()) debouncer_->cancel();
  bodyDirty_ = false;
  saveAfterLoad_ = false;
  loadedId_ = id;
  loading_ = true;
  closeSlashMenu();
  if (current) {
    // "Untitled" shows as the empty field with its placeholder.
    std::string title = stringMember(*current, "title");
    title_->setText(title == kUntitledTitle ? QString() : QString::fromStdString(title));
  } else {
    title_->setText(QString());
  }
  loadStoreBody();
  loading_ = false;
  setEditable(current.has_value());
  // A new document starts with its title.
  if (current && title_->text().isEmpty()) title_->setFocus();
}

void DocumentEditorView::loadStoreBody() {
  const DocumentStoreState& state = context_.store->state();
  syncedBodyRevision_ = state.bodyRevision;
  // Nothing converted before describes the body now loaded.
  bodyTreeRevision_.reset();
  primeTimer_->stop();
  bodyTree_->cancelPriming();
  const Json* body = state.current ? member(*state.current, "body_json") : nullptr;
  if (body && ContentTreePieceLoader::blockCount(*body) > kPiecewiseLoadBlocks) {
    // A big body shows its first screen at once; the rest follows while the user may already
    // read and type. Each piece is read from the store's document as it is then, and the load
    // stops when that is no longer the body it started with.
    const std::uint64_t revision = state.bodyRevision;
    const std::string id = loadedId_.value_or(std::string());
    loadingLine_->setValue(0);
    body_->loadBodyInPieces([this, revision, id]() -> const Json* {
      const DocumentStoreState& now = context_.store->state();
      if (!now.current || now.bodyRevision != revision || stringMember(*now.current, "id") != id) return nullptr;
      return member(*now.current, "body_json");
    });
  } else {
    body_->loadBody(body ? *body : createDefaultBody());
  }
  if (body_->isLoadingPieces()) {
    placeLoadingLine();
    loadingLine_->show();
    loadingLine_->raise();
  } else {
    loadingLine_->hide();
    if (body) startPriming();
  }
}

void DocumentEditorView::startPriming() {
  if (bodyDirty_ || body_->isLoadingPieces() || !context_.store->state().current) return;
  primingRevision_ = context_.store->state().bodyRevision;
  bodyTree_->beginPriming();
  primeTimer_->start();
}

void DocumentEditorView::continuePriming() {
  const DocumentStoreState& state = context_.store->state();
  const Json* body = state.current ? member(*state.current, "body_json") : nullptr;
  // The store's body must still be the one the editor was loaded from.
  if (!body || state.bodyRevision != primingRevision_ || !bodyTree_->isPriming() ||
      stringMember(*state.current, "id") != loadedId_.value_or(std::string())) {
    bodyTree_->cancelPriming();
    primeTimer_->stop();
    return;
  }
  if (bodyTree_->primeStep(*body, kPrimingSliceMs) == ContentTreeTracker::PrimingStep::Continue) return;
  primeTimer_->stop();
  if (bodyTree_->isTracking()) bodyTreeRevision_ = primingRevision_;
}

void DocumentEditorView::placeLoadingLine() {
  const QRect area = body_->geometry();
  loadingLine_->setGeometry(area.left(), area.top(), area.width(), 2);
}

bool DocumentEditorView::isLoadingBody() const { return body_->isLoadingPieces(); }

void DocumentEditorView::onBodyLoaded(bool complete) {
  if (body_->isLoadingPieces()) return;  // another load took over
  loadingLine_->hide();
  // A save that came due while the body was arriving runs now that all of it is there.
  if (complete && std::exchange(saveAfterLoad_, false)) saveNow();
  if (complete) startPriming();
}

void DocumentEditorView::pickUpReplacedContent(const Json& current) {
  // The store's body was replaced under the same id (an applied patch, for one): show it rather
  // than write the older content back over it later.
  if (context_.store->state().bodyRevision != syncedBodyRevision_) {
    if (debouncer_->isPending() && bodyDirty_) debouncer_->cancel();
    bodyDirty_ = false;
    saveAfterLoad_ = false;
    loading_ = true;
    closeSlashMenu();
    loadStoreBody();
    loading_ = false;
  }
  const std::string title = stringMember(current, "title");
  const QString shown = title == kUntitledTitle ? QString() : QString::fromStdString(title);
  if (shown != title_->text() && !(title_->text().isEmpty() && title == kUntitledTitle)) {
    loading_ = true;
    title_->setText(shown);
    loading_ = false;
  }
}

void DocumentEditorView::onTitleEdited(const QString& text) {
  if (loading_ || !loadedId_) return;
  handingOver_ = true;
  context_.store->setTitle(text.isEmpty() ? std::string(kUntitledTitle) : text.toStdString());
  handingOver_ = false;
  debouncer_->schedule();
}

void DocumentEditorView::onBodyChanged() {
  if (loading_ || !loadedId_ || body_->isWritingPiece()) return;
  // The body is converted once per save rather than on every keystroke, which keeps typing
  // smooth on big documents; flushPendingSave hands it over at once when needed. The render
  // check of the body as it was goes at the first keystroke.
  if (!std::exchange(bodyDirty_, true)) context_.store->noteBodyEditPending();
  debouncer_->schedule();
  updateSlashMenu();
  bubbleTimer_->start(kBubbleDelayMs);
}

void DocumentEditorView::updateSlashMenu() {
  QTextDocument* document = body_->document();
  const QTextCursor cursor = body_->textCursor();
  const int position = cursor.position();
  if (!isSlashMenuOpen() && position > 0 && !cursor.hasSelection() &&
      document->characterAt(position - 1) == QLatin1Char('/')) {
    slashFrom_ = position - 1;
    slashMenu_->setFilter(QString());
    const QRect caret = body_->cursorRect(cursor);
    QPoint at = body_->viewport()->mapTo(this, QPoint(caret.left(), caret.bottom() + 6));
    at.setX(std::clamp(at.x(), 0, std::max(0, width() - slashMenu_->width())));
    // Under the caret; near the bottom of the pane, where it would be cut off (or hidden under
    // the footer), above it. Whichever side, the menu stays inside the pane.
    const int menuHeight = slashMenu_->height();
    if (at.y() + menuHeight > height()) {
      const int caretTop = body_->viewport()->mapTo(this, QPoint(0, caret.top())).y();
      const int roomAbove = caretTop - 6;
      const int roomBelow = height() - at.y();
      if (roomAbove >= roomBelow) at.setY(roomAbove - menuHeight);
      at.setY(std::clamp(at.y(), 0, std::max(0, height() - menuHeight)));
    }
    slashMenu_->move(at);
    slashMenu_->show();
    slashMenu_->raise();
    return;
  }
  filterSlashMenu();
}

void DocumentEditorView::filterSlashMenu() {
  if (!isSlashMenuOpen()) return;
  // The text between the "/" and the caret filters the menu; the menu closes when the "/" is
  // gone, when the caret leaves the text after it, and when nothing matches.
  QTextDocument* document = body_->document();
  const QTextCursor cursor = body_->textCursor();
  const int position = cursor.position();
  if (document->characterAt(slashFrom_) != QLatin1Char('/') || cursor.hasSelection() || position <= slashFrom_ ||
      document->findBlock(slashFrom_) != cursor.block()) {
    closeSlashMenu();
    return;
  }
  QTextCursor typed(document);
  typed.setPosition(slashFrom_ + 1);
  typed.setPosition(position, QTextCursor::KeepAnchor);
  const QString query = typed.selectedText();
  if (query == slashMenu_->filter()) return;
  const QRect before = slashMenu_->geometry();
  const int caretTop = body_->viewport()->mapTo(this, body_->cursorRect(cursor).topLeft()).y();
  if (slashMenu_->setFilter(query) == 0) {
    closeSlashMenu();
    return;
  }
  // A menu above the caret keeps its bottom edge next to the caret as it shrinks or grows.
  if (before.bottom() < caretTop) slashMenu_->move(before.left(), std::max(0, before.bottom() + 1 - slashMenu_->height()));
}

void DocumentEditorView::closeSlashMenu() {
  slashFrom_ = -1;
  slashMenu_->hide();
}

void DocumentEditorView::chooseSlashCommand(int index) {
  if (!isSlashMenuOpen() || index < 0 || index >= static_cast<int>(slashCommands().size())) return;
  body_->setFocus();
  QTextCursor cursor = body_->textCursor();
  cursor.beginEditBlock();
  // The "/" goes, with the text typed after it to filter the menu.
  const QString typed = QStringLiteral("/") + slashMenu_->filter();
  cursor.setPosition(slashFrom_);
  cursor.setPosition(slashFrom_ + static_cast<int>(typed.size()), QTextCursor::KeepAnchor);
  if (cursor.selectedText() != typed) {
    cursor.setPosition(slashFrom_);
    cursor.setPosition(slashFrom_ + 1, QTextCursor::KeepAnchor);
  }
  if (cursor.selectedText().startsWith(QLatin1Char('/'))) cursor.removeSelectedText();
  closeSlashMenu();
  slashCommands()[static_cast<std::size_t>(index)].apply(cursor);
  cursor.endEditBlock();
  body_->setTextCursor(cursor);
  body_->settle();
}

void DocumentEditorView::updateBubble() {
  const QTextCursor cursor = body_->textCursor();
  const bool focused = body_->hasFocus() || bubble_->underMouse();
  const bool emptyText = cursor.selectedText().trimmed().isEmpty();
  if (!focused || !cursor.hasSelection() || emptyText || body_->isReadOnly()) {
    bubble_->hide();
    return;
  }
  bubble_->updateStates(cursor);
  bubble_->adjustSize();
  QTextCursor start(body_->document());
  start.setPosition(cursor.selectionStart());
  QTextCursor end(body_->document());
  end.setPosition(cursor.selectionEnd());
  const QRect selection = body_->cursorRect(start).united(body_->cursorRect(end));
  const QPoint topCentre = body_->viewport()->mapTo(this, QPoint(selection.center().x(), selection.top()));
  int x = topCentre.x() - bubble_->width() / 2;
  int y = topCentre.y() - 8 - bubble_->height();
  // Stay inside the pane.
  x = std::clamp(x, 0, std::max(0, width() - bubble_->width()));
  if (y < 0) y = body_->viewport()->mapTo(this, QPoint(0, selection.bottom())).y() + 8;
  y = std::clamp(y, 0, std::max(0, height() - bubble_->height()));
  bubble_->move(x, y);
  bubble_->show();
  bubble_->raise();
}

void DocumentEditorView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A column of at most 56 rem, centred, with at least 3 rem on each side.
  const int side = std::max(kSidePadding, (width() - kColumnMaxWidth) / 2);
  layout()->setContentsMargins(side, kTopPadding, side, 0);
  if (loadingLine_->isVisible()) {
    layout()->activate();
    placeLoadingLine();
  }
  if (bubble_->isVisible()) bubbleTimer_->start(kBubbleResizeDelayMs);
}

bool DocumentEditorView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == body_ && event->type() == QEvent::KeyPress && isSlashMenuOpen()) {
    // While the slash menu is open, Up and Down move its highlight and Enter chooses.
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
          slashMenu_->moveHighlight(key->key() == Qt::Key_Up ? -1 : 1);
          return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
          chooseSlashCommand(slashMenu_->highlightedIndex());
          return true;
        default:
          break;
      }
    }
  }
  if (watched == body_ && event->type() == QEvent::FocusOut) {
    // The bubble's buttons never take the focus, so losing it means leaving the body.
    bubble_->hide();
  } else if (watched == body_ && event->type() == QEvent::FocusIn && body_->textCursor().hasSelection()) {
    bubbleTimer_->start(kBubbleDelayMs);
  }
  return QWidget::eventFilter(watched, event);
}

void DocumentEditorView::saveNow() {
  if (!loadedId_) return;
  const auto& current = context_.store->current();
  if (!current || stringMember(*current, "id") != *loadedId_) return;
  if (bodyDirty_ && body_->isLoadingPieces()) {
    // The stored body is always the whole document: the edit is handed over once the rest of
    // the body is in.
    saveAfterLoad_ = true;
    return;
  }
  handingOver_ = true;
  try {
    if (bodyDirty_) {
      bodyDirty_ = false;
      handOverBody();
    }
    context_.store->saveDocument();  // the store's current document as it is now
  } catch (...) {
    handingOver_ = false;
    throw;
  }
  handingOver_ = false;
}

void DocumentEditorView::handOverBody() {
  // While the store holds the tree handed over last, only the edited blocks are read again and
  // replaced in it; otherwise the whole body is converted.
  DocumentStore& store = *context_.store;
  const bool updated = bodyTreeRevision_ == store.state().bodyRevision && bodyTree_->isTracking() &&
                       store.editBodyJson([this](Json& body) { return bodyTree_->update(body); });
  if (!updated) store.setBodyJson(bodyTree_->convert());
  syncedBodyRevision_ = store.state().bodyRevision;
  bodyTreeRevision_ = syncedBodyRevision_;
}

void DocumentEditorView::flushPendingSave() {
  // An edit waiting for the rest of a big body cannot wait any longer: the body is completed
  // now, then saved whole.
  if (body_->isLoadingPieces() && (saveAfterLoad_ || (debouncer_->isPending() && bodyDirty_))) body_->finishLoading();
  if (std::exchange(saveAfterLoad_, false)) saveNow();
  debouncer_->flush();
}

}  // namespace liro::ui
