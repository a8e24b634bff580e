/*
 * Shows the workspace as a tree of folders and documents with a trash section, and turns clicks,
 * keys, menus and drags into calls on the workspace, store and navigation. The tree widget reports
 * what the user did through signals; the sidebar does the work and waits for the database
 * observers, which schedule a rebuild or relabel single rows. Rows are remembered by kind and id
 * rather than by pointer, because a rebuild frees them all. While a folder is being named the live
 * tree is not rebuilt. Failures reach the user as status messages, collected from the store's
 * error state.
 */
#include "ui/workspace_sidebar.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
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
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QStylePainter>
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
#include "ui/eliding_label.h"
#include "ui/export_command.h"
#include "ui/move_to_dialog.h"
#include "ui/theme.h"

namespace liro::ui {

namespace {
// Width of the whole frame while the sidebar is collapsed, set in applyFrameState().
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
    // A release of any other button ends here, so the menu stays open and nothing is triggered.
    if (event->button() != Qt::LeftButton) return;
    // The menu closes before the action runs, so that a dialog or name field opened by the action
    // does not compete with an open popup. A row menu is deleted on close, but Qt puts that
    // deletion off, so action_ still exists on the next line.
    menu_->close();
    action_->trigger();
  }

 private:
  QWidgetAction* action_;
  QMenu* menu_;
};

// Builds the entry as a widget action: the menu owns the action and the action owns its label.
// Callers connect to triggered as they would for a plain entry.
QAction* addDestructiveAction(QMenu& menu, const QString& text) {
  auto* action = new QWidgetAction(&menu);
  action->setText(text);
  action->setProperty("destructive", true);
  action->setDefaultWidget(new DestructiveEntry(text, action, &menu));
  menu.addAction(action);
  return action;
}

// Both bounds apply to a drag of the resize handle; applyFrameState() takes the width from the UI
// state as it finds it.
constexpr int kMinSidebarWidth = 220;
constexpr int kMaxSidebarWidth = 360;

// Rows: a document's dot sits at level × 12 + 14 px, a folder's chevron at level × 12 + 8 px;
// 8 px stay free on the right. Menus are 10 rem wide.
constexpr int kRowHeight = 28;
// Shared by the delegate's text, the row buttons and the name field, so that all three keep the
// same distance from the right edge.
constexpr int kRowRightPadding = 8;
constexpr int kChevronBox = 12;
constexpr int kDotSize = 3;
constexpr int kMenuWidth = 160;

// At level 1 a folder's chevron starts at 12 + 8 = 20 px and a document's dot at 12 + 14 = 26 px.
// With rowTextLeft() their titles then start at 38 and 37 px, so siblings of both kinds line up to
// within a pixel.
int rowIndent(int level, bool folder) { return level * 12 + (folder ? 8 : 14); }
// Where a row's text starts: after its chevron or its dot.
int rowTextLeft(int level, bool folder) { return rowIndent(level, folder) + (folder ? kChevronBox + 6 : kDotSize + 8); }

// Counts the ancestors, so a top-level row has level 0. The delegate does the same walk over model
// indexes, and the two must agree or the name field would not cover the title.
int levelOf(const QTreeWidgetItem* item) {
  int level = 0;
  for (const QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent()) ++level;
  return level;
}

// Draws a tree row: the hover or selection background across the whole width, the folder's
// chevron (down when open) or the document's dot at the row's indent, then the title, cut with
// an ellipsis before the row's buttons when they are shown on it.
class WorkspaceRowDelegate : public QStyledItemDelegate {
 public:
  // reservedRight gives the pixels to keep free at the right of a row. It is asked again on each
  // paint, so showing or hiding the row buttons needs just a repaint.
  WorkspaceRowDelegate(QTreeWidget* tree, std::function<int(const QModelIndex&)> reservedRight)
      : QStyledItemDelegate(tree), tree_(tree), reservedRight_(std::move(reservedRight)) {}

  // kRowHeight is a minimum: a larger font still gets the taller row it asks for.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), kRowHeight));
    return size;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Without this the style would draw a focus frame around the text part of the current row.
    opt.state &= ~QStyle::State_HasFocus;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Drawn while opt.rect still covers the full row. The rect is narrowed for the title further
    // down, and a background drawn after that would start at the text.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    int level = 0;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) ++level;
    const bool folder = index.data(WorkspaceTreeWidget::kKindRole).toString() == "folder";
    const QRect row = opt.rect;
    const double left = row.left() + rowIndent(level, folder);
    const double middle = row.top() + row.height() / 2.0;
    QColor glyph = opt.palette.color(QPalette::Text);
    glyph.setAlphaF(0.6);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (folder) {
      painter->setPen(QPen(glyph, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter->setBrush(Qt::NoBrush);
      const QPointF centre(left + kChevronBox / 2.0, middle);
      QPolygonF chevron;
      if (tree_->isExpanded(index)) {
        chevron << centre + QPointF(-3.5, -1.75) << centre + QPointF(0, 1.75) << centre + QPointF(3.5, -1.75);
      } else {
        chevron << centre + QPointF(-1.75, -3.5) << centre + QPointF(1.75, 0) << centre + QPointF(-1.75, 3.5);
      }
      painter->drawPolyline(chevron);
    } else {
      painter->setPen(Qt::NoPen);
      painter->setBrush(glyph);
      painter->drawEllipse(QPointF(left + kDotSize / 2.0, middle), kDotSize / 2.0, kDotSize / 2.0);
    }
    // Undoes the pen, brush and antialiasing before the style draws the title with the same
    // painter.
    painter->restore();
    opt.rect.setLeft(row.left() + rowTextLeft(level, folder));
    // The title ends left of the padding and the reserved strip. With 50 px reserved it stops 58
    // px before the row's right edge, and the style elides what does not fit.
    opt.rect.setRight(row.right() - kRowRightPadding - reservedRight_(index));
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  }

 private:
  QTreeWidget* tree_;
  std::function<int(const QModelIndex&)> reservedRight_;
};

// The "More options" button of a row: an ellipsis of three dots in the button's text colour.
class EllipsisButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  // Text and icon are emptied in the style option so that the style draws just the button's frame
  // and hover state; the dots are then painted on top, 4.5 px apart around the centre.
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::ButtonText));
    const QPointF centre = QRectF(rect()).center();
    for (int dot = -1; dot <= 1; ++dot) painter.drawEllipse(centre + QPointF(dot * 4.5, 0), 1.3, 1.3);
  }
};

// These two words are stored in kKindRole and written to the drag payload. kindOf(), the delegate
// and applyDrop() compare against them literally, so a change here has to be made there too.
QString kindName(TreeItemKind kind) { return kind == TreeItemKind::Folder ? "folder" : "doc"; }

