// Fixtures of scanned pages: page images of real text (typeset by the office suite, rendered by
// pdftoppm), blank pages, and PDF files that hold nothing but one page image.
#pragma once

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "import/pdf_ocr.h"
#include "text_pdf_fixture.h"
#include "test_support.h"

namespace liro::test {

// A number as PDF writes it: fixed point, no exponent.
inline std::string pdfNumber(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// A one-page PDF with no text: the page, sized from the image and its resolution, shows the image
// (8-bit DeviceGray, FlateDecode) over its whole area — what a scanner writes.
inline std::string imageOnlyPdf(const GrayImage& page, double dpi) {
  if (page.width <= 0 || page.height <= 0 ||
      page.pixels.size() != static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height) ||
      dpi <= 0) {
    throw std::invalid_argument("imageOnlyPdf: the image or its resolution is not valid");
  }
  const std::string width = pdfNumber(page.width * 72.0 / dpi);
  const std::string height = pdfNumber(page.height * 72.0 / dpi);
  const std::string content = "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n";
  const std::string image = deflate(page.pixels);

  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height +
                    "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.width) + " /Height " +
                    std::to_string(page.height) +
                    " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                    std::to_string(image.size()) + " >>\nstream\n" + image + "\nendstream");

  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A white page of the size, e.g. A4 at 300 dpi: 2480 x 3508.
inline GrayImage blankPage(int width, int height, double dpi = 300) {
  GrayImage image;
  image.width = width;
  image.height = height;
  image.dpi = dpi;
  image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
  return image;
}

// A binary PGM (P5, 8 bits) as pdftoppm -gray writes it.
inline GrayImage readPgm(const std::filesystem::path& path, double dpi) {
  const std::string bytes = readText(path);
  std::size_t pos = 0;
  auto token = [&]() {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    const std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  if (token() != "P5") throw std::runtime_error("not a binary PGM: " + path.string());
  GrayImage image;
  image.dpi = dpi;
  image.width = std::stoi(token());
  image.height = std::stoi(token());
  if (token() != "255") throw std::runtime_error("not an 8-bit PGM: " + path.string());
  ++pos;  // the one white space character before the pixels
  const std::size_t size = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.width <= 0 || image.height <= 0 || bytes.size() - pos < size) {
    throw std::runtime_error("a truncated PGM: " + path.string());
  }
  image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                      bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
  return image;
}

inline bool haveProgram(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}
inline bool officeSuiteInstalled() { return haveProgram("soffice"); }

// Renders one page (1-based) of a PDF to a gray image with pdftoppm.
inline GrayImage renderPdfPage(const std::filesystem::path& pdf, int pageNumber, double dpi) {
  TempDir dir;
  const std::string page = std::to_string(pageNumber);
  const std::string command = "pdftoppm -gray -r " + pdfNumber(dpi) + " -f " + page + " -l " + page +
                              " -singlefile '" + pdf.string() + "' '" + (dir.path() / "page").string() +
                              "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("pdftoppm failed on " + pdf.string());
  return readPgm(dir.path() / "page.pgm", dpi);
}

inline std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Typesets pages of text with the office suite (12 pt, a font with Korean glyphs) and renders
// them at the resolution: one image per element of `pages`, each a list of paragraphs. Call only
// when officeSuiteInstalled().
inline std::vector<GrayImage> typesetTextPages(const std::vector<std::vector<std::string>>& pages, double dpi = 300) {
  TempDir dir;
  std::string html =
      "<html><head><meta charset=\"utf-8\"></head>"
      "<body style=\"font-family: 'Noto Sans CJK KR'; font-size: 12pt\">\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (std::size_t j = 0; j < pages[i].size(); ++j) {
      html += i > 0 && j == 0 ? "<p style=\"page-break-before: always\">" : "<p>";
      html += htmlEscape(pages[i][j]) + "</p>\n";
    }
  }
  html += "</body></html>\n";
  writeText(dir.path() / "pages.html", html);
  // A profile of its own, so that it never meets another office instance of the suite.
  const std::string command = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                              "' soffice --headless --convert-to pdf pages.html >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("soffice could not convert the pages to PDF");
  std::vector<GrayImage> images;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    images.push_back(renderPdfPage(dir.path() / "pages.pdf", static_cast<int>(i + 1), dpi));
  }
  return images;
}

}  // namespace liro::test
