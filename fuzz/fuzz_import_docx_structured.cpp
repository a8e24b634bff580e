// Fuzzes the structured docx reader: through the import pipeline with the structure kept, and on
// its own, where the body it writes must already be in the editor's normal form.
//
// An input that is not a ZIP archive is made into a package first, so that the mutations reach
// the XML instead of failing the archive's checks: the input split at each 0x1E byte gives
// word/document.xml, word/styles.xml, word/numbering.xml, word/_rels/document.xml.rels,
// word/footnotes.xml and word/endnotes.xml, in that order.
#include <string>
#include <string_view>

#include "export/zip_writer.h"
#include "import/import_adapters.h"
#include "import/structured_import.h"
#include "import_fuzz.h"
#include "model/content_tree.h"

namespace {

std::string packageOf(std::string_view input) {
  static constexpr const char* kParts[] = {"word/document.xml",           "word/styles.xml",
                                           "word/numbering.xml",          "word/_rels/document.xml.rels",
                                           "word/footnotes.xml",          "word/endnotes.xml"};
  liro::ZipWriter zip;
  std::size_t part = 0;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\x1E', start);
    if (end == std::string_view::npos) end = input.size();
    if (part < std::size(kParts)) {
      zip.addEntry(kParts[part], input.substr(start, end - start), liro::DosDateTime{0, 0x21},
                   liro::ZipWriter::Method::Stored);
    }
    ++part;
    start = end + 1;
  }
  return zip.finish();
}

void readDirectly(const std::string& bytes) {
  liro::ImportFile file;
  file.name = "fuzz.docx";
  file.size = bytes.size();
  file.bytes = bytes;
  const liro::ImportAdapterContext context{file, "2023-11-14T22:13:20.000Z"};
  try {
    const liro::ImportAdapterResult result = liro::readStructuredDocx(context);
    if (!liro::isNormalContentTree(result.body)) __builtin_trap();
    if (result.documentType != "docx_document" || result.title) __builtin_trap();
  } catch (const liro::LocalDocumentImportError& e) {
    if (e.report()["status"] != "failed") __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.substr(0, 2) == "PK") {
    fuzzImportAs("fuzz.docx", data, size, {}, true);
    readDirectly(std::string(input));
    return 0;
  }
  const std::string package = packageOf(input);
  fuzzImportAs("fuzz.docx", reinterpret_cast<const uint8_t*>(package.data()), package.size(), {}, true);
  readDirectly(package);
  return 0;
}
