// The sidebar's row buttons ("More options" and a folder's "+"), reached with the pointer and
// with the keyboard; storage failures of its operations on the status line; the "Move to…"
// dialog's first choice; the trash rows at the sidebar's widths. Driven through the real window
// offscreen; failures come from the database file itself, which refuses writes through triggers.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <sqlite3.h>

#include <functional>
#include <vector>

#include "desktop_host_fixture.h"
#include "workspace_rows.h"
#include "host/desktop_host.h"
#include "store/database.h"
#include "ui/app_context.h"
#include "ui/eliding_label.h"
#include "ui/main_window.h"
#include "ui/move_to_dialog.h"
#include "ui/workspace_sidebar.h"

using liro::Json;
using workspace_rows::documentRow;
using workspace_rows::folderRow;
using liro::Table;
using liro::TreeItemKind;

namespace {

// A second connection to the same file, so the checks read what is on disk.
std::vector<Json> storedRows(const QString& dataDir, Table table) {
  // The connection lives only for this call and closes on return, so no read lock or cached row of
  // the test carries over to the next check.
  liro::Database database(liro::databaseFilePath(dataDir.toStdString()));
  return database.getAll(table);
}

// Reads one row by id over a fresh connection. A row moved to the trash is still found here,
// because trashing marks the record and leaves it in its table.
std::optional<Json> stored(const QString& dataDir, Table table, const std::string& id) {
  liro::Database database(liro::databaseFilePath(dataDir.toStdString()));
  return database.get(table, id);
}

// From now on the database file refuses every insert, update and delete of documents and
// folders with this message, as a damaged or locked-down store would.
bool refuseWrites(const QString& dataDir, const QString& message) {
  sqlite3* db = nullptr;
  const std::string path = liro::databaseFilePath(dataDir.toStdString());
  // Without the CREATE flag a wrong path makes the open fail, where a default open would quietly
  // make a new empty database and put the triggers there.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, so it has to be closed on this
    // path too. Closing a null handle does nothing.
    sqlite3_close(db);
    return false;
  }
  bool ok = true;
  for (const char* table : {"documents", "folders"}) {
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      // Builds one trigger per table and event, six in all, for example refuse_INSERT_documents.
      // The triggers are part of the file's schema, so they also bind the connection the running
      // application already holds. ABORT undoes the refused statement and passes the message on as
      // the SQLite error text. The message goes into the SQL between single quotes, so it must not
      // contain one itself.
      const std::string sql = std::string("CREATE TRIGGER refuse_") + event + "_" + table + " BEFORE " + event +
                              " ON " + table + " BEGIN SELECT RAISE(ABORT, '" + message.toStdString() + "'); END";
      char* error = nullptr;
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // A trigger that can't be created doesn't end the loop: the others are still tried, each
        // failure is logged, and the caller gets false.
        qWarning("%s", error);
        ok = false;
      }
      // The error text is allocated by SQLite and must go back through its own free, which accepts
      // the null left by a successful call.
      sqlite3_free(error);
    }
  }
  sqlite3_close(db);
  return ok;
}

// Flattens the top level of a menu into strings that can be compared as one list. A separator
// becomes "--", so its position is checked too, and a submenu counts as the one entry with its
// title.
QStringList menuEntries(const QMenu* menu) {
  QStringList entries;
  for (const QAction* action : menu->actions()) entries << (action->isSeparator() ? QString("--") : action->text());
  return entries;
}

QAction* menuAction(const QMenu* menu, const char* name) {
  // The lookup goes by object name and not by the visible text, and it is recursive, so an action
  // owned by a submenu is found as well.
  auto* action = menu->findChild<QAction*>(name);
  if (!action) qWarning("no menu action %s", name);
  return action;
}

// The ways of changing stored documents and folders that the failure test goes through. Each value
// has a case in that test's switch and at least one data row; a new value needs both to be
// exercised.
enum class Operation {
  CreateDocument,
  CreateDocumentInFolder,
  CreateFolder,
  Rename,
  MoveWithDialog,
  Drop,
  TrashDocument,
  TrashFolder,
  Restore,
  Delete,
  EmptyTrash
};

}  // namespace

// Lets the enum travel through a test data column and QFETCH. The macro specialises a Qt template,
// so it has to stand outside the unnamed namespace and before the first use in a column.
Q_DECLARE_METATYPE(Operation)

class SidebarControlsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> dataDir_;
  // Declared after the directory so that default destruction, which runs in reverse order, also
  // takes the host down while its files still exist.
  std::unique_ptr<liro::host::DesktopHost> host_;

  // These accessors go through the host at every call and hold nothing themselves, so they are
  // valid only between init() and cleanup().
  liro::ui::WorkspaceSidebar* sidebar() const { return host_->mainWindow()->sidebar(); }
  liro::ui::AppContext& context() const { return *host_->context(); }
  QString dataDir() const { return dataDir_->path(); }
  QTreeWidget* tree() const { return sidebar()->tree(); }

  // Puts the row straight into the database, past the operations under test, and then has the
  // sidebar read it in. It uses the application's own connection, so it must come before
  // refuseWrites(), whose triggers would refuse it too.
  void seed(Table table, const Json& row) {
    context().database->put(table, row);
    sidebar()->reload();
  }

  // The point is in viewport coordinates, which is why the mouse events are sent to the viewport
  // and not to the tree widget.
  QPoint rowCentre(TreeItemKind kind, const std::string& id) const {
    return tree()->visualItemRect(sidebar()->itemFor(kind, id)).center();
  }

  // Moves the pointer onto the row (from another place first: a move to where the pointer
  // already is reaches nobody).
  void hover(TreeItemKind kind, const std::string& id) {
    QWidget* viewport = tree()->viewport();
    // The detour point is in the middle of the width, two pixels above the bottom edge, below the
    // few rows these tests seed.
    QTest::mouseMove(viewport, QPoint(viewport->width() / 2, viewport->height() - 2));
    QTest::mouseMove(viewport, rowCentre(kind, id));
  }

  // Escape closes the open row menu; the keyboard is back in the tree, not on the button.
  void closeRowMenuWithEscape() {
    QVERIFY(sidebar()->rowMenu());
    QTest::keyClick(sidebar()->rowMenu(), Qt::Key_Escape);
    QTRY_VERIFY(!sidebar()->rowMenu());
    // A window remembers its focus widget even while inactive, so this check works before the
    // window is active again. The application-wide focus widget checked at the end is null without
    // an active window, hence the activation in between.
    QTRY_COMPARE(host_->mainWindow()->focusWidget(), static_cast<QWidget*>(tree()));
    // The offscreen platform may leave no window active once a popup is gone; a desktop keeps it.
    if (QApplication::activeWindow() != host_->mainWindow()) {
      host_->mainWindow()->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(host_->mainWindow()));
    }
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tree()));
  }

  // An eliding label's text() may be the shortened form, depending on the window's width.
  // Comparing the full text keeps the result independent of the layout.
  QString statusText() const {
    QLabel* status = host_->mainWindow()->statusLine();
    if (auto* eliding = dynamic_cast<liro::ui::ElidingLabel*>(status)) return eliding->fullText();
    return status->text();
  }

  // The menu sits right under the button, starting where the button starts, 10 rem wide.
  void verifyMenuUnderMoreButton(QMenu* menu) {
    QToolButton* more = sidebar()->rowMoreButton();
    QVERIFY(menu);
    // The geometry is read only once the menu is shown, since its place and width are not settled
    // before that.
    QTRY_VERIFY(menu->isVisible());
    // 10 rem at 16 pixels per rem.
    QCOMPARE(menu->width(), 160);
    // The point (0, height) is the first one below the button's left edge: a button 24 pixels high
    // at global (300, 200) gives a menu starting at (300, 224).
    QCOMPARE(menu->geometry().topLeft(), more->mapToGlobal(QPoint(0, more->height())));
  }

 private slots:
  // Qt Test runs this before every test function and again for each data row, so each case starts
  // with its own directory, database and window, and triggers left in one file can't reach the
  // next case.
  void init() {
    dataDir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir_->isValid());
    host_ = startHost(dataDir());
    QVERIFY(showActive(*host_));
  }

  void cleanup() {
    // The host goes first because it works on the database inside the directory. Removing the
    // directory while the file is open fails on some platforms.
    host_.reset();
    dataDir_.reset();
  }

  // ---- the row buttons ----------------------------------------------------------------------

  void hoveringARowShowsItsButtons() {
    seed(Table::Folders, folderRow("f1", "Projects"));
    seed(Table::Documents, documentRow("d1", "Plan", nullptr, 1));
    QWidget* viewport = tree()->viewport();
    QVERIFY(sidebar()->rowActions()->isHidden());

    hover(TreeItemKind::Folder, "f1");
    // Waits until the buttons belong to this row. The same button widgets serve all rows, so
    // visibility alone would not tell which row they act on.
    QTRY_COMPARE(sidebar()->rowActionsItem(), sidebar()->itemFor(TreeItemKind::Folder, "f1"));
    QToolButton* more = sidebar()->rowMoreButton();
    QToolButton* plus = sidebar()->rowNewPageButton();
    QVERIFY(more->isVisible() && plus->isVisible());
    QCOMPARE(more->toolTip(), QString("More options"));
    QCOMPARE(plus->toolTip(), QString("New page in folder"));
    QCOMPARE(plus->text(), QString("+"));
    // At the row's right end, inside the row.
    const QRect row = tree()->visualItemRect(sidebar()->itemFor(TreeItemKind::Folder, "f1"));
    const QRect buttons = sidebar()->rowActions()->geometry();
    // Both rectangles are compared in viewport coordinates. On failure the message gives the
    // buttons' position and size, which a plain contains() check would not show.
    QVERIFY2(row.contains(buttons), qPrintable(QString("%1,%2 %3x%4").arg(buttons.x()).arg(buttons.y())
                                                   .arg(buttons.width()).arg(buttons.height())));
    // The right edge must lie within the last 16 pixels: in a viewport 240 wide, right() has to be
    // above 224.
    QVERIFY(buttons.right() > viewport->width() - 16);

    // A document row offers the menu only.
    hover(TreeItemKind::Document, "d1");
    // The pointers taken on the folder row are used again here, which relies on the buttons being
    // moved and hidden between rows rather than built anew.
    QTRY_COMPARE(sidebar()->rowActionsItem(), sidebar()->itemFor(TreeItemKind::Document, "d1"));
    QVERIFY(more->isVisible());
    QVERIFY(!plus->isVisible());
  }

  void plusButtonCreatesAPageInTheFolder() {
    seed(Table::Folders, folderRow("f1", "Projects"));
    hover(TreeItemKind::Folder, "f1");
    QTRY_VERIFY(sidebar()->rowNewPageButton()->isVisible());
    QTest::mouseClick(sidebar()->rowNewPageButton(), Qt::LeftButton);
    // Read without waiting: the click has to create the page and make it current before it
    // returns.
    auto current = context().store->current();
    QVERIFY(current);
    const std::string id = liro::stringMember(*current, "id");
    // Read over the second connection, so it holds only if the page was committed with its folder,
    // not merely shown there.
    QCOMPARE((*stored(dataDir(), Table::Documents, id))["folder_id"], Json("f1"));
    QCOMPARE(context().navigation.currentPath(), "/" + id);
    QTRY_VERIFY(sidebar()->itemFor(TreeItemKind::Document, id));
    QVERIFY(sidebar()->itemFor(TreeItemKind::Folder, "f1")->isExpanded());
  }

  // Qt Test pairs this with the function of the same name without the suffix. The kind is carried
  // as an int, which needs no metatype declaration, and cast back in the test.
  void moreOptionsOpensTheRowMenuUnderTheButton_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("document") << int(TreeItemKind::Document)
                              << QStringList{"Duplicate", "Move to…", "--", "Export", "--", "Move to Trash"};
    QTest::newRow("folder") << int(TreeItemKind::Folder)
                            << QStringList{"Rename", "--", "New Document", "--", "Move to…", "--", "Delete Folder"};
  }
  void moreOptionsOpensTheRowMenuUnderTheButton() {
    QFETCH(int, kind);
    QFETCH(QStringList, entries);
    seed(Table::Folders, folderRow("f1", "Projects"));
    seed(Table::Documents, documentRow("d1", "Plan", nullptr, 1));
    const auto rowKind = static_cast<TreeItemKind>(kind);
    const std::string id = rowKind == TreeItemKind::Folder ? "f1" : "d1";
    hover(rowKind, id);
    QTRY_COMPARE(sidebar()->rowActionsItem(), sidebar()->itemFor(rowKind, id));
    QTest::mouseClick(sidebar()->rowMoreButton(), Qt::LeftButton);
    verifyMenuUnderMoreButton(sidebar()->rowMenu());
    QCOMPARE(menuEntries(sidebar()->rowMenu()), entries);
    // The menu acts on its row.
    if (rowKind == TreeItemKind::Folder) {
      // Triggering the action directly skips the pointer; what matters is that it reaches f1, the
      // row the menu was opened on, which the renaming id then shows.
      menuAction(sidebar()->rowMenu(), "RenameFolder")->trigger();
      QTRY_COMPARE(sidebar()->renamingFolderId(), std::optional<std::string>("f1"));
    } else {
      // Every export format the header offers.
      auto* exportMenu = sidebar()->rowMenu()->findChild<QMenu*>("ExportMenu");
      QVERIFY(exportMenu);
      QCOMPARE(menuEntries(exportMenu), (QStringList{"Word document", "PDF document", "--", "Markdown", "JSON", "HTML",
                                                     "DOCX", "PDF text print-out"}));
      menuAction(sidebar()->rowMenu(), "MoveToTrash")->trigger();
      QTRY_VERIFY(!sidebar()->itemFor(TreeItemKind::Document, "d1"));
      // The row has left the tree but its record must still be in the table, now marked as
      // trashed.
      QVERIFY(liro::isTrashedRecord(*stored(dataDir(), Table::Documents, "d1")));
    }
  }

  void theKeyboardReachesTheRowButtons() {
    seed(Table::Folders, folderRow("f1", "Projects"));
    seed(Table::Documents, documentRow("d1", "Plan", nullptr, 1));
    // The pointer is away from the tree; the keyboard is on the folder row.
    tree()->setFocus(Qt::TabFocusReason);
    tree()->setCurrentItem(sidebar()->itemFor(TreeItemKind::Folder, "f1"));
    // With no hover involved, the buttons have to follow the tree's current item.
    QTRY_COMPARE(sidebar()->rowActionsItem(), sidebar()->itemFor(TreeItemKind::Folder, "f1"));

    // The Menu key opens the row's menu under its button; closing it leaves the keyboard in the tree.
    QTest::keyClick(tree(), Qt::Key_Menu);
    verifyMenuUnderMoreButton(sidebar()->rowMenu());
    QCOMPARE(menuEntries(sidebar()->rowMenu()).first(), QString("Rename"));
    closeRowMenuWithEscape();

    // Tab goes to "More options", then to "+".
    QTest::keyClick(tree(), Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(sidebar()->rowMoreButton()));
    QCOMPARE(sidebar()->rowActionsItem(), sidebar()->itemFor(TreeItemKind::Folder, "f1"));
    QTest::keyClick(sidebar()->rowMoreButton(), Qt::Key_Space);
    verifyMenuUnderMoreButton(sidebar()->rowMenu());
    closeRowMenuWithEscape();

    // Closing the menu put the keyboard back in the tree, so the way to "+" starts there again
    // with a first Tab.
    QTest::keyClick(tree(), Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(sidebar()->rowMoreButton()));
    QTest::keyClick(sidebar()->rowMoreButton(), Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(sidebar()->rowNewPageButton()));
    QTest::keyClick(sidebar()->rowNewPageButton(), Qt::Key_Space);
    // Space on "+" has to do the same as a click: the page becomes current and is stored in f1.
    QTRY_VERIFY(context().store->current());
    const std::string id = liro::stringMember(*context().store->current(), "id");
    QCOMPARE((*stored(dataDir(), Table::Documents, id))["folder_id"], Json("f1"));

    // Shift+F10 on a document row opens its menu.
    tree()->setFocus(Qt::TabFocusReason);
    // The new page changes the tree, so the item is looked up again by id instead of using a
    // pointer from before.
    QTRY_VERIFY(sidebar()->itemFor(TreeItemKind::Document, "d1"));
    tree()->setCurrentItem(sidebar()->itemFor(TreeItemKind::Document, "d1"));
    QTest::keyClick(tree(), Qt::Key_F10, Qt::ShiftModifier);
    verifyMenuUnderMoreButton(sidebar()->rowMenu());
    QCOMPARE(menuEntries(sidebar()->rowMenu()).first(), QString("Duplicate"));
    closeRowMenuWithEscape();
  }

  void theButtonsStayOffAFolderNameBeingEdited() {
    seed(Table::Folders, folderRow("f1", "Projects"));
    hover(TreeItemKind::Folder, "f1");
    QTRY_VERIFY(sidebar()->rowActionsItem());
    sidebar()->beginRename("f1", false);
    QVERIFY(sidebar()->nameField());
    // Checked at once, without a wait: starting the rename must hide the buttons itself, even
    // though the pointer still rests on the row.
    QVERIFY(sidebar()->rowActions()->isHidden());
    // The field stands after the chevron, inside the row.
    const QRect row = tree()->visualItemRect(sidebar()->itemFor(TreeItemKind::Folder, "f1"));
    // The field's position is mapped into the viewport to make it comparable with the item's
    // rectangle, whatever the field's direct parent is.
    const QRect field(sidebar()->nameField()->mapTo(tree()->viewport(), QPoint(0, 0)), sidebar()->nameField()->size());
    QVERIFY(field.left() >= 8 + 12);
    QVERIFY(row.contains(field));
    QTest::keyClick(sidebar()->nameField(), Qt::Key_Escape);
    // The field has to be gone, not just closed for typing, before the next hover can be expected
    // to bring the buttons back.
    QTRY_VERIFY(!tree()->viewport()->findChild<QLineEdit*>());
    hover(TreeItemKind::Folder, "f1");
    QTRY_COMPARE(sidebar()->rowActionsItem(), sidebar()->itemFor(TreeItemKind::Folder, "f1"));
  }

  // ---- storage failures on the status line --------------------------------------------------

  void aFailedOperationIsShownWithTheStorageErrorsText_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("expected");
    // The Korean text says that a conflict occurred while saving data. It is the text expected for
    // any refusal worded "writes refused", whichever operation ran into it.
    const QString conflict = "데이터 저장 중 충돌이 발생했습니다.";
    QTest::newRow("create a page") << Operation::CreateDocument << "writes refused" << conflict;
    QTest::newRow("create a page in a folder") << Operation::CreateDocumentInFolder << "writes refused" << conflict;
    QTest::newRow("create a folder") << Operation::CreateFolder << "writes refused" << conflict;
    QTest::newRow("rename") << Operation::Rename << "writes refused" << conflict;
    // Both the dialog and the drop below move d1, by different routes through the interface, so
    // each has its own row.
    QTest::newRow("move with the dialog") << Operation::MoveWithDialog << "writes refused" << conflict;
    QTest::newRow("reorder by a drop") << Operation::Drop << "writes refused" << conflict;
    QTest::newRow("move to trash") << Operation::TrashDocument << "writes refused" << conflict;
    QTest::newRow("delete folder") << Operation::TrashFolder << "writes refused" << conflict;
    QTest::newRow("restore") << Operation::Restore << "writes refused" << conflict;
    QTest::newRow("delete for good") << Operation::Delete << "writes refused" << conflict;
    QTest::newRow("empty trash") << Operation::EmptyTrash << "writes refused" << conflict;
    // The text is the classified error's, whatever kind it is.
    QTest::newRow("move to trash, store full")
        << Operation::TrashDocument << "disk quota reached" << "저장소 용량이 부족합니다. 오래된 문서를 삭제해주세요.";
  }
  void aFailedOperationIsShownWithTheStorageErrorsText() {
    QFETCH(Operation, operation);
    QFETCH(QString, refusal);
    QFETCH(QString, expected);
    // The data gives every operation something real to change: f1 to rename or delete, f2 as a
    // destination, d1 to move or trash, and d2, already in the trash, to restore or delete.
    seed(Table::Folders, folderRow("f1", "Projects"));
    seed(Table::Folders, folderRow("f2", "Archive", nullptr, 1));
    seed(Table::Documents, documentRow("d1", "Plan", nullptr, 2));
    seed(Table::Documents, documentRow("d2", "Old", nullptr, 0, "2026-01-02T00:00:00.000Z"));
    // The trash has to be open before the operation, since Restore and Delete are pressed in its
    // list.
    sidebar()->setTrashOpen(true);
    // The snapshots are taken after the seeding and before the refusal, so they are the state
    // every failed operation must leave behind.
    const std::vector<Json> folders = storedRows(dataDir(), Table::Folders);
    const std::vector<Json> documents = storedRows(dataDir(), Table::Documents);
    QVERIFY(refuseWrites(dataDir(), refusal));
    // Clears the status line, so an error found there later comes from the operation and not from
    // the setup.
    host_->mainWindow()->showStatus(std::nullopt);

    auto openMenu = [&](TreeItemKind kind, const std::string& id) -> QMenu* {
      hover(kind, id);
      // The QTRY macros return without a value and can't be used in a lambda that returns a
      // pointer. The waits give null on a timeout instead, and the calling case fails on its
      // QVERIFY.
      if (!QTest::qWaitFor([&] { return sidebar()->rowActionsItem() == sidebar()->itemFor(kind, id); })) return nullptr;
      QTest::mouseClick(sidebar()->rowMoreButton(), Qt::LeftButton);
      if (!QTest::qWaitFor([&] { return sidebar()->rowMenu() && sidebar()->rowMenu()->isVisible(); })) return nullptr;
      return sidebar()->rowMenu();
    };
    auto trashButton = [&](const char* name) -> QPushButton* {
      // Takes the first match, which is enough because d2 is the only row in the trash. With more
      // trashed rows the name alone would not say whose button this is.
      for (QPushButton* button : sidebar()->trashList()->findChildren<QPushButton*>(name)) return button;
      return nullptr;
    };

    switch (operation) {
      case Operation::CreateDocument:
        QTest::mouseClick(host_->mainWindow()->findChild<QPushButton*>("NewPageButton"), Qt::LeftButton);
        break;
      case Operation::CreateDocumentInFolder: {
        hover(TreeItemKind::Folder, "f1");
        QTRY_VERIFY(sidebar()->rowNewPageButton()->isVisible());
        QTest::mouseClick(sidebar()->rowNewPageButton(), Qt::LeftButton);
        break;
      }
      case Operation::CreateFolder:
        QTest::mouseClick(host_->mainWindow()->findChild<QPushButton*>("NewFolderButton"), Qt::LeftButton);
        break;
      case Operation::Rename:
        sidebar()->beginRename("f1", false);
        QVERIFY(sidebar()->nameField());
        QTest::keyClicks(sidebar()->nameField(), "Renamed");
        QTest::keyClick(sidebar()->nameField(), Qt::Key_Return);
        break;
      case Operation::MoveWithDialog: {
        QMenu* menu = openMenu(TreeItemKind::Document, "d1");
        QVERIFY(menu);
        menuAction(menu, "MoveDocument")->trigger();
        // The dialog is looked up right after trigger() returns, so this relies on it being opened
        // without blocking. The trash confirmation further down blocks and needs a timer.
        auto* dialog = qobject_cast<liro::ui::MoveToDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->folderList()->setCurrentItem(dialog->entryFor(std::string("f2")));
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        break;
      }
      case Operation::Drop: {
        liro::ui::DropTarget target;
        // Index 0 would put d1, seeded with 2, in another place, so the drop calls for a write.
        // The payload goes directly to applyDrop(), with no drag by the pointer.
        target.insertIndex = 0;
        sidebar()->applyDrop(liro::ui::dragPayloadText(TreeItemKind::Document, "d1", std::nullopt), target);
        break;
      }
      case Operation::TrashDocument: {
        QMenu* menu = openMenu(TreeItemKind::Document, "d1");
        QVERIFY(menu);
        menuAction(menu, "MoveToTrash")->trigger();
        break;
      }
      case Operation::TrashFolder: {
        QMenu* menu = openMenu(TreeItemKind::Folder, "f1");
        QVERIFY(menu);
        menuAction(menu, "DeleteFolder")->trigger();
        break;
      }
      case Operation::Restore:
        QVERIFY(trashButton("TrashRestoreButton"));
        QTest::mouseClick(trashButton("TrashRestoreButton"), Qt::LeftButton);
        break;
      case Operation::Delete:
        QVERIFY(trashButton("TrashDeleteButton"));
        QTest::mouseClick(trashButton("TrashDeleteButton"), Qt::LeftButton);
        break;
      case Operation::EmptyTrash: {
        auto* button = host_->mainWindow()->findChild<QPushButton*>("EmptyTrashButton");
        QVERIFY(button && button->isVisible());
        bool confirmed = false;
        // The click below doesn't return until the message box is closed, so the answer is queued
        // first and runs inside the box's own event loop. Capturing locals by reference works
        // because that happens before the click returns.
        QTimer::singleShot(0, this, [&] {
          QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          QCOMPARE(box->text(), QString("Empty trash? This action cannot be undone."));
          box->button(QMessageBox::Ok)->click();
          // Set last, after the checks on the box and the click on its button; a failed check
          // leaves the lambda early and the flag stays false.
          confirmed = true;
        });
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(confirmed);
        break;
      }
    }
    QTRY_COMPARE(statusText(), expected);
    // The kind is checked besides the text, so the message must be marked as an error and not
    // shown as an ordinary notice.
    QCOMPARE(host_->mainWindow()->statusLine()->property("kind").toString(), QString("error"));
    // Nothing was changed or lost.
    QCOMPARE(storedRows(dataDir(), Table::Folders), folders);
    // Whole rows are compared, so a partial change, such as one field updated or one of several
    // deletes carried out, would show.
    QCOMPARE(storedRows(dataDir(), Table::Documents), documents);
    // The tree must agree with the store: a row taken out before the write was refused has to be
    // back.
    QVERIFY(sidebar()->itemFor(TreeItemKind::Document, "d1"));
    QVERIFY(sidebar()->itemFor(TreeItemKind::Folder, "f1"));
  }

  void aSucceedingOperationShowsNoError() {
    seed(Table::Documents, documentRow("d1", "Plan"));
    host_->mainWindow()->showStatus(std::nullopt);
    QTest::mouseClick(host_->mainWindow()->findChild<QPushButton*>("NewPageButton"), Qt::LeftButton);
    // A current document with the id "default" doesn't count as the result of the click; the wait
    // ends at one with another id.
    QTRY_VERIFY(context().store->current() && liro::stringMember(*context().store->current(), "id") != "default");
    QVERIFY(host_->mainWindow()->statusLine()->property("kind").toString() != "error");
  }

  // ---- "Move to…" -----------------------------------------------------------------------------

  void moveToStartsOnTheWorkspaceRootForReal_data() {
    QTest::addColumn<QString>("confirm");
    QTest::newRow("Move button") << "button";
    QTest::newRow("Enter in the list") << "enter";
    QTest::newRow("down to the folder, Enter") << "down";
  }
  void moveToStartsOnTheWorkspaceRootForReal() {
    QFETCH(QString, confirm);
    seed(Table::Folders, folderRow("f1", "Projects"));
    seed(Table::Documents, documentRow("d1", "Plan", "f1"));
    seed(Table::Documents, documentRow("d0", "Elsewhere", nullptr, 1));
    auto* menu = new QMenu;
    sidebar()->populateItemMenu(*menu, "d0", TreeItemKind::Document);
    menuAction(menu, "MoveDocument")->trigger();
    // The dialog has to outlive the menu it was started from, as with a real menu that is gone
    // once an entry is chosen.
    delete menu;
    auto* dialog = qobject_cast<liro::ui::MoveToDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    QTreeWidget* list = dialog->folderList();
    QTRY_VERIFY(list->hasFocus());
    // What shows as chosen is what is chosen.
    QCOMPARE(list->currentItem(), dialog->entryFor(std::nullopt));
    // Qt keeps the current item and the selection apart: an item can be current without being
    // highlighted. Both must be the root entry, or the list would show one choice and carry out
    // another.
    QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{dialog->entryFor(std::nullopt)});
    QAbstractButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QVERIFY(ok->isEnabled());
    if (confirm == "button") {
      QTest::mouseClick(ok, Qt::LeftButton);
    } else {
      if (confirm == "down") {
        QTest::keyClick(list, Qt::Key_Down);
        // One step down from the root entry reaches f1, the only folder, and the selection has to
        // move along with the current item.
        QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{dialog->entryFor(std::string("f1"))});
      }
      QTest::keyClick(list, Qt::Key_Return);
    }
    QTRY_VERIFY(!QApplication::activeModalWidget());
    auto moved = stored(dataDir(), Table::Documents, "d0");
    if (confirm == "down") {
      QCOMPARE((*moved)["folder_id"], Json("f1"));
    } else {
      // d0 was at the root already, so a null folder would also be found if nothing had happened.
      // The order index going from the seeded 1 to 0 is what shows that the move was carried out.
      QVERIFY((*moved)["folder_id"].is_null());
      QCOMPARE((*moved)["order_index"], Json(0));  // first at the root
    }
  }

  // ---- the trash section ----------------------------------------------------------------------

  void trashRowsFitTheSidebar_data() {
    // Combines two window sizes with sidebar widths from 220 to 360, so the rows are measured both
    // where space is tightest and where it is ample.
    QTest::addColumn<QSize>("window");
    QTest::addColumn<double>("sidebarWidth");
    QTest::newRow("default width, 1024x720") << QSize(1024, 720) << 260.0;
    QTest::newRow("narrowest, 1024x720") << QSize(1024, 720) << 220.0;
    QTest::newRow("default width, 1440x900") << QSize(1440, 900) << 260.0;
    QTest::newRow("widest, 1440x900") << QSize(1440, 900) << 360.0;
  }
  void trashRowsFitTheSidebar() {
    QFETCH(QSize, window);
    QFETCH(double, sidebarWidth);
    host_->mainWindow()->resize(window);
    context().ui.setSidebarWidth(sidebarWidth);
    const std::string longName = "Quarterly planning documents for the whole department";
    seed(Table::Folders, folderRow("t1", longName, nullptr, 0, "2026-01-02T00:00:00.000Z"));
    seed(Table::Documents, documentRow("t2", "Old", nullptr, 0, "2026-01-02T00:00:00.000Z"));
    // A second long name that differs from the folder's, so the exact comparison further down
    // picks out the folder's label alone.
    seed(Table::Documents, documentRow("t3", longName + " (final)", nullptr, 0, "2026-01-02T00:00:00.000Z"));
    sidebar()->setTrashOpen(true);
    QListWidget* list = sidebar()->trashList();
    QTRY_VERIFY(list->isVisible());
    // The measurements below mean something only once the new width has reached the layout.
    QTRY_COMPARE(sidebar()->width(), int(sidebarWidth));
    const auto buttons = list->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 6);  // Restore and Delete on each of the three rows
    // Laid out: every row is placed in the list.
    for (QPushButton* button : buttons) QTRY_VERIFY(button->isVisible());
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    // A hidden scroll bar could still have content beyond the edge. A maximum of 0 says there is
    // nothing to scroll to.
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    QWidget* viewport = list->viewport();
    for (QPushButton* button : buttons) {
      // Each button sits inside a row's widget, so its position is mapped to the list's viewport
      // before the two are compared.
      const QRect shown(button->mapTo(viewport, QPoint(0, 0)), button->size());
      QVERIFY2(viewport->rect().contains(shown),
               qPrintable(QString("%1 at %2..%3 of %4").arg(button->text()).arg(shown.left()).arg(shown.right())
                              .arg(viewport->width())));
      // Rules out a fit gained by squeezing the buttons below the size their text needs; the name
      // has to give way instead.
      QVERIFY(button->width() >= button->minimumSizeHint().width());
    }
    // Long names are cut, with the whole name in the tool tip.
    bool cut = false;
    for (auto* label : list->findChildren<liro::ui::ElidingLabel*>("TrashItemLabel")) {
      if (label->fullText().toStdString() == longName) {
        // An eliding label's text() is what it displays, so a difference from the full text means
        // the name was shortened.
        cut = label->text() != label->fullText();
        QCOMPARE(label->toolTip(), label->fullText());
      }
    }
    // Also fails when no label with the long name was found, since the flag then never changes.
    QVERIFY(cut);
    // The "Folders" and "Documents" labels are headings in the text colour, not greyed-out entries
    // one could pick.
    QStringList headings;
    for (int row = 0; row < list->count(); ++row) {
      QListWidgetItem* item = list->item(row);
      // Items without text of their own are the trashed rows, which are drawn by widgets; what
      // remains are the headings.
      if (item->text().isEmpty()) continue;
      headings << item->text();
      // Enabled keeps the normal text colour, while the missing selectable flag keeps the heading
      // from being picked.
      QVERIFY(item->flags().testFlag(Qt::ItemIsEnabled));
      QVERIFY(!item->flags().testFlag(Qt::ItemIsSelectable));
    }
    QCOMPARE(headings, (QStringList{"Folders", "Documents"}));
  }
};

// Supplies main() with a QApplication and runs the private slots as tests. The include after it
// brings in moc's output, needed here because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_MAIN(SidebarControlsTest)
#include "test_sidebar_controls.moc"
