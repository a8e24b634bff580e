// The import path hands its trees over instead of copying them; these tests hold the moved and
// in-place forms to exactly what the copying forms give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "import/ai_output_import.h"
#include "import/import_adapters.h"
#include "import/import_pipeline.h"
#include "import/import_preview.h"
#include "import/import_text.h"
#include "import_test_helpers.h"
#include "model/document_file.h"

namespace liro {
namespace {

using test::fixedImportOptions;
using test::importBytes;
using test::kImportNow;
using test::memoryFile;

// nodeText as written down: the node's own text, a space and the children's texts joined by
// spaces, all trimmed.
std::string referenceNodeText(const Json& node) {
  // Each child is trimmed by its own recursive call before it is joined, so a blank child adds
  // nothing but still costs a separator. With the own text "a" and the children " " and "b", the
  // string becomes "a ", stays "a " and ends as "a  b" with two spaces.
  std::string out;
  if (const Json* text = member(node, "text"); text && text->is_string()) out += text->get<std::string>();
  out += " ";
  if (const Json* content = member(node, "content"); content && content->is_array()) {
    for (std::size_t i = 0; i < content->size(); ++i) {
      if (i > 0) out += " ";
      out += referenceNodeText((*content)[i]);
    }
  }
  // This trim takes away the space that follows a missing own text as well as the separators of
  // empty last children: x, break, y, break builds " x  y " and returns "x  y".
  return jsTrim(out);
}

TEST(ImportNodeText, MatchesItsDefinition) {
  // The rows cover the places where a faster way could stray from the definition: blank children
  // at the start, in the middle and at the end, whitespace outside ASCII, deep nesting, and values
  // of the wrong type.
  const char* cases[] = {
      R"({"text":"  a  "})",
      R"({"text":" \u00a0\u3000 "})",
      R"({"text":"a ","content":[{"text":"b"}]})",
      R"({"content":[{"text":""},{"text":"b"}]})",
      R"({"text":"a","content":[{"text":" "},{"text":"b"}]})",
      R"({"text":"a","content":[{"text":"b"},{"text":" "},{"text":" "},{"text":"c"}]})",
      R"({"content":[{"text":"x"},{"type":"hardBreak"},{"text":"y"},{"type":"hardBreak"}]})",
      R"({"text":"\ufeffa\u2028","content":[]})",
      R"({"text":"own\t","content":[{"content":[{"content":[{"text":" deep "}]}]},{"text":"tail"}]})",
      R"({"type":"doc","content":[{"type":"bulletList","content":[{"type":"listItem","content":[
          {"type":"paragraph","content":[{"type":"text","text":"a"}]}]},{"type":"listItem","content":[
          {"type":"paragraph"}]},{"type":"listItem","content":[{"type":"paragraph","content":[
          {"type":"text","text":"b"}]}]}]}]})",
      R"({"text":7,"content":"not a list"})",
      R"("not a node")",
  };
  for (const char* text : cases) {
    const Json node = Json::parse(text);
    EXPECT_EQ(nodeText(node), referenceNodeText(node)) << text;
    // The buffer starts filled to show that appending adds no separator and leaves earlier content
    // alone: a node without text must leave exactly "kept".
    std::string appended = "kept";
    appendNodeText(node, appended);
    EXPECT_EQ(appended, "kept" + referenceNodeText(node)) << text;
  }
}

TEST(ImportNodeText, TopLevelTextLeavesOutEmptyBlocks) {
  const Json body = Json::parse(R"({"type":"doc","content":[{"type":"paragraph"},{"text":" a "},
      {"type":"horizontalRule"},{"content":[{"text":"b"},{"text":"c"}]},{"text":"  "}]})");
  // Of the five blocks, the bare paragraph, the rule and the blank text give no line at all, not
  // even an empty one. Blocks are joined by a newline and the children within a block by a space,
  // hence "b c" on one line.
  EXPECT_EQ(topLevelText(body), "a\nb c");
  EXPECT_EQ(topLevelText(Json::parse(R"({"type":"doc","content":[{"type":"paragraph"}]})")), "");
}

TEST(ImportBlockBuilders, MovedTextGivesTheSameParagraph) {
  for (std::string text : {"", " \t", "x", "  hi  ", "\xC2\xA0 a b \xE3\x80\x80", "a\n b\n"}) {
    const ContentNode viewed = buildParagraph(std::string_view(text));
    // The move gets a second copy, so text still holds its value for the failure message.
    std::string moved = text;
    EXPECT_EQ(buildParagraph(std::move(moved)), viewed) << text;
  }
  const std::vector<std::string_view> views{"a", " b ", "c"};
  EXPECT_EQ(buildBulletList(views), buildBulletList(std::vector<std::string>{"a", " b ", "c"}));
  EXPECT_EQ(buildOrderedList(views), buildOrderedList(std::vector<std::string>{"a", " b ", "c"}));
}

TEST(ImportFileText, ViewsWellFormedBytesAndDecodesTheRest) {
  struct Case {
    std::string bytes;
    std::string text;
    bool view;  // the bytes themselves are the text
  };
  // A stray byte and a sequence cut off at the end each become one U+FFFD: the two bytes E2 82
  // give a single replacement, not two.
  const Case cases[] = {
      {"plain text", "plain text", true},
      {"", "", true},
      {"\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80", "\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80", true},
      {"\xEF\xBB\xBFwith mark", "with mark", false},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte", false},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    ImportFile file = memoryFile("a.txt", c.bytes);
    // The text may point into this string when the bytes had to be decoded, so it has to live as
    // long as the view.
    std::string storage;
    const std::string_view text = file.textView(storage);
    EXPECT_EQ(text, c.text) << c.bytes;
    EXPECT_EQ(text, file.text()) << c.bytes;
    // Comparing addresses tells a view from an equal copy. The empty row counts here too: its view
    // must point at the file's own buffer, and a default string_view, whose pointer is null, would
    // fail.
    EXPECT_EQ(text.data() == file.bytes.data(), c.view) << c.bytes;
  }
}

