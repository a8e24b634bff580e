#include "ui/ai_output_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "base/ids.h"
#include "base/json.h"
#include "base/text.h"
#include "import/ai_output_import.h"
#include "import/import_pipeline.h"
#include "ui/app_context.h"
#include "ui/background_work.h"
#include "ui/panel_card.h"

namespace liro::ui {

namespace {

QString tableCountOf(const ImportReport& report) {
  const Json* summary = member(report, "extraction_summary");
  const Json* count = summary ? member(*summary, "table_count") : nullptr;
  return QString::fromStdString(formatJsNumber(count ? numberValue(*count) : 0));
}

}  // namespace

AiOutputPanel::AiOutputPanel(AppContext& context, BackgroundWork* work, QWidget* parent)
    : QFrame(parent), context_(context), work_(work) {
  setObjectName("AiOutputPanel");
  setAccessibleName("AI Output");
  QVBoxLayout* layout = makePanelCard(this);
  layout->addWidget(makePanelHeading("AI Output", "local only, no cloud AI, preview before commit", this));

  auto* label = new QLabel("AI output text", this);
  label->setObjectName("PanelFieldLabel");
  layout->addWidget(label);
  field_ = new PasteField("AI output text", this);
  field_->setObjectName("AiOutputText");
  field_->setPlaceholderText("Paste an AI answer: Markdown, pipe tables, lists...");
  field_->setMinimumHeight(220);
  label->setBuddy(field_);
  layout->addWidget(field_, 1);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  previewButton_ = new QPushButton("Preview", this);
  previewButton_->setObjectName("AiOutputPreviewButton");
  previewButton_->setProperty("primary", true);
  clearButton_ = new QPushButton("Clear", this);
  clearButton_->setObjectName("AiOutputClearButton");
  buttons->addWidget(previewButton_);
  buttons->addWidget(clearButton_);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  status_ = new PanelStatusLine(this);
  status_->setObjectName("AiOutputStatus");
  layout->addWidget(status_);

  connect(field_, &QPlainTextEdit::textChanged, this, &AiOutputPanel::clearStatus);
  connect(previewButton_, &QPushButton::clicked, this, &AiOutputPanel::preview);
  connect(clearButton_, &QPushButton::clicked, this, &AiOutputPanel::clear);

  DocumentStore& store = *context_.store;
  documentWatch_.emplace(store.state());
  subscription_ = store.subscribe([this](const DocumentStoreState&) { onStoreChanged(); });
}

AiOutputPanel::~AiOutputPanel() {
  if (context_.store) context_.store->unsubscribe(subscription_);
}

QString AiOutputPanel::text() const { return field_->toPlainText(); }
void AiOutputPanel::setText(const QString& text) { field_->setPlainText(text); }
QString AiOutputPanel::statusText() const { return status_->text(); }
bool AiOutputPanel::statusIsError() const { return status_->isError(); }

QSize AiOutputPanel::sizeHint() const { return {500, QFrame::sizeHint().height()}; }

void AiOutputPanel::clear() {
  field_->clear();
  clearStatus();
}

void AiOutputPanel::clearStatus() { status_->clearMessage(); }

void AiOutputPanel::onStoreChanged() {
  if (documentWatch_->changed(context_.store->state())) clearStatus();
}

void AiOutputPanel::setPreviewing(bool previewing) {
  previewing_ = previewing;
  // One answer at a time from this panel; the header shows the busy sign meanwhile.
  previewButton_->setEnabled(!previewing);
}

void AiOutputPanel::preview() {
  if (previewing_) return;
  const std::string text = field_->toPlainText().toStdString();
  if (jsTrim(text).empty()) {
    status_->showMessage("AI output text is empty.", true);
    return;
  }
  clearStatus();
  DocumentStore& store = *context_.store;
  store.beginImportPreview();
  // The import and its render check read the clock once; it is read here, on the UI thread,
  // with the check's session id, for the worker.
  const DocumentStore::ImportCheckSettings check = store.importCheckSettings();
  ImportOptions options = store.importOptions();
  options.now = check.now;
  setPreviewing(true);

  // Everything that grows with the answer happens on the worker: the parse, the copy the store
  // opens and the render check. The UI thread only swaps the results in.
  auto parse = [text, options, check]() -> DocumentStore::PreparedImport {
    DocumentStore::ImportOutcome outcome;
    try {
      outcome.preview = importAiOutput(text, options);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return DocumentStore::prepareImportPreview(std::move(outcome), check);
  };
  // The store must learn the outcome even when this panel is gone by then, or it would stay
  // busy; the panel's own texts are set only while it exists.
  DocumentStore* storePointer = &store;
  QPointer<AiOutputPanel> self(this);
  BackgroundWork* work = work_;  // the one that calls `hold`, or none
  auto hold = [storePointer, self, work](DocumentStore::PreparedImport prepared) {
    if (self && self->flushPendingEdits_) self->flushPendingEdits_();
    const bool held = storePointer->applyAiOutputImport(prepared);
    // The document and the import it replaced may be large: freed on the worker.
    if (work) work->dispose(std::move(prepared));
    if (!self) return;
    const auto& preview = storePointer->state().importPreview;
    self->finishPreview(held && preview ? std::optional<ImportReport>(preview->report) : std::nullopt);
  };
  if (!work_) {
    hold(parse());
    return;
  }
  work_->run<DocumentStore::PreparedImport>(std::move(parse), std::move(hold));
}

void AiOutputPanel::finishPreview(const std::optional<ImportReport>& held) {
  setPreviewing(false);
  if (held) {
    const ImportReport& report = *held;
    status_->showMessage("AI output preview ready: " + tableCountOf(report) + " table(s)", false);
    emit statusMessage("AI output preview: " + QString::fromStdString(formatImportReportLabel(report)), false);
    emit previewSucceeded();
    return;
  }
  const DocumentStoreState& state = context_.store->state();
  const QString message = state.error && !state.error->empty() ? QString::fromStdString(*state.error)
                                                               : QString("AI output preview failed.");
  status_->showMessage(message, true);
  emit statusMessage(message, true);
}

}  // namespace liro::ui
