/*
 * Runs `liro import`, `liro import-ai` and `liro db import` on small inputs and checks what a
 * caller sees: the exit code, both output streams and the files left behind. Inputs and outputs
 * live in a temporary folder per test, and documents are read back from the written file or
 * through `db get`. The time is fixed with `--now` where it ends up in a checked value, and the id
 * with `--id` where it is compared with a known one. Commands run without `-o` choose their own
 * output name, so those runs that should succeed take place inside the temporary folder.
 */
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "model/document_file.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace liro {
namespace {

using test::runLiro;
using ::testing::HasSubstr;

constexpr const char* kNow = "2026-02-03T04:05:06.789Z";

// Runs the tool with the given folder as its current folder.
test::RunResult runLiroIn(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          const std::string& stdinText = {}) {
  // The current folder belongs to the whole process, so it is put back after the run. Otherwise
  // later tests would resolve relative paths, and write default outputs, inside a folder that is
  // soon deleted.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  test::RunResult result = runLiro(args, stdinText);
  std::filesystem::current_path(previous);
  return result;
}

TEST(CliImport, WritesTheFileTitleDocumentAndPrintsTheLabel) {
  test::TempDir dir;
  test::writeText(dir.path() / "Weekly notes.md", "# Plan\n\ntext\n\n| a | b |\n");
  auto result = runLiroIn(dir.path(), {"import", "Weekly notes.md", "--now", kNow, "--id", "imp-1"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "markdown: 35 chars, 1 headings, unsupported 1\n");
  // With no `-o`, the output takes the source's name with its extension replaced: `Weekly
  // notes.md` becomes `Weekly notes.liro`.
  Json file = parseDocumentFile(test::readText(dir.path() / "Weekly notes.liro"));
  EXPECT_EQ(file["document"]["id"], "imp-1");
  // The title comes from the heading in the text and not from the file name.
  EXPECT_EQ(file["document"]["title"], "Plan");
  EXPECT_EQ(file["document"]["created_at"], kNow);
  // A document written to a file stays at `preview`. Only `db import` moves the status on to
  // `committed`.
  EXPECT_EQ(file["document"]["meta_json"]["import_preview"]["status"], "preview");
  EXPECT_EQ(file["document"]["meta_json"]["local_search_index"]["source_file_name"], "Weekly notes.md");

  // The default output is not overwritten without --force.
  auto again = runLiroIn(dir.path(), {"import", "Weekly notes.md"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_THAT(again.err, HasSubstr("Weekly notes.liro already exists"));
  EXPECT_EQ(runLiroIn(dir.path(), {"import", "Weekly notes.md", "--force"}).exitCode, 0);
}

TEST(CliImport, JsonPrintsThePreview) {
  test::TempDir dir;
  test::writeText(dir.path() / "a.txt", "one\n\ntwo");
  auto result = runLiro({"import", dir.file("a.txt"), "-o", dir.file("out.liro"), "--json", "--now", kNow});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  Json preview = parseJson(result.out);
  EXPECT_EQ(preview["report"]["source_format"], "txt");
  // No `--id` is given, so the id is made up during the run and cannot be known here. What can be
  // checked is that the document and its search index carry the same one.
  EXPECT_EQ(preview["document"]["id"], preview["local_search_index"]["document_id"]);
  // `structure` belongs to the preview of `import-ai`, where a test below reads it, and must not
  // show up for an ordinary file.
  EXPECT_FALSE(preview.contains("structure"));
  // Only the base name is kept, never the folder.
  EXPECT_EQ(result.out.find(dir.path().string()), std::string::npos);
  // `--json` changes what is printed, not whether the document is written.
  EXPECT_TRUE(std::filesystem::exists(dir.file("out.liro")));
}

TEST(CliImport, FailuresPrintTheMessageAndTheFailedReport) {
  test::TempDir dir;
  // The extension selects the DOCX reader and the content then fails to open as a zip, so this
  // covers a supported format with broken bytes. The CSV below covers a format that is refused by
  // its name.
  test::writeText(dir.path() / "fake.docx", "not a zip");
  auto result = runLiro({"import", dir.file("fake.docx"), "--json", "--now", kNow, "-o", dir.file("x.liro")});
  EXPECT_EQ(result.exitCode, 1);
  // Only the start of the message is checked, since the detail after the colon is not fixed here.
  EXPECT_THAT(result.err, HasSubstr("DOCX 압축을 읽을 수 없습니다: "));
  // A failed import still prints JSON on standard output, so a caller of `--json` can parse the
  // report although the exit code is 1.
  Json report = parseJson(result.out);
  EXPECT_EQ(report["status"], "failed");
  EXPECT_EQ(report["unsupported_construct_codes"], Json::array({"docx_zip_unreadable"}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.liro")));

  test::writeText(dir.path() / "data.csv", "a,b");
  auto csv = runLiro({"import", dir.file("data.csv"), "-o", dir.file("y.liro")});
  EXPECT_EQ(csv.exitCode, 1);
  EXPECT_EQ(csv.err,
            "지원하지 않는 파일 형식입니다: data.csv\n"
            "importable files: .docx, .html, .htm, .xhtml, .xht, .html5, .md, .markdown, .pdf, .txt; name the kind "
            "of any other file with --media-type text/plain or --media-type text/html\n");
  // Without `--json` a failure leaves standard output empty, and everything there is to say goes
  // to standard error.
  EXPECT_EQ(csv.out, "");
  // The same hint follows the refusal of `db import`.
  auto dbCsv = runLiro({"db", "import", dir.file("data.csv"), "--data-dir", dir.file("data")});
  EXPECT_EQ(dbCsv.exitCode, 1);
  EXPECT_THAT(dbCsv.err, HasSubstr("지원하지 않는 파일 형식입니다: data.csv\nimportable files: .docx, "));

  // A name without extension is plain text when the media type says so.
  test::writeText(dir.path() / "README", "hello");
  // The `charset` parameter after the media type must not keep it from being recognized. The count
  // in the label is the length of `hello`, 5.
  auto readme = runLiro({"import", dir.file("README"), "--media-type", "text/plain; charset=utf-8", "-o", dir.file("r.liro")});
  EXPECT_EQ(readme.exitCode, 0) << readme.err;
  EXPECT_EQ(readme.out, "txt: 5 chars, 0 headings\n");

  auto missing = runLiro({"import", dir.file("nope.md")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("nope.md"));
}

TEST(CliImport, XhtmlAndHtml5FilesAndTheHtmlMediaTypeAreReadAsHtml) {
  test::TempDir dir;
  const std::string page = "<html><body><h2>Plan</h2><p>Go &amp; see</p></body></html>";
  struct Case {
    std::string name;
    std::vector<std::string> extra;
  } cases[] = {
      {"page.xhtml", {}}, {"page.XHT", {}}, {"page.html5", {}}, {"page", {"--media-type", "text/html; charset=utf-8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeText(dir.path() / c.name, page);
    // All cases write to the same `out.liro`, hence `--force`. The exit code and the label are
    // checked each time before the file is read.
    std::vector<std::string> args{"import", dir.file(c.name), "-o", dir.file("out.liro"), "--force", "--now", kNow};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto result = runLiro(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // `Plan` has 4 characters and `Go & see` has 8 once the entity is decoded. The one left of the
    // 13 is the break between the two blocks.
    EXPECT_EQ(result.out, "html: 13 chars, 1 headings\n");
    Json document = parseDocumentFile(test::readText(dir.file("out.liro")))["document"];
    EXPECT_EQ(document["title"], "Plan");
    // Index 0 is the heading, so the paragraph is at 1.
    EXPECT_EQ(document["body_json"]["content"][1]["content"][0]["text"], "Go & see");
  }
  // A real file from another writer.
  const auto corpus = test::corpusDir() / "html" / "pandoc-writer.html5";
  // The corpus file is optional: where it is absent this part is skipped and the test still
  // passes.
  if (std::filesystem::exists(corpus)) {
    auto result = runLiro({"import", corpus.string(), "-o", dir.file("corpus.liro"), "--now", kNow});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // `rfind` with position 0 can only match at the very start, so this asks whether the label
    // begins with `html: `.
    EXPECT_EQ(result.out.rfind("html: ", 0), 0u) << result.out;
    EXPECT_EQ(parseDocumentFile(test::readText(dir.file("corpus.liro")))["document"]["meta_json"]["import_report"]
                  ["source_format"],
              "html");
  }
}

TEST(CliImportAi, ReadsStandardInput) {
  test::TempDir dir;
  // A `-` in place of the file name reads the text from standard input, which is the second
  // argument of `runLiro`.
  auto result = runLiro({"import-ai", "-", "-o", dir.file("ai.liro"), "--now", kNow, "--id", "ai-7"},
                        "# Prices\n| Item | Price |\n|---|---|\n| Pen | $2 |\n| Total | =B2*3 |\n");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The 66 characters are the input without its last newline: lines of 8, 16, 9, 12 and 17
  // characters plus the 4 newlines between them.
  EXPECT_EQ(result.out, "ai_text: 66 chars, 4 headings\n");
  Json file = parseDocumentFile(test::readText(dir.file("ai.liro")));
  EXPECT_EQ(file["document"]["id"], "ai-7");
  const Json& grid = file["document"]["meta_json"]["json_grid_preview"]["grids"][0];
  // The table's header is row 1, so Pen is row 2 and Total row 3. `$2` in B2 counts as the number
  // 2, and the formula `=B2*3` in B3 gives 6.
  EXPECT_EQ(grid["evaluation"]["computed_values"]["sheet-1"]["B3"], 6);

  // Text from standard input has no file name to derive an output from. The file is named after
  // the title, here `Summary.liro`, and lands in the current folder, so the run is moved into the
  // temporary one.
  auto json = runLiroIn(dir.path(), {"import-ai", "-", "--json", "--now", kNow}, "## Summary\nAll good.\n");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(parseJson(json.out)["structure"]["summary"], "All good.");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Summary.liro"));

  // Text of nothing but white space counts as empty. The message and the JSON report go to
  // separate streams, so each can be compared on its own.
  auto empty = runLiro({"import-ai", "-", "--json"}, "  \n ");
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.err, "AI output text is empty.\n");
  EXPECT_EQ(parseJson(empty.out)["unsupported_construct_codes"], Json::array({"ai_output_empty"}));
}

TEST(CliDbImport, ImportsAndCommitsInOneStep) {
  test::TempDir dir;
  test::writeText(dir.path() / "plan.md", "# Plan\n\nStep one.");
  auto result = runLiro({"db", "import", dir.file("plan.md"), "--data-dir", dir.file("data"), "--now", kNow, "--id", "d-1"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // On success `db import` prints the id alone, without the label that `import` prints, so the
  // output can be passed straight to `db get`.
  EXPECT_EQ(result.out, "d-1\n");
  auto stored = runLiro({"db", "get", "d-1", "--data-dir", dir.file("data")});
  ASSERT_EQ(stored.exitCode, 0) << stored.err;
  Json document = parseJson(stored.out);
  EXPECT_EQ(document["title"], "Plan");
  EXPECT_EQ(document["meta_json"]["import_preview"]["status"], "committed");
  // The time of the commit and the time of the last update both come from `--now`, so one import
  // gives one time throughout.
  EXPECT_EQ(document["meta_json"]["import_preview"]["committed_at"], kNow);
  EXPECT_EQ(document["updated_at"], kNow);

  // The bytes open like a PDF but hold no text, so the file gets as far as the PDF reader and
  // fails there. The label of the failed report follows `Import preview failed: `.
  test::writeText(dir.path() / "empty.pdf", "%PDF-1.4 no text");
  auto failed = runLiro({"db", "import", dir.file("empty.pdf"), "--data-dir", dir.file("data")});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_THAT(failed.err, HasSubstr("Import preview failed: pdf_text: 0 chars, 0 headings, unsupported 2"));
}

}  // namespace
}  // namespace liro
