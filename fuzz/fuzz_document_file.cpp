// Fuzzes the .liro reader: any byte string must parse or be refused with a typed error.
#include <cstdint>
#include <string_view>

#include "model/document_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    liro::Json file = liro::parseDocumentFile(text);
    // A file that was accepted must serialise and read back to the same document.
    std::string again = liro::serializeDocumentFile(file["document"]);
    liro::Json reread = liro::parseDocumentFile(again);
    if (reread["document"] != file["document"]) __builtin_trap();
    liro::suggestDocumentFileName(file["document"]);
  } catch (const liro::LiroDocumentValidationError&) {
  }
  return 0;
}