TEST(ImportPreviewHandover, MovedJsonEqualsTheCopiedOne) {
  ImportPreview preview = importBytes("plan.md", "# Plan\n\ntext\n\n| a | b |\n|---|---|\n");
  // Taken while the preview is still whole; the rvalue call further down may empty it, so nothing
  // reads the preview after that.
  const Json copied = preview.toJson();
  EXPECT_EQ(copied["local_search_index"], preview.localSearchIndex());
  EXPECT_EQ(copied["document"], preview.document);  // the copying form leaves the preview whole
  EXPECT_EQ(std::move(preview).toJson(), copied);

  ImportPreview ai = importAiOutput("# Report\n\n| a | b |\n|---|---|\n| 1 | 2 |\n", fixedImportOptions());
  const Json aiCopied = ai.toJson();
  // Without this check the comparison below would pass just as well if both forms left the
  // structure out.
  ASSERT_TRUE(aiCopied.contains("structure"));
  EXPECT_EQ(std::move(ai).toJson(), aiCopied);
}

TEST(ImportPreviewHandover, CommitMarkingInPlaceEqualsTheCopy) {
  const ImportPreview preview = importBytes("a.md", "# A\n\ntext");
  Json odd = preview.document;
  odd["meta_json"]["import_preview"] = "preview";
  // The three inputs are a document with a regular marker, one whose marker is a string, and an
  // array that is no document record at all.
  for (const Json& document : {preview.document, odd, Json::array()}) {
    const Json copied = markImportCommitted(document, "2024-06-01T00:00:00.000Z");
    // The loop variable refers to a const element, and moving from a const value would fall back
    // to copying, so the call gets an object of its own.
    Json handed = document;
    EXPECT_EQ(markImportCommitted(std::move(handed), "2024-06-01T00:00:00.000Z"), copied);
  }

  InMemoryDocumentPersistence persistence;
  // The explicit Json makes a temporary to hand over, while the preview stays intact for the
  // refusal below. The commit clock runs later than kImportNow, which shows that the commit writes
  // its own time over the one set by the marking.
  const Json committed = commitDocument(persistence, markImportCommitted(Json(preview.document), kImportNow),
                                        Clock::fixedIso("2024-06-02T00:00:00.000Z"));
  EXPECT_EQ(committed["updated_at"], "2024-06-02T00:00:00.000Z");
  EXPECT_EQ(committed["meta_json"]["import_preview"]["status"], "committed");
  ASSERT_TRUE(persistence.getDocument("doc-1"));
  EXPECT_EQ(*persistence.getDocument("doc-1"), committed);

  // A refused document handed over is refused with the same issues as a copied one.
  Json bad = preview.document;
  bad["title"] = "";
  try {
    commitDocument(persistence, std::move(bad), Clock::fixedIso(kImportNow));
    ADD_FAILURE() << "an empty title was committed";
  } catch (const LiroDocumentValidationError& e) {
    EXPECT_EQ(formatIssues(e.issues()), "title title must be a non-empty string");
  }
}

// The envelope is written around the document without copying it into the envelope; the text is
// the envelope's own text byte for byte.
TEST(ImportedDocumentFile, SerializedTextEqualsTheWrappedEnvelope) {
  const ImportPreview preview = importBytes("plan.md", "# Plan \xED\x95\x9C\n\n\"quoted\" \\ text\n\n- a\n- b\n");
  for (bool pretty : {true, false}) {
    // The version is tried both absent and present in each print style, which makes four
    // envelopes.
    for (const auto& appVersion : {std::optional<std::string>(), std::optional<std::string>("0.1.0")}) {
      SerializeDocumentOptions options;
      options.pretty = pretty;
      options.appVersion = appVersion;
      EXPECT_EQ(serializeDocumentFile(preview.document, options),
                stringifyJson(wrapDocumentFile(preview.document, appVersion), pretty));
    }
  }
  // Two fields are spoiled together, and the expected issues come from checking the wrapped
  // envelope, so skipping the wrapping must not change what is reported.
  Json bad = preview.document;
  bad.erase("updated_at");
  bad["meta_json"]["viewMode"] = "tiles";
  try {
    serializeDocumentFile(bad);
    ADD_FAILURE() << "an invalid document was serialised";
  } catch (const LiroDocumentValidationError& e) {
    EXPECT_EQ(formatIssues(e.issues()), formatIssues(documentFileIssues(wrapDocumentFile(bad))));
    EXPECT_EQ(std::string(e.summary()), LiroDocumentValidationError::kSerializeRefused);
  }
}

TEST(HtmlImport, EveryScriptAndStyleIsRemovedInPlace) {
  // The script goes whole, including the <p>no</p> inside its string, and tag names match in
  // either case. Taking the inner script out of <sty<script>x</script>le> leaves <style>, which
  // then goes with its content. The style without an end tag takes the rest of the page along, so
  // neither "never closed" nor "five" reaches the body.
  const ImportPreview preview = importBytes(
      "page.html",
      "<p>one</p><SCRIPT>var a = '<p>no</p>';</script><p>two</p><style>p{}</STYLE><script src=x></script>"
      "<p>three</p><sty<script>x</script>le>p{}</style><p>four</p><style>never closed <p>five</p>");
  // Scripts go first, so the style that only forms once a script is gone goes as well.
  EXPECT_EQ(test::describeBody(preview.document["body_json"]), "p one\np two\np three\np four");
}

}  // namespace
}  // namespace liro
