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
std::filesystem::path corpusDir();
std::filesystem::path fixturesDir();

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs the `liro` tool with the arguments (no shell), optionally feeding stdin.
RunResult runLiro(const std::vector<std::string>& args, const std::string& stdinText = {},
                  const std::vector<std::string>& extraEnv = {});

}  // namespace liro::test
