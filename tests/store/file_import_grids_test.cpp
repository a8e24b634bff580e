// Grids held by the preview of a file (its tables read as grids) are shown, corrected and kept as
// those of pasted AI output are: the grid panel lists them, a correction recomputes the grid and
// marks the review in json_grid_preview without giving the file an AI-output record, the commit
// stores the corrected grids, and the exports write them in their grid section.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "export/export.h"
#include "export/markdown_export.h"
#include "grid/grid_model.h"
#include "grid/grid_panel.h"
#include "import/ai_output_import.h"
#include "import/import_pipeline.h"
#include "import/structured_import.h"
#include "store/document_store.h"
#include "store/key_value_store.h"
#include "store_test_helpers.h"

namespace liro {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kNow = "2026-04-05T06:07:08.090Z";

// The preview of a Markdown file with a grid of one table in its meta_json, as a reading that
// finds the table gives it: read plainly, then given the grid the table makes.
ImportPreview markdownPreviewWithGrid(const std::string& id) {
  ImportOptions options;
  options.now = Clock::fixedIso(kNow);
  options.idFactory = [id] { return id; };
  ImportFile file;
  file.name = "budget.md";
  file.bytes = "# Budget\n\nThe plan.\n";
  file.size = file.bytes.size();
  ImportPreview preview = importLocalDocument(file, options);
  StructuredTables tables(kNow, "markdown_table");
  const std::string summary = tables.add({{"Item", "Amount"}, {"Apple", "1000"}, {"Pear", "250"}, {"Total", "=B2+B3"}});
  EXPECT_EQ(summary, "Table 1: 4 rows, 2 columns, 1 formulas, 0 blocked cells");
  ImportAdapterResult result;
  tables.finishInto(result);
  Json grids = Json::array();
  for (auto& grid : result.grids) grids.push_back(std::move(grid));
  preview.document["meta_json"]["json_grid_preview"] = Json{{"grids", std::move(grids)}};
  return preview;
}

std::string firstGridId(const Json& document) {
  return document["meta_json"]["json_grid_preview"]["grids"][0]["grid"]["grid_id"].get<std::string>();
}

// The displayed value of a cell of the first card's first sheet.
std::string shownValue(const std::vector<GridCardView>& cards, const std::string& address) {
  for (const GridRowView& row : cards.at(0).sheets.at(0).rows) {
    for (const GridCellView& cell : row.cells) {
      if (cell.address == address) return cell.computedDisplayValue;
    }
  }
  ADD_FAILURE() << "no cell " << address;
  return {};
}

struct StoreWithPreview {
  test::TestDatabase t;
  ErrorStore errors;
  std::unique_ptr<DocumentStore> store;

