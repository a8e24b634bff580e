/*
 * Runs the command-line tool as a child process and gives tests the temporary folders and file
 * access around it. A run passes through files in one TempDir: the input text is written first,
 * the child is spawned with its three standard streams bound to files there, and the outputs are
 * read back once it has ended. Corpus paths are worked out anew on each call, so a change to the
 * environment variable takes effect at once.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "corpus_location.h"
#include "liro_test_paths.h"

extern char** environ;

namespace liro::test {

TempDir::TempDir() {
  std::random_device device;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("liro-test-" + std::to_string(device()));
    // False means the name is already taken, so the loop draws another number; other failures,
    // such as a missing base folder, throw at once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty string, unlike readCorpusFile, which throws.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::filesystem::path corpusDir() { return corpusLocation(LIRO_CORPUS_DIR); }
bool corpusPresent() { return corpusFolderPresent(corpusDir()); }
std::string corpusMissingMessage() { return corpusMissingMessage(corpusDir()); }

std::string readCorpusFile(const std::filesystem::path& relative) {
  const std::filesystem::path path = corpusDir() / relative;
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  if (!in) throw std::runtime_error("cannot read the corpus file " + path.string());
  bytes << in.rdbuf();
  return bytes.str();
}
std::filesystem::path fixturesDir() { return LIRO_FIXTURES_DIR; }

RunResult runLiro(const std::vector<std::string>& args, const std::string& stdinText,
                  const std::vector<std::string>& extraEnv) {
  TempDir io;
  std::string inPath = io.file("stdin"), outPath = io.file("stdout"), errPath = io.file("stderr");
  writeText(inPath, stdinText);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Files instead of pipes let the child write any amount of output without blocking while the
  // parent sits in waitpid.
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argvStrings{LIRO_CLI_PATH};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argvStrings, so that vector must stay unchanged until the spawn;
  // envStrings and envp are tied the same way.
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid;
  RunResult result;
  if (posix_spawn(&pid, LIRO_CLI_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("cannot start liro");
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus its number, as shells do: SIGABRT, 6, gives 134.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readText(outPath);
  result.err = readText(errPath);
  return result;
}

}  // namespace liro::test
