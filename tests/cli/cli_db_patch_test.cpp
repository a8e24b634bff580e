// `liro db patch`: a pasted AI patch proposal previewed against a stored document, confirmed and
// stored through the document store, run as the real binary.
#include <gtest/gtest.h>

#include "base/json.h"
#include "model/document_file.h"
#include "test_support.h"

using liro::Json;
using liro::test::runLiro;

namespace {

// kPatched also differs from the created_at inside the proposal, so the check on updated_at shows
// that the stamp comes from --now.
const char* kCreated = "2026-02-03T04:05:06.789Z";
const char* kPatched = "2026-02-04T08:00:00.000Z";

// Builds a proposal with a single operation. The document id appears at the top and again in the
// operation's target, and both get the same value. The defaults make an acceptable proposal, so a
// refusal case needs to change only one argument.
std::string proposal(const std::string& documentId, const Json& value = Json{{"viewMode", "preview"}},
                     const std::string& channel = "manual_import") {
  return liro::stringifyJson(Json{{"kind", "liro.ai_patch"},
                                  {"schema_version", 1},
                                  {"proposal_id", "proposal-1"},
                                  {"document_id", documentId},
                                  {"created_at", "2026-02-04T00:00:00.000Z"},
                                  {"source", Json{{"channel", channel}}},
                                  {"operations", Json::array({Json{{"op_id", "op-1"},
                                                                   {"type", "set_document_meta"},
                                                                   {"target", Json{{"document_id", documentId}}},
                                                                   {"value", value}}})}});
}

// Stores doc-1 in a data directory of its own before each test, using the binary itself: "new"
// writes the file and "db add" stores it. If an ASSERT in SetUp fails, GoogleTest skips the test
// body.
class CliDbPatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = runLiro({"new", "--title", "Plan", "--id", "doc-1", "--now", kCreated, "-o", dir.file("doc.liro")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto added = db({"add", dir.file("doc.liro")});
    ASSERT_EQ(added.exitCode, 0) << added.err;
  }
  // stdinText becomes the standard input of the run and matters when the proposal's path is "-".
  liro::test::RunResult db(std::vector<std::string> args, const std::string& stdinText = {}) {
    args.insert(args.begin(), "db");
    args.push_back("--data-dir");
    args.push_back(dir.file("data"));
    return runLiro(args, stdinText);
  }
  // Reads the document back with a separate run of "db get", so the tests compare what was really
  // stored. ASSERT cannot be used in a function that returns a value, hence the EXPECT and the
  // null Json on failure.
  Json stored(const std::string& id = "doc-1") {
    auto got = db({"get", id});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    return got.exitCode == 0 ? Json::parse(got.out) : Json();
  }
  liro::test::TempDir dir;
};

TEST_F(CliDbPatch, AppliesAProposalFromAFileOrStandardInput) {
  liro::test::writeText(dir.file("patch.json"), proposal("doc-1"));
  auto fromFile = db({"patch", "doc-1", dir.file("patch.json"), "--now", kPatched});
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, std::string("applied proposal-1 to doc-1: 1 operation, updated_at ") + kPatched + "\n");
  Json document = stored();
  EXPECT_EQ(document["meta_json"]["viewMode"], "preview");
  EXPECT_EQ(document["updated_at"], kPatched);
  // The operation names only viewMode, so the title must stay as it was.
  EXPECT_EQ(document["title"], "Plan");

  // The proposal id is the same as before and is accepted again. Without --now the new updated_at
  // isn't known in advance, so only the metadata is checked.
  auto fromStdin = db({"patch", "doc-1", "-"}, proposal("doc-1", Json{{"viewMode", "editor"}, {"scrollSync", false}}));
  ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
  document = stored();
  EXPECT_EQ(document["meta_json"]["viewMode"], "editor");
  EXPECT_EQ(document["meta_json"]["scrollSync"], false);
}

TEST_F(CliDbPatch, RefusalsPrintTheirMessageAndChangeNothing) {
  // firstLine is only the beginning of the expected error, so details after it, such as the JSON
  // parser's own wording, may vary.
  struct Case {
    const char* name;
    std::string id;
    std::string text;
    std::string firstLine;
  };
  // Each row breaks one thing. The "missing document" proposal names doc-9 as well, or it would be
  // refused for its target instead. The value "wide" passes as a proposal and fails only when the
  // resulting document is validated. Text made of white space alone counts as empty.
  const std::vector<Case> cases{
      {"another document", "doc-1", proposal("doc-2"), "AI 패치가 현재 문서가 아닌 doc-2 문서를 대상으로 합니다."},
      {"not JSON", "doc-1", "{\"kind\": ", "Manual AI patch import must be valid JSON: "},
      {"wrong channel", "doc-1", proposal("doc-1", Json{{"viewMode", "preview"}}, "local_bridge"),
       "Manual AI patch import only accepts source.channel=manual_import, got local_bridge"},
      {"invalid outcome", "doc-1", proposal("doc-1", Json{{"viewMode", "wide"}}),
       "AI patch preview produced an invalid document: meta_json.viewMode viewMode must be editor, preview, or split"},
      {"missing document", "doc-9", proposal("doc-9"), "요청한 데이터를 찾을 수 없습니다."},
      {"empty text", "doc-1", " \n", "the AI patch proposal is empty"},
  };
  // Taken once, before the loop, and compared after it, so a change made by any of the refusals
  // would show, including a new updated_at.
  const Json before = stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = db({"patch", c.id, "-"}, c.text);
    EXPECT_EQ(result.exitCode, 1);
    // rfind with position 0 can match only at the start, so the result is 0 exactly when the error
    // begins with firstLine.
    EXPECT_EQ(result.err.rfind(c.firstLine, 0), 0u) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(CliDbPatch, AStoredImportPreviewIsRefusedByTheStore) {
  // A document stored while still marked as an import preview (for example from a file saved
  // during an import review): the store refuses to patch it rather than store it half-way.
  auto made = runLiro({"new", "--title", "Imported", "--id", "doc-2", "--now", kCreated, "-o", dir.file("p.liro")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  Json file = Json::parse(liro::test::readText(dir.file("p.liro")));
  // The marker is written into the file between "new" and "db add", and adding such a file
  // succeeds. Only patching it is refused.
  file["document"]["meta_json"]["import_preview"] =
      Json{{"status", "preview"}, {"source_format", "markdown"}, {"source_file_name", "a.md"}, {"imported_at", kCreated}};
  liro::test::writeText(dir.file("p.liro"), liro::stringifyJson(file));
  auto added = db({"add", dir.file("p.liro")});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const Json before = stored("doc-2");

  // The same default proposal is applied to doc-1 in the first test, so here the refusal comes
  // from the marker and not from the proposal.
  auto result = db({"patch", "doc-2", "-"}, proposal("doc-2"));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.rfind("AI 패치 적용이 거부되었습니다: import preview는 먼저 커밋해야 합니다.", 0), 0u) << result.err;
  EXPECT_EQ(stored("doc-2"), before);
}

}  // namespace
