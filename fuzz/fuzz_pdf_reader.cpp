// Fuzzes the PDF layout reader (the PDF library's pages, the bounds on decoded bytes, the layout)
// through the import pipeline. Each input is capped: a few seconds, a few hundred pages and 64 MB
// of decoded streams. OCR is left out here: rendering and reading a page takes far longer than an
// input may, and its own tests drive it.
#include "import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  liro::PdfImportSettings pdf;
  pdf.ocr = false;
  pdf.maxSeconds = 5;
  pdf.maxPages = 200;
  pdf.maxDecodedBytes = 64ull << 20;
  return fuzzImportAs("fuzz.pdf", data, size, pdf);
}
