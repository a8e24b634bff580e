// The real main window, offscreen: documents, typing and saving, the tree, trash and the theme.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QListWidget>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QMenu>
#include <QWidgetAction>
#include <QtTest>

#include "desktop_host_fixture.h"
#include "host/desktop_host.h"
#include "store/database.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/editor/body_editor.h"
#include "ui/title_field.h"
#include "ui/document_preview.h"
#include "ui/main_window.h"
#include "ui/workspace_sidebar.h"

using liro::Json;

namespace {
// A second connection to the same file, so the check reads what is on disk.
std::optional<Json> storedDocument(const QString& dataDir, const std::string& id) {
  // The connection lives only for this call, so a result shows the row as it was at that moment. A
  // test that wants to see a later write has to call again.
  liro::Database database(liro::databaseFilePath(dataDir.toStdString()));
  return database.get(liro::Table::Documents, id);
}
}  // namespace

// Each slot starts its own host on its own temporary directory, so no test depends on what another
// one stored. The directory is declared before the host in each of them, because locals are
// destroyed in reverse order: the host has to be gone before its data folder is removed.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A fresh data directory is enough to get a loaded editor: the checks run right after the start
  // without waiting, and the document must already be a row on disk, not just text in the window.
  void startsOnTheWelcomeDocument() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto* editor = host->mainWindow()->editor();
    QVERIFY(editor);
    QCOMPARE(editor->loadedDocumentId(), std::optional<std::string>("default"));
    QVERIFY(!editor->titleField()->text().isEmpty());
    QVERIFY(storedDocument(dir.path(), "default").has_value());
  }

  // Runs two hosts in turn on one directory. The first saves once through the delay and once
  // through closing; the second has only the stored row to load from.
  void typedTextIsSavedAndComesBackAfterARestart() {
    QTemporaryDir dir;
    // Declared outside the block because the id is still needed once the first host is gone.
    std::string id;
    {
      auto host = startHost(dir.path());
      auto* window = host->mainWindow();
      host->context()->workspace->createDocument();
      auto current = host->context()->store->current();
      QVERIFY(current);
      id = liro::stringMember(*current, "id");
      auto* editor = window->editor();
      // Typing has to wait for this, or the keys would reach the editor before it holds the new
      // document.
      QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>(id));
      QTest::keyClicks(editor->titleField(), "Plan");
      QTest::keyClick(editor->titleField(), Qt::Key_Return);  // on into the body
      QVERIFY(editor->titleField()->text() == "Plan");
      auto* body = editor->bodyEditor();
      // The markers are typed like any other text, and the editor turns them into structure: "# "
      // makes a level 1 heading and "- " a bullet list. Return inside the list opens the next
      // item, which is why "second" needs no marker of its own.
      QTest::keyClicks(body, "# Goals");
      QTest::keyClick(body, Qt::Key_Return);
      QTest::keyClicks(body, "- First line of the body");
      QTest::keyClick(body, Qt::Key_Return);
      QTest::keyClicks(body, "second");
      // The save runs when the delay runs out, however late a loaded machine lets it.
      QTRY_VERIFY_WITH_TIMEOUT(!editor->debouncer().isPending(), 60000);
      // The text is compared as a whole string, so the order of the keys counts too. The empty
      // paragraph at the end was not typed; the editor keeps it after the list.
      const std::string expected =
          R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Goals"}]},)"
          R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text",)"
          R"("text":"First line of the body"}]}]},{"type":"listItem","content":[{"type":"paragraph","content":[{"type":)"
          R"("text","text":"second"}]}]}]},{"type":"paragraph"}]})";
      auto stored = storedDocument(dir.path(), id);
      QVERIFY(stored);
      QCOMPARE(QString::fromStdString(liro::stringMember(*stored, "title")), QString("Plan"));
      QCOMPARE(QString::fromStdString(liro::stringifyJson((*stored)["body_json"])), QString::fromStdString(expected));

      // A later edit is flushed when the window closes, before the delay runs out (it is held
      // past the test, so only the close can save it).
      editor->debouncer().setDelay(24 * 60 * 60 * 1000);
      // The cursor still stands behind "second", so this extends the second list item.
      QTest::keyClicks(body, " and more");
      QVERIFY(editor->debouncer().isPending());
      // Shows that the edit is not on disk yet; without this check the one after the close would
      // prove nothing.
      QVERIFY(liro::stringifyJson((*storedDocument(dir.path(), id))["body_json"]).find("second and more") == std::string::npos);
      window->close();
    }
    auto stored = storedDocument(dir.path(), id);
    QVERIFY(stored);
    QVERIFY(liro::stringifyJson((*stored)["body_json"]).find("second and more") != std::string::npos);

    auto host = startHost(dir.path());
    // The restarted window is sent to the document by its route, and the load is then awaited as
    // before.
    host->context()->navigation.push(liro::documentRoute(id));
    auto* editor = host->mainWindow()->editor();
    QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>(id));
    QCOMPARE(editor->titleField()->text(), QString("Plan"));
    // Plain text carries no heading or bullet marks. Four blocks give three line breaks, and the
    // last one stands before the empty closing paragraph.
    QCOMPARE(editor->bodyEditor()->toPlainText(), QString("Goals\nFirst line of the body\nsecond and more\n"));
  }

  void trashEntryIsRedAndTrashesTheOpenDocument() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto docId = host->context()->workspace->createDocument();
    QVERIFY(docId);
    QTRY_COMPARE(host->mainWindow()->editor()->loadedDocumentId(), docId);
    QMenu menu;
    // The menu is filled but never shown; triggering the action directly is enough to run the
    // entry.
    host->mainWindow()->sidebar()->populateItemMenu(menu, *docId, liro::TreeItemKind::Document);
    auto* trash = menu.findChild<QWidgetAction*>("MoveToTrash");
    QVERIFY(trash);
    QCOMPARE(trash->text(), QString("Move to Trash"));
    // A property that was never set reads as an invalid QVariant, whose toBool() is false, so a
    // missing mark fails here as well.
    QVERIFY(trash->defaultWidget()->property("destructive").toBool());
    trash->trigger();
    QCOMPARE(host->context()->navigation.currentPath(), std::string(liro::kDefaultRoute));
    auto stored = storedDocument(dir.path(), *docId);
    QVERIFY(stored);
    // Trashing keeps the row in the documents table and marks it through trashed_at, so the lookup
    // by id still finds it.
    QVERIFY(!(*stored)["trashed_at"].is_null());
  }

  void openingAnotherDocumentSavesPendingEdits() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto* window = host->mainWindow();
    auto first = host->context()->workspace->createDocument();
    QVERIFY(first);
    auto* editor = window->editor();
    QTRY_COMPARE(editor->loadedDocumentId(), first);
    // Inserted through a cursor on the document, without key events; a change made this way must
    // start the save delay too.
    QTextCursor(editor->bodyEditor()->document()).insertText("typed just before switching");
    QVERIFY(editor->debouncer().isPending());
    window->sidebar()->openDocument("default");
    // Compared without waiting: the switch happens inside openDocument, and the old document's
    // text must be on disk by the time it returns, not when the delay would have run out.
    QCOMPARE(editor->loadedDocumentId(), std::optional<std::string>("default"));
    auto stored = storedDocument(dir.path(), *first);
    QVERIFY(stored);
    QVERIFY(liro::stringifyJson((*stored)["body_json"]).find("typed just before switching") != std::string::npos);
  }

  void droppingADocumentIntoAFolderMovesIt() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto& workspace = *host->context()->workspace;
    auto folderId = workspace.createFolder();
    QVERIFY(folderId);
    QCOMPARE(workspace.renameFolder(*folderId, "Projects"), liro::WorkspaceOutcome::Done);
    auto docId = workspace.createDocument();
    QVERIFY(docId);
    auto* sidebar = host->mainWindow()->sidebar();
    // The folder and document were made through the workspace, so the tree is rebuilt here to be
    // sure that itemFor finds the folder's row.
    sidebar->reload();
    auto* tree = sidebar->tree();
    QTreeWidgetItem* folderItem = sidebar->itemFor(liro::TreeItemKind::Folder, *folderId);
    QVERIFY(folderItem);
    QRect rect = tree->visualItemRect(folderItem);
    // The middle of a folder row means "into this folder", so the target carries the folder's id.
    auto target = tree->dropTargetAt(rect.center());
    QVERIFY(target && target->insideFolder);
    QCOMPARE(*target->insideFolder, *folderId);

    // The upper quarter of the folder row inserts before it instead.
    auto before = tree->dropTargetAt(QPoint(rect.center().x(), rect.top() + 1));
    QVERIFY(before && !before->insideFolder);

    // The three events only borrow this object, so it has to outlive the last of them and is
    // deleted by the test itself.
    auto* mime = new QMimeData;
    mime->setText(liro::ui::dragPayloadText(liro::TreeItemKind::Document, *docId, std::nullopt));
    // Enter, move and drop are sent in the order a real drag gives them, and to the viewport,
    // because that is the widget of a scroll area that receives drag events.
    QDragEnterEvent enter(rect.center(), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    QDragMoveEvent move(rect.center(), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    QVERIFY(tree->currentDropTarget() && tree->currentDropTarget()->insideFolder);
    QDropEvent drop(QPointF(rect.center()), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    auto stored = storedDocument(dir.path(), *docId);
    QVERIFY(stored);
    QCOMPARE((*stored)["folder_id"], Json(*folderId));
    // The item is looked up again on each try, so the check does not rely on the pointer taken
    // before the drop.
    QTRY_VERIFY(sidebar->itemFor(liro::TreeItemKind::Folder, *folderId)->isExpanded());
    delete mime;
  }

  void trashAndRestoreThroughTheTrashSection() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto& workspace = *host->context()->workspace;
    auto docId = workspace.createDocument();
    QVERIFY(docId);
    auto* sidebar = host->mainWindow()->sidebar();
    QCOMPARE(workspace.trashDocument(*docId), liro::WorkspaceOutcome::Done);
    // Only the start of the label is compared, so whatever follows the count does not matter.
    QTRY_VERIFY(sidebar->trashToggle()->text().startsWith("Trash (1)"));
    QVERIFY(sidebar->itemFor(liro::TreeItemKind::Document, *docId) == nullptr);
    sidebar->setTrashOpen(true);
    QListWidget* list = sidebar->trashList();
    QPushButton* restore = nullptr;
    // One document is in the trash, so the first "Restore" button found belongs to it. Rows
    // without a widget of their own give null from itemWidget and are passed over.
    for (int i = 0; i < list->count() && !restore; ++i) {
      if (QWidget* row = list->itemWidget(list->item(i))) {
        for (auto* button : row->findChildren<QPushButton*>()) {
          if (button->text() == "Restore") restore = button;
        }
      }
    }
    QVERIFY(restore);
    QTest::mouseClick(restore, Qt::LeftButton);
    QTRY_VERIFY(sidebar->trashToggle()->text().startsWith("Trash (0)"));
    QVERIFY(sidebar->itemFor(liro::TreeItemKind::Document, *docId) != nullptr);
  }

  void themeToggleIsRestoredOnTheNextStart() {
    QTemporaryDir dir;
    {
      // The first host ends with this block, so the dark theme seen after the second start can
      // only come from what was stored.
      auto host = startHost(dir.path());
      QCOMPARE(host->context()->ui.state().theme, std::string("light"));
      auto* toggle = host->mainWindow()->findChild<QToolButton*>("ThemeToggle");
      QVERIFY(toggle);
      QTest::mouseClick(toggle, Qt::LeftButton);
      QCOMPARE(host->context()->ui.state().theme, std::string("dark"));
      QCOMPARE(host->mainWindow()->centralWidget()->property("class").toString(), QString("dark"));
    }
    auto host = startHost(dir.path());
    QCOMPARE(host->context()->ui.state().theme, std::string("dark"));
    QCOMPARE(host->mainWindow()->centralWidget()->property("class").toString(), QString("dark"));
    host->context()->ui.toggleTheme();
    // The toggle writes the setting at once; no restart or close is needed for it to be stored.
    QCOMPARE(host->context()->settings->getItem("liro-theme"), std::optional<std::string>("light"));
  }

  void previewRendersOnlyWhenTheBodyChanges() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto& store = *host->context()->store;
    host->context()->workspace->createDocument();
    auto* preview = host->mainWindow()->preview();
    store.setTitle("Preview title");
    store.setBodyJson(liro::parseJson(
        R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Hello <script>alert(1)</script>"}]}]})"));
    // Called directly so that the checks below need not wait for a refresh to come by itself.
    preview->refresh();
    QVERIFY(preview->toPlainText().contains("Preview title"));
    QVERIFY(preview->toPlainText().contains("Hello <script>alert(1)</script>"));  // shown as text
    // The text must show the tag while the page's HTML must not contain it, so the body has to be
    // escaped on its way into the page.
    QVERIFY(!preview->pageHtml().contains("<script>"));
    // Taken as a baseline because only the difference matters. With a count of 2 here, the new
    // title leaves it at 2, the hidden body change too, and showing the preview again makes it 3.
    const int renders = preview->bodyRenderCount();
    store.setTitle("Another title");
    preview->refresh();
    QCOMPARE(preview->bodyRenderCount(), renders);
    QVERIFY(preview->toPlainText().contains("Another title"));

    // While only the editor shows, the preview waits and catches up when it is shown.
    host->context()->ui.setViewMode("editor");
    QVERIFY(preview->isHidden());
    store.setBodyJson(liro::parseJson(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Later"}]}]})"));
    // Runs the event loop for a moment, so that a render queued by the change would have its
    // chance to show up in the count.
    QTest::qWait(20);
    QCOMPARE(preview->bodyRenderCount(), renders);
    host->context()->ui.setViewMode("split");
    QTRY_COMPARE(preview->bodyRenderCount(), renders + 1);
    QVERIFY(preview->toPlainText().contains("Later"));
  }

  void viewModesShowTheirPanes() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto* window = host->mainWindow();
    auto& ui = host->context()->ui;
    ui.setViewMode("editor");
    // isVisibleTo asks whether the pane would show if the window did, so the test holds whether or
    // not the window itself is on screen.
    QVERIFY(window->editor()->isVisibleTo(window) && !window->preview()->isVisibleTo(window));
    ui.setViewMode("preview");
    QVERIFY(!window->editor()->isVisibleTo(window) && window->preview()->isVisibleTo(window));
    ui.setViewMode("split");
    QVERIFY(window->editor()->isVisibleTo(window) && window->preview()->isVisibleTo(window));
  }

  void splitDividerIsClampedAndStacksOnNarrowWindows() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto* window = host->mainWindow();
    auto& ui = host->context()->ui;
    ui.setViewMode("split");
    window->resize(1440, 900);
    // The drag and the sizes below need a real layout, so the window is shown and awaited first.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* split = window->findChild<QSplitter*>("EditorPreviewSplit");
    QVERIFY(split);
    QTRY_COMPARE(split->orientation(), Qt::Horizontal);
    // Dragging the divider far to the left stops at a quarter of the width.
    QSplitterHandle* handle = split->handle(1);
    QVERIFY(handle->isEnabled());
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Half the width is far more than the limit allows: from the middle, a ratio of 0.5 would fall
    // to about 0, so ending on exactly 0.25 shows the clamp.
    QTest::mouseMove(handle, grip - QPoint(split->width() / 2, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(split->width() / 2, 0));
    QTRY_COMPARE(ui.state().splitRatio, 0.25);
    // Two pixels are left for rounding: with a split 1200 px wide, the first pane may measure 298
    // to 302.
    QVERIFY(std::abs(split->sizes().value(0) - split->width() / 4) <= 2);
    // At 1024 px the panes stack, half and half, and the divider does not move.
    window->resize(1024, 720);
    QTRY_COMPARE(split->orientation(), Qt::Vertical);
    QVERIFY(!split->handle(1)->isEnabled());
    // The sizes are heights now. They come out equal although the ratio was just dragged to 0.25,
    // so that ratio does not apply while stacked; one pixel is allowed for an odd height.
    QVERIFY(std::abs(split->sizes().value(0) - split->sizes().value(1)) <= 1);
    window->resize(1440, 900);
    QTRY_COMPARE(split->orientation(), Qt::Horizontal);
  }

  void printsTheDocumentToAPdf() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    host->context()->workspace->createDocument();
    host->context()->store->setTitle("Printed 문서");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("out.pdf"));
    // The printer is handed in ready to write to a file, so no print dialog is involved.
    host->mainWindow()->printDocument(printer);
    QFile pdf(dir.filePath("out.pdf"));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    // A PDF file begins with these five bytes, so this tells real output from an empty or foreign
    // file.
    QVERIFY(pdf.read(5) == "%PDF-");
    // The test sets no margins itself; the 16 mm on every side have to be put on the printer by
    // printDocument.
    QCOMPARE(printer.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(16, 16, 16, 16));
  }

  void sidebarCollapsesToARailAndFloatsOnNarrowWindows() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto* window = host->mainWindow();
    auto* sidebar = window->sidebar();
    auto& ui = host->context()->ui;
    ui.setSidebarCollapsed(true);
    QCOMPARE(sidebar->width(), 48);
    QVERIFY(window->findChild<QToolButton*>("OpenSidebar")->isVisibleTo(window));
    ui.setSidebarCollapsed(false);
    ui.setSidebarWidth(340);
    QCOMPARE(sidebar->width(), 340);

    // Narrow mode is set directly, without resizing the window. It collapses the sidebar by
    // itself, and collapsed then means hidden altogether, not the 48 px rail.
    sidebar->setNarrow(true);
    QVERIFY(ui.state().sidebarCollapsed);
    QVERIFY(!sidebar->isVisibleTo(window));
    ui.setSidebarCollapsed(false);
    // The width of 340 set above gives way to 320 while the sidebar floats.
    QCOMPARE(sidebar->width(), 320);
    QWidget* backdrop = window->findChild<QWidget*>("SidebarBackdrop");
    QVERIFY(backdrop && backdrop->isVisibleTo(window));
    // Clicked close to the right edge, clear of a sidebar floating at the left; the click must
    // collapse the sidebar and take the backdrop away with it.
    QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(backdrop->width() - 5, 10));
    QVERIFY(ui.state().sidebarCollapsed);
    QVERIFY(!backdrop->isVisibleTo(window));
    sidebar->setNarrow(false);
    // The backdrop click left the sidebar collapsed, so it is opened explicitly before its place
    // in the wide layout is checked.
    ui.setSidebarCollapsed(false);
    QVERIFY(sidebar->isVisibleTo(window));
  }

  void statusLineElidesAndListsIssues() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    liro::ui::StatusMessage message{"error", std::string(120, 'x'), {}};
    for (int i = 0; i < 5; ++i) message.issues.push_back({"path" + std::to_string(i), "problem " + std::to_string(i)});
    host->mainWindow()->showStatus(message);
    QLabel* status = host->mainWindow()->statusLine();
    // U+2026 is the ellipsis: the 120 characters are too long for the line and must be cut at the
    // end.
    QVERIFY(status->text().endsWith(QChar(0x2026)));
    // One line for each issue and nothing else; a heading or a closing line break would make the
    // split give 6 parts.
    QCOMPARE(status->toolTip().split('\n').size(), 5);
    QVERIFY(status->toolTip().startsWith("path0: problem 0"));
    QCOMPARE(status->property("kind").toString(), QString("error"));
  }
};

// Supplies main with a QApplication and runs the private slots in the order they are declared. The
// moc file has to be included below because the Q_OBJECT class is defined in this source file, not
// in a header.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
