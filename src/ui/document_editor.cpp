#include "ui/document_editor.h"

#include <QLineEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "model/document.h"
#include "ui/editor/content_converter.h"

namespace liro::ui {

DocumentEditorView::DocumentEditorView(AppContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  setObjectName("EditorPane");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 24, 32, 8);
  layout->setSpacing(12);
  title_ = new QLineEdit(this);
  title_->setObjectName("TitleField");
  title_->setPlaceholderText("Untitled");
  title_->setFrame(false);
  layout->addWidget(title_);
  body_ = new QTextEdit(this);
  body_->setObjectName("BodyEditor");
  body_->setAcceptRichText(true);
  body_->setFrameShape(QFrame::NoFrame);
  body_->setPlaceholderText("Type '/' for commands…");
  layout->addWidget(body_, 1);

  debouncer_ = new SaveDebouncer([this] { saveNow(); }, this);
  connect(title_, &QLineEdit::textEdited, this, &DocumentEditorView::onTitleEdited);
  // Enter in the title moves on into the body.
  connect(title_, &QLineEdit::returnPressed, this, [this] { body_->setFocus(); });
  connect(body_->document(), &QTextDocument::contentsChanged, this, &DocumentEditorView::onBodyChanged);
  storeObserver_ = context_.store->subscribe([this](const DocumentStoreState&) { syncFromStore(); });
  syncFromStore();
}

DocumentEditorView::~DocumentEditorView() { context_.store->unsubscribe(storeObserver_); }

void DocumentEditorView::syncFromStore() {
  const auto& current = context_.store->current();
  std::optional<std::string> id;
  if (current) id = stringMember(*current, "id");
  if (id == loadedId_) return;
  // Another document (or none) became current: anything pending belongs to the previous one.
  if (debouncer_->isPending()) debouncer_->cancel();
  bodyDirty_ = false;
  loadedId_ = id;
  loading_ = true;
  if (current) {
    // "Untitled" shows as the empty field with its placeholder.
    std::string title = stringMember(*current, "title");
    title_->setText(title == kUntitledTitle ? QString() : QString::fromStdString(title));
    const Json* body = member(*current, "body_json");
    loadContentTree(*body_->document(), body ? *body : createDefaultBody());
  } else {
    title_->clear();
    loadContentTree(*body_->document(), createDefaultBody());
  }
  body_->document()->clearUndoRedoStacks();
  loading_ = false;
  const bool editable = current.has_value();
  title_->setReadOnly(!editable);
  body_->setReadOnly(!editable);
  // A new document starts with its title.
  if (current && title_->text().isEmpty()) title_->setFocus();
}

void DocumentEditorView::onTitleEdited(const QString& text) {
  if (loading_ || !loadedId_) return;
  context_.store->setTitle(text.isEmpty() ? std::string(kUntitledTitle) : text.toStdString());
  debouncer_->schedule();
}

void DocumentEditorView::onBodyChanged() {
  if (loading_ || !loadedId_) return;
  // The body is converted once per save rather than on every keystroke, which keeps typing
  // smooth on big documents; flushPendingSave hands it over at once when needed.
  bodyDirty_ = true;
  debouncer_->schedule();
}

void DocumentEditorView::saveNow() {
  if (!loadedId_) return;
  const auto& current = context_.store->current();
  if (!current || stringMember(*current, "id") != *loadedId_) return;
  if (bodyDirty_) {
    bodyDirty_ = false;
    context_.store->setBodyJson(contentTreeFromDocument(*body_->document()));
  }
  context_.store->saveDocument(context_.store->current());
}

void DocumentEditorView::flushPendingSave() { debouncer_->flush(); }

}  // namespace liro::ui
