#include "ui/modal_frame.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "ui/theme.h"

namespace liro::ui {

namespace {
constexpr int kTitlePixelSize = 18;
constexpr double kBackdropAlpha = 0.5;

// True when the window's root carries the dark theme's class.
bool windowIsDark(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w->objectName() == "root") return w->property("class").toString() == "dark";
  }
  return false;
}
}  // namespace

// ---- ModalCloseButton ---------------------------------------------------------------------------

ModalCloseButton::ModalCloseButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("ModalCloseButton");
  setAccessibleName("Close");
  setToolTip("Close");
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setFixedSize(kSize, kSize);
}

double ModalCloseButton::iconOpacity() const { return underMouse() || hasFocus() ? 1.0 : 0.7; }

void ModalCloseButton::setDark(bool dark) {
  dark_ = dark;
  update();
}

void ModalCloseButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void ModalCloseButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void ModalCloseButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = dark_ ? grey(100) : grey(950);
  if (hasFocus()) {
    // The keyboard focus ring: a soft rounded outline just inside the button.
    painter.setPen(QPen(dark_ ? grey(600) : grey(400), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 2, 2);
  }
  painter.setOpacity(iconOpacity());
  // The cross of a 24-unit icon (strokes from 6 to 18), drawn at the button's size.
  const double unit = width() / 24.0;
  QPen pen(ink, std::max(1.25, 2 * unit), Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  painter.drawLine(QPointF(6 * unit, 6 * unit), QPointF(18 * unit, 18 * unit));
  painter.drawLine(QPointF(18 * unit, 6 * unit), QPointF(6 * unit, 18 * unit));
}

// ---- ModalFrame ---------------------------------------------------------------------------------

ModalFrame::ModalFrame(QWidget* host, const QString& title, int maxWidth)
    : QWidget(host), host_(host), maxWidth_(maxWidth) {
  setObjectName("ModalFrame");
  setAttribute(Qt::WA_NoMousePropagation);
  hide();

  panel_ = new QFrame(this);
  panel_->setObjectName("ModalPanel");
  panel_->setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(panel_);
  column->setSpacing(0);
  auto* titleRow = new QHBoxLayout;
  // The close button sits in the corner, 1 rem in; the title keeps clear of it.
  titleRow->setContentsMargins(0, 0, ModalCloseButton::kSize + kCloseInset - kPadding + kGap / 2, 0);
  title_ = new QLabel(title, panel_);
  title_->setObjectName("ModalTitle");
  title_->setTextFormat(Qt::PlainText);
  titleRow->addWidget(title_, 1);
  column->addLayout(titleRow);
  titleGap_ = new QSpacerItem(0, kGap, QSizePolicy::Minimum, QSizePolicy::Fixed);
  column->addSpacerItem(titleGap_);
  content_ = new QVBoxLayout;
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(kGap);
  column->addLayout(content_, 1);
  panel_->setAccessibleName(title);

  closeButton_ = new ModalCloseButton(panel_);
  connect(closeButton_, &QAbstractButton::clicked, this, &ModalFrame::closeModal);

  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kAnimationMs);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setProgress(value.toDouble()); });
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    setProgress(open_ ? 1.0 : 0.0);
    setGraphicsEffect(nullptr);  // steady state: drawn directly, without the fade's layer
    fade_ = nullptr;
    update();
    if (!open_) hide();
  });

  if (host_) host_->installEventFilter(this);
  panel_->installEventFilter(this);
  focusKeeper_ = new EventHook(this, [this](QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && open_) keepFocusInside(watched);
    return false;
  });
  syncTheme();
}

ModalFrame::~ModalFrame() {
  if (qApp) qApp->removeEventFilter(focusKeeper_);
  delete focusKeeper_;  // it calls into this object; no event may reach it during the teardown
  focusKeeper_ = nullptr;
}

