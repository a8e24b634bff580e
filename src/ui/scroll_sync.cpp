#include "ui/scroll_sync.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

namespace liro::ui {

namespace {

struct BlockText {
  double y;
  QString text;
};

// Every visible, non-empty block with its top and its text with white space collapsed (line
// breaks, non-breaking spaces and runs of spaces read the same in both documents).
std::vector<BlockText> blockTexts(QTextDocument& document) {
  std::vector<BlockText> out;
  QAbstractTextDocumentLayout* layout = document.documentLayout();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!block.isVisible()) continue;
    QString text = block.text().simplified();
    if (text.isEmpty()) continue;
    out.push_back({layout->blockBoundingRect(block).top(), std::move(text)});
  }
  return out;
}

// The same block: equal texts, or one starting with the other when that one is long enough to
// tell blocks apart (a code block may be one block on one side and one per line on the other).
bool sameBlock(const QString& a, const QString& b) {
  if (a == b) return true;
  constexpr int kMinPrefix = 12;
  const QString& shorter = a.size() < b.size() ? a : b;
  const QString& longer = a.size() < b.size() ? b : a;
  return shorter.size() >= kMinPrefix && longer.startsWith(shorter);
}

}  // namespace

std::vector<QPointF> matchBlockPositions(QTextDocument& editor, QTextDocument& preview, int window) {
  const std::vector<BlockText> left = blockTexts(editor);
  const std::vector<BlockText> right = blockTexts(preview);
  std::vector<QPointF> pairs;
  std::size_t next = 0;  // the first preview block not matched yet
  double lastLeft = -1, lastRight = -1;
  for (const auto& block : left) {
    const std::size_t end = std::min(right.size(), next + static_cast<std::size_t>(window));
    for (std::size_t j = next; j < end; ++j) {
      if (!sameBlock(block.text, right[j].text)) continue;
      if (block.y > lastLeft && right[j].y >= lastRight) {
        pairs.emplace_back(block.y, right[j].y);
        lastLeft = block.y;
        lastRight = right[j].y;
      }
      next = j + 1;
      break;
    }
  }
  return pairs;
}

double mapThroughAnchors(const std::vector<QPointF>& anchors, double y) {
  if (anchors.empty()) return 0;
  if (y <= anchors.front().x()) return anchors.front().y();
  if (y >= anchors.back().x()) return anchors.back().y();
  auto after = std::upper_bound(anchors.begin(), anchors.end(), y,
                                [](double value, const QPointF& anchor) { return value < anchor.x(); });
  const QPointF& b = *after;
  const QPointF& a = *(after - 1);
  const double span = b.x() - a.x();
  const double t = span > 0 ? (y - a.x()) / span : 0;
  return a.y() + t * (b.y() - a.y());
}

ScrollSync::ScrollSync(QTextEdit* editor, QTextEdit* preview, std::function<bool()> enabled, QObject* parent)
    : QObject(parent), editor_(editor), preview_(preview), enabled_(std::move(enabled)) {
  connect(editor_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { followEditor(); });
  connect(preview_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { followPreview(); });
  for (QTextEdit* pane : {editor_, preview_}) {
    QScrollBar* bar = pane->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
      if (pendingBar_ != bar) return;
      setTarget(bar, pendingValue_);
    });
  }
  // Any change of text or layout moves blocks: match again on the next scroll.
  for (QTextEdit* pane : {editor_, preview_}) {
    pane->viewport()->installEventFilter(this);
  }
  auto watch = [this](QTextEdit* pane) {
    QTextDocument* document = pane->document();
    connect(document, &QTextDocument::contentsChanged, this, [this] { invalidate(); });
    connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { invalidate(); });
  };
  watch(editor_);
  watch(preview_);
  // setHtml and loading a body may give the pane a new layout object.
  connect(editor_, &QTextEdit::textChanged, this, [this] { invalidate(); });
  connect(preview_, &QTextEdit::textChanged, this, [this] { invalidate(); });
}

bool ScrollSync::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) invalidate();
  return QObject::eventFilter(watched, event);
}

const std::vector<QPointF>& ScrollSync::anchors() {
  if (valid_) return anchors_;
  anchors_.clear();
  anchors_.emplace_back(0, 0);
  for (const QPointF& pair : matchBlockPositions(*editor_->document(), *preview_->document())) {
    if (pair.x() > anchors_.back().x() && pair.y() >= anchors_.back().y()) anchors_.push_back(pair);
  }
  const double editorEnd = editor_->document()->documentLayout()->documentSize().height();
  const double previewEnd = preview_->document()->documentLayout()->documentSize().height();
  if (editorEnd > anchors_.back().x() && previewEnd >= anchors_.back().y()) anchors_.emplace_back(editorEnd, previewEnd);
  reversed_.clear();
  reversed_.reserve(anchors_.size());
  for (const QPointF& pair : anchors_) {
    // Equal preview positions (blocks the editor has and the preview lacks) keep the first.
    if (reversed_.empty() || pair.y() > reversed_.back().x()) reversed_.emplace_back(pair.y(), pair.x());
  }
  valid_ = true;
  return anchors_;
}

void ScrollSync::followEditor() { follow(editor_, preview_, true); }

void ScrollSync::followPreview() { follow(preview_, editor_, false); }

void ScrollSync::follow(QTextEdit* source, QTextEdit* target, bool fromEditor) {
  if (applying_) return;
  // A scroll of the source replaces whatever the target was still to reach.
  pendingBar_ = nullptr;
  if (!enabled_ || !enabled_()) return;
  QScrollBar* from = source->verticalScrollBar();
  QScrollBar* to = target->verticalScrollBar();
  int value;
  if (from->value() <= from->minimum()) {
    value = to->minimum();
  } else if (from->value() >= from->maximum()) {
    value = to->maximum();
    // The end of the source shows the end of the target, however far that turns out to be.
  } else {
    const auto& pairs = anchors();
    const double y = mapThroughAnchors(fromEditor ? pairs : reversed_, from->value());
    value = std::max(static_cast<int>(y + 0.5), to->minimum());
  }
  setTarget(to, value);
}

void ScrollSync::setTarget(QScrollBar* bar, int value) {
  pendingBar_ = value > bar->maximum() ? bar : nullptr;
  pendingValue_ = value;
  applying_ = true;
  bar->setValue(std::min(value, bar->maximum()));
  applying_ = false;
}

}  // namespace liro::ui
