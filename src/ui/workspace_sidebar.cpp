#include "ui/workspace_sidebar.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "model/document_file.h"
#include "store/storage_errors.h"
#include "ui/export_command.h"
#include "ui/move_to_dialog.h"
#include "ui/theme.h"

namespace liro::ui {

namespace {
constexpr int kRailWidth = 48;

// A menu entry drawn in red: menus cannot colour single entries through the style sheet, so the
// entry is a label that triggers its action on release (and on Enter while highlighted).
class DestructiveEntry : public QLabel {
 public:
  DestructiveEntry(const QString& text, QWidgetAction* action, QMenu* menu) : QLabel(text), action_(action), menu_(menu) {
    setObjectName("DestructiveMenuItem");
    setProperty("destructive", true);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    menu_->close();
    action_->trigger();
  }

 private:
  QWidgetAction* action_;
  QMenu* menu_;
};

QAction* addDestructiveAction(QMenu& menu, const QString& text) {
  auto* action = new QWidgetAction(&menu);
  action->setText(text);
  action->setProperty("destructive", true);
  action->setDefaultWidget(new DestructiveEntry(text, action, &menu));
  menu.addAction(action);
  return action;
}

constexpr int kMinSidebarWidth = 220;
constexpr int kMaxSidebarWidth = 360;

QString kindName(TreeItemKind kind) { return kind == TreeItemKind::Folder ? "folder" : "doc"; }

std::optional<std::string> parentOf(const QTreeWidgetItem* item) {
  QVariant parent = item->data(0, WorkspaceTreeWidget::kParentRole);
  if (!parent.isValid() || parent.isNull()) return std::nullopt;
  return parent.toString().toStdString();
}

TreeItemKind kindOf(const QTreeWidgetItem* item) {
  return item->data(0, WorkspaceTreeWidget::kKindRole).toString() == "folder" ? TreeItemKind::Folder
                                                                              : TreeItemKind::Document;
}

std::string idOf(const QTreeWidgetItem* item) { return item->data(0, WorkspaceTreeWidget::kIdRole).toString().toStdString(); }

// A document's shown title, as TreeItem::label gives it for a stored row: "Untitled" when the
// title is empty or no text.
std::string documentTitleLabel(const Json& record) {
  const Json* title = member(record, "title");
  if (!title || !title->is_string() || title->get_ref<const std::string&>().empty()) return kUntitledTitle;
  return title->get<std::string>();
}

// The in-place name field of a folder: placeholder "New Folder", its text selected whenever it
// takes focus. The sidebar owns the naming; the field only reports Escape and leaving it. Leaving
// for a popup (its own context menu) or another window is not leaving the field: focus comes
// back to it.
class FolderNameField : public QLineEdit {
 public:
  explicit FolderNameField(QWidget* parent) : QLineEdit(parent) {
    setObjectName("FolderNameField");
    setPlaceholderText(kNewFolderName);
    setAutoFillBackground(true);
  }
  std::function<void()> onEscape;
  std::function<void()> onLeave;

 protected:
  bool event(QEvent* event) override {
    // Escape belongs to the field while it is open, not to a shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      event->accept();
      return true;
    }
    return QLineEdit::event(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      event->accept();
      if (onEscape) onEscape();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    selectAll();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
    if (onLeave) onLeave();
  }
};

struct ExportEntry {
  const char* label;
  const char* objectName;
  ExportFormat format;
};
constexpr ExportEntry kExportEntries[] = {
    {"Markdown", "ExportMarkdown", ExportFormat::Markdown},
    {"JSON", "ExportJson", ExportFormat::Json},
    {"HTML", "ExportHtml", ExportFormat::Html},
    {"PDF", "ExportPdf", ExportFormat::Pdf},
};
}  // namespace

QString dragPayloadText(TreeItemKind kind, const std::string& id, const std::optional<std::string>& parentId) {
  Json payload = Json::object();
  payload["type"] = kindName(kind).toStdString();
  payload["id"] = id;
  payload["parentId"] = parentId ? Json(*parentId) : Json(nullptr);
  return QString::fromStdString(stringifyJson(payload));
}

// ---- the tree ------------------------------------------------------------------

WorkspaceTreeWidget::WorkspaceTreeWidget(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("WorkspaceTree");
  setHeaderHidden(true);
  setIndentation(12);
  setRootIsDecorated(true);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);  // the tree draws its own insertion line
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setExpandsOnDoubleClick(false);  // a double-click on a folder renames it
}

bool WorkspaceTreeWidget::isDraggable(const QTreeWidgetItem* item) {
  return item && (item->flags() & Qt::ItemIsDragEnabled);
}

