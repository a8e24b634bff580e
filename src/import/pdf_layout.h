// The layout step of the PDF reader: the words of each page, as the PDF library or OCR reads them,
// become the paragraphs and headings a reader of the page sees.
//
// Within a page the words' own order is trusted (it already reads a two-column page column by
// column); words are grouped into lines by their boxes, lines into paragraphs by line pitch,
// indents, font size, jumps to another column and short last lines. Running headers, footers and
// page numbers are left out, and short paragraphs set clearly larger than the body text become
// headings of levels 1 to 3 by the rank of their size. All thresholds scale with the font size.
#pragma once

#include <memory>
#include <vector>

#include "import/pdf_pages.h"

namespace liro {

// The blocks of the pages, in page order. Never fails: unusable boxes (NaN, infinite, huge) and
// empty words are tolerated, and the cost grows with the number of words times the log of a
// page's line count at most.
std::vector<PdfBlock> layOutPdfPages(const std::vector<PdfPageWords>& pages);

// The same, a page at a time: each page's words become lines and its lines paragraphs as it is
// added, so a long document never holds more than its paragraphs. Running headers and footers are
// told apart among documents of `pageCount` pages (the pages added count when there are more).
class PdfLayout {
 public:
  explicit PdfLayout(std::size_t pageCount);
  ~PdfLayout();
  PdfLayout(const PdfLayout&) = delete;
  PdfLayout& operator=(const PdfLayout&) = delete;

  void addPage(const PdfPageWords& page);
  // The blocks of the pages added so far; the layout is empty again afterwards.
  std::vector<PdfBlock> finish();

 private:
  struct Pages;
  std::unique_ptr<Pages> pages_;
};

}  // namespace liro
