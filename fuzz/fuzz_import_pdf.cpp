// Fuzzes the PDF string scan (literal strings in uncompressed streams) through the import pipeline.
#include "import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  liro::PdfImportSettings pdf;
  pdf.reader = liro::PdfImportSettings::Reader::StringScan;
  return fuzzImportAs("fuzz.pdf", data, size, pdf);
}