void WorkspaceTreeWidget::keyPressEvent(QKeyEvent* event) {
  QTreeWidgetItem* item = currentItem();
  if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier && item && kindOf(item) == TreeItemKind::Folder) {
    event->accept();
    emit renameRequested(item);
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

std::optional<DropTarget> WorkspaceTreeWidget::dropTargetAt(const QPoint& pos) const {
  struct Row {
    QTreeWidgetItem* item;
    QRect rect;
  };
  std::vector<Row> rows;
  for (QTreeWidgetItemIterator it(const_cast<WorkspaceTreeWidget*>(this)); *it; ++it) {
    QRect rect = visualItemRect(*it);
    if (rect.isValid() && !rect.isEmpty()) rows.push_back({*it, rect});
  }
  if (rows.empty()) return DropTarget{};
  // Inside a folder: the middle half of its row.
  for (const auto& row : rows) {
    if (kindOf(row.item) != TreeItemKind::Folder) continue;
    double top = row.rect.top();
    double height = row.rect.height();
    if (pos.y() >= top + height / 4.0 && pos.y() <= top + height * 3.0 / 4.0) {
      DropTarget target;
      target.insideFolder = idOf(row.item);
      target.parentId = idOf(row.item);
      target.indicatorY = row.rect.center().y();
      return target;
    }
  }
  // Insertion slots per parent, in the order the rows appear.
  std::vector<std::optional<std::string>> order;
  std::map<std::optional<std::string>, std::vector<Row>> groups;
  for (const auto& row : rows) {
    auto parent = parentOf(row.item);
    if (!groups.count(parent)) order.push_back(parent);
    groups[parent].push_back(row);
  }
  std::optional<DropTarget> best;
  int bestDistance = 0;
  for (const auto& parent : order) {
    auto& group = groups[parent];
    std::sort(group.begin(), group.end(), [](const Row& a, const Row& b) { return a.rect.top() < b.rect.top(); });
    std::vector<int> insertionSlots;
    insertionSlots.push_back(group.front().rect.top() - 2);
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (k + 1 < group.size()) {
        insertionSlots.push_back((group[k].rect.bottom() + group[k + 1].rect.top()) / 2);
      } else {
        insertionSlots.push_back(group[k].rect.bottom());
      }
    }
    for (std::size_t s = 0; s < insertionSlots.size(); ++s) {
      int distance = std::abs(pos.y() - insertionSlots[s]);
      if (!best || distance < bestDistance) {
        DropTarget target;
        target.insertIndex = static_cast<long long>(s);
        target.parentId = parent;
        target.indicatorY = insertionSlots[s];
        best = target;
        bestDistance = distance;
      }
    }
  }
  return best;
}

void WorkspaceTreeWidget::startDrag(Qt::DropActions) {
  QTreeWidgetItem* item = currentItem();
  if (!isDraggable(item)) return;  // a folder being renamed stays put
  auto* mime = new QMimeData;
  mime->setText(dragPayloadText(kindOf(item), idOf(item), parentOf(item)));
  // Marks the drag as a tree item, so that text fields do not take the payload for text.
  mime->setData(kTreeItemMimeType, QByteArray("1"));
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  QRect rect = visualItemRect(item);
  QPixmap pixmap(rect.size());
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setOpacity(0.4);
    viewport()->render(&painter, QPoint(), QRegion(rect));
  }
  drag->setPixmap(pixmap);
  drag->exec(Qt::MoveAction);
  dropTarget_.reset();
  viewport()->update();
}

void WorkspaceTreeWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasText()) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void WorkspaceTreeWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (!event->mimeData()->hasText()) {
    event->ignore();
    return;
  }
  dropTarget_ = dropTargetAt(event->position().toPoint());
  event->setDropAction(Qt::MoveAction);
  event->accept();
  viewport()->update();
}

void WorkspaceTreeWidget::dragLeaveEvent(QDragLeaveEvent* event) {
  dropTarget_.reset();
  viewport()->update();
  QTreeWidget::dragLeaveEvent(event);
}

void WorkspaceTreeWidget::dropEvent(QDropEvent* event) {
  auto target = dropTargetAt(event->position().toPoint());
  QString payload = event->mimeData()->hasText() ? event->mimeData()->text() : QString();
  dropTarget_.reset();
  viewport()->update();
  event->setDropAction(Qt::MoveAction);
  event->accept();
  if (!payload.isEmpty() && target) emit payloadDropped(payload, *target);
}

void WorkspaceTreeWidget::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  if (!dropTarget_) return;
  QPainter painter(viewport());
  QPen pen(accentBlue(), 2);
  painter.setPen(pen);
  if (dropTarget_->insideFolder) {
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
      if (kindOf(*it) == TreeItemKind::Folder && idOf(*it) == *dropTarget_->insideFolder) {
        painter.drawRoundedRect(visualItemRect(*it).adjusted(1, 1, -1, -1), 4, 4);
        break;
      }
    }
  } else {
    painter.drawLine(0, dropTarget_->indicatorY, viewport()->width(), dropTarget_->indicatorY);
  }
}

