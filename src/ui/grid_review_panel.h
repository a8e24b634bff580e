// The grid panel as a review surface: the document's grid tables as spreadsheet-like tables in
// which, while the document is an import preview, each cell's value or formula can be corrected
// in place. A correction is handed to the caller (the document store), which recomputes the grid;
// the panel is then given the new views.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "grid/grid_model.h"
#include "grid/grid_panel.h"

class QLabel;
class QScrollArea;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;

namespace liro::ui {

class GridReviewPanel : public QWidget {
  Q_OBJECT
 public:
  // Takes one correction; returns none when it was applied, else the message of the refusal.
  using CellEditHandler = std::function<std::optional<std::string>(const GridCellEdit&)>;

  // Item data roles of the cells.
  static constexpr int kRawDisplayRole = Qt::UserRole + 1;  // the text a field starts from
  static constexpr int kCellKeyRole = Qt::UserRole + 2;     // grid id + ":" + sheet id + ":" + address

  explicit GridReviewPanel(QWidget* parent = nullptr);
  ~GridReviewPanel() override;

  void setCellEditHandler(CellEditHandler handler) { handler_ = std::move(handler); }

  // Shows the cards. Drafts are discarded. When the cards have the same grids, sheets, rows and
  // columns as before, the tables are updated in place, so the scroll position, the selection and
  // the keyboard focus stay where they were.
  void setViews(std::vector<GridCardView> cards, bool editable);
  const std::vector<GridCardView>& views() const { return cards_; }
  bool isEditable() const { return editable_; }

  // The height that shows every card without scrolling.
  int preferredHeight() const;
  // "2 grids", "1 grid · review".
  QString countText() const;
  // The table of one sheet, and the item of one of its cells (the address as displayed).
  QTableWidget* sheetTable(const std::string& gridId, const std::string& sheetId) const;
  QTableWidgetItem* cellItem(const std::string& gridId, const std::string& sheetId, const std::string& address) const;
  // The text typed into a cell and not applied (a refused correction), if any.
  std::optional<QString> draft(const std::string& gridId, const std::string& sheetId, const std::string& address) const;

  // Used by the cells' editors: the text a field opens with (the draft, else the raw display
  // value), committing a field's text, and dropping a draft (Escape).
  QString fieldText(const QString& key) const;
  void commitField(const QString& key, const QString& text);
  void dropDraft(const QString& key);

 private:
  struct SheetTable {
    std::string gridId;
    std::string sheetId;
    QTableWidget* table = nullptr;
  };
  struct CellRef {
    std::size_t card = 0;
    std::size_t sheet = 0;
    std::size_t row = 0;
    std::size_t column = 0;
  };

  bool sameShape(const std::vector<GridCardView>& cards) const;
  void rebuild();
  void updateInPlace();
  void fillCell(QTableWidgetItem* item, const QString& key, const GridCellView& cell);
  void applyEditable(QTableWidget* table);
  const GridCellView* cellFor(const QString& key, CellRef* ref = nullptr) const;
  QTableWidgetItem* itemFor(const QString& key) const;

  CellEditHandler handler_;
  std::vector<GridCardView> cards_;
  bool editable_ = false;
  std::map<QString, QString> drafts_;
  std::map<QString, QString> refusals_;  // the message each kept draft was refused with
  std::map<QString, CellRef> cellIndex_;
  QLabel* countLabel_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* cardsHost_ = nullptr;
  QVBoxLayout* cardsLayout_ = nullptr;
  std::vector<SheetTable> tables_;
  std::vector<QLabel*> cardTitles_, cardLines_, cardBadges_;
  std::vector<std::vector<QLabel*>> sheetIssues_;  // per table: its issue lines
};

}  // namespace liro::ui