// A top-level row carries an invalid variant as its parent, which becomes nullopt here. The drop
// code and the drag payload use that same nullopt to mean the top level.
std::optional<std::string> parentOf(const QTreeWidgetItem* item) {
  QVariant parent = item->data(0, WorkspaceTreeWidget::kParentRole);
  if (!parent.isValid() || parent.isNull()) return std::nullopt;
  return parent.toString().toStdString();
}

// Whatever is not marked "folder" counts as a document.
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
  // The delegate goes on painting the folder's title beneath the field, so the field fills its own
  // background to cover it.
  explicit FolderNameField(QWidget* parent) : QLineEdit(parent) {
    setObjectName("FolderNameField");
    setPlaceholderText(kNewFolderName);
    setAutoFillBackground(true);
  }
  // Both callbacks may be empty and are tested before use. The sidebar's destructor empties them
  // so that a late focus change cannot call into a sidebar that is going away.
  std::function<void()> onEscape;
  std::function<void()> onLeave;

 protected:
  bool event(QEvent* event) override {
    // Escape belongs to the field while it is open, not to a shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      // Accepting the override tells Qt to deliver Escape as an ordinary key press, which
      // keyPressEvent() below then handles.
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
    // The callback may end the naming and take this field away. endRename() hides it and leaves
    // the deletion for later, so the object still exists when this handler returns.
    if (onLeave) onLeave();
  }
};

// One line of the Export submenu. separatorBefore starts a new group above the entry; just
// Markdown sets it, so the menu shows two rich formats, a line and five quick ones.
struct ExportEntry {
  const char* label;
  const char* objectName;
  ExportFormat format;
  bool separatorBefore;
};
// The styled Word document and the paginated PDF first, then the quick exports.
constexpr ExportEntry kExportEntries[] = {
    {"Word document", "ExportWordDocument", ExportFormat::DocxRich, false},
    {"PDF document", "ExportPdfDocument", ExportFormat::PdfRich, false},
    {"Markdown", "ExportMarkdown", ExportFormat::Markdown, true},
    {"JSON", "ExportJson", ExportFormat::Json, false},
    {"HTML", "ExportHtml", ExportFormat::Html, false},
    {"DOCX", "ExportDocx", ExportFormat::Docx, false},
    {"PDF text print-out", "ExportPdf", ExportFormat::Pdf, false},
};
}  // namespace

// For a document "a1" at the top level the object holds type "doc", id "a1" and parentId null.
// applyDrop() reads back the type and the id; the new parent comes from the drop target.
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
  // Rows indent themselves by level and draw their own chevron or dot (the row delegate), so the
  // hover and selection backgrounds span the whole width.
  setIndentation(0);
  setRootIsDecorated(false);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);  // the tree draws its own insertion line
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Names are edited in the sidebar's own FolderNameField, so the view must not open an editor of
  // its own.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(false);  // a double-click on a folder renames it
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long titles are cut, never scrolled
  setTextElideMode(Qt::ElideRight);
  // The sidebar's event filter follows the pointer through mouse moves on the viewport, and
  // without tracking these would come only while a button is held.
  viewport()->setMouseTracking(true);
}

// Null gives false. beginRename() takes the drag flag off the folder being named and endRename()
// puts it back.
bool WorkspaceTreeWidget::isDraggable(const QTreeWidgetItem* item) {
  return item && (item->flags() & Qt::ItemIsDragEnabled);
}

