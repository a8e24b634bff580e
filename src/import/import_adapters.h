// The file readers of the import pipeline, one per source format, and the markup helpers they
// share. Each turns a file into an ImportAdapterResult; the pipeline builds the preview from it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_pipeline.h"

namespace liro {

// What a reader knows about the import it serves: the file, and the time a failed report carries.
struct ImportAdapterContext {
  const ImportFile& file;
  std::string importedAt;
  // The file's text where the caller has decoded it already (what ImportFile::textView gives);
  // null where each reading decodes it.
  const std::string_view* decodedText = nullptr;
  // The import's options, where the reader needs them (the PDF layout reader); null means the
  // defaults.
  const ImportOptions* options = nullptr;

  // The file's text: the caller's, or ImportFile::textView into `storage`.
  std::string_view text(std::string& storage) const { return decodedText ? *decodedText : file.textView(storage); }
};

// Throws the LocalDocumentImportError of a reader's own failure, with its failed report.
[[noreturn]] void failImportAdapter(const ImportAdapterContext& context, std::string_view sourceFormat,
                                    std::string message, const std::vector<std::string>& codes,
                                    std::string_view warning);

// DOCX: the paragraphs and built-in headings of word/document.xml. Fails with
// docx_zip_unreadable, docx_document_xml_missing or docx_no_readable_text.
ImportAdapterResult importDocxFile(const ImportAdapterContext& context);
// Opens a DOCX package and reads its word/document.xml as UTF-8 text, failing as the DOCX reader
// fails (docx_zip_unreadable, docx_document_xml_missing). With `parts`, each of `partNames` is read
// into the text at its position, as UTF-8 text; one that is missing or damaged stays empty.
std::string readDocxDocumentXml(const ImportAdapterContext& context, std::span<const std::string_view> partNames = {},
                                std::vector<std::string>* parts = nullptr);
// The DOCX reader's failure for a document without readable text (docx_no_readable_text).
[[noreturn]] void failDocxNoReadableText(const ImportAdapterContext& context);
// PDF through the PDF library: every page's text in reading order, laid out as paragraphs and
// headings; pages without text read by OCR when the options allow. A file the library cannot
// open is read by the string scan instead. Fails with the string scan's codes when no page has
// text, and with codes of its own for a password, a limit or a damaged file.
ImportAdapterResult importPdfFile(const ImportAdapterContext& context);
// The paragraphs of a document.xml text (the part of the DOCX reader after unzipping).
ImportAdapterResult extractDocxParagraphs(std::string_view documentXml);

// The searchable text of a preview held apart from it: the line of the title and the headings,
// then the plain text.
struct SearchableTextParts {
  std::string prefix;
  std::string plainText;
};
// What local_search_index.searchable_text holds while the text is held apart.
inline const std::string kSearchableTextStandIn(1, '\0');

// Decodes &nbsp; &amp; &lt; &gt; &quot; (any case), &#39; and decimal references in one pass.
// Throws std::range_error ("Invalid code point N") for a decimal reference beyond U+10FFFF.
std::string decodeBasicEntities(std::string_view text);
// The same, appended to out.
void appendBasicEntities(std::string& out, std::string_view text);

// Tags replaced by spaces, white space collapsed and trimmed, then basic entities decoded.
std::string stripMarkup(std::string_view text);

}  // namespace liro
