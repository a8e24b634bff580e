// The menu that a typed "/" opens under the caret: nine block commands, chosen with the pointer.
#pragma once

#include <QFrame>

#include <functional>
#include <vector>

class QTextCursor;

namespace liro::ui {

struct SlashCommand {
  const char* label;
  const char* description;
  std::function<void(QTextCursor&)> apply;
};

// The entries in the order the menu shows them.
const std::vector<SlashCommand>& slashCommands();

class SlashCommandMenu : public QFrame {
  Q_OBJECT
 public:
  explicit SlashCommandMenu(QWidget* parent = nullptr);
  // The entry widgets, in order (for the pointer and for tests).
  const std::vector<QWidget*>& entries() const { return entries_; }

 signals:
  // An entry was pressed (on press, without taking the focus).
  void chosen(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<QWidget*> entries_;
};

}  // namespace liro::ui
