/*
 * Runs the liro binary through runLiro and checks the commands new, validate, fmt, template
 * instantiate and paths by exit code, standard output and standard error. Exit code 0 stands for
 * success, 1 for refused input and 2 for a wrong command line. Files pass from step to step in a
 * temporary directory, and written documents are read back with the library's parseDocumentFile,
 * so the binary and the library must agree on the format.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "model/document_file.h"
#include "test_support.h"

using liro::test::runLiro;

namespace {
const char* kNow = "2026-02-03T04:05:06.789Z";

// The workspace "w" and the 2025 stamps differ from what the template test expects after
// instantiation, so values copied over unchanged would be noticed. Only the title is expected to
// carry over.
std::string validManifest() {
  liro::CreateDocumentOptions options;
  options.id = "entry";
  options.workspaceId = "w";
  options.title = "From template";
  options.now = "2025-01-01T00:00:00.000Z";
  liro::Json manifest = liro::Json::object();
  manifest["kind"] = "liro.template";
  manifest["schema_version"] = 1;
  manifest["id"] = "memo";
  manifest["name"] = "Memo";
  manifest["version"] = "1";
  manifest["created_at"] = "2025-01-01T00:00:00.000Z";
  manifest["updated_at"] = "2025-01-01T00:00:00.000Z";
  manifest["compatible_document_schema_versions"] = liro::Json::array({1});
  manifest["entry_document"] = liro::createDocumentRecord(options);
  return liro::stringifyJson(manifest);
}
}  // namespace

TEST(CliNew, WritesAValidDocumentFile) {
  liro::test::TempDir dir;
  auto result = runLiro({"new", "--title", "주간 보고", "--id", "doc-7", "--now", kNow, "-o", dir.file("a.liro")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  liro::Json file = liro::parseDocumentFile(liro::test::readText(dir.file("a.liro")));
  EXPECT_EQ(file["document"]["id"], "doc-7");
  EXPECT_EQ(file["document"]["title"], "주간 보고");
  EXPECT_EQ(file["document"]["workspace_id"], "local-workspace");
  EXPECT_EQ(file["document"]["created_at"], kNow);

  // With neither --id nor --title, the id is generated, 36 characters being the length of a UUID
  // in text form, and the title falls back to "Untitled".
  auto generated = runLiro({"new", "-o", dir.file("b.liro")});
  ASSERT_EQ(generated.exitCode, 0) << generated.err;
  liro::Json other = liro::parseDocumentFile(liro::test::readText(dir.file("b.liro")));
  EXPECT_EQ(other["document"]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(other["document"]["title"], "Untitled");
}

TEST(CliValidate, ReportsEachFileAndExitsOneOnAnyRefusal) {
  liro::test::TempDir dir;
  ASSERT_EQ(runLiro({"new", "--id", "d", "--now", kNow, "-o", dir.file("good.liro")}).exitCode, 0);
  liro::test::writeText(dir.file("bad.liro"), "{");
  auto ok = runLiro({"validate", dir.file("good.liro")});
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, "ok " + dir.file("good.liro") + "\n");
  // The good file still gets its "ok" line on standard output, while the refusal goes to standard
  // error and decides the exit code.
  auto mixed = runLiro({"validate", dir.file("good.liro"), dir.file("bad.liro")});
  EXPECT_EQ(mixed.exitCode, 1);
  EXPECT_EQ(mixed.out, "ok " + dir.file("good.liro") + "\n");
  EXPECT_EQ(mixed.err.rfind("file is not valid JSON: $ ", 0), 0u) << mixed.err;
  // A file that does not exist counts as a refused input, not as a usage error, because the
  // command line itself is well formed. The message must name the file.
  auto missing = runLiro({"validate", dir.file("absent.liro")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("absent.liro"), std::string::npos);
}

TEST(CliUsage, UsageErrorsExitTwo) {
  EXPECT_EQ(runLiro({}).exitCode, 2);
  EXPECT_EQ(runLiro({"validate"}).exitCode, 2);
  // "new" needs an output given with -o, where "-" means standard output.
  EXPECT_EQ(runLiro({"new"}).exitCode, 2);
  // A time that cannot be read is a usage error, so the exit code is 2 rather than 1.
  EXPECT_EQ(runLiro({"new", "--now", "tomorrow", "-o", "-"}).exitCode, 2);
  EXPECT_EQ(runLiro({"no-such-command"}).exitCode, 2);
  EXPECT_EQ(runLiro({"--help"}).exitCode, 0);
}

TEST(CliFmt, NormalisesAndWritesToStdout) {
  liro::test::TempDir dir;
  ASSERT_EQ(runLiro({"new", "--id", "d", "--now", kNow, "-o", dir.file("a.liro")}).exitCode, 0);
  std::string pretty = liro::test::readText(dir.file("a.liro"));
  liro::Json file = liro::parseJson(pretty);
  // The file now departs in two ways from what "new" wrote: another body_schema_version and an
  // unknown top-level member. fmt must undo both, since its output is compared with the untouched
  // text character for character.
  file["document"]["body_schema_version"] = 5;
  file["extra"] = 1;
  liro::test::writeText(dir.file("odd.liro"), liro::stringifyJson(file));
  auto formatted = runLiro({"fmt", dir.file("odd.liro")});
  ASSERT_EQ(formatted.exitCode, 0) << formatted.err;
  EXPECT_EQ(formatted.out, pretty);
  // "-" reads from standard input. Compact output has no line break at all, not even at the end,
  // and app_version appears because the option asks for it.
  auto compact = runLiro({"fmt", "-", "--compact", "--app-version", "9.9"}, pretty);
  ASSERT_EQ(compact.exitCode, 0) << compact.err;
  EXPECT_EQ(compact.out.find('\n'), std::string::npos);
  EXPECT_NE(compact.out.find(R"("app_version":"9.9")"), std::string::npos);
  auto refused = runLiro({"fmt", "-"}, R"({"kind":"liro.template"})");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err.rfind("refused to load invalid .liro document: kind kind must be liro.document", 0), 0u);
}

TEST(CliTemplate, InstantiatesOrRefuses) {
  liro::test::TempDir dir;
  liro::test::writeText(dir.file("memo.json"), validManifest());
  auto made = runLiro({"template", "instantiate", dir.file("memo.json"), "--source-id", "memo", "--now", kNow, "-o",
                       dir.file("memo.liro")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  liro::Json file = liro::parseDocumentFile(liro::test::readText(dir.file("memo.liro")));
  // --source-id gives the prefix of the new id, and a generated part follows the hyphen. The run
  // without the option, further down, gets "template-" although the manifest's own id is "memo",
  // so the prefix does not come from the manifest.
  EXPECT_EQ(file["document"]["id"].get<std::string>().rfind("memo-", 0), 0u);
  EXPECT_EQ(file["document"]["title"], "From template");
  EXPECT_EQ(file["document"]["workspace_id"], "local-workspace");
  EXPECT_EQ(file["document"]["updated_at"], kNow);

  // An explicit --id is used as it is, with no prefix.
  auto withId = runLiro({"template", "instantiate", dir.file("memo.json"), "--id", "fixed", "-o", "-"});
  ASSERT_EQ(withId.exitCode, 0) << withId.err;
  EXPECT_EQ(liro::parseDocumentFile(withId.out)["document"]["id"], "fixed");
  auto defaultPrefix = runLiro({"template", "instantiate", dir.file("memo.json"), "-o", "-"});
  EXPECT_EQ(liro::parseDocumentFile(defaultPrefix.out)["document"]["id"].get<std::string>().rfind("template-", 0), 0u);

  liro::test::writeText(dir.file("bad.json"), "[]");
  auto refused = runLiro({"template", "instantiate", dir.file("bad.json"), "-o", dir.file("x.liro")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "Invalid .liro-template manifest: $ template manifest must be an object\n");
  // A refused manifest must not leave an output file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.liro")));
}

TEST(CliPaths, DedupesPathsAndUrls) {
  auto paths = runLiro({"paths", "report.liro", "Report.LIRO", "report.liro", "notes.txt"});
  EXPECT_EQ(paths.exitCode, 0);
  // The extension is matched without regard to case, so Report.LIRO passes and notes.txt is
  // dropped. Duplicates are compared with case, so Report.LIRO stays next to report.liro, and the
  // order of first appearance is kept.
  EXPECT_EQ(paths.out, "report.liro\nReport.LIRO\n");
  auto urls = runLiro({"paths", "--urls", "file:///Users/u/My%20Report.LIRO", "https://h/a.liro"});
  // A file URL becomes a path with %20 decoded to a space. The https URL is dropped although it
  // ends in .liro, because it names no local file.
  EXPECT_EQ(urls.out, "/Users/u/My Report.LIRO\n");
}
