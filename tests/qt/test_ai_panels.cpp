// The AI Output and AI Patch panels over a real store on a data folder of the test's own: a pasted
// answer becomes an import preview parsed on the worker thread, a pasted patch is previewed, kept
// and applied, and both panels follow the open document.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

#include "base/json.h"
#include "import/import_pipeline.h"
#include "store/database.h"
#include "ui/ai_output_panel.h"
#include "ui/ai_patch_panel.h"
#include "ui/app_context.h"
#include "ui/background_work.h"
#include "ui/theme.h"

using liro::Json;
using liro::ui::AiOutputPanel;
using liro::ui::AiPatchPanel;

namespace {

// One heading and one table, so the preview test expects "1 table(s)". With the header as row 1,
// the formula's B2:B3 spans the Pen and Ink prices.
const char* kAiAnswer =
    "# Supplies\n"
    "\n"
    "| Item | Price |\n"
    "|---|---|\n"
    "| Pen | ₩1,000 |\n"
    "| Ink | ₩2,500 |\n"
    "| Total | =SUM(B2:B3) |\n";

// Builds a patch with a single set_document_meta operation, which is where "1 operation(s)" comes
// from. An empty targetId aims the operation at documentId, so the envelope and the operation name
// the same document. The two values written here, viewMode and review_note, are what the apply
// test later looks for in meta_json.
QString patchText(const std::string& documentId, const std::string& targetId = {}) {
  const std::string target = targetId.empty() ? documentId : targetId;
  return QString::fromStdString(liro::stringifyJson(
      Json{{"kind", "liro.ai_patch"},
           {"schema_version", 1},
           {"proposal_id", "proposal-7"},
           {"document_id", documentId},
           {"created_at", "2026-01-01T00:00:00.000Z"},
           {"source", Json{{"channel", "manual_import"}, {"provider", "other"}}},
           {"operations", Json::array({Json{{"op_id", "op-1"},
                                            {"type", "set_document_meta"},
                                            {"target", Json{{"document_id", target}}},
                                            {"value", Json{{"viewMode", "preview"}, {"review_note", "checked"}}}}})}},
      true));
}

// Every character as wide as any other.
bool isMonospaced(const QFont& font) {
  // Six narrow letters against six wide ones: in a proportional font the i's take far less room
  // than the M's, so equal advances mean a fixed pitch.
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance("iiiiii") == metrics.horizontalAdvance("MMMMMM");
}

}  // namespace

// Each test drives the panels by clicks, key events or direct calls and then looks in three
// places: the panel's own texts, the store's state in memory, and the row in the database.
// Comparing the last two is how a test tells a preview that is merely held from a change that was
// written. Nothing carries over between tests, because init() and cleanup() rebuild the whole set.
class AiPanelsTest : public QObject {
  Q_OBJECT

 private:
  // The members stand in order of dependence: the folder carries the context, the context is used
  // by the panels, and the panels borrow the worker through a plain pointer. A new member belongs
  // after whatever it uses, and cleanup() has to release it before that.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<liro::ui::AppContext> context_;
  std::unique_ptr<liro::ui::BackgroundWork> work_;
  std::unique_ptr<AiOutputPanel> output_;
  std::unique_ptr<AiPatchPanel> patch_;

  // Valid between init() and cleanup(), while context_ is set.
  liro::DocumentStore& store() { return *context_->store; }

  // Finds a descendant by object name and type. For a missing child it returns null, and the
  // warning puts the name in the test log before the caller uses the pointer.
  template <class T>
  T* child(QWidget* panel, const char* name) {
    T* found = panel->findChild<T*>(name);
    if (!found) qWarning("no child %s", name);
    return found;
  }

  // A stored document with a known title, open in the store.
  std::string openNewDocument(const std::string& title) {
    // On failure the result is an empty id, which a caller can test for, as
    // aValidPatchIsPreviewedThenApplied does.
    std::optional<std::string> id = context_->workspace->createDocument();
    if (!id) return {};
    store().setTitle(title);
    // Saved at once, so the row in the database carries the title before a test takes its snapshot
    // of that row.
    store().saveDocument();
    return *id;
  }

  // Reads the database and not the store's current document, so it shows what was really written.
  // The result is empty if there is no row with that id.
  std::optional<Json> storedRow(const std::string& id) {
    return context_->database->get(liro::Table::Documents, id);
  }

