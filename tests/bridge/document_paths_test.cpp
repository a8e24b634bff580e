/*
 * Tests the helpers that take names out of paths and the scope that decides which paths may be
 * used. A path is admitted if it lies in the Documents folder or was picked explicitly. The scope
 * tests work on a real folder tree, because links have to be followed on disk to tell where a path
 * leads.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/core/document_paths.h"
#include "test_support.h"

using namespace liro;
namespace fs = std::filesystem;

TEST(DocumentPaths, LastSegmentAndBaseName) {
  struct Case {
    const char* path;
    std::optional<std::string> last;
    std::string base;
  } cases[] = {
      {"/Users/u/Report.liro", "Report.liro", "Report.liro"},
      {"C:\\docs\\Plan.liro", "Plan.liro", "Plan.liro"},
      {"/mixed\\sep/name.liro", "name.liro", "name.liro"},
      {"/Users/u/folder/", std::nullopt, "folder"},
      {"plain.liro", "plain.liro", "plain.liro"},
      {"", std::nullopt, ""},
      {"///", std::nullopt, "///"},
  };
  // Both kinds of slash separate segments. After a trailing slash there is no last segment, but
  // the base name falls back to the folder before it, or to the whole input when only slashes are
  // left.
  for (const auto& c : cases) {
    EXPECT_EQ(lastPathSegment(c.path), c.last) << c.path;
    EXPECT_EQ(pathBaseName(c.path), c.base) << c.path;
  }
}

TEST(DocumentPaths, SavedNamesAlwaysEndInLiro) {
  // Only the very end of the name counts, in any case: "a.LIRO" is left alone, while "a.liro.txt"
  // still gets the extension.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/d/a.liro", "/d/a.liro"}, {"/d/a.LIRO", "/d/a.LIRO"}, {"/d/a", "/d/a.liro"},
               {"/d/notes.json", "/d/notes.json.liro"}, {"/d/a.liro.txt", "/d/a.liro.txt.liro"}};
  for (const auto& c : cases) EXPECT_EQ(withLiroExtension(c.in), c.out) << c.in;
}

// Builds a Documents folder and a sibling outside it for each test. GoogleTest makes a new fixture
// object every time, so a pick made in one test is unknown to the next.
class FileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. Removing the folder first clears
    // what an interrupted run with the same name may have left.
    root_ = fs::temp_directory_path() / ("liro-scope-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "Documents" / "LIRO");
    fs::create_directories(root_ / "elsewhere");
    scope_.setDocumentsDir((root_ / "Documents").string());
  }
  void TearDown() override { fs::remove_all(root_); }
  // Joining does not normalise, so ".." parts reach the scope as written.
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  fs::path root_;
  FileScope scope_;
};

TEST_F(FileScopeTest, AdmitsTheDocumentsFolderAndRefusesEverythingElse) {
  // Folders that do not exist yet are admitted, and ".." is judged by where it ends up.
  // "DocumentsEvil" shares the leading characters only, so the comparison must go by whole path
  // parts.
  struct Case {
    std::string path;
    bool admitted;
  } cases[] = {
      {at("Documents/LIRO/plan.liro"), true},
      {at("Documents/new/deeper/plan.liro"), true},
      {at("Documents"), true},
      {at("Documents/LIRO/../plan.liro"), true},
      {at("Documents/../elsewhere/plan.liro"), false},
      {at("Documents/LIRO/../../elsewhere/plan.liro"), false},
      {at("DocumentsEvil/plan.liro"), false},
      {at("elsewhere/plan.liro"), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_.admits(c.path), c.admitted) << c.path;
  auto reason = scope_.refusal(at("elsewhere/plan.liro"));
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("outside the Documents folder"), std::string::npos) << *reason;
}

TEST_F(FileScopeTest, ALinkInsideDocumentsCannotLeadOut) {
  // As text this path is inside Documents; only following the link shows that it leaves. The
  // second half repeats this with a link to a single file as the last part.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "Documents" / "escape");
  EXPECT_FALSE(scope_.admits(at("Documents/escape/plan.liro")));
  std::ofstream(at("elsewhere/target.liro")) << "x";
  fs::create_symlink(root_ / "elsewhere" / "target.liro", root_ / "Documents" / "link.liro");
  EXPECT_FALSE(scope_.admits(at("Documents/link.liro")));
}

TEST_F(FileScopeTest, APickedFileIsAdmittedUnderAnySpellingButNotItsNeighbours) {
  const std::string picked = at("elsewhere/picked.liro");
  EXPECT_FALSE(scope_.admits(picked));
  // The picked file does not exist at this point, so a pick also works for a file still to be
  // saved. It covers that one path, neither its siblings nor the folder around it.
  scope_.allowPicked(picked);
  EXPECT_TRUE(scope_.admits(picked));
  EXPECT_TRUE(scope_.admits(at("elsewhere/../elsewhere/./picked.liro")));
  EXPECT_FALSE(scope_.admits(at("elsewhere/other.liro")));
  EXPECT_FALSE(scope_.admits(at("elsewhere")));
}

TEST_F(FileScopeTest, APickedNameReplacedByALinkIsRefused) {
  const std::string picked = at("elsewhere/picked.liro");
  scope_.allowPicked(picked);
  std::ofstream(at("elsewhere/secret.txt")) << "x";
  // The link takes the picked name after the pick was made. The earlier pick must not carry over
  // to the link's target, so admission depends on what is on disk when it is asked.
  fs::create_symlink(root_ / "elsewhere" / "secret.txt", picked);
  EXPECT_FALSE(scope_.admits(picked));
}
