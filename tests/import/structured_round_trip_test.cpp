// Documents read with their structure from DOCX and HTML, written as structure-keeping Markdown and
// read again, come back as the same content tree, apart from what Markdown has no way to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "export/structured_markdown.h"
#include "import/import_pipeline.h"
#include "import_test_helpers.h"
#include "test_support.h"

namespace liro {
namespace {

ImportPreview structuredImport(const std::string& name, const std::string& bytes) {
  ImportOptions options = test::fixedImportOptions();
  options.keepStructure = true;
  return importLocalDocument(test::memoryFile(name, bytes), options);
}

// Markdown has no form for an ordered list's numbering style or for a link's target, rel and
// class: those take their defaults in the tree read first, as a reading of Markdown gives them.
void withoutWhatMarkdownCannotWrite(Json& node) {
  if (node.is_array()) {
    for (Json& child : node) withoutWhatMarkdownCannotWrite(child);
    return;
  }
  if (!node.is_object()) return;
  if (node.value("type", "") == "orderedList" && node.contains("attrs")) node["attrs"]["type"] = nullptr;
  if (node.value("type", "") == "link" && node.contains("attrs")) {
    Json& attrs = node["attrs"];
    attrs["target"] = "_blank";
    attrs["rel"] = "noopener noreferrer nofollow";
    attrs["class"] = nullptr;
  }
  if (node.contains("content")) withoutWhatMarkdownCannotWrite(node["content"]);
  if (node.contains("marks")) withoutWhatMarkdownCannotWrite(node["marks"]);
}

void expectRoundTrip(const std::string& name, const std::string& bytes) {
  Json first = structuredImport(name, bytes).document["body_json"];
  withoutWhatMarkdownCannotWrite(first);
  const std::string written = renderStructuredMarkdown(first);
  const Json second = structuredImport("again.md", written).document["body_json"];
  EXPECT_EQ(stringifyJson(second), stringifyJson(first)) << "written:\n" << written;
}

TEST(StructuredRoundTrip, SmallDocumentsOfEveryStructuredFormat) {
  // HTML with every construct; the DOCX cases are covered by the corpus below.
  expectRoundTrip("page.html",
                  "<h1>Plan</h1><h5>Deep <em>level</em></h5><p>A <b>bold</b>, <i>italic</i>, <s>struck</s>, "
                  "<u>underlined</u> and <code>code()</code> run with a <a href=\"https://example.com/a?b=1&amp;c=2\" "
                  "title=\"T\" class=\"x\">link</a>.<br>After a break * _ ` # | [x] &lt;tag&gt;</p>"
                  "<ol start=\"4\" type=\"a\"><li>four<ul><li>nested <b>item</b></li></ul></li><li>five</li></ol>"
                  "<blockquote><p>quoted</p><ul><li>in a quote</li></ul></blockquote>"
                  "<pre><code class=\"language-cpp\">int x = 1;\n```\nreturn x;</code></pre><hr><p>한국어 끝</p>");
}

TEST(StructuredRoundTrip, CorpusDocumentsAndPages) {
  LIRO_SKIP_WITHOUT_CORPUS();
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"docx", "html"}) {
    for (const auto& entry : std::filesystem::directory_iterator(test::corpusDir() / folder)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    // Tables stand in the body as paragraphs naming their grids and images as placeholder text,
    // both plain text, so they take part in the comparison as well.
    expectRoundTrip(path.filename().string(), test::readText(path));
  }
}

}  // namespace
}  // namespace liro
