// Fuzzes the structured docx reader: through the import pipeline with the structure kept, and on
// its own, where the body it writes must already be in the editor's normal form.
#include "import/import_adapters.h"
#include "import/structured_import.h"
#include "import_fuzz.h"
#include "model/content_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzImportAs("fuzz.docx", data, size, {}, true);
  liro::ImportFile file;
  file.name = "fuzz.docx";
  file.size = size;
  file.bytes.assign(reinterpret_cast<const char*>(data), size);
  const liro::ImportAdapterContext context{file, "2023-11-14T22:13:20.000Z"};
  try {
    const liro::ImportAdapterResult result = liro::readStructuredDocx(context);
    if (!liro::isNormalContentTree(result.body)) __builtin_trap();
    if (result.documentType != "docx_document" || result.title) __builtin_trap();
  } catch (const liro::LocalDocumentImportError& e) {
    if (e.report()["status"] != "failed") __builtin_trap();
  }
  return 0;
}
