// `--keep-structure` of `liro import` and `liro db import`: each command gives exactly what the
// import with ImportOptions::keepStructure gives for the same file (the document file, the --json
// preview, the stored document, or the same failure), and plain text, which has no structure to
// keep, reads the same with or without it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "import/import_pipeline.h"
#include "model/document_file.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace liro {
namespace {

using ::testing::HasSubstr;

// The same text feeds the fixed clock of the in-process import and the `--now` of the command. If
// the two differed, the timestamps in the documents would differ and the byte comparisons below
// would fail.
constexpr const char* kNow = "2026-02-03T04:05:06.789Z";
constexpr const char* kId = "structured-1";

struct StructureCase {
  // Used both as the file's name in the temporary folder and as the trace label, so each name must
  // be unique in the table and carry the extension of its format.
  const char* name;
  std::string bytes;
};

// One file of each format the flag may change, with headings deeper than three levels, nested
// lists, a quote, marks, a link, code and a table; and plain text.
std::vector<StructureCase> structureCases() {
  return {
      {"notes.md",
       "# Plan\n\n#### Deep heading\n\n- one\n  - nested **bold**\n- two\n\n> quoted *text*\n\n"
       "```cpp\nint x = 1;\n```\n\nSee [the site](https://example.com).\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"},
      {"page.html",
       "<html><head><title>Page</title></head><body><h1>Plan</h1><h5>Deep</h5>"
       "<ul><li>one<ul><li>nested <b>bold</b></li></ul></li></ul><blockquote><p>quoted</p></blockquote>"
       "<pre><code>int x = 1;</code></pre><p>See <a href=\"https://example.com\">the site</a>.</p>"
       "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table></body></html>"},
      {"report.docx", test::docxWithBody(test::docxParagraph("Heading1", {"Plan"}) +
                                         test::docxParagraph("Heading4", {"Deep heading"}) +
                                         test::docxParagraph("", {"Body ", "text"}) +
                                         "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc>"
                                         "<w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr></w:tbl>")},
      {"plain.txt", "Title line\n\nA paragraph.\n\n- a list item\n"},
  };
}

// The file as `liro` reads it from `path`: its base name, bytes and time of last change.
ImportFile fileOf(const StructureCase& c, const std::filesystem::path& path) {
  // The file must already be on disk, because its time of last change is read from there.
  // `last_write_time` throws when the path does not exist.
  ImportFile file;
  file.name = c.name;
  file.size = c.bytes.size();
  file.bytes = c.bytes;
  // The epoch of `file_clock` is left to the implementation, so the time is first converted to the
  // system clock. Only then are its milliseconds counted from the Unix epoch.
  const auto system = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
  file.lastModifiedMs = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
  return file;
}

ImportOptions structuredOptions() {
  ImportOptions options;
  // The clock and the id are the two inputs that would otherwise change from run to run. They are
  // pinned to the values the command receives through `--now` and `--id`.
  options.now = Clock::fixedIso(kNow);
  options.idFactory = [] { return std::string(kId); };
  options.keepStructure = true;
  return options;
}

// What the import with keepStructure gives for the file: its preview, or its failure.
struct Expected {
  // Exactly one of the two members is set after `importStructured` returns. The tests check
  // `failure` first and read `preview` only when it is empty.
  std::optional<ImportPreview> preview;
  std::optional<LocalDocumentImportError> failure;
};

Expected importStructured(const StructureCase& c, const std::filesystem::path& path) {
  Expected expected;
  try {
    // Only a `LocalDocumentImportError` counts as an expected outcome. Any other exception leaves
    // this function and fails the test.
    expected.preview = importLocalDocument(fileOf(c, path), structuredOptions());
  } catch (const LocalDocumentImportError& e) {
    expected.failure = e;
  }
  return expected;
}

TEST(CliImportKeepStructure, ImportWritesWhatTheStructuredImportGives) {
  test::TempDir dir;
  for (const StructureCase& c : structureCases()) {
    SCOPED_TRACE(c.name);
    test::writeText(dir.path() / c.name, c.bytes);
    // The whole file name is kept in front of the new ending, as in `notes.md.liro`, so no case
    // can find the output of another one when it checks that no file was written.
    const std::string out = dir.file(std::string(c.name) + ".liro");
    // This comes after `writeText`, since the expected import reads the time of last change of the
    // very file the command will read.
    const Expected expected = importStructured(c, dir.path() / c.name);

    const test::RunResult written =
        test::runLiro({"import", dir.file(c.name), "-o", out, "--now", kNow, "--id", kId, "--keep-structure"});
    // Later cases write over the `json.liro` of earlier ones without `--force`, so this also needs
    // an explicit `-o` to replace a file that is already there.
    const test::RunResult json = test::runLiro({"import", dir.file(c.name), "-o", dir.file("json.liro"), "--now",
                                                kNow, "--id", kId, "--keep-structure", "--json"});
    // On failure the message goes to standard error and nothing to standard output, unless
    // `--json` is given, which puts the failed report there.
    if (expected.failure) {
      EXPECT_EQ(written.exitCode, 1);
      EXPECT_THAT(written.err, HasSubstr(expected.failure->what()));
      EXPECT_EQ(written.out, "");
      EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_EQ(json.exitCode, 1);
      EXPECT_EQ(parseJson(json.out), expected.failure->report());
      // The preview is empty in this case, so the checks below must not be reached.
      continue;
    }
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.out, formatImportReportLabel(expected.preview->report) + "\n");
    // The written file is compared byte for byte with the serialized document, while the `--json`
    // output further down is parsed first, so its layout does not matter there.
    EXPECT_EQ(test::readText(out), serializeDocumentFile(expected.preview->document));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(parseJson(json.out), expected.preview->toJson());
    EXPECT_EQ(test::readText(dir.file("json.liro")), serializeDocumentFile(expected.preview->document));
  }
}

