// Fuzzes the ZIP reader: any byte string is read or refused with a ZipReadError, within the
// bounds the limits set.
#include <cstdint>
#include <string_view>

#include "import/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  liro::ZipLimits limits;
  limits.maxEntryBytes = 8u << 20;
  try {
    liro::ZipArchive archive(std::string_view(reinterpret_cast<const char*>(data), size), limits);
    for (const auto& entry : archive.entries()) {
      try {
        std::string bytes = archive.read(entry);
        if (bytes.size() != entry.uncompressedSize || bytes.size() > limits.maxEntryBytes) __builtin_trap();
      } catch (const liro::ZipReadError&) {
      }
    }
  } catch (const liro::ZipReadError&) {
  }
  return 0;
}