// ---- the resize handle -----------------------------------------------------------

class SidebarResizeHandle : public QWidget {
 public:
  SidebarResizeHandle(WorkspaceSidebar* sidebar) : QWidget(sidebar), sidebar_(sidebar) {
    setObjectName("SidebarResizeHandle");
    setCursor(Qt::SplitHCursor);
    setFixedWidth(8);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    resizing_ = true;
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!resizing_) return;
    QWidget* window = sidebar_->window();
    int x = window->mapFromGlobal(event->globalPosition().toPoint()).x();
    sidebar_->context_.ui.setSidebarWidth(std::clamp(x, kMinSidebarWidth, kMaxSidebarWidth));
  }
  void mouseReleaseEvent(QMouseEvent*) override { resizing_ = false; }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    // The grip follows the theme the main window shows.
    const auto* main = qobject_cast<const QMainWindow*>(window());
    const bool dark = main && main->centralWidget() && main->centralWidget()->property("class").toString() == "dark";
    painter.setBrush(grey(dark ? 700 : 300));
    painter.drawRoundedRect(QRect(width() / 2 - 2, height() / 2 - 24, 4, 48), 2, 2);
  }

 private:
  WorkspaceSidebar* sidebar_;
  bool resizing_ = false;
};

// ---- the sidebar -------------------------------------------------------------------

WorkspaceSidebar::WorkspaceSidebar(AppContext& context, QWidget* parent) : QFrame(parent), context_(context) {
  setObjectName("WorkspaceSidebar");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  expanded_ = new QWidget(this);
  auto* layout = new QVBoxLayout(expanded_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  buildHeader(layout);
  tree_ = new WorkspaceTreeWidget(expanded_);
  layout->addWidget(tree_, 1);
  buildTrash(layout);
  outer->addWidget(expanded_, 1);

  resizeHandle_ = new SidebarResizeHandle(this);
  outer->addWidget(resizeHandle_);

  rail_ = new QWidget(this);
  auto* railLayout = new QVBoxLayout(rail_);
  railLayout->setContentsMargins(8, 8, 8, 8);
  auto* open = new QToolButton(rail_);
  open->setObjectName("OpenSidebar");
  open->setText("›");
  open->setToolTip("Open sidebar");
  open->setAccessibleName("Open sidebar");
  connect(open, &QToolButton::clicked, this, [this] { context_.ui.setSidebarCollapsed(false); });
  railLayout->addWidget(open);
  railLayout->addStretch(1);
  outer->addWidget(rail_);

  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (kindOf(item) == TreeItemKind::Document) {
      openDocument(idOf(item));
    } else if (renaming_ != idOf(item)) {
      item->setExpanded(!item->isExpanded());
    }
  });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (kindOf(item) == TreeItemKind::Folder) beginRename(idOf(item), false);
  });
  connect(tree_, &WorkspaceTreeWidget::renameRequested, this,
          [this](QTreeWidgetItem* item) { beginRename(idOf(item), false); });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { expandedFolders_.insert(idOf(item)); });
  connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { expandedFolders_.erase(idOf(item)); });
  connect(tree_, &QWidget::customContextMenuRequested, this, &WorkspaceSidebar::showItemMenu);
  connect(tree_, &WorkspaceTreeWidget::payloadDropped, this, &WorkspaceSidebar::applyDrop);

  documentsObserver_ = context_.database->observeChanges(
      Table::Documents, [this](Table, const TableChange& change) { tableChanged(TreeItemKind::Document, change); });
  foldersObserver_ = context_.database->observeChanges(
      Table::Folders, [this](Table, const TableChange& change) { tableChanged(TreeItemKind::Folder, change); });
  uiObserver_ = context_.ui.subscribe([this](const UiState&) { applyFrameState(); });
  storeObserver_ = context_.store->subscribe([this](const DocumentStoreState& state) {
    std::optional<std::string> id;
    if (state.current) id = stringMember(*state.current, "id");
    if (id != selectedId_) {
      selectedId_ = id;
      scheduleReload();
    } else {
      followCurrentTitle(state);
    }
  });
  WorkspaceHooks hooks;
  hooks.navigate = [this](const std::string& route) { context_.navigation.push(route); };
  hooks.folderAwaitingName = [this](const std::string& folderId) { context_.ui.setPendingFolderId(folderId); };
  hooks.applyViewSettings = [this](const std::optional<std::string>& viewMode, const std::optional<bool>& scrollSync) {
    if (viewMode) context_.ui.setViewMode(*viewMode);
    if (scrollSync) context_.ui.setScrollSync(*scrollSync);
  };
  context_.workspace->setHooks(hooks);
  reload();
  applyFrameState();
}

