#include "ui/title_field.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>

#include <cmath>

namespace liro::ui {

TitleField::TitleField(QWidget* parent) : QTextEdit(parent) {
  setObjectName("TitleField");
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setTabChangesFocus(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  document()->setDocumentMargin(0);
  connect(document(), &QTextDocument::contentsChanged, this, [this] {
    refit();
    if (!programmatic_) emit textEdited(toPlainText());
  });
  refit();
}

void TitleField::setText(const QString& text) {
  if (text == toPlainText()) return;
  programmatic_ = true;
  setPlainText(text);
  programmatic_ = false;
  moveCursor(QTextCursor::End);
  refit();
}

void TitleField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    emit returnPressed();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void TitleField::insertFromMimeData(const QMimeData* source) {
  // A title is one line: pasted line breaks become spaces.
  static const QRegularExpression breaks(QStringLiteral("\\s*[\\r\\n\\x{2028}\\x{2029}]+\\s*"));
  QString text = source->text();
  text.replace(breaks, QStringLiteral(" "));
  textCursor().insertText(text);
}

void TitleField::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  refit();
}

bool TitleField::event(QEvent* event) {
  const bool handled = QTextEdit::event(event);
  // The style sheet sets the font after construction.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange || event->type() == QEvent::Polish) {
    refit();
  }
  return handled;
}

void TitleField::refit() {
  // Setting the width lays the whole title out again and repaints all of it, even when the width
  // is the one it has: only a new width is set (typing keeps it).
  const qreal width = viewport()->width();
  if (document()->textWidth() != width) document()->setTextWidth(width);
  const int lineHeight = fontMetrics().lineSpacing();
  const int content = std::max(lineHeight, static_cast<int>(std::ceil(document()->size().height())));
  const QMargins margins = contentsMargins();
  const int height = content + margins.top() + margins.bottom();
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

}  // namespace liro::ui
