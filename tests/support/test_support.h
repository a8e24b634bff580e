// Helpers shared by the test programs: temporary folders, fixtures, running the `liro` tool.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace liro::test {

// A fresh folder removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, const std::string& text);
std::filesystem::path fixturesDir();

// The shared corpus of real documents (see corpus_location.h for how its place is chosen). A test
// that reads it starts with LIRO_SKIP_WITHOUT_CORPUS(): without the folder the test is skipped with
// the message naming it; with the folder there, a file missing from it is a failure.
std::filesystem::path corpusDir();
bool corpusPresent();
std::string corpusMissingMessage();
// The bytes of a corpus file, by its path below the corpus folder; throws when it cannot be read.
std::string readCorpusFile(const std::filesystem::path& relative);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs the `liro` tool with the arguments (no shell), optionally feeding stdin.
RunResult runLiro(const std::vector<std::string>& args, const std::string& stdinText = {},
                  const std::vector<std::string>& extraEnv = {});

}  // namespace liro::test

// Skips the running GoogleTest test, with the one message naming the folder, when the corpus
// folder is not there. Use it in the test body (or SetUp) before anything reads the corpus.
#define LIRO_SKIP_WITHOUT_CORPUS()                  \
  if (!::liro::test::corpusPresent()) GTEST_SKIP() \
      << ::liro::test::corpusMissingMessage()
