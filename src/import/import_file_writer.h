// The `.liro` file of an imported file, written without holding the document's body as a tree.
// The file is read twice: once for what the document's metadata says about the body (its title,
// headings, plain text and block counts), once to write the body block by block. The text is byte
// for byte what serializeDocumentFile writes for the preview importLocalDocument builds; a long
// import then needs memory for its text and metadata only, not for millions of nodes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "import/block_events.h"
#include "import/import_adapters.h"
#include "import/import_pipeline.h"
#include "model/document_file.h"

namespace liro {

class ImportedDocumentFile {
 public:
  // Reads the file the first time. Throws LocalDocumentImportError as importLocalDocument does.
  // The file must outlive this object.
  ImportedDocumentFile(const ImportFile& file, const ImportOptions& options,
                       SerializeDocumentOptions serialize = {});
  // It holds a view of its own storage.
  ImportedDocumentFile(const ImportedDocumentFile&) = delete;
  ImportedDocumentFile& operator=(const ImportedDocumentFile&) = delete;

  // The report of the import (status "preview").
  const ImportReport& report() const { return preview_.report; }

  // Reads the file again and hands the file text to `write` piece by piece, in order. Throws
  // LiroDocumentValidationError, before the first piece, where serializeDocumentFile would refuse
  // the document.
  void write(const std::function<void(std::string_view)>& write) const;

  // The whole text at once (what write() hands over, joined).
  std::string text() const;

 private:
  const ImportFile& file_;
  SerializeDocumentOptions serialize_;
  std::string format_;
  std::string importedAt_;
  // The preview; while streamed_, its body_json is a one-paragraph stand-in that marks where the
  // blocks go. A reader without blocks of its own (DOCX) leaves the whole body here.
  ImportPreview preview_;
  bool streamed_ = false;
  // While streamed_: local_search_index.searchable_text, which the preview holds a stand-in for.
  SearchableTextParts searchable_;
  // The file's text, decoded once for both readings (a view of the bytes, or of decodedStorage_).
  // PDF text is read off the bytes and leaves it empty.
  std::string decodedStorage_;
  std::string_view decodedText_;
  const std::string_view* decodedTextOrNull() const { return readsDecodedText(format_) ? &decodedText_ : nullptr; }
};

}  // namespace liro
