// `liro db ls`, `trash` and `restore` over a chain of 30,000 nested folders, run as the real
// binary: every folder is listed once, the indentation stops growing after a while (the depth is
// written out instead), and nothing recurses once per level.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/json.h"
#include "model/document.h"
#include "store/database.h"
#include "test_support.h"

namespace liro {
namespace {

using test::runLiro;

// The number of folders: ids run from f0 to f29999, and the document inside the last folder sits
// one level deeper, at depth 30000.
constexpr int kDepth = 30000;
// The deepest level that is still indented, two spaces per level.
constexpr int kIndentedLevels = 32;

std::string chainId(int level) { return "f" + std::to_string(level); }

// std::getline adds no empty entry after the final newline, so the size equals the number of
// printed lines, and empty output gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The line `liro db ls` prints for an item at a depth.
std::string listed(int depth, const std::string& what) {
  // Depth 2 gives 4 spaces and depth 32 gives 64. Depth 33 keeps the 64 spaces and adds "[depth
  // 33] ".
  std::string line(static_cast<std::size_t>(std::min(depth, kIndentedLevels)) * 2, ' ');
  if (depth > kIndentedLevels) line += "[depth " + std::to_string(depth) + "] ";
  return line + what;
}

// Builds the chain in a fresh directory for each test, writing to the database directly instead of
// running the binary once per folder.
class DeepChainCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // This local hides the db() method below. It is destroyed when SetUp returns, before a test
    // runs the binary on the same file.
    Database db(databaseFilePath(dir.path().string()));
    std::vector<Json> folders;
    folders.reserve(kDepth);
    for (int level = 0; level < kDepth; ++level) {
      // Level 0 has a null parent and every other folder points to the level before it, for
      // example f2 to f1.
      folders.push_back(Json{{"id", chainId(level)},
                             {"workspace_id", "local-workspace"},
                             {"parent_id", level == 0 ? Json(nullptr) : Json(chainId(level - 1))},
                             {"name", "Level " + std::to_string(level)},
                             {"order_index", 0},
                             {"trashed_at", nullptr},
                             {"created_at", "2026-01-01T00:00:00.000Z"},
                             {"updated_at", "2026-01-01T00:00:00.000Z"}});
    }
    CreateDocumentOptions options;
    options.id = "deepest";
    options.workspaceId = kLocalWorkspaceId;
    options.folderId = chainId(kDepth - 1);
    options.title = "Deepest";
    options.now = "2026-01-01T00:00:00.000Z";
    db.transaction([&] {
      db.put(Table::Folders, folders);
      db.put(Table::Documents, createDocumentRecord(options));
    });
  }

  // Puts "db" in front and the data directory at the end, so a test passes only the subcommand and
  // its arguments, and each run uses the database written by SetUp.
  test::RunResult db(std::vector<std::string> args) {
    args.insert(args.begin(), "db");
    args.push_back("--data-dir");
    args.push_back(dir.path().string());
    return runLiro(args);
  }

  test::TempDir dir;
};

TEST_F(DeepChainCli, ListsEveryLevelWithBoundedIndentation) {
  auto result = db({"ls"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> out = lines(result.out);
  // One line for each folder plus one for the document.
  ASSERT_EQ(out.size(), static_cast<std::size_t>(kDepth) + 1);
  // A parent is printed directly before its child, so the line index equals the depth. The samples
  // include 31, 32 and 33, on both sides of the indentation limit, and 29999, the last folder.
  for (int depth : {0, 1, 2, kIndentedLevels - 1, kIndentedLevels, kIndentedLevels + 1, 1000, kDepth - 1}) {
    EXPECT_EQ(out[static_cast<std::size_t>(depth)],
              listed(depth, "folder " + chainId(depth) + " Level " + std::to_string(depth)));
  }
  EXPECT_EQ(out.back(), listed(kDepth, "doc deepest Deepest"));
  // These two lines are spelled out by hand, so a mistake in listed() cannot hide the same mistake
  // in the output.
  EXPECT_EQ(out[2], "    folder f2 Level 2");
  EXPECT_EQ(out[kIndentedLevels + 1], std::string(64, ' ') + "[depth 33] folder f33 Level 33");
}

TEST_F(DeepChainCli, TrashesAndRestoresTheWholeChain) {
  // Only the top folder is named; the rest of the chain must follow it into the trash, which
  // leaves the normal listing without a single line.
  auto trashed = db({"trash", chainId(0)});
  ASSERT_EQ(trashed.exitCode, 0) << trashed.err;
  EXPECT_EQ(db({"ls"}).out, "");
  auto trash = db({"ls", "--trash"});
  ASSERT_EQ(trash.exitCode, 0) << trash.err;
  const std::vector<std::string> inTrash = lines(trash.out);
  ASSERT_EQ(inTrash.size(), static_cast<std::size_t>(kDepth) + 1);
  // In the trash listing the document has neither indentation nor a depth mark, although it still
  // lies 30000 levels down.
  EXPECT_EQ(inTrash.back(), "doc deepest Deepest");

  auto restored = db({"restore", chainId(0)});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(db({"ls", "--trash"}).out, "");
  const std::vector<std::string> live = lines(db({"ls"}).out);
  ASSERT_EQ(live.size(), static_cast<std::size_t>(kDepth) + 1);
  // The full depth is back after the restore, so the parent links survived the trip through the
  // trash.
  EXPECT_EQ(live.back(), listed(kDepth, "doc deepest Deepest"));
}

}  // namespace
}  // namespace liro
