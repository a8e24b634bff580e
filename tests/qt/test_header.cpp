// The header of the real main window, offscreen: its controls in order and when each shows, the
// import chooser and drop with Commit import and Dismiss, the export menu with its history, the
// toggles, and the link of the no-host runtime.
#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include "corpus_files.h"
#include "native_session_fixture.h"
#include "import/import_preview.h"
#include "store/database.h"
#include "store/workspace.h"
#include "ui/app_header.h"
#include "ui/background_work.h"
#include "ui/document_editor.h"
#include "ui/eliding_label.h"
#include "ui/editor/body_editor.h"
#include "ui/import_controls.h"
#include "ui/workspace_sidebar.h"

using liro::Json;
using liro::test::NativeSessionFixture;
using liro::ui::AppHeader;

namespace {

// The names of the header's controls a user sees, left to right.
QStringList visibleControls(AppHeader* header) {
  // Layout index order is taken as the left-to-right order. Spacer items have no widget and are
  // skipped. isVisibleTo(header) asks whether a control would show if the header did, so the list
  // does not depend on the window being mapped on screen.
  QStringList names;
  auto* row = header->layout();
  for (int i = 0; i < row->count(); ++i) {
    QWidget* widget = row->itemAt(i)->widget();
    if (widget && widget->isVisibleTo(header)) names << widget->objectName();
  }
  return names;
}

// Looks a control up by object name and, unless told otherwise, as a QToolButton; labels need the
// type spelled out, as in control<QLabel>. Hidden controls are found too. A wrong name or type
// ends the whole test program through qFatal, so callers may use the result without a null check.
template <class T = QToolButton>
T* control(AppHeader* header, const char* name) {
  T* found = header->findChild<T*>(name);
  if (!found) qFatal("no header control %s", name);
  return found;
}

// Matches on the object name, not the text, because the export menu offers both DOCX and PDF in
// two differently worded rows. Returns nullptr when no entry has the name, and callers that
// trigger the result at once rely on the name being right.
QAction* menuEntry(QMenu* menu, const QString& name) {
  for (QAction* action : menu->actions()) {
    if (action->objectName() == name) return action;
  }
  return nullptr;
}

// Separators become "-" so they keep their place in the list; tests can then count rows by index
// and see where the groups are divided.
QStringList menuRows(QMenu* menu) {
  QStringList rows;
  for (QAction* action : menu->actions()) rows << (action->isSeparator() ? QString("-") : action->text());
  return rows;
}

// Creates the folder when needed and returns the full path. The QFile closes as the function
// returns, which flushes the bytes, so the caller can hand the path straight to an import.
QString writeText(const QString& folder, const QString& name, const QByteArray& bytes) {
  QDir().mkpath(folder);
  QFile file(QDir(folder).filePath(name));
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(file.fileName()));
  file.write(bytes);
  return file.fileName();
}

QString corpusFile(const char* relative) { return liro::qtest::corpusPath(relative); }

// Opens a second connection to the database file under the fixture's data folder instead of asking
// the store. An empty result therefore means the document was not written to disk, even if the
// store holds it in memory.
std::optional<Json> storedDocument(NativeSessionFixture& f, const std::string& id) {
  liro::Database database(liro::databaseFilePath(f.data.path().toStdString()));
  return database.get(liro::Table::Documents, id);
}

// The caller owns the returned object. Drag and drop events merely point at their mime data, so it
// has to outlive each event built on it.
QMimeData* filesMime(const QStringList& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  data->setUrls(urls);
  return data;
}

}  // namespace

