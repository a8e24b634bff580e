// The AI Patch panel under the header's "AI Patch" toggle: a pasted proposal is previewed on a copy
// of the open document and kept; "Apply" stores the outcome only while the document is still
// exactly the one previewed. Nothing is written before "Apply".
#pragma once

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "patch/ai_patch.h"
#include "store/storage_errors.h"
#include "ui/panel_card.h"

class QLabel;
class QPushButton;

namespace liro::ui {

struct AppContext;
class BackgroundWork;

class AiPatchPanel : public QFrame {
  Q_OBJECT

 public:
  // `work` is accepted for symmetry with the other panels; a patch preview is quick and runs here.
  AiPatchPanel(AppContext& context, BackgroundWork* work, QWidget* parent = nullptr);
  ~AiPatchPanel() override;

  QString text() const;
  void setText(const QString& text);
  QString statusText() const;
  bool statusIsError() const;
  // The preview kept since the last successful "Preview", if any.
  const std::optional<ManualAiPatchPreview>& keptPreview() const { return kept_; }
  // The summary row values: "Proposal", "Source", "Operations", "Status" (empty without a preview).
  QString summaryValue(const QString& row) const;

  QSize sizeHint() const override;

  // Hands the editor's waiting edits to the store: Preview and Apply work on the document as the
  // editor shows it.
  void setFlushPendingEdits(std::function<void()> flush) { flushPendingEdits_ = std::move(flush); }

 public slots:
  void preview();
  void apply();
  // Empties the text and drops the kept preview and the status.
  void clear();

 signals:
  // For the shell's status line. This panel reports in its own status line and does not use it.
  void statusMessage(const QString& text, bool isError);

 private:
  void dropPreview();
  void showSummary();
  void showStatus(const QString& text, bool isError);
  void onTextEdited();
  void onStoreChanged();

  AppContext& context_;
  PasteField* field_ = nullptr;
  QPushButton* previewButton_ = nullptr;
  QPushButton* applyButton_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QFrame* summary_ = nullptr;
  QLabel* proposalValue_ = nullptr;
  QLabel* sourceValue_ = nullptr;
  QLabel* operationsValue_ = nullptr;
  QLabel* statusValue_ = nullptr;
  PanelStatusLine* status_ = nullptr;
  std::optional<ManualAiPatchPreview> kept_;
  SubscriptionId subscription_ = 0;
  std::optional<DocumentIdWatch> documentWatch_;
  std::function<void()> flushPendingEdits_;
};

}  // namespace liro::ui
