// The left column: the live workspace tree (folders and documents, drag and drop, rename), the
// trash section, and the frame that collapses to a rail or resizes by its edge.
#pragma once

#include <QFrame>
#include <QMenu>
#include <QPointer>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "export/export.h"
#include "store/storage_errors.h"
#include "store/workspace.h"
#include "ui/app_context.h"

class QLabel;
class QLineEdit;
class QStyledItemDelegate;
class QListWidget;
class QPushButton;
class QToolButton;
class QWidget;
class QVBoxLayout;

namespace liro::ui {

class ExportCommand;
class MoveToDialog;
struct MoveDestination;

// Where a drop in the tree would go.
struct DropTarget {
  long long insertIndex = 0;
  std::optional<std::string> parentId;
  std::optional<std::string> insideFolder;
  int indicatorY = 0;
};

// The data type that marks a drag of a tree item (besides its DragPayload text).
inline constexpr const char* kTreeItemMimeType = "application/x-liro-tree-item";

// The DragPayload text: {"type":"doc"|"folder","id":...,"parentId":...|null}.
QString dragPayloadText(TreeItemKind kind, const std::string& id, const std::optional<std::string>& parentId);

class WorkspaceTreeWidget : public QTreeWidget {
  Q_OBJECT
 public:
  static constexpr int kKindRole = Qt::UserRole + 1;
  static constexpr int kIdRole = Qt::UserRole + 2;
  static constexpr int kParentRole = Qt::UserRole + 3;

  explicit WorkspaceTreeWidget(QWidget* parent = nullptr);
  // The drop target for a pointer position in viewport coordinates, or none outside the rows.
  std::optional<DropTarget> dropTargetAt(const QPoint& viewportPos) const;
  const std::optional<DropTarget>& currentDropTarget() const { return dropTarget_; }
  // False for a folder whose name is being edited: it stays where it is.
  static bool isDraggable(const QTreeWidgetItem* item);

 signals:
  void payloadDropped(const QString& payload, const liro::ui::DropTarget& target);
  // F2 on the current row.
  void renameRequested(QTreeWidgetItem* item);
  // The row's menu was asked for: from the keyboard (the Menu key, Shift+F10) with a null
  // position, or by a right-click at that global position.
  void rowMenuRequested(QTreeWidgetItem* item, const QPoint& globalPos);
  // A row is being dragged (true) or the drag ended (false).
  void draggingChanged(bool dragging);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Rows draw their own chevron or dot at their level's indent (see the row delegate).
  void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<DropTarget> dropTarget_;
};

class WorkspaceSidebar : public QFrame {
  Q_OBJECT
 public:
  explicit WorkspaceSidebar(AppContext& context, QWidget* parent = nullptr);
  ~WorkspaceSidebar() override;

  WorkspaceTreeWidget* tree() const { return tree_; }
  // Re-reads the tree and the trash from the database.
  void reload();
  // How many times the tree was built anew (a document saved or retitled only updates its row).
  int treeBuildCount() const { return treeBuilds_; }
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Applies a drop of a DragPayload text at the target (what the tree does on drop).
  void applyDrop(const QString& payload, const DropTarget& target);
  void openDocument(const std::string& id);
  // Starts naming a folder in place; `isNew` marks a folder just made with "Folder". A name
  // being edited in another folder is committed first.
  void beginRename(const std::string& folderId, bool isNew);
  // Ends the naming with the typed text (Enter, or the field lost focus): a trimmed name is
  // stored; an empty one removes a new folder and leaves an existing one as it was.
  void commitRename();
  // Ends the naming without storing it (Escape): a new folder is removed.
  void cancelRename();
  bool isRenaming() const { return renaming_.has_value(); }
  const std::optional<std::string>& renamingFolderId() const { return renaming_; }
  // The name field while a folder is being named, else null.
  QLineEdit* nameField() const;
  // Stores a copy of the document right after it and opens the copy.
  void duplicateDocument(const std::string& id);
  // Opens the "Move to…" dialog for the item (window-modal, it moves the item when accepted);
  // null when the item is no longer in the live tree.
  MoveToDialog* openMoveDialog(TreeItemKind kind, const std::string& id);
  // Moves the item into the folder, or first at the root, as a drop there would.
  void moveItem(TreeItemKind kind, const std::string& id, const MoveDestination& destination);
  // Exports the document in the format into the Downloads folder under a name no file there has
  // yet, records the export in the document and reports on the status line, through the window's
  // shared export command.
  void exportDocument(const std::string& id, ExportFormat format);
  void setExportCommand(ExportCommand* command) { exportCommand_ = command; }
  void emptyTrashAfterConfirmation();
  void setTrashOpen(bool open);
  QToolButton* trashToggle() const { return trashToggle_; }
  QListWidget* trashList() const { return trashList_; }
  QTreeWidgetItem* itemFor(TreeItemKind kind, const std::string& id) const;

