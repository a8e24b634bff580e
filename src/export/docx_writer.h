// The DOCX export: a minimal WordprocessingML package of three parts, one Word paragraph per
// non-empty line of the export Markdown text, "#" lines as heading paragraphs.
#pragma once

#include <string>
#include <string_view>

#include "export/zip_writer.h"

namespace liro {

// The three parts of the package, in archive order.
inline constexpr const char* kDocxContentTypesEntry = "[Content_Types].xml";
inline constexpr const char* kDocxRelationshipsEntry = "_rels/.rels";
inline constexpr const char* kDocxDocumentEntry = "word/document.xml";

std::string docxContentTypesXml();
std::string docxRelationshipsXml();
// The main document part for the title (a level-1 heading when not empty) and the Markdown text.
std::string docxDocumentXml(std::string_view title, std::string_view markdown);

// The package bytes; the entries carry the given modification time.
std::string buildDocxPackage(std::string_view title, std::string_view markdown, DosDateTime modified);
// The same, stamped with the local time of the moment. Throws ZipError for a year the ZIP date
// cannot hold (before 1980 or after 2099).
std::string buildDocxPackage(std::string_view title, std::string_view markdown, std::int64_t epochMs);

}  // namespace liro
