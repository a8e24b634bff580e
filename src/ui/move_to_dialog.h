// The "Move to…" dialog of the sidebar: picks the folder (or the workspace root) that a document
// or a folder moves into.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "store/workspace.h"

class QDialogButtonBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace liro::ui {

// Where the item goes: a folder, or the workspace root (no folder).
struct MoveDestination {
  std::optional<std::string> folderId;
};

class MoveToDialog : public QDialog {
  Q_OBJECT
 public:
  // Lists "Workspace root" and the live folders of the tree as an indented tree, with the root
  // chosen to begin with. When the moved item is a folder, that folder and everything below it
  // are left out.
  MoveToDialog(const WorkspaceTree& tree, TreeItemKind movedKind, const std::string& movedId,
               const QString& movedLabel, QWidget* parent = nullptr);

  // The destination picked, none while nothing is picked.
  std::optional<MoveDestination> destination() const;
  QTreeWidget* folderList() const { return list_; }
  // The entry of a folder (none: the root), or null when it is not offered.
  QTreeWidgetItem* entryFor(const std::optional<std::string>& folderId) const;

 private:
  QTreeWidget* list_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace liro::ui
