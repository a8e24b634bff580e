/*
 * Runs the tool's patch check, preview and apply commands end to end and compares exit code,
 * stdout and stderr. Each test builds a proposal as JSON, mostly stores it beside a document in a
 * temporary folder through Files, and passes those paths or stdin text to runLiro(). Across the
 * tests exit code 0 means success, 1 a refused or failed operation and 2 a wrong command line. The
 * document text is built from fixed values, so documentFileText() can be called again later to
 * prove that the input file was left untouched.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "model/document_file.h"
#include "test_support.h"

using liro::Json;
using liro::test::readText;
using liro::test::runLiro;
using liro::test::TempDir;
using liro::test::writeText;

namespace {

const char* kCreated = "2026-01-01T00:00:00.000Z";
// Differs from kCreated, so an updated_at taken from --now can be told apart from the one the
// document started with.
const char* kNow = "2026-04-05T06:07:08.009Z";

std::string documentFileText() {
  liro::CreateDocumentOptions options;
  options.id = "doc-1";
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = "회의록";
  options.now = kCreated;
  return liro::serializeDocumentFile(liro::createDocumentRecord(options));
}

// The defaults give a proposal that fits the document from documentFileText(). Overriding one
// argument isolates one refusal: another channel fails the import check, another target fails the
// match with doc-1. The target is written to both document_id and the operation, so the two agree.
Json proposal(const Json& value, const std::string& channel = "manual_import", const std::string& target = "doc-1") {
  Json operation = Json::object();
  operation["op_id"] = "op-1";
  operation["type"] = "set_document_meta";
  operation["target"] = Json::object({{"document_id", target}});
  operation["value"] = value;
  Json p = Json::object();
  p["kind"] = "liro.ai_patch";
  p["schema_version"] = 1;
  p["proposal_id"] = "prop-1";
  p["document_id"] = target;
  p["created_at"] = kCreated;
  p["source"] = Json::object({{"channel", channel}});
  p["operations"] = Json::array({operation});
  return p;
}

// dir must stay the first member: the initializers of the three paths call dir.file(), and members
// are initialized in declaration order. The output path is only named, not created, so its
// existence later shows whether the tool wrote it.
struct Files {
  TempDir dir;
  std::string patch = dir.file("patch.json");
  std::string document = dir.file("doc.liro");
  std::string output = dir.file("out.liro");
  explicit Files(const std::string& patchText) {
    writeText(patch, patchText);
    writeText(document, documentFileText());
  }
};

TEST(CliPatchCheck, OkForAValidProposalFromAFileOrStdin) {
  Files files(proposal(Json::parse(R"({"viewMode":"editor"})")).dump(2));
  auto fromFile = runLiro({"patch", "check", files.patch});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, "ok\n");
  // With "-" as the path the patch is read from stdin, which the second argument of runLiro()
  // supplies.
  auto fromStdin = runLiro({"patch", "check", "-"}, readText(files.patch));
  EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, "ok\n");
}

TEST(CliPatchCheck, RefusalsPrintTheErrorMessage) {
  struct Case {
    std::string name;
    std::string text;
    std::string errPrefix;
  };
  // Starts from a well-formed proposal and empties just the operations, so the empty array is the
  // reason for the refusal.
  Json invalid = proposal(Json::object());
  invalid["operations"] = Json::array();
  const std::vector<Case> cases = {
      {"not_json", "{\"kind\":", "Manual AI patch import must be valid JSON: "},
      {"invalid", invalid.dump(),
       "Invalid AI patch proposal: operations operations must be a non-empty array\n"},
      {"channel", proposal(Json::object(), "local_bridge").dump(),
       "Manual AI patch import only accepts source.channel=manual_import, got local_bridge\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = runLiro({"patch", "check", "-"}, c.text);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // not_json case needs it because parser detail follows the fixed text.
    EXPECT_EQ(result.err.rfind(c.errPrefix, 0), 0u) << result.err;
  }
  auto missing = runLiro({"patch", "check", "/nonexistent/patch.json"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("/nonexistent/patch.json"), std::string::npos) << missing.err;
}

TEST(CliPatchPreview, PrintsThePreviewDocumentAsPrettyJson) {
  Files files(proposal(Json::parse(R"({"viewMode":"preview","reviewer":"민지"})")).dump());
  auto result = runLiro({"patch", "preview", files.patch, files.document, "--now", kNow});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  Json original = liro::parseDocumentFile(documentFileText())["document"];
  // The expectation is the original document plus three edits, so a patch that dropped or changed
  // another field would fail. It also shows that the value is merged into meta_json, and that a
  // key such as reviewer is accepted beside viewMode.
  Json expected = original;
  expected["updated_at"] = kNow;
  expected["meta_json"]["viewMode"] = "preview";
  expected["meta_json"]["reviewer"] = "민지";
  EXPECT_EQ(result.out, liro::stringifyJson(expected, true) + "\n");
  // Nothing is written.
  EXPECT_EQ(readText(files.document), documentFileText());

  // The patch may come from stdin.
  auto piped = runLiro({"patch", "preview", "-", files.document, "--now", kNow}, readText(files.patch));
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, result.out);
}

TEST(CliPatchPreview, RefusalsPrintTheErrorMessage) {
  struct Case {
    std::string name;
    Json patch;
    std::string err;
  };
  // The refusals arise at different points: the target is compared with the document's id, "wide"
  // is caught in the document the patch produces, and import_preview is refused as a key that this
  // operation may not change.
  const std::vector<Case> cases = {
      {"target", proposal(Json::object(), "manual_import", "doc-2"),
       "AI patch prop-1 targets document doc-2, not doc-1\n"},
      {"view_mode", proposal(Json::parse(R"({"viewMode":"wide"})")),
       "AI patch preview produced an invalid document: meta_json.viewMode viewMode must be editor, preview, or split\n"},
      {"import_preview", proposal(Json::parse(R"({"import_preview":{"status":"preview"}})")),
       "AI patch operation op-1 has invalid value: set_document_meta cannot change import_preview\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files files(c.patch.dump());
    auto result = runLiro({"patch", "preview", files.patch, files.document});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(CliPatchPreview, BadDocumentsAndUsage) {
  Files files(proposal(Json::object()).dump());
  // Replaces the valid document with truncated JSON while the patch stays good, so the error must
  // name the document's path.
  writeText(files.document, "{");
  auto broken = runLiro({"patch", "preview", files.patch, files.document});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.err.rfind(files.document + ": file is not valid JSON: $ ", 0), 0u) << broken.err;

  // Usage errors give 2 rather than 1: stdin cannot serve as both inputs, the document is
  // required, --now must be a time, and patch needs a subcommand.
  EXPECT_EQ(runLiro({"patch", "preview", "-", "-"}, "{}").exitCode, 2);
  EXPECT_EQ(runLiro({"patch", "preview", files.patch}).exitCode, 2);
  EXPECT_EQ(runLiro({"patch", "preview", files.patch, files.document, "--now", "soon"}).exitCode, 2);
  EXPECT_EQ(runLiro({"patch"}).exitCode, 2);
}

TEST(CliPatchApply, WritesTheConfirmedDocument) {
  Files files(proposal(Json::parse(R"({"scrollSync":false})")).dump());
  auto result = runLiro({"patch", "apply", files.patch, files.document, "--now", kNow, "-o", files.output});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Parsing both sides keeps the output's whitespace out of the comparison. The three times all
  // equal --now.
  EXPECT_EQ(Json::parse(result.out),
            Json::parse(std::string(R"({"proposal_id":"prop-1","document_id":"doc-1","status":"committed","created_at":")") +
                        kNow + R"(","updated_at":")" + kNow + R"(","committed_at":")" + kNow + R"("})"));
  Json written = liro::parseDocumentFile(readText(files.output));
  EXPECT_EQ(written["document"]["meta_json"]["scrollSync"], false);
  EXPECT_EQ(written["document"]["updated_at"], kNow);
  // The time is stored twice, in the document and in the file object around it, and both must move
  // together.
  EXPECT_EQ(written["updated_at"], kNow);
  EXPECT_EQ(written["document"]["title"], "회의록");
  EXPECT_EQ(readText(files.document), documentFileText());

  // Written over the input itself, through a temporary file.
  auto inPlace = runLiro({"patch", "apply", files.patch, files.document, "--now", kNow, "-o", files.document});
  ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
  // The same patch and the same time on the same input must give identical bytes, whichever path
  // is written.
  EXPECT_EQ(readText(files.document), readText(files.output));

  auto toStdout = runLiro({"patch", "apply", files.patch, files.output, "--now", kNow, "-o", "-"});
  ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
  // With "-o -" the whole of stdout parses as a document file, so the result JSON is not mixed
  // into it.
  EXPECT_EQ(liro::parseDocumentFile(toStdout.out)["document"]["meta_json"]["scrollSync"], false);
}

TEST(CliPatchApply, ARefusalWritesNothing) {
  Files files(proposal(Json::parse(R"({"viewMode":"wide"})")).dump());
  auto result = runLiro({"patch", "apply", files.patch, files.document, "-o", files.output});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.rfind("AI patch preview produced an invalid document: ", 0), 0u) << result.err;
  EXPECT_FALSE(std::filesystem::exists(files.output));
  // Without -o, apply is a usage error: it has no default destination and does not fall back to
  // overwriting the input.
  EXPECT_EQ(runLiro({"patch", "apply", files.patch, files.document}).exitCode, 2);

  // A folder that does not exist: the write fails with the path named.
  Files good(proposal(Json::parse(R"({"viewMode":"editor"})")).dump());
  const std::string unreachable = good.dir.file("missing/out.liro");
  auto unwritable = runLiro({"patch", "apply", good.patch, good.document, "-o", unreachable});
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
  // No committed result may be printed when the write failed, or a calling script would take the
  // patch as saved.
  EXPECT_EQ(unwritable.out, "");
  EXPECT_FALSE(std::filesystem::exists(unreachable));
}

}  // namespace
