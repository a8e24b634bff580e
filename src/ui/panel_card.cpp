/*
 * Builds the widgets that the overlay panels share and keeps their look in step with the style
 * sheet. The look hangs on object names and dynamic properties, so a change of state goes through
 * setStyleProperty, which stores the value and has repolish apply the style rules again. The id
 * watch stands apart from the widgets: it compares the open document's id with the one it kept and
 * copies the text only when the two differ.
 */
#include "ui/panel_card.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "base/json.h"
#include "store/document_store.h"

namespace liro::ui {

namespace {
// Points into the state's own JSON, so the result is good only while that state stays unchanged.
// Null covers both no open document and an id that is missing or not a string.
const std::string* openDocumentId(const DocumentStoreState& state) {
  if (!state.current) return nullptr;
  const Json* id = member(*state.current, "id");
  return id && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}
}  // namespace

// Takes in the id that is open now, so the first later call reports only a real change.
DocumentIdWatch::DocumentIdWatch(const DocumentStoreState& state) { changed(state); }

bool DocumentIdWatch::changed(const DocumentStoreState& state) {
  const std::string* id = openDocumentId(state);
  // Unchanged means both ids exist and are equal, or both are absent. With "a" kept, "a" returns
  // false, while "b" or no document replaces it and returns true.
  if (id ? id_ && *id_ == *id : !id_) return false;
  id_ = id ? std::optional<std::string>(*id) : std::nullopt;
  return true;
}

QVBoxLayout* makePanelCard(QFrame* card) {
  card->setProperty("panelCard", true);
  card->setFrameShape(QFrame::NoFrame);
  // The card paints its own surface over the document below it.
  card->setAttribute(Qt::WA_StyledBackground, true);
  card->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);
  return layout;
}

QWidget* makePanelHeading(const QString& title, const QString& caption, QWidget* parent) {
  auto* heading = new QWidget(parent);
  heading->setObjectName("PanelHeading");
  auto* row = new QHBoxLayout(heading);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* titleLabel = new QLabel(title, heading);
  titleLabel->setObjectName("PanelTitle");
  titleLabel->setAccessibleName(title);
  row->addWidget(titleLabel);
  if (!caption.isEmpty()) {
    auto* captionLabel = new QLabel(caption, heading);
    captionLabel->setObjectName("PanelCaption");
    captionLabel->setWordWrap(true);
    row->addWidget(captionLabel, 1);
  } else {
    row->addStretch(1);
  }
  return heading;
}

PanelStatusLine::PanelStatusLine(QWidget* parent) : QLabel(parent) {
  setObjectName("PanelStatus");  // panels rename it; the look follows the panelStatus property
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setProperty("panelStatus", "ok");
  hide();
}

void PanelStatusLine::showMessage(const QString& text, bool isError) {
  isError_ = isError;
  setText(text);
  setStyleProperty(this, "panelStatus", isError ? "error" : "ok");
  setAccessibleName(isError ? "Panel error" : "Panel status");
  setVisible(!text.isEmpty());
  // Sent last, so a screen reader that reacts to the alert finds the new text, name and visibility
  // in place.
  if (isError && QAccessible::isActive()) {
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
}

void PanelStatusLine::clearMessage() {
  isError_ = false;
  clear();
  setStyleProperty(this, "panelStatus", "ok");
  hide();
}

PasteField::PasteField(const QString& label, QWidget* parent) : QPlainTextEdit(parent) {
  setAccessibleName(label);
  setPlaceholderText(label);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Pasted answers and JSON are not prose: no spell checking, completion or auto-capitals.
  setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void setStyleProperty(QWidget* widget, const char* name, const QVariant& value) {
  // An equal value ends here, which saves the costly repolish when messages of the same kind
  // follow each other.
  if (widget->property(name) == value) return;
  widget->setProperty(name, value);
  repolish(widget);
  widget->update();
}

void repolish(QWidget* widget) {
  // Qt does not match property selectors again when a property changes; taking the style off and
  // putting it back forces that.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

QLabel* addPanelRow(QFormLayout* form, const QString& name, const char* objectName, QWidget* parent) {
  auto* key = new QLabel(name, parent);
  key->setObjectName("PanelRowName");
  auto* value = new QLabel(parent);
  value->setObjectName(objectName);
  value->setProperty("panelRowValue", true);
  value->setTextFormat(Qt::PlainText);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  value->setWordWrap(true);
  form->addRow(key, value);
  return value;
}

}  // namespace liro::ui
