/*
 * Checks how a download name is chosen and how a file is read, both against real files in
 * temporary folders. The name picker only returns a free path, so a test has to create the file
 * itself before the next call sees that name as taken. Reads are judged by two things together:
 * the optional result and the error text that is filled in through a pointer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "base/files.h"
#include "test_support.h"

namespace {

using liro::readFileBytes;
using liro::uniqueDownloadPath;
namespace fs = std::filesystem;

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

TEST(UniqueDownloadPath, NumbersCopiesAsABrowserDoes) {
  struct Case {
    std::string requested;
    std::vector<std::string> existing;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Plan.md", {}, "Plan.md"},
      {"Plan.md", {"Plan.md"}, "Plan (1).md"},
      {"Plan.md", {"Plan.md", "Plan (1).md"}, "Plan (2).md"},
      {"Plan.md", {"Plan.md", "Plan (2).md"}, "Plan (1).md"},  // the first free number
      {"Plan.md", {"Plan.json"}, "Plan.md"},                    // another extension is another name
      {"a.b.pdf", {"a.b.pdf"}, "a.b (1).pdf"},                  // only the last extension
      {"README", {"README"}, "README (1)"},
      {".profile", {".profile"}, ".profile (1)"},               // a leading dot is part of the name
      {"문서.html", {"문서.html"}, "문서 (1).html"},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, because a file left by an earlier row would count as taken. A
    // leftover "Plan.md" would make the "Plan.json" row lose its unnumbered name.
    liro::test::TempDir folder;
    for (const auto& name : c.existing) liro::test::writeText(folder.path() / name, "x");
    const std::string path = uniqueDownloadPath(folder.path().string(), c.requested);
    EXPECT_EQ(fs::path(path).parent_path(), folder.path()) << c.requested;
    EXPECT_EQ(nameOf(path), c.expected) << c.requested;
    // The returned path must still be free: the call picks a name and does not create the file.
    EXPECT_FALSE(fs::exists(path)) << c.requested;
  }
}

TEST(UniqueDownloadPath, KeepsTheFileInsideTheFolder) {
  liro::test::TempDir dir;
  const std::string folder = dir.path().string();
  struct Case {
    std::string requested;
    std::string expected;
  };
  // Only the part after the last slash or backslash is kept, and a request that leaves no usable
  // name becomes "download". Nothing is created here, so one folder serves all rows and a repeated
  // "Plan.md" or "download" gets no number.
  const std::vector<Case> cases = {
      {"../../etc/passwd", "passwd"},
      {"sub/dir/Plan.md", "Plan.md"},
      {"..\\Plan.md", "Plan.md"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"folder/", "download"},
  };
  for (const auto& c : cases) {
    const std::string path = uniqueDownloadPath(folder, c.requested);
    EXPECT_EQ(fs::path(path).parent_path(), dir.path()) << c.requested;
    EXPECT_EQ(nameOf(path), c.expected) << c.requested;
  }
}

TEST(UniqueDownloadPath, ADanglingLinkCountsAsTaken) {
  liro::test::TempDir dir;
  // The target never exists, so a check that follows links would report the name as free. The link
  // itself must be looked at.
  fs::create_symlink(dir.path() / "missing-target", dir.path() / "Plan.md");
  EXPECT_EQ(nameOf(uniqueDownloadPath(dir.path().string(), "Plan.md")), "Plan (1).md");
  // A folder blocks a name as much as a file does. With the link on "Plan.md" and the folder on
  // "Plan (1).md", the first free number is 2.
  fs::create_directory(dir.path() / "Plan (1).md");
  EXPECT_EQ(nameOf(uniqueDownloadPath(dir.path().string(), "Plan.md")), "Plan (2).md");
}

TEST(UniqueDownloadPath, ShortensLongNamesAtACharacterBoundary) {
  liro::test::TempDir dir;
  std::string stem;
  for (int i = 0; i < 120; ++i) stem += "한";  // 360 bytes
  const std::string first = nameOf(uniqueDownloadPath(dir.path().string(), stem + ".md"));
  // The request is 360 + 3 = 363 bytes long. With ".md" kept, at most 252 bytes remain for the
  // stem, which is 84 whole characters.
  EXPECT_LE(first.size(), 255u);
  EXPECT_EQ(first.substr(first.size() - 3), ".md");
  EXPECT_EQ((first.size() - 3) % 3, 0u);  // whole three-byte characters only
  liro::test::writeText(dir.path() / first, "x");
  const std::string second = nameOf(uniqueDownloadPath(dir.path().string(), stem + ".md"));
  // The number must fit inside the limit as well. " (1).md" takes 7 bytes and leaves 248, so at
  // most 82 characters (246 bytes) fit. Adding the number to a name already cut to 255 bytes would
  // give 259.
  EXPECT_LE(second.size(), 255u);
  EXPECT_EQ(second.substr(second.size() - 7), " (1).md");
  // The shortened names can really be written.
  liro::test::writeText(dir.path() / second, "y");
  EXPECT_TRUE(fs::exists(dir.path() / second));
}

TEST(UniqueDownloadPath, WritesAtomicallyUnderTheChosenName) {
  liro::test::TempDir dir;
  const std::string folder = dir.path().string();
  // Each round asks for the same name, and the file written in the round before pushes the choice
  // to the next number. The first content must survive under the plain name.
  for (const char* content : {"first", "second", "third"}) {
    const std::string path = uniqueDownloadPath(folder, "Notes.md");
    ASSERT_TRUE(liro::writeFileAtomically(path, content).ok);
  }
  EXPECT_EQ(liro::test::readText(dir.path() / "Notes.md"), "first");
  EXPECT_EQ(liro::test::readText(dir.path() / "Notes (1).md"), "second");
  EXPECT_EQ(liro::test::readText(dir.path() / "Notes (2).md"), "third");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u);  // no temporary file is left behind
}

TEST(ReadFileBytes, ReadsTheWholeFileUpToTheLimit) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool read;
  };
  // The limit is inclusive. In the last row the size is 3 MiB, and the cast comes before the shift
  // because shifting a plain int 1 by 31 does not fit a 32-bit int.
  const std::vector<Case> cases = {
      {0, 100, true},
      {1, 100, true},
      {100, 100, true},  // exactly the limit
      {101, 100, false},
      {3u << 20, std::size_t(1) << 31, true},  // larger than one read
  };
  for (const auto& c : cases) {
    liro::test::TempDir dir;
    std::string bytes(c.size, '\0');
    // The pattern repeats every 26 bytes, which divides no power of two, so a block of such a size
    // read twice or put in the wrong place changes the text.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const auto path = (dir.path() / "file.bin").string();
    liro::test::writeText(path, bytes);
    std::string error;
    const auto read = readFileBytes(path, &error, c.limit);
    EXPECT_EQ(read.has_value(), c.read) << c.size;
    if (c.read && read) {
      EXPECT_EQ(*read, bytes) << c.size;
    } else if (!c.read) {
      // The number in the message is fixed at 100 because the one failing row uses that limit. A
      // failing row with another limit would need its own text.
      EXPECT_NE(error.find("file is larger than 100 bytes"), std::string::npos) << error;
    }
  }
}

TEST(ReadFileBytes, ReadsAFileThatReportsNoSize) {
  // The system's files report a size of 0 and still have content.
  std::string error;
  const auto status = readFileBytes("/proc/self/status", &error);
  ASSERT_TRUE(status.has_value()) << error;
  EXPECT_NE(status->find("VmRSS:"), std::string::npos);
  // A check of the reported size alone would let this through, since 0 is below 16. The limit has
  // to hold for the bytes actually read.
  const auto cut = readFileBytes("/proc/self/status", &error, 16);
  EXPECT_FALSE(cut.has_value());
  EXPECT_NE(error.find("file is larger than 16 bytes"), std::string::npos) << error;
}

TEST(ReadFileBytes, AMissingFileOrAFolderIsAnError) {
  liro::test::TempDir dir;
  std::string error;
  EXPECT_FALSE(readFileBytes((dir.path() / "missing.md").string(), &error).has_value());
  EXPECT_NE(error.find("missing.md: No such file or directory"), std::string::npos) << error;
  // On POSIX systems a folder can be opened for reading, so a successful open is not enough to
  // accept the path.
  EXPECT_FALSE(readFileBytes(dir.path().string(), &error).has_value());
  EXPECT_NE(error.find("not a readable file"), std::string::npos) << error;
}

}  // namespace
