/*
 * Builds a row of buttons from one static table that pairs a label with an edit and a test for
 * whether its format is active. A press only emits the button's position in the table, and running
 * the edit is left to the receiver. updateStates runs the tests on a cursor and mirrors the
 * results into a property for styling.
 */
#include "ui/editor/formatting_bubble.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QTextCursor>
#include <QToolButton>

#include "ui/editor/editor_commands.h"

namespace liro::ui {

// Built once, on the first call. The order is a contract: an entry's position is also its button's
// position and the number the signal carries.
const std::vector<BubbleButton>& bubbleButtons() {
  static const std::vector<BubbleButton> buttons = {
      {"B", [](QTextCursor& c) { toggleMark(c, MarkKind::Bold); },
       [](const QTextCursor& c) { return isMarkActive(c, MarkKind::Bold); }},
      {"I", [](QTextCursor& c) { toggleMark(c, MarkKind::Italic); },
       [](const QTextCursor& c) { return isMarkActive(c, MarkKind::Italic); }},
      {"S", [](QTextCursor& c) { toggleMark(c, MarkKind::Strike); },
       [](const QTextCursor& c) { return isMarkActive(c, MarkKind::Strike); }},
      {"Code", [](QTextCursor& c) { toggleMark(c, MarkKind::Code); },
       [](const QTextCursor& c) { return isMarkActive(c, MarkKind::Code) && !isInCodeBlock(c); }},
      {"H1", [](QTextCursor& c) { toggleHeading(c, 1); }, [](const QTextCursor& c) { return headingLevelAt(c) == 1; }},
      {"H2", [](QTextCursor& c) { toggleHeading(c, 2); }, [](const QTextCursor& c) { return headingLevelAt(c) == 2; }},
      {"H3", [](QTextCursor& c) { toggleHeading(c, 3); }, [](const QTextCursor& c) { return headingLevelAt(c) == 3; }},
  };
  return buttons;
}

FormattingBubble::FormattingBubble(QWidget* parent) : QFrame(parent) {
  setObjectName("FormattingBubble");
  setFocusPolicy(Qt::NoFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  int index = 0;
  for (const BubbleButton& spec : bubbleButtons()) {
    auto* button = new QToolButton(this);
    button->setObjectName("BubbleButton");
    button->setText(spec.label);
    button->setFocusPolicy(Qt::NoFocus);
    button->setProperty("active", false);
    // Acts on press, so the body keeps its selection and focus.
    connect(button, &QToolButton::pressed, this, [this, index] { emit pressed(index); });
    layout->addWidget(button);
    buttons_.push_back(button);
    // The press handler copied index by value, so later increments don't reach it: "B" emits 0 and
    // "H1" emits 4.
    ++index;
  }
  adjustSize();
  hide();
}

void FormattingBubble::updateStates(const QTextCursor& selection) {
  const auto& specs = bubbleButtons();
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const bool active = specs[i].active(selection);
    // Unchanged buttons are skipped to avoid needless restyling.
    if (buttons_[i]->property("active").toBool() == active) continue;
    buttons_[i]->setProperty("active", active);
    // Qt doesn't re-evaluate property selectors in a style sheet when a property changes, so the
    // style has to be reapplied.
    buttons_[i]->style()->unpolish(buttons_[i]);
    buttons_[i]->style()->polish(buttons_[i]);
  }
}

}  // namespace liro::ui
