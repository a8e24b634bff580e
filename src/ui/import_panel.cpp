/*
 * Builds and updates a scrolling card that shows an import under way, the report the store holds,
 * or a render check on its own. Store changes arrive through a subscription that calls refresh,
 * which reduces the held report to a view of plain strings and redraws when that view or the check
 * differs. Progress is pushed in from outside as started, progress, ended, and covers the report
 * without discarding it. updateMode derives what is visible from the running flag, the report and
 * the closed flag, so it has to run after a change to them and before contentChanged is emitted.
 * User clicks leave as signals; nothing here starts or stops an import itself.
 */
#include "ui/import_panel.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "base/json.h"
#include "ui/app_context.h"
#include "ui/import_controls.h"
#include "ui/panel_card.h"
#include "ui/render_check_panel.h"

namespace liro::ui {

namespace {

// A null object or a missing member counts as 0, so a report without an extraction summary still
// yields "0 chars, 0 headings, 0 tables".
QString numberText(const Json* object, const char* name) {
  const Json* value = object ? member(*object, name) : nullptr;
  return QString::fromStdString(formatJsNumber(value ? numberValue(*value) : 0));
}

QString stringText(const Json& object, const char* name) {
  return QString::fromStdString(stringMember(object, name));
}

// The string entries of a list member joined by ", ", or the fallback when there are none.
QString joinedList(const Json& object, const char* name, const QString& fallback) {
  QStringList parts;
  if (const Json* list = member(object, name); list && list->is_array()) {
    for (const Json& entry : *list) {
      // Entries that are not strings are skipped, so a list holding nothing but such entries ends
      // in the fallback, like an empty or missing one.
      if (entry.is_string()) parts.append(QString::fromStdString(entry.get<std::string>()));
    }
  }
  return parts.isEmpty() ? fallback : parts.join(", ");
}

// Lets a long file name or code wrap after its separators instead of widening the card.
QString breakable(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  for (QChar c : text) {
    out.append(c);
    // U+200B is a zero-width space: invisible, but a permitted line break. "my_file.md" can then
    // wrap after "my_" and after "file.". The result is for display; text that is compared or
    // copied should stay the original.
    if (c == '_' || c == '.' || c == '-' || c == '/' || c == '\\') out.append(QChar(0x200B));
  }
  return out;
}


}  // namespace

// Flattens the report into the exact strings the rows show, so refresh can detect a visible change
// by comparing two views. Any status other than "failed" is treated as a preview.
ImportReportView importReportViewOf(const ImportReport& report) {
  ImportReportView view;
  view.failed = stringMember(report, "status") == "failed";
  view.format = stringText(report, "source_format");
  view.source = stringText(report, "source_file_name");
  const Json* summary = member(report, "extraction_summary");
  QStringList blocks;
  // A missing summary or a block_type_summary that is not an object leaves the list empty, which
  // gives the "No imported blocks" text below.
  if (const Json* types = summary ? member(*summary, "block_type_summary") : nullptr; types && types->is_object()) {
    for (const auto& [type, count] : types->items()) {
      blocks.append(QString::fromStdString(type) + " " + QString::fromStdString(formatJsNumber(numberValue(count))));
    }
  }
  view.blocks = blocks.isEmpty() ? QString("No imported blocks") : blocks.join(", ");
  view.text = numberText(summary, "plain_text_length") + " chars, " + numberText(summary, "heading_count") +
              " headings, " + numberText(summary, "table_count") + " tables";
  view.unsupported = joinedList(report, "unsupported_construct_codes", "None");
  view.warnings = joinedList(report, "warnings", "None");
  return view;
}

QString importProgressText(const ImportProgress& progress) {
  // A total of 0 stands for a page count not known yet; showImportProgress uses the same test to
  // put the bar in its busy state.
  if (progress.total == 0) return QStringLiteral("Reading file…");
  QString text = QString("page %1 of %2").arg(progress.done).arg(progress.total);
  if (progress.ocr) text += " (OCR)";
  return text;
}

ImportPanel::ImportPanel(AppContext& context, BackgroundWork* work, QWidget* parent)
    : QFrame(parent), context_(context) {
  setObjectName("ImportPanel");
  setAccessibleName("Import");
  QVBoxLayout* card = makePanelCard(this);
  // The scroll area stays inside the border and clear of the rounded corners; the content's own
  // margins make up the card's 16 px padding.
  card->setContentsMargins(1, 6, 3, 6);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("ImportPanelScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the viewport, so long text has to wrap: with the horizontal
  // bar switched off, anything wider would be cut off.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  card->addWidget(scroll_);

  content_ = new QWidget(scroll_);
  content_->setObjectName("ImportPanelContent");
  auto* layout = new QVBoxLayout(content_);
  // Added to the card's own margins these give 16 px on each side: 1 + 15 left, 3 + 13 right, 6 +
  // 10 top and bottom. Change both sets together.
  layout->setContentsMargins(15, 10, 13, 10);
  layout->setSpacing(12);

  reportSection_ = new QWidget(content_);
  auto* section = new QVBoxLayout(reportSection_);
  section->setContentsMargins(0, 0, 0, 0);
  section->setSpacing(10);
  auto* headingRow = new QHBoxLayout();
  headingRow->setSpacing(8);
  heading_ = new QLabel(reportSection_);
  heading_->setObjectName("ImportHeading");
  badge_ = new QLabel(reportSection_);
  badge_->setObjectName("ImportFormatBadge");
  // Plain text keeps QLabel from detecting markup in a value that comes from the report.
  badge_->setTextFormat(Qt::PlainText);
  headingRow->addWidget(heading_);
  headingRow->addWidget(badge_);
  headingRow->addStretch(1);
  section->addLayout(headingRow);

  auto* rows = new QFormLayout();
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setHorizontalSpacing(14);
  rows->setVerticalSpacing(6);
  rows->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
  rows->setRowWrapPolicy(QFormLayout::DontWrapRows);
  rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  sourceValue_ = addPanelRow(rows, "Source", "ImportRowSource", reportSection_);
  blocksValue_ = addPanelRow(rows, "Blocks", "ImportRowBlocks", reportSection_);
  textValue_ = addPanelRow(rows, "Text", "ImportRowText", reportSection_);
  unsupportedValue_ = addPanelRow(rows, "Unsupported", "ImportRowUnsupported", reportSection_);
  warningsValue_ = addPanelRow(rows, "Warnings", "ImportRowWarnings", reportSection_);
  privacyValue_ = addPanelRow(rows, "Privacy", "ImportRowPrivacy", reportSection_);
  // Set once here because it is the same for every report; displayReport leaves this row alone.
  privacyValue_->setText(kImportPrivacyText);
  section->addLayout(rows);
  // How the file is read: switching it reads the same file again at once.
  keepStructureBox_ = new QCheckBox(kKeepStructureText, reportSection_);
  keepStructureBox_->setObjectName("ImportKeepStructure");
  keepStructureBox_->setToolTip(kKeepStructureToolTip);
  // toggled also fires when code changes the box, which is why setKeepStructure blocks the box's
  // signals while it sets the state.
  connect(keepStructureBox_, &QCheckBox::toggled, this, [this](bool keep) { emit keepStructureToggled(keep); });
  section->addWidget(keepStructureBox_);
  layout->addWidget(reportSection_);

  // The running import: its file, how far it is, and the way to stop it.
  progressSection_ = new QWidget(content_);
  progressSection_->setObjectName("ImportProgressSection");
  auto* progress = new QVBoxLayout(progressSection_);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(8);
  auto* progressHeading = new QLabel("Importing", progressSection_);
  progressHeading->setObjectName("ImportProgressHeading");
  progress->addWidget(progressHeading);
  progressFile_ = new QLabel(progressSection_);
  progressFile_->setObjectName("ImportProgressFile");
  progressFile_->setTextFormat(Qt::PlainText);
  progressFile_->setWordWrap(true);
  progress->addWidget(progressFile_);
  progressBar_ = new QProgressBar(progressSection_);
  progressBar_->setObjectName("ImportProgressBar");
  progressBar_->setTextVisible(false);
  progressBar_->setAccessibleName("Import progress");
  progress->addWidget(progressBar_);
  auto* progressRow = new QHBoxLayout();
  progressRow->setSpacing(8);
  progressLine_ = new QLabel(progressSection_);
  progressLine_->setObjectName("ImportProgressText");
  progressLine_->setAccessibleDescription("status");
  progressRow->addWidget(progressLine_, 1);
  cancelButton_ = new QPushButton("Cancel", progressSection_);
  cancelButton_->setObjectName("ImportCancelButton");
  connect(cancelButton_, &QPushButton::clicked, this, [this] {
    // The running import is not ended here: running_ stays true until showImportEnded, and the
    // disabled button marks the wait in between.
    if (!running_) return;
    // Pressed once: the import stops at its next page.
    cancelButton_->setEnabled(false);
    progressLine_->setText("Cancelling…");
    emit cancelRequested();
  });
  progressRow->addWidget(cancelButton_);
  progress->addLayout(progressRow);
  progressSection_->hide();
  layout->addWidget(progressSection_);

  renderCheck_ = new RenderCheckPanel(context_, work, content_);
  // This panel refreshes the check from its own refresh, so that the report and the check are
  // compared in one pass and lead to a single contentChanged.
  renderCheck_->setFollowsStore(false);
  connect(renderCheck_, &RenderCheckPanel::closeRequested, this, [this] { closeCheck(); });
  layout->addWidget(renderCheck_);
  layout->addStretch(1);
  // The layout is already in place at this point, as QScrollArea needs it to be when it takes over
  // the widget.
  scroll_->setWidget(content_);

  // Subscribed last, since refresh touches the report labels, the render check and the sections
  // made above.
  subscription_ = context_.store->subscribe([this](const DocumentStoreState&) { refresh(); });
  refresh();
  // Needed even after refresh, which returns early when the store holds nothing to show; without
  // it the panel would start with no "state" property and the empty report section visible.
  updateMode();
}

ImportPanel::~ImportPanel() {
  // The callback captures this, so it must be removed before the panel is gone. The check covers a
  // context that no longer has a store.
  if (context_.store) context_.store->unsubscribe(subscription_);
}

bool ImportPanel::hasContent() const { return running_ || report_.has_value() || isCheckShownAlone(); }

// The closed flag counts only while no report is held; under a report the check is shown
// regardless of it.
bool ImportPanel::isCheckShownAlone() const { return !report_ && renderCheck_->hasContent() && !checkClosed_; }

// Hides the check without touching the store. The mode is updated before the signal, so listeners
// already see the new visibility and size.
bool ImportPanel::closeCheck() {
  if (!isCheckShownAlone()) return false;
  checkClosed_ = true;
  updateMode();
  emit contentChanged();
  return true;
}

QString ImportPanel::heading() const {
  if (running_) return QString("Importing");
  if (report_) return report_->failed ? QString("Import failed") : QString("Import preview");
  return isCheckShownAlone() ? QString("Render check") : QString();
}

// Reads the stored view, not the labels, so the values carry no zero-width spaces. It still
// answers from the held report while an import runs, and gives an empty string for an unknown row
// or when no report is held.
QString ImportPanel::rowValue(const QString& row) const {
  if (!report_) return {};
  if (row == "Source") return report_->source;
  if (row == "Blocks") return report_->blocks;
  if (row == "Text") return report_->text;
  if (row == "Unsupported") return report_->unsupported;
  if (row == "Warnings") return report_->warnings;
  if (row == "Privacy") return kImportPrivacyText;
  return {};
}

QSize ImportPanel::sizeHint() const {
  const int width = 440;
  // The content is measured at the width it gets inside the card's border and margins, and the
  // card asks for all of it, so no scroll bar shows while the window has the room.
  const QMargins card = QFrame::layout()->contentsMargins();
  const int frame = 2 * frameWidth();
  // With a frame width of 0 this is 440 - 1 - 3 = 436. Wrapped text gets taller as it gets
  // narrower, so measuring at the full 440 could come out too short.
  const int inner = width - card.left() - card.right() - frame;
  QLayout* layout = content_->layout();
  const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(inner) : layout->totalSizeHint().height();
  return {width, height + card.top() + card.bottom() + frame};
}

// Brings the panel in line with the store, and stays silent when nothing visible changed. It may
// run during an import: the labels are updated behind the progress section and appear when the
// import ends.
void ImportPanel::refresh() {
  const DocumentStoreState& state = context_.store->state();
  const auto& held = state.importReport;
  std::optional<ImportReportView> next;
  if (held) next = importReportViewOf(*held);
  bool changed = false;
  // Views are compared, not reports, so a new report that reads the same causes no redraw. An
  // empty optional differs from any view, which covers a report arriving or being dropped.
  if (next != report_) {
    report_ = std::move(next);
    if (report_) displayReport(*report_);
    changed = true;
  }
  if (renderCheck_->refresh()) changed = true;
  // A closed Render check shows again once there is something new to see: another check, another
  // report, or another document.
  std::optional<std::string> documentId;
  // Without an open document the id stays empty, so closing the document counts as a change of
  // document too.
  if (state.current) documentId = stringMember(*state.current, "id");
  if (documentId != checkDocumentId_) {
    checkDocumentId_ = std::move(documentId);
    // Must read the flag before it is cleared. A new document alone changes the panel only if the
    // check had been closed: closed gives an update, not closed leaves changed as it was.
    changed = changed || checkClosed_;
    checkClosed_ = false;
  } else if (changed) {
    checkClosed_ = false;
  }
  if (!changed) return;
  updateMode();
  emit contentChanged();
}

// May also be called while an earlier import still runs: the new file name takes over and Cancel
// becomes available again.
void ImportPanel::showImportStarted(const QString& fileName) {
  running_ = true;
  progressFile_->setText(fileName);
  progressFile_->setToolTip(fileName);
  // Has to come before showImportProgress, which ignores reports while the button is disabled and
  // would leave the "Cancelling…" of an earlier import standing.
  cancelButton_->setEnabled(true);
  showImportProgress({});
  updateMode();
  emit contentChanged();
}

void ImportPanel::showImportProgress(const ImportProgress& progress) {
  if (!running_ || !cancelButton_->isEnabled()) return;  // a cancelled import keeps "Cancelling…"
  progressLine_->setText(importProgressText(progress));
  if (progress.total == 0) {
    progressBar_->setRange(0, 0);  // how long is not known yet
  } else {
    // QProgressBar counts in int, so a larger total is capped at INT_MAX before the cast.
    const int total = static_cast<int>(std::min<std::size_t>(progress.total, INT_MAX));
    progressBar_->setRange(0, total);
    // A done count beyond the total is held at the total, because QProgressBar ignores values
    // outside its range: 41 of 40 sets the bar to 40.
    progressBar_->setValue(static_cast<int>(std::min(progress.done, progress.total)));
  }
}

// Does nothing when no import is shown, so a repeated call emits no second contentChanged. The
// report needs no reading here, as refresh kept it current during the import.
void ImportPanel::showImportEnded() {
  if (!running_) return;
  running_ = false;
  // Leaves the 0 to 0 range, which would otherwise keep the bar in its busy state.
  progressBar_->setRange(0, 1);
  progressBar_->reset();
  updateMode();
  emit contentChanged();
}

void ImportPanel::setKeepStructure(bool keep) {
  const QSignalBlocker quiet(keepStructureBox_);
  keepStructureBox_->setChecked(keep);
}

bool ImportPanel::keepStructure() const { return keepStructureBox_->isChecked(); }

// The label keeps its last text after an import ends, so the running flag decides whether that
// text still counts.
QString ImportPanel::progressText() const { return running_ ? progressLine_->text() : QString(); }

void ImportPanel::displayReport(const ImportReportView& view) {
  heading_->setText(view.failed ? "Import failed" : "Import preview");
  badge_->setText(view.format);
  badge_->setVisible(!view.format.isEmpty());
  // The label gets the wrappable form and the tooltip the unaltered name.
  sourceValue_->setText(breakable(view.source));
  sourceValue_->setToolTip(view.source);
  blocksValue_->setText(view.blocks);
  textValue_->setText(view.text);
  unsupportedValue_->setText(breakable(view.unsupported));
  warningsValue_->setText(breakable(view.warnings));
  // Pasted AI output has no file to read again.
  keepStructureBox_->setVisible(view.format != QString::fromUtf8(kSourceFormatAiText));
}

// Works out the whole visible state afresh from the flags, so it can be called at any time and in
// any number. A running import comes before a report, and a report before the check alone.
void ImportPanel::updateMode() {
  // "preview" and "failed" frame the card green or red; "check" is the render check on its own.
  // "running" shows the import under way instead of what the store holds.
  const char* state = running_ ? "running"
                      : report_ ? (report_->failed ? "failed" : "preview")
                                : (isCheckShownAlone() ? "check" : "empty");
  setStyleProperty(this, "state", state);
  // The heading's colour follows the panel's state (red for a failed import): a descendant is
  // not restyled by a property change of its ancestor alone.
  repolish(heading_);
  progressSection_->setVisible(running_);
  reportSection_->setVisible(!running_ && report_.has_value());
  // With a report the check shows whenever it has content; without one it must also not have been
  // closed.
  renderCheck_->setVisible(!running_ && renderCheck_->hasContent() && (report_.has_value() || !checkClosed_));
  renderCheck_->setFlat(!report_.has_value());
  renderCheck_->setClosable(!report_.has_value());
  setAccessibleName(heading());
  // The size hint depends on which sections are visible, so the surrounding layout is told to ask
  // for it again.
  updateGeometry();
}

}  // namespace liro::ui
