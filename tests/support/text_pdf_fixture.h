// Small PDF files written by the tests object by object, with correct cross-reference tables: pages
// of text in a standard font, in plain or compressed content streams.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace liro::test {

inline std::string deflate(const std::vector<unsigned char>& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, bytes.data(), static_cast<uLong>(bytes.size()),
                Z_BEST_SPEED) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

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

// `pages` pages, each with one line of text ("Page 1 of N: ..."), uncompressed.
inline std::string makeTextPdf(int pages) {
  std::vector<std::string> contents;
  for (int i = 0; i < pages; ++i) {
    contents.push_back(textLines({"Page " + std::to_string(i + 1) + " of " + std::to_string(pages) +
                                  ": the quarterly plan keeps its figures here."}));
  }
  return pdfOfPages(contents);
}

}  // namespace liro::test
