// The structure-keeping Markdown writer and the export's --rich choice.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "export/export.h"
#include "export/markdown_export.h"
#include "export/structured_markdown.h"
#include "model/document.h"
#include "model/document_file.h"
#include "test_support.h"

namespace liro {
namespace {

// One row of the writer table, which runs as a test of its own. The name also becomes the test's
// name once its punctuation is replaced, so two names must not differ in punctuation alone.
struct WriterCase {
  const char* name;
  const char* blocks;    // the doc's content, as JSON
  const char* markdown;  // what the writer gives
};

// Each row pins a choice the writer makes. A level 2 heading with a break takes the underlined
// form, while level 4 has no such form and turns the break into a space. A second ordered list
// switches to "1)" because "1." would continue the list before it. Code that holds three backticks
// gets a fence of four. Bold text that starts with a quote mark inside a word would not open as
// emphasis, so its neighbours x and y are written as &#x78; and &#x79;.
const WriterCase kWriterCases[] = {
    {"headings of every level, setext where a break needs it",
     R"([{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"One"}]},
         {"type":"heading","attrs":{"level":6},"content":[{"type":"text","text":"C# ends #"}]},
         {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"a"},{"type":"hardBreak"},{"type":"text","text":"b"}]},
         {"type":"heading","attrs":{"level":4},"content":[{"type":"text","text":"a"},{"type":"hardBreak"},{"type":"text","text":"b"}]},
         {"type":"heading","attrs":{"level":3}}])",
     "# One\n\n###### C\\# ends \\#\n\na\\\nb\n---\n\n#### a b\n\n###"},
    {"nested lists with start numbers, markers told apart",
     R"([{"type":"orderedList","attrs":{"start":7,"type":null},"content":[
           {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"seven"}]},
             {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"in"}]}]}]}]},
           {"type":"listItem","content":[{"type":"paragraph"}]}]},
         {"type":"orderedList","attrs":{"start":1,"type":null},"content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"next list"}]}]}]}])",
     "7. seven\n   - in\n8.\n\n1) next list"},
    {"quote, code with language and a longer fence, rule",
     R"([{"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"q"}]},
           {"type":"codeBlock","attrs":{"language":"js"},"content":[{"type":"text","text":"a\n```\n\nb"}]}]},
         {"type":"horizontalRule"}])",
     "> q\n>\n> ````js\n> a\n> ```\n>\n> b\n> ````\n\n---"},
    {"marks, code with backticks, underline and links",
     R"([{"type":"paragraph","content":[{"type":"text","text":"b","marks":[{"type":"bold"}]},{"type":"text","text":" "},
         {"type":"text","text":"i","marks":[{"type":"italic"}]},{"type":"text","text":" "},
         {"type":"text","text":"s","marks":[{"type":"strike"}]},{"type":"text","text":" "},
         {"type":"text","text":"u","marks":[{"type":"underline"}]},{"type":"text","text":" "},
         {"type":"text","text":"a`b","marks":[{"type":"code"}]},{"type":"text","text":" "},
         {"type":"text","text":"site","marks":[{"type":"link","attrs":{"href":"https://e.com/a b","target":"_blank","rel":"x","class":null,"title":"T \"q\""}}]}]}])",
     "**b** *i* ~~s~~ <u>u</u> ``a`b`` [site](<https://e.com/a b> \"T \\\"q\\\"\")"},
    {"text that would be markup is escaped",
     R"([{"type":"paragraph","content":[{"type":"text","text":"# 1. *a* _b_ [c](d) <e> & f|g ~h~ see http://x www.y me@z"},
         {"type":"hardBreak"},{"type":"text","text":"- item? = no  "}]}])",
     "\\# 1. \\*a\\* \\_b\\_ \\[c\\](d) \\<e> \\& f\\|g \\~h\\~ see http\\://x www\\.y me\\@z\\\n\\- item? = no &#x20;"},
    {"emphasis next to punctuation and inside words",
     R"([{"type":"paragraph","content":[{"type":"text","text":"x"},{"type":"text","text":"\"q\"","marks":[{"type":"bold"}]},
         {"type":"text","text":"y "},{"type":"text","text":" sp","marks":[{"type":"italic"}]}]}])",
     "&#x78;**\"q\"**&#x79; *&#x20;sp*"},
    {"an empty paragraph is left out", R"([{"type":"paragraph"},{"type":"paragraph","content":[{"type":"text","text":"x"}]}])", "x"},
};

// Holds no state; it only ties the parameter type to the suite name.
class StructuredMarkdownWriter : public ::testing::TestWithParam<WriterCase> {};