void ModalFrame::keepFocusInside(QObject* watched) {
  // While open, the focus stays in the panel: a widget behind the backdrop that takes it (by a
  // click on the window's menu bar, or the window coming back to the front) hands it back.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return;
  if (contains(widget)) {
    lastInside_ = widget;
    return;
  }
  if (!host_ || widget->window() != host_->window() || widget->isWindow()) return;
  QPointer<QWidget> back = lastInside_ ? lastInside_ : initialFocus_;
  QTimer::singleShot(0, this, [this, back] {
    if (open_ && back) back->setFocus(Qt::OtherFocusReason);
  });
}

bool ModalFrame::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

void ModalFrame::applyLook(bool dark) {
  const QString surface = dark ? grey(950).name() : QColor(Qt::white).name();
  const QString rule = dark ? grey(800).name() : grey(200).name();
  const QString text = dark ? grey(100).name() : grey(950).name();
  setStyleSheet(QString("#ModalPanel { background: %1; border: 1px solid %2; border-radius: %3px; }\n"
                        "#ModalTitle { color: %4; font-size: %5px; font-weight: 600; }\n")
                    .arg(surface, rule)
                    .arg(kRadius)
                    .arg(text)
                    .arg(kTitlePixelSize) +
                contentStyleSheet(dark));
  closeButton_->setDark(dark);
  shadowTile_ = makeShadowTile(QColor(0, 0, 0, dark ? 150 : 45));
  update();
}

void ModalFrame::syncTheme(bool force) {
  if (applyingLook_) return;
  const bool dark = windowIsDark(this);
  if (dark == dark_ && !styleSheet().isEmpty() && !force) return;
  applyingLook_ = true;
  dark_ = dark;
  applyLook(dark);
  // Line height 1: the title's line box is its pixel size; the glyphs' extra height (ascent and
  // descent beyond it) is taken out of the space around it instead of adding to it.
  title_->ensurePolished();
  const int overflow = std::max(0, QFontMetrics(title_->font()).height() - kTitlePixelSize) / 2;
  panel_->layout()->setContentsMargins(kPadding, kPadding - overflow, kPadding, kPadding);
  titleGap_->changeSize(0, kGap - overflow, QSizePolicy::Minimum, QSizePolicy::Fixed);
  panel_->layout()->invalidate();
  applyingLook_ = false;
  if (isVisible()) updatePanelGeometry();
}

int ModalFrame::panelWidth() const {
  const QSize area = host_ ? host_->size() : size();
  return std::max(0, std::min(maxWidth_, area.width() - kWindowMargin));
}

QRect ModalFrame::panelTargetGeometry() const {
  const QSize area = host_ ? host_->size() : size();
  const int width = panelWidth();
  QLayout* layout = panel_->layout();
  int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
  height = std::max(height, layout->totalMinimumSize().height());
  height = std::max(0, std::min(height, area.height() - kWindowMargin));
  return QRect((area.width() - width) / 2, (area.height() - height) / 2, width, height);
}

void ModalFrame::updatePanelGeometry() {
  const QRect target = panelTargetGeometry();
  if (isAnimating()) {
    setProgress(progress_);
  } else {
    placePanel(target);
  }
  closeButton_->move(target.width() - kCloseInset - closeButton_->width(), kCloseInset);
  closeButton_->raise();
}

void ModalFrame::followHost() {
  if (!host_) return;
  setGeometry(host_->rect());
  updatePanelGeometry();
}

void ModalFrame::setProgress(double progress) {
  progress_ = progress;
  if (fade_) fade_->setOpacity(progress);
  const QRect target = panelTargetGeometry();
  const double scale = kStartScale + (1.0 - kStartScale) * progress;
  const QSizeF size(target.width() * scale, target.height() * scale);
  const QPointF centre = QRectF(target).center();
  placePanel(QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()).toRect());
}

QRect ModalFrame::shadowArea(const QRect& panel) {
  return panel.translated(0, kShadowOffset).adjusted(-kShadowBlur, -kShadowBlur, kShadowBlur, kShadowBlur);
}