WorkspaceSidebar::~WorkspaceSidebar() {
  // The field may still lose focus while the window goes away; that must not reach back here.
  if (auto* field = dynamic_cast<FolderNameField*>(nameField_.data())) {
    field->onEscape = nullptr;
    field->onLeave = nullptr;
  }
  context_.database->unobserve(documentsObserver_);
  context_.database->unobserve(foldersObserver_);
  context_.ui.unsubscribe(uiObserver_);
  context_.store->unsubscribe(storeObserver_);
}

void WorkspaceSidebar::buildHeader(QVBoxLayout* layout) {
  auto* header = new QWidget(expanded_);
  header->setObjectName("SidebarHeader");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 8, 8, 8);
  auto* title = new QLabel("Workspace", header);
  title->setObjectName("SidebarTitle");
  row->addWidget(title);
  row->addStretch(1);
  auto* page = new QPushButton("Page", header);
  page->setObjectName("NewPageButton");
  connect(page, &QPushButton::clicked, this, [this] {
    emit aboutToChangeDocument();
    context_.workspace->createDocument();
  });
  auto* folder = new QPushButton("Folder", header);
  folder->setObjectName("NewFolderButton");
  connect(folder, &QPushButton::clicked, this, [this] { context_.workspace->createFolder(); });
  auto* collapse = new QToolButton(header);
  collapse->setObjectName("CollapseSidebar");
  collapse->setText("‹");
  collapse->setToolTip("Collapse sidebar");
  collapse->setAccessibleName("Collapse sidebar");
  connect(collapse, &QToolButton::clicked, this, [this] { context_.ui.setSidebarCollapsed(true); });
  row->addWidget(page);
  row->addWidget(folder);
  row->addWidget(collapse);
  layout->addWidget(header);
}

void WorkspaceSidebar::buildTrash(QVBoxLayout* layout) {
  auto* section = new QWidget(expanded_);
  section->setObjectName("TrashSection");
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(8, 4, 8, 8);
  trashToggle_ = new QToolButton(section);
  trashToggle_->setObjectName("TrashToggle");
  trashToggle_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  connect(trashToggle_, &QToolButton::clicked, this, [this] { setTrashOpen(!trashOpen_); });
  column->addWidget(trashToggle_);
  emptyTrash_ = new QPushButton("Empty Trash", section);
  emptyTrash_->setObjectName("EmptyTrashButton");
  connect(emptyTrash_, &QPushButton::clicked, this, &WorkspaceSidebar::emptyTrashAfterConfirmation);
  column->addWidget(emptyTrash_);
  trashList_ = new QListWidget(section);
  trashList_->setObjectName("TrashList");
  trashList_->setMaximumHeight(220);
  column->addWidget(trashList_);
  trashEmpty_ = new QLabel("No items in trash.", section);
  column->addWidget(trashEmpty_);
  layout->addWidget(section);
}

void WorkspaceSidebar::setTrashOpen(bool open) {
  trashOpen_ = open;
  reload();
}

void WorkspaceSidebar::scheduleReload() {
  if (reloadPending_) return;
  reloadPending_ = true;
  QTimer::singleShot(0, this, [this] {
    reloadPending_ = false;
    reload();
  });
}

void WorkspaceSidebar::tableChanged(TreeItemKind kind, const TableChange& change) {
  if (change.structural) {
    scheduleReload();
    return;
  }
  for (const std::string& id : change.rewritten) pendingRows_.emplace(kind, id);
  if (rowUpdatePending_) return;
  rowUpdatePending_ = true;
  QTimer::singleShot(0, this, [this] {
    rowUpdatePending_ = false;
    updatePendingRows();
  });
}

void WorkspaceSidebar::updatePendingRows() {
  if (reloadPending_) return;  // the coming rebuild shows them
  const auto rows = std::exchange(pendingRows_, {});
  for (const auto& [kind, id] : rows) {
    const auto& index = kind == TreeItemKind::Folder ? folderRows_ : documentRows_;
    const auto shown = index.find(id);
    std::optional<Json> summary;
    try {
      summary = context_.database->getSummary(kind == TreeItemKind::Folder ? Table::Folders : Table::Documents, id);
    } catch (const std::exception& e) {
      emit statusMessage(QString::fromStdString(e.what()), true);
      return;
    }
    // A row that is not in the live tree (one in the trash, say) is shown by a rebuild.
    if (shown == index.end() || !summary || isTrashedRecord(*summary)) {
      reload();
      return;
    }
    setRowLabel(shown->second, rowLabel(makeTreeItem(kind, *summary)));
  }
}

QString WorkspaceSidebar::rowLabel(const TreeItem& item) const {
  if (item.kind == TreeItemKind::Document) {
    const auto& current = context_.store->current();
    if (current && stringMember(*current, "id") == item.id) return QString::fromStdString(documentTitleLabel(*current));
  }
  return QString::fromStdString(item.label());
}

