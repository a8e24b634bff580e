// The grid panel of the preview pane as a review surface, driven offscreen: an AI answer with a
// pipe table of prices and a total formula is previewed, cells are corrected in place, and the
// recomputed values appear in the panel and in the rendered page.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "import/import_preview.h"
#include "store/database.h"
#include "ui/app_context.h"
#include "ui/document_preview.h"
#include "ui/grid_review_panel.h"

using liro::Json;

namespace {

const char* kAiAnswer =
    "# Supplies\n"
    "\n"
    "| Item | Price |\n"
    "|---|---|\n"
    "| Pen | ₩1,000 |\n"
    "| Ink | ₩2,500 |\n"
    "| Total | =SUM(B2:B3) |\n";

const char* kGrid = "ai-output-grid-1";
const char* kSheet = "sheet-1";

// The first line of a cell as the panel shows it: its computed value (or a kept draft).
QString shownValue(liro::ui::GridReviewPanel* panel, const char* address) {
  QTableWidgetItem* item = panel->cellItem(kGrid, kSheet, address);
  return item ? item->text().section('\n', 0, 0) : QString("<no cell>");
}

const Json* storedCell(const Json& document, const std::string& address, const char* part) {
  for (const Json& cell : document["meta_json"]["json_grid_preview"]["grids"][0][part]["sheets"][0]["cells"]) {
    if (cell["address"] == address) return &cell;
  }
  return nullptr;
}

}  // namespace

class GridPanelEditingTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<liro::ui::AppContext> context_;
  std::unique_ptr<liro::ui::DocumentPreviewPane> pane_;

  liro::DocumentStore& store() { return *context_->store; }
  liro::ui::GridReviewPanel* panel() { return pane_->gridReview(); }

  // Lets the closed fields go, as the event loop would between two user actions.
  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Opens the cell's field as a double-click or F2 would, and returns it.
  QLineEdit* openField(const char* address) {
    settle();
    QTableWidget* table = panel()->sheetTable(kGrid, kSheet);
    QTableWidgetItem* item = panel()->cellItem(kGrid, kSheet, address);
    if (!table || !item) return nullptr;
    table->setCurrentItem(item);
    table->editItem(item);
    const auto fields = table->viewport()->findChildren<QLineEdit*>();
    return fields.size() == 1 ? fields.front() : nullptr;
  }

  // Types into a cell's field and leaves it with the key (Enter or Escape).
  void typeInto(const char* address, const QString& text, Qt::Key leaveWith) {
    QLineEdit* field = openField(address);
    QVERIFY2(field, address);
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, leaveWith);
    settle();
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    context_ = liro::ui::AppContext::open(dir_->path().toStdString(), false);
    pane_ = std::make_unique<liro::ui::DocumentPreviewPane>(*context_);
    pane_->resize(900, 900);
    pane_->show();
    QVERIFY(store().previewAiOutputImport(kAiAnswer).has_value());
    pane_->refresh();
  }

  void cleanup() {
    pane_.reset();
    context_.reset();
    dir_.reset();
  }

  void anImportPreviewShowsItsGridsForReview() {
    QVERIFY(panel()->isVisible());
    QVERIFY(panel()->isEditable());
    QCOMPARE(panel()->countText(), QString("1 grid · review"));
    QVERIFY(pane_->pageHtml().contains("1 grid · review"));
    QCOMPARE(shownValue(panel(), "B4"), QString("KRW 3,500"));
    QVERIFY(panel()->cellItem(kGrid, kSheet, "B4")->text().contains("=SUM(B2:B3)"));
    QVERIFY(panel()->cellItem(kGrid, kSheet, "B2")->flags() & Qt::ItemIsEditable);
    // The panel is docked below the rendered page, which keeps the rest of the pane.
    QVERIFY(pane_->viewport()->geometry().bottom() < panel()->geometry().top());
    QVERIFY(panel()->geometry().bottom() <= pane_->height());
  }

  void aCorrectedPriceRecomputesTheTotalInThePanelAndThePage() {
    QLineEdit* field = openField("B2");
    QVERIFY(field);
    QCOMPARE(field->text(), QString("KRW 1,000"));
    QCOMPARE(field->accessibleName(), QString("B2 JSON grid value"));
    QTest::keyClick(field, Qt::Key_Escape);

    typeInto("B2", "1500", Qt::Key_Return);
    QCOMPARE(store().state().error, std::nullopt);
    QCOMPARE(shownValue(panel(), "B2"), QString("KRW 1,500"));
    QCOMPARE(shownValue(panel(), "B4"), QString("KRW 4,000"));
    QVERIFY2(pane_->pageHtml().contains("KRW 4,000"), qPrintable(pane_->pageHtml()));
    QVERIFY(!pane_->pageHtml().contains("KRW 3,500"));
    const Json& current = *store().current();
    QCOMPARE((*storedCell(current, "B2", "grid"))["raw_value"], Json(1500));
    QCOMPARE((*storedCell(current, "B4", "evaluation"))["computed_value"], Json(4000));
    // Still a preview held in memory: nothing reached the database.
    liro::Database check(liro::databaseFilePath(dir_->path().toStdString()));
    QVERIFY(!check.get(liro::Table::Documents, liro::stringMember(current, "id")).has_value());

    // The field shows the new raw value next time it opens.
    field = openField("B2");
    QVERIFY(field);
    QCOMPARE(field->text(), QString("KRW 1,500"));
    QTest::keyClick(field, Qt::Key_Escape);
  }

  void aCorrectedFormulaKeepsTheCellsFormat() {
    typeInto("B4", "=B2*2", Qt::Key_Return);
    QCOMPARE(shownValue(panel(), "B4"), QString("KRW 2,000"));
    QVERIFY(panel()->cellItem(kGrid, kSheet, "B4")->text().contains("=B2*2"));
    QVERIFY(pane_->pageHtml().contains("KRW 2,000"));
  }

  void aBlockedFormulaIsMarkedAndItsIssueListed() {
    typeInto("B3", "=1/0", Qt::Key_Return);
    QTableWidgetItem* cell = panel()->cellItem(kGrid, kSheet, "B3");
    QCOMPARE(cell->text(), QString("\n=1/0\ndivision_by_zero"));
    QCOMPARE(cell->background().color(), QColor("#fef3c6"));
    QStringList issues;
    for (QLabel* label : panel()->findChildren<QLabel*>()) {
      if (label->text().contains(" · ")) issues << label->text();
    }
    QVERIFY2(issues.contains("B3: division_by_zero · Division by zero"), qPrintable(issues.join(" | ")));
    QVERIFY(pane_->pageHtml().contains("division_by_zero"));
    // Corrected again, the cell computes and its issue goes away.
    typeInto("B3", "2500", Qt::Key_Return);
    QCOMPARE(shownValue(panel(), "B4"), QString("KRW 3,500"));
    QCOMPARE(panel()->cellItem(kGrid, kSheet, "B3")->background().style(), Qt::NoBrush);
    for (QLabel* label : panel()->findChildren<QLabel*>()) {
      QVERIFY2(!label->isVisibleTo(panel()) || !label->text().contains("division_by_zero"), qPrintable(label->text()));
    }
  }

  void leavingUnchangedOrWithEscapeSendsNothing() {
    const Json before = *store().current();
    typeInto("B3", "KRW 2,500", Qt::Key_Return);  // the value as displayed
    QCOMPARE(*store().current(), before);
    typeInto("B3", "999", Qt::Key_Escape);
    QCOMPARE(*store().current(), before);
    QCOMPARE(shownValue(panel(), "B3"), QString("KRW 2,500"));
    QVERIFY(!panel()->draft(kGrid, kSheet, "B3").has_value());
  }

  void aRefusedCorrectionKeepsTheTypedText() {
    // The same preview without its cell B3: the panel shows an empty position there.
    Json document = *store().current();
    for (const char* part : {"grid", "evaluation"}) {
      Json& cells = document["meta_json"]["json_grid_preview"]["grids"][0][part]["sheets"][0]["cells"];
      Json kept = Json::array();
      for (const Json& cell : cells) {
        if (cell["address"] != "B3") kept.push_back(cell);
      }
      cells = kept;
    }
    store().setCurrent(document);
    pane_->refresh();
    QVERIFY(panel()->isEditable());
    QCOMPARE(shownValue(panel(), "B3"), QString(""));

    typeInto("B3", "7", Qt::Key_Return);
    QCOMPARE(store().state().error,
             std::optional<std::string>(
                 "JSON grid 수정이 거부되었습니다: JSON grid cell sheet-1:B3 was not found in ai-output-grid-1."));
    QCOMPARE(panel()->draft(kGrid, kSheet, "B3"), std::optional<QString>("7"));
    QCOMPARE(shownValue(panel(), "B3"), QString("7"));
    QVERIFY(panel()->cellItem(kGrid, kSheet, "B3")->toolTip().contains("was not found"));
    QCOMPARE(*store().current(), document);
    // The store's notice does not wipe the draft, and the field opens with it.
    pane_->refresh();
    QLineEdit* field = openField("B3");
    QVERIFY(field);
    QCOMPARE(field->text(), QString("7"));
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!panel()->draft(kGrid, kSheet, "B3").has_value());
  }

  void afterTheCommitTheGridsAreShownReadOnly() {
    typeInto("B2", "1500", Qt::Key_Return);
    QVERIFY(store().commitImportPreview().has_value());
    pane_->refresh();
    QVERIFY(!panel()->isVisible());
    QVERIFY(pane_->pageHtml().contains("1 grid"));
    QVERIFY(!pane_->pageHtml().contains("· review"));
    QVERIFY(pane_->pageHtml().contains("KRW 4,000"));
    // The rendered page takes the whole pane again.
    QCOMPARE(pane_->viewport()->geometry().bottom() + 1 + pane_->frameWidth(), pane_->height());
  }
};

QTEST_MAIN(GridPanelEditingTest)
#include "test_grid_panel_editing.moc"
