// Fuzzes the structured Markdown reader: through the import pipeline, and on its own, where the
// body it builds must already be in the editor's normal form.
#include "import/structured_import.h"
#include "import_fuzz.h"
#include "model/content_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  liro::ImportFile file;
  file.name = "fuzz.md";
  file.size = size;
  file.bytes.assign(reinterpret_cast<const char*>(data), size);
  const liro::ImportAdapterContext context{file, "2023-11-14T22:13:20.000Z"};
  const liro::ImportAdapterResult result = liro::readStructuredMarkdown(context);
  if (!liro::isNormalContentTree(result.body)) __builtin_trap();
  return fuzzImportAs("fuzz.md", data, size, {}, true);
}