// Wraps the row's blocks in a doc node, since the writer takes a whole body. The comparison is
// exact, so a stray newline at the end fails too.
TEST_P(StructuredMarkdownWriter, WritesTheExpectedMarkdown) {
  const WriterCase& c = GetParam();
  Json body = Json::object();
  body["type"] = "doc";
  body["content"] = parseJson(c.blocks);
  EXPECT_EQ(renderStructuredMarkdown(body), c.markdown);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, so every other character of the row's name becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Cases, StructuredMarkdownWriter, ::testing::ValuesIn(kWriterCases),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                           std::string name;
                           // The cast matters: std::isalnum is undefined for negative values,
                           // which a plain char can hold for bytes above 127.
                           for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Builds a record from fixed id, title and time, so two calls with the same blocks start from the
// same options. The command line test relies on this when it compares its output with a record
// built separately.
DocumentRecord documentWith(Json blocks, Json meta = Json::object()) {
  CreateDocumentOptions options;
  options.id = "doc-1";
  options.workspaceId = kLocalWorkspaceId;
  options.title = "Notes";
  options.body = Json{{"type", "doc"}, {"content", std::move(blocks)}};
  options.meta = std::move(meta);
  options.now = "2026-01-01T00:00:00.000Z";
  return createDocumentRecord(options);
}

// A level 5 heading in bold, chosen because the plain and the rich writer give different text for
// it.
Json deepHeading() {
  return parseJson(R"({"type":"heading","attrs":{"level":5},"content":[{"type":"text","text":"Deep","marks":[{"type":"bold"}]}]})");
}

// Rich output must be asked for through the options; leaving them out has to keep the plain
// writer's result.
TEST(StructuredMarkdownExport, RichOnlyWhereAsked) {
  const DocumentRecord document = documentWith(Json::array({deepHeading()}));
  ExportOptions rich;
  rich.rich = true;
  EXPECT_EQ(buildExport(document, ExportFormat::Markdown, rich).content, "##### **Deep**");
  // The default export is the plain one, byte for byte.
  EXPECT_EQ(buildExport(document, ExportFormat::Markdown).content, renderExportMarkdown(document));
  // Without this check the one above would still pass if the plain writer began to give the rich
  // text.
  EXPECT_NE(buildExport(document, ExportFormat::Markdown).content, "##### **Deep**");
  // A format without a rich form has to say so in hasRichExport and also throw, so that the option
  // is not silently ignored.
  for (ExportFormat format : {ExportFormat::Html, ExportFormat::Json}) {
    EXPECT_FALSE(hasRichExport(format));
    EXPECT_THROW(buildExport(document, format, rich), std::invalid_argument);
  }
}

// With the default empty meta nothing may follow the body, not even a newline, and a document
// without blocks gives an empty string.
TEST(StructuredMarkdownExport, GridSectionFollowsTheBody) {
  const DocumentRecord plain = documentWith(Json::array({deepHeading()}));
  EXPECT_EQ(renderStructuredExportMarkdown(plain), "##### **Deep**");
  const DocumentRecord empty = documentWith(Json::array());
  EXPECT_EQ(renderStructuredExportMarkdown(empty), "");
}

// Takes the same heading through a file and the command line, where "-o -" sends the export to
// standard output.
TEST(StructuredMarkdownExport, CliRichFlag) {
  test::TempDir dir;
  test::writeText(dir.file("doc.liro"), serializeDocumentFile(documentWith(Json::array({deepHeading()}))));
  auto result = test::runLiro({"export", dir.file("doc.liro"), "--format", "markdown", "--rich", "-o", "-"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "##### **Deep**");
  result = test::runLiro({"export", dir.file("doc.liro"), "--format", "markdown", "-o", "-"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, renderExportMarkdown(documentWith(Json::array({deepHeading()}))));
  // Refused formats end with exit code 2 and leave standard output empty, so a pipe never receives
  // part of an export.
  for (const char* format : {"html", "json"}) {
    result = test::runLiro({"export", dir.file("doc.liro"), "--format", format, "--rich", "-o", "-"});
    EXPECT_EQ(result.exitCode, 2) << format;
    EXPECT_NE(result.err.find("--rich is available with --format markdown, docx or pdf only"), std::string::npos)
        << result.err;
    EXPECT_TRUE(result.out.empty());
  }
  // Markdown alone would allow --rich, so the failure here comes from combining it with --record.
  result = test::runLiro({"export", dir.file("doc.liro"), "--format", "markdown", "--rich", "--record", "-o", "-"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("--rich cannot be combined with --record"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace liro