// F2 is taken just for a folder and without modifiers; on a document it goes on to the base class
// like any other key.
void WorkspaceTreeWidget::keyPressEvent(QKeyEvent* event) {
  QTreeWidgetItem* item = currentItem();
  if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier && item && kindOf(item) == TreeItemKind::Folder) {
    event->accept();
    emit renameRequested(item);
    return;
  }
  const bool menuKey = (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier) ||
                       (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
  if (menuKey && item) {
    event->accept();
    // The null point says that there is no pointer position; showRowMenu() then places the menu at
    // the row itself.
    emit rowMenuRequested(item, QPoint());
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void WorkspaceTreeWidget::contextMenuEvent(QContextMenuEvent* event) {
  const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
  // A keyboard request concerns the current row wherever the pointer is, while a click concerns
  // the row under it. Empty space below the rows gives no item and so no menu.
  QTreeWidgetItem* item = keyboard ? currentItem() : itemAt(event->pos());
  if (!item) return;
  event->accept();
  emit rowMenuRequested(item, keyboard ? QPoint() : event->globalPos());
}

// Finds where a drop at pos would land, in two passes. The middle half of a folder row wins first
// and means "into this folder". Otherwise the nearest gap between the siblings of one parent is
// taken, whichever parent that is.
std::optional<DropTarget> WorkspaceTreeWidget::dropTargetAt(const QPoint& pos) const {
  struct Row {
    QTreeWidgetItem* item;
    QRect rect;
  };
  std::vector<Row> rows;
  // The iterator takes a non-const tree, hence the cast; the loop just reads the rows.
  for (QTreeWidgetItemIterator it(const_cast<WorkspaceTreeWidget*>(this)); *it; ++it) {
    QRect rect = visualItemRect(*it);
    // Rows inside a collapsed folder have no rectangle, so they offer no place to drop.
    if (rect.isValid() && !rect.isEmpty()) rows.push_back({*it, rect});
  }
  // An empty tree still gives a target, a default one with no folder to drop into, so that
  // dropEvent() passes the payload on instead of dropping it silently.
  if (rows.empty()) return DropTarget{};
  // Inside a folder: the middle half of its row.
  for (const auto& row : rows) {
    if (kindOf(row.item) != TreeItemKind::Folder) continue;
    double top = row.rect.top();
    double height = row.rect.height();
    // For a 28 px row whose top is at 56, this takes y from 63 to 77. The 7 px above and below are
    // left for the gaps between rows, so an item can also be placed before or after a folder.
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
  // The key nullopt groups the top-level rows. The map sorts its keys, so order keeps the sequence
  // in which the parents appear on screen, and that sequence settles ties below.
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
    // n siblings give n + 1 slots: above the first, between neighbours and below the last. Two 28
    // px rows with tops at 0 and 28 have slots at -2, (27 + 28) / 2 = 27 and 55. When an open
    // folder lies between two siblings, the slot is halfway across its children.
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
      // The strict comparison keeps the slot found first when two are equally near, which favours
      // the parent that appears higher up.
      if (!best || distance < bestDistance) {
        DropTarget target;
        // The index counts the siblings above the slot as now shown. A row being dragged within
        // its own parent is still among them and is counted too.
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
  // The drag takes over the mime data, and Qt disposes of the drag object after exec().
  auto* mime = new QMimeData;
  mime->setText(dragPayloadText(kindOf(item), idOf(item), parentOf(item)));
  // Marks the drag as a tree item, so that text fields do not take the payload for text.
  mime->setData(kTreeItemMimeType, QByteArray("1"));
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  QRect rect = visualItemRect(item);
  QPixmap pixmap(rect.size());
  // A new pixmap has undefined contents, so it is cleared before the row is drawn half faded into
  // it.
  pixmap.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is handed to the drag.
    QPainter painter(&pixmap);
    painter.setOpacity(0.4);
    // Renders just this row's region, and without the flag for children, so the row buttons do not
    // appear in the drag image.
    viewport()->render(&painter, QPoint(), QRegion(rect), QWidget::DrawWindowBackground);
  }
  drag->setPixmap(pixmap);
  // The two signals bracket exec(), which blocks until the drag is over; the sidebar hides the row
  // buttons in between. item must not be used after exec(), because a drop into a folder rebuilds
  // the tree during the call and frees the row.
  emit draggingChanged(true);
  drag->exec(Qt::MoveAction);
  emit draggingChanged(false);
  // A drag that ends outside the tree, or is cancelled, must not leave the insertion mark behind.
  dropTarget_.reset();
  viewport()->update();
}

// Any text is let in here, from another program too. Whether it describes a tree item is decided
// in applyDrop(), once it has been dropped.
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
  // The target is worked out again on each move and kept for paintEvent(), which draws the mark;
  // hence the repaint below.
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

// The base class is not called, since it would move the rows itself. The rows change when the
// workspace has been changed and the tree is rebuilt from it.
void WorkspaceTreeWidget::dropEvent(QDropEvent* event) {
  auto target = dropTargetAt(event->position().toPoint());
  QString payload = event->mimeData()->hasText() ? event->mimeData()->text() : QString();
  dropTarget_.reset();
  viewport()->update();
  event->setDropAction(Qt::MoveAction);
  event->accept();
  // Emitted last, after the mark is cleared and the event answered, because the receiver may
  // rebuild this tree at once.
  if (!payload.isEmpty() && target) emit payloadDropped(payload, *target);
}

void WorkspaceTreeWidget::paintEvent(QPaintEvent* event) {
  // The rows are painted first so that the mark lies over them.
  QTreeWidget::paintEvent(event);
  if (!dropTarget_) return;
  QPainter painter(viewport());
  QPen pen(accentBlue(), 2);
  painter.setPen(pen);
  if (dropTarget_->insideFolder) {
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
      // The target holds an id and no row pointer, so it is looked up on each paint and still
      // holds after a rebuild during the drag.
      if (kindOf(*it) == TreeItemKind::Folder && idOf(*it) == *dropTarget_->insideFolder) {
        // Pulled in by one pixel so that the 2 px pen stays within the row.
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
    // Movement counts only between a press and a release on the handle.
    if (!resizing_) return;
    QWidget* window = sidebar_->window();
    int x = window->mapFromGlobal(event->globalPosition().toPoint()).x();
    // The pointer's x within the window is used as the width, which relies on the sidebar starting
    // at the window's left edge. An x of 100 gives 220 and one of 500 gives 360. The new width
    // comes back through the UI observer, and applyFrameState() applies it.
    sidebar_->context_.ui.setSidebarWidth(std::clamp(x, kMinSidebarWidth, kMaxSidebarWidth));
  }
  void mouseReleaseEvent(QMouseEvent*) override { resizing_ = false; }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    // The grip follows the theme the main window shows.
    const auto* main = qobject_cast<const QMainWindow*>(window());
    // Outside a main window, or before it has a central widget, the grip takes the light colour.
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
  // Builds the widgets first, then connects them, then subscribes, and fills the tree last. From
  // left to right the frame holds the expanded part, the resize handle and the rail;
  // applyFrameState() decides which of them show.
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
    // A click opens a document but toggles a folder. The folder being named is left as it is, so a
    // click on its row does not fold it under the field.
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
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    // The open folders are remembered by id, from which populateTree() opens them again after a
    // rebuild. Opening also shifts the rows below, so the row buttons are placed anew.
    expandedFolders_.insert(idOf(item));
    updateRowActions();
  });
  connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    expandedFolders_.erase(idOf(item));
    updateRowActions();
  });
  connect(tree_, &WorkspaceTreeWidget::rowMenuRequested, this, &WorkspaceSidebar::showRowMenu);
  connect(tree_, &WorkspaceTreeWidget::payloadDropped, this, &WorkspaceSidebar::applyDrop);
  connect(tree_, &WorkspaceTreeWidget::draggingChanged, this, [this](bool dragging) {
    dragging_ = dragging;
    // Cleared at both ends of a drag: the row that was under the pointer before need not be there
    // afterwards.
    hoveredRow_.reset();
    updateRowActions();
  });
  // Needs tree_ for its event filter and delegate, and comes before the first reload(), which
  // already places the buttons.
  buildRowActions();
  errorsObserver_ = context_.store->errors().subscribe([this](const ErrorStore::State& state) {
    // An error is noted only while an operation of this sidebar runs. Errors raised by other parts
    // of the program are not reported here, and of several during one operation the last one is
    // kept.
    if (reportingDepth_ > 0 && state.error) failure_ = *state.error;
  });

  documentsObserver_ = context_.database->observeChanges(
      Table::Documents, [this](Table, const TableChange& change) { tableChanged(TreeItemKind::Document, change); });
  foldersObserver_ = context_.database->observeChanges(
      Table::Folders, [this](Table, const TableChange& change) { tableChanged(TreeItemKind::Folder, change); });
  uiObserver_ = context_.ui.subscribe([this](const UiState&) { applyFrameState(); });
  storeObserver_ = context_.store->subscribe([this](const DocumentStoreState& state) {
    std::optional<std::string> id;
    if (state.current) id = stringMember(*state.current, "id");
    // Another open document moves the selection, which takes a rebuild. A change within the same
    // document can alter no more than its title here, and this runs for each edit, so the cheap
    // path matters.
    if (id != selectedId_) {
      selectedId_ = id;
      scheduleReload();
    } else {
      followCurrentTitle(state);
    }
  });
  WorkspaceHooks hooks;
  hooks.navigate = [this](const std::string& route) { context_.navigation.push(route); };
  // The folder cannot be named yet, as its row may not exist. The id waits in the UI state until
  // reload() finds the folder in the tree.
  hooks.folderAwaitingName = [this](const std::string& folderId) { context_.ui.setPendingFolderId(folderId); };
  hooks.applyViewSettings = [this](const std::optional<std::string>& viewMode, const std::optional<bool>& scrollSync) {
    // A value that is absent leaves the current setting as it is.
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
  context_.store->errors().unsubscribe(errorsObserver_);
  // Children going away move the focus and the current row: nothing may reach back here then.
  disconnect(qApp, nullptr, this, nullptr);
  tree_->disconnect(this);
  tree_->verticalScrollBar()->disconnect(this);
  tree_->viewport()->removeEventFilter(this);
  if (rowMenu_) {
    // Disconnected before closing, since aboutToHide would otherwise run a handler that uses the
    // row buttons and sets a timer on this object.
    rowMenu_->disconnect(this);
    rowMenu_->close();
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
  // No folder means that the page is created at the top level.
  connect(page, &QPushButton::clicked, this, [this] { createDocumentIn(std::nullopt); });
  auto* folder = new QPushButton("Folder", header);
  folder->setObjectName("NewFolderButton");
  connect(folder, &QPushButton::clicked, this,
          [this] { reportingFailures([this] { context_.workspace->createFolder(); }); });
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

// Creates the trash widgets once. Their texts, rows and visibility are set by populateTrash() on
// each reload.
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
  // Rows fit the list's width: titles are cut with an ellipsis so that both buttons stay whole.
  trashList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  trashList_->setResizeMode(QListView::Adjust);
  column->addWidget(trashList_);
  trashEmpty_ = new QLabel("No items in trash.", section);
  column->addWidget(trashEmpty_);
  layout->addWidget(section);
}

void WorkspaceSidebar::setTrashOpen(bool open) {
  trashOpen_ = open;
  // The trash rows are built only while the section is open, so opening it needs the data again.
  reload();
}

// Any number of calls before the event loop runs again lead to one rebuild. It also runs after the
// caller has returned, so a handler of a row or a button is not cut off by the removal of its own
// widget.
void WorkspaceSidebar::scheduleReload() {
  if (reloadPending_) return;
  reloadPending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before reload(), so that a change made during the rebuild can schedule the next one.
    reloadPending_ = false;
    reload();
  });
}

