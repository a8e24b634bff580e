// Shared plumbing of the `liro` command-line tool: subcommand registration, input and output.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace liro::cli {

// Each subcommand file registers itself with a static CommandRegistration; `order` sorts the
// subcommands in the help text.
using CommandSetup = std::function<void(CLI::App& app)>;
struct CommandRegistration {
  CommandRegistration(int order, CommandSetup setup);
};

// Thrown by a subcommand to end with a message on stderr and an exit status.
class CliFailure : public std::runtime_error {
 public:
  CliFailure(std::string message, int exitCode = 1) : std::runtime_error(std::move(message)), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// The exit status a subcommand asks for when it finishes without throwing (default 0).
void setExitCode(int code);

// Reads a file, or standard input for "-". Throws CliFailure with a clear message.
std::string readInput(const std::string& path);
// Reads a .liro document's text from a file (bounded to the largest document the format admits),
// or standard input for "-". Throws CliFailure with a clear message.
std::string readDocumentText(const std::string& path);
// Writes to a file atomically, or to standard output for "-". Throws CliFailure.
void writeOutput(const std::string& path, std::string_view bytes);
void printLine(std::string_view text);
void printErrorLine(std::string_view text);

}  // namespace liro::cli
