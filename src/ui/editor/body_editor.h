// The rich-text body editor: QTextEdit with the editor's key bindings, typing shortcuts, link
// handling, paste rules, placeholder, trailing paragraph and a bounded, time-grouped undo history.
#pragma once

#include <QTextEdit>

#include <cstddef>
#include <functional>
#include <memory>

#include "base/json.h"

class QMimeData;

namespace liro::ui {

class ContentTreePieceLoader;

class BodyEditor : public QTextEdit {
  Q_OBJECT
 public:
  static constexpr int kUndoDepth = 100;
  static constexpr int kUndoGroupMs = 500;
  static constexpr const char* kPlaceholder = "Start writing...";
  static constexpr const char* kContentMimeType = "application/x-liro-content+json";

  explicit BodyEditor(QWidget* parent = nullptr);
  ~BodyEditor() override;

  // Replaces the whole body without recording an edit; the history starts afresh.
  void loadBody(const Json& body);
  // Replaces the whole body in pieces: the first blocks now, the rest on later turns of the
  // event loop, while the body stays editable (edits made meanwhile are kept, not undoable; the
  // history starts when the last piece is in). `source` gives the body for each piece, or null
  // when it is no longer there, which stops the load where it is.
  void loadBodyInPieces(std::function<const Json*()> source);
  bool isLoadingPieces() const { return pieceLoader_ != nullptr; }
  // True while a piece is being written (not an edit of the user's).
  bool isWritingPiece() const { return writingPiece_; }
  // Writes everything still missing now.
  void finishLoading();
  // Stops a load in pieces where it is.
  void cancelLoading();
  // Top-level blocks loaded so far and in all, while loading in pieces.
  std::size_t loadedBlocks() const;
  std::size_t totalBlocks() const;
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
  // The clock the undo grouping reads: milliseconds of a steadily rising count (the default is
  // the monotonic clock). Typing within kUndoGroupMs of the last typed key joins its undo step.
  std::function<qint64()> typingClock;

 signals:
  // A drag started over the body (the formatting bubble hides).
  void dragStarted();
  // A load in pieces moved on (per mille of the blocks in), or ended: complete with the whole
  // body in, else stopped where it was.
  void loadProgress(int perMille);
  void loadEnded(bool complete);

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
  void loadNextPiece(std::size_t minBlocks, int budgetMs, std::size_t minChars = static_cast<std::size_t>(-1));
  void endLoad(bool complete);

  qint64 lastTypingMs_ = 0;
  bool typedBefore_ = false;
  int undoPosition_ = 0;  // undo steps recorded and not undone
  int undoFloor_ = 0;     // steps at or below this position can no longer be undone
  bool fixing_ = false;
  bool trailingCheckQueued_ = false;
  bool joiningStep_ = false;  // an edit is being joined to the previous undo step
  bool rightToLeftSeen_ = false;  // the body holds a right-to-left letter
  std::unique_ptr<ContentTreePieceLoader> pieceLoader_;
  std::function<const Json*()> pieceSource_;
  bool writingPiece_ = false;
  int loadGeneration_ = 0;  // a queued piece of an older load does nothing
  bool editedWhileLoading_ = false;
  QPoint pressPos_;
  bool pressOnLink_ = false;
};

}  // namespace liro::ui