void WorkspaceSidebar::setRowLabel(QTreeWidgetItem* item, const QString& label) {
  if (item->text(0) == label) return;
  // Each change of an item makes the tree measure its row again; a tooltip shows nothing in the
  // row, so it is set quietly and only the new text is announced (once per keystroke in the title).
  if (QTreeWidget* tree = item->treeWidget()) {
    const QSignalBlocker quiet(tree->model());
    item->setToolTip(0, label);
  } else {
    item->setToolTip(0, label);
  }
  item->setText(0, label);
}

void WorkspaceSidebar::followCurrentTitle(const DocumentStoreState& state) {
  // Every change of the open document moves the revision; only the title shows here.
  if (state.revision == shownRevision_) return;
  shownRevision_ = state.revision;
  if (!state.current) return;
  const auto shown = documentRows_.find(stringMember(*state.current, "id"));
  if (shown != documentRows_.end()) setRowLabel(shown->second, QString::fromStdString(documentTitleLabel(*state.current)));
}

void WorkspaceSidebar::reload() {
  WorkspaceTree tree;
  try {
    tree = context_.workspace->tree();
  } catch (const std::exception& e) {
    emit statusMessage(QString::fromStdString(e.what()), true);
    return;
  }
  if (!renaming_) {
    pendingRows_.clear();  // the rebuilt rows show them
    populateTree(tree);
  }
  populateTrash(tree);
  // A folder just made with "Folder" is named in place once it shows in the live list.
  const auto& pending = context_.ui.state().pendingFolderId;
  if (pending && tree.find(TreeItemKind::Folder, *pending)) {
    std::string folderId = *pending;
    QTimer::singleShot(50, this, [this, folderId] {
      if (context_.ui.state().pendingFolderId != folderId) return;
      context_.ui.setPendingFolderId(std::nullopt);
      beginRename(folderId, true);
    });
  }
}

void WorkspaceSidebar::clearTree() {
  // Freeing a row frees its children first, one call deeper each level, and taking a row's
  // children walks all of theirs: the rows are taken from their parents from the deepest up,
  // so every row is reached once and freed with no children left.
  documentRows_.clear();
  folderRows_.clear();
  std::vector<QTreeWidgetItem*> parents;
  std::vector<QTreeWidgetItem*> pending;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) pending.push_back(tree_->topLevelItem(i));
  while (!pending.empty()) {
    QTreeWidgetItem* item = pending.back();
    pending.pop_back();
    if (item->childCount() == 0) continue;
    parents.push_back(item);
    for (int i = 0; i < item->childCount(); ++i) pending.push_back(item->child(i));
  }
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) qDeleteAll((*it)->takeChildren());
  tree_->clear();
}

void WorkspaceSidebar::populateTree(const WorkspaceTree& tree) {
  const QSignalBlocker blocker(tree_);
  ++treeBuilds_;
  clearTree();
  std::string selected;
  if (context_.store->current()) {
    selected = stringMember(*context_.store->current(), "id");
  } else {
    selected = documentIdFromPath(context_.navigation.currentPath());
  }
  shownRevision_ = context_.store->state().revision;
  QTreeWidgetItem* selectedItem = nullptr;
  std::vector<QTreeWidgetItem*> expanded;
  QList<QTreeWidgetItem*> topLevel;
  // Built apart from the view with an explicit stack (folders nest as deep as the stored rows
  // say), children pushed last first so that each parent receives them in sibling order.
  struct Pending {
    const TreeNode* node;
    QTreeWidgetItem* parent;
  };
  std::vector<Pending> pending;
  for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) pending.push_back({&*it, nullptr});
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    const TreeNode& node = *next.node;
    auto* item = new QTreeWidgetItem();
    const QString label = rowLabel(node.item);
    item->setText(0, label);
    item->setToolTip(0, label);
    item->setData(0, WorkspaceTreeWidget::kKindRole, kindName(node.item.kind));
    item->setData(0, WorkspaceTreeWidget::kIdRole, QString::fromStdString(node.item.id));
    item->setData(0, WorkspaceTreeWidget::kParentRole,
                  next.parent ? next.parent->data(0, WorkspaceTreeWidget::kIdRole) : QVariant());
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    if (node.item.kind == TreeItemKind::Folder) {
      QFont font = item->font(0);
      font.setWeight(QFont::Medium);
      item->setFont(0, font);
      item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
      folderRows_.emplace(node.item.id, item);
      if (expandedFolders_.count(node.item.id)) expanded.push_back(item);
      for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) pending.push_back({&*child, item});
    } else {
      documentRows_.emplace(node.item.id, item);
      if (node.item.id == selected) selectedItem = item;
    }
    if (next.parent) next.parent->addChild(item);
    else topLevel.push_back(item);
  }
  tree_->addTopLevelItems(topLevel);
  for (QTreeWidgetItem* item : expanded) item->setExpanded(true);
  if (selectedItem) tree_->setCurrentItem(selectedItem);
}

