// Fuzzes the structured html reader: through the import pipeline, and on its own, where its body
// must already be in the editor's normal form.
#include <string>

#include "import/import_adapters.h"
#include "import/structured_import.h"
#include "import_fuzz.h"
#include "model/content_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  liro::ImportFile file;
  file.name = "fuzz.html";
  file.size = size;
  file.bytes.assign(reinterpret_cast<const char*>(data), size);
  const liro::ImportAdapterResult result =
      liro::readStructuredHtml(liro::ImportAdapterContext{file, "2023-11-14T22:13:20.000Z"});
  if (!liro::isNormalContentTree(result.body)) __builtin_trap();
  return fuzzImportAs("fuzz.html", data, size, {}, true);
}
