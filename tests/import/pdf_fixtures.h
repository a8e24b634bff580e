// PDF files for the reader's tests: written object by object here, or by the office suite from
// HTML (real fonts, compressed streams, CID fonts for Korean, Japanese and Arabic), and the text
// the system's own PDF text tool gives of a file, to compare with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scanned_pdf.h"
#include "test_support.h"
#include "words_in_order.h"

namespace liro::test {

// A PDF of the given objects, numbered from 1, with a correct cross-reference table; object 1 is
// the catalog.
inline std::string pdfOfObjects(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string streamObject(const std::string& data, const std::string& extra = {}) {
  return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data + "\nendstream";
}

// A PDF whose pages show the given content streams (Helvetica as /F1), compressed when asked.
inline std::string pdfOfPages(const std::vector<std::string>& contents, bool compress = false) {
  // 1 catalog, 2 pages, 3 font, then a page and its content for each.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::size_t page = objects.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(page + 1) + " 0 R >>");
    objects.push_back(compress ? streamObject(deflate({contents[i].begin(), contents[i].end()}), " /Filter /FlateDecode") : streamObject(contents[i]));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
  return pdfOfObjects(objects);
}

// A content stream that shows each line at 12 points, from below the top margin of a letter page down.
inline std::string textLines(const std::vector<std::string>& lines, double size = 12, double top = 680) {
  std::string out = "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(size * 1.2) + " TL 72 " +
                    std::to_string(top) + " Td\n";
  for (const std::string& line : lines) out += "(" + line + ") Tj T*\n";
  return out + "ET\n";
}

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
