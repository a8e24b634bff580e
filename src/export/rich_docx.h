// The styled Word document export: a WordprocessingML package written from the flat document
// shape (rich_document.h) with real paragraph styles (Title, heading 1-6, Quote, Code, List
// Paragraph), character styles for links and inline code, list numbering with nesting and start
// numbers, hyperlinks, code blocks line by line, horizontal rules and tables with header rows
// repeated on every page. East Asian text is set in a CJK font through the document defaults.
//
// The parts are exposed one by one so tests can read them; buildRichDocxPackage puts them together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/rich_document.h"
#include "export/zip_writer.h"

namespace liro {

// The package's parts, in archive order.
inline constexpr const char* kRichDocxContentTypesEntry = "[Content_Types].xml";
inline constexpr const char* kRichDocxPackageRelsEntry = "_rels/.rels";
inline constexpr const char* kRichDocxDocumentEntry = "word/document.xml";
inline constexpr const char* kRichDocxDocumentRelsEntry = "word/_rels/document.xml.rels";
inline constexpr const char* kRichDocxStylesEntry = "word/styles.xml";
inline constexpr const char* kRichDocxNumberingEntry = "word/numbering.xml";
inline constexpr const char* kRichDocxSettingsEntry = "word/settings.xml";
inline constexpr const char* kRichDocxCoreEntry = "docProps/core.xml";
inline constexpr const char* kRichDocxAppEntry = "docProps/app.xml";

// The fonts the styles name: body text, East Asian text and code.
inline constexpr const char* kRichDocxLatinFont = "Calibri";
inline constexpr const char* kRichDocxEastAsianFont = "Malgun Gothic";
inline constexpr const char* kRichDocxCodeFont = "Courier New";

// The main document part and its relationships (styles, numbering, settings, then one external
// relationship per distinct link address, in order of first use).
struct RichDocxBody {
  std::string documentXml;
  std::string relationshipsXml;
};
RichDocxBody richDocxBody(const RichDocument& document);

std::string richDocxContentTypesXml();
std::string richDocxPackageRelationshipsXml();
std::string richDocxStylesXml();
// One bullet and one ordered abstract numbering, and one numbering instance per list of the
// document (numId = the list's id), an ordered list's instance restarting at its first number.
std::string richDocxNumberingXml(const RichDocument& document);
std::string richDocxSettingsXml();
// The core properties: the title (left out when empty) and the creation and modification time,
// a W3CDTF UTC time such as "2026-01-02T03:04:05Z".
std::string richDocxCorePropertiesXml(std::string_view title, std::string_view createdUtc);
std::string richDocxAppPropertiesXml();

// "2026-01-02T03:04:05Z" for the moment (whole seconds, UTC).
std::string w3cdtfFromEpochMs(std::int64_t epochMs);

// XML character data or an attribute value: & < > " escaped; characters XML 1.0 cannot hold
// (control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF) left out;
// bytes that are not well-formed UTF-8 replaced by U+FFFD. In an attribute, tab, line feed and
// carriage return are written as character references so they survive attribute normalisation.
void appendRichDocxEscaped(std::string& out, std::string_view text, bool attribute = false);

// The package bytes; the entries carry the local time of the moment and the core properties its
// UTC time. Throws ZipError for a year the ZIP date cannot hold (before 1980 or after 2099).
std::string buildRichDocxPackage(const RichDocument& document, std::int64_t epochMs);

}  // namespace liro
