/*
 * Shows grid cards as tables and takes corrections typed into their cells. setViews stores the
 * cards, then either rewrites the existing tables or builds new ones, filling an index from cell
 * key to position. Each table item carries its key, and the delegate passes that key back to the
 * panel to fetch a field's text, commit it or drop it. A commit goes to the handler, which may
 * call setViews again before it returns, so cells are looked up afresh by key afterwards. Drafts
 * and refusals are kept by key beside the cards, and fillCell turns both into what a cell shows.
 */
#include "ui/grid_review_panel.h"

#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/editor/content_converter.h"

namespace liro::ui {

namespace {

const char* kBlockedBackground = "#fef3c6";  // amber 100
const char* kDraftBackground = "#fee2e2";    // a refused correction waiting in its cell
const char* kMarkedText = "#78350f";         // amber 900
// In pixels. A sheet that needs more height than this scrolls inside its own table.
const int kMaxVisibleTableHeight = 320;

QString text(const std::string& value) { return QString::fromStdString(value); }

// The address goes last because the code reads it back as the part after the final colon:
// "g1:s1:B2" gives "B2". Colons inside the ids do not disturb that, but one inside an address
// would.
QString cellKey(const std::string& gridId, const std::string& sheetId, const std::string& address) {
  return text(gridId + ":" + sheetId + ":" + address);
}

QFont monospaceFont() {
  QFont font;
  font.setFamilies(editorMonospaceFamilies());
  font.setStyleHint(QFont::Monospace);
  return font;
}

// The editor of one cell: a monospaced line field opened with the cell's draft or raw display
// value. Enter and leaving the field commit; Escape drops the draft and commits nothing.
class GridCellDelegate : public QStyledItemDelegate {
 public:
  // setItemDelegate does not take ownership, so the panel is made the parent and deletes the
  // delegate.
  GridCellDelegate(GridReviewPanel* panel) : QStyledItemDelegate(panel), panel_(panel) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* field = new QLineEdit(parent);
    field->setFont(monospaceFont());
    field->setFrame(false);
    const QString key = index.data(GridReviewPanel::kCellKeyRole).toString();
    // The event filter receives the field but no model index, so the key travels with the field as
    // a property.
    field->setProperty("gridCellKey", key);
    field->setAccessibleName(key.section(':', -1) + " JSON grid value");
    return field;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* field = static_cast<QLineEdit*>(editor);
    // New views arriving while the field is open do not overwrite what is being typed.
    if (!field->text().isEmpty()) return;
    // The item's display text can hold a value, a formula and an error code on separate lines, so
    // the field asks the panel for its text instead.
    field->setText(panel_->fieldText(index.data(GridReviewPanel::kCellKeyRole).toString()));
    field->selectAll();
  }

  // Leaves the model untouched: the panel decides whether the text becomes a correction, and
  // commitField repaints the item itself.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* field = static_cast<QLineEdit*>(editor);
    panel_->commitField(index.data(GridReviewPanel::kCellKeyRole).toString(), field->text());
  }

 protected:
  // Escape forgets the draft first and is then passed on, since the base class is what closes the
  // field without committing it.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      panel_->dropDraft(object->property("gridCellKey").toString());
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  GridReviewPanel* panel_;
};

QLabel* mutedLabel(const QString& value, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  label->setObjectName("GridPanelMuted");
  label->setStyleSheet("color: #71717a; font-size: 11px;");
  label->setWordWrap(true);
  return label;
}

QString cardLine(const GridCardView& card) {
  return QString("%1 formulas · %2 blocked cells · %3 issues")
      .arg(card.formulaCount)
      .arg(card.blockedCellCount)
      .arg(card.issueCount);
}

void styleBadge(QLabel* badge, const std::string& status) {
  badge->setText(text(status));
  // Green when the grid computes without issues, amber otherwise.
  badge->setStyleSheet(status == "ok" ? "background: #d1fae5; color: #065f46; border-radius: 4px; padding: 1px 6px;"
                                      : "background: #fef3c6; color: #92400e; border-radius: 4px; padding: 1px 6px;");
}

QString sheetLine(const GridSheetView& sheet) {
  return QString("%1 rows · %2 columns").arg(sheet.rows.size()).arg(sheet.columns.size());
}

// An issue with an address reads "B2: code · message"; one without starts at the code.
QString issueLine(const GridIssueView& issue) {
  return (issue.address ? text(*issue.address) + ": " : QString()) + text(issue.code) + " · " + text(issue.message);
}

