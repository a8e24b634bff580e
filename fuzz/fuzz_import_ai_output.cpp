// Fuzzes the AI-output import: any text gives a valid preview with computed grids, or the one
// empty-text failure.
#include <cstdint>
#include <string>

#include "import/ai_output_import.h"
#include "model/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  liro::ImportOptions options;
  options.now = liro::Clock::fixedMs(1700000000000);
  options.idFactory = [] { return std::string("fuzz-ai"); };
  try {
    liro::ImportPreview preview =
        liro::importAiOutput(std::string(reinterpret_cast<const char*>(data), size), options);
    if (!liro::validateDocumentRecord(preview.document).ok) __builtin_trap();
    if (!preview.structure || (*preview.structure)["title"].get<std::string>().empty()) __builtin_trap();
    (void)preview.toJson().dump();
  } catch (const liro::LocalDocumentImportError& e) {
    if (e.report()["unsupported_construct_codes"] != liro::Json::array({"ai_output_empty"})) __builtin_trap();
  }
  return 0;
}
