// The PDF import settings dialog over a real settings file (values saved and read back, bad
// values refused with a message, nothing stored then), where the window offers it, and a running
// import in the import panel: its progress line and bar, and Cancel, which leaves the store as it
// was before the import started.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <QRegularExpression>

#include <memory>
#include <string>
#include <vector>

#include "../support/text_pdf_fixture.h"
#include "native_session_fixture.h"
#include "store/pdf_import_settings.h"
#include "ui/app_header.h"
#include "ui/background_work.h"
#include "ui/import_controls.h"
#include "ui/import_panel.h"
#include "ui/pdf_import_settings_dialog.h"

using liro::PdfImportSettings;
using liro::ui::ImportPanel;
using liro::ui::PdfImportSettingsDialog;

namespace {

// The names openDialog hands to the dialog as installed. Both parts of the default "eng+kor" are
// here, so untouched defaults pass the language check, while "fra" is left out so that one row
// below can fail for that reason alone. The hint and the error text list them in this order.
const std::vector<std::string> kInstalled{"eng", "kor"};

// Searches the whole tree under the parent by object name. T defaults to QWidget for callers that
// know only the name. A missing child, or one of another class, gives null; many callers
// dereference the result at once, so the warning is what names the culprit before a crash.
template <class T = QWidget>
T* child(QObject* parent, const char* name) {
  T* found = parent->findChild<T*>(name);
  if (!found) qWarning("no child named %s", name);
  return found;
}

// Takes the first button box found in the dialog. Null comes back when there is no box or when the
// box lacks that standard button.
QAbstractButton* dialogButton(QDialog* dialog, QDialogButtonBox::StandardButton which) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  return box ? box->button(which) : nullptr;
}

// Returns the path so the call can stand where a file name is wanted, or an empty string if the
// file can't be opened. The length comes from the string and no text mode is set, so PDF bytes,
// zeros included, are written unchanged. The file is closed when the function returns, before an
// import reads it.
QString writeFile(const QString& path, const std::string& bytes) {
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return {};
  out.write(bytes.data(), static_cast<qint64>(bytes.size()));
  return path;
}

// The window's stored document "Notes", open, with a Markdown import held over it.
struct HeldImport {
  std::string documentId;
  // The held import's document as it was before the second import began. The cancel tests compare
  // the store's preview with it; it keeps its default value if no preview was held.
  liro::Json previewDocument;
};
// Sets up what a cancelled import must not disturb. The document is opened by its route before the
// title is set and saved, because those calls act on the store's open document. The import comes
// last, so its preview lies over a saved document.
HeldImport holdAnImport(liro::test::NativeSessionFixture& f, const QString& folder) {
  HeldImport held;
  held.documentId = *f.context->workspace->createDocument();
  f.context->navigation.push(liro::documentRoute(held.documentId));
  f.context->store->setTitle("Notes");
  f.context->store->saveDocument();
  const QString first = writeFile(folder + "/first.md", "# First\n\nHeld before.\n");
  f.window->importControls()->previewFile(first, true);
  // The preview is made in background work; read earlier, the store might not have it yet and the
  // copy below would be skipped.
  f.window->backgroundWork()->waitForIdle();
  if (f.context->store->state().importPreview) held.previewDocument = f.context->store->state().importPreview->document;
  return held;
}

}  // namespace

// Dialog and panel tests work on context_, opened anew for each test. Tests that need a whole
// window build a NativeSessionFixture and use its own context, so settings saved in one are not
// seen in the other.
class PdfImportUiTest : public QObject {
  Q_OBJECT

 private:
  // Declared before context_, so even without cleanup the context is destroyed first and the
  // directory after it.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<liro::ui::AppContext> context_;

  // Uses show() rather than exec(), so it returns at once and the test can fill in fields and
  // press buttons itself. Each call builds a new dialog from the current settings, which is how a
  // test sees what was really stored.
  std::unique_ptr<PdfImportSettingsDialog> openDialog() {
    auto dialog = std::make_unique<PdfImportSettingsDialog>(context_->settings.get(), kInstalled);
    dialog->show();
    return dialog;
  }

 private slots:
  void initTestCase() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

