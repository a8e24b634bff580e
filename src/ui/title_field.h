// The document title: a borderless multi-line field that wraps long titles and grows to fit
// them, one row high at first. Enter never breaks the title; it hands the focus on.
#pragma once

#include <QTextEdit>

namespace liro::ui {

class TitleField : public QTextEdit {
  Q_OBJECT
 public:
  explicit TitleField(QWidget* parent = nullptr);

  QString text() const { return toPlainText(); }
  // Shows a title without reporting it as an edit.
  void setText(const QString& text);

 signals:
  // The user changed the text (typing, pasting, deleting).
  void textEdited(const QString& text);
  void returnPressed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void refit();
  bool programmatic_ = false;
};

}  // namespace liro::ui
