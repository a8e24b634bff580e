// The PDF options of `liro import` and `liro db import`: bad values refused with a message that
// names them, good ones accepted, OCR off changing nothing for a PDF with text, and no progress
// written when standard error is not a terminal.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "liro_test_paths.h"
#include "test_support.h"
#include "text_pdf_fixture.h"

namespace liro {
namespace {

using ::testing::HasSubstr;

constexpr const char* kNow = "2026-02-03T04:05:06.789Z";

// One option with its bad value, and a part of the message expected for it. The trace line reads
// `args[0]` and `args[1]`, so each entry needs both.
struct Refusal {
  std::vector<std::string> args;
  const char* message;
};

TEST(CliImportPdfOptions, BadValuesAreRefused) {
  test::TempDir dir;
  // The PDF itself is readable and has two pages, so the refusal has to come from the option and
  // not from the file.
  test::writeText(dir.path() / "a.pdf", test::makeTextPdf(2));
  const Refusal refusals[] = {
      {{"--max-pages", "0"}, "--max-pages: Value 0 not in range 1 to 100000"},
      {{"--max-pages", "many"}, "--max-pages: Value many not in range 1 to 100000"},
      {{"--max-seconds", "0"}, "--max-seconds: Value 0 not in range 1 to 86400"},
      {{"--max-seconds", "-5"}, "--max-seconds"},
      {{"--max-decoded-mb", "70000"}, "--max-decoded-mb: Value 70000 not in range 1 to 65536"},
      {{"--pdf-reader", "fast"}, "--pdf-reader: fast not in {layout,strings}"},
      {{"--ocr-languages", "eng;kor"}, "OCR languages are language names joined by \"+\", for example eng+kor."},
      {{"--ocr-languages", "../../etc/x"}, "OCR languages are language names joined by \"+\", for example eng+kor."},
      {{"--ocr-languages", "zz_missing"}, "OCR language data not installed: zz_missing."},
  };
  // The string only selects and labels the command. `db import` is passed to the tool as two
  // separate arguments below.
  for (const char* command : {"import", "db import"}) {
    for (const Refusal& refusal : refusals) {
      std::vector<std::string> args;
      if (std::string(command) == "import") {
        args = {"import", dir.file("a.pdf"), "-o", dir.file("out.liro")};
      } else {
        args = {"db", "import", dir.file("a.pdf"), "--data-dir", dir.file("data")};
      }
      args.insert(args.end(), refusal.args.begin(), refusal.args.end());
      SCOPED_TRACE(std::string(command) + " " + refusal.args[0] + " " + refusal.args[1]);
      const test::RunResult result = test::runLiro(args);
      // Exit code 2 marks a bad command line. An import that was tried and failed ends with 1 in
      // the other tests of these commands.
      EXPECT_EQ(result.exitCode, 2);
      EXPECT_THAT(result.err, HasSubstr(refusal.message));
      EXPECT_EQ(result.out, "");
      // A refusal must come before anything is written: neither the output file nor the data
      // directory may appear. All rounds share one folder, so a file left by one round would fail
      // the later ones too.
      EXPECT_FALSE(std::filesystem::exists(dir.file("out.liro")));
      EXPECT_FALSE(std::filesystem::exists(dir.file("data")));
    }
  }
}

TEST(CliImportPdfOptions, GoodValuesAreAcceptedByBothCommands) {
  test::TempDir dir;
  test::writeText(dir.path() / "a.pdf", test::makeTextPdf(2));
  // Every option goes into one run, each with a value inside its range. `--no-ocr` stands alone
  // and takes no value, unlike the others.
  const std::vector<std::string> options{"--no-ocr",        "--ocr-languages",  "eng",  "--pdf-reader",
                                         "strings",         "--max-pages",      "10",   "--max-seconds",
                                         "5",               "--max-decoded-mb", "8"};
  std::vector<std::string> import{"import", dir.file("a.pdf"), "-o", dir.file("out.liro"), "--now", kNow};
  import.insert(import.end(), options.begin(), options.end());
  const test::RunResult imported = test::runLiro(import);
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  // The label opens with the format of the source. Only this prefix is checked, because the counts
  // after it are not the subject here.
  EXPECT_THAT(imported.out, HasSubstr("pdf_text: "));
  EXPECT_TRUE(std::filesystem::exists(dir.file("out.liro")));

  // The id is given so that the output is known in advance: `db import` prints the id of the
  // stored document and nothing else.
  std::vector<std::string> db{"db", "import", dir.file("a.pdf"), "--data-dir", dir.file("data"), "--id", "pdf-1"};
  db.insert(db.end(), options.begin(), options.end());
  const test::RunResult stored = test::runLiro(db);
  ASSERT_EQ(stored.exitCode, 0) << stored.err;
  EXPECT_EQ(stored.out, "pdf-1\n");
}

// Without a terminal nothing is written besides what the import always writes; for a PDF with
// text on every page, turning OCR off changes nothing.
TEST(CliImportPdfOptions, OcrOffChangesNothingForATextPdfAndNoProgressOffTheTerminal) {
  test::TempDir dir;
  test::writeText(dir.path() / "plan.pdf", test::makeTextPdf(3));
  for (const char* reader : {"layout", "strings"}) {
    SCOPED_TRACE(reader);
    std::vector<std::string> outputs;
    std::vector<std::string> files;
    for (bool ocrOff : {false, true}) {
      // Each combination has its own file, such as `layout-default.liro` and
      // `strings-no-ocr.liro`, so no run reads or replaces the output of another.
      const std::string out = dir.file(std::string(reader) + (ocrOff ? "-no-ocr" : "-default") + ".liro");
      // A fixed time and id keep both runs of a reader comparable byte for byte, which leaves OCR
      // as the only difference between them.
      std::vector<std::string> args{"import", dir.file("plan.pdf"), "-o", out, "--now", kNow, "--id", "pdf-1"};
      // The `layout` round passes no `--pdf-reader`, so it runs whatever reader is the default.
      if (std::string(reader) == "strings") args.insert(args.end(), {"--pdf-reader", "strings"});
      if (ocrOff) args.push_back("--no-ocr");
      const test::RunResult result = test::runLiro(args);
      ASSERT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(result.err, "") << "no progress when standard error is not a terminal";
      outputs.push_back(result.out);
      files.push_back(test::readText(out));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(files[0], files[1]);
    // Equal files could both be lacking text. Finding the words of the last page shows that the
    // reader got through all three.
    EXPECT_THAT(files[0], HasSubstr("Page 3 of 3"));
  }
}

// What `liro` writes to standard error when that is a terminal (a pseudo-terminal here).
std::string terminalErrorOf(const std::vector<std::string>& args) {
  int master = -1, slave = -1;
  // Gives two connected ends: the child writes to the slave as its terminal, and this process
  // reads the same text from the master.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  // These strings own the memory that `argv` points into, so the vector must not change once the
  // pointers are taken. The path of the program comes first, as `argv[0]`.
  std::vector<std::string> argvStrings{LIRO_CLI_PATH};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  // The argument list of `posix_spawn` ends at a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to `/dev/null`, so the label that the import prints cannot mix with the
  // progress text.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  // The child has no use for the reading end and should not hold it open.
  posix_spawn_file_actions_addclose(&actions, master);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, LIRO_CLI_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its copy of the slave before reading. While any copy is open the
  // master never reports the end, and the loop below would wait forever after the child has
  // exited.
  close(slave);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    // Reading comes before `waitpid`, since a child that fills the terminal's buffer would block
    // and never exit. Once the last slave end is closed, `read` returns 0 or, on Linux, an error;
    // both end the loop.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    // A progress text counts only if the import also succeeded. What was read is shown on failure,
    // as it may hold the error message.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  } else {
    ADD_FAILURE() << "liro could not be started";
  }
  close(master);
  return text;
}

TEST(CliImportPdfOptions, ProgressOnATerminalCountsPages) {
  test::TempDir dir;
  test::writeText(dir.path() / "plan.pdf", test::makeTextPdf(3));
  // Each count starts with a carriage return and no newline, so on a screen it replaces the one
  // before. Three pages give three counts, then one newline.
  const std::string err = terminalErrorOf({"import", dir.file("plan.pdf"), "-o", dir.file("plan.liro"), "--now", kNow});
  // The terminal turns the final newline into CR LF.
  EXPECT_EQ(err, "\rpage 1 of 3\rpage 2 of 3\rpage 3 of 3\r\n");
}

}  // namespace
}  // namespace liro
