// The import panel and the Render check panel over a real store on a data folder of the test's
// own: the rows of a Markdown import, failed imports framed red, the render check alone for an
// ordinary document, and the panel following the store as the import is edited or dismissed.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

#include "corpus_files.h"
#include "base/json.h"
#include "import/import_pipeline.h"
#include "model/document.h"
#include "ui/app_context.h"
#include "bridge/host_bridge.h"
#include "ui/import_controls.h"
#include "ui/import_panel.h"
#include "ui/render_check_panel.h"
#include "ui/theme.h"

using liro::Json;
using liro::ui::ImportPanel;
using liro::ui::RenderCheckPanel;

namespace {

// Two headings, a paragraph, a two-item list (a paragraph in each item) and a table of three lines.
// Its plain text is "Plan", "Ship the beta.", "Steps", "one two" and "Table (3 rows): | Step | Owner |"
// joined by line breaks: 66 characters.
const char* kMarkdown =
    "# Plan\n"
    "\n"
    "Ship the beta.\n"
    "\n"
    "## Steps\n"
    "\n"
    "- one\n"
    "- two\n"
    "\n"
    "| Step | Owner |\n"
    "|---|---|\n"
    "| Ship | Mina |\n";

// Builds an import from memory, so no test needs a file on disk. Without a media type the import
// has only the name and the bytes to go by.
liro::ImportFile importFile(const std::string& name, std::string bytes, std::string mediaType = {}) {
  liro::ImportFile file;
  file.name = name;
  // The size is read before the bytes are moved out below; after the move the string's length can
  // no longer be relied on.
  file.size = bytes.size();
  file.mediaType = std::move(mediaType);
  file.bytes = std::move(bytes);
  return file;
}

// A paragraph and a table of one row with two cells. The table is what gives the render check
// something to report; a body with no findings would leave the panel without content to test.
Json tableBody() {
  return Json::parse(R"({"type":"doc","content":[
    {"type":"paragraph","content":[{"type":"text","text":"Figures"}]},
    {"type":"table","content":[
      {"type":"tableRow","content":[
        {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},
        {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]}]})");
}

}  // namespace

// Drives the import panel through the document store: a test imports a file or sets a document,
// then reads what the panel shows from its accessors, its child labels and its "state" property.
// The panel is never told directly; it follows the store and reports through contentChanged, whose
// count shows that changes with no visible effect stay silent. Each test function, and each data
// row, gets its own folder, context and panel from init().
class ImportPanelTest : public QObject {
  Q_OBJECT

 private:
  // The order of these three matters: the context works on the folder and the panel holds on to
  // the context. Members are destroyed in reverse order, so the panel goes first even if cleanup()
  // did not run.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<liro::ui::AppContext> context_;
  std::unique_ptr<ImportPanel> panel_;

  // Valid only between init() and cleanup(), as the store belongs to the current context.
  liro::DocumentStore& store() { return *context_->store; }
  QString labelText(const char* name) {
    auto* label = panel_->findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
  }
  // The label's text as read: without the invisible break points long names get.
  QString shownText(const char* name) { return labelText(name).remove(QChar(0x200B)); }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    context_ = liro::ui::AppContext::open(dir_->path().toStdString(), false);
    panel_ = std::make_unique<ImportPanel>(*context_, nullptr);
    panel_->resize(440, 640);
    // Qt reports a child widget as visible only when its parents are shown too, so the isVisible()
    // checks in the tests depend on this call.
    panel_->show();
  }

  // Takes things down in the reverse order of init(): the panel lets go of the store before the
  // context closes, and the folder is removed last, when nothing works in it any more.
  void cleanup() {
    panel_.reset();
    context_.reset();
    dir_.reset();
  }

  void nothingHeldShowsNothing() {
    QVERIFY(!panel_->hasContent());
    QCOMPARE(panel_->objectName(), QString("ImportPanel"));
    QCOMPARE(panel_->property("state").toString(), QString("empty"));
    QCOMPARE(panel_->heading(), QString());
  }

