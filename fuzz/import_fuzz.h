// The shared body of the import fuzz targets: any byte string, imported under the given file
// name, must give a valid preview document or a LocalDocumentImportError with a failed report.
#pragma once

#include <cstdint>
#include <string>

#include "import/import_pipeline.h"
#include "model/document.h"

inline int fuzzImportAs(const char* fileName, const uint8_t* data, size_t size) {
  liro::ImportFile file;
  file.name = fileName;
  file.size = size;
  file.bytes.assign(reinterpret_cast<const char*>(data), size);
  liro::ImportOptions options;
  options.now = liro::Clock::fixedMs(1700000000000);
  options.idFactory = [] { return std::string("fuzz-document"); };
  try {
    liro::ImportPreview preview = liro::importLocalDocument(file, options);
    if (!liro::validateDocumentRecord(preview.document).ok) __builtin_trap();
    if (preview.report["status"] != "preview") __builtin_trap();
    // Everything must serialise: the texts are well-formed UTF-8.
    (void)preview.toJson().dump();
  } catch (const liro::LocalDocumentImportError& e) {
    if (e.report()["status"] != "failed") __builtin_trap();
    (void)e.report().dump();
  }
  return 0;
}