// A cell's address; a position without a cell is addressed by its column and row.
std::string positionAddress(const GridSheetView& sheet, std::size_t row, std::size_t column) {
  // The fallback uses the row's own number, not its index: column "C" in a row numbered 4 gives
  // "C4", even when that row is the first in the sheet.
  const std::string& address = sheet.rows[row].cells[column].address;
  return address.empty() ? sheet.columns[column] + std::to_string(sheet.rows[row].number) : address;
}

// Adds up header, frame, rows and a visible horizontal scroll bar, then caps the sum. With a 24
// pixel header, a 1 pixel frame and rows of 30, five rows give 24 + 2 + 150 = 176, while twenty
// give 626 and are cut to 320. Row heights are recomputed first because wrapped text and extra
// lines change them.
void fitTableHeight(QTableWidget* table) {
  table->resizeRowsToContents();
  int height = table->horizontalHeader()->height() + 2 * table->frameWidth();
  for (int row = 0; row < table->rowCount(); ++row) height += table->rowHeight(row);
  if (table->horizontalScrollBar()->isVisible()) height += table->horizontalScrollBar()->height();
  table->setFixedHeight(std::min(height, kMaxVisibleTableHeight));
}

}  // namespace

GridReviewPanel::GridReviewPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("GridReviewPanel");
  setAccessibleName("Grid review");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(4);
  // The page above shows the grids as they render; this is where their cells are corrected.
  auto* heading = new QLabel("Grid review", this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);
  layout->addWidget(mutedLabel("Correct a value or formula in place: double-click a cell or start typing. "
                               "Enter applies, Escape cancels.",
                               this));
  countLabel_ = mutedLabel(QString(), this);
  // Replaces the object name given by mutedLabel, so the count can be found and styled apart from
  // the other muted labels.
  countLabel_->setObjectName("GridPanelCount");
  layout->addWidget(countLabel_);

  // A QWidget subclass needs this attribute for a style sheet background to be painted.
  setAttribute(Qt::WA_StyledBackground);
  auto* scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the host of the cards follow the width of the scroll area instead of keeping its own
  // size.
  scroll->setWidgetResizable(true);
  cardsHost_ = new QWidget(scroll);
  cardsLayout_ = new QVBoxLayout(cardsHost_);
  cardsLayout_->setContentsMargins(0, 0, 0, 0);
  cardsLayout_->setSpacing(12);
  scroll->setWidget(cardsHost_);
  layout->addWidget(scroll, 1);
}

GridReviewPanel::~GridReviewPanel() = default;

QString GridReviewPanel::countText() const {
  QString count = QString::number(cards_.size()) + " grid" + (cards_.size() == 1 ? "" : "s");
  if (editable_) count += " · review";
  return count;
}

// Compares grid ids, sheet ids, column names and row numbers, in order. Values, formulas, statuses
// and issues are left out on purpose, because updateInPlace can write those into the existing
// widgets.
bool GridReviewPanel::sameShape(const std::vector<GridCardView>& cards) const {
  if (cards.size() != cards_.size()) return false;
  for (std::size_t c = 0; c < cards.size(); ++c) {
    const auto& a = cards[c];
    const auto& b = cards_[c];
    if (a.gridId != b.gridId || a.sheets.size() != b.sheets.size()) return false;
    for (std::size_t s = 0; s < a.sheets.size(); ++s) {
      const auto& x = a.sheets[s];
      const auto& y = b.sheets[s];
      if (x.sheetId != y.sheetId || x.columns != y.columns || x.rows.size() != y.rows.size()) return false;
      for (std::size_t r = 0; r < x.rows.size(); ++r) {
        if (x.rows[r].number != y.rows[r].number) return false;
      }
    }
  }
  return true;
}

void GridReviewPanel::setViews(std::vector<GridCardView> cards, bool editable) {
  // Cleared before any cell is filled, since fillCell would otherwise show an old draft over a new
  // value.
  drafts_.clear();
  refusals_.clear();
  // Must be worked out before cards_ and editable_ are overwritten, as it compares the new state
  // with the old. A change of editable forces a rebuild because the edit triggers are set only
  // there.
  const bool inPlace = editable == editable_ && sameShape(cards) && !tables_.empty();
  cards_ = std::move(cards);
  editable_ = editable;
  if (inPlace) {
    updateInPlace();
  } else {
    rebuild();
  }
  countLabel_->setText(countText());
}

void GridReviewPanel::applyEditable(QTableWidget* table) {
  table->setEditTriggers(editable_ ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                         QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked
                                   : QAbstractItemView::NoEditTriggers);
}

