// The row of formatting buttons that floats above a text selection in the body.
#pragma once

#include <QFrame>

#include <functional>
#include <vector>

class QTextCursor;
class QToolButton;

namespace liro::ui {

struct BubbleButton {
  const char* label;
  std::function<void(QTextCursor&)> apply;
  std::function<bool(const QTextCursor&)> active;
};

const std::vector<BubbleButton>& bubbleButtons();

class FormattingBubble : public QFrame {
  Q_OBJECT
 public:
  explicit FormattingBubble(QWidget* parent = nullptr);
  const std::vector<QToolButton*>& buttons() const { return buttons_; }
  // Draws each button dark while its format is active at the selection.
  void updateStates(const QTextCursor& selection);

 signals:
  void pressed(int index);

 private:
  std::vector<QToolButton*> buttons_;
};

}  // namespace liro::ui
