// Pieces the header's overlay panels share: the card frame, the title row with its caption, the
// panel status line and the monospaced text field for pasted JSON or text.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QString>

#include <optional>
#include <string>

class QVBoxLayout;

namespace liro {
struct DocumentStoreState;
}

class QFormLayout;

namespace liro::ui {

// Tells when the open document becomes another one (another id, or none), without copying
// anything on the many state changes that keep the id.
class DocumentIdWatch {
 public:
  explicit DocumentIdWatch(const DocumentStoreState& state);
  // True when the open document's id differs from the one seen last; remembers the new one.
  bool changed(const DocumentStoreState& state);

 private:
  std::optional<std::string> id_;
};

// Marks the frame as a panel card (raised surface, border, rounded corners; the look is in the
// style sheet) and gives it a column layout with the card's 16 px padding.
QVBoxLayout* makePanelCard(QFrame* card);

// The title in bold with its caption beside it, muted.
QWidget* makePanelHeading(const QString& title, const QString& caption, QWidget* parent);

// The one-line status of a panel: grey for a message, red for an error, announced as an alert
// for errors. Empty and hidden when cleared.
class PanelStatusLine : public QLabel {
 public:
  explicit PanelStatusLine(QWidget* parent = nullptr);
  void showMessage(const QString& text, bool isError);
  void clearMessage();
  bool isError() const { return isError_; }

 private:
  bool isError_ = false;
};

// A multi-line plain-text field for pasted text: monospaced, no spell checking or predictive
// input, tabs move the focus on.
class PasteField : public QPlainTextEdit {
 public:
  PasteField(const QString& label, QWidget* parent = nullptr);
};

// A row of a panel's form: the name, muted, and a selectable, wrapping plain-text value (returned,
// with the given object name) that the panel fills in.
QLabel* addPanelRow(QFormLayout* form, const QString& name, const char* objectName, QWidget* parent);

// Sets a dynamic property the style sheet selects on and refreshes the widget's look.
void setStyleProperty(QWidget* widget, const char* name, const QVariant& value);
// Applies the style sheet to the widget anew, after a property it (or an ancestor) is selected
// on changed.
void repolish(QWidget* widget);

}  // namespace liro::ui
