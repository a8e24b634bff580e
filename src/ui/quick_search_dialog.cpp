/*
 * Opens a search panel on a shortcut, searches documents held in memory and shows the hits in a
 * fixed pool of row buttons. refreshDocuments reads the list and prepares the corpora,
 * updateResults searches them, and showResults fills the rows and resets the highlight. A change
 * of the documents table only marks the list stale; it is read again at the next opening or, while
 * open, in a later turn of the event loop. Choosing a row closes the panel, flushes pending edits
 * and pushes the document's route. Two event hooks call into the dialog, so the destructor removes
 * them first.
 */
#include "ui/quick_search_dialog.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSysInfo>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "store/database.h"
#include "store/workspace.h"
#include "ui/app_context.h"
#include "ui/editor/body_editor.h"
#include "ui/theme.h"

namespace liro::ui {

namespace {

constexpr int kTitlePixelSize = 14;
constexpr int kOpenPixelSize = 12;
constexpr int kSnippetPixelSize = 12;
constexpr int kDetailPixelSize = 11;
constexpr int kOpenGap = 8;          // between the title and "Open"
constexpr int kDetailSpacing = 6;    // on each side of the dot between two details
constexpr const char* kDetailSeparator = "·";

QFont sizedFont(QFont font, int pixelSize, QFont::Weight weight = QFont::Normal) {
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

// The list of results sizes itself to its rows (up to what the window leaves), instead of the
// few lines a scroll area asks for by default; beyond that it scrolls.
class ResultsScrollArea : public QScrollArea {
 public:
  ResultsScrollArea(QWidget* parent, std::function<int()> contentWidth)
      : QScrollArea(parent), contentWidth_(std::move(contentWidth)) {}
  QSize sizeHint() const override {
    // Asked anew at each call, since the panel's width follows the window. The lower bound of 1
    // keeps heightForWidth from getting zero or a negative width.
    const int width = std::max(1, contentWidth_());
    QWidget* content = widget();
    const int height = !content ? 0
                       : content->hasHeightForWidth() ? content->heightForWidth(width)
                                                      : content->sizeHint().height();
    return {width, height};
  }
  // A zero minimum lets the layout make the list shorter than its rows, which is when it starts to
  // scroll.
  QSize minimumSizeHint() const override { return {0, 0}; }

 private:
  std::function<int()> contentWidth_;
};

// A member's value as a text that tells values apart (a text and the same characters as a
// number give different stamps).
std::string stampText(const Json* value) {
  // The text 5 gives "s5" and the number 5 gives "5". A missing member gives an empty text, while
  // a JSON null gives "null".
  if (!value) return std::string();
  if (value->is_string()) return "s" + value->get_ref<const std::string&>();
  return value->dump();
}

}  // namespace

// ---- the shortcut -------------------------------------------------------------------------------

QString currentPlatformName() { return QSysInfo::productType() + " " + QSysInfo::prettyProductName(); }

bool isQuickSearchShortcut(const QKeyEvent& event, const QString& platformName) {
  // The case is folded first, so "macos" and "macOS" both match.
  const bool mac = platformName.toUpper().contains("MAC");
  // On macOS Qt reports Command as Control, unless the application keeps them apart; then
  // Command is Meta.
  const Qt::KeyboardModifier modifier =
      mac && QCoreApplication::testAttribute(Qt::AA_MacDontSwapCtrlAndMeta) ? Qt::MetaModifier : Qt::ControlModifier;
  // Asks only that this modifier is held, so the key with Shift added matches as well.
  if (!event.modifiers().testFlag(modifier)) return false;
  return event.key() == Qt::Key_K;
}

bool isQuickSearchTextField(const QWidget* widget) {
  if (!widget) return false;
  // The body editor is ruled out before the text edit checks below can match it, so the shortcut
  // opens the search from there.
  if (qobject_cast<const BodyEditor*>(widget)) return false;
  // These count even when read-only, unlike the text edits below, which count only while they can
  // be edited.
  if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) return true;
  if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  return false;
}

// ---- QuickSearchResultButton ------------------------------------------------------------------------

QuickSearchResultButton::QuickSearchResultButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("QuickSearchResult");
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // A row's height depends on how its snippet and details wrap. Without this flag the layout would
  // not ask heightForWidth and would give rows the height of another width.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QFont QuickSearchResultButton::titleFont() const { return sizedFont(font(), kTitlePixelSize, QFont::Medium); }
QFont QuickSearchResultButton::openFont() const { return sizedFont(font(), kOpenPixelSize); }
QFont QuickSearchResultButton::snippetFont() const { return sizedFont(font(), kSnippetPixelSize); }
QFont QuickSearchResultButton::detailFont() const { return sizedFont(font(), kDetailPixelSize); }

// Compares only the texts a row displays. setResult fills just these members of shown_, so shown_
// is not a full result and its document must not be read.
bool QuickSearchResultButton::shows(const SearchResult& result) const {
  return shown_.title == result.title && shown_.snippet == result.snippet && shown_.sourceLabel == result.sourceLabel &&
         shown_.documentType == result.documentType && shown_.timeLabel == result.timeLabel &&
         shown_.blockSummary == result.blockSummary;
}

void QuickSearchResultButton::setResult(const SearchResult& result) {
  // A row that already shows these texts keeps its layout and is not painted again.
  if (hasResult_ && shows(result)) return;
  // Tells a fresh row from one that shows empty texts: without it a first result with six empty
  // texts would equal the untouched shown_ and be skipped.
  hasResult_ = true;
  shown_.title = result.title;
  shown_.snippet = result.snippet;
  shown_.sourceLabel = result.sourceLabel;
  shown_.documentType = result.documentType;
  shown_.timeLabel = result.timeLabel;
  shown_.blockSummary = result.blockSummary;
  title_ = QString::fromStdString(result.title);
  snippet_ = QString::fromStdString(result.snippet);
  sourceLabel_ = QString::fromStdString(result.sourceLabel);
  documentType_ = QString::fromStdString(result.documentType);
  timeLabel_ = QString::fromStdString(result.timeLabel);
  blockSummary_ = QString::fromStdString(result.blockSummary);
  // The cached lines belong to the old texts. They go before updateGeometry, which makes the
  // layout ask for the height again.
  layoutCache_.reset();
  setAccessibleName(title_);
  setAccessibleDescription(snippet_ + "\n" + detailTexts().join(", "));
  setToolTip(title_);
  updateGeometry();
  update();
}

// Only the time label is left out when empty. layoutFor builds its parts in the same order, so the
// spoken and the painted details agree; change both together.
QStringList QuickSearchResultButton::detailTexts() const {
  QStringList texts{sourceLabel_, documentType_};
  if (!timeLabel_.isEmpty()) texts << timeLabel_;
  texts << blockSummary_;
  return texts;
}

void QuickSearchResultButton::setHighlighted(bool highlighted) {
  // The dialog calls this on its whole pool at each move, so the early return limits repainting to
  // the rows that change.
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  update();
}

void QuickSearchResultButton::setDark(bool dark) {
  dark_ = dark;
  update();
}

// Wraps the snippet into at most kSnippetLines lines of the given width. An empty snippet or a
// width of zero or less gives no lines.
QStringList QuickSearchResultButton::snippetLines(int width) const {
  QStringList lines;
  if (snippet_.isEmpty() || width <= 0) return lines;
  const QFontMetrics metrics(snippetFont());
  QTextLayout layout(snippet_, snippetFont());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (int i = 0; i < kSnippetLines; ++i) {
    QTextLine line = layout.createLine();
    // The text is used up, so a short snippet gives fewer lines and a lower row.
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const bool last = i == kSnippetLines - 1;
    // With 100 characters and a last line that starts at 45 and holds 40, end is 85. As 85 < 100,
    // the text from 45 on is cut to the width with an ellipsis.
    const int end = line.textStart() + line.textLength();
    if (last && end < snippet_.size()) {
      // More text than two lines hold: the second line ends with an ellipsis.
      lines << metrics.elidedText(snippet_.mid(line.textStart()), Qt::ElideRight, width);
    } else {
      QString text = snippet_.mid(line.textStart(), line.textLength());
      while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
      lines << text;
    }
  }
  layout.endLayout();
  return lines;
}

// Serves both heightForWidth and paintEvent, so the space reserved matches what is drawn. The
// result depends on width, texts and fonts: the width is the cache key, while setResult and
// changeEvent drop the cache for the other two.
QuickSearchResultButton::Layout QuickSearchResultButton::layoutFor(int width) const {
  // The cache holds a single width, so a request for another one replaces it.
  if (layoutCache_ && layoutCache_->first == width) return layoutCache_->second;
  Layout out;
  const int inner = std::max(1, width - 2 * kPaddingX);
  out.snippet = snippetLines(inner);
  const QFontMetrics metrics(detailFont());
  const int separator = 2 * kDetailSpacing + metrics.horizontalAdvance(kDetailSeparator);
  const int lineHeight = metrics.height();
  struct Part {
    QString text;
    int maxWidth;
  };
  // The source label gives way first (at most half a line); the block summary takes what a line
  // has, both cut with an ellipsis; the type and the date are short.
  std::vector<Part> parts{{sourceLabel_, inner / 2}, {documentType_, inner}};
  if (!timeLabel_.isEmpty()) parts.push_back({timeLabel_, inner});
  parts.push_back({blockSummary_, inner});
  int x = 0;
  int line = 0;
  for (const Part& part : parts) {
    const int natural = metrics.horizontalAdvance(part.text);
    // With a line of 300, a source label 200 wide is held to 150, while a block summary may take
    // the full 300.
    const int partWidth = std::min(natural, part.maxWidth);
    // With inner 300, separator 16 and x at 130, a part 100 wide needs 246 and stays, while one
    // 200 wide needs 346 and starts a new line. Testing x > 0 keeps a part as wide as the line
    // from leaving an empty line above it.
    if (x > 0 && x + separator + partWidth > inner) {
      ++line;
      x = 0;
    }
    DetailItem item;
    item.separatorBefore = x > 0;
    const int left = x > 0 ? x + separator : 0;
    item.text = natural > partWidth ? metrics.elidedText(part.text, Qt::ElideRight, partWidth) : part.text;
    item.at = QPoint(left, line * lineHeight);
    // Measured from the text really drawn, since a cut text can be narrower than partWidth and
    // would leave a gap before the next dot.
    x = left + metrics.horizontalAdvance(item.text);
    out.details.push_back(std::move(item));
  }
  out.detailLines = line + 1;
  layoutCache_.emplace(width, out);
  return out;
}

// Adds up the same steps by which paintEvent moves y, with both gaps counted even when there is no
// snippet. A change to one needs the same change in the other, or rows are cut off or leave blank
// space.
int QuickSearchResultButton::heightForWidth(int width) const {
  const Layout layout = layoutFor(width);
  return 2 * kPaddingY + QFontMetrics(titleFont()).height() + kLineGap +
         static_cast<int>(layout.snippet.size()) * QFontMetrics(snippetFont()).lineSpacing() + kLineGap +
         layout.detailLines * QFontMetrics(detailFont()).height();
}

QSize QuickSearchResultButton::sizeHint() const {
  // A width of zero gives no useful wrapping, so the hint is then worked out for 400.
  const int width = this->width() > 0 ? this->width() : 400;
  return {width, heightForWidth(width)};
}

QSize QuickSearchResultButton::minimumSizeHint() const { return {2 * kPaddingX + 40, heightForWidth(2 * kPaddingX + 40)}; }

void QuickSearchResultButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // The dialog answers by moving its highlight here, so the mouse and the arrow keys share one
  // highlighted row.
  emit hovered();
  update();
}

void QuickSearchResultButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void QuickSearchResultButton::changeEvent(QEvent* event) {
  // Another font (a new style sheet) measures the lines anew.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) layoutCache_.reset();
  // Comes after the cache is dropped, so a new size request raised by the base class does not get
  // lines measured in the old font.
  QAbstractButton::changeEvent(event);
}

void QuickSearchResultButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the 1 px outline on pixel centres, which keeps it sharp under
  // antialiasing.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (highlighted_ || isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark_ ? grey(isDown() ? 800 : 900) : grey(isDown() ? 200 : 100));
    painter.drawRoundedRect(frame, kRadius, kRadius);
  }
  // Drawn as an outline apart from the highlight's fill, because the two can sit on different
  // rows: hovering moves the highlight but not the focus.
  if (hasFocus()) {
    painter.setPen(QPen(dark_ ? grey(600) : grey(400), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, kRadius, kRadius);
  }

  const int inner = std::max(1, width() - 2 * kPaddingX);
  const Layout layout = layoutFor(width());
  int y = kPaddingY;

  // Title and "Open".
  const QFontMetrics titleMetrics(titleFont());
  const QFontMetrics openMetrics(openFont());
  const int openWidth = openMetrics.horizontalAdvance(kOpenText);
  painter.setFont(openFont());
  painter.setPen(dark_ ? grey(500) : grey(400));
  painter.drawText(QRect(kPaddingX + inner - openWidth, y, openWidth, titleMetrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, kOpenText);
  painter.setFont(titleFont());
  painter.setPen(dark_ ? grey(100) : grey(900));
  // "Open" keeps its full width and the title gives way. With inner 300 and "Open" 30 wide, the
  // title gets 300 - 30 - 8 = 262 and is cut with an ellipsis beyond that.
  const int titleWidth = std::max(0, inner - openWidth - kOpenGap);
  painter.drawText(QRect(kPaddingX, y, titleWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   titleMetrics.elidedText(title_, Qt::ElideRight, titleWidth));
  y += titleMetrics.height() + kLineGap;

  // The snippet.
  const QFontMetrics snippetMetrics(snippetFont());
  painter.setFont(snippetFont());
  painter.setPen(dark_ ? grey(400) : grey(500));
  for (const QString& line : layout.snippet) {
    // Drawing at a point takes the baseline, not the top of the line, hence the ascent.
    painter.drawText(QPoint(kPaddingX, y + snippetMetrics.ascent()), line);
    y += snippetMetrics.lineSpacing();
  }
  y += kLineGap;

  // The details.
  const QFontMetrics detailMetrics(detailFont());
  painter.setFont(detailFont());
  painter.setPen(dark_ ? grey(500) : grey(400));
  const int dotWidth = detailMetrics.horizontalAdvance(kDetailSeparator);
  for (const DetailItem& item : layout.details) {
    const int baseline = y + item.at.y() + detailMetrics.ascent();
    if (item.separatorBefore) {
      // The dot ends 6 px before its text. If the previous detail ends at 130 and the dot is 4
      // wide, the text starts at 146 and the dot at 136, which leaves 6 px on both sides.
      painter.drawText(QPoint(kPaddingX + item.at.x() - kDetailSpacing - dotWidth, baseline), kDetailSeparator);
    }
    painter.drawText(QPoint(kPaddingX + item.at.x(), baseline), item.text);
  }
}

// ---- QuickSearchDialog ----------------------------------------------------------------------------

QuickSearchDialog::QuickSearchDialog(AppContext& context, QWidget* host, std::function<void()> flushEdits)
    : ModalFrame(host, kTitle, kMaxWidth),
      context_(context),
      flushEdits_(std::move(flushEdits)),
      platformName_(currentPlatformName()) {
  setObjectName("QuickSearchDialog");

  field_ = new QLineEdit(panel());
  field_->setObjectName("QuickSearchField");
  field_->setPlaceholderText(kPlaceholder);
  field_->setAccessibleName(kPlaceholder);
  field_->setFixedHeight(kFieldHeight);
  contentLayout()->addWidget(field_);

  error_ = new QLabel(panel());
  error_->setObjectName("QuickSearchError");
  error_->setWordWrap(true);
  error_->setTextFormat(Qt::PlainText);
  error_->hide();
  contentLayout()->addWidget(error_);

  // The list is as wide as the panel inside its padding and its 1 px border.
  auto* scroll = new ResultsScrollArea(panel(), [this] { return panelWidth() - 2 * kPadding - 2; });
  scroll_ = scroll;
  scroll_->setObjectName("QuickSearchScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  list_->setObjectName("QuickSearchResults");
  auto* rows = new QVBoxLayout(list_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(kResultGap);

  // One hook serves the field and the rows, so the arrows, Return and Escape work the same from
  // either.
  navigation_ = new EventHook(this, [this](QObject* watched, QEvent* event) { return filterNavigation(watched, event); });
  // The rows are made once and later only filled, shown or hidden. The search gets the same limit,
  // so a result does not lack a row.
  for (std::size_t i = 0; i < kResultLimit; ++i) {
    auto* button = new QuickSearchResultButton(list_);
    button->hide();
    // Captures the row's place, not a document, so a click is looked up in the results shown at
    // that moment.
    const int index = static_cast<int>(i);
    connect(button, &QAbstractButton::clicked, this, [this, index] { chooseResult(index); });
    connect(button, &QuickSearchResultButton::hovered, this, [this, index] { setHighlightedIndex(index); });
    button->installEventFilter(navigation_);
    rows->addWidget(button);
    buttons_.push_back(button);
  }
  empty_ = new QLabel(kNoResults, list_);
  empty_->setObjectName("QuickSearchEmpty");
  empty_->setAlignment(Qt::AlignCenter);
  empty_->hide();
  rows->addWidget(empty_);
  // Takes up spare height, so a few rows stay at the top instead of spreading out.
  rows->addStretch(1);
  scroll_->setWidget(list_);
  contentLayout()->addWidget(scroll_, 1);
  field_->installEventFilter(navigation_);
  setInitialFocus(field_);
  // Tab goes from the field through the results to the close button, as they read.
  scroll_->setFocusPolicy(Qt::NoFocus);
  QWidget::setTabOrder(field_, buttons_.front());
  QWidget::setTabOrder(buttons_.back(), closeButton());
  connect(field_, &QLineEdit::textChanged, this, [this] { updateResults(); });

  // The callback holds this dialog, so the returned handle is kept for the destructor to end the
  // observation.
  documentsObserver_ = context_.database->observe(Table::Documents, [this](Table) { documentsChanged(); });
  // The shortcut works anywhere in the window, before any widget sees the key.
  shortcutFilter_ = new EventHook(this, [this](QObject* watched, QEvent* event) { return filterShortcut(watched, event); });
  qApp->installEventFilter(shortcutFilter_);
  refreshLook();
}

QuickSearchDialog::~QuickSearchDialog() {
  // qApp is null once the application object is gone, and there is then no filter to remove.
  if (qApp) qApp->removeEventFilter(shortcutFilter_);
  // The hooks call into this object: they go before the base class tears the children down (and
  // sends them events) so none reaches a half-destroyed dialog.
  delete shortcutFilter_;
  shortcutFilter_ = nullptr;
  delete navigation_;
  navigation_ = nullptr;
  // The database is used here once more, so it has to outlive the dialog.
  context_.database->unobserve(documentsObserver_);
}

QString QuickSearchDialog::query() const { return field_->text(); }

QList<QuickSearchResultButton*> QuickSearchDialog::resultButtons() const {
  QList<QuickSearchResultButton*> shown;
  // Rows past the results are hidden but may still hold texts of an earlier search, so they are
  // not reported.
  for (std::size_t i = 0; i < results_.size() && i < buttons_.size(); ++i) shown << buttons_[i];
  return shown;
}

QString QuickSearchDialog::contentStyleSheet(bool dark) const {
  const QString surface = dark ? grey(950).name() : QColor(Qt::white).name();
  const QString rule = dark ? grey(800).name() : grey(200).name();
  const QString focusRule = dark ? grey(600).name() : grey(400).name();
  const QString text = dark ? grey(100).name() : grey(900).name();
  // "No results" is text to read: the muted grey, at least 4.5:1 on the dialog's surface.
  const QString faint = dark ? grey(400).name() : grey(500).name();
  // The first arg call fills %1 to %5 in the order of its arguments and the second fills %6.
  // Moving a colour means moving its number too.
  return QString("#QuickSearchField { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; "
                 "padding: 0 10px; font-size: 14px; }\n"
                 "#QuickSearchField:focus { border-color: %4; }\n"
                 "#QuickSearchScroll, #QuickSearchResults { background: transparent; border: none; }\n"
                 "#QuickSearchEmpty { color: %5; font-size: 14px; padding: 16px 0; }\n"
                 "#QuickSearchError { color: %6; font-size: 12px; }\n")
      .arg(surface, text, rule, focusRule, faint, errorTextColour(dark).name());
}

// Works on field_, so it must not run before the constructor has made it.
void QuickSearchDialog::applyLook(bool dark) {
  ModalFrame::applyLook(dark);
  for (auto* button : buttons_) button->setDark(dark);
  QPalette palette = field_->palette();
  palette.setColor(QPalette::PlaceholderText, dark ? grey(500) : grey(400));
  field_->setPalette(palette);
}

bool QuickSearchDialog::filterShortcut(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // The cast below holds only for these key events. Qt also delivers keys to window objects that
  // are no widgets; those are passed by, and the key is handled when it reaches a widget.
  if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!isQuickSearchShortcut(*key, platformName_)) return false;
  QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  auto* target = static_cast<QWidget*>(watched);
  if (!window || target->window() != window) return false;  // another window (a menu, a dialog)
  // The widget the key comes from: the focused one (a key a field passes on reaches its parents).
  QWidget* focus = QApplication::focusWidget();
  if (focus && focus->window() == window) target = focus;
  // This also holds while the dialog's own field has the focus, so the shortcut does not wipe the
  // query being typed.
  if (isQuickSearchTextField(target)) return false;
  event->accept();
  // Claiming the override keeps the key from shortcuts and fields; the press opens the dialog.
  if (type == QEvent::KeyPress && !key->isAutoRepeat()) openFresh();
  // A repeated press is swallowed too, though it opens nothing: holding the keys down neither
  // restarts the search nor reaches the widget below.
  return true;
}

bool QuickSearchDialog::filterNavigation(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !isOpen()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Keys of the number pad, and the arrows on macOS, carry the keypad modifier, so that one is let
  // through. With Shift, Control or another modifier the key stays with the widget, for example to
  // select text.
  if (key->modifiers() & ~Qt::KeypadModifier) return false;
  switch (key->key()) {
    case Qt::Key_Down:
      moveHighlight(1);
      return true;
    case Qt::Key_Up:
      moveHighlight(-1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // From the field, Return takes the highlighted row. On a focused row it takes that row, even
      // if the mouse has moved the highlight elsewhere.
      int index = highlighted_;
      for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (watched == buttons_[i]) index = static_cast<int>(i);
      }
      chooseResult(index);
      return true;
    }
    case Qt::Key_Escape:
      closeModal();
      return true;
    default:
      return false;
  }
}

void QuickSearchDialog::moveHighlight(int delta) {
  if (results_.empty()) return;
  const int last = static_cast<int>(results_.size()) - 1;
  // Stops at the ends instead of going round. With five results last is 4: Down on 4 stays at 4
  // and Up on 0 stays at 0. With no highlight both keys go to 0.
  const int next = std::clamp(highlighted_ < 0 ? 0 : highlighted_ + delta, 0, last);
  // The focus moves along only if it was on a row already; when it is in the field it stays there,
  // so the user can go on typing.
  const bool rowFocused = std::find(buttons_.begin(), buttons_.end(), QApplication::focusWidget()) != buttons_.end();
  setHighlightedIndex(next);
  if (rowFocused) buttons_[next]->setFocus(Qt::OtherFocusReason);
}

void QuickSearchDialog::setHighlightedIndex(int index) {
  // An index outside the results falls back to the first row, or to -1 when there are none, so
  // highlighted_ can be used as an index once it is not negative.
  if (index < 0 || index >= static_cast<int>(results_.size())) index = results_.empty() ? -1 : 0;
  highlighted_ = index;
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setHighlighted(static_cast<int>(i) == index);
  // Scrolling waits until the dialog is visible, since hidden rows may not have their final
  // positions yet.
  if (index >= 0 && isVisible()) scroll_->ensureWidgetVisible(buttons_[index], 0, kResultGap);
}

void QuickSearchDialog::openFresh() {
  if (stale_) refreshDocuments();
  {
    // Clearing would start a search through textChanged, but only if the field held text. With the
    // signal blocked, the call below runs exactly one search in both cases.
    const QSignalBlocker blocker(field_);
    field_->clear();
  }
  updateResults();
  // Opens after the rows are filled, so old results are not shown for a moment.
  openModal();
}

void QuickSearchDialog::chooseResult(int index) {
  if (index < 0 || index >= static_cast<int>(results_.size())) return;
  // Copied at the start, so the steps below do not depend on results_ staying as it is.
  const std::string id = stringMember(results_[index].document, "id");
  // Closing comes before the flush: for a dialog that is not open, documentsChanged only marks the
  // list stale and schedules no read.
  closeModal();
  // The open document's pending edits are saved before another one replaces it.
  if (flushEdits_) flushEdits_();
  // Looked at after the flush. A document that is already the current one is not loaded again, so
  // its state in the store is not replaced.
  const auto& current = context_.store->current();
  if (!current || stringMember(*current, "id") != id) {
    try {
      if (auto record = context_.database->get(Table::Documents, id)) context_.store->setCurrent(*record);
    } catch (const std::exception&) {
      // The route handling loads it and reports the failure.
    }
  }
  // Pushed in all cases: when the document was loaded, when it was open already, and when it could
  // not be read.
  context_.navigation.push(documentRoute(id));
}

void QuickSearchDialog::documentsChanged() {
  stale_ = true;
  // While closed the list is read again at the next opening; while open, once the change is
  // complete (several writes may follow each other in one turn of the event loop).
  if (!isOpen() || refreshPending_) return;
  // Merges changes: three writes in one turn start one timer and lead to one read.
  refreshPending_ = true;
  // The dialog is the timer's context object, so Qt drops the call if the dialog is destroyed
  // first.
  QTimer::singleShot(0, this, [this] {
    refreshPending_ = false;
    // Things may have moved on before the timer fires: the dialog may be closed, or an opening may
    // have read the list already.
    if (!stale_ || !isOpen()) return;
    refreshDocuments();
    updateResults();
  });
}

void QuickSearchDialog::refreshDocuments() {
  // Only the rows whose updated_at or title changed since the last read are read again (the same
  // test the search's corpus memory uses); the others are kept as they were.
  ++listReads_;
  // Cleared before the read, so a change reported during it sets the flag again and is not lost.
  stale_ = false;
  try {
    std::vector<Json> summaries = context_.database->getAllSummaries(Table::Documents);
    std::vector<std::pair<std::string, std::string>> order;  // id, stamp; trashed rows left out
    order.reserve(summaries.size());
    std::vector<std::string> changed;
    for (const Json& summary : summaries) {
      if (isTrashedRecord(summary)) continue;
      std::string id = stringMember(summary, "id");
      // For updated_at 5 and title "A" the stamp is "5", a line break and "sA". A change of either
      // member makes the row count as changed.
      std::string stamp = stampText(member(summary, "updated_at")) + '\n' + stampText(member(summary, "title"));
      auto known = live_.find(id);
      if (known == live_.end() || known->second.stamp != stamp) changed.push_back(id);
      order.emplace_back(std::move(id), std::move(stamp));
    }
    std::vector<Json> rows;
    if (!changed.empty()) rows = context_.database->getMany(Table::Documents, changed);
    // These pointers lead into rows, so rows must not grow or be replaced while the map is in use.
    std::unordered_map<std::string, Json*> fresh;
    for (Json& row : rows) fresh.emplace(stringMember(row, "id"), &row);

    std::vector<DocumentRecord> next;
    next.reserve(order.size());
    std::unordered_map<std::string, LiveDocument> nextLive;
    nextLive.reserve(order.size());
    for (auto& [id, stamp] : order) {
      if (auto row = fresh.find(id); row != fresh.end()) {
        // The size before the push is the place the row is about to get: with 3 rows in next, the
        // new one gets index 3. So the entry is made first and the row added after it.
        nextLive[id] = LiveDocument{stamp, next.size()};
        next.push_back(std::move(*row->second));
      } else if (auto known = live_.find(id); known != live_.end() && known->second.stamp == stamp) {
        nextLive[id] = LiveDocument{stamp, next.size()};
        // The stored index belongs to the old documents_, which is still in place here. The record
        // is moved, not copied, so the old list must not be read after this loop.
        next.push_back(std::move(documents_[known->second.index]));
      }
      // A changed row that could not be read (damaged, or removed meanwhile) is left out.
    }
    // Replaced as a pair, because an index in live_ fits only the documents_ of the same read.
    documents_ = std::move(next);
    live_ = std::move(nextLive);
    // The corpora are made here, once per change of the list; typing only searches them.
    corpora_.prepare(documents_);
    error_->hide();
  } catch (const std::exception& e) {
    // The list stays as it was; the dialog says why it may be out of date.
    stale_ = true;
    // As the list stays stale, the next opening tries again, and a read that succeeds hides this
    // message.
    error_->setText(QString::fromStdString(classifyStorageError(e, "quickSearch").message));
    error_->show();
  }
}

void QuickSearchDialog::updateResults() {
  // The documents have to be the ones the corpora were last prepared from, so a refresh runs
  // before the search and not after it.
  results_ = corpora_.search(documents_, field_->text().toStdString(), kResultLimit);
  showResults();
}

void QuickSearchDialog::showResults() {
  const std::size_t count = results_.size();
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    // Only rows about to be seen get new texts; a row whose texts are unchanged returns early from
    // setResult and keeps its layout.
    if (i < count) buttons_[i]->setResult(results_[i]);
    buttons_[i]->setVisible(i < count);
  }
  empty_->setVisible(count == 0);
  // New results start at the top with the first one highlighted, so Return right after typing
  // opens the first hit.
  scroll_->verticalScrollBar()->setValue(0);
  setHighlightedIndex(count ? 0 : -1);
  // The list's wanted height comes from its rows, which have just changed, so the layout is told
  // to ask again before a visible panel is given its new size.
  scroll_->updateGeometry();
  if (isVisible()) updatePanelGeometry();
}

}  // namespace liro::ui
