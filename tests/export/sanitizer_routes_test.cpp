#include <gtest/gtest.h>

#include <string>

#include "export/html_sanitizer.h"

// Characters the HTML5 input stream rewrites must come out the same whichever route runs.
TEST(SanitizerRoutes, RewrittenCharactersAgree) {
  const std::string cases[] = {
      std::string("<p>a\x10" "b</p>"),
      std::string("<p>a\r\nb\rc</p>"),
      std::string("<p>nul\0here</p>", 15),
      std::string("<p>del\x7f and c1 \xc2\x85</p>"),
      std::string("<p>nonchar \xef\xb7\x90 \xef\xbf\xbe \xf0\x9f\xbf\xbf</p>"),
      std::string("<p>bad \xff\xfe utf-8</p>"),
  };
  for (const auto& html : cases) {
    EXPECT_EQ(liro::sanitizeExportHtml(html), liro::sanitizeExportHtmlFully(html)) << html;
  }
}