// Writes everything an item shows, for new items and for reused ones alike. Each branch therefore
// also resets what an earlier state may have left behind, such as the monospaced font or a
// coloured background.
void GridReviewPanel::fillCell(QTableWidgetItem* item, const QString& key, const GridCellView& cell) {
  auto draft = drafts_.find(key);
  QStringList lines;
  // A draft takes the place of the computed value, with formula and error code below it. A cell
  // computed as "30" from "=A1+A2" without an error shows two lines, "30" and "=A1+A2".
  lines << (draft != drafts_.end() ? draft->second : text(cell.computedDisplayValue));
  if (cell.formula) lines << text(*cell.formula);
  if (cell.errorCode) lines << text(*cell.errorCode);
  item->setText(lines.join('\n'));
  item->setData(kRawDisplayRole, text(cell.rawDisplayValue));
  item->setData(kCellKeyRole, key);
  item->setData(Qt::AccessibleTextRole, key.section(':', -1) + " JSON grid value");
  if (cell.formula) {
    item->setFont(monospaceFont());
  } else {
    item->setFont(QFont());
  }
  QStringList tip;
  tip << key.section(':', -1) + (cell.formula ? "  formula " + text(*cell.formula) : QString());
  if (cell.errorCode) tip << text(*cell.errorCode);
  if (auto refused = refusals_.find(key); refused != refusals_.end()) tip << "Not applied: " + refused->second;
  item->setToolTip(tip.join('\n'));
  // Marked cells keep dark text on their light background in either theme.
  if (draft != drafts_.end()) {
    // The draft is tested before the blocked status, so a refused correction in a blocked cell
    // shows the draft colour.
    item->setBackground(QColor(kDraftBackground));
    item->setForeground(QColor(kMarkedText));
  } else if (cell.status == "blocked") {
    item->setBackground(QColor(kBlockedBackground));
    item->setForeground(QColor(kMarkedText));
  } else {
    // Empty brushes give the cell back the colours of the current theme.
    item->setBackground(QBrush());
    item->setForeground(QBrush());
  }
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (editable_) flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
}

// Throws away all cards and builds them again, together with the lists and the index that
// updateInPlace and the lookups rely on. Scroll position, selection and focus inside the old
// tables are lost.
void GridReviewPanel::rebuild() {
  while (QLayoutItem* old = cardsLayout_->takeAt(0)) {
    // Deleted later, not at once: a commit from a field in one of these tables can lead here
    // through the handler, and that field is still on the call stack. The trailing stretch has no
    // widget, so only its layout item is deleted.
    if (QWidget* widget = old->widget()) widget->deleteLater();
    delete old;
  }
  tables_.clear();
  cardTitles_.clear();
  cardLines_.clear();
  cardBadges_.clear();
  sheetIssues_.clear();
  cellIndex_.clear();

  for (std::size_t c = 0; c < cards_.size(); ++c) {
    const GridCardView& card = cards_[c];
    auto* frame = new QFrame(cardsHost_);
    frame->setObjectName("GridCard");
    frame->setFrameShape(QFrame::StyledPanel);
    auto* cardLayout = new QVBoxLayout(frame);
    cardLayout->setContentsMargins(8, 8, 8, 8);
    auto* title = new QLabel(text(card.summary), frame);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    auto* line = mutedLabel(cardLine(card), frame);
    auto* badge = new QLabel(frame);
    badge->setObjectName("GridStatusBadge");
    styleBadge(badge, card.validationStatus);
    auto* top = new QHBoxLayout();
    top->addWidget(title, 1);
    top->addWidget(badge, 0, Qt::AlignTop);
    cardLayout->addLayout(top);
    cardLayout->addWidget(line);
    cardTitles_.push_back(title);
    cardLines_.push_back(line);
    cardBadges_.push_back(badge);

    for (std::size_t s = 0; s < card.sheets.size(); ++s) {
      const GridSheetView& sheet = card.sheets[s];
      // The label is rich text, so the sheet name is escaped to show characters such as "<" and
      // "&" as typed.
      auto* sheetTitle = new QLabel("<b>" + text(sheet.name).toHtmlEscaped() + "</b> <span style='color:#71717a'>" +
                                        sheetLine(sheet) + "</span>",
                                    frame);
      cardLayout->addWidget(sheetTitle);
      auto* table = new QTableWidget(static_cast<int>(sheet.rows.size()), static_cast<int>(sheet.columns.size()), frame);
      table->setObjectName(text("GridSheet:" + card.gridId + ":" + sheet.sheetId));
      table->setAccessibleName(text(sheet.name));
      table->setItemDelegate(new GridCellDelegate(this));
      table->setWordWrap(true);
      table->setCornerButtonEnabled(false);
      table->setSelectionMode(QAbstractItemView::SingleSelection);
      table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
      QStringList columns;
      for (const auto& column : sheet.columns) columns << text(column);
      table->setHorizontalHeaderLabels(columns);
      QStringList rows;
      for (const auto& row : sheet.rows) rows << QString::number(row.number);
      table->setVerticalHeaderLabels(rows);
      applyEditable(table);
      for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        // Bounded by both counts: cells beyond the last column are not shown, and a short row
        // leaves its remaining positions without an item.
        for (std::size_t k = 0; k < sheet.rows[r].cells.size() && k < sheet.columns.size(); ++k) {
          auto* item = new QTableWidgetItem();
          const QString key = cellKey(card.gridId, sheet.sheetId, positionAddress(sheet, r, k));
          fillCell(item, key, sheet.rows[r].cells[k]);
          table->setItem(static_cast<int>(r), static_cast<int>(k), item);
          // Holds positions in cards_ rather than pointers, so the entries still apply after
          // setViews swaps in cards of the same shape.
          cellIndex_[key] = CellRef{c, s, r, k};
        }
      }
      // Column widths come first, because the wrapped row heights measured by fitTableHeight
      // depend on them.
      table->resizeColumnsToContents();
      fitTableHeight(table);
      cardLayout->addWidget(table);
      // One entry per sheet, pushed in step with sheetIssues_, while the title, line and badge
      // lists get one entry per card. updateInPlace finds its widgets by this order.
      tables_.push_back(SheetTable{card.gridId, sheet.sheetId, table});

      std::vector<QLabel*> issues;
      for (const auto& issue : sheet.issues) {
        auto* label = mutedLabel(issueLine(issue), frame);
        cardLayout->addWidget(label);
        issues.push_back(label);
      }
      sheetIssues_.push_back(std::move(issues));
    }
    cardsLayout_->addWidget(frame);
  }
  // Takes up the spare height below the cards, so a few short ones stay at the top.
  cardsLayout_->addStretch(1);
}

