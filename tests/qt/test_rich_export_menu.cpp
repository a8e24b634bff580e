// Where the styled Word document and the paginated PDF are offered in the real window: the header's
// Export menu (styled entries first, then the quick ones), the File menu and the sidebar row's
// Export submenu; the files they write and the history they record; the quick PDF's word about
// the text it leaves out; the PDF paper size choice, stored and passed to the next export; and
// the busy sign while an export runs on the worker.
#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "native_session_fixture.h"
#include "export/export.h"
#include "export/pdf_writer.h"
#include "export/rich_pdf.h"
#include "import/zip_reader.h"
#include "store/export_settings.h"
#include "store/key_value_store.h"
#include "ui/app_header.h"
#include "ui/background_work.h"
#include "ui/document_editor.h"
#include "ui/eliding_label.h"
#include "ui/export_command.h"
#include "ui/title_field.h"
#include "ui/workspace_sidebar.h"

using liro::Json;
using liro::PaperSize;
using liro::test::NativeSessionFixture;

namespace {

// Flattens the menu into one string a row, with "-" for a separator, so that one comparison checks
// labels, order and grouping together. A separator's own text, if it has one, is dropped.
QStringList menuRows(QMenu* menu) {
  QStringList rows;
  for (QAction* action : menu->actions()) rows << (action->isSeparator() ? QString("-") : action->text());
  return rows;
}

// Looks the action up by object name at any depth, so the menu bar can be searched for an entry
// that sits in its File menu. When the name is missing the warning says which one before null is
// returned. Several tests trigger the result straight away and so need the name to exist.
QAction* namedAction(QObject* parent, const QString& name) {
  QAction* found = parent->findChild<QAction*>(name);
  if (!found) qWarning("no action %s", qPrintable(name));
  return found;
}

// A document of `paragraphs` short paragraphs, open and saved.
std::string openDocument(NativeSessionFixture& f, const std::string& title, int paragraphs) {
  // Creating the document first makes it the current one; the title and body set through the store
  // below then belong to it, and so does the id returned at the end.
  f.context->workspace->createDocument();
  auto& store = *f.context->store;
  Json content = Json::array();
  // Counting from 1 gives each paragraph its own text: 3 paragraphs read "Paragraph 1" to
  // "Paragraph 3". The tests use the count to choose between a document that fits the quick PDF
  // and one that doesn't.
  for (int i = 1; i <= paragraphs; ++i) {
    content.push_back(Json{{"type", "paragraph"},
                           {"content", Json::array({Json{{"type", "text"}, {"text", "Paragraph " + std::to_string(i)}}})}});
  }
  store.setTitle(title);
  store.setBodyJson(Json{{"type", "doc"}, {"content", std::move(content)}});
  store.saveDocument();
  return liro::stringMember(*f.current(), "id");
}

// A file that is absent or can't be opened gives an empty array, so the caller's startsWith check
// fails as an ordinary test failure.
QByteArray downloaded(NativeSessionFixture& f, const QString& name) {
  QFile file(QDir(QString::fromStdString(f.context->downloadsDir)).filePath(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The "Page size:" line of pdfinfo for the file, or a failure naming what is missing.
QString pdfPageSize(const QString& path) {
  // Each way this can fail comes back as a sentence in place of the size. The caller matches the
  // result against a pattern that starts with digits, so a sentence fails the match and is printed
  // as the reason.
  const QString tool = QStandardPaths::findExecutable("pdfinfo");
  if (tool.isEmpty()) return "pdfinfo is not installed (scripts/deps.sh installs poppler-utils)";
  QProcess process;
  process.start(tool, {path});
  // False when the 30 seconds run out and also when the tool could not be started, so both end in
  // the same message.
  if (!process.waitForFinished(30000)) return "pdfinfo did not finish";
  for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
    // Cuts off the label and the padding after it: "Page size:      612 x 792 pts" becomes "612 x
    // 792 pts", which a pattern anchored with ^ can match.
    if (line.startsWith("Page size:")) return line.mid(QString("Page size:").size()).trimmed();
  }
  return "pdfinfo gave no page size: " + QString::fromUtf8(process.readAllStandardError());
}

// Turns an sRGB channel of 0 to 255 into linear light between 0 and 1. Dark values take the
// straight part of the curve: 10 gives 0.0392, just under the limit, and is divided by 12.92,
// while 11 gives 0.0431 and goes through the power.
double channel(int value) {
  const double c = value / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// The WCAG ratio of the relative luminances of two colours.
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& colour) {
    // The three weights add up to 1, so white has luminance 1 and black 0.
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // The lighter colour goes on top, so the order of the arguments doesn't matter. Equal colours
  // give 1, and black against white gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Settings that can be read but not written, as a settings file on a full disk.
class UnwritableSettings : public liro::InMemoryKeyValueStore {
 public:
  // Reading is inherited and goes on working; since no write gets through, getItem finds nothing
  // for a key that was tried. The exception's text is what the status message is expected to end
  // with.
  void setItem(const std::string&, const std::string&) override { throw std::runtime_error("disk full"); }
};

}  // namespace

// Each test builds its own NativeSessionFixture with its own window. Exports finish on a worker
// thread, so a test that triggers one first waits with a QTRY macro for the status or for the
// worker to fall idle, and then reads the file and the history. A slot ending in _data supplies
// the rows for the slot of the same name.
class RichExportMenuTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

  // ---- where the entries are (all of this holds before the styled writers exist) -------------

  void theHeaderMenuOffersTheStyledExportsFirst() {
    NativeSessionFixture f;
    openDocument(f, "Plan", 1);
    QMenu* menu = f.window->header()->exportMenu();
    // The whole menu is compared, so a new entry or a changed order has to be entered here too.
    // The list ends at the quick PDF because this document has not been exported yet; the recent
    // exports add rows of their own once there is a history.
    QCOMPARE(menuRows(menu), (QStringList{"파일로 내보내기", "Word document (.docx)", "PDF document (.pdf)", "-",
                                          "Markdown (.md)", "HTML (.html)", "DOCX (.docx)", "JSON (.json)", "-",
                                          "PDF text print-out (.pdf)"}));
    // Each entry runs its own format; the styled and the quick PDF say what they make.
    const struct {
      // The object name is "Export-" followed by the format's id, the same id that the history
      // stores as "format", for example docx_rich.
      const char* name;
      const char* label;
      bool explained;
    } entries[] = {{"Export-docx_rich", "Word document (.docx)", true},
                   {"Export-pdf_rich", "PDF document (.pdf)", true},
                   {"Export-markdown", "Markdown (.md)", false},
                   {"Export-html", "HTML (.html)", false},
                   {"Export-docx", "DOCX (.docx)", true},
                   {"Export-json", "JSON (.json)", false},
                   {"Export-pdf", "PDF text print-out (.pdf)", true}};
    for (const auto& entry : entries) {
      QAction* action = namedAction(menu, entry.name);
      QVERIFY2(action, entry.name);
      QCOMPARE(action->text(), QString(entry.label));
      QVERIFY2(action->isEnabled(), entry.name);
      // A tool tip of its own, not the label Qt falls back to.
      QCOMPARE(action->toolTip() != action->text(), entry.explained);
    }
    // A QMenu doesn't show the tool tips of its actions unless this is switched on, so without it
    // the explanations checked above would never be seen.
    QVERIFY(menu->toolTipsVisible());
    QVERIFY(namedAction(menu, "Export-pdf")->toolTip().contains("52"));
  }

  void theFileMenuAndTheSidebarOfferThemToo() {
    NativeSessionFixture f;
    const std::string id = openDocument(f, "Plan", 1);
    auto* file = f.window->menuBar()->findChild<QMenu*>("liro.menu.file");
    QVERIFY(file);
    const QStringList rows = menuRows(file);
    const int word = rows.indexOf("Export Word Document");
    // Fails when the entry is missing (-1) and also when it is the first row (0).
    QVERIFY(word > 0);
    // Seven rows are read from the Word entry on. They must follow one another with no separator
    // between them; what comes after them is not compared.
    QCOMPARE(rows.mid(word, 7), (QStringList{"Export Word Document", "Export PDF Document", "Export Markdown",
                                             "Export HTML", "Export DOCX", "Export PDF Text Print-out",
                                             "Export JSON"}));
    for (const char* name : {"liro.file.exportWordDocument", "liro.file.exportPdfDocument"}) {
      // The first lookup guards the second, so isEnabled is not called on null.
      QVERIFY2(namedAction(file, name) && namedAction(file, name)->isEnabled(), name);
    }

    QMenu rowMenu;
    // Fills a menu that is never shown: its entries can be read and triggered without a popup.
    f.window->sidebar()->populateItemMenu(rowMenu, id, liro::TreeItemKind::Document);
    auto* exportMenu = rowMenu.findChild<QMenu*>("ExportMenu");
    QVERIFY(exportMenu);
    // The sidebar's order is its own: JSON comes before HTML here, whereas the header and the File
    // menu put it later. The labels carry no file extension.
    QCOMPARE(menuRows(exportMenu), (QStringList{"Word document", "PDF document", "-", "Markdown", "JSON", "HTML",
                                                "DOCX", "PDF text print-out"}));
    // Ties the position to the object name, because the tests that export from the sidebar find
    // their entry by name and not by label.
    QCOMPARE(exportMenu->actions().at(0)->objectName(), QString("ExportWordDocument"));
    QCOMPARE(exportMenu->actions().at(1)->objectName(), QString("ExportPdfDocument"));
    QCOMPARE(exportMenu->actions().last()->objectName(), QString("ExportPdf"));
  }

  // The history entries of the styled exports (as their export records them) read in words.
  void theRecentExportsNameTheStyledFormatsInWords() {
    NativeSessionFixture f;
    f.window->resize(1440, 900);
    openDocument(f, "Plan", 1);
    auto& store = *f.context->store;
    // A fixed clock makes the date in the expected rows a constant.
    const liro::Clock at = liro::Clock::fixedIso("2026-02-03T04:05:06.000Z");
    // recordExport takes a document and its result is what gets saved. The second call starts from
    // f.current() again, so the PDF entry is added to a document that already holds the Word
    // entry.
    store.saveDocument(liro::recordExport(*f.current(), liro::ExportFormat::DocxRich, "Plan.docx",
                                          liro::exportMimeType(liro::ExportFormat::DocxRich), "docx", at));
    store.saveDocument(liro::recordExport(*f.current(), liro::ExportFormat::PdfRich, "Plan.pdf",
                                          liro::exportMimeType(liro::ExportFormat::PdfRich), "pdf", at));
    auto* header = f.window->header();
    QTRY_COMPARE(header->recentExportList().size(), std::size_t(2));
    const QStringList rows = menuRows(header->exportMenu());
    // Both entries carry the same time, so the PDF stands first because it was recorded last and
    // not because of its date.
    QCOMPARE(rows.mid(rows.indexOf("Recent exports")),
             (QStringList{"Recent exports", "Plan.pdf · PDF document · liro_json · 2026-02-03",
                          "Plan.docx · Word document · liro_json · 2026-02-03"}));
    auto* line = header->findChild<liro::ui::ElidingLabel*>("RecentExportLine");
    QVERIFY(line);
    // The line names the latest export alone, with the format ahead of the file name, the reverse
    // of the menu rows. fullText is the text before any shortening, so the width of the header
    // doesn't affect the comparison.
    QCOMPARE(line->fullText(), QString("Recent exports PDF document Plan.pdf · liro_json · 2026-02-03"));
  }

  // The lines between the groups of entries show in both themes.
  void theMenuSeparatorsShowInBothThemes_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
  }
  void theMenuSeparatorsShowInBothThemes() {
    QFETCH(QString, theme);
    NativeSessionFixture f;
    openDocument(f, "Plan", 1);
    f.context->ui.setTheme(theme.toStdString());
    QMenu* menu = f.window->header()->exportMenu();
    // popup returns at once, where exec would block until the menu closes and the test could not
    // grab it.
    menu->popup(f.window->mapToGlobal(QPoint(40, 40)));
    QTRY_VERIFY(menu->isVisible());
    // The picture is taken while the menu is open; hiding it afterwards keeps the popup from
    // holding on to mouse and keyboard input.
    const QImage image = menu->grab().toImage();
    menu->hide();
    int separators = 0;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) continue;
      ++separators;
      // The geometry is in widget coordinates and the picture is read in pixels; the two agree at
      // a device pixel ratio of 1.
      const QRect line = menu->actionGeometry(action);
      QVERIFY(!line.isEmpty());
      // The page of the menu at the middle of the row above, against the darkest or lightest
      // pixel across the middle of the separator's row.
      const QColor page = image.pixelColor(line.center().x(), line.top() - 4);
      // 1 is the lowest contrast there is, so a separator row with no visible line stays at 1 and
      // fails the check against 1.3.
      double strongest = 1;
      // QRect::bottom() is the last row inside the rectangle, hence <=. Scanning the full height
      // finds the line wherever the style draws it within the row.
      for (int y = line.top(); y <= line.bottom(); ++y) {
        strongest = std::max(strongest, contrast(page, image.pixelColor(line.center().x(), y)));
      }
      QVERIFY2(strongest >= 1.3, qPrintable(QString("separator contrast %1").arg(strongest)));
    }
    // Without this count the loop would also pass on a menu that has no separators.
    QCOMPARE(separators, 2);
  }

  // ---- the quick PDF tells when it left text out ---------------------------------------------

  void theQuickPdfSaysWhenItLeftTextOut_data() {
    QTest::addColumn<int>("paragraphs");
    QTest::addColumn<QString>("status");
    QTest::newRow("short") << 3 << "Exported: Short.pdf";
    // Same title as the short row, so the file name is equal and the notice is the one difference
    // between the two statuses.
    QTest::newRow("200 paragraphs") << 200 << QString("Exported: Short.pdf · ") + liro::kPdfCutNotice;
  }
  void theQuickPdfSaysWhenItLeftTextOut() {
    QFETCH(int, paragraphs);
    QFETCH(QString, status);
    NativeSessionFixture f;
    openDocument(f, "Short", paragraphs);
    // Triggering returns before the file is finished, so the status is waited for. Everything read
    // after it relies on that wait.
    namedAction(f.window->header()->exportMenu(), "Export-pdf")->trigger();
    QTRY_COMPARE(QString::fromStdString(f.status()), status);
    // The file was written all the same: a status, not an error.
    QCOMPARE(QString::fromStdString(f.statusKind()), QString("ok"));
    QVERIFY(downloaded(f, "Short.pdf").startsWith("%PDF-"));
    QCOMPARE((*f.current())["meta_json"]["last_export"]["format"], Json("pdf"));
  }

  void theSidebarReportsTheSameNotice() {
    NativeSessionFixture f;
    const std::string id = openDocument(f, "Long", 200);
    // The spy has to be connected before the export starts, or an early message would be missed.
    QSignalSpy status(f.window->sidebar(), &liro::ui::WorkspaceSidebar::statusMessage);
    QMenu rowMenu;
    f.window->sidebar()->populateItemMenu(rowMenu, id, liro::TreeItemKind::Document);
    namedAction(&rowMenu, "ExportPdf")->trigger();
    QTRY_COMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QString("Exported: Long.pdf · ") + liro::kPdfCutNotice);
    // The second argument marks an error, so leaving text out is reported as a success with a
    // remark.
    QCOMPARE(status.at(0).at(1).toBool(), false);
  }

  // ---- the paper size -----------------------------------------------------------------------

  void thePaperSizeMenuStoresTheChoice_data() {
    QTest::addColumn<bool>("native");
    QTest::newRow("native menu") << true;
    QTest::newRow("without the host") << false;
  }
  void thePaperSizeMenuStoresTheChoice() {
    QFETCH(bool, native);
    NativeSessionFixture f(native);
    auto* paperMenu = f.window->menuBar()->findChild<QMenu*>("liro.file.paperSize");
    QVERIFY(paperMenu);
    QCOMPARE(paperMenu->title(), QString("PDF Paper Size"));
    QCOMPARE(menuRows(paperMenu), (QStringList{"A4", "Letter"}));
    QAction* a4 = namedAction(paperMenu, "liro.file.paperA4");
    QAction* letter = namedAction(paperMenu, "liro.file.paperLetter");
    QVERIFY(a4 && letter);
    QVERIFY(a4->isCheckable() && letter->isCheckable());
    // An exclusive group unchecks one paper when the other is checked, so the two can't both be
    // on.
    QVERIFY(a4->actionGroup() && a4->actionGroup() == letter->actionGroup() && a4->actionGroup()->isExclusive());
    // Nothing stored yet: the locale's paper is checked.
    const PaperSize localePaper = liro::defaultPaperSize();
    // The expectation comes from the same default the program uses, so the test holds under an A4
    // locale and a Letter locale alike.
    QCOMPARE(a4->isChecked(), localePaper == PaperSize::A4);
    QCOMPARE(letter->isChecked(), localePaper == PaperSize::Letter);
    // Showing the default must not write it: a stored value would outlast a later change of
    // locale.
    QVERIFY(!f.context->settings->getItem(liro::kExportPaperSizeKey));

    // Letter, A4, Letter covers both starting points. If A4 is the default, each step is a change;
    // if Letter is, the first step picks the paper already checked and must still store it.
    const struct {
      QAction* action;
      PaperSize paper;
      const char* stored;
    } choices[] = {{letter, PaperSize::Letter, "letter"}, {a4, PaperSize::A4, "a4"}, {letter, PaperSize::Letter, "letter"}};
    for (const auto& choice : choices) {
      choice.action->trigger();
      QCOMPARE(f.window->exportCommand()->paper(), choice.paper);
      QCOMPARE(f.context->settings->getItem(liro::kExportPaperSizeKey), std::optional<std::string>(choice.stored));
      QCOMPARE(a4->isChecked(), choice.paper == PaperSize::A4);
      QCOMPARE(letter->isChecked(), choice.paper == PaperSize::Letter);
    }
    // A choice that could be stored says nothing; the status is kept for the failure tested
    // further down.
    QVERIFY(f.status().empty());
  }

  void theStoredPaperIsCheckedInTheNextSession() {
    for (const char* stored : {"letter", "a4"}) {
      // The callback puts the value into the settings as an earlier session would have left it,
      // before the window's choice is looked at.
      NativeSessionFixture f(true, {}, [stored](NativeSessionFixture& fixture) {
        fixture.context->settings->setItem(liro::kExportPaperSizeKey, stored);
      });
      // Dereferenced without a check, so the strings in the loop must be ones that parsePaperSize
      // accepts.
      const PaperSize paper = *liro::parsePaperSize(stored);
      QCOMPARE(f.window->exportCommand()->paper(), paper);
      auto* paperMenu = f.window->menuBar()->findChild<QMenu*>("liro.file.paperSize");
      QVERIFY(paperMenu);
      QCOMPARE(namedAction(paperMenu, "liro.file.paperA4")->isChecked(), paper == PaperSize::A4);
      QCOMPARE(namedAction(paperMenu, "liro.file.paperLetter")->isChecked(), paper == PaperSize::Letter);
      // A reinstalled File menu (another document opened) shows the same choice.
      f.context->store->setCurrent(std::nullopt);
      QVERIFY(f.window->lastMenuInstall().installed);
      // Looked up again because the reinstall may have replaced the menu, and the earlier pointer
      // would then be stale.
      paperMenu = f.window->menuBar()->findChild<QMenu*>("liro.file.paperSize");
      QCOMPARE(namedAction(paperMenu, "liro.file.paperLetter")->isChecked(), paper == PaperSize::Letter);
    }
  }

  void aPaperThatCannotBeStoredIsSaidAndStillUsed() {
    NativeSessionFixture f;
    // Starting from A4 makes Letter a real change whatever the locale. setPaper returns the error
    // text, which is empty when the choice was stored.
    QVERIFY(f.window->exportCommand()->setPaper(PaperSize::A4).isEmpty());
    auto settings = std::make_shared<UnwritableSettings>();
    // Swapped in after the window exists, so this works because the settings are reached through
    // the context at the moment of writing. The local pointer is kept to look inside the store at
    // the end.
    f.context->settings = settings;
    auto* paperMenu = f.window->menuBar()->findChild<QMenu*>("liro.file.paperSize");
    QVERIFY(paperMenu);
    namedAction(paperMenu, "liro.file.paperLetter")->trigger();
    QCOMPARE(QString::fromStdString(f.status()), QString("PDF paper size could not be remembered: disk full"));
    QCOMPARE(QString::fromStdString(f.statusKind()), QString("error"));
    // The choice holds for this session all the same.
    QCOMPARE(f.window->exportCommand()->paper(), PaperSize::Letter);
    QVERIFY(namedAction(paperMenu, "liro.file.paperLetter")->isChecked());
    QVERIFY(!namedAction(paperMenu, "liro.file.paperA4")->isChecked());
    QVERIFY(!settings->getItem(liro::kExportPaperSizeKey));
  }

  // ---- the styled files (these need the styled writers) -------------------------------------

  void theStyledExportsWriteTheirFileAndHistory_data() {
    QTest::addColumn<QString>("via");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("label");
    // "via" picks the menu to start from, and "entry" is the object name to find in it. Word and
    // PDF each run from all three places and must leave the same file name and history.
    QTest::newRow("header word") << "header" << "Export-docx_rich" << "docx_rich" << "docx" << "Word document";
    QTest::newRow("header pdf") << "header" << "Export-pdf_rich" << "pdf_rich" << "pdf" << "PDF document";
    QTest::newRow("file menu word") << "file" << "liro.file.exportWordDocument" << "docx_rich" << "docx"
                                    << "Word document";
    QTest::newRow("file menu pdf") << "file" << "liro.file.exportPdfDocument" << "pdf_rich" << "pdf"
                                   << "PDF document";
    QTest::newRow("sidebar word") << "sidebar" << "ExportWordDocument" << "docx_rich" << "docx" << "Word document";
    QTest::newRow("sidebar pdf") << "sidebar" << "ExportPdfDocument" << "pdf_rich" << "pdf" << "PDF document";
  }
  void theStyledExportsWriteTheirFileAndHistory() {
    QFETCH(QString, via);
    QFETCH(QString, entry);
    QFETCH(QString, format);
    QFETCH(QString, extension);
    QFETCH(QString, label);
    NativeSessionFixture f;
    f.window->resize(1440, 900);
    // The colon can't stay in the file name: "Q1: plan" is written as "Q1- plan". 200 paragraphs
    // is the length at which the quick PDF reports missing text, so a plain status here shows that
    // the styled export has no such cut.
    const std::string id = openDocument(f, "Q1: plan", 200);
    // Declared outside the branch so that the menu and its actions live until the test ends,
    // beyond the export started from them.
    QMenu rowMenu;
    if (via == "header") {
      namedAction(f.window->header()->exportMenu(), entry)->trigger();
    } else if (via == "file") {
      namedAction(f.window->menuBar(), entry)->trigger();
    } else {
      f.window->sidebar()->populateItemMenu(rowMenu, id, liro::TreeItemKind::Document);
      namedAction(&rowMenu, entry)->trigger();
    }
    const QString name = "Q1- plan." + extension;
    // The whole text is in the styled files: no notice.
    QTRY_COMPARE(QString::fromStdString(f.status()), "Exported: " + name);
    const QByteArray bytes = downloaded(f, name);
    if (extension == "pdf") {
      QVERIFY(bytes.startsWith("%PDF-"));
    } else {
      // The four bytes that open a zip file, the container of a .docx.
      QVERIFY(bytes.startsWith("PK\x03\x04"));
      // The size is passed explicitly because the data holds zero bytes. The view doesn't own the
      // data, so bytes has to outlive the archive.
      const liro::ZipArchive zip(std::string_view(bytes.constData(), std::size_t(bytes.size())));
      QVERIFY(zip.find("word/styles.xml"));
      QVERIFY(zip.find("word/document.xml"));
    }
    const Json& meta = (*f.current())["meta_json"];
    QCOMPARE(meta["last_export"]["format"], Json(format.toStdString()));
    QCOMPARE(meta["last_export"]["file_name"], Json(name.toStdString()));
    QCOMPARE(meta["export_history"][0]["format"], Json(format.toStdString()));
    // The recent exports name the styled format in words, in the menu and on the latest-export line.
    auto* header = f.window->header();
    QCOMPARE(header->recentExportList().size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(header->recentExportList().front().formatLabel), label);
    // This export ran on the real clock, so the date is taken from the header's own entry and then
    // looked for in the menu row and in the line.
    const QString date = QString::fromStdString(header->recentExportList().front().dateLabel);
    QCOMPARE(menuRows(header->exportMenu()).last(), name + " · " + label + " · liro_json · " + date);
    auto* line = header->findChild<liro::ui::ElidingLabel*>("RecentExportLine");
    QVERIFY(line);
    QCOMPARE(line->fullText(), "Recent exports " + label + " " + name + " · liro_json · " + date);
  }

  void theStyledPdfIsLaidOutOnTheChosenPaper() {
    NativeSessionFixture f;
    openDocument(f, "Paper", 5);
    auto* paperMenu = f.window->menuBar()->findChild<QMenu*>("liro.file.paperSize");
    QVERIFY(paperMenu);
    const struct {
      const char* action;
      const char* file;
      const char* size;  // pdfinfo's page size in points, as a pattern (A4 is 210 x 297 mm)
    } papers[] = {{"liro.file.paperLetter", "Paper.pdf", "^612 x 792 pts"},
                  {"liro.file.paperA4", "Paper (1).pdf", "^595(\\.\\d+)? x 84[12](\\.\\d+)? pts"}};
    for (const auto& paper : papers) {
      namedAction(paperMenu, paper.action)->trigger();
      namedAction(f.window->header()->exportMenu(), "Export-pdf_rich")->trigger();
      // The two file names differ, so the status left by the first export can't satisfy the wait
      // for the second.
      QTRY_COMPARE(QString::fromStdString(f.status()), QString("Exported: ") + paper.file);
      const QString path = QDir(QString::fromStdString(f.context->downloadsDir)).filePath(paper.file);
      const QString size = pdfPageSize(path);
      // A4 is 595.28 x 841.89 points (210 / 25.4 x 72 and 297 / 25.4 x 72). The pattern takes
      // these with decimals or rounded to 595 x 842.
      QVERIFY2(QRegularExpression(paper.size).match(size).hasMatch(), qPrintable(size));
    }
  }

  void aStyledExportRunsOnTheWorkerWithTheBusySign() {
    NativeSessionFixture f;
    openDocument(f, "Busy", 2000);
    QWidget* busy = f.window->header()->findChild<QWidget*>("BusySign");
    QVERIFY(busy);
    // isVisibleTo asks whether the sign would show if the header were on screen, so the answer
    // doesn't depend on the window itself.
    QVERIFY(!busy->isVisibleTo(f.window->header()));
    // A job ahead holds the worker until the checks below are done: the export waits behind it.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The flag is atomic because the worker reads it while the test thread sets it, and shared so
    // that it stays alive for the job even if a failed check ends the test early.
    f.window->backgroundWork()->run<int>(
        [release] {
          // Gives up after 10 seconds (2000 waits of 5 ms), so a failed check above can't hold the
          // worker for good.
          for (int waited = 0; !*release && waited < 10000; waited += 5) QThread::msleep(5);
          return 0;
        },
        [](int) {});
    namedAction(f.window->header()->exportMenu(), "Export-pdf_rich")->trigger();
    // Checked without waiting: the sign has to be on as soon as the trigger returns, although the
    // export itself has not started.
    QVERIFY(busy->isVisibleTo(f.window->header()));
    QVERIFY(f.status().empty());
    // The window keeps answering meanwhile: a timer fires and typing reaches the title field.
    bool timerFired = false;
    QTimer::singleShot(10, f.window.get(), [&] { timerFired = true; });
    QTRY_VERIFY(timerFired);
    auto* title = f.window->editor()->titleField();
    title->setFocus();
    title->selectAll();
    // The selected title is replaced while the export is still queued, which sets up the check
    // below that the file is nevertheless called Busy.pdf.
    QTest::keyClicks(title, "Typed");
    QCOMPARE(title->text(), QString("Typed"));
    QVERIFY(busy->isVisibleTo(f.window->header()));
    QVERIFY(f.status().empty());
    *release = true;
    // Laying out 2000 paragraphs gets more time than the macro's usual 5 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->backgroundWork()->isBusy(), 20000);
    QVERIFY(!busy->isVisibleTo(f.window->header()));
    // The file keeps the title it had when the export began; the history goes into the document
    // as it is now.
    QCOMPARE(QString::fromStdString(f.status()), QString("Exported: Busy.pdf"));
    QVERIFY(downloaded(f, "Busy.pdf").startsWith("%PDF-"));
    QCOMPARE((*f.current())["meta_json"]["last_export"]["format"], Json("pdf_rich"));
  }
};

QTEST_MAIN(RichExportMenuTest)
#include "test_rich_export_menu.moc"
