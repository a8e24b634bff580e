// The rich-text body editor: QTextEdit with the editor's key bindings, typing shortcuts, link
// handling, paste rules, placeholder, trailing paragraph and a bounded, time-grouped undo history.
#pragma once

#include <QElapsedTimer>
#include <QTextEdit>

#include <functional>

#include "base/json.h"

class QMimeData;

namespace liro::ui {

class BodyEditor : public QTextEdit {
  Q_OBJECT
 public:
  static constexpr int kUndoDepth = 100;
  static constexpr int kUndoGroupMs = 500;
  static constexpr const char* kPlaceholder = "Start writing...";
  static constexpr const char* kContentMimeType = "application/x-liro-content+json";

  explicit BodyEditor(QWidget* parent = nullptr);

  // Replaces the whole body without recording an edit; the history starts afresh.
  void loadBody(const Json& body);
  // Undo and redo within the bounded history.
  bool canUndoStep() const;
  void undoStep();
  void redoStep();
  // Inserts a content tree (a doc node) at the caret, replacing the selection.
  void insertContent(const Json& doc);
  // Inserts pasted plain text: one paragraph per line (runs of line breaks count as one) with the
  // marks active at the caret, or the text as it is inside a code block.
  void insertPlainText(const QString& text);

  // What copying the selection puts on the clipboard, and what pasting data does.
  QMimeData* selectionMimeData() const { return createMimeDataFromSelection(); }
  void insertMimeData(const QMimeData* source) { insertFromMimeData(source); }

  // Finishes what an edit left to do (the trailing paragraph) now rather than when the event
  // loop turns.
  void settle();

  // Called on Escape; returns true when it consumed the key.
  std::function<bool()> escapeHandler;
  // Opens a link's address (the default opens it with the desktop's handler).
  std::function<void(const QString&)> openLink;

 signals:
  // A drag started over the body (the formatting bubble hides).
  void dragStarted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  void handleKey(QKeyEvent* event);
  void fixTrailingParagraph();
  bool handleShortcut(QKeyEvent* event);
  bool handleEnter(QKeyEvent* event);
  void typeText(QKeyEvent* event);
  // Typing shortcuts after text was typed at the caret; `typed` is what was just inserted.
  void applyInputRules(const QString& typed);
  bool applyBlockRule(QTextCursor& cursor, bool lineBreak);
  void applyInlineRule(QTextCursor& cursor);
  // Links the address just before the caret when a space or line break follows it.
  void applyAutolink(QTextCursor& cursor, int wordEnd);
  void applyPastedTextRules(int from, int to);
  void onContentsChanged();
  // Keeps the text direction of every block fixed to left-to-right while the body holds no
  // right-to-left letter (see the constructor); `from` and `added` are the changed range.
  void noteChangedText(int from, int removed, int added);
  void setAutomaticDirection(bool automatic);
  void paintQuoteBars();
  void run(const std::function<void(QTextCursor&)>& command);
  void rememberUndoStep();

  QElapsedTimer lastTyping_;
  bool typedBefore_ = false;
  int undoPosition_ = 0;  // undo steps recorded and not undone
  int undoFloor_ = 0;     // steps at or below this position can no longer be undone
  bool fixing_ = false;
  bool trailingCheckQueued_ = false;
  bool joiningStep_ = false;  // an edit is being joined to the previous undo step
  bool rightToLeftSeen_ = false;  // the body holds a right-to-left letter
  QPoint pressPos_;
  bool pressOnLink_ = false;
};

}  // namespace liro::ui
