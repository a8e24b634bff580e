// What a PDF page shows as text, as the layout reader sees it: words with their boxes, in the
// order the PDF library reads them, and the blocks the layout makes of them. The words come from
// the page's text layer or from OCR of the page's image; the layout treats both alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace liro {

// One word, its box in points from the page's top left corner (y grows downwards).
struct PdfWord {
  std::string text;   // UTF-8, in logical order
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double fontSize = 0;      // 0 when unknown
  bool spaceAfter = true;   // a space follows it on its line (false inside CJK runs and before a hyphen break)
};

struct PdfPageWords {
  double width = 0, height = 0;  // points
  std::vector<PdfWord> words;    // in reading order as the library (or OCR) gives it
};

// A block of the imported body.
struct PdfBlock {
  enum class Kind { Paragraph, Heading };
  Kind kind = Kind::Paragraph;
  int level = 0;            // 1..3 for a heading
  std::string text;         // UTF-8, white space collapsed
  std::size_t page = 0;     // 0-based page the block starts on
};

// A page image: one byte per pixel (0 black .. 255 white), rows top to bottom, no padding.
struct GrayImage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // width * height bytes
  double dpi = 300;                   // the resolution the page was rendered at
};

}  // namespace liro
