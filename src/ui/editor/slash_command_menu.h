// The menu that a typed "/" opens under the caret: nine block commands. The text typed after the
// "/" filters them; one shown entry is highlighted, Up and Down move the highlight, and an entry
// is chosen with Enter (the editor pane passes the keys on) or the pointer.
#pragma once

#include <QFrame>
#include <QString>

#include <functional>
#include <vector>

class QScrollArea;
class QTextCursor;

namespace liro::ui {

struct SlashCommand {
  const char* label;
  const char* description;
  std::function<void(QTextCursor&)> apply;
};

// The entries in the order the menu shows them.
const std::vector<SlashCommand>& slashCommands();

// Whether a command is shown for the text typed after the "/": its label or its description
// contains that text, case-blind. Every command is shown for no text.
bool slashCommandMatches(const SlashCommand& command, const QString& query);

class SlashCommandMenu : public QFrame {
  Q_OBJECT
 public:
  explicit SlashCommandMenu(QWidget* parent = nullptr);
  // The entry widgets, in order (for the pointer and for tests), shown or not.
  const std::vector<QWidget*>& entries() const { return entries_; }

  // Shows the entries that match `query` and highlights the first of them; the menu takes the
  // height of what it shows. Returns how many are shown.
  int setFilter(const QString& query);
  const QString& filter() const { return filter_; }
  // The indexes of the shown entries, in order.
  std::vector<int> shownIndexes() const;
  // The index of the highlighted entry; -1 when none is shown.
  int highlightedIndex() const { return highlighted_; }
  // Moves the highlight by `delta` shown entries, wrapping around at either end.
  void moveHighlight(int delta);

 signals:
  // An entry was pressed (on press, without taking the focus).
  void chosen(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setHighlighted(int index);

  std::vector<QWidget*> entries_;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QString filter_;
  int highlighted_ = -1;
};

}  // namespace liro::ui