// Relies on sameShape having accepted the cards: the widgets are found by position alone, and
// neither cellIndex_ nor the table headers are renewed.
void GridReviewPanel::updateInPlace() {
  // Counts sheets across all cards. If the first card has two sheets, the first sheet of the
  // second card is at index 2.
  std::size_t tableIndex = 0;
  for (std::size_t c = 0; c < cards_.size(); ++c) {
    const GridCardView& card = cards_[c];
    cardTitles_[c]->setText(text(card.summary));
    cardLines_[c]->setText(cardLine(card));
    styleBadge(cardBadges_[c], card.validationStatus);
    for (const GridSheetView& sheet : card.sheets) {
      QTableWidget* table = tables_[tableIndex].table;
      for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        for (std::size_t k = 0; k < sheet.rows[r].cells.size() && k < sheet.columns.size(); ++k) {
          QTableWidgetItem* item = table->item(static_cast<int>(r), static_cast<int>(k));
          fillCell(item, cellKey(card.gridId, sheet.sheetId, positionAddress(sheet, r, k)), sheet.rows[r].cells[k]);
        }
      }
      fitTableHeight(table);
      // The issue lines of the sheet: as many labels as issues, reusing those already there.
      auto& labels = sheetIssues_[tableIndex];
      // The table's parent is its card's frame, which rebuild gave a QVBoxLayout, so the cast
      // matches.
      auto* cardLayout = static_cast<QVBoxLayout*>(table->parentWidget()->layout());
      while (labels.size() > sheet.issues.size()) {
        labels.back()->deleteLater();
        labels.pop_back();
      }
      for (std::size_t i = 0; i < sheet.issues.size(); ++i) {
        if (i < labels.size()) {
          labels[i]->setText(issueLine(sheet.issues[i]));
          continue;
        }
        // New labels go right behind the sheet's last issue line, or behind the table when there
        // is none. Appending them to the layout would put them below the card's later sheets.
        QWidget* after = labels.empty() ? static_cast<QWidget*>(table) : labels.back();
        auto* label = mutedLabel(issueLine(sheet.issues[i]), table->parentWidget());
        cardLayout->insertWidget(cardLayout->indexOf(after) + 1, label);
        labels.push_back(label);
      }
      ++tableIndex;
    }
  }
}

QTableWidget* GridReviewPanel::sheetTable(const std::string& gridId, const std::string& sheetId) const {
  for (const auto& entry : tables_) {
    if (entry.gridId == gridId && entry.sheetId == sheetId) return entry.table;
  }
  return nullptr;
}

