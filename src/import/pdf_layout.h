// The layout step of the PDF reader: the words of each page, as the PDF library or OCR reads them,
// become the paragraphs and headings a reader of the page sees.
//
// Within a page the words' own order is trusted (it already reads a two-column page column by
// column); words are grouped into lines by their boxes, lines into paragraphs by line pitch,
// indents, font size, jumps to another column and short last lines. Running headers, footers and
// page numbers are left out, and short paragraphs set clearly larger than the body text become
// headings of levels 1 to 3 by the rank of their size. All thresholds scale with the font size.
#pragma once

#include <vector>

#include "import/pdf_pages.h"

namespace liro {

// The blocks of the pages, in page order. Never fails: unusable boxes (NaN, infinite, huge) and
// empty words are tolerated, and the cost grows with the number of words times the log of a
// page's line count at most.
std::vector<PdfBlock> layOutPdfPages(const std::vector<PdfPageWords>& pages);

}  // namespace liro