void WorkspaceSidebar::populateTrash(const WorkspaceTree& tree) {
  const std::size_t count = tree.trashedFolders.size() + tree.trashedDocuments.size();
  trashToggle_->setText(QString("Trash (%1) %2").arg(count).arg(trashOpen_ ? "-" : "+"));
  emptyTrash_->setVisible(trashOpen_ && count > 0);
  trashEmpty_->setVisible(trashOpen_ && count == 0);
  trashList_->setVisible(trashOpen_ && count > 0);
  trashList_->clear();
  if (!trashOpen_) return;
  auto addLabel = [this](const QString& text) {
    auto* item = new QListWidgetItem(text, trashList_);
    item->setFlags(Qt::NoItemFlags);
    QFont font = item->font();
    font.setBold(true);
    item->setFont(font);
  };
  auto addRow = [this](const TreeItem& entry) {
    auto* item = new QListWidgetItem(trashList_);
    auto* row = new QWidget(trashList_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 4, 0);
    auto* label = new QLabel(QString::fromStdString(entry.label()), row);
    label->setObjectName("TrashItemLabel");
    layout->addWidget(label, 1);
    auto* restore = new QPushButton("Restore", row);
    auto* remove = new QPushButton("Delete", row);
    layout->addWidget(restore);
    layout->addWidget(remove);
    const std::string id = entry.id;
    const TreeItemKind kind = entry.kind;
    connect(restore, &QPushButton::clicked, this, [this, id, kind] {
      if (kind == TreeItemKind::Folder) context_.workspace->restoreFolder(id);
      else context_.workspace->restoreDocument(id);
    });
    connect(remove, &QPushButton::clicked, this, [this, id, kind] {
      if (kind == TreeItemKind::Folder) context_.workspace->deleteFolder(id);
      else context_.workspace->deleteDocument(id);
    });
    item->setData(WorkspaceTreeWidget::kIdRole, QString::fromStdString(id));
    item->setSizeHint(row->sizeHint());
    trashList_->setItemWidget(item, row);
  };
  if (!tree.trashedFolders.empty()) {
    addLabel("Folders");
    for (const auto& folder : tree.trashedFolders) addRow(folder);
  }
  if (!tree.trashedDocuments.empty()) {
    addLabel("Documents");
    for (const auto& document : tree.trashedDocuments) addRow(document);
  }
}

QTreeWidgetItem* WorkspaceSidebar::itemFor(TreeItemKind kind, const std::string& id) const {
  const auto& index = kind == TreeItemKind::Folder ? folderRows_ : documentRows_;
  const auto found = index.find(id);
  return found == index.end() ? nullptr : found->second;
}

void WorkspaceSidebar::openDocument(const std::string& id) {
  emit aboutToChangeDocument();
  auto current = context_.store->current();
  if (!current || stringMember(*current, "id") != id) {
    try {
      if (auto record = context_.database->get(Table::Documents, id)) context_.store->setCurrent(*record);
    } catch (const std::exception&) {
      // The route handling loads it and reports the failure.
    }
  }
  context_.navigation.push(documentRoute(id));
}

void WorkspaceSidebar::applyDrop(const QString& payloadText, const DropTarget& target) {
  Json payload;
  try {
    payload = parseJson(payloadText.toStdString());
  } catch (const JsonParseError&) {
    return;  // not one of ours
  }
  std::string type = stringMember(payload, "type");
  std::string id = stringMember(payload, "id");
  if (id.empty() || (type != "doc" && type != "folder")) return;
  TreeItemKind kind = type == "folder" ? TreeItemKind::Folder : TreeItemKind::Document;
  if (target.insideFolder) {
    moveItem(kind, id, MoveDestination{*target.insideFolder});
    reload();
    return;
  }
  context_.workspace->reorderMixed(kind, id, target.parentId, target.insertIndex);
}

// While a folder is being named the tree is not rebuilt (reload() leaves it alone), so the row
// and its field stay put whatever the database observers report; the tree catches up when the
// naming ends. The field is the sidebar's own widget on the row, and every way out of the naming
// goes through endRename(), which leaves the state first so that the focus change it causes
// cannot end the naming a second time.
void WorkspaceSidebar::beginRename(const std::string& folderId, bool isNew) {
  if (renaming_) {
    if (*renaming_ == folderId && nameField_) {
      nameField_->setFocus(Qt::OtherFocusReason);
      return;
    }
    commitRename();
  }
  QTreeWidgetItem* item = itemFor(TreeItemKind::Folder, folderId);
  if (!item) {
    reload();
    item = itemFor(TreeItemKind::Folder, folderId);
  }
  if (!item) return;
  renaming_ = folderId;
  renamingNew_ = isNew;
  item->setFlags(item->flags() & ~Qt::ItemIsDragEnabled);
  auto* field = new FolderNameField(tree_->viewport());
  field->setText(isNew ? QString() : item->text(0));
  field->onEscape = [this] { cancelRename(); };
  field->onLeave = [this] { commitRename(); };
  connect(field, &QLineEdit::returnPressed, this, [this] { commitRename(); });
  nameField_ = field;
  // Scrolled into view first: a field placed outside the viewport is hidden and cannot take focus.
  tree_->setCurrentItem(item);
  tree_->scrollToItem(item);
  tree_->setItemWidget(item, 0, field);
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
}