// Each test builds its own NativeSessionFixture on the stack, so no window, store or folder
// carries over between tests and their order does not matter. A failed check returns from the test
// function, and the fixture's destructor then cleans up. A slot ending in _data supplies the rows
// for the test of the same name.
class HeaderTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

  // ---- order and visibility ------------------------------------------------------------------

  void nativeHeaderShowsItsControlsInOrder() {
    NativeSessionFixture f;
    f.window->resize(1440, 900);
    AppHeader* header = f.window->header();
    // With no status message the StatusLine label is hidden, so the list compared next holds just
    // the controls that are present at rest.
    header->showStatus(std::nullopt);
    QCOMPARE(visibleControls(header),
             (QStringList{"Wordmark", "StorageText", "OpenLiroButton", "ImportButton", "PdfImportSettingsButton", "AiOutputToggle",
                          "SaveLiroButton", "AiPatchToggle", "ExportButton", "SplitToggle", "ThemeToggle"}));
    QCOMPARE(control<QLabel>(header, "StorageText")->toolTip(),
             QString("로컬 파일로 저장됩니다. 기본 작업 폴더: ~/Documents/LIRO"));

    // After opening a file: Recent (with the file), the status line and the session status.
    const std::string path = f.writeDocumentFile(f.documentsDir() + "/LIRO", "plan.liro", "doc-plan", "Plan");
    // Answers are queued before the click, because the scripted chooser takes its reply from this
    // list while the click is being handled.
    f.script.openAnswers.push_back(path);
    QTest::mouseClick(control(header, "OpenLiroButton"), Qt::LeftButton);
    QCOMPARE(f.status(), std::string("열림: plan.liro"));
    QCOMPARE(visibleControls(header),
             (QStringList{"Wordmark", "StorageText", "OpenLiroButton", "RecentButton", "ImportButton",
                          "PdfImportSettingsButton", "AiOutputToggle", "SaveLiroButton", "AiPatchToggle", "StatusLine", "SessionStatus",
                          "ExportButton", "SplitToggle", "ThemeToggle"}));
    auto* session = control<QLabel>(header, "SessionStatus");
    // The session label is polled rather than read once, since it may settle after the click has
    // returned. The plain comparisons that follow depend on this wait.
    QTRY_COMPARE(session->toolTip(), QString::fromStdString(path));
    QCOMPARE(header->sessionStatusText(), QString("저장됨 · plan.liro"));
    QVERIFY(!session->property("unsaved").toBool());

    QMenu* recent = header->recentMenu();
    QCOMPARE(recent->width(), AppHeader::kRecentMenuWidth);
    QCOMPARE(menuRows(recent), QStringList{"plan.liro"});

    // An edit makes it unsaved (amber); a save to the file ends that.
    f.context->store->setTitle("Plan, edited");
    // Only the title changed here, so this shows that an edit in the store alone, without any
    // typing in the window, reaches the session status.
    QTRY_COMPARE(header->sessionStatusText(), QString("저장 안 됨 · plan.liro"));
    QTRY_VERIFY(session->property("unsaved").toBool());
    QTest::mouseClick(control(header, "SaveLiroButton"), Qt::LeftButton);
    QCOMPARE(f.status(), std::string("로컬 저장됨: plan.liro"));
    QTRY_COMPARE(header->sessionStatusText(), QString("저장됨 · plan.liro"));
    QVERIFY(!session->property("unsaved").toBool());

    // Narrower than 1024 px: no session status (and no latest export).
    f.window->setMinimumSize(0, 0);
    // A widget cannot be resized below its minimum size, so the minimum is lifted first; otherwise
    // the window could stay wider than the 900 asked for. The later resize to 1024 checks the
    // boundary itself: at exactly that width the session status is shown again.
    f.window->resize(900, 700);
    QTRY_VERIFY(!visibleControls(header).contains("SessionStatus"));
    QVERIFY(visibleControls(header).contains("RecentButton"));
    f.window->resize(1024, 720);
    QTRY_VERIFY(visibleControls(header).contains("SessionStatus"));
  }

  // With a file open (Recent and the session status), an import held (Commit import, Dismiss)
  // and a status line, the header still fits a window at its minimum width: every control lies
  // inside the header and none overlaps the next.
  void aBusyHeaderFitsTheNarrowestWindow() {
    NativeSessionFixture f;
    AppHeader* header = f.window->header();
    const std::string path = f.writeDocumentFile(f.documentsDir() + "/LIRO", "plan.liro", "doc-plan", "Plan");
    // Both choosers in this test draw on the same answer list, so each path is pushed just before
    // the click that should use it.
    f.script.openAnswers.push_back(path);
    QTest::mouseClick(control(header, "OpenLiroButton"), Qt::LeftButton);
    const QString notes = writeText(f.elsewhere(), "notes.md", "# Weekly notes\n\nFirst point.\n");
    f.script.openAnswers.push_back(notes.toStdString());
    QTest::mouseClick(control(header, "ImportButton"), Qt::LeftButton);
    // The preview is made in the background. Commit import and Dismiss appear once it is held, so
    // measuring the header earlier would miss two of its widest states.
    QTRY_VERIFY(f.context->store->state().importPreview.has_value());

    for (const QSize size : {QSize(1024, 720), QSize(1440, 900)}) {
      f.window->resize(size);
      // First wait for the window to take the new width, then let pending layout work run; the
      // geometry read below would otherwise belong to the previous size.
      QTRY_COMPARE(f.window->width(), size.width());
      QApplication::processEvents();
      const QStringList shown = visibleControls(header);
      for (const char* name : {"RecentButton", "CommitImportButton", "DismissImportButton", "StatusLine", "ExportButton",
                               "SplitToggle", "ThemeToggle"}) {
        QVERIFY2(shown.contains(name), name);
      }
      QVERIFY(header->minimumSizeHint().width() <= size.width());
      // Starting at -1 lets the first control sit at x = 0. QRect::right() is left + width - 1, so
      // touching neighbours pass: a box at 10 with width 20 has right 29, and the next may start
      // at 30 but not at 29. The same convention makes right < header width mean fully inside.
      int previousRight = -1;
      for (const QString& name : shown) {
        QWidget* widget = header->findChild<QWidget*>(name);
        const QRect box = widget->geometry();
        if (box.width() == 0) continue;  // a label that gave way entirely
        QVERIFY2(box.left() > previousRight, qPrintable(name));
        QVERIFY2(box.right() < header->width(), qPrintable(name));
        // Buttons must keep exactly their preferred width. When space is short it is the labels
        // that give way, not the buttons.
        if (qobject_cast<QToolButton*>(widget)) QCOMPARE(box.width(), widget->sizeHint().width());
        previousRight = box.right();
      }
    }
  }

  // The status line's text, its coming and going, the session status turning unsaved and the busy
  // sign move none of the buttons: a click aimed at one never lands on its neighbour. A long
  // message is cut to the status line's slot with an ellipsis.
  void buttonsKeepTheirPlacesWhateverTheStatusSays_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1024x720") << QSize(1024, 720);
    QTest::newRow("1440x900") << QSize(1440, 900);
  }
  void buttonsKeepTheirPlacesWhateverTheStatusSays() {
    QFETCH(QSize, size);
    NativeSessionFixture f;
    AppHeader* header = f.window->header();
    const std::string path = f.writeDocumentFile(f.documentsDir() + "/LIRO", "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers.push_back(path);
    QTest::mouseClick(control(header, "OpenLiroButton"), Qt::LeftButton);
    QCOMPARE(f.status(), std::string("열림: plan.liro"));
    f.window->resize(size);
    QTRY_COMPARE(f.window->width(), size.width());
    // Fetched as an ElidingLabel for its fullText(), because at the narrower size the text
    // actually drawn may be shortened.
    auto* session = control<liro::ui::ElidingLabel>(header, "SessionStatus");
    QTRY_COMPARE(session->fullText(), QString("저장됨 · plan.liro"));

    // Takes a snapshot of the visible buttons as strings of name, x and width. Events are
    // processed and the layout is activated first, so the snapshot reflects the latest change and
    // not a layout still pending. Strings are used so that a failed comparison prints which button
    // moved, for example "ExportButton 800+60" against "ExportButton 812+60".
    auto places = [&] {
      QApplication::processEvents();
      header->layout()->activate();
      QStringList out;
      for (QToolButton* button : header->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (button->isVisibleTo(header))
          out << QString("%1 %2+%3").arg(button->objectName()).arg(button->x()).arg(button->width());
      }
      return out;
    };
    header->showStatus(std::nullopt);
    // The baseline is taken with no status line at all, so every later comparison also proves that
    // the line's slot is reserved even while it is hidden.
    const QStringList before = places();
    // Guards the baseline: an empty list would equal any later empty list and the comparisons
    // would prove nothing.
    QVERIFY(before.size() >= 8);

    // 15 characters of prefix and 160 of filler make 175, far more than the status slot can show
    // at either size.
    const QString longText = "Import failed: " + QString(160, QChar('x'));
    liro::ValidationIssues issues{{"/document/title", "must be a string"}, {"/document/body_json", "is missing"}};
    // The sequence covers short texts of different length, one that must be cut, an error carrying
    // issues, no message, and a message with empty text. Each is compared with the same baseline,
    // so a shift that builds up from one message to the next is caught as well.
    const std::vector<std::optional<liro::ui::StatusMessage>> messages = {
        liro::ui::StatusMessage{"ok", "열림: plan.liro", {}},
        liro::ui::StatusMessage{"ok", "Exported: a.md", {}},
        liro::ui::StatusMessage{"error", longText.toStdString(), {}},
        liro::ui::StatusMessage{"error", "문서 파일을 열 수 없습니다. 파일 형식이 올바르지 않습니다: 두 가지 문제", issues},
        std::nullopt,
        liro::ui::StatusMessage{"ok", "", {}},
    };
    for (const auto& message : messages) {
      header->showStatus(message);
      QCOMPARE(places(), before);
    }

    // An edit turns the session status to unsaved, a longer text.
    f.context->store->setTitle("Plan, edited");
    QTRY_VERIFY(session->property("unsaved").toBool());
    QCOMPARE(session->fullText(), QString("저장 안 됨 · plan.liro"));
    QCOMPARE(places(), before);

    QWidget* busy = header->findChild<QWidget*>("BusySign");
    QVERIFY(busy);
    // The sign is shown directly, with no job running, so its effect on the layout is tested apart
    // from the background worker.
    busy->show();
    QCOMPARE(places(), before);
    busy->hide();

    header->showStatus(liro::ui::StatusMessage{"error", longText.toStdString(), {}});
    // Called for its side effect only: it settles the layout, so the label has its final width and
    // has cut its text before that text is read.
    places();
    auto* status = control<liro::ui::ElidingLabel>(header, "StatusLine");
    // The uncut message stays available through fullText() and the tooltip, while text() holds
    // what is drawn. The checks below require the drawn text to keep the start of the message, end
    // in U+2026 and fit the label's contents width.
    QCOMPARE(status->fullText(), longText);
    QVERIFY2(status->text().endsWith(QChar(0x2026)), qPrintable(status->text()));
    QVERIFY(status->text().startsWith("Import failed: x"));
    QVERIFY(status->fontMetrics().horizontalAdvance(status->text()) <= status->contentsRect().width());
    QCOMPARE(status->toolTip(), longText);
  }

  void recentMenuOpensTheChosenFile() {
    NativeSessionFixture f;
    const std::string first = f.writeDocumentFile(f.elsewhere(), "first.liro", "doc-1", "First");
    const std::string second = f.writeDocumentFile(f.elsewhere(), "second.liro", "doc-2", "Second");
    // The files go in through the command and not the chooser, one call each, so the second
    // becomes the most recent.
    f.commands().openNativeDocumentPaths({first});
    f.commands().openNativeDocumentPaths({second});
    QMenu* recent = f.window->header()->recentMenu();
    QCOMPARE(menuRows(recent), (QStringList{"second.liro", "first.liro"}));
    // Row 1 is the older file. Opening it moves it to the top instead of adding a third row, and
    // the status says it came from the recent list, unlike the wording used after the chooser.
    recent->actions().at(1)->trigger();
    QCOMPARE(f.status(), std::string("최근 문서 열림: first.liro"));
    QCOMPARE(liro::stringMember(*f.current(), "id"), std::string("doc-1"));
    QCOMPARE(menuRows(recent), (QStringList{"first.liro", "second.liro"}));
  }

  void noHostHeaderShowsTheHostedEditionLinkOnly() {
    // False selects the runtime without a native host; the other tests in this class use the
    // fixture's default.
    NativeSessionFixture f(false);
    f.window->resize(1440, 900);
    AppHeader* header = f.window->header();
    header->showStatus(std::nullopt);
    QCOMPARE(visibleControls(header),
             (QStringList{"Wordmark", "StorageText", "OpenLiroButton", "ImportButton", "PdfImportSettingsButton", "AiOutputToggle",
                          "SaveLiroButton", "AiPatchToggle", "ExportButton", "SplitToggle", "ThemeToggle",
                          "HostedEditionLink"}));
    auto* link = control(header, "HostedEditionLink");
    QCOMPARE(link->text(), QString("영구 저장 · 자동 관리 → 데스크탑 앱"));
    QVERIFY(control<QLabel>(header, "StorageText")->toolTip().startsWith("⚠️ 브라우저에 임시 저장됩니다."));

    // Save writes a download; neither Recent nor the session status appears.
    f.context->workspace->createDocument();
    // The download takes its name from the title, which is why the status below reads "Browser
    // note.liro". No chooser answer is queued, since this path does not need one.
    f.context->store->setTitle("Browser note");
    QTest::mouseClick(control(header, "SaveLiroButton"), Qt::LeftButton);
    QCOMPARE(f.status(), std::string("저장됨: Browser note.liro"));
    QVERIFY(!visibleControls(header).contains("RecentButton"));
    QVERIFY(!visibleControls(header).contains("SessionStatus"));
    QVERIFY(header->sessionStatusText().isEmpty());

    QList<QUrl> opened;
    // Replacing the opener keeps the test from launching a real browser. The lambda holds a
    // reference to the local list, so the link must not be clicked once that list is gone.
    header->setUrlOpener([&](const QUrl& url) { opened << url; });
    QTest::mouseClick(link, Qt::LeftButton);
    f.context->settings->setItem(liro::ui::kHostedEditionUrlKey, "https://docs.example.org/app");
    QTest::mouseClick(link, Qt::LeftButton);
    // Only a web address opens; anything else falls back to the default.
    f.context->settings->setItem(liro::ui::kHostedEditionUrlKey, "file:///etc/passwd");
    QTest::mouseClick(link, Qt::LeftButton);
    // Three clicks, in order: no address set gives the default, an https address is used as it
    // stands, and a file address gives the default again.
    QCOMPARE(opened, (QList<QUrl>{QUrl(liro::ui::kDefaultHostedEditionUrl), QUrl("https://docs.example.org/app"),
                                  QUrl(liro::ui::kDefaultHostedEditionUrl)}));
  }

  void splitAndThemeToggles() {
    NativeSessionFixture f;
    AppHeader* header = f.window->header();
    auto& ui = f.context->ui;
    auto* split = control(header, "SplitToggle");
    // The view mode is set explicitly so the toggle starts from a known state. Turning split on
    // from "preview" and off again ends in "editor": the toggle does not remember the mode it came
    // from.
    ui.setViewMode("preview");
    QVERIFY(!split->isChecked());
    QTest::mouseClick(split, Qt::LeftButton);
    QCOMPARE(ui.state().viewMode, std::string("split"));
    QVERIFY(split->isChecked());
    QTest::mouseClick(split, Qt::LeftButton);
    QCOMPARE(ui.state().viewMode, std::string("editor"));
    QVERIFY(!split->isChecked());

    auto* theme = control(header, "ThemeToggle");
    // Set explicitly as well, so the first click must lead to "dark" whatever theme the
    // application would start with.
    ui.setTheme("light");
    QCOMPARE(theme->text(), QString("Light"));
    QTest::mouseClick(theme, Qt::LeftButton);
    QCOMPARE(ui.state().theme, std::string("dark"));
    QCOMPARE(theme->text(), QString("Dark"));
    QVERIFY(theme->isChecked());
  }

  void aiTogglesCloseEachOther() {
    NativeSessionFixture f;
    AppHeader* header = f.window->header();
    auto* output = control(header, "AiOutputToggle");
    auto* patch = control(header, "AiPatchToggle");
    // The spy is connected before the first click so none of the signals is missed.
    QSignalSpy changed(header, &AppHeader::panelsChanged);
    QTest::mouseClick(output, Qt::LeftButton);
    QVERIFY(header->isAiOutputOpen() && output->isChecked());
    QTest::mouseClick(patch, Qt::LeftButton);
    QVERIFY(header->isAiPatchOpen() && patch->isChecked());
    QVERIFY(!header->isAiOutputOpen() && !output->isChecked());
    QTest::mouseClick(output, Qt::LeftButton);
    QVERIFY(header->isAiOutputOpen() && !header->isAiPatchOpen());
    QTest::mouseClick(output, Qt::LeftButton);
    QVERIFY(!header->isAiOutputOpen() && !header->isAiPatchOpen() && !output->isChecked());
    // Four clicks, four signals. The second and third click each close one panel and open the
    // other, yet count once, so a listener sees a single change with both states already updated.
    QCOMPARE(changed.count(), 4);
  }

  // ---- import --------------------------------------------------------------------------------

  void importsAChosenMarkdownFileAndCommitsIt() {
    NativeSessionFixture f;
    AppHeader* header = f.window->header();
    const QString path = writeText(f.elsewhere(), "notes.md", "# Weekly notes\n\nFirst point.\n\n## Next\n\nMore.\n");
    f.script.openAnswers.push_back(path.toStdString());
    QTest::mouseClick(control(header, "ImportButton"), Qt::LeftButton);
    QCOMPARE(f.script.openCalls, 1);
    // The chooser's first filter lists all importable extensions together. csv is not among them,
    // which is what the failing import further down relies on.
    QCOMPARE(f.script.lastFilters.front().extensions,
             (std::vector<std::string>{"docx", "html", "htm", "xhtml", "xht", "html5", "md", "markdown", "pdf", "txt"}));
    QTRY_VERIFY(f.context->store->state().importPreview.has_value());
    // 36 equals the four block texts, 12 + 12 + 4 + 5 = 33, plus one character between neighbours.
    // The file itself has 45 characters, so the heading marks and blank lines are not what is
    // being counted.
    QCOMPARE(QString::fromStdString(f.status()), QString("Import preview: markdown: 36 chars, 2 headings"));
    QCOMPARE(f.statusKind(), std::string("ok"));
    QVERIFY(visibleControls(header).contains("CommitImportButton"));
    QVERIFY(visibleControls(header).contains("DismissImportButton"));
    const std::string id = liro::stringMember(*f.current(), "id");
    QVERIFY(!storedDocument(f, id));  // held in memory only
    // "Commit import" is drawn filled, so its white label reads.
    {
      QWidget* commit = control(header, "CommitImportButton");
      const QImage look = commit->grab().toImage();
      // Samples one pixel at the middle of the width and just above the bottom edge, where the
      // label's letters do not reach, so it reads the button's fill. Lightness runs from 0 to 255;
      // a pale, unfilled button would come out at 200 or more.
      const QColor middle = look.pixelColor(look.width() / 2, look.height() - 3);
      QVERIFY2(middle.lightness() < 200, qPrintable(middle.name()));
    }

    // Commit keeps the id the preview already had: the id read before the click is the one in the
    // route and in the database afterwards. The saved name is the heading's text, not the file
    // name notes.md.
    QTest::mouseClick(control(header, "CommitImportButton"), Qt::LeftButton);
    QCOMPARE(f.status(), std::string("Import 저장됨: Weekly notes"));
    QCOMPARE(f.context->navigation.currentPath(), "/" + id);
    auto stored = storedDocument(f, id);
    QVERIFY(stored);
    QCOMPARE((*stored)["meta_json"]["import_preview"]["status"], Json("committed"));
    QVERIFY(!visibleControls(header).contains("CommitImportButton"));
    QVERIFY(!visibleControls(header).contains("DismissImportButton"));
  }

  void importFailuresAndCancelsAreReported_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("status");
    // The two rows fail at different stages. data.csv exists but is of an unsupported type, so a
    // report with counts is made; gone.md is not created, so reading it fails and the status is
    // the general message.
    QTest::newRow("unsupported") << "data.csv" << true << "Import failed: txt: 0 chars, 0 headings, unsupported 1";
    QTest::newRow("unreadable") << "gone.md" << false << "Import preview failed.";
  }
  void importFailuresAndCancelsAreReported() {
    QFETCH(QString, fileName);
    QFETCH(bool, create);
    QFETCH(QString, status);
    NativeSessionFixture f;
    AppHeader* header = f.window->header();
    f.context->workspace->createDocument();
    const std::string openId = liro::stringMember(*f.current(), "id");
    header->showStatus(std::nullopt);

    // A cancelled chooser does nothing.
    QTest::mouseClick(control(header, "ImportButton"), Qt::LeftButton);
    f.window->backgroundWork()->waitForIdle();
    QVERIFY(!f.window->lastStatus());
    QVERIFY(!f.context->store->state().importReport);

    // The path is built in both cases, so the chooser can return a file that does not exist.
    const QString path = QDir(f.elsewhere()).filePath(fileName);
    if (create) writeText(f.elsewhere(), fileName, "a,b\n1,2\n");
    f.script.openAnswers.push_back(path.toStdString());
    QTest::mouseClick(control(header, "ImportButton"), Qt::LeftButton);
    QTRY_COMPARE(QString::fromStdString(f.status()), status);
    QCOMPARE(f.statusKind(), std::string("error"));
    // The open document stays; nothing is held to commit.
    QCOMPARE(liro::stringMember(*f.current(), "id"), openId);
    QVERIFY(!visibleControls(header).contains("CommitImportButton"));

    // Dismiss after a failed import leaves the open document as it was.
    f.window->importControls()->dismiss();
    QVERIFY(!f.window->lastStatus());
    QCOMPARE(liro::stringMember(*f.current(), "id"), openId);
  }

  void droppingADocxShowsTheOverlayAndPreviewsIt() {
    // The test needs real DOCX files and is skipped when the corpus is absent. With a corpus
    // present, a missing file is a failure and not a skip.
    LIRO_QSKIP_WITHOUT_CORPUS();
    const QString docx = corpusFile("docx/pandoc-headers.docx");
    QVERIFY2(QFile::exists(docx), qPrintable(docx));
    QVERIFY2(QFile::exists(corpusFile("docx/pandoc-lists.docx")), qPrintable(corpusFile("docx/pandoc-lists.docx")));
    NativeSessionFixture f;
    f.window->resize(1440, 900);
    liro::ui::ImportControls* imports = f.window->importControls();
    QLabel* overlay = imports->dropOverlay();
    // The text editor is a scroll area, and drags over it arrive at its viewport, so the events
    // are sent there and not to the editor widget.
    QWidget* editorArea = f.window->editor()->bodyEditor()->viewport();
    f.window->header()->showStatus(std::nullopt);
    QVERIFY(!overlay->isVisible());

    // A drag without files is left to the widgets.
    {
      QMimeData text;
      text.setText("just text");
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &text, Qt::LeftButton, {});
      QApplication::sendEvent(editorArea, &enter);
      QVERIFY(!overlay->isVisible());
    }

    // One mime object serves all the drag events below, so it is kept alive to the end of the
    // test. It holds two files, to show later that just the first is imported.
    std::unique_ptr<QMimeData> files(filesMime({docx, corpusFile("docx/pandoc-lists.docx")}));
    // The source offers both copy and move. Copy has to be chosen, since accepting a move would
    // tell the source that it may remove the user's file.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, files.get(), Qt::LeftButton, {});
    QApplication::sendEvent(editorArea, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->text(), QString("Drop DOCX, HTML, Markdown, or text PDF to preview import"));
    QCOMPARE(overlay->geometry(), f.window->documentColumn()->rect());

    // The editor hands the drag to the overlay above it: not a leave.
    QDragLeaveEvent handOver;
    // Once the overlay is up it lies over the editor, so the editor gets a leave although the drag
    // is still in the area. The enter on the overlay follows at once, and the short wait runs the
    // event loop so that a postponed hide would have had its chance to fire.
    QApplication::sendEvent(editorArea, &handOver);
    QDragEnterEvent onOverlay(QPoint(30, 30), Qt::CopyAction, files.get(), Qt::LeftButton, {});
    QApplication::sendEvent(overlay, &onOverlay);
    QTest::qWait(10);
    QVERIFY(overlay->isVisible());
    // Leaving the area hides it.
    QDragLeaveEvent leave;
    // This leave comes from the overlay itself with no enter after it, and the overlay must be
    // hidden by the time sendEvent returns.
    QApplication::sendEvent(overlay, &leave);
    QVERIFY(!overlay->isVisible());

    QDragEnterEvent again(QPoint(30, 30), Qt::CopyAction, files.get(), Qt::LeftButton, {});
    QApplication::sendEvent(editorArea, &again);
    QVERIFY(overlay->isVisible());
    // The document the route shows comes back when the preview is dismissed.
    const std::string openBefore = idOf(f.current());
    QDropEvent drop(QPointF(30, 30), Qt::CopyAction, files.get(), Qt::LeftButton, {});
    QApplication::sendEvent(overlay, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(!overlay->isVisible());
    QTRY_VERIFY(f.context->store->state().importPreview.has_value());
    // The first file only, and no status line.
    QCOMPARE((*f.context->store->state().importReport)["source_file_name"], Json("pandoc-headers.docx"));
    // A drop succeeds without a message, whereas the Import button reports "Import preview: ..."
    // for the same kind of result.
    QVERIFY(!f.window->lastStatus());
    QVERIFY(liro::isImportPreviewDocument(*f.current()));
    QVERIFY(visibleControls(f.window->header()).contains("DismissImportButton"));

    // Dismiss drops the preview, closes it and clears the status line.
    f.window->header()->showStatus(liro::ui::StatusMessage{"ok", "something", {}});
    QTest::mouseClick(control(f.window->header(), "DismissImportButton"), Qt::LeftButton);
    QVERIFY(!f.context->store->state().importPreview);
    QCOMPARE(q(idOf(f.current())), q(openBefore));
    QVERIFY(!f.window->lastStatus());
    QVERIFY(!visibleControls(f.window->header()).contains("DismissImportButton"));
  }

  // ---- export --------------------------------------------------------------------------------

  void exportMenuWritesEachFormatAndListsTheHistory_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("contentStart");
    // Each row gives the first bytes the file must have. HTML starts with the paragraph itself,
    // not a page wrapper, and JSON with the body's "doc" node, not the whole stored document. DOCX
    // is a zip archive and so begins with "PK"; PDF has its own signature.
    QTest::newRow("markdown") << "markdown" << "md" << QByteArray("Quarterly body");
    QTest::newRow("html") << "html" << "html" << QByteArray("<p>Quarterly body</p>");
    QTest::newRow("docx") << "docx" << "docx" << QByteArray("PK");
    QTest::newRow("json") << "json" << "json" << QByteArray("{\n  \"type\": \"doc\",");
    QTest::newRow("pdf") << "pdf" << "pdf" << QByteArray("%PDF-");
  }
  void exportMenuWritesEachFormatAndListsTheHistory() {
    QFETCH(QString, format);
    QFETCH(QString, extension);
    QFETCH(QByteArray, contentStart);
    NativeSessionFixture f;
    f.window->resize(1440, 900);
    AppHeader* header = f.window->header();
    f.context->workspace->createDocument();
    auto& store = *f.context->store;
    // The colon is there on purpose, as it cannot be used in file names everywhere: "Q1: plan" has
    // to come out as "Q1- plan." plus the extension.
    store.setTitle("Q1: plan");
    store.setBodyJson(liro::parseJson(
        R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Quarterly body"}]}]})"));
    store.saveDocument();

    QMenu* menu = header->exportMenu();
    // Without history the menu has ten rows, separators included. The index 9 used further down is
    // the last of them, so that slice shows the history directly after the fixed part.
    QCOMPARE(menuRows(menu), (QStringList{"파일로 내보내기", "Word document (.docx)", "PDF document (.pdf)", "-",
                                          "Markdown (.md)", "HTML (.html)", "DOCX (.docx)", "JSON (.json)", "-",
                                          "PDF text print-out (.pdf)"}));
    QVERIFY(!visibleControls(header).contains("RecentExportLine"));
    menuEntry(menu, "Export-" + format)->trigger();
    const QString expected = "Q1- plan." + extension;
    // The file is written by a background job and the status is set when it is done, so this wait
    // must come before the file is opened.
    QTRY_COMPARE(QString::fromStdString(f.status()), "Exported: " + expected);
    QFile file(QDir(QString::fromStdString(f.context->downloadsDir)).filePath(expected));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QVERIFY(file.readAll().startsWith(contentStart));

    // The history is recorded, stored and listed in the menu and on the latest-export line.
    const std::string id = liro::stringMember(*f.current(), "id");
    // Read from the database, so the export history is shown to be saved along with the document
    // and not merely kept in the menu.
    QCOMPARE((*storedDocument(f, id))["meta_json"]["last_export"]["file_name"], Json(expected.toStdString()));
    QCOMPARE(header->recentExportList().size(), std::size_t(1));
    const QString date = QString::fromStdString(header->recentExportList().front().dateLabel);
    // The day is not known in advance, so just the length of the label is checked, and the label
    // itself is then used to build the expected rows.
    QCOMPARE(date.size(), 10);
    const QStringList rows = menuRows(menu);
    QCOMPARE(rows.mid(9), (QStringList{"PDF text print-out (.pdf)", "-", "Recent exports",
                                       expected + " · " + format.toUpper() + " · liro_json · " + date}));
    QVERIFY(visibleControls(header).contains("RecentExportLine"));
    // The line may be cut to fit the header, so the comparison uses its full text.
    QCOMPARE(control<liro::ui::ElidingLabel>(header, "RecentExportLine")->fullText(),
             "Recent exports " + format.toUpper() + " " + expected + " · liro_json · " + date);
  }

  void recentExportsListTheFirstThreeAndFollowTheOpenDocument() {
    NativeSessionFixture f;
    AppHeader* header = f.window->header();
    // This document is created first and left without exports. The one created next becomes the
    // open document and receives them.
    auto other = f.context->workspace->createDocument();
    f.context->workspace->createDocument();
    f.context->store->setTitle("Report");
    for (const char* format : {"markdown", "html", "json", "pdf"}) {
      menuEntry(header->exportMenu(), QString("Export-") + format)->trigger();
      // Finishing each export before starting the next fixes their order in the history, which the
      // checks below depend on.
      f.window->backgroundWork()->waitForIdle();
    }
    // Four exports, three kept, newest first: PDF, the last one run, is at the front and markdown,
    // the first, has dropped out.
    QCOMPARE(header->recentExportList().size(), std::size_t(3));
    QCOMPARE(header->recentExportList().front().formatLabel, std::string("PDF"));
    QCOMPARE(menuRows(header->exportMenu()).mid(10, 2), (QStringList{"-", "Recent exports"}));
    // Another document has no history: the list and the line go.
    f.window->sidebar()->openDocument(*other);
    QVERIFY(header->recentExportList().empty());
    // Back to the ten fixed rows: the separator and the heading go along with the entries.
    QCOMPARE(menuRows(header->exportMenu()).size(), 10);
  }

  void nativeMenuExportsRunTheSameCommand() {
    NativeSessionFixture f;
    f.context->workspace->createDocument();
    f.context->store->setTitle("Menu export");
    // The entry is found by its object name under the window, so the test does not depend on where
    // in the menus it sits. The status and the downloads folder must match what the header's
    // export gives.
    auto* action = f.window->findChild<QAction*>("liro.file.exportHtml");
    QVERIFY(action);
    action->trigger();
    QTRY_COMPARE(f.status(), std::string("Exported: Menu export.html"));
    QVERIFY(QFile::exists(QDir(QString::fromStdString(f.context->downloadsDir)).filePath("Menu export.html")));
  }

  void exportOfAnImportPreviewWritesTheFileWithoutHistory() {
    NativeSessionFixture f;
    const QString path = writeText(f.elsewhere(), "draft.md", "# Draft\n\nText.\n");
    f.window->importControls()->previewFile(path, true);
    QTRY_VERIFY(f.context->store->state().importPreview.has_value());
    // The file is named after the heading, "Draft", and not after draft.md. The export itself
    // works on a preview, but nothing is recorded in its metadata.
    f.window->header()->exportOpenDocument(liro::ExportFormat::Markdown);
    QTRY_COMPARE(f.status(), std::string("Exported: Draft.md"));
    QVERIFY(!(*f.current())["meta_json"].contains("last_export"));
    QVERIFY(f.window->header()->recentExportList().empty());
  }

  void closingTheWindowFinishesARunningExport() {
    NativeSessionFixture f;
    f.context->workspace->createDocument();
    f.context->store->setTitle("Closing");
    // A slow job ahead keeps the export waiting on the worker.
    f.window->backgroundWork()->run<int>([] { QThread::msleep(150); return 0; }, [](int) {});
    QVERIFY(f.window->header()->findChild<QWidget*>("BusySign")->isVisibleTo(f.window->header()));
    f.window->header()->exportOpenDocument(liro::ExportFormat::Json);
    QVERIFY(f.window->backgroundWork()->isBusy());
    f.window->close();
    // Checked right after close() with no polling: closing itself has to wait until the queued
    // export is on disk. The sign must be gone by then too, so the job's completion has been
    // handled as well.
    QVERIFY(QFile::exists(QDir(QString::fromStdString(f.context->downloadsDir)).filePath("Closing.json")));
    QVERIFY(!f.window->header()->findChild<QWidget*>("BusySign")->isVisibleTo(f.window->header()));
  }
};

QTEST_MAIN(HeaderTest)
#include "test_header.moc"