  void aMarkdownImportShowsItsReportRows() {
    QSignalSpy changed(panel_.get(), &ImportPanel::contentChanged);
    QVERIFY(store().previewLocalDocumentImport(importFile("notes.md", kMarkdown)).has_value());
    QVERIFY(panel_->hasContent());
    // Only a lower bound: one import may change the store in several steps, and the number of
    // signals for it is not fixed here.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(panel_->heading(), QString("Import preview"));
    QCOMPARE(labelText("ImportHeading"), QString("Import preview"));
    QCOMPARE(panel_->property("state").toString(), QString("preview"));
    QCOMPARE(labelText("ImportFormatBadge"), QString("markdown"));

    // The four paragraphs are "Ship the beta.", one in each of the two list items, and the text
    // summary that stands in for the table. The table is therefore missing from "Blocks" but still
    // counted in "Text". The 66 characters are 4 + 14 + 5 + 7 + 32 plus four line breaks.
    const std::pair<const char*, const char*> rows[] = {
        {"Source", "notes.md"},
        {"Blocks", "heading 2, paragraph 4, bulletList 1"},
        {"Text", "66 chars, 2 headings, 1 tables"},
        {"Unsupported", "table_imported_as_text_summary"},
        {"Warnings", "None"},
        {"Privacy", "no source upload, no cloud AI, no full path stored"},
    };
    for (const auto& [row, value] : rows) {
      // The value is checked twice, once as the panel reports it and once in the label on screen,
      // found by a name such as "ImportRowSource". Only the label can hold invisible break points,
      // so only that side goes through shownText().
      QCOMPARE(panel_->rowValue(row), QString(value));
      const QByteArray objectName = "ImportRow" + QByteArray(row);
      QCOMPARE(shownText(objectName.constData()), QString(value));
    }

    // The table makes the render check review it, shown below the rows in its own box.
    RenderCheckPanel* check = panel_->renderCheck();
    QVERIFY(check->isVisible());
    QCOMPARE(check->property("flat").toBool(), false);
    // geometry() is relative to the parent widget, so this comparison holds only while the check
    // and the row labels share one parent.
    QVERIFY(check->geometry().top() > panel_->findChild<QLabel*>("ImportRowPrivacy")->geometry().bottom());
    // The number of issues is not the number of messages: six are counted, while two texts are
    // listed below.
    QCOMPARE(check->statusLabel(), QString("Review · 6 issues"));
    QCOMPARE(check->messages(),
             (QStringList{"Table was imported as a text summary and should be reviewed before export.",
                          "Table-like structure may overflow on mobile output."}));
  }

