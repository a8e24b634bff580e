// The shared body of the import fuzz targets: any byte string, imported under the given file
// name, must give a valid preview document or a LocalDocumentImportError with a failed report;
// the document file written block by block must be the file of that preview, or fail alike.
#pragma once

#include <cstdint>
#include <string>

#include "import/import_file_writer.h"
#include "import/import_pipeline.h"
#include "model/document.h"
#include "model/document_file.h"

inline int fuzzImportAs(const char* fileName, const uint8_t* data, size_t size,
                        const liro::PdfImportSettings& pdf = {}, bool keepStructure = false) {
  liro::ImportFile file;
  file.name = fileName;
  file.size = size;
  file.bytes.assign(reinterpret_cast<const char*>(data), size);
  liro::ImportOptions options;
  options.now = liro::Clock::fixedMs(1700000000000);
  options.idFactory = [] { return std::string("fuzz-document"); };
  options.pdf = pdf;
  options.keepStructure = keepStructure;
  try {
    liro::ImportPreview preview = liro::importLocalDocument(file, options);
    if (!liro::validateDocumentRecord(preview.document).ok) __builtin_trap();
    if (preview.report["status"] != "preview") __builtin_trap();
    // Everything must serialise: the texts are well-formed UTF-8.
    (void)preview.toJson().dump();
    if (liro::ImportedDocumentFile(file, options).text() != liro::serializeDocumentFile(preview.document)) {
      __builtin_trap();
    }
  } catch (const liro::LocalDocumentImportError& e) {
    if (e.report()["status"] != "failed") __builtin_trap();
    (void)e.report().dump();
    bool failedAlike = false;
    try {
      liro::ImportedDocumentFile streamed(file, options);
    } catch (const liro::LocalDocumentImportError& again) {
      failedAlike = std::string(again.what()) == e.what() && again.report() == e.report();
    }
    if (!failedAlike) __builtin_trap();
  }
  return 0;
}