void ModalFrame::placePanel(const QRect& geometry) {
  const QRect before = panel_->geometry();
  if (geometry == before) return;
  panel_->setGeometry(geometry);
  // The shadow reaches beyond the panel: where it lay and where it lies now are drawn again.
  update(shadowArea(before).united(shadowArea(geometry)));
}

void ModalFrame::startAnimation(bool opening) {
  const double from = animation_->state() == QAbstractAnimation::Running ? progress_ : (opening ? 0.0 : 1.0);
  animation_->stop();
  // The shadow rests while the whole frame fades and zooms.
  if (!fade_) {
    fade_ = new QGraphicsOpacityEffect(this);
    fade_->setOpacity(from);
    setGraphicsEffect(fade_);
  }
  animation_->setStartValue(from);
  animation_->setEndValue(opening ? 1.0 : 0.0);
  animation_->setDuration(std::max(1, static_cast<int>(std::lround(kAnimationMs * std::abs((opening ? 1.0 : 0.0) - from)))));
  setProgress(from);
  animation_->start();
}

void ModalFrame::openModal() {
  const bool wasOpen = open_;
  open_ = true;
  if (!wasOpen) {
    QWidget* focus = QApplication::focusWidget();
    restoreFocus_ = focus && !contains(focus) ? focus : nullptr;
  }
  syncTheme();
  followHost();
  show();
  raise();
  if (!wasOpen || isAnimating()) startAnimation(true);
  qApp->installEventFilter(focusKeeper_);
  QWidget* first = initialFocus_ ? initialFocus_.data() : focusChain().value(0);
  if (first) first->setFocus(Qt::OtherFocusReason);
  lastInside_ = first;
  emit opened();
}

void ModalFrame::closeModal() {
  if (!open_) return;
  open_ = false;
  qApp->removeEventFilter(focusKeeper_);
  startAnimation(false);
  // The focus goes back where it was before the frame opened.
  if (restoreFocus_ && restoreFocus_->isVisible()) {
    restoreFocus_->setFocus(Qt::OtherFocusReason);
  } else if (QWidget* focus = QApplication::focusWidget(); focus && contains(focus)) {
    focus->clearFocus();
  }
  restoreFocus_ = nullptr;
  emit closed();
}

void ModalFrame::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), QColor(0, 0, 0, static_cast<int>(std::lround(255 * kBackdropAlpha))));
  if (!fade_ && !shadowTile_.isNull() && event->rect().intersects(shadowArea(panel_->geometry()))) {
    paintShadow(painter, panel_->geometry().translated(0, kShadowOffset));
  }
}

// The shadow is drawn from one small blurred tile of a rounded rectangle, cut in nine: the
// corners as they are, the edges and the middle stretched. Unlike a blur of the panel itself it
// costs the same for any panel and is not redone when the panel's content changes.
QImage ModalFrame::makeShadowTile(const QColor& color) {
  const int reach = kShadowBlur;               // how far the shadow spreads beyond the panel
  const int side = 2 * (kRadius + 2 * reach) + 1;  // a rectangle whose corners do not touch
  const int size = side + 2 * reach;
  // Coverage of the rounded rectangle, then three box blurs (close to a Gaussian).
  std::vector<float> alpha(static_cast<std::size_t>(size * size), 0.0f);
  {
    QImage shape(size, size, QImage::Format_Alpha8);
    shape.fill(0);
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(reach, reach, side, side), kRadius, kRadius);
    p.end();
    for (int y = 0; y < size; ++y) {
      const uchar* line = shape.constScanLine(y);
      for (int x = 0; x < size; ++x) alpha[static_cast<std::size_t>(y * size + x)] = line[x] / 255.0f;
    }
  }
  const int box = std::max(1, reach / 3);
  std::vector<float> scratch(alpha.size());
  auto pass = [&](bool horizontal) {
    for (int a = 0; a < size; ++a) {
      for (int b = 0; b < size; ++b) {
        float sum = 0;
        for (int k = -box; k <= box; ++k) {
          const int c = std::clamp(b + k, 0, size - 1);
          sum += horizontal ? alpha[static_cast<std::size_t>(a * size + c)] : alpha[static_cast<std::size_t>(c * size + a)];
        }
        (horizontal ? scratch[static_cast<std::size_t>(a * size + b)] : scratch[static_cast<std::size_t>(b * size + a)]) =
            sum / (2 * box + 1);
      }
    }
    alpha.swap(scratch);
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  QImage tile(size, size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size; ++y) {
    auto* line = reinterpret_cast<QRgb*>(tile.scanLine(y));
    for (int x = 0; x < size; ++x) {
      const int a = static_cast<int>(std::lround(alpha[static_cast<std::size_t>(y * size + x)] * color.alpha()));
      line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), a));
    }
  }
  return tile;
}