  // Qt Test runs this before each test function and before each data row, so every row of the bad
  // values table starts with nothing stored.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    context_ = liro::ui::AppContext::open(dir_->path().toStdString(), false);
  }

  // The context was opened on a path inside the directory, and QTemporaryDir deletes that
  // directory when destroyed, so the context has to go first.
  void cleanup() {
    context_.reset();
    dir_.reset();
  }

  // ---- the dialog ------------------------------------------------------------------------------

  void theDialogShowsTheDefaultsAndSavesWhatIsEntered() {
    auto dialog = openDialog();
    QCOMPARE(dialog->windowTitle(), QString("PDF import settings"));
    auto* ocr = child<QCheckBox>(dialog.get(), "PdfOcrCheck");
    auto* languages = child<QLineEdit>(dialog.get(), "PdfOcrLanguagesField");
    auto* confidence = child<QSpinBox>(dialog.get(), "PdfOcrMinConfidence");
    auto* pages = child<QSpinBox>(dialog.get(), "PdfMaxPages");
    auto* decoded = child<QSpinBox>(dialog.get(), "PdfMaxDecodedMb");
    auto* seconds = child<QSpinBox>(dialog.get(), "PdfMaxSeconds");
    // Checked together before first use, so a renamed field fails here instead of crashing further
    // down.
    QVERIFY(ocr && languages && confidence && pages && decoded && seconds);
    QVERIFY(ocr->isChecked());
    QCOMPARE(languages->text(), QString("eng+kor"));
    QCOMPARE(confidence->value(), 60);
    QCOMPARE(pages->value(), 2000);
    QCOMPARE(decoded->value(), 1024);
    QCOMPARE(seconds->value(), 300);
    QVERIFY(child<QLabel>(dialog.get(), "PdfOcrLanguagesHint")->text().contains("Installed: eng, kor"));

    languages->setText("kor");
    confidence->setValue(80);
    pages->setValue(40);
    decoded->setValue(64);
    seconds->setValue(20);
    dialogButton(dialog.get(), QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(!dialog->isVisible());

    // Read from the settings, not from the dialog, so these checks prove that OK wrote the values.
    const PdfImportSettings stored = liro::readPdfImportSettings(context_->settings.get());
    QVERIFY(stored.ocr);
    QCOMPARE(stored.ocrLanguages, std::string("kor"));
    QCOMPARE(stored.ocrMinConfidence, 80.0);
    QCOMPARE(stored.maxPages, std::size_t(40));
    // The field counts megabytes and the setting counts bytes: 64 entered is stored as 64 times
    // kBytesPerMb.
    QCOMPARE(stored.maxDecodedBytes, std::uint64_t(64) * liro::kBytesPerMb);
    QCOMPARE(stored.maxSeconds, 20.0);
    // The next import takes them, and the dialog opened again shows them.
    QCOMPARE(context_->store->importOptions().pdf.maxPages, std::size_t(40));
    auto again = openDialog();
    QCOMPARE(child<QLineEdit>(again.get(), "PdfOcrLanguagesField")->text(), QString("kor"));
    QCOMPARE(child<QSpinBox>(again.get(), "PdfMaxSeconds")->value(), 20);

    // Restore defaults fills the fields in; only OK stores them.
    dialogButton(again.get(), QDialogButtonBox::RestoreDefaults)->click();
    QCOMPARE(child<QSpinBox>(again.get(), "PdfMaxSeconds")->value(), 300);
    QCOMPARE(liro::readPdfImportSettings(context_->settings.get()).maxSeconds, 20.0);
    // The fields now show the defaults while 20 seconds is stored. If closing wrote the fields,
    // the last read would give 300.
    dialogButton(again.get(), QDialogButtonBox::Cancel)->click();
    QCOMPARE(again->result(), int(QDialog::Rejected));
    QCOMPARE(liro::readPdfImportSettings(context_->settings.get()).maxSeconds, 20.0);
  }

  // Each row spoils one field and leaves the rest at their defaults, so the expected message can
  // come only from that field.
  void badValuesAreRefusedWithAMessage_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("no languages") << "PdfOcrLanguagesField" << "" << "Enter at least one OCR language, for example eng+kor.";
    QTest::newRow("not a list") << "PdfOcrLanguagesField" << "eng, kor"
                                << "OCR languages are language names joined by \"+\", for example eng+kor.";
    // Expects the message about the form of the list, not the one about missing data: malformed
    // text must never get as far as being reported as a language that isn't installed.
    QTest::newRow("a path") << "PdfOcrLanguagesField" << "../../tmp/x"
                            << "OCR languages are language names joined by \"+\", for example eng+kor.";
    // Well formed, so it passes the form check; "eng" is in kInstalled and "fra" is not, and the
    // message names only the missing one.
    QTest::newRow("not installed") << "PdfOcrLanguagesField" << "eng+fra"
                                   << "OCR language data not installed: fra. Installed: eng, kor.";
    QTest::newRow("empty page limit") << "PdfMaxPages" << ""
                                      << "The page limit must be a whole number from 1 to 100000.";
    QTest::newRow("zero seconds") << "PdfMaxSeconds" << "0"
                                  << "The time limit must be a whole number from 1 to 86400.";
    QTest::newRow("empty decoded limit") << "PdfMaxDecodedMb" << ""
                                         << "The decoded data limit must be a whole number from 1 to 65536.";
  }

  void badValuesAreRefusedWithAMessage() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    auto dialog = openDialog();
    // Looked up as a plain QWidget because a row may name a line edit or a spin box; the casts
    // below tell which.
    QWidget* widget = child(dialog.get(), field.toUtf8().constData());
    QVERIFY(widget);
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
      line->setText(text);
    } else {
      auto* box = qobject_cast<QSpinBox*>(widget);
      QVERIFY(box);
      // Typed as a user would: the spin box's own text, with its suffix left in place.
      auto* edit = box->findChild<QLineEdit*>();
      QVERIFY(edit);
      // setValue would clamp a number to the box's range and can't express an empty field. Setting
      // the inner text skips that, so "0" or nothing is what the dialog has to judge when OK is
      // pressed.
      edit->setText(text + box->suffix());
    }
    dialogButton(dialog.get(), QDialogButtonBox::Ok)->click();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->errorText(), message);
    QVERIFY(child<QLabel>(dialog.get(), "PdfSettingsError")->isVisible());
    // Nothing was stored.
    QVERIFY(!context_->settings->getItem(liro::kPdfMaxPagesKey).has_value());
    // The missing key above shows that not even a default was written; the reader then falls back
    // to 2000 pages.
    QCOMPARE(liro::readPdfImportSettings(context_->settings.get()).maxPages, std::size_t(2000));
  }

  void withoutOcrTheLanguagesAreNotChecked() {
    auto dialog = openDialog();
    auto* ocr = child<QCheckBox>(dialog.get(), "PdfOcrCheck");
    auto* languages = child<QLineEdit>(dialog.get(), "PdfOcrLanguagesField");
    ocr->setChecked(false);
    QVERIFY(!languages->isEnabled());
    // A disabled line edit still accepts setText, so the malformed list really is in the field
    // when OK is pressed.
    languages->setText("xx;yy");
    dialogButton(dialog.get(), QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog->errorText(), QString());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    const PdfImportSettings stored = liro::readPdfImportSettings(context_->settings.get());
    QVERIFY(!stored.ocr);
    QCOMPARE(stored.ocrLanguages, std::string("eng+kor"));  // the malformed text was not kept
  }

  void theWindowOffersTheDialogBesideImportAndInTheFileMenu() {
    liro::test::NativeSessionFixture f(false);
    f.window->resize(1440, 900);
    // Lets the resize and layout events run, since whether the button is visible depends on the
    // window's width.
    QApplication::processEvents();
    auto* button = child<QToolButton>(f.window->header(), "PdfImportSettingsButton");
    QVERIFY(button && button->isVisible());
    QCOMPARE(button->toolTip(), QString("PDF import settings…"));
    button->click();
    auto* dialog = f.window->findChild<PdfImportSettingsDialog*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    child<QSpinBox>(dialog, "PdfMaxPages")->setValue(9);
    dialogButton(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(f.status(), std::string("PDF import settings saved."));
    QCOMPARE(f.context->store->importOptions().pdf.maxPages, std::size_t(9));
    // Waiting runs the event loop, which a deferred delete needs. The old dialog must be gone
    // before the menu opens another, or findChild could return the wrong one; the pointer is dead
    // from here until it is assigned again.
    QTRY_VERIFY(!f.window->findChild<PdfImportSettingsDialog*>());  // deleted once closed

    // Narrower, the button gives way; the File menu has the same command.
    f.window->resize(1024, 720);
    QTRY_VERIFY(!button->isVisible());
    auto* action = f.window->menuBar()->findChild<QAction*>("liro.file.pdfImportSettings");
    QVERIFY(action);
    QCOMPARE(action->text(), QString("PDF import settings…"));
    action->trigger();
    dialog = f.window->findChild<PdfImportSettingsDialog*>();
    QVERIFY(dialog);
    QCOMPARE(child<QSpinBox>(dialog, "PdfMaxPages")->value(), 9);
    dialogButton(dialog, QDialogButtonBox::Cancel)->click();
  }

  // ---- progress and Cancel in the panel ------------------------------------------------------

  void thePanelShowsARunningImportsProgress() {
    // A panel with no window and no real import behind it: the test plays the importer by calling
    // the show functions itself, so every state can be checked without timing.
    ImportPanel panel(*context_, nullptr);
    panel.resize(440, 400);
    panel.show();
    // Both spies must exist before the import is announced, or the first contentChanged would be
    // missed.
    QSignalSpy changed(&panel, &ImportPanel::contentChanged);
    QSignalSpy cancel(&panel, &ImportPanel::cancelRequested);
    panel.showImportStarted("scan.pdf");
    QVERIFY(panel.hasContent());
    QVERIFY(panel.isImportRunning());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(panel.heading(), QString("Importing"));
    QCOMPARE(panel.property("state").toString(), QString("running"));
    QCOMPARE(child<QLabel>(&panel, "ImportProgressFile")->text(), QString("scan.pdf"));
    QCOMPARE(panel.progressText(), QString("Reading file…"));
    auto* bar = child<QProgressBar>(&panel, "ImportProgressBar");
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->maximum(), 0);  // busy until the page count is known

    struct Step {
      liro::ImportProgress progress;
      QString text;
    };
    // Pages done, pages in total, and whether OCR was used. {3, 40, true} gives "page 3 of 40
    // (OCR)" and puts the bar at 3 of 40.
    const Step steps[] = {{{1, 40, false}, "page 1 of 40"}, {{3, 40, true}, "page 3 of 40 (OCR)"}, {{40, 40, false}, "page 40 of 40"}};
    for (const Step& step : steps) {
      panel.showImportProgress(step.progress);
      QCOMPARE(panel.progressText(), step.text);
      QCOMPARE(child<QLabel>(&panel, "ImportProgressText")->text(), step.text);
      QCOMPARE(bar->maximum(), 40);
      QCOMPARE(bar->value(), int(step.progress.done));
    }

    auto* cancelButton = child<QPushButton>(&panel, "ImportCancelButton");
    QVERIFY(cancelButton->isVisible());
    QCOMPARE(cancelButton->text(), QString("Cancel"));
    cancelButton->click();
    // The panel only asks for the cancel by signal. It stays in its cancelling state until
    // showImportEnded, with the button disabled so the same import can't be cancelled twice.
    QCOMPARE(cancel.count(), 1);
    QVERIFY(!cancelButton->isEnabled());
    QCOMPARE(panel.progressText(), QString("Cancelling…"));
    panel.showImportProgress({5, 40, false});  // a report already on its way
    QCOMPARE(panel.progressText(), QString("Cancelling…"));

    panel.showImportEnded();
    QVERIFY(!panel.isImportRunning());
    QVERIFY(!panel.hasContent());
    QCOMPARE(panel.progressText(), QString());
  }

  void cancelInTheWindowLeavesEverythingAsItWas() {
    liro::test::NativeSessionFixture f(false);
    const HeldImport held = holdAnImport(f, f.root.path());
    QVERIFY(f.context->store->state().importPreview.has_value());
    // Taken after the first import is held, because the setup itself changes the store; only the
    // second import may be measured against these.
    const auto currentBefore = f.context->store->current();
    const auto reportBefore = f.context->store->state().importReport;

    ImportPanel* panel = f.window->importPanel();
    const QString second = writeFile(f.root.path() + "/second.md", "# Second\n\nNot to be held.\n");
    // Returns while the import is still under way; the panel must already count it as running,
    // before any event is handled.
    f.window->importControls()->previewFile(second, true);
    QVERIFY(panel->isImportRunning());
    QTRY_VERIFY(panel->isVisible());
    auto* cancelButton = child<QPushButton>(panel, "ImportCancelButton");
    QVERIFY(cancelButton->isVisible());
    cancelButton->click();
    // Cancelling is a request, so the final state can be checked only once the background work has
    // ended.
    f.window->backgroundWork()->waitForIdle();

    QCOMPARE(f.status(), std::string("Import cancelled."));
    QCOMPARE(f.statusKind(), std::string("ok"));
    QVERIFY(!f.context->store->state().error.has_value());
    QVERIFY(!f.context->store->state().isSaving);
    QVERIFY(!f.window->backgroundWork()->isBusy());
    QVERIFY(f.context->store->current() == currentBefore);
    QVERIFY(f.context->store->state().importReport == reportBefore);
    // Still the document from first.md. Having it held is also why the panel's heading returns to
    // "Import preview" instead of the panel becoming empty.
    QVERIFY(f.context->store->state().importPreview->document == held.previewDocument);
    QVERIFY(!panel->isImportRunning());
    QCOMPARE(panel->heading(), QString("Import preview"));
    QCOMPARE(f.window->importControls()->pendingImports(), 0);
  }

  void aPdfShowsItsPagesAndStopsWhenCancelledAtTheFirst() {
    liro::test::NativeSessionFixture f(false);
    const HeldImport held = holdAnImport(f, f.root.path());
    ImportPanel* panel = f.window->importPanel();
    const QString pdf = writeFile(f.root.path() + "/plan.pdf", liro::test::makeTextPdf(40));
    QStringList shown;
    connect(f.window->importControls(), &liro::ui::ImportControls::importProgress, panel, [&] {
      shown << panel->progressText();
      // Clicks only on the first report. The connection stays for the second import below, but the
      // list has grown past one by then, so that import runs to its end.
      if (shown.size() == 1) panel->findChild<QPushButton*>("ImportCancelButton")->click();
    });
    f.window->importControls()->previewFile(pdf, true);
    // The reports reach the window through its event loop, ahead of the import's result.
    QTRY_VERIFY(!shown.isEmpty());
    f.window->backgroundWork()->waitForIdle();
    // The number is left open, as the first report to arrive need not be for page 1; the total
    // must be 40.
    QVERIFY2(QRegularExpression("^page \\d+ of 40$").match(shown.first()).hasMatch(), qPrintable(shown.first()));
    QCOMPARE(f.status(), std::string("Import cancelled."));
    QVERIFY(f.context->store->state().importPreview->document == held.previewDocument);
    QVERIFY(!panel->isImportRunning());

    // Not cancelled, the same file is held, every page read.
    f.window->importControls()->previewFile(pdf, true);
    f.window->backgroundWork()->waitForIdle();
    QVERIFY(f.context->store->state().importPreview.has_value());
    // The body is searched as dumped text, so the test doesn't depend on how pages are laid out in
    // blocks. Finding the last page's line shows that reading went on to the end.
    const std::string body = f.context->store->state().importPreview->document["body_json"].dump();
    QVERIFY(body.find("Page 40 of 40") != std::string::npos);
    QVERIFY(QString::fromStdString(f.status()).startsWith("Import preview: pdf_text:"));
  }

  void aDroppedFileCanBeCancelledToo() {
    liro::test::NativeSessionFixture f(false);
    const HeldImport held = holdAnImport(f, f.root.path());
    const QString second = writeFile(f.root.path() + "/dropped.md", "# Dropped\n");
    // A drop previews without a status line; cancelling still says so.
    f.window->importControls()->previewFile(second, false);
    // Clicked without waiting for the panel to appear, since click() needs an enabled button, not
    // a visible one. No events are handled in between, so the import's result can't have reached
    // the window first.
    f.window->importPanel()->findChild<QPushButton*>("ImportCancelButton")->click();
    f.window->backgroundWork()->waitForIdle();
    QCOMPARE(f.status(), std::string("Import cancelled."));
    QVERIFY(f.context->store->state().importPreview->document == held.previewDocument);
  }
};

// Creates the QApplication the widgets need and runs the private slots. The moc include after it
// is required because a Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(PdfImportUiTest)
#include "test_pdf_import_ui.moc"