  // Two ways to fail. The PDF is recognised but has no readable text, which blocks the render
  // check. The ".csv" name is not supported at all; it is reported under the format "txt" and its
  // check asks only for a review.
  void failedImportsAreFramedRed_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("unsupported");
    QTest::addColumn<QString>("warnings");
    QTest::addColumn<QString>("check");
    QTest::newRow("pdf without text") << "scan.pdf" << QByteArray("%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n")
                                      << "pdf_text" << "pdf_text_stream_unreadable, scanned_pdf_or_compressed_stream_later"
                                      << "PDF text extraction failed; OCR/compressed stream support is later."
                                      << "Blocked · 6 issues";
    QTest::newRow("unsupported extension") << "data.csv" << QByteArray("a,b\n1,2\n") << "txt"
                                           << "unsupported_file_extension" << "Unsupported file extension."
                                           << "Review · 3 issues";
  }
  void failedImportsAreFramedRed() {
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    QFETCH(QString, unsupported);
    QFETCH(QString, warnings);
    QFETCH(QString, check);
    // A failed import must leave the open document alone, so the current one is kept here and
    // compared after the attempt.
    const auto before = store().current();
    QVERIFY(!store().previewLocalDocumentImport(importFile(fileName.toStdString(), bytes.toStdString())));
    QCOMPARE(store().current(), before);
    QVERIFY(panel_->hasContent());
    QCOMPARE(panel_->heading(), QString("Import failed"));
    QCOMPARE(labelText("ImportHeading"), QString("Import failed"));
    QCOMPARE(panel_->property("state").toString(), QString("failed"));
    QCOMPARE(labelText("ImportFormatBadge"), format);
    QCOMPARE(panel_->rowValue("Source"), fileName);
    QCOMPARE(panel_->rowValue("Blocks"), QString("No imported blocks"));
    QCOMPARE(panel_->rowValue("Text"), QString("0 chars, 0 headings, 0 tables"));
    QCOMPARE(panel_->rowValue("Unsupported"), unsupported);
    QCOMPARE(panel_->rowValue("Warnings"), warnings);
    QCOMPARE(panel_->renderCheck()->statusLabel(), check);
    QVERIFY(panel_->renderCheck()->isVisible());
  }

  void theFailedFrameIsRedInTheStyleSheet() {
    // The frame colour comes from the theme's rules for the panel's state.
    QVERIFY(!store().previewLocalDocumentImport(importFile("scan.pdf", "%PDF-1.4\n%%EOF\n")));
    // Set on the whole application, as the frame rules come from there, and taken off again before
    // the colour is checked, because a failing QVERIFY2 leaves the function at once.
    qApp->setStyleSheet(liro::ui::applicationStyleSheet(false));
    QImage shot = panel_->grab().toImage();
    qApp->setStyleSheet(QString());
    // The middle of the top pixel row lies on the frame, away from the corners. The position comes
    // from the image's own width, so it also fits a screen with scaling.
    const QColor edge = shot.pixelColor(shot.width() / 2, 0);
    // Red has to lead both other channels by more than 60 of 255, which leaves room for a change
    // of shade. A red of (192, 64, 64) would pass, a grey of (200, 200, 200) would not.
    QVERIFY2(edge.red() > edge.green() + 60 && edge.red() > edge.blue() + 60, qPrintable(edge.name()));
  }

  void theRenderCheckStandsAloneWithoutAReport() {
    QSignalSpy changed(panel_.get(), &ImportPanel::contentChanged);
    liro::CreateDocumentOptions options;
    options.id = "figures";
    options.workspaceId = liro::kLocalWorkspaceId;
    options.title = "Figures";
    options.body = tableBody();
    // Making a document current is enough to produce diagnostics; no import report comes with it,
    // and the panel announces the change once.
    store().setCurrent(liro::createDocumentRecord(options));
    QVERIFY(store().state().renderDiagnostics.has_value());
    QVERIFY(!store().state().importReport.has_value());
    QCOMPARE(changed.count(), 1);

    QVERIFY(panel_->hasContent());
    QVERIFY(!panel_->hasReport());
    QCOMPARE(panel_->heading(), QString("Render check"));
    QCOMPARE(panel_->property("state").toString(), QString("check"));
    QVERIFY(!panel_->findChild<QLabel*>("ImportHeading")->isVisible());
    RenderCheckPanel* check = panel_->renderCheck();
    QVERIFY(check->isVisible());
    // Alone, the check is drawn flat, since the panel itself is its frame; under a report it has a
    // box of its own and "flat" is false.
    QCOMPARE(check->property("flat").toBool(), true);
    QCOMPARE(check->findChild<QLabel*>("PanelTitle")->text(), QString("Render check"));
    QCOMPARE(check->findChild<QLabel*>("RenderCheckStatus")->text(), QString("Review · 3 issues"));
    QCOMPARE(check->findChild<QLabel*>("RenderCheckStatus")->property("status").toString(), QString("warning"));
    QCOMPARE(check->messages(), QStringList{"Table-like structure may overflow on mobile output."});
    QCOMPARE(check->findChild<QLabel*>("RenderCheckFooter")->text(),
             QString("local only, no source text, no title, no full path, no raw HTML/Markdown, no AI prompt/response"));

    // Editing the body drops the diagnostics, and with them the panel's content.
    store().setBodyJson(tableBody());
    QVERIFY(!panel_->hasContent());
    QCOMPARE(changed.count(), 2);
    // Further edits change nothing the panel shows.
    store().setTitle("Figures, again");
    QCOMPARE(changed.count(), 2);
  }

  void aStandaloneRenderCheckPanelFollowsTheStore() {
    // A second panel on the same store as panel_, without a parent. As a local object it is gone
    // before cleanup() closes the context.
    RenderCheckPanel check(*context_, nullptr);
    QSignalSpy changed(&check, &RenderCheckPanel::contentChanged);
    QVERIFY(!check.hasContent());
    QVERIFY(!store().previewLocalDocumentImport(importFile("scan.pdf", "%PDF-1.4\n%%EOF\n")));
    QVERIFY(check.hasContent());
    QCOMPARE(check.statusLabel(), QString("Blocked · 6 issues"));
    QCOMPARE(check.findChild<QLabel*>("RenderCheckStatus")->property("status").toString(), QString("fail"));
    QCOMPARE(check.messages(),
             (QStringList{"PDF text stream could not be read without later OCR/compressed stream support.",
                          "Scanned or compressed PDF support is later work."}));
    // Import and diagnostics reach this panel as a single change.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(check.sizeHint().width(), 440);
  }

  void statusLabelsOfEveryOutcome_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("issues");
    QTest::addColumn<QString>("label");
    QTest::newRow("pass") << "pass" << 0 << "Pass · 0 issues";
    QTest::newRow("fail") << "fail" << 6 << "Blocked · 6 issues";
    QTest::newRow("warning") << "warning" << 3 << "Review · 3 issues";
  }
  // Works on a report filled in by hand, so the wording is tested without a store or a panel. The
  // word comes from the status and the number from issueCount: "fail" with 6 gives "Blocked · 6
  // issues".
  void statusLabelsOfEveryOutcome() {
    QFETCH(QString, status);
    QFETCH(int, issues);
    QFETCH(QString, label);
    liro::RenderDiagnosticsReport report;
    report.status = status.toStdString();
    report.issueCount = issues;
    QCOMPARE(liro::ui::renderCheckViewOf(report).statusLabel, label);
  }

  void theEditedTitleKeepsTheReportAndDismissClearsAll() {
    QSignalSpy changed(panel_.get(), &ImportPanel::contentChanged);
    QVERIFY(store().previewLocalDocumentImport(importFile("notes.md", kMarkdown)).has_value());
    // The signals of the import itself are the baseline, so the checks below count only later
    // changes. If the import sent one, the title edit must bring the count to 2 and the dismissal
    // to 3.
    const int afterImport = changed.count();
    // A title edit drops the render check; the report stays.
    store().setTitle("Plan v2");
    QVERIFY(panel_->hasReport());
    QVERIFY(!panel_->renderCheck()->isVisible());
    QCOMPARE(panel_->heading(), QString("Import preview"));
    QCOMPARE(changed.count(), afterImport + 1);
    store().clearImportPreview();
    QVERIFY(!panel_->hasContent());
    QCOMPARE(changed.count(), afterImport + 2);
    QCOMPARE(panel_->property("state").toString(), QString("empty"));
  }

  void longContentScrollsInsideTheCard() {
    std::string markdown;
    // Sixty long names with a paragraph after each make the content far taller than the 240 pixels
    // given below, and put words in it that could force the card wider.
    for (int i = 0; i < 60; ++i) {
      markdown += "| very_long_column_name_" + std::to_string(i) + " | b |\n\nText " + std::to_string(i) + "\n\n";
    }
    QVERIFY(store().previewLocalDocumentImport(importFile("a_really_long_file_name_with_many_parts.final.v2.md", markdown)));
    panel_->resize(440, 240);
    // Layout changes wait in the event queue; until they are handled, the scroll bar still has its
    // old range.
    QCoreApplication::processEvents();
    auto* scroll = panel_->findChild<QScrollArea*>("ImportPanelScroll");
    QVERIFY(scroll);
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    // Nothing pushes the card wider than it was placed.
    QVERIFY(scroll->widget()->width() <= scroll->viewport()->width());
    // The wanted height follows the content and not the present size, so it stays above the 240
    // the card was squeezed into.
    QVERIFY(panel_->sizeHint().height() > 240);
    QCOMPARE(panel_->sizeHint().width(), 440);
  }

  // Placed at the height it asks for, the card shows all of its content with no scroll bar: the
  // report rows and the render check box down to its last line.
  void theAskedHeightHoldsTheWholeReport() {
    QVERIFY(store().previewLocalDocumentImport(importFile("notes.md", kMarkdown)));
    // Events are handled twice: here, so that sizeHint() measures the finished rows, and after the
    // resize, so that the scroll area has taken its new size before it is checked.
    QCoreApplication::processEvents();
    panel_->resize(panel_->sizeHint());
    QCoreApplication::processEvents();
    auto* scroll = panel_->findChild<QScrollArea*>("ImportPanelScroll");
    QVERIFY(scroll);
    // A maximum of 0 means there is nothing left to scroll to.
    QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
    RenderCheckPanel* check = panel_->renderCheck();
    QVERIFY(check->isVisible());
    // The lower edge of the check, in the coordinates of the visible area. A box starting at 300
    // with a height of 200 gives 500, so the area must be at least 500 high.
    const QPoint bottom = check->mapTo(scroll->viewport(), QPoint(0, check->height()));
    QVERIFY2(bottom.y() <= scroll->viewport()->height(), qPrintable(QString::number(bottom.y())));
  }

  void aRealReadmeWithTablesIsSummarised() {
    LIRO_QSKIP_WITHOUT_CORPUS();
    const std::optional<QByteArray> bytes = liro::qtest::readCorpusFile("markdown/ripgrep-README.md");
    QVERIFY2(bytes, qPrintable("cannot read " + liro::qtest::corpusPath("markdown/ripgrep-README.md")));
    QVERIFY(store().previewLocalDocumentImport(importFile("ripgrep-README.md", bytes->toStdString())));
    QCOMPARE(panel_->rowValue("Source"), QString("ripgrep-README.md"));
    const QString text = panel_->rowValue("Text");
    // Only the number of tables is fixed, at 6; characters and headings just have to be above
    // zero.
    QVERIFY2(QRegularExpression("^[1-9][0-9]* chars, [1-9][0-9]* headings, 6 tables$").match(text).hasMatch(),
             qPrintable(text));
    // The trailing comma in the pattern requires at least one further entry after the table one.
    QVERIFY(panel_->rowValue("Unsupported").startsWith("table_imported_as_text_summary, "));
    QVERIFY(panel_->rowValue("Blocks").contains("codeBlock "));
    // Nine characters cover "Review · " with its closing space; the number of issues is left open.
    QCOMPARE(panel_->renderCheck()->statusLabel().left(9), QString("Review · "));
  }

  // The file chooser offers every name the import reads, and each under its own kind as well.
  void theChooserOffersEveryImportableName() {
    // The first filter must hold all names together and the rest split them by kind. The check for
    // an empty list comes first because the code below uses front() and begin() + 1.
    const std::vector<liro::bridge::FileFilter> filters = liro::ui::importFileFilters();
    QVERIFY(!filters.empty());
    const auto offers = [](const liro::bridge::FileFilter& filter, const std::string& extension) {
      return std::find(filter.extensions.begin(), filter.extensions.end(), extension) != filter.extensions.end();
    };
    for (const liro::ImportFileExtension& known : liro::kImportFileExtensions) {
      // Filters hold extensions without the leading dot, so the first character is cut off before
      // the search.
      const std::string extension(known.extension.substr(1));
      QVERIFY2(offers(filters.front(), extension), extension.c_str());
      const bool inAKind = std::any_of(filters.begin() + 1, filters.end(), [&](const liro::bridge::FileFilter& filter) {
        return offers(filter, extension);
      });
      QVERIFY2(inAKind, extension.c_str());
    }
  }

  void theRenderCheckAloneClosesUntilAnotherCheckComes() {
    liro::CreateDocumentOptions options;
    options.id = "figures";
    options.workspaceId = liro::kLocalWorkspaceId;
    options.title = "Figures";
    options.body = tableBody();
    store().setCurrent(liro::createDocumentRecord(options));
    QVERIFY(panel_->isCheckShownAlone());
    QAbstractButton* close = panel_->renderCheck()->closeButton();
    QVERIFY(close->isVisible());
    QCOMPARE(close->text(), QString::fromUtf8("\u00d7"));

    // The spy starts after the document is set, so the single signal it expects is the one from
    // closing.
    QSignalSpy changed(panel_.get(), &ImportPanel::contentChanged);
    close->click();
    QCOMPARE(changed.count(), 1);
    QVERIFY(!panel_->hasContent());
    QVERIFY(!panel_->isCheckShownAlone());
    QCOMPARE(panel_->heading(), QString());
    QCOMPARE(panel_->property("state").toString(), QString("empty"));
    // With no check on show there is nothing to close, and closeCheck() answers false.
    QVERIFY(!panel_->closeCheck());
    // The same check of the same document stays closed.
    store().setCurrent(store().current());
    QVERIFY(!panel_->hasContent());

    // Another document's check shows again.
    options.id = "figures-2";
    store().setCurrent(liro::createDocumentRecord(options));
    QVERIFY(panel_->isCheckShownAlone());
    QCOMPARE(panel_->heading(), QString("Render check"));

    // Under an import report the check belongs to the report: no close button of its own.
    QVERIFY(store().previewLocalDocumentImport(importFile("notes.md", kMarkdown)));
    QVERIFY(panel_->renderCheck()->isVisible());
    // The button is the same widget as before: the panel keeps one render check and only hides its
    // button while a report is shown.
    QVERIFY(!close->isVisible());
    QVERIFY(!panel_->closeCheck());
    QVERIFY(panel_->hasContent());
  }

  void theHeadingIsRedForAFailedImportAndGreenForAPreview_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void theHeadingIsRedForAFailedImportAndGreenForAPreview() {
    QFETCH(bool, dark);
    qApp->setStyleSheet(liro::ui::applicationStyleSheet(dark));
    auto* heading = panel_->findChild<QLabel*>("ImportHeading");
    // Reads the colour anew on each call, from the palette the style sheet has filled in, so it
    // shows the state the heading is in at that moment.
    auto colour = [heading] { return heading->palette().color(heading->foregroundRole()); };
    QVERIFY(store().previewLocalDocumentImport(importFile("notes.md", kMarkdown)));
    const QColor preview = colour();
    QVERIFY(!store().previewLocalDocumentImport(importFile("scan.pdf", "%PDF-1.4\n%%EOF\n")));
    QCOMPARE(panel_->heading(), QString("Import failed"));
    const QColor failed = colour();
    // Going back from failed to preview shows that the heading is restyled in both directions, not
    // just on the first change.
    QVERIFY(store().previewLocalDocumentImport(importFile("notes.md", kMarkdown)));
    const QColor again = colour();
    qApp->setStyleSheet(QString());
    // The colours are compared by channel with a margin of 40, so one rule serves both the light
    // and the dark theme.
    QVERIFY2(preview.green() > preview.red() + 40, qPrintable(preview.name()));
    QVERIFY2(failed.red() > failed.green() + 40, qPrintable(failed.name()));
    QCOMPARE(again, preview);
  }
};

// Supplies a main() with a QApplication, which the widgets and the style sheet calls above need.
QTEST_MAIN(ImportPanelTest)
#include "test_import_panel.moc"
