// `liro`: the command-line face of the core (validate, new, fmt, templates, paths, and more).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "base/files.h"
#include "cli/cli.h"
#include "model/document_file.h"

namespace liro::cli {
namespace {
// Holds the command registry, the input and output helpers the subcommands share, and main.
// Command files add setup functions through CommandRegistration objects; main sorts them, lets
// each one extend the parser, then parses, which runs the chosen callback. A callback can return,
// leaving the code stored by setExitCode (0 by default), or throw CliFailure, which carries its
// own message and code.
struct Registered {
  int order;
  CommandSetup setup;
};
std::vector<Registered>& registry() {
  // A function-local static is built on first use, so registrations in other source files work
  // whatever order their initialisers run in.
  static std::vector<Registered> commands;
  return commands;
}
int& exitCodeSlot() {
  static int code = 0;
  return code;
}
}  // namespace

CommandRegistration::CommandRegistration(int order, CommandSetup setup) {
  registry().push_back({order, std::move(setup)});
}

void setExitCode(int code) { exitCodeSlot() = code; }

std::string readInput(const std::string& path) {
  if (path == "-") {
    std::string bytes;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, n);
    return bytes;
  }
  std::string error;
  auto bytes = readFileBytes(path, &error);
  if (!bytes) throw CliFailure("cannot read " + error);
  return std::move(*bytes);
}

std::string readDocumentText(const std::string& path) {
  if (path == "-") return readInput(path);
  std::string error;
  // Unlike readInput, a named file is read here with a size limit.
  auto bytes = readFileBytes(path, &error, kMaxDocumentFileBytes);
  if (!bytes) throw CliFailure("cannot read " + error);
  return std::move(*bytes);
}

void writeOutput(const std::string& path, std::string_view bytes) {
  if (path == "-") {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    return;
  }
  auto result = writeFileAtomically(path, bytes);
  if (!result.ok) throw CliFailure("cannot write " + result.error);
}

void printLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void printErrorLine(std::string_view text) {
  // Flushing stdout first keeps earlier output ahead of this message when both streams go to the
  // same terminal or log.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace liro::cli

int main(int argc, char** argv) {
  using namespace liro::cli;
  CLI::App app{"liro: work with LIRO Desktop documents from the command line", "liro"};
  app.require_subcommand(1);
  app.set_version_flag("--version", LIRO_VERSION);
  auto commands = registry();
  // Stable, so groups with the same order keep their registration order.
  std::stable_sort(commands.begin(), commands.end(),
                   [](const Registered& a, const Registered& b) { return a.order < b.order; });
  for (auto& command : commands) command.setup(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // In CLI11 the help and version requests derive from ParseError, so these handlers must stand
    // before the general one. Otherwise --help would return 2 instead of 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called to print the message; its own return value is dropped so that every usage error gives
    // 2.
    app.exit(e);
    return 2;
  } catch (const CliFailure& e) {
    // An empty message means the exit code alone is the result, and no blank line is printed.
    if (e.what()[0] != '\0') printErrorLine(e.what());
    return e.exitCode();
  } catch (const std::exception& e) {
    printErrorLine(std::string("liro: ") + e.what());
    return 1;
  }
  std::fflush(stdout);
  return exitCodeSlot();
}
