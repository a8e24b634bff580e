// The Render check panel: the document store's render diagnostics for the open document or the
// held import — Pass / Blocked / Review with the issue count, the user messages, and what the
// check keeps out of its local log.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "diagnostics/render_diagnostics.h"
#include "store/storage_errors.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace liro::ui {

struct AppContext;
class BackgroundWork;

inline constexpr const char* kRenderCheckFooter =
    "local only, no source text, no title, no full path, no raw HTML/Markdown, no AI prompt/response";

// What the panel shows of a report, compared to tell whether anything changed.
struct RenderCheckView {
  QString status;       // "pass", "fail" or "warning"
  QString statusLabel;  // 'Review · 3 issues'
  QStringList messages;
  bool operator==(const RenderCheckView&) const = default;
};
// "Pass" for "pass", "Blocked" for "fail", "Review" for "warning", then " · ", the count and " issues".
RenderCheckView renderCheckViewOf(const RenderDiagnosticsReport& report);

class RenderCheckPanel : public QFrame {
  Q_OBJECT

 public:
  // Follows the store's render diagnostics. `work` is unused: the check is run by the store.
  RenderCheckPanel(AppContext& context, BackgroundWork* work, QWidget* parent = nullptr);
  ~RenderCheckPanel() override;

  // Re-reads the store; returns whether what the panel shows changed.
  bool refresh();
  // A panel inside another one is refreshed by it instead of following the store itself.
  void setFollowsStore(bool follows);
  // Drawn flat (no card of its own) when it fills a card of the caller's.
  void setFlat(bool flat);
  // Shown on its own, the panel has a close button ("×").
  void setClosable(bool closable);
  QAbstractButton* closeButton() const { return closeButton_; }
  bool hasContent() const { return view_.has_value(); }
  QString statusLabel() const;
  QStringList messages() const;

  QSize sizeHint() const override;

 signals:
  // Not used: the panel has no commands to report on.
  void statusMessage(const QString& text, bool isError);
  void contentChanged();
  // The close button was pressed.
  void closeRequested();

 private:
  void display(const RenderCheckView& view);

  AppContext& context_;
  std::optional<RenderCheckView> view_;
  QLabel* statusLabel_ = nullptr;
  QAbstractButton* closeButton_ = nullptr;
  QWidget* messagesBox_ = nullptr;
  QVBoxLayout* messagesLayout_ = nullptr;
  std::vector<QLabel*> messageLabels_;
  SubscriptionId subscription_ = 0;
};

}  // namespace liro::ui
