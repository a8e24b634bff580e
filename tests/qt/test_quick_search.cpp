// The quick search on the real window, offscreen: the shortcut and the fields that keep it, the
// listed results over the live documents, choosing with keys and the mouse, and the modal frame.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop_host_fixture.h"
#include "host/desktop_host.h"
#include "model/document.h"
#include "store/database.h"
#include "store/workspace.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/document_preview.h"
#include "ui/editor/body_editor.h"
#include "ui/main_window.h"
#include "ui/quick_search_dialog.h"
#include "ui/theme.h"
#include "ui/title_field.h"
#include "ui/workspace_sidebar.h"

using liro::Json;
using liro::ui::QuickSearchDialog;
using liro::ui::QuickSearchResultButton;

namespace {

// A stored document with one paragraph of body text, last updated at `updatedAt`.
Json storedDocument(const std::string& id, const std::string& title, const std::string& bodyText,
                    const std::string& updatedAt) {
  liro::CreateDocumentOptions options;
  options.id = id;
  options.workspaceId = "local-workspace";
  options.title = title;
  // The caller's time stamps the record, which lets the tests decide the order of documents that
  // are listed by date.
  options.now = updatedAt;
  Json paragraph = {{"type", "paragraph"}};
  // With no text the paragraph has no content at all, rather than an empty text node.
  if (!bodyText.empty()) paragraph["content"] = Json::array({{{"type", "text"}, {"text", bodyText}}});
  options.body = Json{{"type", "doc"}, {"content", Json::array({paragraph})}};
  return liro::createDocumentRecord(options);
}

// Reads the titles from the row widgets, in their order, so the tests check what is displayed and
// not just the result data.
QStringList titlesOf(const QuickSearchDialog& dialog) {
  QStringList titles;
  for (auto* button : dialog.resultButtons()) titles << button->titleText();
  return titles;
}

// The temporary folder is declared before the host, so it is destroyed after it and outlives
// whatever the host keeps there. The plain pointers are borrowed from the host and its window, and
// are not deleted here.
struct Window {
  QTemporaryDir dir;
  std::unique_ptr<liro::host::DesktopHost> host;
  liro::ui::MainWindow* window = nullptr;
  liro::ui::AppContext* context = nullptr;
  QuickSearchDialog* dialog = nullptr;

  Window() {
    host = startHost(dir.path());
    window = host->mainWindow();
    context = host->context();
    dialog = window->quickSearch();
    // A fixed size before showing gives the geometry tests a known start. Activation is requested
    // but not awaited; tests that depend on the active window wait for it themselves.
    window->resize(1280, 800);
    window->show();
    window->activateWindow();
  }

  // Writes to the database directly, past the store and the workspace. An existing id is replaced,
  // which is how the tests rename a document behind an open dialog.
  void put(const Json& record) { context->database->put(liro::Table::Documents, record); }

  // Ctrl+K as a user presses it with the focus on `target`.
  void pressShortcut(QWidget* target) {
    target->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(target, Qt::Key_K, Qt::ControlModifier);
  }

  // Opens the dialog with the shortcut from the sidebar's tree; false when it did not open.
  [[nodiscard]] bool openDialog() {
    // The tree is not a text field, so it lets the shortcut through.
    pressShortcut(window->sidebar()->tree());
    return dialog->isOpen();
  }

  // Sends one key at a time, so the query passes through every prefix of the text, unlike a single
  // setText.
  void type(const QString& text) { QTest::keyClicks(dialog->searchField(), text); }
};

}  // namespace

// All tests but the last two build their own Window, with a fresh folder and host. Stored
// documents are dated 2090 so that they sort ahead of those the host brings along, such as
// "Welcome to LIRO" and the one with the id "default"; a new test that relies on the order needs
// such late dates too.
class QuickSearchTest : public QObject {
  Q_OBJECT