  explicit StoreWithPreview(ImportPreview preview) {
    store = std::make_unique<DocumentStore>(t.db, errors, Clock::fixedIso(kNow),
                                            std::make_shared<InMemoryKeyValueStore>());
    // The window's path: prepared off the store, then held.
    DocumentStore::ImportOutcome outcome;
    outcome.preview = std::move(preview);
    DocumentStore::PreparedImport prepared =
        DocumentStore::prepareImportPreview(std::move(outcome), store->importCheckSettings());
    EXPECT_TRUE(store->applyLocalDocumentImport(prepared));
  }
};

TEST(FileImportGrids, AFileImportsGridIsShownCorrectedCommittedAndExported) {
  StoreWithPreview s(markdownPreviewWithGrid("budget-1"));
  DocumentStore& store = *s.store;
  ASSERT_TRUE(store.current().has_value());
  const std::string gridId = firstGridId(*store.current());

  // Shown: one card with the table's cells and its computed total.
  std::vector<GridCardView> cards = buildGridPanelViews(*store.current());
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].summary, "Table 1: 4 rows, 2 columns, 1 formulas, 0 blocked cells");
  EXPECT_EQ(shownValue(cards, "A2"), "Apple");
  EXPECT_EQ(shownValue(cards, "B4"), "1250");

  // Corrected: the store recomputes the grid of the open preview.
  GridCellEdit edit;
  edit.gridId = gridId;
  edit.sheetId = cards[0].sheets[0].sheetId;
  edit.address = "b2";
  edit.inputValue = "2000";
  ASSERT_TRUE(store.updateJsonGridPreviewCell(edit).has_value()) << store.state().error.value_or("");
  cards = buildGridPanelViews(*store.current());
  EXPECT_EQ(shownValue(cards, "B2"), "2000");
  EXPECT_EQ(shownValue(cards, "B4"), "2250");
  const Json meta = (*store.current())["meta_json"];
  EXPECT_EQ(meta["json_grid_preview"]["review"]["status"], "edited");
  EXPECT_EQ(meta["json_grid_preview"]["review"]["last_edit"]["address"], "B2");
  EXPECT_FALSE(meta.contains("ai_output_preview")) << "a file's preview is not given an AI-output record";
  EXPECT_EQ(store.state().importPreview->document["meta_json"]["json_grid_preview"], meta["json_grid_preview"]);

  // Committed: the stored document holds the corrected grid.
  const std::optional<DocumentRecord> committed = store.commitImportPreview();
  ASSERT_TRUE(committed.has_value()) << store.state().error.value_or("");
  const std::optional<Json> stored = s.t.db->get(Table::Documents, "budget-1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["meta_json"]["json_grid_preview"], meta["json_grid_preview"]);
  EXPECT_EQ((*stored)["meta_json"]["import_preview"]["status"], "committed");
  EXPECT_FALSE((*stored)["meta_json"].contains("ai_output_preview"));

  // Exported: the grid section of each text export has the corrected values.
  const std::string section = renderGridSection(*stored);
  EXPECT_THAT(section, HasSubstr("## JSON Grid Export"));
  EXPECT_THAT(section, HasSubstr("2000"));
  EXPECT_THAT(section, HasSubstr("2250"));
  EXPECT_THAT(section, Not(HasSubstr("1250")));
  for (ExportFormat format : {ExportFormat::Markdown, ExportFormat::Html}) {
    SCOPED_TRACE(exportFormatName(format));
    const std::string content = buildExport(*stored, format).content;
    EXPECT_THAT(content, HasSubstr("JSON Grid Export"));
    EXPECT_THAT(content, HasSubstr("2250"));
  }
}

// A correction is refused for a grid the file's preview does not hold, and nothing changes.
TEST(FileImportGrids, ACorrectionOfAnUnknownGridIsRefused) {
  StoreWithPreview s(markdownPreviewWithGrid("budget-2"));
  DocumentStore& store = *s.store;
  const Json before = *store.current();
  GridCellEdit edit;
  edit.gridId = "no-such-grid";
  edit.sheetId = "sheet-1";
  edit.address = "A1";
  edit.inputValue = "x";
  EXPECT_FALSE(store.updateJsonGridPreviewCell(edit).has_value());
  EXPECT_THAT(store.state().error.value_or(""), HasSubstr("JSON grid no-such-grid was not found."));
  EXPECT_EQ(*store.current(), before);
}

// Pasted AI output keeps its review record in ai_output_preview as before.
TEST(FileImportGrids, AiOutputStillRecordsTheReviewInItsOwnRecord) {
  ImportOptions options;
  options.now = Clock::fixedIso(kNow);
  options.idFactory = [] { return std::string("ai-1"); };
  ImportPreview preview =
      importAiOutput("Summary\n\n| Item | Amount |\n|---|---|\n| Apple | 1000 |\n| Total | =B2*2 |\n", options);
  StoreWithPreview s(std::move(preview));
  DocumentStore& store = *s.store;
  const std::vector<GridCardView> cards = buildGridPanelViews(*store.current());
  ASSERT_FALSE(cards.empty());
  GridCellEdit edit;
  edit.gridId = firstGridId(*store.current());
  edit.sheetId = cards[0].sheets[0].sheetId;
  edit.address = "B2";
  edit.inputValue = "5";
  ASSERT_TRUE(store.updateJsonGridPreviewCell(edit).has_value()) << store.state().error.value_or("");
  const Json& aiPreview = (*store.current())["meta_json"]["ai_output_preview"];
  EXPECT_EQ(aiPreview["json_grid_review_status"], "edited");
  EXPECT_EQ(aiPreview["json_grid_last_reviewed_at"], kNow);
}

}  // namespace
}  // namespace liro