void ModalFrame::paintShadow(QPainter& painter, const QRect& panel) const {
  const int reach = kShadowBlur;
  const int size = shadowTile_.width();
  const int corner = (size - 1) / 2;  // each corner piece: all of the tile but its middle line
  const QRect area = panel.adjusted(-reach, -reach, reach, reach);
  if (area.width() < 2 * corner || area.height() < 2 * corner) {
    painter.drawImage(area, shadowTile_);
    return;
  }
  const int midW = area.width() - 2 * corner;
  const int midH = area.height() - 2 * corner;
  const int xs[3] = {area.left(), area.left() + corner, area.right() + 1 - corner};
  const int ys[3] = {area.top(), area.top() + corner, area.bottom() + 1 - corner};
  const int ws[3] = {corner, midW, corner};
  const int hs[3] = {corner, midH, corner};
  const int sx[3] = {0, corner, size - corner};
  const int sw[3] = {corner, 1, corner};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (row == 1 && col == 1) continue;  // under the panel
      painter.drawImage(QRect(xs[col], ys[row], ws[col], hs[row]), shadowTile_, QRect(sx[col], sx[row], sw[col], sw[row]));
    }
  }
}

void ModalFrame::mousePressEvent(QMouseEvent* event) {
  // Presses inside the panel never reach here (the panel is a child); this is the backdrop.
  if (event->button() == Qt::LeftButton && !panel_->geometry().contains(event->position().toPoint())) closeModal();
  event->accept();
}

void ModalFrame::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    closeModal();
    event->accept();
    return;
  }
  // Keys the panel's widgets leave alone stop here: nothing behind the backdrop sees them.
  event->accept();
}

QList<QWidget*> ModalFrame::focusChain() const {
  QList<QWidget*> chain;
  for (QWidget* w = panel_->nextInFocusChain(); w && w != panel_; w = w->nextInFocusChain()) {
    if (!contains(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(panel_) && w->isEnabled() && !w->focusProxy()) {
      chain << w;
    }
  }
  return chain;
}

bool ModalFrame::focusNextPrevChild(bool next) {
  // Tab and Backtab cycle through the panel only.
  const QList<QWidget*> chain = focusChain();
  if (chain.isEmpty()) return true;
  int at = chain.indexOf(QApplication::focusWidget());
  at = at < 0 ? (next ? -1 : 0) : at;
  const int target = (at + (next ? 1 : -1) + chain.size()) % chain.size();
  chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool ModalFrame::contains(const QWidget* widget) const {
  return widget && (widget == this || isAncestorOf(widget));
}

bool ModalFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_.data() && event->type() == QEvent::Resize && isVisible()) {
    followHost();
  } else if (watched == panel_ && event->type() == QEvent::LayoutRequest && isVisible()) {
    // The content changed its size: the panel grows or shrinks and stays centred.
    QTimer::singleShot(0, this, [this] {
      if (isVisible()) updatePanelGeometry();
    });
  } else if (watched == host_.data() && event->type() == QEvent::StyleChange) {
    syncTheme();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace liro::ui
