// DOCX packages built in tests: the document body and, where a test gives them, the styles,
// numbering, relationships and notes parts, each wrapped in its root element.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "zip_fixture.h"

namespace liro::test {

inline constexpr const char* kWordNamespaces =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
    " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\"";

struct DocxParts {
  DocxParts(std::string body = {}, std::string styles = {}, std::string numbering = {}, std::string links = {},
            std::string footnotes = {}, std::string endnotes = {})
      : body(std::move(body)), styles(std::move(styles)), numbering(std::move(numbering)), links(std::move(links)),
        footnotes(std::move(footnotes)), endnotes(std::move(endnotes)) {}

  std::string body;       // the content of w:body
  std::string styles;     // the content of w:styles
  std::string numbering;  // the content of w:numbering
  std::string links;      // Relationship elements of word/_rels/document.xml.rels
  std::string footnotes;  // the content of w:footnotes
  std::string endnotes;   // the content of w:endnotes

  std::string build() const {
    ZipFixture zip;
    zip.add("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
    zip.add("word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document" +
                                     std::string(kWordNamespaces) + "><w:body>" + body +
                                     "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>");
    const auto part = [&](const char* name, const char* root, const std::string& content) {
      if (content.empty()) return;
      zip.add(name, std::string("<?xml version=\"1.0\"?><") + root + kWordNamespaces + ">" + content + "</" + root + ">");
    };
    part("word/styles.xml", "w:styles", styles);
    part("word/numbering.xml", "w:numbering", numbering);
    part("word/footnotes.xml", "w:footnotes", footnotes);
    part("word/endnotes.xml", "w:endnotes", endnotes);
    if (!links.empty()) {
      zip.add("word/_rels/document.xml.rels",
              "<?xml version=\"1.0\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                  links + "</Relationships>");
    }
    return zip.build();
  }
};

// <w:p> with an optional paragraph style and the given runs (each a w:r's content, or a whole
// element when it starts with "<").
inline std::string para(std::string_view style, std::initializer_list<std::string_view> runs,
                        std::string_view extraProperties = {}) {
  std::string p = "<w:p>";
  if (!style.empty() || !extraProperties.empty()) {
    p += "<w:pPr>";
    if (!style.empty()) p += "<w:pStyle w:val=\"" + std::string(style) + "\"/>";
    p += extraProperties;
    p += "</w:pPr>";
  }
  for (std::string_view run : runs) p += run;
  return p + "</w:p>";
}

// A run of text with optional run properties.
inline std::string run(std::string_view text, std::string_view properties = {}) {
  std::string r = "<w:r>";
  if (!properties.empty()) r += "<w:rPr>" + std::string(properties) + "</w:rPr>";
  return r + "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}

// A paragraph style definition.
inline std::string paragraphStyle(std::string_view id, std::string_view name, std::string_view inside = {}) {
  return "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) + "\"><w:name w:val=\"" + std::string(name) +
         "\"/>" + std::string(inside) + "</w:style>";
}

}  // namespace liro::test