QLineEdit* WorkspaceSidebar::nameField() const { return renaming_ ? nameField_.data() : nullptr; }

QString WorkspaceSidebar::endRename() {
  const std::optional<std::string> folderId = renaming_;
  renaming_.reset();
  renamingNew_ = false;
  QPointer<QLineEdit> field = nameField_;
  nameField_.clear();
  if (!field) return QString();
  const QString text = field->text();
  // Taking the field away moves focus; hand it to the tree on purpose instead.
  if (field->hasFocus()) tree_->setFocus(Qt::OtherFocusReason);
  QTreeWidgetItem* item = folderId ? itemFor(TreeItemKind::Folder, *folderId) : nullptr;
  if (item && tree_->itemWidget(item, 0) == field) {
    item->setFlags(item->flags() | Qt::ItemIsDragEnabled);
    tree_->removeItemWidget(item, 0);  // deletes the field later, never inside its own handler
  } else if (field) {
    field->hide();
    field->deleteLater();
  }
  return text;
}

void WorkspaceSidebar::commitRename() {
  if (!renaming_) return;
  const std::string folderId = *renaming_;
  const bool isNew = renamingNew_;
  const std::string name = jsTrim(endRename().toStdString());
  if (!name.empty()) {
    if (context_.workspace->renameFolder(folderId, name) == WorkspaceOutcome::Done) {
      if (QTreeWidgetItem* item = itemFor(TreeItemKind::Folder, folderId)) item->setText(0, QString::fromStdString(name));
    }
  } else if (isNew) {
    context_.workspace->deleteEmptyNewFolder(folderId);
  }
  // An existing folder left empty keeps its name.
  scheduleReload();
}

void WorkspaceSidebar::cancelRename() {
  if (!renaming_) return;
  const std::string folderId = *renaming_;
  const bool isNew = renamingNew_;
  endRename();
  if (isNew) context_.workspace->cancelNewFolder(folderId);
  scheduleReload();
}

void WorkspaceSidebar::emptyTrashAfterConfirmation() {
  auto answer = QMessageBox::question(this, "Empty Trash", "Empty trash? This action cannot be undone.",
                                      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer == QMessageBox::Ok) context_.workspace->emptyTrash();
}

bool WorkspaceSidebar::currentDocumentInFolders(const std::string& folderId) {
  const auto& current = context_.store->current();
  if (!current) return false;
  const Json* folder = member(*current, "folder_id");
  if (!folder || !folder->is_string()) return false;
  std::string cursor = folder->get<std::string>();
  for (int guard = 0; guard < 10000 && !cursor.empty(); ++guard) {
    if (cursor == folderId) return true;
    auto record = context_.database->get(Table::Folders, cursor);
    if (!record) return false;
    const Json* parent = member(*record, "parent_id");
    cursor = parent && parent->is_string() ? parent->get<std::string>() : std::string();
  }
  return false;
}

void WorkspaceSidebar::trashDocumentFromMenu(const std::string& id) {
  emit aboutToChangeDocument();
  bool wasOpen = context_.store->current() && stringMember(*context_.store->current(), "id") == id;
  if (wasOpen) context_.store->setCurrent(std::nullopt);
  context_.workspace->trashDocument(id);
  if (wasOpen) context_.navigation.push(kDefaultRoute);
}

void WorkspaceSidebar::trashFolderFromMenu(const std::string& id) {
  emit aboutToChangeDocument();
  bool wasOpen = false;
  try {
    wasOpen = currentDocumentInFolders(id);
  } catch (const std::exception&) {
  }
  if (wasOpen) context_.store->setCurrent(std::nullopt);
  context_.workspace->trashFolder(id);
  if (wasOpen) context_.navigation.push(kDefaultRoute);
}

void WorkspaceSidebar::showItemMenu(const QPoint& pos) {
  QTreeWidgetItem* item = tree_->itemAt(pos);
  if (!item) return;
  QMenu menu(this);
  menu.setMinimumWidth(160);
  populateItemMenu(menu, idOf(item), kindOf(item));
  menu.exec(tree_->viewport()->mapToGlobal(pos));
}