  // Sends key events instead of setting the text, so the panel reacts as it does to a user. The
  // cursor goes to the end first, which keeps the existing text in front of what is typed.
  void type(QPlainTextEdit* field, const QString& text) {
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, text);
  }

 private slots:
  // Qt Test calls this before each test function, and again for each data row, so a row never sees
  // the documents or panel texts of the row before it.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    context_ = liro::ui::AppContext::open(dir_->path().toStdString(), false);
    work_ = std::make_unique<liro::ui::BackgroundWork>();
    output_ = std::make_unique<AiOutputPanel>(*context_, work_.get());
    patch_ = std::make_unique<AiPatchPanel>(*context_, work_.get());
    output_->resize(500, 520);
    patch_->resize(460, 560);
    // Both panels are shown because isVisible() is false for any child of a hidden window, and the
    // tests check status lines and the summary with it.
    output_->show();
    patch_->show();
  }

  // Qt Test calls this after each test, a failed one included. A test may already have reset a
  // panel itself, as the one that destroys output_ mid-parse does; resetting an empty pointer does
  // nothing.
  void cleanup() {
    // The panels go before the worker, the worker before the store it parses for.
    output_.reset();
    patch_.reset();
    work_.reset();
    context_.reset();
    dir_.reset();
  }

  // ---- AI Output --------------------------------------------------------------------------------

  void theOutputPanelHasItsTextsAndControls() {
    QCOMPARE(output_->objectName(), QString("AiOutputPanel"));
    QVERIFY(output_->findChild<QLabel*>("PanelTitle")->text() == "AI Output");
    QCOMPARE(output_->findChild<QLabel*>("PanelCaption")->text(),
             QString("local only, no cloud AI, preview before commit"));
    auto* field = child<QPlainTextEdit>(output_.get(), "AiOutputText");
    QVERIFY(field);
    QCOMPARE(field->accessibleName(), QString("AI output text"));
    QVERIFY(field->inputMethodHints() & Qt::ImhNoPredictiveText);
    QVERIFY(isMonospaced(field->font()));
    QCOMPARE(child<QPushButton>(output_.get(), "AiOutputPreviewButton")->text(), QString("Preview"));
    QCOMPARE(child<QPushButton>(output_.get(), "AiOutputClearButton")->text(), QString("Clear"));
    QCOMPARE(output_->sizeHint().width(), 500);
  }

  void blankOutputTextIsRefusedWithoutAnImport_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces and line breaks") << QString("  \n\t \n");
    // A plain QString::trimmed() would not empty this text: U+00A0 counts as a space there but
    // U+FEFF does not. The row passes only if the panel's check treats the BOM as blank too.
    QTest::newRow("no-break space and BOM") << QString::fromUtf8("\u00a0\ufeff");
  }
  void blankOutputTextIsRefusedWithoutAnImport() {
    QFETCH(QString, text);
    QSignalSpy status(output_.get(), &AiOutputPanel::statusMessage);
    QSignalSpy succeeded(output_.get(), &AiOutputPanel::previewSucceeded);
    // Watches the worker itself: a refusal has to come before anything is queued, so the count
    // must stay 0 and not merely return to idle.
    QSignalSpy busy(work_.get(), &liro::ui::BackgroundWork::busyChanged);
    output_->setText(text);
    QTest::mouseClick(child<QPushButton>(output_.get(), "AiOutputPreviewButton"), Qt::LeftButton);
    QCOMPARE(output_->statusText(), QString("AI output text is empty."));
    QVERIFY(output_->statusIsError());
    QVERIFY(child<QLabel>(output_.get(), "AiOutputStatus")->isVisible());
    QCOMPARE(busy.count(), 0);
    // The refusal stays in the panel's own status line and is not announced through the signal.
    QCOMPARE(status.count(), 0);
    QCOMPARE(succeeded.count(), 0);
    QVERIFY(!store().state().importPreview);
    QVERIFY(!store().state().isSaving);
  }

  void aPastedAnswerBecomesAPreviewParsedOnTheWorker() {
    QSignalSpy status(output_.get(), &AiOutputPanel::statusMessage);
    QSignalSpy succeeded(output_.get(), &AiOutputPanel::previewSucceeded);
    output_->setText(QString::fromUtf8(kAiAnswer));
    QTest::mouseClick(child<QPushButton>(output_.get(), "AiOutputPreviewButton"), Qt::LeftButton);
    // Handed to the worker: the store is busy and the panel waits for the result.
    QVERIFY(work_->isBusy());
    // These checks do not race the worker, even if it has finished parsing: its result is applied
    // on the UI thread, which is still busy here and takes it in waitForIdle() below.
    QVERIFY(store().state().isSaving);
    QVERIFY(output_->isPreviewing());
    QVERIFY(!child<QPushButton>(output_.get(), "AiOutputPreviewButton")->isEnabled());

    work_->waitForIdle();
    QVERIFY(!output_->isPreviewing());
    QVERIFY(child<QPushButton>(output_.get(), "AiOutputPreviewButton")->isEnabled());
    const auto& held = store().state().importPreview;
    QVERIFY(held.has_value());
    QCOMPARE(liro::stringMember(held->report, "source_format"), std::string("ai_text"));
    // The previewed document has become the store's current one, though it has no row in the
    // database, as the check further down shows.
    QCOMPARE(store().current(), std::optional<Json>(held->document));
    QVERIFY(!store().state().isSaving);
    // The render check made beside the parse is held with the preview.
    QVERIFY(store().state().renderDiagnostics.has_value());
    // Held in memory only.
    QVERIFY(!storedRow(liro::stringMember(held->document, "id")).has_value());

    QCOMPARE(output_->statusText(), QString("AI output preview ready: 1 table(s)"));
    QVERIFY(!output_->statusIsError());
    QCOMPARE(status.count(), 1);
    const QString label = QString::fromStdString(liro::formatImportReportLabel(held->report));
    QVERIFY(label.startsWith("ai_text: "));
    // The panel shows a short table count, while the signal carries the longer report label built
    // from the same held report.
    QCOMPARE(status.at(0).at(0).toString(), "AI output preview: " + label);
    QCOMPARE(status.at(0).at(1).toBool(), false);
    QCOMPARE(succeeded.count(), 1);

    // The header closes the panel; the text is still there when it opens again.
    output_->hide();
    output_->show();
    QCOMPARE(output_->text(), QString::fromUtf8(kAiAnswer));
  }

  // The preview takes the place of the store's current document. A flush that came after it would
  // therefore put the waiting title on the imported document, and the draft would lose it.
  void waitingEditsAreHandedOverBeforeThePreviewReplacesTheDocument() {
    const std::string id = openNewDocument("Draft");
    int flushed = 0;
    // Starts as true so that the check below fails if the callback never runs.
    bool previewHeldWhenFlushed = true;
    // Plays the part of an editor with unsaved typing: it notes whether the preview is already in
    // the store, then makes and saves a last edit.
    output_->setFlushPendingEdits([&] {
      ++flushed;
      previewHeldWhenFlushed = store().state().importPreview.has_value();
      store().setTitle("Draft, typed just before");
      store().saveDocument();
    });
    output_->setText(QString::fromUtf8(kAiAnswer));
    output_->preview();
    work_->waitForIdle();
    QCOMPARE(flushed, 1);
    QVERIFY(!previewHeldWhenFlushed);
    QVERIFY(store().state().importPreview.has_value());
    // Looked up by the draft's id, since the current document is the preview by now.
    QCOMPARE(storedRow(id).value()["title"], Json("Draft, typed just before"));
  }

  void anAnswerWithoutWorkerIsParsedInPlace() {
    // Without a worker, preview() has finished when it returns, so the checks follow with no
    // waitForIdle(). The underscore in the name is there because inline is a keyword.
    AiOutputPanel inline_(*context_, nullptr);
    QSignalSpy succeeded(&inline_, &AiOutputPanel::previewSucceeded);
    inline_.setText("# Notes\n\n- one\n- two\n");
    inline_.preview();
    QCOMPARE(succeeded.count(), 1);
    // An answer with no table is still a valid import: the count is 0 and the preview is held.
    QCOMPARE(inline_.statusText(), QString("AI output preview ready: 0 table(s)"));
    QVERIFY(store().state().importPreview.has_value());
  }

  void aPreviewFinishingAfterThePanelIsGoneStillReachesTheStore() {
    output_->setText(QString::fromUtf8(kAiAnswer));
    output_->preview();
    // The panel goes while its parse is outstanding. The result must reach the store without
    // touching the panel, and isSaving must be cleared as well, or the store would stay busy with
    // nobody left to finish it.
    output_.reset();
    work_->waitForIdle();
    QVERIFY(store().state().importPreview.has_value());
    QVERIFY(!store().state().isSaving);
  }

  void typingClearsTheOutputStatusAndClearEmptiesAll() {
    output_->preview();  // blank: an error shows
    QVERIFY(!output_->statusText().isEmpty());
    type(child<QPlainTextEdit>(output_.get(), "AiOutputText"), "x");
    QCOMPARE(output_->statusText(), QString());
    QVERIFY(!child<QLabel>(output_.get(), "AiOutputStatus")->isVisible());

    // Two spaces are still blank, so the next preview() gives an error again, this time for the
    // Clear button to remove along with the text.
    output_->setText("  ");
    output_->preview();
    QVERIFY(!output_->statusText().isEmpty());
    QTest::mouseClick(child<QPushButton>(output_.get(), "AiOutputClearButton"), Qt::LeftButton);
    QCOMPARE(output_->text(), QString());
    QCOMPARE(output_->statusText(), QString());
  }

  // ---- AI Patch ---------------------------------------------------------------------------------

  void thePatchPanelHasItsTextsAndControls() {
    QCOMPARE(patch_->objectName(), QString("AiPatchPanel"));
    QCOMPARE(patch_->findChild<QLabel*>("PanelTitle")->text(), QString("AI Patch"));
    QCOMPARE(patch_->findChild<QLabel*>("PanelCaption")->text(), QString("local only, no cloud AI, explicit apply"));
    auto* field = child<QPlainTextEdit>(patch_.get(), "AiPatchText");
    QCOMPARE(field->accessibleName(), QString("LIRO AI Patch JSON"));
    QVERIFY(isMonospaced(field->font()));
    // Apply is enabled by a kept preview, so with none the button must start disabled and the
    // summary hidden.
    QVERIFY(!child<QPushButton>(patch_.get(), "AiPatchApplyButton")->isEnabled());
    QVERIFY(!child<QWidget>(patch_.get(), "AiPatchSummary")->isVisible());
    QCOMPARE(patch_->sizeHint().width(), 460);
  }

  void previewRefusals_data() {
    QTest::addColumn<bool>("withDocument");
    QTest::addColumn<QString>("text");  // "{patch}" stands for a valid patch of the open document
    QTest::addColumn<QString>("expected");
    // True where the end of the message comes from the JSON parser or the validator; those rows
    // fix just its beginning. The others compare the whole text.
    QTest::addColumn<bool>("prefixOnly");
    // The patch itself is well formed here, so the refusal is due to the missing document alone.
    // The expected text says that no document is open; the one in the next row says that the patch
    // JSON is empty.
    QTest::newRow("no open document") << false << "{patch}" << "열린 문서가 없습니다." << false;
    QTest::newRow("blank text") << true << " \n\t" << "AI Patch JSON이 비어 있습니다." << false;
    QTest::newRow("not JSON") << true << "{kind: patch" << "Preview failed: Manual AI patch import must be valid JSON: "
                              << true;
    QTest::newRow("invalid proposal") << true << "{\"kind\": \"liro.ai_patch\"}"
                                      << "Preview failed: Invalid AI patch proposal: " << true;
    QTest::newRow("another document") << true << "{other}" << "Preview failed: " << true;
  }
  void previewRefusals() {
    QFETCH(bool, withDocument);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, prefixOnly);
    // No document is opened for "missing-doc"; the id just fills in the patch text.
    const std::string id = withDocument ? openNewDocument("Plan") : std::string("missing-doc");
    if (text == "{patch}") text = patchText(id);
    if (text == "{other}") text = patchText("another-doc");
    patch_->setText(text);
    QTest::mouseClick(child<QPushButton>(patch_.get(), "AiPatchPreviewButton"), Qt::LeftButton);
    QVERIFY2(prefixOnly ? patch_->statusText().startsWith(expected) : patch_->statusText() == expected,
             qPrintable(patch_->statusText()));
    // A message that is matched by its beginning must also say something after it: "Preview
    // failed: " has 16 characters, so the status needs at least 17. Rows with an exact text pass
    // through the second half of the condition.
    QVERIFY(patch_->statusText().size() > expected.size() || !prefixOnly);
    QVERIFY(patch_->statusIsError());
    // A refused text leaves nothing that apply() could use.
    QVERIFY(!patch_->keptPreview().has_value());
    QVERIFY(!child<QPushButton>(patch_.get(), "AiPatchApplyButton")->isEnabled());
    QVERIFY(!child<QWidget>(patch_.get(), "AiPatchSummary")->isVisible());
  }

  void aValidPatchIsPreviewedThenApplied() {
    const std::string id = openNewDocument("Quarterly plan");
    QVERIFY(!id.empty());
    // Taken before the preview and compared after it, to show that previewing leaves the row
    // untouched.
    const Json storedBefore = storedRow(id).value();
    patch_->setText(patchText(id));
    QTest::mouseClick(child<QPushButton>(patch_.get(), "AiPatchPreviewButton"), Qt::LeftButton);
    QCOMPARE(patch_->statusText(), QString("Preview ready: 1 operation(s)"));
    QVERIFY(!patch_->statusIsError());
    QVERIFY(patch_->keptPreview().has_value());
    QVERIFY(child<QWidget>(patch_.get(), "AiPatchSummary")->isVisible());
    const std::pair<const char*, const char*> rows[] = {
        {"Proposal", "proposal-7"}, {"Source", "manual_import"}, {"Operations", "1"}, {"Status", "previewed"}};
    for (const auto& [row, value] : rows) QCOMPARE(patch_->summaryValue(row), QString(value));
    QCOMPARE(child<QLabel>(patch_.get(), "AiPatchSummaryProposal")->text(), QString("proposal-7"));
    // A preview writes nothing.
    QCOMPARE(storedRow(id).value(), storedBefore);

    auto* apply = child<QPushButton>(patch_.get(), "AiPatchApplyButton");
    QVERIFY(apply->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(patch_->statusText(), QString("Applied AI patch: Quarterly plan"));
    QVERIFY(!patch_->statusIsError());
    // Applying uses the preview up: the button and the summary go back to their initial state, so
    // the same patch cannot be applied twice from one preview.
    QVERIFY(!patch_->keptPreview().has_value());
    QVERIFY(!apply->isEnabled());
    QVERIFY(!child<QWidget>(patch_.get(), "AiPatchSummary")->isVisible());
    // The change must be in both places, the saved row and the document the store holds open;
    // checking one would miss a stale copy in the other.
    const Json stored = storedRow(id).value();
    QCOMPARE(stored["meta_json"]["review_note"], Json("checked"));
    QCOMPARE(stored["meta_json"]["viewMode"], Json("preview"));
    QCOMPARE((*store().current())["meta_json"]["review_note"], Json("checked"));
  }

  void errorsAreRedAndMessagesAreNotInBothThemes_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void errorsAreRedAndMessagesAreNotInBothThemes() {
    QFETCH(bool, dark);
    qApp->setStyleSheet(liro::ui::applicationStyleSheet(dark));
    auto* status = child<QLabel>(patch_.get(), "AiPatchStatus");
    patch_->preview();  // no open document: an error
    // Read from the label's palette, where Qt puts the text colour that the style sheet gives a
    // widget.
    const QColor error = status->palette().color(QPalette::WindowText);
    openNewDocument("Plan");
    patch_->setText(patchText(liro::stringMember(*store().current(), "id")));
    patch_->preview();
    const QColor message = status->palette().color(QPalette::WindowText);
    // The style sheet belongs to the whole application. It is removed before the checks because a
    // failed QVERIFY2 returns at once and would leave it on for the tests that follow.
    qApp->setStyleSheet(QString());
    // Red must lead both other channels by more than 50: (200, 40, 40) passes with 160, (200, 170,
    // 40) fails with 30 over green. The ordinary message just needs red and green within 9 of each
    // other, which a grey meets in either theme.
    QVERIFY2(error.red() > error.green() + 50 && error.red() > error.blue() + 50, qPrintable(error.name()));
    QVERIFY2(std::abs(message.red() - message.green()) < 10, qPrintable(message.name()));
  }

  void applyWithoutAPreviewIsRefused() {
    openNewDocument("Plan");
    // Called directly, because the button is disabled without a preview and would ignore a click.
    // The expected text says that there is no AI patch preview to apply.
    patch_->apply();
    QCOMPARE(patch_->statusText(), QString("적용할 AI patch preview가 없습니다."));
    QVERIFY(patch_->statusIsError());
  }

  void anEditAfterThePreviewMakesApplyRefuse() {
    const std::string id = openNewDocument("Plan");
    patch_->setText(patchText(id));
    patch_->preview();
    QVERIFY(patch_->keptPreview().has_value());
    QTest::qWait(5);  // the edit gets a later updated_at than the previewed document
    store().setTitle("Plan, edited");
    // Taken after the edit, so a difference later on could come from apply() alone. The expected
    // refusal says that the document has changed since the preview.
    const Json storedBefore = storedRow(id).value();
    patch_->apply();
    QCOMPARE(patch_->statusText(), QString("AI 패치 적용이 거부되었습니다: preview 이후 문서가 변경되었습니다."));
    QVERIFY(patch_->statusIsError());
    QCOMPARE(storedRow(id).value(), storedBefore);
    QVERIFY(!(*store().current())["meta_json"].contains("review_note"));
  }

  void typingDropsTheKeptPreview() {
    const std::string id = openNewDocument("Plan");
    patch_->setText(patchText(id));
    patch_->preview();
    QVERIFY(patch_->keptPreview().has_value());
    // A trailing space leaves the JSON with the same meaning, yet the preview is dropped: what
    // counts is that the text was changed, not what it now says.
    type(child<QPlainTextEdit>(patch_.get(), "AiPatchText"), " ");
    QVERIFY(!patch_->keptPreview().has_value());
    QCOMPARE(patch_->statusText(), QString());
    QVERIFY(!child<QPushButton>(patch_.get(), "AiPatchApplyButton")->isEnabled());
    QVERIFY(!child<QWidget>(patch_.get(), "AiPatchSummary")->isVisible());
    // The summary is emptied as well as hidden, so no value of the dropped preview can be read
    // back.
    QCOMPARE(patch_->summaryValue("Proposal"), QString());
  }

  void clearEmptiesThePatchPanel() {
    const std::string id = openNewDocument("Plan");
    patch_->setText(patchText(id));
    patch_->preview();
    QTest::mouseClick(child<QPushButton>(patch_.get(), "AiPatchClearButton"), Qt::LeftButton);
    QCOMPARE(patch_->text(), QString());
    QCOMPARE(patch_->statusText(), QString());
    QVERIFY(!patch_->keptPreview().has_value());
  }

  // ---- following the open document ------------------------------------------------------------

  void anotherOpenDocumentClearsBothPanels() {
    const std::string first = openNewDocument("First");
    patch_->setText(patchText(first));
    patch_->preview();
    // Gives the output panel a status of its own, so one change of document can be checked on both
    // panels.
    output_->preview();  // blank: an error in the output panel
    QVERIFY(patch_->keptPreview().has_value());
    QVERIFY(!output_->statusText().isEmpty());

    // Edits of the same document keep both.
    store().setTitle("First, renamed");
    store().saveDocument();
    QVERIFY(patch_->keptPreview().has_value());
    QCOMPARE(patch_->statusText(), QString("Preview ready: 1 operation(s)"));
    QVERIFY(!output_->statusText().isEmpty());

    // Creating a document makes it the current one, and this change of id is what clears the
    // panels; the rename above kept the id and so cleared nothing.
    openNewDocument("Second");
    QVERIFY(!patch_->keptPreview().has_value());
    QCOMPARE(patch_->statusText(), QString());
    QVERIFY(!child<QPushButton>(patch_.get(), "AiPatchApplyButton")->isEnabled());
    QCOMPARE(output_->statusText(), QString());
    // The texts themselves stay.
    QCOMPARE(patch_->text(), patchText(first));

    // Closing the document counts as a change too.
    patch_->setText(patchText(liro::stringMember(*store().current(), "id")));
    patch_->preview();
    QVERIFY(patch_->keptPreview().has_value());
    // The text was first rewritten for the second document, since a patch for another document
    // gives no preview and there would be nothing here to clear.
    store().setCurrent(std::nullopt);
    QVERIFY(!patch_->keptPreview().has_value());
  }
};

// The test class is declared in this source file and not in a header, so the moc output has to be
// included here, after the class.
QTEST_MAIN(AiPanelsTest)
#include "test_ai_panels.moc"