  // The buttons shown on the row under the pointer, or on the current row while the keyboard is
  // in the tree: "More options" (the row's menu) and, on folders, "+" (a new page in the folder).
  QWidget* rowActions() const { return rowActions_; }
  QToolButton* rowMoreButton() const { return rowMore_; }
  QToolButton* rowNewPageButton() const { return rowNewPage_; }
  // The row the buttons are on, or null while they are hidden.
  QTreeWidgetItem* rowActionsItem() const;
  // Opens the row's menu under its "More options" button (globalPos null) or at a position.
  void showRowMenu(QTreeWidgetItem* item, const QPoint& globalPos = QPoint());
  // The row menu while it is open, else null.
  QMenu* rowMenu() const { return rowMenu_.data(); }
  // Creates a document in the folder (none: the root) and opens it.
  void createDocumentIn(const std::optional<std::string>& folderId);

 signals:
  void statusMessage(const QString& text, bool isError);
  // Emitted before an action that may replace the open document, so pending edits are saved.
  void aboutToChangeDocument();

 private:
  void buildHeader(QVBoxLayout* layout);
  void buildTrash(QVBoxLayout* layout);
  void populateTree(const WorkspaceTree& tree);
  void populateTrash(const WorkspaceTree& tree);
  void buildRowActions();
  // Puts the row buttons on the row they belong to now (or hides them).
  void updateRowActions();
  // Runs workspace operations; a storage failure recorded meanwhile is shown on the status line
  // with its message (the outermost call reports, once).
  void reportingFailures(const std::function<void()>& operation);
 public:
  // Fills the context menu of a tree item (a document or a folder).
  void populateItemMenu(QMenu& menu, const std::string& id, TreeItemKind kind);

 private:
  void scheduleReload();
  // A stored change of some rows of the table: rows rewritten where they stand are updated in
  // place, anything else rebuilds the tree.
  void tableChanged(TreeItemKind kind, const TableChange& change);
  // Brings the rows waiting for an update up to date with their stored rows (rebuilding the tree
  // when one of them is not in it as it was).
  void updatePendingRows();
  // The shown name of a tree row: the open document's title as it is being edited, else the
  // stored label.
  QString rowLabel(const TreeItem& item) const;
  void setRowLabel(QTreeWidgetItem* item, const QString& label);
  // Shows the open document's title in its row as it is typed.
  void followCurrentTitle(const DocumentStoreState& state);
  // Deletes every row from the deepest up, so that no deep folder chain is freed recursively.
  void clearTree();
  // Takes the name field away and leaves the renaming state; returns the field's text.
  QString endRename();
  void trashDocumentFromMenu(const std::string& id);
  void trashFolderFromMenu(const std::string& id);
  bool currentDocumentInFolders(const std::string& folderId);

  AppContext& context_;
  WorkspaceTreeWidget* tree_ = nullptr;
  QWidget* expanded_ = nullptr;
  QWidget* rail_ = nullptr;
  QWidget* resizeHandle_ = nullptr;
  QToolButton* trashToggle_ = nullptr;
  QPushButton* emptyTrash_ = nullptr;
  QListWidget* trashList_ = nullptr;
  QLabel* trashEmpty_ = nullptr;
  bool trashOpen_ = false;
  bool reloadPending_ = false;
  bool rowUpdatePending_ = false;
  std::set<std::pair<TreeItemKind, std::string>> pendingRows_;
  std::unordered_map<std::string, QTreeWidgetItem*> documentRows_;
  std::unordered_map<std::string, QTreeWidgetItem*> folderRows_;
  std::uint64_t shownRevision_ = 0;
  int treeBuilds_ = 0;
  bool narrow_ = false;
  std::set<std::string> expandedFolders_;
  std::optional<std::string> renaming_;
  bool renamingNew_ = false;
  QPointer<QLineEdit> nameField_;
  SubscriptionId documentsObserver_ = 0;
  SubscriptionId foldersObserver_ = 0;
  int uiObserver_ = 0;
  int storeObserver_ = 0;
  std::optional<std::string> selectedId_;
  ExportCommand* exportCommand_ = nullptr;  // the window's, or the sidebar's own
  QWidget* rowActions_ = nullptr;
  QToolButton* rowMore_ = nullptr;
  QToolButton* rowNewPage_ = nullptr;
  QStyledItemDelegate* rowDelegate_ = nullptr;
  // The row under the pointer and the row the buttons are on, by kind and id (rows are rebuilt).
  std::optional<std::pair<TreeItemKind, std::string>> hoveredRow_;
  std::optional<std::pair<TreeItemKind, std::string>> actionsRow_;
  bool dragging_ = false;
  QPointer<QMenu> rowMenu_;
  int reportingDepth_ = 0;
  std::optional<StorageError> failure_;
  SubscriptionId errorsObserver_ = 0;

  friend class SidebarResizeHandle;

 public:
  // Narrow windows (at most 768 px) show the sidebar as an overlay panel.
  void setNarrow(bool narrow);
  bool isNarrow() const { return narrow_; }
  // Shows the expanded sidebar, the rail or nothing, at the width the UI state asks for.
  void applyFrameState();
};

}  // namespace liro::ui
