// The import progress line of the command-line tool: each report rewrites the one line, a shorter
// report clears the rest of a longer one, and the line ends once; nothing at all when disabled.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cli/terminal_progress.h"

namespace liro::cli {
namespace {

std::string written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  return text;
}

TEST(TerminalProgress, RewritesOneLineAndEndsItOnce) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    TerminalProgress progress(file, true);
    auto report = progress.callback();
    ASSERT_TRUE(report);
    report({1, 12, false});
    report({2, 12, true});
    report({10, 12, false});
    progress.finish();
    progress.finish();  // once only
  }
  EXPECT_EQ(written(file), "\rpage 1 of 12\rpage 2 of 12 (OCR)\rpage 10 of 12     \n");
  std::fclose(file);
}

TEST(TerminalProgress, EndsTheLineWhenItGoesAndWritesNothingWhenDisabledOrUnused) {
  struct Case {
    bool enabled;
    bool report;
    const char* expected;
  };
  const Case cases[] = {{true, true, "\rpage 1 of 1\n"}, {true, false, ""}, {false, true, ""}};
  for (const Case& c : cases) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      TerminalProgress progress(file, c.enabled);
      auto report = progress.callback();
      EXPECT_EQ(static_cast<bool>(report), c.enabled);
      if (report && c.report) report({1, 1, false});
    }  // an early end (a failure thrown) still ends the line
    EXPECT_EQ(written(file), c.expected) << c.enabled << c.report;
    std::fclose(file);
  }
}

}  // namespace
}  // namespace liro::cli
