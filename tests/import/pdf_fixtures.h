// PDF files for the reader's tests written by the office suite (real fonts, compressed streams, CID
// fonts for Korean, Japanese and Arabic), and the text the system's own PDF text tool gives of a
// file, to compare with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scanned_pdf.h"
#include "text_pdf_fixture.h"
#include "test_support.h"
#include "words_in_order.h"

namespace liro::test {

// The PDF the office suite writes of a source file it is given ("name.html", "name.txt"), or
// empty (with a test failure) when it cannot.
inline std::string officePdf(const TempDir& dir, const std::string& sourceName, const std::string& source) {
  writeText(dir.path() / sourceName, source);
  // A profile of its own, so that it never meets another office instance.
  const std::string command = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                              "' soffice --headless --convert-to pdf '" + sourceName + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const auto pdf = dir.path() / std::filesystem::path(sourceName).replace_extension(".pdf");
  if (!std::filesystem::exists(pdf)) {
    ADD_FAILURE() << "no PDF was written of " << sourceName;
    return {};
  }
  return readText(pdf);
}

// What `pdftotext` (default mode) gives of the file.
inline std::string pdftotextOf(const std::filesystem::path& pdf) {
  std::string text;
  FILE* pipe = popen(("pdftotext '" + pdf.string() + "' - 2>/dev/null").c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "pdftotext could not be started";
    return text;
  }
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << "pdftotext failed on " << pdf;
  return text;
}

}  // namespace liro::test
