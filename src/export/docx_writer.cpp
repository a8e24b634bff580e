/*
 * Builds the bytes of a small Word package from a title and Markdown text. buildDocxPackage puts
 * two fixed XML parts and the generated document part into one ZipWriter. docxDocumentXml trims
 * each Markdown line, lets parseHeadingLine decide whether it is a heading, and writes it with
 * appendParagraph, which escapes the text through appendXmlText. Apart from leading # marks,
 * Markdown syntax is copied as plain text.
 */
#include "export/docx_writer.h"

#include <vector>

#include "base/text.h"
#include "export/markdown_export.h"

namespace liro {
namespace {

// XML text: & < > and the double quote escaped. Characters XML 1.0 cannot hold at all (control
// characters other than tab, line feed and carriage return; U+FFFE and U+FFFF) are left out, or
// word processors would refuse the whole file.
void appendXmlText(std::string& out, std::string_view text) {
  // Bytes from run up to i are still to be copied, and flush copies them in one piece. For "a&b"
  // it copies "a" at the mark, run moves to 2, and the last flush adds "b".
  std::size_t run = 0;
  auto flush = [&](std::size_t i) { out.append(text.data() + run, i - run); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // 0xEF needs a closer look because it is the first UTF-8 byte of U+FFFE and U+FFFF; other
    // bytes from 0x80 up are copied unchanged.
    if (c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '"' && c != 0xEF) continue;
    flush(i);
    run = i + 1;
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\t': case '\n': case '\r': out += static_cast<char>(c); continue;
      default: break;
    }
    if (c == 0xEF) {
      if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
          (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
        i += 2;  // U+FFFE or U+FFFF
        run = i + 1;
      } else {
        // run has already moved past this byte, so it goes back by one to keep the character
        // whole, as with EF BC 81.
        run = i;  // an ordinary character: kept
      }
    }
    // other control characters are left out
  }
  flush(text.size());
}

// JavaScript's trim without a copy.
std::string_view trimView(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!isJsWhiteSpace(nextCodePoint(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the start of the last character, so a trailing
    // no-break space, C2 A0, goes as a whole. The decoded character must finish exactly at end;
    // otherwise trimming stops there.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!isJsWhiteSpace(nextCodePoint(text, probe)) || probe != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The level becomes a single digit in the style name, so it must stay between 1 and 9; 0 means a
// plain paragraph. Callers here pass at most 3.
void appendParagraph(std::string& out, std::string_view text, int headingLevel) {
  out += "<w:p>";
  if (headingLevel > 0) {
    out += "<w:pPr><w:pStyle w:val=\"Heading";
    out += static_cast<char>('0' + headingLevel);
    out += "\"/></w:pPr>";
  }
  out += "<w:r><w:t xml:space=\"preserve\">";
  if (text.empty()) out += ' ';
  else appendXmlText(out, text);
  out += "</w:t></w:r></w:p>";
}

// "## Plan" → level 2 and "Plan": one to six marks, white space, then at least one character.
bool parseHeadingLine(std::string_view line, int& level, std::string& text) {
  std::size_t marks = 0;
  while (marks < line.size() && line[marks] == '#') ++marks;
  if (marks < 1 || marks > 6) return false;
  std::size_t i = marks;
  std::size_t spaceEnd = i;
  while (spaceEnd < line.size()) {
    std::size_t next = spaceEnd;
    const char32_t cp = nextCodePoint(line, next);
    if (!isJsWhiteSpace(cp)) break;
    spaceEnd = next;
  }
  // "#Plan" has no white space after the mark and "##" has no text, so both stay ordinary
  // paragraphs. The outputs are untouched on failure.
  if (spaceEnd == i || spaceEnd >= line.size()) return false;
  std::string_view rest = line.substr(spaceEnd);
  // A line separator inside would end the match of "any character".
  if (rest.find("\xE2\x80\xA8") != std::string_view::npos || rest.find("\xE2\x80\xA9") != std::string_view::npos) return false;
  // Levels 4 to 6 fold into 3: "#### Risks" gives level 3 and "Risks".
  level = static_cast<int>(marks > 3 ? 3 : marks);
  text = std::string(rest);
  return true;
}


}  // namespace

std::string docxContentTypesXml() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
         "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
         "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
         "  <Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
         "</Types>";
}

std::string docxRelationshipsXml() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
         "  <Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/>\n"
         "</Relationships>";
}

std::string docxDocumentXml(std::string_view title, std::string_view markdown) {
  std::string xml;
  xml.reserve(markdown.size() * 2 + 1024);
  xml += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  xml += "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n";
  xml += "  <w:body>\n    ";
  if (!title.empty()) appendParagraph(xml, title, 1);
  xml += "\n    ";
  bool any = false;
  for (std::string_view rawLine : splitMarkdownLines(markdown)) {
    const std::string_view line = trimView(rawLine);
    if (line.empty()) continue;
    any = true;
    int level = 0;
    std::string text;
    if (parseHeadingLine(line, level, text)) appendParagraph(xml, text, level);
    else appendParagraph(xml, line, 0);
  }
  // Without any non-blank line the body still gets one paragraph holding a space, even when a
  // title was written.
  if (!any) appendParagraph(xml, " ", 0);
  xml += "\n    <w:sectPr>\n";
  // Sizes are in twentieths of a point: an A4 portrait page with margins of 1440, which is one
  // inch.
  xml += "      <w:pgSz w:w=\"11906\" w:h=\"16838\"/>\n";
  xml += "      <w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" "
         "w:footer=\"708\" w:gutter=\"0\"/>\n";
  xml += "    </w:sectPr>\n  </w:body>\n</w:document>";
  return xml;
}

std::string buildDocxPackage(std::string_view title, std::string_view markdown, DosDateTime modified) {
  ZipWriter zip;
  zip.addEntry(kDocxContentTypesEntry, docxContentTypesXml(), modified);
  zip.addEntry(kDocxRelationshipsEntry, docxRelationshipsXml(), modified);
  zip.addEntry(kDocxDocumentEntry, docxDocumentXml(title, markdown), modified);
  return zip.finish();
}

// The time is converted before the other overload runs, so a year out of range throws before any
// part is built.
std::string buildDocxPackage(std::string_view title, std::string_view markdown, std::int64_t epochMs) {
  return buildDocxPackage(title, markdown, dosDateTimeFromEpochMs(epochMs));
}

}  // namespace liro
