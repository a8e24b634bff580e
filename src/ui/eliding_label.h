// A label that shortens its text with an ellipsis when space runs out (the full text is its tool
// tip unless another is set), so that nothing is clipped on narrow windows.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>

#include <algorithm>

namespace liro::ui {

class ElidingLabel : public QLabel {
 public:
  explicit ElidingLabel(const QString& text = {}, QWidget* parent = nullptr) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
  }

  // The text to show; it is elided to the label's width. The tool tip follows it unless
  // keepToolTip is set.
  void setFullText(const QString& text, bool keepToolTip = false) {
    full_ = text;
    if (!keepToolTip) setToolTip(text);
    updateGeometry();
    applyElision();
  }
  const QString& fullText() const { return full_; }
  // The widest the label asks for, in pixels (0: the whole text).
  void setPreferredMaxWidth(int pixels) {
    maxWidth_ = pixels;
    updateGeometry();
  }
  // A label whose text changes often asks for the same width whatever it shows: a slot this many
  // average characters wide (0: as wide as the text). Its neighbours then keep their places.
  void setSlotChars(int chars) {
    slotChars_ = chars;
    updateGeometry();
  }
  // A text at least as wide as the label asks to be, such as the longer of two texts the label
  // switches between, so that switching does not move its neighbours.
  void setWidthText(const QString& text) {
    if (text == widthText_) return;
    widthText_ = text;
    updateGeometry();
  }

  QSize sizeHint() const override {
    const int margins = contentsMargins().left() + contentsMargins().right();
    if (slotChars_ > 0) return {fontMetrics().averageCharWidth() * slotChars_ + margins, QLabel::sizeHint().height()};
    const QFontMetrics metrics = fontMetrics();
    int width = std::max(metrics.horizontalAdvance(full_), metrics.horizontalAdvance(widthText_)) + 2 + margins;
    if (maxWidth_ > 0) width = std::min(width, maxWidth_);
    return {width, QLabel::sizeHint().height()};
  }
  // A collapsible label may shrink to nothing when the row has no room left; its text stays
  // reachable through the tool tip.
  void setCollapsible(bool collapsible) {
    collapsible_ = collapsible;
    updateGeometry();
  }
  QSize minimumSizeHint() const override {
    const int margins = contentsMargins().left() + contentsMargins().right();
    const int width =
        full_.isEmpty() || collapsible_ ? 0 : fontMetrics().horizontalAdvance(QStringLiteral("Ab…")) + margins;
    return {width, QLabel::minimumSizeHint().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    applyElision();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    // A style sheet may change the font after the text was set.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
      updateGeometry();
      applyElision();
    }
  }

 private:
  void applyElision() {
    const int available = contentsRect().width();
    QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, available)));
  }

  QString full_;
  QString widthText_;
  int maxWidth_ = 0;
  int slotChars_ = 0;
  bool collapsible_ = false;
};

}  // namespace liro::ui