// A structural change may add, remove or move rows and takes a rebuild. Otherwise the rewritten
// records are collected and relabelled together on the next turn of the event loop.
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
  // Takes the whole batch out first, so that changes arriving from now on start a new one.
  const auto rows = std::exchange(pendingRows_, {});
  for (const auto& [kind, id] : rows) {
    const auto& index = kind == TreeItemKind::Folder ? folderRows_ : documentRows_;
    const auto shown = index.find(id);
    std::optional<Json> summary;
    try {
      summary = context_.database->getSummary(kind == TreeItemKind::Folder ? Table::Folders : Table::Documents, id);
    } catch (const std::exception& e) {
      // One failed read is reported once and ends the batch; the remaining rows keep their labels
      // until a later change or rebuild.
      emit statusMessage(QString::fromStdString(e.what()), true);
      return;
    }
    // A row that is not in the live tree (one in the trash, say) is shown by a rebuild.
    if (shown == index.end() || !summary || isTrashedRecord(*summary)) {
      // The rebuild reads everything again, so the rest of the batch needs no work.
      reload();
      return;
    }
    setRowLabel(shown->second, rowLabel(makeTreeItem(kind, *summary)));
  }
}

QString WorkspaceSidebar::rowLabel(const TreeItem& item) const {
  if (item.kind == TreeItemKind::Document) {
    // For the open document the title in the store is used, as it may be ahead of the row in the
    // database. Otherwise a rebuild or relabel while the user types would put the older title
    // back.
    const auto& current = context_.store->current();
    if (current && stringMember(*current, "id") == item.id) return QString::fromStdString(documentTitleLabel(*current));
  }
  return QString::fromStdString(item.label());
}

void WorkspaceSidebar::setRowLabel(QTreeWidgetItem* item, const QString& label) {
  // Leaves early for an equal label, which spares the tree a new layout when an edit did not touch
  // the title.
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
  // Noted even when no document is open, so the same revision is not looked at twice.
  // populateTree() sets it as well, since freshly built rows already carry the current title.
  shownRevision_ = state.revision;
  if (!state.current) return;
  // The open document may have no row, for example when it is in the trash; then there is nothing
  // to relabel.
  const auto shown = documentRows_.find(stringMember(*state.current, "id"));
  if (shown != documentRows_.end()) setRowLabel(shown->second, QString::fromStdString(documentTitleLabel(*state.current)));
}

