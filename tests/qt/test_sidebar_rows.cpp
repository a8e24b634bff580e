// The sidebar follows a save or a retitling of one document by updating that row alone, and the
// row it shows is the one a rebuild would show; changes of the tree's shape still rebuild it.
// Deep folder chains are built and torn down without recursion.
#include <QApplication>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <vector>

#include "desktop_host_fixture.h"
#include "workspace_rows.h"
#include "store/database.h"
#include "store/workspace.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/main_window.h"
#include "ui/title_field.h"
#include "ui/workspace_sidebar.h"

using liro::Json;
using workspace_rows::documentRow;
using workspace_rows::folderRow;
using liro::Table;
using liro::TreeItemKind;
using liro::ui::WorkspaceTreeWidget;

namespace {

// Everything a row shows, in tree order: depth, kind, id, parent, text, tooltip, weight, and
// whether it is expanded and current.
QStringList snapshot(QTreeWidget* tree) {
  QStringList rows;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    const QTreeWidgetItem* item = *it;
    int depth = 0;
    for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent()) ++depth;
    rows << QString("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                .arg(depth)
                .arg(item->data(0, WorkspaceTreeWidget::kKindRole).toString())
                .arg(item->data(0, WorkspaceTreeWidget::kIdRole).toString())
                .arg(item->data(0, WorkspaceTreeWidget::kParentRole).toString())
                .arg(item->text(0))
                .arg(item->toolTip(0))
                .arg(item->font(0).weight())
                .arg(item->isExpanded() ? "expanded" : "collapsed")
                .arg(tree->currentItem() == item ? "current" : "-");
  }
  return rows;
}

}  // namespace

class SidebarRowsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> dataDir_;
  std::unique_ptr<liro::host::DesktopHost> host_;

  liro::ui::WorkspaceSidebar* sidebar() const { return host_->mainWindow()->sidebar(); }
  liro::ui::AppContext& context() const { return *host_->context(); }
  liro::ui::DocumentEditorView* editor() const { return host_->mainWindow()->editor(); }

  // Two root documents, a folder (expanded) holding two more, and a nested folder.
  void seedWorkspace() {
    context().database->put(Table::Folders, std::vector<Json>{folderRow("f", "Projects", nullptr, 1),
                                                              folderRow("g", "Nested", "f", 2)});
    context().database->put(Table::Documents,
                            std::vector<Json>{documentRow("a", "Alpha", nullptr, 0), documentRow("b", "Beta", "f", 0),
                                              documentRow("c", "Gamma", "f", 1), documentRow("d", "Delta", nullptr, 2)});
    QCoreApplication::processEvents();
    sidebar()->reload();
    QTreeWidgetItem* folder = sidebar()->itemFor(TreeItemKind::Folder, "f");
    QVERIFY(folder);
    folder->setExpanded(true);
  }

  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

 private slots:
  void init() {
    dataDir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir_->isValid());
    host_ = startHost(dataDir_->path());
    host_->mainWindow()->resize(1280, 800);
    host_->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(host_->mainWindow()));
    seedWorkspace();
  }

  void cleanup() {
    host_.reset();
    dataDir_.reset();
  }

  void titleEditsAndSavesUpdateOneRowLikeARebuild() {
    sidebar()->openDocument("b");
    settle();
    QCOMPARE(editor()->loadedDocumentId(), std::optional<std::string>("b"));
    QTreeWidgetItem* row = sidebar()->itemFor(TreeItemKind::Document, "b");
    QVERIFY(row);
    const int builds = sidebar()->treeBuildCount();

    // Typed into the title: the row follows each keystroke, before anything is stored.
    auto* title = editor()->titleField();
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, "Renamed");
    settle();
    QCOMPARE(row->text(0), QString("Renamed"));
    QCOMPARE(row->toolTip(0), QString("Renamed"));
    QCOMPARE(liro::stringMember(context().database->get(Table::Documents, "b").value(), "title"), std::string("Beta"));

    // The save stores it; the row stays the same row.
    editor()->flushPendingSave();
    settle();
    QCOMPARE(liro::stringMember(context().database->get(Table::Documents, "b").value(), "title"),
             std::string("Renamed"));
    QCOMPARE(sidebar()->itemFor(TreeItemKind::Document, "b"), row);
    QCOMPARE(row->text(0), QString("Renamed"));

    // A cleared title shows as "Untitled", typed and saved.
    title->selectAll();
    QTest::keyClick(title, Qt::Key_Backspace);
    settle();
    QCOMPARE(row->text(0), QString("Untitled"));
    editor()->flushPendingSave();
    settle();

    // Another document's row rewritten where it stands (retitled by another window, say).
    Json other = context().database->get(Table::Documents, "d").value();
    other["title"] = "Delta two";
    context().database->put(Table::Documents, other);
    settle();
    QCOMPARE(sidebar()->itemFor(TreeItemKind::Document, "d")->text(0), QString("Delta two"));

    QCOMPARE(sidebar()->treeBuildCount(), builds);

    // What the rows show now is exactly what a rebuild shows.
    const QStringList shown = snapshot(sidebar()->tree());
    sidebar()->reload();
    QCOMPARE(sidebar()->treeBuildCount(), builds + 1);
    QCOMPARE(snapshot(sidebar()->tree()), shown);
    QVERIFY(shown.contains(QString("1|doc|b|f|Untitled|Untitled|%1|collapsed|current").arg(QFont::Normal)));
  }

  void changesOfShapeRebuildTheTree_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("create") << "create";
    QTest::newRow("move into a folder") << "move";
    QTest::newRow("reorder") << "reorder";
    QTest::newRow("trash") << "trash";
    QTest::newRow("restore") << "restore";
    QTest::newRow("delete") << "delete";
    QTest::newRow("new folder") << "folder";
  }
  void changesOfShapeRebuildTheTree() {
    QFETCH(QString, change);
    auto& workspace = *context().workspace;
    if (change == "restore" || change == "delete") {
      workspace.trashDocument("d");
      settle();
    }
    const int builds = sidebar()->treeBuildCount();
    if (change == "create") workspace.createDocument();
    else if (change == "move") workspace.moveDocToFolder("a", std::string("g"));
    else if (change == "reorder") workspace.reorderMixed(TreeItemKind::Document, "d", std::nullopt, 0);
    else if (change == "trash") workspace.trashDocument("a");
    else if (change == "restore") workspace.restoreDocument("d");
    else if (change == "delete") workspace.deleteDocument("d");
    else if (change == "folder") workspace.createFolder();
    settle();
    QVERIFY(sidebar()->treeBuildCount() > builds);
    const QStringList shown = snapshot(sidebar()->tree());
    sidebar()->reload();
    QCOMPARE(snapshot(sidebar()->tree()), shown);
  }

  // A chain of folders a few thousand deep, each inside the one before, with a document at the
  // bottom: built in order, rebuilt and torn down without running out of stack.
  void deepFolderChainIsBuiltAndFreed() {
    constexpr int kDepth = 4000;
    std::vector<Json> folders;
    folders.reserve(kDepth);
    for (int i = 0; i < kDepth; ++i) {
      folders.push_back(folderRow("deep-" + std::to_string(i), "Level " + std::to_string(i),
                                  i == 0 ? Json(nullptr) : Json("deep-" + std::to_string(i - 1)), 10));
    }
    context().database->put(Table::Folders, folders);
    context().database->put(Table::Documents, documentRow("bottom", "At the bottom", "deep-" + std::to_string(kDepth - 1)));
    settle();
    sidebar()->reload();
    QTreeWidgetItem* item = sidebar()->itemFor(TreeItemKind::Folder, "deep-0");
    QVERIFY(item);
    QVERIFY(!item->parent());
    for (int i = 1; i < kDepth; ++i) {
      QCOMPARE(item->childCount(), 1);
      item = item->child(0);
      QCOMPARE(item->text(0), QString("Level %1").arg(i));
      QCOMPARE(item, sidebar()->itemFor(TreeItemKind::Folder, "deep-" + std::to_string(i)));
    }
    QCOMPARE(item->childCount(), 1);
    QCOMPARE(item->child(0), sidebar()->itemFor(TreeItemKind::Document, "bottom"));
    QCOMPARE(item->child(0)->data(0, WorkspaceTreeWidget::kParentRole).toString(),
             QString("deep-%1").arg(kDepth - 1));
    sidebar()->reload();  // frees the chain and builds it again
    QVERIFY(sidebar()->itemFor(TreeItemKind::Document, "bottom"));
    host_.reset();  // and frees it with the window
  }
};

QTEST_MAIN(SidebarRowsTest)
#include "test_sidebar_rows.moc"
