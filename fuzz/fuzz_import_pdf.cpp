// Fuzzes the pdf reader through the import pipeline.
#include "import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzImportAs("fuzz.pdf", data, size); }
