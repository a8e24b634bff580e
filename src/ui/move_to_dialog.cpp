/*
 * Builds a modal dialog that asks for the destination of a move, offering the workspace root and
 * the folders of a tree. The constructor copies labels and ids into list entries, so the tree is
 * read only while it runs. The selection is the sole state behind the answer: destination()
 * derives the result from it on each call, and the Move button is enabled from that same result.
 * entryFor() goes the other way, from a folder id to its entry.
 */
#include "ui/move_to_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace liro::ui {

namespace {
// Folder entries never set the root flag; reading it from them gives an invalid QVariant, which
// converts to false.
constexpr int kFolderIdRole = Qt::UserRole + 1;
constexpr int kIsRootRole = Qt::UserRole + 2;
}  // namespace

MoveToDialog::MoveToDialog(const WorkspaceTree& tree, TreeItemKind movedKind, const std::string& movedId,
                           const QString& movedLabel, QWidget* parent)
    : QDialog(parent) {
  setObjectName("MoveToDialog");
  setWindowTitle("Move to");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* prompt = new QLabel(QString("Move “%1” to:").arg(movedLabel), this);
  prompt->setObjectName("MoveToPrompt");
  prompt->setWordWrap(true);
  layout->addWidget(prompt);

  list_ = new QTreeWidget(this);
  list_->setObjectName("MoveToFolderList");
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setIndentation(16);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setMinimumSize(280, 240);
  layout->addWidget(list_, 1);

  auto* root = new QTreeWidgetItem(list_);
  root->setText(0, "Workspace root");
  root->setData(0, kIsRootRole, true);
  // Folders in tree order, walked with an explicit stack so that deep chains cannot exhaust it.
  std::vector<std::pair<const TreeNode*, QTreeWidgetItem*>> pending;
  // Pushed in reverse because the stack pops from the back: with roots A, B and a child A1 of A,
  // the entries are created as A, A1, B. A null parent entry marks a top-level folder.
  for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) pending.emplace_back(&*it, nullptr);
  while (!pending.empty()) {
    auto [node, parentEntry] = pending.back();
    pending.pop_back();
    // Skipping a node here also drops everything below it, since children are pushed only further
    // down.
    if (node->item.kind != TreeItemKind::Folder) continue;
    if (movedKind == TreeItemKind::Folder && node->item.id == movedId) continue;  // itself and its subtree
    auto* entry = parentEntry ? new QTreeWidgetItem(parentEntry) : new QTreeWidgetItem(list_);
    entry->setText(0, QString::fromStdString(node->item.label()));
    entry->setToolTip(0, entry->text(0));
    entry->setData(0, kFolderIdRole, QString::fromStdString(node->item.id));
    for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
      pending.emplace_back(&*child, entry);
    }
  }
  list_->expandAll();

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->button(QDialogButtonBox::Ok)->setText("Move");
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemSelectionChanged, this,
          [this] { buttons_->button(QDialogButtonBox::Ok)->setEnabled(destination().has_value()); });
  connect(list_, &QTreeWidget::itemActivated, this, [this] {
    if (destination()) accept();
  });
  // The entry that shows as chosen is the chosen one: the root to begin with, and whichever
  // entry the keyboard moves to.
  connect(list_, &QTreeWidget::currentItemChanged, this, [](QTreeWidgetItem* current) {
    if (current && !current->isSelected()) current->setSelected(true);
  });
  // This comes after the connections: the selection change it causes is what enables the Move
  // button, which starts disabled.
  list_->setCurrentItem(root);
  root->setSelected(true);
  list_->setFocus(Qt::OtherFocusReason);
}

// No value means nothing is selected, whereas a default-constructed MoveDestination means the
// root; callers must keep the two apart.
std::optional<MoveDestination> MoveToDialog::destination() const {
  const auto selected = list_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  const QTreeWidgetItem* entry = selected.front();
  if (entry->data(0, kIsRootRole).toBool()) return MoveDestination{};
  return MoveDestination{entry->data(0, kFolderIdRole).toString().toStdString()};
}

// An empty folderId asks for the root entry. The result is null for an id without an entry, which
// includes a moved folder and its descendants.
QTreeWidgetItem* MoveToDialog::entryFor(const std::optional<std::string>& folderId) const {
  for (QTreeWidgetItemIterator it(list_); *it; ++it) {
    const bool isRoot = (*it)->data(0, kIsRootRole).toBool();
    if (!folderId && isRoot) return *it;
    if (folderId && !isRoot && (*it)->data(0, kFolderIdRole).toString().toStdString() == *folderId) return *it;
  }
  return nullptr;
}

}  // namespace liro::ui