 private slots:
  void shortcutOpensOutsideTextFields_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("opens");
    QTest::newRow("document title") << "title" << false;
    QTest::newRow("document body") << "body" << true;
    QTest::newRow("sidebar tree") << "tree" << true;
    QTest::newRow("preview (read only)") << "preview" << true;
  }

  void shortcutOpensOutsideTextFields() {
    QFETCH(QString, target);
    QFETCH(bool, opens);
    Window w;
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks below need this wait.
    QVERIFY(QTest::qWaitForWindowActive(w.window));
    w.context->ui.setViewMode("split");
    auto* editor = w.window->editor();
    // The casts give all branches one type, as the conditional operator requires. A name that
    // matches none of the three falls through to the preview.
    QWidget* widget = target == "title"  ? static_cast<QWidget*>(editor->titleField())
                      : target == "body" ? static_cast<QWidget*>(editor->bodyEditor())
                      : target == "tree" ? static_cast<QWidget*>(w.window->sidebar()->tree())
                                         : static_cast<QWidget*>(w.window->preview());
    QApplication::processEvents();
    // Read before the key is pressed, so a stray character or an editing command in the body would
    // show as a difference.
    const QString bodyBefore = editor->bodyEditor()->toPlainText();
    w.pressShortcut(widget);
    QCOMPARE(w.dialog->isOpen(), opens);
    // Checked apart from isOpen() because the two can differ: after closing, isOpen() is false at
    // once while the widget may still be visible for a moment.
    QCOMPARE(w.dialog->isVisible(), opens);
    if (opens) {
      // The search field has the focus right after the dialog shows, with an empty query.
      QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.dialog->searchField()));
      QCOMPARE(w.dialog->query(), QString());
      QCOMPARE(w.dialog->titleLabel()->text(), QString("Quick Search"));
      QCOMPARE(w.dialog->searchField()->placeholderText(), QString("Search documents..."));
      // The key did nothing else: no "k" and no editing command reached the body.
      QCOMPARE(editor->bodyEditor()->toPlainText(), bodyBefore);
    } else {
      // The key is left to the field, which keeps the focus.
      QCOMPARE(QApplication::focusWidget(), widget);
    }
  }

  void emptyQueryListsTheTenMostRecentlyUpdatedLiveDocuments() {
    Window w;
    std::vector<std::pair<std::string, std::string>> expected;  // updated_at, title
    for (int i = 0; i < 12; ++i) {
      // Days are padded to two digits, i = 8 giving "09" and i = 9 giving "10", so comparing the
      // strings also compares the dates.
      const std::string when = "2090-01-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + "T08:00:00.000Z";
      const std::string title = "Note " + std::to_string(i);
      w.put(storedDocument("note-" + std::to_string(i), title, "body of note", when));
      expected.emplace_back(when, title);
    }
    // The newest of all, but in the trash.
    Json trashed = storedDocument("binned", "Binned plan", "body of note", "2090-02-01T08:00:00.000Z");
    trashed["trashed_at"] = "2090-02-01T08:00:00.000Z";
    w.put(trashed);

    QVERIFY(w.openDialog());
    // Sorting through reverse iterators puts the latest time first. The ten kept titles run from
    // "Note 11" down to "Note 2"; "Note 1" and "Note 0" fall off the end.
    std::sort(expected.rbegin(), expected.rend());
    QStringList titles;
    for (std::size_t i = 0; i < 10; ++i) titles << QString::fromStdString(expected[i].second);
    QCOMPARE(titlesOf(*w.dialog), titles);
    QVERIFY(w.dialog->emptyLabel()->isHidden());
    // Each row shows the snippet and the details line of its result.
    auto* first = w.dialog->resultButtons().front();
    QCOMPARE(first->snippetText(), QString("body of note"));
    // The first row is "Note 11", stored with day 11 + 1 = 12, hence the date; the details show
    // only the date part of the time.
    QCOMPARE(first->detailTexts(), (QStringList{"Local LIRO document", "liro_document", "2090-01-12", "paragraph 1"}));

    // Found by its title or not, a trashed document is never listed.
    w.type("binned");
    QVERIFY(w.dialog->results().empty());
    // isVisibleTo asks whether the label would show if the dialog does, so the answer does not
    // depend on the windows above the dialog.
    QVERIFY(w.dialog->emptyLabel()->isVisibleTo(w.dialog));
    QCOMPARE(w.dialog->emptyLabel()->text(), QString("No matching documents."));
  }

  void aWordOfTheBodyFindsTheDocumentAndEnterOpensIt() {
    Window w;
    w.put(storedDocument("trip", "Travel plan", "Book the zeppelin over the lake", "2090-01-01T08:00:00.000Z"));
    w.put(storedDocument("other", "Other notes", "Nothing to see", "2090-01-02T08:00:00.000Z"));
    QVERIFY(w.openDialog());
    // Typed with a capital while the body has "zeppelin", so the match has to ignore case. The
    // other document is newer but lacks the word, so it must not appear.
    w.type("Zeppelin");
    QCOMPARE(titlesOf(*w.dialog), QStringList{"Travel plan"});
    QCOMPARE(w.dialog->resultButtons().front()->snippetText(), QString("Book the zeppelin over the lake"));
    // The first result is highlighted without any arrow key, which is why Return alone opens it.
    QCOMPARE(w.dialog->highlightedIndex(), 0);
    QTest::keyClick(w.dialog->searchField(), Qt::Key_Return);
    QVERIFY(!w.dialog->isOpen());
    // Closing takes effect at once, but the widget may stay visible a little longer, so this check
    // waits.
    QTRY_VERIFY(!w.dialog->isVisible());
    QCOMPARE(w.context->navigation.currentPath(), std::string("/trip"));
    QCOMPARE(liro::stringMember(*w.context->store->current(), "id"), std::string("trip"));
    // The editor loads the document after the navigation, so its title is read only once the new
    // id has arrived.
    QTRY_COMPARE(w.window->editor()->loadedDocumentId(), std::optional<std::string>("trip"));
    QCOMPARE(w.window->editor()->titleField()->text(), QString("Travel plan"));
  }

  void arrowsMoveTheHighlightAndAClickOpens() {
    Window w;
    for (int i = 0; i < 3; ++i) {
      // The three documents differ only in number and date, so for the query "quarterly" the
      // newest comes first: "Report 2", then 1, then 0.
      w.put(storedDocument("r" + std::to_string(i), "Report " + std::to_string(i), "quarterly figures",
                           "2090-01-0" + std::to_string(i + 1) + "T08:00:00.000Z"));
    }
    QVERIFY(w.openDialog());
    w.type("quarterly");
    QCOMPARE(titlesOf(*w.dialog), (QStringList{"Report 2", "Report 1", "Report 0"}));
    auto* field = w.dialog->searchField();
    // Each pair is a key and the index expected after it. The highlight stops at both ends and
    // does not wrap: a third Down stays at 2, a third Up stays at 0.
    const std::pair<Qt::Key, int> steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 2},
                                             {Qt::Key_Up, 1},   {Qt::Key_Up, 0},    {Qt::Key_Up, 0}};
    for (const auto& [key, index] : steps) {
      QTest::keyClick(field, key);
      QCOMPARE(w.dialog->highlightedIndex(), index);
      // Checks every row, so that the old highlight is seen to go when the new one comes.
      for (int i = 0; i < 3; ++i) QCOMPARE(w.dialog->resultButtons()[i]->isHighlighted(), i == index);
    }
    // The typed text stays as it was: the arrows belong to the list.
    QCOMPARE(field->text(), QString("quarterly"));
    // A mouse click lands by position, so the panel has to be at rest first.
    QTRY_VERIFY(!w.dialog->isAnimating());
    // The highlight is on row 0 here; clicking row 1 shows that a click opens its own row and not
    // the highlighted one.
    QTest::mouseClick(w.dialog->resultButtons()[1], Qt::LeftButton);
    QVERIFY(!w.dialog->isOpen());
    QCOMPARE(w.context->navigation.currentPath(), std::string("/r1"));
    QTRY_COMPARE(w.window->editor()->loadedDocumentId(), std::optional<std::string>("r1"));
  }

  void enterOpensTheHighlightedResult() {
    Window w;
    w.put(storedDocument("a", "Alpha memo", "shared word", "2090-01-02T08:00:00.000Z"));
    w.put(storedDocument("b", "Beta memo", "shared word", "2090-01-01T08:00:00.000Z"));
    QVERIFY(w.openDialog());
    w.type("memo");
    QTest::keyClick(w.dialog->searchField(), Qt::Key_Down);
    // Key_Enter is the keypad's key, while other tests press Key_Return; both have to open the
    // result. Alpha is newer and comes first, so one Down leads to Beta.
    QTest::keyClick(w.dialog->searchField(), Qt::Key_Enter);
    QCOMPARE(w.context->navigation.currentPath(), std::string("/b"));
  }

  void closingKeepsTheQueryAndReopeningStartsEmpty_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("escape") << "escape";
    QTest::newRow("backdrop click") << "backdrop";
    QTest::newRow("close button") << "button";
  }

  void closingKeepsTheQueryAndReopeningStartsEmpty() {
    QFETCH(QString, how);
    Window w;
    w.put(storedDocument("n", "Garden notes", "tomatoes", "2090-01-01T08:00:00.000Z"));
    QVERIFY(w.openDialog());
    w.type("tomatoes");
    QTRY_VERIFY(!w.dialog->isAnimating());
    // A click inside the panel, off its controls, keeps it open.
    QTest::mouseClick(w.dialog->panel(), Qt::LeftButton, {}, QPoint(4, w.dialog->panel()->height() - 4));
    QVERIFY(w.dialog->isOpen());
    if (how == "escape") {
      QTest::keyClick(w.dialog->searchField(), Qt::Key_Escape);
    } else if (how == "backdrop") {
      // The position is in the dialog's own coordinates: near its top left corner, well outside
      // the centred panel.
      QTest::mouseClick(w.dialog, Qt::LeftButton, {}, QPoint(5, 5));
    } else {
      QCOMPARE(w.dialog->closeButton()->accessibleName(), QString("Close"));
      QTest::mouseClick(w.dialog->closeButton(), Qt::LeftButton);
    }
    QVERIFY(!w.dialog->isOpen());
    QTRY_VERIFY(!w.dialog->isVisible());
    // Closing leaves the query alone; it is the next opening that clears it, as checked further
    // down.
    QCOMPARE(w.dialog->query(), QString("tomatoes"));
    // Nothing was opened.
    QCOMPARE(w.context->navigation.currentPath(), std::string("/"));

    QVERIFY(w.openDialog());
    QCOMPARE(w.dialog->query(), QString());
    QVERIFY(titlesOf(*w.dialog).contains("Garden notes"));
    // The test did not store this document and it does not match "tomatoes", so its presence shows
    // that the old filter is gone.
    QVERIFY(titlesOf(*w.dialog).contains("Welcome to LIRO"));
  }

  void typingReadsNothingAndChangesShowWhileOpen() {
    Window w;
    w.put(storedDocument("one", "First plan", "", "2090-01-01T08:00:00.000Z"));
    QVERIFY(w.openDialog());
    // Taken after opening, because opening may read the list itself. The four keystrokes that
    // follow must not add to the count.
    const std::size_t reads = w.dialog->documentListReads();
    w.type("plan");
    QCOMPARE(w.dialog->documentListReads(), reads);
    QCOMPARE(titlesOf(*w.dialog), QStringList{"First plan"});

    // A document stored while the dialog is open joins the results; one renamed away leaves them.
    w.put(storedDocument("two", "Second plan", "", "2090-01-02T08:00:00.000Z"));
    QTRY_COMPARE(titlesOf(*w.dialog), (QStringList{"Second plan", "First plan"}));
    // The same id replaces the first record. It is now the newest of all, yet it leaves the list
    // because "First draft" no longer matches "plan".
    w.put(storedDocument("one", "First draft", "", "2090-01-03T08:00:00.000Z"));
    QTRY_COMPARE(titlesOf(*w.dialog), QStringList{"Second plan"});
    // A document trashed meanwhile disappears.
    w.context->workspace->trashDocument("two");
    QTRY_VERIFY(w.dialog->results().empty());
    QVERIFY(w.dialog->emptyLabel()->isVisibleTo(w.dialog));
  }

  // The dialog searches corpora it made when the list was read; what it lists is what a plain
  // search of the live documents gives, row for row, while typing and after a change.
  void theListedResultsAreThoseOfAPlainSearch() {
    Window w;
    for (int i = 0; i < 40; ++i) {
      // Many equal scores and times, so the order between equals is tested too.
      const std::string when = "2090-01-0" + std::to_string(1 + i % 3) + "T08:00:00.000Z";
      // Three remainders mix the titles, bodies and dates: i = 20 gives "Plan 20" with "travel
      // notes" on day 1 + 20 % 3 = 3. Many documents share all but their number.
      w.put(storedDocument("d" + std::to_string(i), (i % 4 ? "Budget " : "Plan ") + std::to_string(i),
                           i % 5 ? "quarterly budget review" : "travel notes", when));
    }
    Json trashed = storedDocument("t", "Budget binned", "quarterly", "2090-02-01T08:00:00.000Z");
    trashed["trashed_at"] = "2090-02-01T08:00:00.000Z";
    w.put(trashed);
    QVERIFY(w.openDialog());

    // A failing QCOMPARE returns from the lambda only: the test is marked as failed, but the
    // caller goes on with its next query.
    auto expectPlainSearch = [&](const QString& query) {
      std::vector<Json> live;
      for (Json& row : w.context->database->getAll(liro::Table::Documents)) {
        if (!liro::isTrashedRecord(row)) live.push_back(std::move(row));
      }
      // The limit of 10 has to equal the number of rows the dialog lists, or the sizes differ for
      // queries with more matches.
      const auto expected = liro::searchDocuments(live, query.toStdString(), 10);
      const auto& shown = w.dialog->results();
      QCOMPARE(shown.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        // Comparing the JSON text covers every field that toJson writes, while the row checks
        // after it cover what is displayed.
        QCOMPARE(liro::stringifyJson(shown[i].toJson()), liro::stringifyJson(expected[i].toJson()));
        QCOMPARE(w.dialog->resultButtons().at(static_cast<int>(i))->titleText(), QString::fromStdString(expected[i].title));
        QCOMPARE(w.dialog->resultButtons().at(static_cast<int>(i))->snippetText(),
                 QString::fromStdString(expected[i].snippet));
      }
    };
    // Covers the empty query, a single letter, several words, capitals and a nonsense word. The
    // results are read right after setText, so the search has to finish within that call.
    for (const QString query : {"", "b", "budget", "plan", "budget 1", "travel", "quarterly plan", "zzz", "PLAN 3"}) {
      w.dialog->searchField()->setText(query);
      expectPlainSearch(query);
    }
    // A changed document moves to its new place; a row showing the same texts keeps them.
    w.dialog->searchField()->setText("budget");
    // Replaces "Budget 1" under its own id with a later date than any other stored document, so
    // waiting for it at the top shows that the change has arrived before the lists are compared.
    w.put(storedDocument("d1", "Budget 1 revised", "quarterly budget review", "2090-03-01T08:00:00.000Z"));
    QTRY_COMPARE(w.dialog->results().front().title, std::string("Budget 1 revised"));
    expectPlainSearch("budget");
  }

  void theShadowLiesUnderThePanel() {
    Window w;
    w.put(storedDocument("x", "Xylophone", "music", "2090-01-01T08:00:00.000Z"));
    QVERIFY(w.openDialog());
    // Colours and geometry are read only once the opening animation is over, since both may still
    // change during it.
    QTRY_VERIFY(!w.dialog->isAnimating());
    const QImage frame = w.dialog->grab().toImage();
    const QRect panel = w.dialog->panel()->geometry();
    // Just below the panel the backdrop is darker than far from it; a little way off the
    // panel's top corner (the shadow lies lower) it is the plain backdrop.
    const QColor below = frame.pixelColor(panel.center().x(), panel.bottom() + 8);
    const QColor far = frame.pixelColor(4, 4);
    QVERIFY2(below.lightness() < far.lightness(), qPrintable(QString("%1 vs %2").arg(below.name(), far.name())));
    QVERIFY(frame.pixelColor(panel.left() - 30, panel.top() - 20) == far);
  }

  void pendingEditsAreSavedBeforeTheChosenDocumentOpens() {
    Window w;
    w.put(storedDocument("target", "Target doc", "destination", "2090-01-01T08:00:00.000Z"));
    auto* editor = w.window->editor();
    // The edit has to go into the "default" document, so typing waits until the editor has loaded
    // it.
    QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>("default"));
    auto* body = editor->bodyEditor();
    body->setFocus();
    body->moveCursor(QTextCursor::End);
    // The save delay is held past the test: only opening the chosen document saves the edit.
    editor->debouncer().setDelay(24 * 60 * 60 * 1000);
    QTest::keyClicks(body, " freshly typed");
    // Together with the next check this shows that the edit is still waiting and not yet stored;
    // finding it in the database later can then only come from opening the other document.
    QVERIFY(editor->debouncer().isPending());
    QVERIFY(liro::stringifyJson((*w.context->database->get(liro::Table::Documents, "default"))["body_json"])
                .find("freshly typed") == std::string::npos);
    w.pressShortcut(body);
    QVERIFY(w.dialog->isOpen());
    w.type("destination");
    QTest::keyClick(w.dialog->searchField(), Qt::Key_Return);
    // Read straight after the key press, without waiting: the save has to be complete by the time
    // the key has been handled.
    auto stored = w.context->database->get(liro::Table::Documents, "default");
    QVERIFY(stored);
    QVERIFY(liro::stringifyJson((*stored)["body_json"]).find("freshly typed") != std::string::npos);
    QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>("target"));
  }

  void theFrameKeepsTheFocusAndItsShape() {
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.window));
    w.put(storedDocument("x", "Xylophone", "music", "2090-01-01T08:00:00.000Z"));
    QVERIFY(w.openDialog());
    QVERIFY(w.dialog->isAnimating());
    QTRY_VERIFY(!w.dialog->isAnimating());
    // The backdrop covers the window's content; the panel is centred, 28 rem wide at most.
    QWidget* root = w.window->centralWidget();
    // Both rectangles are in the central widget's coordinates, so equality means full cover from
    // its origin.
    QCOMPARE(w.dialog->geometry(), root->rect());
    const QRect panel = w.dialog->panel()->geometry();
    QCOMPARE(panel, w.dialog->panelTargetGeometry());
    QCOMPARE(panel.width(), 28 * 16);
    // QRect::center() rounds to whole pixels, so one pixel of difference is allowed.
    QVERIFY(std::abs(panel.center().x() - root->rect().center().x()) <= 1);
    QVERIFY(std::abs(panel.center().y() - root->rect().center().y()) <= 1);
    QCOMPARE(w.dialog->searchField()->height(), 36);
    // The close button sits 1 rem from the panel's top and right edges.
    const QRect close = w.dialog->closeButton()->geometry();
    QCOMPARE(close.top(), 16);
    // right() is the last pixel inside the button, hence the extra 1: in a panel 448 wide it is
    // 431, and 448 - 431 - 1 = 16.
    QCOMPARE(panel.width() - close.right() - 1, 16);
    // A narrow window: the panel is the window less 2 rem.
    w.window->setMinimumSize(0, 0);
    w.window->resize(400, 600);
    QTRY_COMPARE(w.dialog->panel()->width(), root->width() - 32);

    // Tab and Backtab go round the panel's own controls only.
    for (int i = 0; i < 6; ++i) {
      // Each key goes to whichever widget has the focus at that moment, three steps forward and
      // three back, and the focus must still be inside the dialog after every one.
      QTest::keyClick(QApplication::focusWidget(), i < 3 ? Qt::Key_Tab : Qt::Key_Backtab);
      QVERIFY(w.dialog->isAncestorOf(QApplication::focusWidget()));
    }
    // A widget behind the backdrop that takes the focus hands it back.
    w.window->editor()->bodyEditor()->setFocus();
    QTRY_VERIFY(w.dialog->isAncestorOf(QApplication::focusWidget()));
  }

  void theFrameFollowsTheTheme() {
    Window w;
    QVERIFY(w.openDialog());
    QVERIFY(!w.dialog->isDark());
    w.context->ui.setTheme("dark");
    // Checked without waiting: the dialog has to restyle itself within setTheme.
    QVERIFY(w.dialog->isDark());
    const QString darkSurface = "background: " + liro::ui::grey(950).name();
    QVERIFY(w.dialog->styleSheet().contains(darkSurface));
    w.context->ui.setTheme("light");
    QVERIFY(!w.dialog->isDark());
    QVERIFY(!w.dialog->styleSheet().contains(darkSurface));
  }

  void longSnippetsTakeTwoLinesAtMost() {
    Window w;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "lengthy sentence number " + std::to_string(i) + " ";
    w.put(storedDocument("long", "Long read", text, "2090-01-01T08:00:00.000Z"));
    QVERIFY(w.openDialog());
    w.type("lengthy");
    auto* row = w.dialog->resultButtons().front();
    // Leaves out the padding on both sides, so the text is broken at the width the row has for it.
    const QStringList lines = row->snippetLines(row->width() - 2 * QuickSearchResultButton::kPaddingX);
    QCOMPARE(lines.size(), 2);
    // The character is the ellipsis. It marks the cut at the end of the second line, while the
    // first line stays an unchanged start of the snippet.
    QVERIFY(lines.last().endsWith(QChar(0x2026)));
    QVERIFY(row->snippetText().startsWith(lines.first()));
  }

  void shortcutModifierFollowsThePlatform_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("keepCommandApart");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("matches");
    const int ctrl = Qt::ControlModifier;
    const int meta = Qt::MetaModifier;
    QTest::newRow("linux ctrl+k") << "debian Debian GNU/Linux 13" << false << ctrl << int(Qt::Key_K) << true;
    // An extra Shift does not stop the shortcut from matching.
    QTest::newRow("linux ctrl+shift+k") << "debian" << false << (ctrl | int(Qt::ShiftModifier)) << int(Qt::Key_K) << true;
    QTest::newRow("linux k alone") << "debian" << false << 0 << int(Qt::Key_K) << false;
    QTest::newRow("linux ctrl+j") << "debian" << false << ctrl << int(Qt::Key_J) << false;
    QTest::newRow("linux meta+k") << "debian" << false << meta << int(Qt::Key_K) << false;
    // On macOS Qt hands Command over as Control, or as Meta when the app keeps the two apart.
    QTest::newRow("macos command+k") << "macos macOS 14.5" << false << ctrl << int(Qt::Key_K) << true;
    QTest::newRow("macos command apart") << "macos macOS 14.5" << true << meta << int(Qt::Key_K) << true;
    QTest::newRow("macos control apart") << "macos macOS 14.5" << true << ctrl << int(Qt::Key_K) << false;
    // The attribute is set here as well, yet Control still matches: it must count on macOS alone.
    QTest::newRow("other platform keeps control") << "windows" << true << ctrl << int(Qt::Key_K) << true;
  }

  void shortcutModifierFollowsThePlatform() {
    QFETCH(QString, platform);
    QFETCH(bool, keepCommandApart);
    QFETCH(int, modifiers);
    QFETCH(int, key);
    QFETCH(bool, matches);
    // The attribute belongs to the whole application, so it is saved and put back before the
    // comparison; QCOMPARE returns on failure, and a restore after it would be skipped.
    const bool before = QCoreApplication::testAttribute(Qt::AA_MacDontSwapCtrlAndMeta);
    QCoreApplication::setAttribute(Qt::AA_MacDontSwapCtrlAndMeta, keepCommandApart);
    // The event is built but not sent, so the function is judged on its own, with no window or
    // focus involved.
    QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    const bool result = liro::ui::isQuickSearchShortcut(event, platform);
    QCoreApplication::setAttribute(Qt::AA_MacDontSwapCtrlAndMeta, before);
    QCOMPARE(result, matches);
  }

  void textFieldsKeepTheShortcut() {
    QLineEdit line;
    QPlainTextEdit plain;
    QTextEdit rich;
    QTextEdit readOnly;
    readOnly.setReadOnly(true);
    QTextBrowser browser;
    liro::ui::TitleField title;
    liro::ui::BodyEditor body;
    QPushButton button;
    // The widgets are not shown, since their kind and read-only state are enough. QTextBrowser is
    // read-only by default, the body editor is let through although it takes text, and a null
    // pointer, as when nothing has the focus, counts as no text field.
    const std::pair<QWidget*, bool> cases[] = {{&line, true},      {&plain, true},  {&rich, true},
                                               {&title, true},     {&body, false},  {&readOnly, false},
                                               {&browser, false},  {&button, false}, {nullptr, false}};
    for (const auto& [widget, field] : cases) {
      QCOMPARE(liro::ui::isQuickSearchTextField(widget), field);
    }
  }
};

QTEST_MAIN(QuickSearchTest)
#include "test_quick_search.moc"
