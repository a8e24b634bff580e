// The DOCX reader: the text of word/document.xml, paragraph by paragraph, read as plain text
// (no XML parser), with the built-in heading styles recognised.
#include <string>

#include "import/import_adapters.h"
#include "import/import_text.h"
#include "import/zip_reader.h"

namespace liro {

namespace {

constexpr std::string_view kParagraphOpen = "<w:p";
constexpr std::string_view kParagraphClose = "</w:p>";
constexpr std::string_view kTextOpen = "<w:t";
constexpr std::string_view kTextClose = "</w:t>";
constexpr std::string_view kStyleOpen = "<w:pStyle";

// The heading level of a paragraph styled Heading1 ... Heading6, or 0.
int headingLevel(std::string_view paragraph) {
  std::size_t at = paragraph.find(kStyleOpen);
  while (at != std::string_view::npos) {
    std::size_t tagEnd = paragraph.find('>', at);
    std::string_view tag = paragraph.substr(at, tagEnd == std::string_view::npos ? std::string_view::npos : tagEnd - at);
    std::size_t val = tag.find("w:val=");
    if (val != std::string_view::npos && val + 7 < tag.size()) {
      const char quote = tag[val + 6];
      if (quote == '"' || quote == '\'') {
        std::size_t valueEnd = tag.find(quote, val + 7);
        if (valueEnd != std::string_view::npos) {
          std::string_view value = tag.substr(val + 7, valueEnd - val - 7);
          if (value.size() == 8 && value.substr(0, 7) == "Heading" && value[7] >= '1' && value[7] <= '6') {
            return value[7] - '0';
          }
        }
      }
    }
    if (tagEnd == std::string_view::npos) break;
    at = paragraph.find(kStyleOpen, tagEnd);
  }
  return 0;
}

// The concatenated, entity-decoded contents of the w:t elements, white space collapsed.
std::string paragraphText(std::string_view paragraph) {
  std::string raw;
  std::size_t at = paragraph.find(kTextOpen);
  while (at != std::string_view::npos) {
    const std::size_t afterName = at + kTextOpen.size();
    if (afterName >= paragraph.size()) break;
    std::size_t contentStart = std::string_view::npos;
    if (paragraph[afterName] == '>') {
      contentStart = afterName + 1;
    } else if (import_text::whiteSpaceLengthAt(paragraph, afterName) != 0) {
      std::size_t tagEnd = paragraph.find('>', afterName);
      if (tagEnd == std::string_view::npos) break;
      if (paragraph[tagEnd - 1] == '/') {
        // <w:t xml:space="preserve"/> is an empty element, not the start of one.
        at = paragraph.find(kTextOpen, tagEnd + 1);
        continue;
      }
      contentStart = tagEnd + 1;
    }
    if (contentStart == std::string_view::npos) {  // <w:tab/>, <w:tbl> and the like
      at = paragraph.find(kTextOpen, afterName);
      continue;
    }
    std::size_t close = paragraph.find(kTextClose, contentStart);
    if (close == std::string_view::npos) break;  // no later element can close either
    raw.append(decodeBasicEntities(paragraph.substr(contentStart, close - contentStart)));
    at = paragraph.find(kTextOpen, close + kTextClose.size());
  }
  return import_text::collapseWhiteSpace(raw);
}

}  // namespace

ImportAdapterResult extractDocxParagraphs(std::string_view xml) {
  std::vector<ContentNode> blocks;
  std::vector<std::string> headings;
  std::size_t at = xml.find(kParagraphOpen);
  while (at != std::string_view::npos) {
    // Paragraphs run to the nearest closing tag and never overlap; the search only moves forward.
    std::size_t close = xml.find(kParagraphClose, at + kParagraphOpen.size());
    if (close == std::string_view::npos) break;
    std::string_view paragraph = xml.substr(at, close - at);
    std::string text = paragraphText(paragraph);
    if (!text.empty()) {
      if (int level = headingLevel(paragraph)) {
        blocks.push_back(buildHeading(text, level));
        headings.push_back(std::move(text));
      } else {
        blocks.push_back(buildParagraph(text));
      }
    }
    at = xml.find(kParagraphOpen, close + kParagraphClose.size());
  }
  ImportAdapterResult result;
  const bool empty = blocks.empty();
  result.body = buildDocument(std::move(blocks));
  if (empty) result.body = Json();  // the caller decides what no text means
  result.headings = std::move(headings);
  result.documentType = "docx_document";
  return result;
}

ImportAdapterResult importDocxFile(const ImportAdapterContext& context) {
  std::string xml;
  try {
    ZipArchive archive(context.file.bytes);
    const ZipEntryInfo* entry = archive.find("word/document.xml");
    if (!entry) {
      failImportAdapter(context, "docx", "DOCX 본문 XML(word/document.xml)을 찾을 수 없습니다.",
                        {"docx_document_xml_missing"}, "DOCX document XML missing.");
    }
    xml = import_text::decodeUtf8(archive.read(*entry));
  } catch (const ZipReadError& e) {
    failImportAdapter(context, "docx", std::string("DOCX 압축을 읽을 수 없습니다: ") + e.what(),
                      {"docx_zip_unreadable"}, "DOCX zip could not be read.");
  }
  ImportAdapterResult result = extractDocxParagraphs(xml);
  if (result.body.is_null()) {
    failImportAdapter(context, "docx", "DOCX에서 읽을 수 있는 텍스트를 찾지 못했습니다.", {"docx_no_readable_text"},
                      "DOCX has no readable text.");
  }
  return result;
}

}  // namespace liro