QTableWidgetItem* GridReviewPanel::cellItem(const std::string& gridId, const std::string& sheetId,
                                            const std::string& address) const {
  return itemFor(cellKey(gridId, sheetId, address));
}

// Goes from the key to a position, then to the table of that sheet. Gives null for a key that is
// not in the index.
QTableWidgetItem* GridReviewPanel::itemFor(const QString& key) const {
  auto found = cellIndex_.find(key);
  if (found == cellIndex_.end()) return nullptr;
  const CellRef& ref = found->second;
  const auto& card = cards_[ref.card];
  QTableWidget* table = sheetTable(card.gridId, card.sheets[ref.sheet].sheetId);
  return table ? table->item(static_cast<int>(ref.row), static_cast<int>(ref.column)) : nullptr;
}

// The returned pointer leads into cards_, so it must not be used after a call that may reach
// setViews.
const GridCellView* GridReviewPanel::cellFor(const QString& key, CellRef* out) const {
  auto found = cellIndex_.find(key);
  if (found == cellIndex_.end()) return nullptr;
  const CellRef& ref = found->second;
  if (out) *out = ref;
  return &cards_[ref.card].sheets[ref.sheet].rows[ref.row].cells[ref.column];
}

std::optional<QString> GridReviewPanel::draft(const std::string& gridId, const std::string& sheetId,
                                              const std::string& address) const {
  auto found = drafts_.find(cellKey(gridId, sheetId, address));
  if (found == drafts_.end()) return std::nullopt;
  return found->second;
}

// After a refused "=A1+" the field reopens with that text, not with the stored value. An unknown
// key gives an empty text.
QString GridReviewPanel::fieldText(const QString& key) const {
  if (auto found = drafts_.find(key); found != drafts_.end()) return found->second;
  const GridCellView* cell = cellFor(key);
  return cell ? text(cell->rawDisplayValue) : QString();
}

// Keeps the typed text as a draft, offers it to the handler, and then either forgets it or keeps
// it with the reason. Text for an unknown key or a read-only panel is ignored.
void GridReviewPanel::commitField(const QString& key, const QString& value) {
  CellRef ref;
  const GridCellView* cell = cellFor(key, &ref);
  if (!cell || !editable_) return;
  const GridCardView& card = cards_[ref.card];
  const GridSheetView& sheet = card.sheets[ref.sheet];
  // Leaving a field as it was sends nothing: the raw display value reads back as the same cell.
  if (value == text(cell->rawDisplayValue)) {
    dropDraft(key);
    return;
  }
  drafts_[key] = value;
  refusals_.erase(key);
  // Stands as the answer when no handler is set, so the text is kept as refused instead of passing
  // for applied.
  std::optional<std::string> refusal = std::string("No document takes grid corrections here.");
  GridCellEdit edit{card.gridId, sheet.sheetId, key.section(':', -1).toStdString(), value.toStdString()};
  // The handler may hand new views to the panel before it returns: nothing read before the call
  // is used after it.
  if (handler_) refusal = handler_(edit);
  if (refusal) {
    // The typed text stays in its cell, so nothing is lost and it can be fixed and sent again.
    drafts_[key] = value;
    // Written after the handler returns because a setViews call inside it clears both maps.
    refusals_[key] = text(*refusal);
  } else {
    // Applied: the new views come from the store and show the recomputed grid.
    drafts_.erase(key);
    refusals_.erase(key);
  }
  // Looked up again by key, since the handler may have replaced the cards and the tables. If the
  // cell no longer exists, there is nothing to repaint.
  const GridCellView* now = cellFor(key);
  QTableWidgetItem* shown = itemFor(key);
  if (now && shown) fillCell(shown, key, *now);
}

// Swaps the scroll area's own hint for the full height of the cards and adds 4 pixels. With hints
// of 300 for the layout, 200 for the scroll area and 500 for the cards, the result is 300 - 200 +
// 500 + 4 = 604.
int GridReviewPanel::preferredHeight() const {
  return layout()->sizeHint().height() - scroll_->sizeHint().height() + cardsHost_->sizeHint().height() + 4;
}

// Without a draft the cell already shows its stored state, so it is not repainted. With one,
// refilling it brings back the computed value, its colours and a tooltip without the refusal.
void GridReviewPanel::dropDraft(const QString& key) {
  const bool had = drafts_.erase(key) > 0;
  refusals_.erase(key);
  if (!had) return;
  CellRef ref;
  const GridCellView* cell = cellFor(key, &ref);
  QTableWidgetItem* item = itemFor(key);
  if (cell && item) fillCell(item, key, *cell);
}

}  // namespace liro::ui
