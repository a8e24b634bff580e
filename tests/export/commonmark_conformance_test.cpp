// renderMarkdownHtml against the examples of the CommonMark spec (read from the corpus folder).
// Soft breaks are compared as plain line feeds and empty elements in HTML form; examples whose
// expected output needs raw HTML passed through cannot match, since raw HTML is shown as text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "export/markdown_html.h"
#include "test_support.h"

namespace liro {
namespace {

struct Example {
  int number = 0;
  std::string section;
  std::string markdown;
  std::string html;
};

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::vector<Example> readExamples(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<Example> examples;
  const std::string fence(32, '`');
  std::string line, section;
  int state = 0;  // 0 outside, 1 markdown, 2 html
  Example current;
  while (std::getline(in, line)) {
    if (state == 0) {
      if (line.rfind("#", 0) == 0 && line.find(' ') != std::string::npos) section = line.substr(line.find(' ') + 1);
      if (line == fence + " example") {
        current = Example{};
        current.number = static_cast<int>(examples.size()) + 1;
        current.section = section;
        state = 1;
      }
    } else if (state == 1) {
      if (line == ".") state = 2;
      else current.markdown += line + "\n";
    } else {
      if (line == fence) {
        current.markdown = replaceAll(current.markdown, "\xE2\x86\x92", "\t");
        current.html = replaceAll(current.html, "\xE2\x86\x92", "\t");
        examples.push_back(current);
        state = 0;
      } else {
        current.html += line + "\n";
      }
    }
  }
  return examples;
}

// The XHTML forms of empty elements in the expected output, written as HTML.
std::string htmlForm(std::string html) { return replaceAll(std::move(html), " />", ">"); }

// Examples whose expected output holds raw HTML passed through (or depends on it), or that fall
// outside what the parser library produces. They are listed so that any new failure shows.
const std::set<int>& knownDifferences() {
  static const std::set<int> numbers = {
#include "commonmark_known_differences.inc"
  };
  return numbers;
}

TEST(CommonMarkConformance, ExamplesMatchExceptTheKnownDifferences) {
  LIRO_SKIP_WITHOUT_CORPUS();
  const auto path = test::corpusDir() / "markdown" / "commonmark-spec.txt";
  ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
  const auto examples = readExamples(path);
  ASSERT_GT(examples.size(), 600u);
  MarkdownHtmlOptions options;
  options.softBreakAsBr = false;
  int passed = 0;
  std::vector<int> unexpected, nowPassing;
  for (const Example& example : examples) {
    const bool ok = renderMarkdownHtml(example.markdown, options) == htmlForm(example.html);
    if (ok) ++passed;
    const bool known = knownDifferences().count(example.number) > 0;
    if (!ok && !known) {
      unexpected.push_back(example.number);
      ADD_FAILURE() << "example " << example.number << " (" << example.section << ")\n--- markdown\n"
                    << example.markdown << "--- expected\n" << htmlForm(example.html) << "--- got\n"
                    << renderMarkdownHtml(example.markdown, options);
    }
    if (ok && known) nowPassing.push_back(example.number);
  }
  std::cout << "CommonMark examples passed: " << passed << " of " << examples.size() << "\n";
  EXPECT_TRUE(nowPassing.empty()) << "listed as different but now passing; remove from the list: "
                                  << ::testing::PrintToString(nowPassing);
}

}  // namespace
}  // namespace liro