void WorkspaceSidebar::populateItemMenu(QMenu& menu, const std::string& id, TreeItemKind kind) {
  if (kind == TreeItemKind::Document) {
    QAction* duplicate = menu.addAction("Duplicate");
    duplicate->setObjectName("DuplicateDocument");
    connect(duplicate, &QAction::triggered, this, [this, id] { duplicateDocument(id); });
    QAction* move = menu.addAction("Move to…");
    move->setObjectName("MoveDocument");
    connect(move, &QAction::triggered, this, [this, id] { openMoveDialog(TreeItemKind::Document, id); });
    menu.addSeparator();
    QMenu* exportMenu = menu.addMenu("Export");
    exportMenu->setObjectName("ExportMenu");
    for (const auto& entry : kExportEntries) {
      QAction* action = exportMenu->addAction(entry.label);
      action->setObjectName(entry.objectName);
      const ExportFormat format = entry.format;
      connect(action, &QAction::triggered, this, [this, id, format] { exportDocument(id, format); });
    }
    menu.addSeparator();
    QAction* trash = addDestructiveAction(menu, "Move to Trash");
    trash->setObjectName("MoveToTrash");
    connect(trash, &QAction::triggered, this, [this, id] { trashDocumentFromMenu(id); });
  } else {
    QAction* rename = menu.addAction("Rename");
    rename->setObjectName("RenameFolder");
    connect(rename, &QAction::triggered, this, [this, id] { beginRename(id, false); });
    menu.addSeparator();
    QAction* newDocument = menu.addAction("New Document");
    connect(newDocument, &QAction::triggered, this, [this, id] {
      emit aboutToChangeDocument();
      expandedFolders_.insert(id);
      context_.workspace->createDocument(id);
    });
    menu.addSeparator();
    QAction* move = menu.addAction("Move to…");
    move->setObjectName("MoveFolder");
    connect(move, &QAction::triggered, this, [this, id] { openMoveDialog(TreeItemKind::Folder, id); });
    menu.addSeparator();
    QAction* remove = addDestructiveAction(menu, "Delete Folder");
    remove->setObjectName("DeleteFolder");
    connect(remove, &QAction::triggered, this, [this, id] { trashFolderFromMenu(id); });
  }
}

void WorkspaceSidebar::duplicateDocument(const std::string& id) {
  emit aboutToChangeDocument();  // the copy takes the open document's latest edits
  if (auto copyId = context_.workspace->duplicateDocument(id)) openDocument(*copyId);
}

MoveToDialog* WorkspaceSidebar::openMoveDialog(TreeItemKind kind, const std::string& id) {
  WorkspaceTree tree;
  try {
    tree = context_.workspace->tree();
  } catch (const std::exception& e) {
    emit statusMessage(QString::fromStdString(e.what()), true);
    return nullptr;
  }
  const TreeNode* node = tree.find(kind, id);
  if (!node) return nullptr;
  auto* dialog = new MoveToDialog(tree, kind, id, QString::fromStdString(node->item.label()), window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog = QPointer<MoveToDialog>(dialog), kind, id] {
    if (!dialog) return;
    if (auto destination = dialog->destination()) moveItem(kind, id, *destination);
  });
  dialog->open();
  return dialog;
}

void WorkspaceSidebar::moveItem(TreeItemKind kind, const std::string& id, const MoveDestination& destination) {
  if (destination.folderId) {
    expandedFolders_.insert(*destination.folderId);
    if (kind == TreeItemKind::Document) {
      context_.workspace->moveDocToFolder(id, *destination.folderId);
    } else {
      context_.workspace->moveFolderToFolder(id, *destination.folderId);
    }
  } else {
    context_.workspace->reorderMixed(kind, id, std::nullopt, 0);
  }
  scheduleReload();
}

void WorkspaceSidebar::exportDocument(const std::string& id, ExportFormat format) {
  if (!exportCommand_) {
    // Used on its own, the sidebar exports on the calling thread.
    exportCommand_ = new ExportCommand(context_, nullptr, [this] { emit aboutToChangeDocument(); }, this);
  }
  exportCommand_->exportDocument(id, format, [this](const QString& text, bool isError) { emit statusMessage(text, isError); });
}

void WorkspaceSidebar::setNarrow(bool narrow) {
  if (narrow_ == narrow) return;
  narrow_ = narrow;
  if (narrow) context_.ui.setSidebarCollapsed(true);
  applyFrameState();
}

void WorkspaceSidebar::applyFrameState() {
  const UiState& state = context_.ui.state();
  const bool collapsed = state.sidebarCollapsed;
  expanded_->setVisible(!collapsed);
  rail_->setVisible(collapsed && !narrow_);
  const bool wide = window() && window()->width() >= 1024;
  resizeHandle_->setVisible(!collapsed && !narrow_ && wide);
  if (collapsed) {
    setVisible(!narrow_);
    setFixedWidth(kRailWidth);
  } else {
    setVisible(true);
    int width = static_cast<int>(std::lround(state.sidebarWidth));
    if (narrow_) width = std::min(width, 320);
    setFixedWidth(width);
  }
}

}  // namespace liro::ui
