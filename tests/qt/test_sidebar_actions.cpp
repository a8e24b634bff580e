// The sidebar's naming of folders and its item menus (duplicate, move, export), driven through the
// real window offscreen; results are checked on disk through a second database connection and in
// the downloads folder.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "desktop_host_fixture.h"
#include "workspace_rows.h"
#include "export/export.h"
#include "host/desktop_host.h"
#include "store/database.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/main_window.h"
#include "ui/move_to_dialog.h"
#include "ui/title_field.h"
#include "ui/workspace_sidebar.h"

using liro::Json;
using workspace_rows::documentRow;
using workspace_rows::folderRow;
using liro::Table;
using liro::TreeItemKind;

namespace {

// A second connection to the same file, so the checks read what is on disk.
std::optional<Json> stored(const QString& dataDir, Table table, const std::string& id) {
  // Opened anew for each call and closed on return. A row that has been deleted comes back as
  // nullopt, which is how the naming tests see that a folder is gone.
  liro::Database database(liro::databaseFilePath(dataDir.toStdString()));
  return database.get(table, id);
}

// Searches submenus as well, so an export entry is found from the top menu. The warning names a
// missing entry; null is left for the caller to check.
QAction* menuAction(QMenu& menu, const char* name) {
  auto* action = menu.findChild<QAction*>(name);
  if (!action) qWarning("no menu action %s", name);
  return action;
}

// The three ways to leave the name field, carried out by endNaming. Enter and loss of focus commit
// what was typed, Escape drops it.
enum class Ending { Enter, FocusAway, Escape };

}  // namespace

// Lets the enum be a column of a test's data table and be read back with QFETCH.
Q_DECLARE_METATYPE(Ending)

class SidebarActionsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> dataDir_;
  std::unique_ptr<QTemporaryDir> downloads_;
  // Uses both directories, so cleanup takes it down before them. It is declared last, which gives
  // the same order if the members are destroyed by the class itself.
  std::unique_ptr<liro::host::DesktopHost> host_;

  // Reaches through host_, so this and context() are usable only between init and cleanup.
  liro::ui::WorkspaceSidebar* sidebar() const { return host_->mainWindow()->sidebar(); }
  liro::ui::AppContext& context() const { return *host_->context(); }
  QString dataDir() const { return dataDir_->path(); }
  QString downloads() const { return downloads_->path(); }

  // Puts rows in as another process would, then lets the sidebar show them.
  void seed(Table table, const Json& row) {
    // Written straight to the database, past the store, so the row is as given and the open
    // document is not touched. Reloading at once means itemFor finds the new row on the next line
    // of a test.
    context().database->put(table, row);
    sidebar()->reload();
  }

  // Clicks an empty place of the tree: focus leaves the name field for the tree.
  void clickEmptyTreeArea() {
    QWidget* viewport = sidebar()->tree()->viewport();
    // Four pixels from the left and bottom edges of the viewport, which is empty as long as the
    // tree has too few rows to reach down there. The viewport is the target because it, not the
    // tree widget, receives the mouse events.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(4, viewport->height() - 4));
  }

  // The keys go to whichever widget has the focus, not to a field passed in. A test therefore also
  // fails when the name field has lost the focus, and something must have the focus when this is
  // called.
  void endNaming(Ending ending) {
    switch (ending) {
      case Ending::Enter:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        break;
      case Ending::Escape:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        break;
      case Ending::FocusAway:
        clickEmptyTreeArea();
        break;
    }
  }

 private slots:
  void init() {
    // The fault this file guards against showed as this warning.
    QTest::failOnWarning(QRegularExpression("closeEditor called with an editor"));
    dataDir_ = std::make_unique<QTemporaryDir>();
    downloads_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir_->isValid() && downloads_->isValid());
    // Has to be set before the host starts, since the context gets its downloads folder then; the
    // comparison below confirms that it arrived.
    qputenv("LIRO_DOWNLOADS_DIR", downloads().toUtf8());
    host_ = startHost(dataDir());
    QCOMPARE(QString::fromStdString(context().downloadsDir), downloads());
    // Keyboard focus needs an active window, and the naming tests compare the focus widget.
    QVERIFY(showActive(*host_));
  }

  void cleanup() {
    // The host goes first so that nothing is still using the database or the downloads folder when
    // the directories are deleted.
    host_.reset();
    dataDir_.reset();
    downloads_.reset();
  }

  // ---- naming a new folder ------------------------------------------------------------------

  void newFolderIsNamedByTypingRightAway_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("expectedName");  // empty: the folder is gone
    // Blanks are cut at both ends and kept inside: "  Projects 2026  " is stored as "Projects
    // 2026".
    QTest::newRow("enter, trimmed") << "  Projects 2026  " << Ending::Enter << "Projects 2026";
    QTest::newRow("focus loss commits") << "Notes" << Ending::FocusAway << "Notes";
    QTest::newRow("enter on an empty field removes it") << "" << Ending::Enter << "";
    QTest::newRow("focus loss with blanks removes it") << "   " << Ending::FocusAway << "";
    QTest::newRow("escape removes it") << "Draft" << Ending::Escape << "";
  }
  void newFolderIsNamedByTypingRightAway() {
    QFETCH(QString, typed);
    QFETCH(Ending, ending);
    QFETCH(QString, expectedName);
    auto* button = host_->mainWindow()->findChild<QPushButton*>("NewFolderButton");
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    // The field opens on its own, focused and empty, with the placeholder.
    QTRY_VERIFY(sidebar()->nameField() && sidebar()->nameField()->hasFocus());
    // Taken while the field is open. After endNaming nameField() is null, so this pointer must not
    // be used beyond that call.
    QLineEdit* field = sidebar()->nameField();
    QCOMPARE(QApplication::focusWidget(), field);
    QCOMPARE(field->text(), QString());
    QCOMPARE(field->placeholderText(), QString("New Folder"));
    // The id is read while naming is under way, because it is needed afterwards to look for the
    // row on disk.
    const std::string folderId = *sidebar()->renamingFolderId();
    QVERIFY(!context().ui.state().pendingFolderId);
    // The folder is already a stored row before it has a name, so giving up the naming has to
    // delete it and not merely close the field.
    QVERIFY(stored(dataDir(), Table::Folders, folderId));

    QTest::keyClicks(QApplication::focusWidget(), typed);
    QCOMPARE(field->text(), typed);
    endNaming(ending);
    QVERIFY(!sidebar()->isRenaming());
    auto folder = stored(dataDir(), Table::Folders, folderId);
    if (expectedName.isEmpty()) {
      // Blank text and Escape both end here: a new folder without a name is not kept.
      QVERIFY(!folder);
      // The row is gone from disk straight away, while the tree may catch up a little later, hence
      // the wait.
      QTRY_VERIFY(!sidebar()->itemFor(TreeItemKind::Folder, folderId));
    } else {
      QVERIFY(folder);
      QCOMPARE(QString::fromStdString(liro::stringMember(*folder, "name")), expectedName);
      QTRY_COMPARE(sidebar()->itemFor(TreeItemKind::Folder, folderId)->text(0), expectedName);
      // A committed name ends the provisional state. From then on the folder behaves like the
      // existing ones in the rename test below, where an emptied field keeps the old name.
      QVERIFY(!context().workspace->isProvisionalFolder(folderId));
    }
    QVERIFY(!sidebar()->nameField());
  }

  // ---- renaming an existing folder ----------------------------------------------------------

  void existingFolderIsRenamedFromMenuF2AndDoubleClick_data() {
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("expectedName");
    // Each way to start a rename runs once with Enter; the rows after the loop spread the other
    // endings over the three starts.
    for (const char* trigger : {"menu", "F2", "double-click"}) {
      QTest::addRow("%s, enter", trigger) << trigger << " Archive " << Ending::Enter << "Archive";
    }
    QTest::newRow("menu, focus loss") << "menu" << "Later" << Ending::FocusAway << "Later";
    // The opposite of a new folder: an empty or blank name leaves an existing folder as it was.
    QTest::newRow("menu, empty keeps the name") << "menu" << "" << Ending::Enter << "Old name";
    QTest::newRow("F2, blanks keep the name") << "F2" << "  " << Ending::FocusAway << "Old name";
    QTest::newRow("double-click, escape keeps the name") << "double-click" << "Other" << Ending::Escape << "Old name";
  }
  void existingFolderIsRenamedFromMenuF2AndDoubleClick() {
    QFETCH(QString, trigger);
    QFETCH(QString, typed);
    QFETCH(Ending, ending);
    QFETCH(QString, expectedName);
    // A stored folder, not one made with the button, so it never was provisional.
    seed(Table::Folders, folderRow("f1", "Old name"));
    auto* tree = sidebar()->tree();
    QTreeWidgetItem* item = sidebar()->itemFor(TreeItemKind::Folder, "f1");
    QVERIFY(item);
    if (trigger == "menu") {
      QMenu menu;
      sidebar()->populateItemMenu(menu, "f1", TreeItemKind::Folder);
      QAction* rename = menuAction(menu, "RenameFolder");
      QVERIFY(rename);
      QCOMPARE(rename->text(), QString("Rename"));
      rename->trigger();
    } else if (trigger == "F2") {
      // F2 acts on the current item of the tree, so both the focus and the current item have to be
      // set first.
      tree->setFocus();
      tree->setCurrentItem(item);
      QTest::keyClick(tree, Qt::Key_F2);
    } else {
      // What a real double-click delivers: press, release, double-click, release.
      const QPoint row = tree->visualItemRect(item).center();
      QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row);
      QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, row);
      QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, row);
    }
    QLineEdit* field = sidebar()->nameField();
    QVERIFY(field);
    QCOMPARE(sidebar()->renamingFolderId(), std::optional<std::string>("f1"));
    // The focus may arrive after the field has been created, so it is waited for before any key is
    // sent.
    QTRY_COMPARE(QApplication::focusWidget(), field);
    QCOMPARE(field->text(), QString("Old name"));
    QCOMPARE(field->selectedText(), QString("Old name"));  // typing replaces it

    // Typing an empty string sends no keys and would leave "Old name" in place. Backspace deletes
    // the selected text, so the field is really empty.
    if (typed.isEmpty()) {
      QTest::keyClick(field, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(QApplication::focusWidget(), typed);
    }
    QCOMPARE(field->text(), typed);
    endNaming(ending);
    QVERIFY(!sidebar()->isRenaming());
    auto folder = stored(dataDir(), Table::Folders, "f1");
    QVERIFY(folder);
    // For the blank and Escape rows this is "Old name", so it also shows that nothing was written
    // over it.
    QCOMPARE(QString::fromStdString(liro::stringMember(*folder, "name")), expectedName);
    QTRY_COMPARE(sidebar()->itemFor(TreeItemKind::Folder, "f1")->text(0), expectedName);
  }

  void namingSurvivesDatabaseChangesAndBlocksDragging() {
    seed(Table::Folders, folderRow("f1", "Old name"));
    QTreeWidgetItem* item = sidebar()->itemFor(TreeItemKind::Folder, "f1");
    // Establishes that the folder can be dragged at all, so the check below proves that the naming
    // is what blocks it.
    QVERIFY(liro::ui::WorkspaceTreeWidget::isDraggable(item));
    sidebar()->beginRename("f1", false);
    QLineEdit* field = sidebar()->nameField();
    QVERIFY(field);
    // While the field is open the folder must stay put, since dragging it would move the row out
    // from under the editor.
    QVERIFY(!liro::ui::WorkspaceTreeWidget::isDraggable(sidebar()->itemFor(TreeItemKind::Folder, "f1")));
    QTest::keyClicks(field, "Half");
    // Writes elsewhere while the field is open (an import, another process) reach the observers.
    context().database->put(Table::Documents, documentRow("d-new", "Arrived meanwhile"));
    // Together with the document above, this gives the sidebar two changes to react to, one for
    // each table, while the field is open.
    context().database->put(Table::Folders, folderRow("f2", "Also new"));
    // Gives queued notifications time to run, so that a refresh of the tree, if one came, would
    // happen before the checks.
    QTest::qWait(30);
    // The same pointer means the field was left alone, not closed and rebuilt with the same text.
    QCOMPARE(sidebar()->nameField(), field);
    QCOMPARE(QApplication::focusWidget(), field);
    // Continues where the typing stopped: "Half" and " done" make "Half done". Had the field been
    // reset or its text selected again, the stored name would differ.
    QTest::keyClicks(field, " done");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(QString::fromStdString(liro::stringMember(*stored(dataDir(), Table::Folders, "f1"), "name")),
             QString("Half done"));
    // The tree catches up once the naming is over, and the folder can move again.
    QTRY_VERIFY(sidebar()->itemFor(TreeItemKind::Document, "d-new"));
    // No wait of its own: the refresh that showed the document brings the folder as well.
    QVERIFY(sidebar()->itemFor(TreeItemKind::Folder, "f2"));
    QVERIFY(liro::ui::WorkspaceTreeWidget::isDraggable(sidebar()->itemFor(TreeItemKind::Folder, "f1")));
  }

  void startingAnotherRenameCommitsTheOpenOne() {
    seed(Table::Folders, folderRow("f1", "One"));
    seed(Table::Folders, folderRow("f2", "Two", nullptr, 1));
    // The old name starts out selected, so typing "First" replaces "One" and is not added to it.
    sidebar()->beginRename("f1", false);
    QTest::keyClicks(sidebar()->nameField(), "First");
    // No Enter and no click in between: opening the second field is itself what commits the first.
    sidebar()->beginRename("f2", false);
    QCOMPARE(sidebar()->renamingFolderId(), std::optional<std::string>("f2"));
    QCOMPARE(QString::fromStdString(liro::stringMember(*stored(dataDir(), Table::Folders, "f1"), "name")),
             QString("First"));
    // Escape drops the second rename alone; "First" was already on disk by then.
    QTest::keyClick(sidebar()->nameField(), Qt::Key_Escape);
    QCOMPARE(QString::fromStdString(liro::stringMember(*stored(dataDir(), Table::Folders, "f2"), "name")),
             QString("Two"));
  }

  // ---- duplicate ------------------------------------------------------------------------------

  void duplicateStoresACopyAfterTheOriginalAndOpensIt() {
    seed(Table::Folders, folderRow("f1", "Projects"));
    seed(Table::Documents, documentRow("d1", "Plan", "f1", 0));
    seed(Table::Documents, documentRow("d2", "Next", "f1", 1));
    sidebar()->openDocument("d1");
    auto* editor = host_->mainWindow()->editor();
    // The title must not be typed before d1 is loaded, or it would go to the document that was
    // open before.
    QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>("d1"));
    // An edit still waiting for its save goes into the copy.
    editor->titleField()->setFocus();
    editor->titleField()->selectAll();
    QTest::keyClicks(editor->titleField(), "Plan B");

    QMenu menu;
    sidebar()->populateItemMenu(menu, "d1", TreeItemKind::Document);
    QAction* duplicate = menuAction(menu, "DuplicateDocument");
    QVERIFY(duplicate && duplicate->isEnabled());
    // The results are read right after this without waiting for a worker, unlike those of the
    // exports.
    duplicate->trigger();

    auto current = context().store->current();
    QVERIFY(current);
    const std::string copyId = liro::stringMember(*current, "id");
    QVERIFY(copyId != "d1" && copyId.size() == 36);
    // Navigation follows the copy, so the address and the open document agree.
    QCOMPARE(context().navigation.currentPath(), "/" + copyId);
    QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>(copyId));
    auto copy = stored(dataDir(), Table::Documents, copyId);
    QVERIFY(copy);
    // Built from the title just typed and not from the stored "Plan", which shows that the edit
    // was taken up before the copy was made.
    QCOMPARE(QString::fromStdString(liro::stringMember(*copy, "title")), QString("Plan B (copy)"));
    QCOMPARE((*copy)["folder_id"], Json("f1"));
    QCOMPARE((*copy)["body_json"], (*stored(dataDir(), Table::Documents, "d1"))["body_json"]);
    // The waiting edit is saved to the original too, without the suffix.
    QCOMPARE(QString::fromStdString(liro::stringMember(*stored(dataDir(), Table::Documents, "d1"), "title")),
             QString("Plan B"));
    // d1, its copy, d2.
    QCOMPARE((*stored(dataDir(), Table::Documents, "d1"))["order_index"], Json(0));
    QCOMPARE((*copy)["order_index"], Json(1));
    // d2 began at 1 and moves up to 2 to make room for the copy directly after d1.
    QCOMPARE((*stored(dataDir(), Table::Documents, "d2"))["order_index"], Json(2));
  }

  // ---- move to ------------------------------------------------------------------------------

  void moveToDialogMovesADocumentIntoAFolderAndBackToTheRoot() {
    seed(Table::Folders, folderRow("f1", "Projects"));
    seed(Table::Folders, folderRow("f2", "Inner", "f1"));
    seed(Table::Documents, documentRow("d1", "Plan", nullptr, 3));
    seed(Table::Documents, documentRow("d0", "Other", nullptr, 1));

    // Runs the dialog from menu to OK for one target; nullopt stands for the workspace root. The
    // same steps serve both directions of the move.
    auto chooseAndAccept = [&](const std::optional<std::string>& folderId) {
      QMenu menu;
      sidebar()->populateItemMenu(menu, "d1", TreeItemKind::Document);
      QAction* move = menuAction(menu, "MoveDocument");
      QVERIFY(move && move->isEnabled());
      // Returns with the dialog already open, so the test can go on and operate it. A call that
      // blocked until the dialog closed would never get to the next line.
      move->trigger();
      auto* dialog = qobject_cast<liro::ui::MoveToDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      QVERIFY(dialog->isModal());
      auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
      QTreeWidget* list = dialog->folderList();
      // The root is chosen to begin with.
      QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{dialog->entryFor(std::nullopt)});
      QVERIFY(ok->isEnabled());
      QCOMPARE(list->topLevelItem(0)->text(0), QString("Workspace root"));
      QVERIFY(dialog->entryFor(std::string("f2")));
      // The list keeps the nesting of the folders: f2 is offered beneath f1.
      QCOMPARE(dialog->entryFor(std::string("f2"))->parent(), dialog->entryFor(std::string("f1")));
      list->setCurrentItem(dialog->entryFor(folderId));
      QVERIFY(ok->isEnabled());
      QTest::mouseClick(ok, Qt::LeftButton);
      // Waits until the dialog has gone, so that the next round's activeModalWidget can't return
      // this one.
      QTRY_VERIFY(!QApplication::activeModalWidget());
    };

    chooseAndAccept(std::string("f2"));
    auto moved = stored(dataDir(), Table::Documents, "d1");
    QCOMPARE((*moved)["folder_id"], Json("f2"));
    // f2 is empty, and the moved document gets -1 there in place of the 3 it had. The folder test
    // below sees the same when b goes into the empty d.
    QCOMPARE((*moved)["order_index"], Json(-1));
    chooseAndAccept(std::nullopt);
    moved = stored(dataDir(), Table::Documents, "d1");
    QVERIFY((*moved)["folder_id"].is_null());
    QCOMPARE((*moved)["order_index"], Json(0));  // first at the root, the others renumbered after it
    // d0 was stored with 1, so a move to the root rewrites other rows as well as the one that
    // moved.
    QCOMPARE((*stored(dataDir(), Table::Documents, "d0"))["order_index"], Json(3));
    QTRY_COMPARE(sidebar()->tree()->indexOfTopLevelItem(sidebar()->itemFor(TreeItemKind::Document, "d1")), 0);
  }

  void moveToDialogForAFolderLeavesOutItsSubtreeAndCancelChangesNothing() {
    // A chain of a, b and c, with d beside a. Moving b then has an allowed parent, a forbidden
    // child and a fresh target.
    seed(Table::Folders, folderRow("a", "A"));
    seed(Table::Folders, folderRow("b", "B", "a"));
    seed(Table::Folders, folderRow("c", "C", "b"));
    seed(Table::Folders, folderRow("d", "D", nullptr, 1));

    // Returns the dialog and leaves the checking to the caller, because QVERIFY's plain return
    // doesn't fit a lambda that returns a pointer.
    auto open = [&]() -> liro::ui::MoveToDialog* {
      QMenu menu;
      sidebar()->populateItemMenu(menu, "b", TreeItemKind::Folder);
      QAction* move = menuAction(menu, "MoveFolder");
      if (!move) return nullptr;
      move->trigger();
      return qobject_cast<liro::ui::MoveToDialog*>(QApplication::activeModalWidget());
    };
    auto* dialog = open();
    QVERIFY(dialog);
    QVERIFY(dialog->entryFor(std::nullopt));
    // The present parent stays in the list even though choosing it would not change the parent.
    QVERIFY(dialog->entryFor(std::string("a")));
    QVERIFY(dialog->entryFor(std::string("d")));
    // Neither the folder nor anything below it may be a target: putting b into c would make a loop
    // cut off from the root.
    QVERIFY(!dialog->entryFor(std::string("b")));
    QVERIFY(!dialog->entryFor(std::string("c")));
    dialog->folderList()->setCurrentItem(dialog->entryFor(std::string("d")));
    // A different folder is selected before cancelling, so the check on disk would notice if the
    // selection alone took effect.
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE((*stored(dataDir(), Table::Folders, "b"))["parent_id"], Json("a"));

    dialog = open();
    QVERIFY(dialog);
    dialog->folderList()->setCurrentItem(dialog->entryFor(std::string("d")));
    // Accepts in code, without a click on OK; the document test above goes through the button.
    dialog->accept();
    auto b = stored(dataDir(), Table::Folders, "b");
    QCOMPARE((*b)["parent_id"], Json("d"));
    QCOMPARE((*b)["order_index"], Json(-1));
    QCOMPARE((*stored(dataDir(), Table::Folders, "c"))["parent_id"], Json("b"));  // comes along
    // The first half guards the second: until the tree has refreshed, itemFor may find nothing.
    QTRY_VERIFY(sidebar()->itemFor(TreeItemKind::Folder, "b") &&
                sidebar()->itemFor(TreeItemKind::Folder, "b")->parent() == sidebar()->itemFor(TreeItemKind::Folder, "d"));
  }

  // ---- export ------------------------------------------------------------------------------

  void exportWritesNumberedDownloadsAndRecordsTheHistory_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("contentStart");
    // The start of the file is enough to tell the formats apart. Markdown and HTML show the body's
    // text, while DOCX and PDF show the marks their file types begin with.
    QTest::newRow("markdown") << "ExportMarkdown" << "markdown" << "md" << QByteArray("Body of d1");
    QTest::newRow("json") << "ExportJson" << "json" << "json" << QByteArray("{\n  \"type\": \"doc\",");
    QTest::newRow("html") << "ExportHtml" << "html" << "html" << QByteArray("<p>Body of d1</p>");
    QTest::newRow("docx") << "ExportDocx" << "docx" << "docx" << QByteArray("PK\x03\x04");
    QTest::newRow("pdf") << "ExportPdf" << "pdf" << "pdf" << QByteArray("%PDF-");
  }
  void exportWritesNumberedDownloadsAndRecordsTheHistory() {
    QFETCH(QString, action);
    QFETCH(QString, format);
    QFETCH(QString, extension);
    QFETCH(QByteArray, contentStart);
    seed(Table::Documents, documentRow("d1", "Q1: plan"));
    QVERIFY(context().store->current());
    // d1 is exported without being opened. The id of the document that is open is kept, to compare
    // at the end.
    const std::string openId = liro::stringMember(*context().store->current(), "id");
    QVERIFY(openId != "d1");
    QSignalSpy status(sidebar(), &liro::ui::WorkspaceSidebar::statusMessage);

    // The colon becomes a hyphen, and the second round finds the first name taken, so it gets "
    // (1)" before the extension.
    const QStringList expectedNames{"Q1- plan." + extension, "Q1- plan (1)." + extension};
    // The menu is built anew in each round, as a second right-click would do.
    for (int round = 0; round < 2; ++round) {
      QMenu menu;
      sidebar()->populateItemMenu(menu, "d1", TreeItemKind::Document);
      QAction* entry = menuAction(menu, action.toUtf8().constData());
      QVERIFY(entry && entry->isEnabled());
      entry->trigger();
      QTRY_COMPARE(status.count(), round + 1);  // the file is built on the worker thread
      QFile file(QDir(downloads()).filePath(expectedNames[round]));
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
      QVERIFY2(file.readAll().startsWith(contentStart), qPrintable(file.fileName()));
      // Counted again after the file was read, to catch a second message for the same export.
      QCOMPARE(status.count(), round + 1);
      QCOMPARE(status.at(round).at(0).toString(), "Exported: " + expectedNames[round]);
      QCOMPARE(status.at(round).at(1).toBool(), false);
    }
    // Hidden files are counted too, so a temporary file left behind by the writing would show.
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // The history is in the stored document; the open document stays the open one.
    auto document = stored(dataDir(), Table::Documents, "d1");
    const Json& meta = (*document)["meta_json"];
    QCOMPARE(meta["export_history"].size(), std::size_t(2));
    // The history keeps the name without the number: the second export was written as "Q1- plan
    // (1)" but is recorded as "Q1- plan", like the first.
    QCOMPARE(meta["last_export"]["file_name"], Json("Q1- plan." + extension.toStdString()));
    QCOMPARE(meta["last_export"]["format"], Json(format.toStdString()));
    QCOMPARE(meta["export_history"][1]["file_name"], Json("Q1- plan." + extension.toStdString()));
    QCOMPARE(liro::stringMember(*context().store->current(), "id"), openId);
  }

  void exportOfTheOpenDocumentSavesPendingEditsAndItsHistory() {
    seed(Table::Documents, documentRow("d1", "Draft"));
    sidebar()->openDocument("d1");
    auto* editor = host_->mainWindow()->editor();
    QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>("d1"));
    editor->titleField()->setFocus();
    editor->titleField()->selectAll();
    QTest::keyClicks(editor->titleField(), "Final");
    QMenu menu;
    sidebar()->populateItemMenu(menu, "d1", TreeItemKind::Document);
    menuAction(menu, "ExportMarkdown")->trigger();
    // The file is named after the title that was typed but not yet saved, so the edit must have
    // been taken in before the export began.
    QTRY_VERIFY(QFile::exists(QDir(downloads()).filePath("Final.md")));
    auto document = stored(dataDir(), Table::Documents, "d1");
    QCOMPARE(QString::fromStdString(liro::stringMember(*document, "title")), QString("Final"));
    QCOMPARE((*document)["meta_json"]["last_export"]["file_name"], Json("Final.md"));
    // The document in memory has to carry the history as well as the stored one; otherwise a later
    // save of the open document could write it away.
    QCOMPARE((*context().store->current())["meta_json"]["last_export"]["file_name"], Json("Final.md"));
  }

  void aFailedExportIsReportedAndRecordsNothing() {
    seed(Table::Documents, documentRow("d1", "Plan"));
    // The downloads place is taken by a file, so nothing can be written there.
    const QString blocked = QDir(downloads()).filePath("not-a-folder");
    QFile file(blocked);
    // Opening for writing creates the file, and no folder or file can then be made beneath that
    // path.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Changed after the host has started, so the folder is read from the context when the export
    // runs.
    context().downloadsDir = blocked.toStdString();
    QSignalSpy status(sidebar(), &liro::ui::WorkspaceSidebar::statusMessage);
    QMenu menu;
    sidebar()->populateItemMenu(menu, "d1", TreeItemKind::Document);
    menuAction(menu, "ExportHtml")->trigger();
    QTRY_COMPARE(status.count(), 1);
    // Only the beginning is fixed; the rest is the reason, which can vary with the system.
    QVERIFY2(status.at(0).at(0).toString().startsWith("Export failed: "), qPrintable(status.at(0).at(0).toString()));
    QCOMPARE(status.at(0).at(1).toBool(), true);
    // The failure leaves the document's metadata without a last export, so the history lists no
    // file that was never written.
    QVERIFY(!(*stored(dataDir(), Table::Documents, "d1"))["meta_json"].contains("last_export"));
  }
};

QTEST_MAIN(SidebarActionsTest)
#include "test_sidebar_actions.moc"
