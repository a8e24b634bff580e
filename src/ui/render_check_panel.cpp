/*
 * Turns the store's render diagnostics into a small value, the view, and shows it as a status
 * heading, a list of messages and a fixed footer. A store notification or a direct call leads to
 * refresh(), which builds a new view and compares it with the one held. Only a difference reaches
 * the labels and emits contentChanged(). The store subscription is the one tie that outlives a
 * call, so it is dropped on destruction.
 */
#include "ui/render_check_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app_context.h"
#include "ui/panel_card.h"

namespace liro::ui {

// A status other than "pass" or "fail" reads as "Review", so an unfamiliar one never shows as
// passed. With status "fail" and an issueCount of 2 the label is "Blocked · 2 issues".
RenderCheckView renderCheckViewOf(const RenderDiagnosticsReport& report) {
  RenderCheckView view;
  view.status = QString::fromStdString(report.status);
  const QString label = report.status == "pass"   ? QString("Pass")
                        : report.status == "fail" ? QString("Blocked")
                                                  : QString("Review");
  view.statusLabel = label + " · " + QString::number(report.issueCount) + " issues";
  for (const std::string& message : report.userMessages) view.messages.append(QString::fromStdString(message));
  return view;
}

RenderCheckPanel::RenderCheckPanel(AppContext& context, BackgroundWork*, QWidget* parent)
    : QFrame(parent), context_(context) {
  setObjectName("RenderCheckPanel");
  setAccessibleName("Render check");
  QVBoxLayout* layout = makePanelCard(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);

  auto* heading = new QWidget(this);
  auto* row = new QHBoxLayout(heading);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* title = new QLabel("Render check", heading);
  title->setObjectName("PanelTitle");
  row->addWidget(title);
  statusLabel_ = new QLabel(heading);
  statusLabel_->setObjectName("RenderCheckStatus");
  statusLabel_->setTextFormat(Qt::PlainText);
  row->addWidget(statusLabel_);
  row->addStretch(1);
  auto* close = new QToolButton(heading);
  close->setObjectName("RenderCheckCloseButton");
  close->setText(QString::fromUtf8("\u00d7"));
  close->setToolTip("Close (Esc)");
  close->setAccessibleName("Close Render check");
  close->setAutoRaise(true);
  close->setCursor(Qt::PointingHandCursor);
  // Stays hidden until setClosable(true).
  close->hide();
  connect(close, &QToolButton::clicked, this, &RenderCheckPanel::closeRequested);
  row->addWidget(close, 0, Qt::AlignTop);
  closeButton_ = close;
  layout->addWidget(heading);

  messagesBox_ = new QWidget(this);
  messagesBox_->setObjectName("RenderCheckMessages");
  messagesBox_->setAccessibleName("Render check messages");
  messagesLayout_ = new QVBoxLayout(messagesBox_);
  messagesLayout_->setContentsMargins(0, 0, 0, 0);
  messagesLayout_->setSpacing(4);
  layout->addWidget(messagesBox_);

  auto* footer = new QLabel(kRenderCheckFooter, this);
  footer->setObjectName("RenderCheckFooter");
  footer->setWordWrap(true);
  layout->addWidget(footer);

  setFollowsStore(true);
  refresh();
}

// The subscribed callback captures this, so it must not outlive the panel.
RenderCheckPanel::~RenderCheckPanel() { setFollowsStore(false); }

void RenderCheckPanel::setFollowsStore(bool follows) {
  // A subscription_ of 0 means not following, which makes repeated calls with the same value
  // harmless: no second subscription, no double unsubscribe.
  if (follows == (subscription_ != 0) || !context_.store) return;
  if (follows) {
    subscription_ = context_.store->subscribe([this](const DocumentStoreState&) { refresh(); });
  } else {
    context_.store->unsubscribe(subscription_);
    subscription_ = 0;
  }
}

void RenderCheckPanel::setFlat(bool flat) {
  setStyleProperty(this, "flat", flat);
  layout()->setContentsMargins(flat ? QMargins() : QMargins(12, 12, 12, 12));
}

void RenderCheckPanel::setClosable(bool closable) { closeButton_->setVisible(closable); }

QSize RenderCheckPanel::sizeHint() const { return {440, QFrame::sizeHint().height()}; }

QString RenderCheckPanel::statusLabel() const { return view_ ? view_->statusLabel : QString(); }
QStringList RenderCheckPanel::messages() const { return view_ ? view_->messages : QStringList(); }

// Two empty views count as equal, so a store that still has no report returns false. When a report
// goes away, display() is skipped and the labels keep their old texts; hasContent() then turns
// false and contentChanged() lets the owner react.
bool RenderCheckPanel::refresh() {
  const auto& report = context_.store->state().renderDiagnostics;
  std::optional<RenderCheckView> next;
  if (report) next = renderCheckViewOf(*report);
  if (next == view_) return false;
  // Set before the signal, so slots that call messages() or hasContent() get the new state.
  view_ = std::move(next);
  if (view_) display(*view_);
  emit contentChanged();
  return true;
}

void RenderCheckPanel::display(const RenderCheckView& view) {
  statusLabel_->setText(view.statusLabel);
  setStyleProperty(statusLabel_, "status", view.status);
  // The list holds at most five messages; the labels are reused.
  while (messageLabels_.size() < static_cast<std::size_t>(view.messages.size())) {
    auto* label = new QLabel(messagesBox_);
    label->setObjectName("RenderCheckMessage");
    // Without this QLabel would guess the format and could render a message containing tags as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    messagesLayout_->addWidget(label);
    messageLabels_.push_back(label);
  }
  // Labels are never removed: going from three messages to one leaves the second and third emptied
  // and hidden, ready for a longer list.
  for (std::size_t i = 0; i < messageLabels_.size(); ++i) {
    const bool used = i < static_cast<std::size_t>(view.messages.size());
    messageLabels_[i]->setText(used ? "•  " + view.messages[static_cast<qsizetype>(i)] : QString());
    messageLabels_[i]->setVisible(used);
  }
  messagesBox_->setAccessibleDescription(view.messages.join("\n"));
}

}  // namespace liro::ui
