// The window's modal dialog frame: a dimmed backdrop over the whole window with one centred panel
// (a title, a close button in its corner and the caller's content), shown and hidden with a short
// fade and zoom. Escape, a click on the backdrop and the close button close it; while it is open
// the keyboard focus stays inside the panel.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>

class QFrame;
class QGraphicsOpacityEffect;
class QLabel;
class QPainter;
class QSpacerItem;
class QVariantAnimation;
class QVBoxLayout;

namespace liro::ui {

// An event filter that hands every event to a function (for filters installed on the whole
// application, which must not be the widget itself).
class EventHook : public QObject {
 public:
  EventHook(QObject* parent, std::function<bool(QObject*, QEvent*)> filter)
      : QObject(parent), filter_(std::move(filter)) {}
  bool eventFilter(QObject* watched, QEvent* event) override { return filter_(watched, event); }

 private:
  std::function<bool(QObject*, QEvent*)> filter_;
};

// The cross in the panel's top-right corner: 70 % opaque, fully opaque on hover or focus.
class ModalCloseButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kSize = 16;
  explicit ModalCloseButton(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {kSize, kSize}; }
  // The opacity the cross is drawn with now.
  double iconOpacity() const;
  void setDark(bool dark);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool dark_ = false;
};

class ModalFrame : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRem = 16;
  static constexpr int kWindowMargin = 2 * kRem;  // the panel is at most the window less this
  static constexpr int kPadding = 3 * kRem / 2;
  static constexpr int kGap = kRem;
  static constexpr int kCloseInset = kRem;
  static constexpr int kRadius = 8;
  static constexpr int kAnimationMs = 200;
  static constexpr double kStartScale = 0.95;
  static constexpr int kDefaultMaxWidth = 32 * kRem;
  static constexpr int kShadowBlur = 24;   // how far the panel's shadow spreads
  static constexpr int kShadowOffset = 10;  // and how far down it lies

  // Lies over `host` (the window's central widget) and follows its size; hidden until opened.
  ModalFrame(QWidget* host, const QString& title, int maxWidth = kDefaultMaxWidth);
  ~ModalFrame() override;

  // Where the caller puts its content: below the title, parts 1 rem apart.
  QVBoxLayout* contentLayout() const { return content_; }
  QFrame* panel() const { return panel_; }
  QLabel* titleLabel() const { return title_; }
  ModalCloseButton* closeButton() const { return closeButton_; }
  int maxPanelWidth() const { return maxWidth_; }
  // The widget that takes the focus each time the frame opens (the first focusable one when unset).
  void setInitialFocus(QWidget* widget) { initialFocus_ = widget; }

  // Open from openModal() until closeModal(); the frame stays visible while it fades out.
  bool isOpen() const { return open_; }
  bool isAnimating() const;
  // Where the panel stands once the zoom has finished, and its width alone (which does not
  // depend on the content).
  QRect panelTargetGeometry() const;
  int panelWidth() const;
  // Sizes and centres the panel for its content now (the content calls it after it changed).
  void updatePanelGeometry();
  bool isDark() const { return dark_; }

 public slots:
  void openModal();
  void closeModal();

 signals:
  // The frame is shown and its focus set (right after it appears).
  void opened();
  // A close was asked for (Escape, backdrop, close button or closeModal()).
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The theme's look for the panel and everything in it (called whenever light and dark switch).
  // An override calls this one first.
  virtual void applyLook(bool dark);
  // Rules for the caller's content, added to the frame's own style sheet.
  virtual QString contentStyleSheet(bool dark) const { return {}; }
  // Applies the look again (a subclass calls it once its content exists).
  void refreshLook() { syncTheme(true); }

 private:
  void followHost();
  void startAnimation(bool opening);
  void setProgress(double progress);
  void keepFocusInside(QObject* watched);
  void syncTheme(bool force = false);
  QList<QWidget*> focusChain() const;
  static QImage makeShadowTile(const QColor& color);
  static QRect shadowArea(const QRect& panel);
  // Moves or sizes the panel (and draws its shadow again where it changed).
  void placePanel(const QRect& geometry);
  void paintShadow(QPainter& painter, const QRect& panel) const;
  bool contains(const QWidget* widget) const;

  QPointer<QWidget> host_;
  int maxWidth_;
  QFrame* panel_ = nullptr;
  QLabel* title_ = nullptr;
  QSpacerItem* titleGap_ = nullptr;
  QVBoxLayout* content_ = nullptr;
  ModalCloseButton* closeButton_ = nullptr;
  QGraphicsOpacityEffect* fade_ = nullptr;
  QImage shadowTile_;  // the panel's shadow for the current theme, drawn in nine pieces
  QObject* focusKeeper_ = nullptr;  // while open: keeps the focus inside (application-wide)
  QVariantAnimation* animation_ = nullptr;
  QPointer<QWidget> initialFocus_;
  QPointer<QWidget> restoreFocus_;   // where the focus was before opening
  QPointer<QWidget> lastInside_;     // the last widget of the panel that had the focus
  double progress_ = 0;
  bool open_ = false;
  bool dark_ = false;
  bool applyingLook_ = false;
};

}  // namespace liro::ui
