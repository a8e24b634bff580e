// The open document's place in the workspace (folder_id, order_index, trashed_at) belongs to the
// workspace operations: moves, reorders, trash and restore hold in memory at once, and a save
// never writes an older place back, whoever moved the document.
#include <gtest/gtest.h>

#include <functional>

#include "store/document_store.h"
#include "store/workspace.h"
#include "store_test_helpers.h"

namespace liro {
namespace {

using test::documentRow;
using test::folderRow;
using test::ManualClock;
using test::TestDatabase;

Json editedBody(const std::string& text) {
  return Json{{"type", "doc"},
              {"content", Json::array({Json{{"type", "paragraph"},
                                            {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}})}};
}

class OpenDocumentPlacementTest : public ::testing::Test {
 protected:
  OpenDocumentPlacementTest() : store(t.db, errors, clock.clock()), workspace(store) {
    t.db->put(Table::Folders, folderRow("f", "F"));
    t.db->put(Table::Documents, documentRow("a", "A", nullptr, 0));
    t.db->put(Table::Documents, documentRow("b", "B", "f", 0));
    t.db->put(Table::Documents, documentRow("c", "C", "f", 1));
  }
  Json stored(const std::string& id) { return t.db->get(Table::Documents, id).value(); }
  // What the editor does: hand the body over, then save the store's current document.
  void typeAndSave(const std::string& text) {
    clock.advance(10);
    store.setBodyJson(editedBody(text));
    store.saveDocument();
  }
  static std::string bodyText(const Json& record) {
    return record["body_json"]["content"][0]["content"][0]["text"].get<std::string>();
  }

  TestDatabase t;
  ErrorStore errors;
  ManualClock clock;
  DocumentStore store;
  Workspace workspace;
};

TEST_F(OpenDocumentPlacementTest, AMovedOrReorderedOpenDocumentStaysWhereItWasPut) {
  struct Case {
    const char* name;
    std::function<WorkspaceOutcome(Workspace&)> move;
    Json folder;
    Json order;
  } cases[] = {
      {"into a folder", [](Workspace& w) { return w.moveDocToFolder("a", std::string("f")); }, "f", -1},
      {"between the folder's children",
       [](Workspace& w) { return w.reorderMixed(TreeItemKind::Document, "a", std::string("f"), 2); }, "f", 1},
      {"back to the root", [](Workspace& w) { return w.moveDocToFolder("a", std::nullopt); }, nullptr, -1},
  };
  store.loadDocument("a");
  ASSERT_TRUE(store.current());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.move(workspace), WorkspaceOutcome::Done);
    // In step at once, before any save.
    EXPECT_EQ((*store.current())["folder_id"], c.folder);
    EXPECT_EQ((*store.current())["order_index"], c.order);
    typeAndSave(std::string("typed after moving ") + c.name);
    ASSERT_FALSE(store.state().error) << *store.state().error;
    Json row = stored("a");
    EXPECT_EQ(row["folder_id"], c.folder);
    EXPECT_EQ(row["order_index"], c.order);
    EXPECT_EQ(bodyText(row), std::string("typed after moving ") + c.name);
  }
}

TEST_F(OpenDocumentPlacementTest, ASaveKeepsWhatAnotherProcessMovedMeanwhile) {
  store.loadDocument("a");
  // Another process (the command-line tool, a second window) on the same file: this store's
  // connection hears nothing of it before the save.
  Database other(t.path());
  other.update(Table::Documents, "a", Json{{"folder_id", "f"}, {"order_index", 5}});
  EXPECT_TRUE((*store.current())["folder_id"].is_null());
  typeAndSave("typed while it moved");
  Json row = stored("a");
  EXPECT_EQ(row["folder_id"], "f");
  EXPECT_EQ(row["order_index"], 5);
  EXPECT_EQ(bodyText(row), "typed while it moved");
  EXPECT_EQ((*store.current())["folder_id"], "f");

  // Trashed by the other process: the save writes nothing and the open copy shows it trashed.
  other.update(Table::Documents, "a", Json{{"trashed_at", "2026-01-02T00:00:00.000Z"}});
  typeAndSave("typed after it was trashed");
  EXPECT_EQ(bodyText(stored("a")), "typed while it moved");
  EXPECT_TRUE(isTrashedRecord(*store.current()));
  EXPECT_FALSE(store.state().isSaving);
}

TEST_F(OpenDocumentPlacementTest, RestoringTheOpenTrashedDocumentLetsItSaveAgain) {
  t.db->update(Table::Documents, "b", Json{{"trashed_at", "2026-01-02T00:00:00.000Z"}});
  store.loadDocument("b");  // a trashed document loads like any other
  ASSERT_TRUE(isTrashedRecord(*store.current()));
  ASSERT_EQ(workspace.restoreDocument("b"), WorkspaceOutcome::Done);
  EXPECT_FALSE(isTrashedRecord(*store.current()));
  typeAndSave("typed after the restore");
  EXPECT_EQ(bodyText(stored("b")), "typed after the restore");
  EXPECT_FALSE(isTrashedRecord(stored("b")));
}

TEST_F(OpenDocumentPlacementTest, MovingTheOpenDocumentIntoAFolderThenTrashingTheFolderClosesIt) {
  t.db->put(Table::Folders, folderRow("g", "G"));
  store.loadDocument("a");
  ASSERT_EQ(workspace.moveDocToFolder("a", std::string("g")), WorkspaceOutcome::Done);
  ASSERT_EQ(workspace.trashFolder("g"), WorkspaceOutcome::Done);
  EXPECT_FALSE(store.current().has_value());
  EXPECT_TRUE(isTrashedRecord(stored("a")));
}

TEST_F(OpenDocumentPlacementTest, MultiRowWritesKeepABodySavedAMomentBefore) {
  struct Case {
    const char* name;
    std::function<WorkspaceOutcome(Workspace&)> operation;
  } cases[] = {
      {"reorderMixed", [](Workspace& w) { return w.reorderMixed(TreeItemKind::Document, "c", std::string("f"), 0); }},
      {"trashFolder", [](Workspace& w) { return w.trashFolder("f"); }},
      {"restoreFolder", [](Workspace& w) { return w.restoreFolder("f"); }},
  };
  Database other(t.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This connection has read the rows before (and keeps their parsed copies).
    (void)t.db->getMany(Table::Documents, {"b", "c"});
    Json saved = other.get(Table::Documents, "b").value();
    saved["body_json"] = editedBody(std::string("saved just before ") + c.name);
    other.put(Table::Documents, saved);
    ASSERT_EQ(c.operation(workspace), WorkspaceOutcome::Done);
    EXPECT_EQ(bodyText(stored("b")), std::string("saved just before ") + c.name);
  }
}

}  // namespace
}  // namespace liro
