/*
 * Builds the panel and carries a pasted proposal through two steps: preview() turns the text and
 * the current document into a result held in kept_, and apply() hands that result to the document
 * store. kept_ is the state the other parts depend on: showSummary() fills the rows from it and
 * enables Apply, while dropPreview() empties it and takes both away again. Editing the text, a
 * document change reported by the watch, a failed preview, Clear and a successful apply each drop
 * it.
 */
#include "ui/ai_patch_panel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "base/json.h"
#include "base/text.h"
#include "ui/app_context.h"

namespace liro::ui {

AiPatchPanel::AiPatchPanel(AppContext& context, BackgroundWork*, QWidget* parent)
    : QFrame(parent), context_(context) {
  setObjectName("AiPatchPanel");
  setAccessibleName("AI Patch");
  QVBoxLayout* layout = makePanelCard(this);
  layout->addWidget(makePanelHeading("AI Patch", "local only, no cloud AI, explicit apply", this));

  auto* label = new QLabel("LIRO AI Patch JSON", this);
  label->setObjectName("PanelFieldLabel");
  layout->addWidget(label);
  field_ = new PasteField("LIRO AI Patch JSON", this);
  field_->setObjectName("AiPatchText");
  field_->setPlaceholderText("{\"kind\": \"liro.ai_patch\", ...}");
  field_->setMinimumHeight(200);
  label->setBuddy(field_);
  layout->addWidget(field_, 1);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  previewButton_ = new QPushButton("Preview", this);
  previewButton_->setObjectName("AiPatchPreviewButton");
  applyButton_ = new QPushButton("Apply", this);
  applyButton_->setObjectName("AiPatchApplyButton");
  applyButton_->setProperty("primary", true);
  // Nothing is kept yet, so Apply starts disabled; showSummary() is the place that enables it.
  applyButton_->setEnabled(false);
  clearButton_ = new QPushButton("Clear", this);
  clearButton_->setObjectName("AiPatchClearButton");
  buttons->addWidget(previewButton_);
  buttons->addWidget(applyButton_);
  buttons->addWidget(clearButton_);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  summary_ = new QFrame(this);
  summary_->setObjectName("AiPatchSummary");
  auto* form = new QFormLayout(summary_);
  form->setContentsMargins(10, 8, 10, 8);
  form->setHorizontalSpacing(12);
  form->setVerticalSpacing(4);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
  proposalValue_ = addPanelRow(form, "Proposal", "AiPatchSummaryProposal", summary_);
  sourceValue_ = addPanelRow(form, "Source", "AiPatchSummarySource", summary_);
  operationsValue_ = addPanelRow(form, "Operations", "AiPatchSummaryOperations", summary_);
  statusValue_ = addPanelRow(form, "Status", "AiPatchSummaryStatus", summary_);
  summary_->hide();
  layout->addWidget(summary_);

  status_ = new PanelStatusLine(this);
  status_->setObjectName("AiPatchStatus");
  layout->addWidget(status_);

  connect(field_, &QPlainTextEdit::textChanged, this, &AiPatchPanel::onTextEdited);
  connect(previewButton_, &QPushButton::clicked, this, &AiPatchPanel::preview);
  connect(applyButton_, &QPushButton::clicked, this, &AiPatchPanel::apply);
  connect(clearButton_, &QPushButton::clicked, this, &AiPatchPanel::clear);

  DocumentStore& store = *context_.store;
  // The watch gets the present state as its baseline before the subscription exists, because
  // onStoreChanged() dereferences it.
  documentWatch_.emplace(store.state());
  subscription_ = store.subscribe([this](const DocumentStoreState&) { onStoreChanged(); });
}

AiPatchPanel::~AiPatchPanel() {
  // The subscribed callback captures this panel, so it has to be removed before the panel is gone.
  if (context_.store) context_.store->unsubscribe(subscription_);
}

QString AiPatchPanel::text() const { return field_->toPlainText(); }
void AiPatchPanel::setText(const QString& text) { field_->setPlainText(text); }
QString AiPatchPanel::statusText() const { return status_->text(); }
bool AiPatchPanel::statusIsError() const { return status_->isError(); }
QSize AiPatchPanel::sizeHint() const { return {460, QFrame::sizeHint().height()}; }

QString AiPatchPanel::summaryValue(const QString& row) const {
  // The value labels keep their last text after dropPreview(), so this test is what makes every
  // row read as empty without a preview. An unknown row name also gives an empty string.
  if (!kept_) return {};
  if (row == "Proposal") return proposalValue_->text();
  if (row == "Source") return sourceValue_->text();
  if (row == "Operations") return operationsValue_->text();
  if (row == "Status") return statusValue_->text();
  return {};
}

void AiPatchPanel::showStatus(const QString& text, bool isError) { status_->showMessage(text, isError); }

// Also runs when nothing is kept. The value labels are only hidden with their frame, not emptied;
// showSummary() overwrites them before the frame is shown again.
void AiPatchPanel::dropPreview() {
  kept_.reset();
  applyButton_->setEnabled(false);
  summary_->hide();
}

// Needs kept_ to be set, since every row dereferences it. The rows are filled before the frame is
// shown and Apply is enabled.
void AiPatchPanel::showSummary() {
  proposalValue_->setText(QString::fromStdString(kept_->proposal.proposalId));
  sourceValue_->setText(QString::fromStdString(kept_->proposal.source.channel));
  operationsValue_->setText(QString::number(kept_->proposal.operations.size()));
  statusValue_->setText(QString::fromStdString(kept_->preview.record.status));
  summary_->show();
  applyButton_->setEnabled(true);
}

// Runs for setText() as well as for typing: a kept result must not outlive the text it was made
// from.
void AiPatchPanel::onTextEdited() {
  dropPreview();
  status_->clearMessage();
}

void AiPatchPanel::onStoreChanged() {
  // Store notifications that the watch does not count as a change leave the kept preview and its
  // status in place.
  if (!documentWatch_->changed(context_.store->state())) return;
  dropPreview();
  status_->clearMessage();
}

void AiPatchPanel::clear() {
  field_->clear();
  // Dropped here directly, so the result does not depend on the field reporting a text change.
  dropPreview();
  status_->clearMessage();
}

void AiPatchPanel::preview() {
  // Typing not yet saved is part of the document the proposal is previewed on.
  if (flushPendingEdits_) flushPendingEdits_();
  DocumentStore& store = *context_.store;
  // Read after the flush above, so the proposal is previewed on a document that includes the
  // flushed typing.
  const std::optional<DocumentRecord>& current = store.current();
  if (!current) {
    showStatus("열린 문서가 없습니다.", true);
    return;
  }
  const std::string text = field_->toPlainText().toStdString();
  if (jsTrim(text).empty()) {
    showStatus("AI Patch JSON이 비어 있습니다.", true);
    return;
  }
  try {
    ManualAiPatchPreview made = previewManualAiPatch(text, *current, store.clock());
    kept_ = std::move(made);
    showSummary();
    showStatus("Preview ready: " + QString::number(kept_->proposal.operations.size()) + " operation(s)", false);
  } catch (const std::exception& error) {
    // An earlier result may still be kept when Preview is pressed again on unchanged text; without
    // this, Apply would stay enabled beside a failure message.
    dropPreview();
    showStatus("Preview failed: " + QString::fromStdString(error.what()), true);
  } catch (...) {
    dropPreview();
    showStatus("Preview failed: Unknown error.", true);
  }
}

void AiPatchPanel::apply() {
  if (!kept_) {
    showStatus("적용할 AI patch preview가 없습니다.", true);
    return;
  }
  // Typing not yet saved reaches the store first. When it changed the document since the
  // preview, the store refuses the stale preview and the typing stays.
  if (flushPendingEdits_) flushPendingEdits_();
  DocumentStore& store = *context_.store;
  std::optional<DocumentRecord> applied = store.confirmAiPatchPreview(kept_->preview);
  if (!applied) {
    // A refused apply does not drop the preview here. The store's own reason is shown when it has
    // a non-empty one, otherwise a general text.
    const auto& error = store.state().error;
    showStatus(error && !error->empty() ? QString::fromStdString(*error) : QString("AI patch apply failed."), true);
    return;
  }
  // The result is now stored, so it is dropped and cannot be applied a second time; the status is
  // written afterwards and stays visible.
  dropPreview();
  showStatus("Applied AI patch: " + QString::fromStdString(stringMember(*applied, "title")), false);
}

}  // namespace liro::ui
