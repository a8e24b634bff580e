// The AI Output panel under the header's "AI Output" toggle: a pasted AI answer is turned into an
// import preview (parsed on the worker thread, held by the document store), nothing is stored
// before the user commits it. The text survives closing the panel.
#pragma once

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "import/import_pipeline.h"
#include "store/storage_errors.h"
#include "ui/panel_card.h"

class QPushButton;

namespace liro::ui {

struct AppContext;
class BackgroundWork;

class AiOutputPanel : public QFrame {
  Q_OBJECT

 public:
  // Without `work` the answer is parsed on the calling thread.
  AiOutputPanel(AppContext& context, BackgroundWork* work, QWidget* parent = nullptr);
  ~AiOutputPanel() override;

  QString text() const;
  void setText(const QString& text);
  // The panel status line: its text ("" when cleared) and whether it shows an error.
  QString statusText() const;
  bool statusIsError() const;
  // True from "Preview" until the parsed answer is held (or refused) by the store.
  bool isPreviewing() const { return previewing_; }

  // Hands the editor's waiting edits to the store before the preview replaces the open document,
  // so that nothing typed just before "Preview" is lost.
  void setFlushPendingEdits(std::function<void()> flush) { flushPendingEdits_ = std::move(flush); }

  QSize sizeHint() const override;

 public slots:
  void preview();
  // Empties the text and the status.
  void clear();
  void clearStatus();

 signals:
  // For the shell's status line.
  void statusMessage(const QString& text, bool isError);
  // The store holds the answer's preview; the header closes the panel.
  void previewSucceeded();

 private:
  void onStoreChanged();
  void finishPreview(const std::optional<ImportReport>& held);
  void setPreviewing(bool previewing);

  AppContext& context_;
  BackgroundWork* work_ = nullptr;
  PasteField* field_ = nullptr;
  QPushButton* previewButton_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  PanelStatusLine* status_ = nullptr;
  std::function<void()> flushPendingEdits_;
  bool previewing_ = false;
  SubscriptionId subscription_ = 0;
  std::optional<DocumentIdWatch> documentWatch_;
};

}  // namespace liro::ui
