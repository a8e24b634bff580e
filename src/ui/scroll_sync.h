// Scroll synchronisation of the editor and the preview: scrolling one brings the other to the
// same block. The blocks of the two documents are matched on their text (in order, so a block
// matches at most once), which gives pairs of positions that show the same block; positions
// between two pairs are interpolated, and the ends of the documents meet.
#pragma once

#include <QObject>
#include <QPointF>

#include <functional>
#include <vector>

class QAbstractScrollArea;
class QScrollBar;
class QTextDocument;
class QTextEdit;

namespace liro::ui {

// Pairs (y in the editor's document, y in the preview's document) of the blocks both show, in
// ascending order of both. `window` bounds how far ahead in the preview a block's match is
// looked for.
std::vector<QPointF> matchBlockPositions(QTextDocument& editor, QTextDocument& preview, int window = 64);

// The position in the other document for `y`, interpolated between the pairs (x: the source,
// y: the target). Pairs must ascend in both coordinates.
double mapThroughAnchors(const std::vector<QPointF>& anchors, double y);

class ScrollSync : public QObject {
  Q_OBJECT
 public:
  // `enabled` is asked on every scroll: synchronisation is on and both panes show.
  ScrollSync(QTextEdit* editor, QTextEdit* preview, std::function<bool()> enabled, QObject* parent = nullptr);

  // Brings the other pane to the block the given pane shows at its top.
  void followEditor();
  void followPreview();
  // The matched pairs, with the two documents' starts and ends (recomputed after any change).
  const std::vector<QPointF>& anchors();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void invalidate() { valid_ = false; }
  void follow(QTextEdit* source, QTextEdit* target, bool fromEditor);
  void setTarget(QScrollBar* bar, int value);

  QTextEdit* editor_;
  QTextEdit* preview_;
  std::function<bool()> enabled_;
  std::vector<QPointF> anchors_;
  std::vector<QPointF> reversed_;  // the same pairs read from the preview's side
  bool valid_ = false;
  bool applying_ = false;
  // A position beyond the target's scroll range as it stands: the rest of a long document is
  // still being laid out, and the position is taken once the range has grown.
  QScrollBar* pendingBar_ = nullptr;
  int pendingValue_ = 0;
};

}  // namespace liro::ui