TEST(CliImportKeepStructure, DbImportStoresWhatTheStructuredImportGives) {
  test::TempDir dir;
  int n = 0;
  for (const StructureCase& c : structureCases()) {
    SCOPED_TRACE(c.name);
    test::writeText(dir.path() / c.name, c.bytes);
    // All cases share one data directory, so each one stores its document under its own id, `db-1`
    // to `db-4`, and is fetched by that id.
    const std::string id = "db-" + std::to_string(++n);
    // Repeats the steps of `importStructured` with one change: the id factory returns this case's
    // id in place of the shared one.
    const Expected expected = [&] {
      ImportOptions options = structuredOptions();
      options.idFactory = [id] { return id; };
      Expected e;
      try {
        e.preview = importLocalDocument(fileOf(c, dir.path() / c.name), options);
      } catch (const LocalDocumentImportError& error) {
        e.failure = error;
      }
      return e;
    }();
    const test::RunResult stored = test::runLiro({"db", "import", dir.file(c.name), "--data-dir", dir.file("data"),
                                                  "--now", kNow, "--id", id, "--keep-structure"});
    if (expected.failure) {
      EXPECT_EQ(stored.exitCode, 1);
      // `db import` puts a line with the report's label before the message. The whole text is
      // compared, so anything more on standard error would fail the case.
      EXPECT_EQ(stored.err, "Import preview failed: " + formatImportReportLabel(expected.failure->report()) + "\n" +
                                expected.failure->what() + "\n");
      EXPECT_EQ(stored.out, "");
      continue;
    }
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(stored.out, id + "\n");
    // A second run reads the document back from the data directory, which shows that it outlived
    // the run that stored it.
    const test::RunResult got = test::runLiro({"db", "get", id, "--data-dir", dir.file("data")});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    const Json document = parseJson(got.out);
    const Json& preview = expected.preview->document;
    // The parts are compared one by one, because the stored document as a whole differs from the
    // preview: storing it sets the status in `import_preview` to `committed`.
    EXPECT_EQ(document["body_json"], preview["body_json"]);
    EXPECT_EQ(document["title"], preview["title"]);
    EXPECT_EQ(document["meta_json"]["import_report"], preview["meta_json"]["import_report"]);
    // The grids of the tables travel with the stored document.
    EXPECT_EQ(document["meta_json"].contains("json_grid_preview"), preview["meta_json"].contains("json_grid_preview"));
    // Not every case need have a grid. The check above has already shown that both sides have one
    // or both lack one, so looking at the preview is enough.
    if (preview["meta_json"].contains("json_grid_preview")) {
      EXPECT_EQ(document["meta_json"]["json_grid_preview"], preview["meta_json"]["json_grid_preview"]);
    }
    EXPECT_EQ(document["meta_json"]["import_preview"]["status"], "committed");
  }
}

// Plain text has no structured reading: the flag changes no byte of either command's output.
TEST(CliImportKeepStructure, PlainTextIsTheSameWithAndWithoutTheFlag) {
  test::TempDir dir;
  test::writeText(dir.path() / "plain.txt", "Title line\n\nA paragraph.\n\n- a list item\n");
  std::vector<std::string> files, outputs, jsons;
  // The order fixes the meaning of the indexes below: 0 is the run without the flag, 1 the run
  // with it.
  for (bool keep : {false, true}) {
    const std::string out = dir.file(keep ? "keep.liro" : "plain.liro");
    std::vector<std::string> args{"import", dir.file("plain.txt"), "-o", out, "--now", kNow, "--id", kId};
    if (keep) args.push_back("--keep-structure");
    const test::RunResult result = test::runLiro(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    outputs.push_back(result.out);
    files.push_back(test::readText(out));
    // Index 3 is the value after `-o` in the list built above, so changing the order of those
    // arguments means changing this index. The `--json` run gets its own file and leaves the one
    // just read alone.
    args[3] = dir.file(keep ? "keep-json.liro" : "plain-json.liro");
    args.push_back("--json");
    const test::RunResult json = test::runLiro(args);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    jsons.push_back(json.out);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(jsons[0], jsons[1]);
}

TEST(CliImportKeepStructure, HelpNamesTheFlagForBothCommands) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", "--help"}, std::vector<std::string>{"db", "import", "--help"}}) {
    // The help must not only name the flag but also say what it does to tables, so dropping either
    // phrase from the text of either command fails here.
    const test::RunResult help = test::runLiro(args);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, HasSubstr("--keep-structure"));
    EXPECT_THAT(help.out, HasSubstr("tables as grids"));
  }
  // AI output has no file structure to keep.
  EXPECT_THAT(test::runLiro({"import-ai", "--help"}).out, ::testing::Not(HasSubstr("--keep-structure")));
}

}  // namespace
}  // namespace liro
