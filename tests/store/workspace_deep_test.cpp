// Folder chains far deeper than anyone makes by hand: the live tree, trash, restore, delete and
// the refused move into one's own descendant work on 30,000 nested folders, with each folder
// visited a bounded number of times and nothing recursing once per level.
#include <gtest/gtest.h>

#include "store/document_store.h"
#include "store/workspace.h"
#include "store_test_helpers.h"

namespace liro {
namespace {

using test::documentRow;
using test::folderRow;
using test::ManualClock;
using test::TestDatabase;

constexpr int kDepth = 30000;

std::string chainId(int level) { return "f" + std::to_string(level); }

class DeepFolderChain : public ::testing::Test {
 protected:
  DeepFolderChain() : store(t.db, errors, clock.clock()), workspace(store) {
    std::vector<Json> folders;
    folders.reserve(kDepth);
    for (int level = 0; level < kDepth; ++level) {
      folders.push_back(folderRow(chainId(level), "Level " + std::to_string(level),
                                  level == 0 ? Json(nullptr) : Json(chainId(level - 1))));
    }
    t.db->transaction([&] {
      t.db->put(Table::Folders, folders);
      t.db->put(Table::Documents, std::vector<Json>{documentRow("deepest", "Deepest", chainId(kDepth - 1)),
                                                    documentRow("top-doc", "Top", chainId(0))});
    });
  }

  // How many folders of the chain are in the trash, and whether the documents are.
  std::size_t trashedFolders() {
    std::size_t count = 0;
    for (const Json& row : t.db->getAllSummaries(Table::Folders)) count += isTrashedRecord(row) ? 1 : 0;
    return count;
  }

  TestDatabase t;
  ErrorStore errors;
  ManualClock clock;
  DocumentStore store;
  Workspace workspace;
};

TEST_F(DeepFolderChain, TheLiveTreeHoldsTheWholeChainInOrder) {
  WorkspaceTree tree = workspace.tree();
  const std::vector<TreeNode>* level = &tree.roots;
  for (int depth = 0; depth < kDepth; ++depth) {
    ASSERT_EQ(level->size(), depth == 0 ? 1u : depth == 1 ? 2u : 1u) << depth;
    // Below the top folder its document comes after the sub-folder (equal order, folders first).
    const TreeNode& folder = level->front();
    ASSERT_EQ(folder.item.kind, TreeItemKind::Folder);
    ASSERT_EQ(folder.item.id, chainId(depth));
    level = &folder.children;
  }
  ASSERT_EQ(level->size(), 1u);
  EXPECT_EQ(level->front().item.id, "deepest");
  EXPECT_EQ(tree.find(TreeItemKind::Document, "deepest"), &level->front());
  // The tree goes out of scope here: freeing 30,000 levels must not recurse either.
}

TEST_F(DeepFolderChain, TrashRestoreAndDeleteReachEveryLevel) {
  store.loadDocument("deepest");
  clock.advance(1000);
  ASSERT_EQ(workspace.trashFolder(chainId(0)), WorkspaceOutcome::Done);
  EXPECT_EQ(trashedFolders(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(t.db->get(Table::Documents, "deepest").value()["trashed_at"], clock.iso());
  EXPECT_EQ(t.db->get(Table::Documents, "top-doc").value()["trashed_at"], clock.iso());
  EXPECT_FALSE(store.current().has_value());  // the open document was inside
  EXPECT_TRUE(workspace.tree().roots.empty());

  clock.advance(1000);
  ASSERT_EQ(workspace.restoreFolder(chainId(0)), WorkspaceOutcome::Done);
  EXPECT_EQ(trashedFolders(), 0u);
  EXPECT_TRUE(t.db->get(Table::Documents, "deepest").value()["trashed_at"].is_null());
  EXPECT_EQ(t.db->get(Table::Folders, chainId(kDepth - 1)).value()["updated_at"], clock.iso());

  // Trashing from the middle takes the lower half only.
  ASSERT_EQ(workspace.trashFolder(chainId(kDepth / 2)), WorkspaceOutcome::Done);
  EXPECT_EQ(trashedFolders(), static_cast<std::size_t>(kDepth / 2));
  EXPECT_FALSE(t.db->isTrashed(Table::Folders, chainId(kDepth / 2 - 1)));

  ASSERT_EQ(workspace.deleteFolder(chainId(0)), WorkspaceOutcome::Done);
  EXPECT_EQ(t.db->count(Table::Folders), 0u);
  EXPECT_EQ(t.db->count(Table::Documents), 0u);
}

TEST_F(DeepFolderChain, MovingTheTopBelowItsDeepestDescendantIsRefused) {
  EXPECT_EQ(workspace.moveFolderToFolder(chainId(0), chainId(kDepth - 1)), WorkspaceOutcome::Skipped);
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Folder, chainId(0), chainId(kDepth - 1), 0), WorkspaceOutcome::Skipped);
  EXPECT_TRUE(t.db->get(Table::Folders, chainId(0)).value()["parent_id"].is_null());
  // The other way round is an ordinary move.
  EXPECT_EQ(workspace.moveFolderToFolder(chainId(kDepth - 1), std::nullopt), WorkspaceOutcome::Done);
  EXPECT_FALSE(errors.state().error.has_value());
}

// A folder already in the trash stops the walk: what lies below it is not inside the folder
// being trashed (its live parents do not lead there), so it stays as it is.
TEST(TrashFolderWalk, ATrashedFolderBetweenStopsTheWalkDown) {
  TestDatabase t;
  ErrorStore errors;
  ManualClock clock;
  DocumentStore store(t.db, errors, clock.clock());
  Workspace workspace(store);
  Json mid = folderRow("mid", "M", "top");
  mid["trashed_at"] = "2025-12-31T00:00:00.000Z";
  t.db->put(Table::Folders, std::vector<Json>{folderRow("top"), mid, folderRow("low", "L", "mid"), folderRow("side", "S", "top"),
                                              folderRow("under-side", "U", "side")});
  ASSERT_EQ(workspace.trashFolder("top"), WorkspaceOutcome::Done);
  struct Case {
    const char* id;
    bool trashed;
    const char* trashedAt;
  } cases[] = {{"top", true, nullptr}, {"side", true, nullptr}, {"under-side", true, nullptr},
               {"mid", true, "2025-12-31T00:00:00.000Z"}, {"low", false, nullptr}};
  for (const auto& c : cases) {
    const Json row = t.db->get(Table::Folders, c.id).value();
    EXPECT_EQ(isTrashedRecord(row), c.trashed) << c.id;
    if (c.trashed) {
      EXPECT_EQ(row["trashed_at"], c.trashedAt ? std::string(c.trashedAt) : clock.iso()) << c.id;
    }
  }
}

}  // namespace
}  // namespace liro