// Reads the whole workspace and rebuilds both lists. If reading fails, the error is shown and the
// old rows stay.
void WorkspaceSidebar::reload() {
  WorkspaceTree tree;
  try {
    tree = context_.workspace->tree();
  } catch (const std::exception& e) {
    emit statusMessage(QString::fromStdString(e.what()), true);
    return;
  }
  // During a naming the live rows and pendingRows_ are left alone, but the trash is still
  // refreshed. The reload scheduled at the end of the naming catches up.
  if (!renaming_) {
    pendingRows_.clear();  // the rebuilt rows show them
    populateTree(tree);
  }
  populateTrash(tree);
  // A folder just made with "Folder" is named in place once it shows in the live list.
  const auto& pending = context_.ui.state().pendingFolderId;
  if (pending && tree.find(TreeItemKind::Folder, *pending)) {
    // Copied because pending refers into the UI state, which is reset before the folder is used.
    std::string folderId = *pending;
    QTimer::singleShot(50, this, [this, folderId] {
      // Several reloads within the 50 ms each start a timer. The first to run clears the id, and
      // the others then find it gone and stop here.
      if (context_.ui.state().pendingFolderId != folderId) return;
      // Cleared before beginRename(), which may call reload() itself and would otherwise start
      // another timer for the same folder.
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
  // A row enters parents before its descendants do, so walking backwards frees the deepest first.
  // With A holding B and B holding c, parents is A, B: c is taken from B, then B from A, and
  // clear() removes A.
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) qDeleteAll((*it)->takeChildren());
  tree_->clear();
}

void WorkspaceSidebar::populateTree(const WorkspaceTree& tree) {
  // Keeps itemCollapsed, itemExpanded and currentItemChanged from reaching the sidebar while the
  // rows are half built. The row buttons are therefore updated explicitly at the end.
  const QSignalBlocker blocker(tree_);
  ++treeBuilds_;
  clearTree();
  std::string selected;
  // The row to select is that of the open document or, as long as none is loaded, the one named by
  // the current route.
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
  // Roots X, Y are pushed as Y, X, so X is taken off first and keeps its place. The stack holds
  // pointers into tree, which must not change during the loop.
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
    // Top-level rows get an invalid variant, which parentOf() reads as "no parent".
    item->setData(0, WorkspaceTreeWidget::kParentRole,
                  next.parent ? next.parent->data(0, WorkspaceTreeWidget::kIdRole) : QVariant());
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    if (node.item.kind == TreeItemKind::Folder) {
      QFont font = item->font(0);
      font.setWeight(QFont::Medium);
      item->setFont(0, font);
      // Lets a folder without children be opened and closed too, so its chevron always answers a
      // click.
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
  // A row can be opened only once it belongs to a view, which is why the open folders were
  // collected until now.
  for (QTreeWidgetItem* item : expanded) item->setExpanded(true);
  if (selectedItem) tree_->setCurrentItem(selectedItem);
  updateRowActions();
}

void WorkspaceSidebar::populateTrash(const WorkspaceTree& tree) {
  const std::size_t count = tree.trashedFolders.size() + tree.trashedDocuments.size();
  // With three items and the section closed the text is "Trash (3) +"; open, it ends in "-".
  trashToggle_->setText(QString("Trash (%1) %2").arg(count).arg(trashOpen_ ? "-" : "+"));
  emptyTrash_->setVisible(trashOpen_ && count > 0);
  trashEmpty_->setVisible(trashOpen_ && count == 0);
  trashList_->setVisible(trashOpen_ && count > 0);
  trashList_->clear();
  if (!trashOpen_) return;
  auto addLabel = [this](const QString& text) {
    auto* item = new QListWidgetItem(text, trashList_);
    // A heading: drawn in the text colour (a disabled entry would be greyed out past reading in
    // the dark theme), never selected.
    item->setFlags(Qt::ItemIsEnabled);
    QFont font = item->font();
    font.setBold(true);
    item->setFont(font);
  };
  auto addRow = [this](const TreeItem& entry) {
    auto* item = new QListWidgetItem(trashList_);
    auto* row = new QWidget(trashList_);
    row->setObjectName("TrashRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(4);
    auto* label = new ElidingLabel(QString::fromStdString(entry.label()), row);
    label->setObjectName("TrashItemLabel");
    // The label gives up its claim to the width of its text, so a long title is cut instead of
    // pushing the two fixed-size buttons out of the row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(label, 1);
    auto* restore = new QPushButton("Restore", row);
    restore->setObjectName("TrashRestoreButton");
    auto* remove = new QPushButton("Delete", row);
    remove->setObjectName("TrashDeleteButton");
    for (QPushButton* button : {restore, remove}) {
      button->setProperty("trashAction", true);
      button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      layout->addWidget(button);
    }
    // Id and kind are copied into the handlers, because entry belongs to a tree that is gone by
    // the time a button is clicked.
    const std::string id = entry.id;
    const TreeItemKind kind = entry.kind;
    connect(restore, &QPushButton::clicked, this, [this, id, kind] {
      // The list is not rebuilt here. Reloads asked for by the table observers wait for the event
      // loop, so the clicked button is not removed inside its own handler.
      reportingFailures([this, id, kind] {
        if (kind == TreeItemKind::Folder) context_.workspace->restoreFolder(id);
        else context_.workspace->restoreDocument(id);
      });
    });
    connect(remove, &QPushButton::clicked, this, [this, id, kind] {
      reportingFailures([this, id, kind] {
        if (kind == TreeItemKind::Folder) context_.workspace->deleteFolder(id);
        else context_.workspace->deleteDocument(id);
      });
    });
    item->setData(WorkspaceTreeWidget::kIdRole, QString::fromStdString(id));
    // No width of its own: the list stretches the row across its viewport.
    item->setSizeHint(QSize(0, row->sizeHint().height()));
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

// Null when the id has no live row. The pointer is good only until the next rebuild, so callers
// that wait or call out keep the id and look it up again.
QTreeWidgetItem* WorkspaceSidebar::itemFor(TreeItemKind kind, const std::string& id) const {
  const auto& index = kind == TreeItemKind::Folder ? folderRows_ : documentRows_;
  const auto found = index.find(id);
  return found == index.end() ? nullptr : found->second;
}

void WorkspaceSidebar::openDocument(const std::string& id) {
  // Sent before the store switches documents, so that listeners can still deal with the edits of
  // the one being left.
  emit aboutToChangeDocument();
  auto current = context_.store->current();
  // A document that is already open is not read again, which would replace its state in the store
  // with the stored record. If the record is missing, the store stays as it is and just the route
  // changes.
  if (!current || stringMember(*current, "id") != id) {
    try {
      if (auto record = context_.database->get(Table::Documents, id)) context_.store->setCurrent(*record);
    } catch (const std::exception&) {
      // The route handling loads it and reports the failure.
    }
  }
  context_.navigation.push(documentRoute(id));
}

// The payload may be any dropped text. It counts as a tree item only if it parses and has a
// non-empty id and a known type; otherwise nothing happens and nothing is reported.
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
    // Shows the result at once, in addition to the reload that moveItem() schedules.
    reload();
    return;
  }
  reportingFailures([&] { context_.workspace->reorderMixed(kind, id, target.parentId, target.insertIndex); });
}

// While a folder is being named the tree is not rebuilt (reload() leaves it alone), so the row
// and its field stay put whatever the database observers report; the tree catches up when the
// naming ends. The field is the sidebar's own widget on the row, and every way out of the naming
// goes through endRename(), which leaves the state first so that the focus change it causes
// cannot end the naming a second time.
void WorkspaceSidebar::beginRename(const std::string& folderId, bool isNew) {
  // Asking again for the folder being named just returns to its field. For another folder the open
  // naming is committed first, since there is a single field.
  if (renaming_) {
    if (*renaming_ == folderId && nameField_) {
      nameField_->setFocus(Qt::OtherFocusReason);
      return;
    }
    commitRename();
  }
  QTreeWidgetItem* item = itemFor(TreeItemKind::Folder, folderId);
  if (!item) {
    // The row may be missing because a rebuild is still waiting. No naming is active at this
    // point, so reload() does rebuild the live tree. A folder still not found after that is no
    // longer there to name.
    reload();
    item = itemFor(TreeItemKind::Folder, folderId);
  }
  if (!item) return;
  renaming_ = folderId;
  renamingNew_ = isNew;
  // A drag now would carry off the row together with its field; endRename() restores the flag.
  item->setFlags(item->flags() & ~Qt::ItemIsDragEnabled);
  // The field stands where the name is, after the folder's chevron.
  auto* holder = new QWidget(tree_->viewport());
  holder->setObjectName("FolderNameHolder");
  auto* holderLayout = new QHBoxLayout(holder);
  // The field starts 4 px left of the title: at level 0 the title is at 8 + 12 + 6 = 26 px and the
  // field at 22.
  holderLayout->setContentsMargins(rowTextLeft(levelOf(item), true) - 4, 2, kRowRightPadding, 2);
  auto* field = new FolderNameField(holder);
  holderLayout->addWidget(field);
  // A new folder starts with an empty field showing the placeholder. The empty text also matters
  // on commit, where it means that the new folder is not kept.
  field->setText(isNew ? QString() : item->text(0));
  field->onEscape = [this] { cancelRename(); };
  field->onLeave = [this] { commitRename(); };
  connect(field, &QLineEdit::returnPressed, this, [this] { commitRename(); });
  nameField_ = field;
  // Scrolled into view first: a field placed outside the viewport is hidden and cannot take focus.
  tree_->setCurrentItem(item);
  tree_->scrollToItem(item);
  // The tree owns the holder from here on, so it has to be removed through the tree.
  tree_->setItemWidget(item, 0, holder);
  // Takes the row buttons off this row, as they would cover the field.
  updateRowActions();
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
}

// Null once the naming has ended, even if the widget still waits to be deleted.
QLineEdit* WorkspaceSidebar::nameField() const { return renaming_ ? nameField_.data() : nullptr; }

// Ends the naming, takes the field away and returns the raw text typed. It saves nothing:
// commitRename() and cancelRename() decide that, and must copy renaming_ and renamingNew_ before
// calling, as both are reset here.
QString WorkspaceSidebar::endRename() {
  const std::optional<std::string> folderId = renaming_;
  renaming_.reset();
  renamingNew_ = false;
  QPointer<QLineEdit> field = nameField_;
  nameField_.clear();
  // If the field is already gone the text is empty, which leaves an existing folder's name
  // unchanged.
  if (!field) return QString();
  const QString text = field->text();
  // Taking the field away moves focus; hand it to the tree on purpose instead.
  if (field->hasFocus()) tree_->setFocus(Qt::OtherFocusReason);
  QTreeWidgetItem* item = folderId ? itemFor(TreeItemKind::Folder, *folderId) : nullptr;
  QWidget* holder = field->parentWidget();
  // The tree may remove the holder only if this row still carries it. Otherwise the holder, or the
  // bare field when its parent is the viewport, is hidden and deleted directly.
  if (item && holder && tree_->itemWidget(item, 0) == holder) {
    item->setFlags(item->flags() | Qt::ItemIsDragEnabled);
    holder->hide();  // the row under the pointer is hovered again at once
    tree_->removeItemWidget(item, 0);  // deletes the field later, never inside its own handler
  } else {
    QWidget* shown = holder && holder != tree_->viewport() ? holder : field.data();
    shown->hide();
    shown->deleteLater();
  }
  updateRowActions();
  return text;
}

void WorkspaceSidebar::commitRename() {
  if (!renaming_) return;
  const std::string folderId = *renaming_;
  const bool isNew = renamingNew_;
  // A name of nothing but blanks counts as empty. An empty name removes a folder just created and
  // leaves an older one as it was.
  const std::string name = jsTrim(endRename().toStdString());
  reportingFailures([&] {
    if (!name.empty()) {
      if (context_.workspace->renameFolder(folderId, name) == WorkspaceOutcome::Done) {
        // The row shows the new name at once instead of flashing the old one until the scheduled
        // reload. It is looked up afresh, after the rename has run.
        if (QTreeWidgetItem* item = itemFor(TreeItemKind::Folder, folderId)) item->setText(0, QString::fromStdString(name));
      }
    } else if (isNew) {
      context_.workspace->deleteEmptyNewFolder(folderId);
    }
  });
  // An existing folder left empty keeps its name.
  scheduleReload();
}

// Drops the typed text. A folder that was just being created is cancelled as well, while an
// existing one is left untouched.
void WorkspaceSidebar::cancelRename() {
  if (!renaming_) return;
  const std::string folderId = *renaming_;
  const bool isNew = renamingNew_;
  endRename();
  if (isNew) reportingFailures([&] { context_.workspace->cancelNewFolder(folderId); });
  scheduleReload();
}

void WorkspaceSidebar::emptyTrashAfterConfirmation() {
  // Cancel is the default button, so pressing Enter straight away deletes nothing.
  auto answer = QMessageBox::question(this, "Empty Trash", "Empty trash? This action cannot be undone.",
                                      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer == QMessageBox::Ok) reportingFailures([this] { context_.workspace->emptyTrash(); });
}

// Tells whether the open document lies in the folder at any depth. It starts at the document's own
// folder and climbs: with the document in C, C in B and B in A, asking for A visits C, B and A and
// gives true. Reading a folder may throw, which the caller handles.
bool WorkspaceSidebar::currentDocumentInFolders(const std::string& folderId) {
  const auto& current = context_.store->current();
  if (!current) return false;
  const Json* folder = member(*current, "folder_id");
  if (!folder || !folder->is_string()) return false;
  std::string cursor = folder->get<std::string>();
  // The count ends the walk if the stored parents form a circle.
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
  // Determined before anything changes. The store lets go of the document before it is trashed,
  // and the route moves on afterwards, so the view does not stay on a trashed document.
  bool wasOpen = context_.store->current() && stringMember(*context_.store->current(), "id") == id;
  if (wasOpen) context_.store->setCurrent(std::nullopt);
  reportingFailures([&] { context_.workspace->trashDocument(id); });
  if (wasOpen) context_.navigation.push(kDefaultRoute);
}

void WorkspaceSidebar::trashFolderFromMenu(const std::string& id) {
  emit aboutToChangeDocument();
  bool wasOpen = false;
  try {
    // Has to run before the folder is trashed, while the document is still open. If it throws,
    // wasOpen stays false and the folder is trashed without closing anything.
    wasOpen = currentDocumentInFolders(id);
  } catch (const std::exception&) {
  }
  if (wasOpen) context_.store->setCurrent(std::nullopt);
  reportingFailures([&] { context_.workspace->trashFolder(id); });
  if (wasOpen) context_.navigation.push(kDefaultRoute);
}


// The handlers capture the id by value and no row pointer, because the tree may be rebuilt while
// the menu is open.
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
    exportMenu->setFixedWidth(kMenuWidth);
    for (const auto& entry : kExportEntries) {
      if (entry.separatorBefore) exportMenu->addSeparator();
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
    newDocument->setObjectName("NewDocumentInFolder");
    connect(newDocument, &QAction::triggered, this, [this, id] { createDocumentIn(id); });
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
  std::optional<std::string> copyId;
  reportingFailures([&] { copyId = context_.workspace->duplicateDocument(id); });
  // Without a copy, for instance after a failure, the current document stays open.
  if (copyId) openDocument(*copyId);
}

// Returns null when the tree cannot be read or the item is no longer in it. The dialog deletes
// itself on closing, so the returned pointer must not be kept beyond that.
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
  // Returns at once; the move itself happens in the accepted handler above, if the dialog offers a
  // destination.
  dialog->open();
  return dialog;
}

void WorkspaceSidebar::moveItem(TreeItemKind kind, const std::string& id, const MoveDestination& destination) {
  reportingFailures([&] {
    if (destination.folderId) {
      // Marks the target folder as open, so that the next rebuild shows the moved item.
      expandedFolders_.insert(*destination.folderId);
      if (kind == TreeItemKind::Document) {
        context_.workspace->moveDocToFolder(id, *destination.folderId);
      } else {
        context_.workspace->moveFolderToFolder(id, *destination.folderId);
      }
    } else {
      // A destination without a folder means the top level, where the item becomes the first
      // entry.
      context_.workspace->reorderMixed(kind, id, std::nullopt, 0);
    }
  });
  scheduleReload();
}

void WorkspaceSidebar::createDocumentIn(const std::optional<std::string>& folderId) {
  emit aboutToChangeDocument();
  // Remembered before the page is created, so that the rebuild which follows shows it inside its
  // open folder.
  if (folderId) expandedFolders_.insert(*folderId);
  reportingFailures([&] { context_.workspace->createDocument(folderId); });
}

// Runs an operation and reports the error it left in the store's error state, which the observer
// set up in the constructor puts into failure_. Calls may nest: just the outermost clears and
// reports, so one action gives at most one message.
void WorkspaceSidebar::reportingFailures(const std::function<void()>& operation) {
  const bool outermost = reportingDepth_ == 0;
  if (outermost) failure_.reset();
  {
    ++reportingDepth_;
    // Lowers the depth even if the operation throws; otherwise later errors from elsewhere would
    // be taken for the sidebar's own.
    const auto leave = qScopeGuard([this] { --reportingDepth_; });
    operation();
  }
  if (outermost && failure_) {
    // The text is copied and failure_ cleared before the signal, whose receiver may start another
    // operation.
    const QString message = QString::fromStdString(failure_->message);
    failure_.reset();
    emit statusMessage(message, true);
  }
}

// ---- the row buttons ---------------------------------------------------------------------

void WorkspaceSidebar::buildRowActions() {
  // A child of the viewport, so that the rectangles from visualItemRect() can be used as positions
  // directly. One set of buttons serves the whole tree and moves from row to row.
  rowActions_ = new QWidget(tree_->viewport());
  rowActions_->setObjectName("RowActions");
  auto* layout = new QHBoxLayout(rowActions_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  rowMore_ = new EllipsisButton(rowActions_);
  rowMore_->setObjectName("RowMoreOptions");
  rowMore_->setToolTip("More options");
  rowMore_->setAccessibleName("More options");
  rowNewPage_ = new QToolButton(rowActions_);
  rowNewPage_->setObjectName("RowNewPage");
  rowNewPage_->setText("+");
  rowNewPage_->setToolTip("New page in folder");
  rowNewPage_->setAccessibleName("New page in folder");
  for (QToolButton* button : {rowMore_, rowNewPage_}) {
    button->setFixedSize(22, 22);
    button->setFocusPolicy(Qt::TabFocus);  // reached with Tab from the tree; a click leaves focus where it is
    button->setAutoRaise(true);
    layout->addWidget(button);
  }
  rowActions_->hide();
  // Tab from the tree reaches the buttons of its current row.
  QWidget::setTabOrder(tree_, rowMore_);
  QWidget::setTabOrder(rowMore_, rowNewPage_);
  connect(rowMore_, &QToolButton::clicked, this, [this] { showRowMenu(rowActionsItem()); });
  connect(rowNewPage_, &QToolButton::clicked, this, [this] {
    QTreeWidgetItem* item = rowActionsItem();
    if (item && kindOf(item) == TreeItemKind::Folder) createDocumentIn(idOf(item));
  });
  tree_->viewport()->installEventFilter(this);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { updateRowActions(); });
  connect(tree_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    // Scrolling moves another row under a pointer that stays where it is.
    if (hoveredRow_) {
      hoveredRow_.reset();
      // Scrolling sends no mouse move, so the row is found from the actual cursor position.
      if (QTreeWidgetItem* item = tree_->itemAt(tree_->viewport()->mapFromGlobal(QCursor::pos()))) {
        hoveredRow_.emplace(kindOf(item), idOf(item));
      }
    }
    updateRowActions();
  });
  // The buttons depend on where the keyboard focus is, and it may move between widgets outside the
  // sidebar too, hence the application-wide signal.
  connect(qApp, &QApplication::focusChanged, this, [this] { updateRowActions(); });
  rowDelegate_ = new WorkspaceRowDelegate(tree_, [this](const QModelIndex& index) {
    // Only the row that carries the visible buttons gives up space; the others keep their full
    // width for the title.
    if (!actionsRow_ || rowActions_->isHidden()) return 0;
    const bool folder = index.data(WorkspaceTreeWidget::kKindRole).toString() == "folder";
    if ((actionsRow_->first == TreeItemKind::Folder) != folder) return 0;
    if (index.data(WorkspaceTreeWidget::kIdRole).toString().toStdString() != actionsRow_->second) return 0;
    // A folder's two 22 px buttons with 2 px between them take 46, so 50 are reserved; a
    // document's single button gives 26.
    return rowActions_->width() + 4;
  });
  tree_->setItemDelegate(rowDelegate_);
}

// Only watches the viewport: the events are passed on, so the tree handles them as usual.
bool WorkspaceSidebar::eventFilter(QObject* watched, QEvent* event) {
  if (tree_ && watched == tree_->viewport()) {
    switch (event->type()) {
      case QEvent::MouseMove: {
        QTreeWidgetItem* item = tree_->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        std::optional<std::pair<TreeItemKind, std::string>> hovered;
        if (item) hovered.emplace(kindOf(item), idOf(item));
        // The pointer moves many times within one row; the buttons are placed again only when the
        // row changes.
        if (hovered != hoveredRow_) {
          hoveredRow_ = hovered;
          updateRowActions();
        }
        break;
      }
      case QEvent::Enter: {
        // Also when a widget over the rows (a name field) goes away under the pointer.
        QTreeWidgetItem* item = tree_->itemAt(static_cast<QEnterEvent*>(event)->position().toPoint());
        hoveredRow_.reset();
        if (item) hoveredRow_.emplace(kindOf(item), idOf(item));
        updateRowActions();
        break;
      }
      case QEvent::Leave:
        hoveredRow_.reset();
        updateRowActions();
        break;
      // The buttons are placed from the right edge, which has just moved.
      case QEvent::Resize:
        updateRowActions();
        break;
      default:
        break;
    }
  }
  return QFrame::eventFilter(watched, event);
}

// Looks the row up by kind and id, so it holds after a rebuild, and gives null while the buttons
// are hidden.
QTreeWidgetItem* WorkspaceSidebar::rowActionsItem() const {
  if (!actionsRow_ || !rowActions_ || rowActions_->isHidden()) return nullptr;
  return itemFor(actionsRow_->first, actionsRow_->second);
}

// Decides which row carries the buttons, places them and repaints the titles if that changed. It
// starts from the current state each time, so it can be called after any event and repeated
// without effect.
void WorkspaceSidebar::updateRowActions() {
  if (!rowActions_ || !tree_) return;
  QWidget* focus = QApplication::focusWidget();
  const bool focusInButtons = focus && rowActions_->isAncestorOf(focus);
  const bool menuOpen = !rowMenu_.isNull();
  // The buttons stay on their row while the keyboard is on them or their menu is open; else they
  // follow the pointer, or the current row while the keyboard is in the tree.
  QTreeWidgetItem* item = nullptr;
  if ((focusInButtons || menuOpen) && actionsRow_) {
    item = itemFor(actionsRow_->first, actionsRow_->second);
  } else if (hoveredRow_) {
    item = itemFor(hoveredRow_->first, hoveredRow_->second);
  } else if (focus == tree_) {
    item = tree_->currentItem();
  }
  // Not over a name being edited, nor while a row is dragged.
  if (dragging_ || (item && renaming_ && kindOf(item) == TreeItemKind::Folder && idOf(item) == *renaming_)) {
    item = nullptr;
  }
  const auto previous = actionsRow_;
  const bool wasShown = !rowActions_->isHidden();
  const QRect rect = item ? tree_->visualItemRect(item) : QRect();
  // A row scrolled out of view or hidden in a closed folder cannot carry the buttons.
  if (!item || rect.isEmpty() || !tree_->viewport()->rect().intersects(rect)) {
    actionsRow_.reset();
    rowActions_->hide();
  } else {
    actionsRow_.emplace(kindOf(item), idOf(item));
    // Set before the size is asked for, because a hidden button takes no room in the layout.
    rowNewPage_->setVisible(kindOf(item) == TreeItemKind::Folder);
    rowActions_->adjustSize();
    const QSize size = rowActions_->sizeHint();
    // In a row 260 px wide two buttons start at 259 + 1 - 8 - 46 + 4 = 210 and end 4 px before the
    // edge. The title, with 50 px reserved, stops 8 px before them.
    rowActions_->setGeometry(rect.right() + 1 - kRowRightPadding - size.width() + 4,
                             rect.top() + (rect.height() - size.height()) / 2, size.width(), size.height());
    rowActions_->show();
    rowActions_->raise();
  }
  // The delegate cuts titles according to where the buttons are, so both the old and the new row
  // need painting.
  if (previous != actionsRow_ || wasShown != !rowActions_->isHidden()) tree_->viewport()->update();
}

void WorkspaceSidebar::showRowMenu(QTreeWidgetItem* item, const QPoint& globalPos) {
  if (!item) return;
  // At most one row menu is open at a time.
  if (rowMenu_) rowMenu_->close();
  const std::string id = idOf(item);
  const TreeItemKind kind = kindOf(item);
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName("RowMenu");
  menu->setFixedWidth(kMenuWidth);
  populateItemMenu(*menu, id, kind);
  // The row's buttons stay on it while its menu is open.
  actionsRow_.emplace(kind, id);
  // From here updateRowActions() takes the menu as open and keeps the buttons on the row stored
  // just above, so that row has to be set first.
  rowMenu_ = menu;
  QPoint at = globalPos;
  if (at.isNull()) {
    // Opened from the keyboard or the button: under the row's "More options" button, aligned to
    // its start.
    tree_->scrollToItem(item);
    // Scrolling may have moved the row, so the buttons are placed again before their position is
    // used. If they are hidden, during a naming for instance, the menu opens under the row itself.
    updateRowActions();
    at = rowActions_->isHidden() ? tree_->viewport()->mapToGlobal(tree_->visualItemRect(item).bottomLeft())
                                 : rowMore_->mapToGlobal(QPoint(0, rowMore_->height()));
  }
  // Closing the menu gives no focus back to the button: the keyboard returns to the tree.
  connect(menu, &QMenu::aboutToHide, this, [this, menu] {
    // Forgets the menu only if it is still the one recorded, not one opened since.
    if (rowMenu_ == menu) rowMenu_.clear();
    // Waits one turn of the event loop, so that the focus change caused by the closing menu has
    // happened before the focus is looked at.
    QTimer::singleShot(0, this, [this] {
      // The window's focus, whether or not it is active now.
      QWidget* focus = window()->focusWidget();
      if (focus && rowActions_->isAncestorOf(focus)) tree_->setFocus(Qt::OtherFocusReason);
      updateRowActions();
    });
  });
  menu->popup(at);
}

void WorkspaceSidebar::exportDocument(const std::string& id, ExportFormat format) {
  // Created on first use if none is there yet, and owned by the sidebar.
  if (!exportCommand_) {
    // Used on its own, the sidebar exports on the calling thread.
    exportCommand_ = new ExportCommand(context_, nullptr, [this] { emit aboutToChangeDocument(); }, this);
  }
  exportCommand_->exportDocument(id, format, [this](const QString& text, bool isError) { emit statusMessage(text, isError); });
}

// Becoming narrow collapses the sidebar; becoming wide again does not open it. applyFrameState()
// is called here because narrow_ is not part of the UI state and a change of it notifies nobody.
void WorkspaceSidebar::setNarrow(bool narrow) {
  if (narrow_ == narrow) return;
  narrow_ = narrow;
  if (narrow) context_.ui.setSidebarCollapsed(true);
  applyFrameState();
}

// Derives the frame's parts and width from the UI state and narrow_. Collapsed, a wide layout
// shows the rail and a narrow one hides the sidebar altogether; expanded, it takes the stored
// width. It runs after each UI state change.
void WorkspaceSidebar::applyFrameState() {
  const UiState& state = context_.ui.state();
  const bool collapsed = state.sidebarCollapsed;
  expanded_->setVisible(!collapsed);
  rail_->setVisible(collapsed && !narrow_);
  // The handle also needs a window at least 1024 px wide, so on a smaller one the width cannot be
  // dragged.
  const bool wide = window() && window()->width() >= 1024;
  resizeHandle_->setVisible(!collapsed && !narrow_ && wide);
  if (collapsed) {
    setVisible(!narrow_);
    setFixedWidth(kRailWidth);
  } else {
    setVisible(true);
    int width = static_cast<int>(std::lround(state.sidebarWidth));
    // In the narrow layout a stored width of 360 is shown as 320; the stored value itself is kept
    // for when there is room again.
    if (narrow_) width = std::min(width, 320);
    setFixedWidth(width);
  }
}

}  // namespace liro::ui
