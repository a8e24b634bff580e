// Generated documents for timing the structured readings against the plain ones: Markdown, HTML
// and DOCX of about a given size, made of the same repeated section in each format — headings of
// every level, bullet and ordered lists nested three deep, bold, italic, struck and code text,
// links, quotes holding a paragraph and a list, code blocks with a language, and every fifth
// section a table of four rows and three columns.
#pragma once

#include <cstddef>
#include <string>

#include "export/zip_writer.h"
#include "import/import_pipeline.h"

namespace bench_inputs {

// Builds benchmark documents in memory and wraps them for the importer. A caller picks a row of
// kStructuredFormats; its maker has repeatSections append numbered sections until the target size
// is met, adds the HTML shell or the zip parts of a DOCX, and reports the parsed size through
// textBytes. The bytes then go through importFileOf and are read under importOptions. A section
// depends on its index alone, with no clock or random source, so the same target gives the same
// text. The DOCX parts are tied together by ids: the link and numbering ids used in docxSection
// must match those written by docxDocument and docxNumbering.
inline std::string number(std::size_t n) { return std::to_string(n); }

// ---- Markdown -------------------------------------------------------------------------------------

inline std::string markdownSection(std::size_t i) {
  const std::string n = number(i);
  std::string s;
  // The heading level cycles through 1 to 6 with the index: section 0 gets one #, section 5 gets
  // six, and section 6 is back to one. The HTML and DOCX sections use the same formula, so the
  // same index has the same level in each format.
  s += std::string(1 + i % 6, '#') + " Section " + n + " of the report\n\n";
  s += "This paragraph of section " + n + " has **bold words**, *an emphasis*, ~~a struck phrase~~, `inline_code(" +
       n + ")` and [a link to the page](https://example.com/pages/" + n + " \"Page " + n + "\"). 한국어 문장도 "
       "있습니다.\nIt goes on for a second line with ***both marks*** at its end.\n\n";
  // Two spaces of indent per level make the nesting, since a nested item must line up with the
  // text after its parent's "- ". The blank line at the end closes the list before the next block.
  s += "- First point of " + n + " with **bold** text\n"
       "  - A nested point with a [link](https://example.com/n/" + n + ")\n"
       "    - Deeper still, with `code`\n"
       "    - And *another* one\n"
       "  - Back at the second level\n"
       "- Second point\n\n";
  // The list starts at 3, so a reader has to carry a start number other than 1. The sub-steps are
  // indented by three spaces, the width of "4. ", which places them inside step four.
  s += "3. Step three of " + n + "\n4. Step four\n   1. A sub-step\n   2. Another sub-step\n5. Step five\n\n";
  // The line holding only ">" separates the paragraph from the list while staying inside the same
  // quotation.
  s += "> A quotation in section " + n + ", with *emphasis*.\n>\n> - a quoted item\n> - another quoted item\n\n";
  s += "```cpp\nint value" + n + " = compute(" + n + ");\nif (value" + n + " > 0) {\n  return value" + n +
       ";\n}\n```\n\n";
  // True for sections 4, 9, 14 and so on, so a document of fewer than five sections holds no
  // table. As heading levels repeat every six sections and tables every five, the whole pattern
  // repeats after 30.
  if (i % 5 == 4) {
    // The header and three data rows make the four rows; the dashes line between them is syntax,
    // and its "---:" aligns the Amount column to the right.
    s += "| Item | Amount | Share |\n|---|---:|---|\n| Pens " + n + " | 1,000 | 12.5% |\n| Ink | 2,500 | 40% |\n"
         "| Paper | 700 | 7% |\n\n";
  }
  s += "---\n\n";
  return s;
}

// ---- HTML -----------------------------------------------------------------------------------------

inline std::string htmlSection(std::size_t i) {
  const std::string n = number(i);
  // The tag name is kept once so that the opening and closing tags cannot disagree: index 7 gives
  // h2 for both.
  const std::string h = "h" + number(1 + i % 6);
  std::string s;
  s += "<" + h + " id=\"s" + n + "\">Section " + n + " of the report</" + h + ">\n";
  s += "<p class=\"lead\">This paragraph of section " + n + " has <strong>bold words</strong>, <em>an emphasis</em>, "
       "<s>a struck phrase</s>, <u>underlined</u>, <code>inline_code(" + n + ")</code> and <a href=\"https://example.com/"
       "pages/" + n + "\" title=\"Page " + n + "\" target=\"_blank\">a link to the page</a>. 한국어 문장도 있습니다.<br>"
       "It goes on for a second line with <b><i>both marks</i></b> &amp; an entity.</p>\n";
  // Each inner list sits inside the li of its parent item, before that li closes; this placement
  // is what makes three levels rather than three separate lists.
  s += "<ul><li>First point of " + n + " with <b>bold</b> text<ul><li>A nested point with a <a href=\"https://"
       "example.com/n/" + n + "\">link</a><ul><li>Deeper still, with <code>code</code></li><li>And <i>another</i> one"
       "</li></ul></li><li>Back at the second level</li></ul></li><li>Second point</li></ul>\n";
  s += "<ol start=\"3\"><li>Step three of " + n + "</li><li>Step four<ol type=\"a\"><li>A sub-step</li><li>Another "
       "sub-step</li></ol></li><li>Step five</li></ol>\n";
  s += "<blockquote><p>A quotation in section " + n + ", with <em>emphasis</em>.</p><ul><li>a quoted item</li><li>"
       "another quoted item</li></ul></blockquote>\n";
  // The line breaks inside pre are part of the code text, and the > sign is written as an entity,
  // so the reader has to decode it to get the same code as in the Markdown section.
  s += "<pre><code class=\"language-cpp\">int value" + n + " = compute(" + n + ");\nif (value" + n +
       " &gt; 0) {\n  return value" + n + ";\n}</code></pre>\n";
  if (i % 5 == 4) {
    s += "<table><thead><tr><th>Item</th><th>Amount</th><th>Share</th></tr></thead><tbody><tr><td>Pens " + n +
         "</td><td>1,000</td><td>12.5%</td></tr><tr><td>Ink</td><td>2,500</td><td>40%</td></tr><tr><td>Paper</td>"
         "<td>700</td><td>7%</td></tr></tbody></table>\n";
  }
  s += "<hr>\n";
  return s;
}

// ---- DOCX -----------------------------------------------------------------------------------------

inline std::string docxRun(const std::string& text, const std::string& properties = {}) {
  // The text goes in as it is, so a caller must pass it already escaped for XML, as docxSection
  // does with "AT&amp;T". The run properties have to come before the text and are left out when
  // empty. Without xml:space="preserve", the outer spaces of pieces such as "has " could be
  // dropped and words would run together.
  std::string r = "<w:r>";
  if (!properties.empty()) r += "<w:rPr>" + properties + "</w:rPr>";
  return r + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// Takes finished markup, not plain text: docxRun output, possibly with a hyperlink or break
// between runs. Paragraph properties must come first in the element, so they are written before
// the runs.
inline std::string docxParagraph(const std::string& runs, const std::string& properties = {}) {
  std::string p = "<w:p w:rsidR=\"00A1\" w:rsidRDefault=\"00B2\">";
  if (!properties.empty()) p += "<w:pPr>" + properties + "</w:pPr>";
  return p + runs + "</w:p>";
}

// WordprocessingML has no element around a list: an item is an ordinary paragraph that names its
// list and its depth. Level counts from 0 and must stay within 0 to 2, and numId must be 1 or 2,
// because docxNumbering defines nothing else.
inline std::string docxListItem(const std::string& runs, int numId, int level) {
  return docxParagraph(runs, "<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"" + number(level) +
                                 "\"/><w:numId w:val=\"" + number(numId) + "\"/></w:numPr>");
}

// The text is wrapped in a paragraph because a table cell must hold at least one block and cannot
// hold a run directly. Like docxRun, it expects escaped text.
inline std::string docxCell(const std::string& text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr>" + docxParagraph(docxRun(text)) + "</w:tc>";
}

inline std::string docxSection(std::size_t i) {
  const std::string n = number(i);
  std::string s;
  // The level is carried by the style id alone, from Heading1 to Heading6, as docxDocument adds no
  // styles part to the archive.
  s += docxParagraph(docxRun("Section " + n + " of the report"), "<w:pStyle w:val=\"Heading" + number(1 + i % 6) + "\"/>");
  // Each change of formatting needs a run of its own, so one sentence becomes many runs that a
  // reader has to join again. The hyperlink holds no address, only rIdLink1, which docxDocument
  // resolves in its relationships; every section therefore links to the same page.
  s += docxParagraph(docxRun("This paragraph of section " + n + " has ") + docxRun("bold words", "<w:b/>") +
                     docxRun(", ") + docxRun("an emphasis", "<w:i/>") + docxRun(", ") +
                     docxRun("a struck phrase", "<w:strike/>") + docxRun(", ") +
                     docxRun("underlined", "<w:u w:val=\"single\"/>") + docxRun(", ") +
                     docxRun("inline_code(" + n + ")", "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/>") +
                     docxRun(" and ") + "<w:hyperlink r:id=\"rIdLink1\" w:history=\"1\">" +
                     docxRun("a link to the page", "<w:rStyle w:val=\"Hyperlink\"/>") + "</w:hyperlink>" +
                     docxRun(". AT&amp;T, &lt;tags&gt; and 한국어.") + "<w:r><w:br/></w:r>" +
                     docxRun("It goes on for a second line."));
  // The items run on as sibling paragraphs, with levels 0, 1, 2, 2, 1, 0. A reader must rebuild
  // the tree from these numbers, and the change from numId 1 to 2 is what ends the bullets and
  // begins the steps.
  s += docxListItem(docxRun("First point of " + n + " with ") + docxRun("bold", "<w:b/>") + docxRun(" text"), 1, 0);
  s += docxListItem(docxRun("A nested point"), 1, 1);
  s += docxListItem(docxRun("Deeper still"), 1, 2);
  s += docxListItem(docxRun("And ") + docxRun("another", "<w:i/>") + docxRun(" one"), 1, 2);
  s += docxListItem(docxRun("Back at the second level"), 1, 1);
  s += docxListItem(docxRun("Second point"), 1, 0);
  s += docxListItem(docxRun("Step one of " + n), 2, 0);
  s += docxListItem(docxRun("A sub-step"), 2, 1);
  s += docxListItem(docxRun("Step two"), 2, 0);
  s += docxParagraph(docxRun("A quotation in section " + n + ", with ") + docxRun("emphasis", "<w:i/>") + docxRun("."),
                     "<w:pStyle w:val=\"Quote\"/>");
  // A paragraph holds one line of code, so the two neighbours with the same style stand for one
  // block of two lines.
  s += docxParagraph(docxRun("int value" + n + " = compute(" + n + ");"), "<w:pStyle w:val=\"SourceCode\"/>");
  s += docxParagraph(docxRun("return value" + n + ";"), "<w:pStyle w:val=\"SourceCode\"/>");
  if (i % 5 == 4) {
    s += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
    s += "<w:tr>" + docxCell("Item") + docxCell("Amount") + docxCell("Share") + "</w:tr>";
    s += "<w:tr>" + docxCell("Pens " + n) + docxCell("1,000") + docxCell("12.5%") + "</w:tr>";
    s += "<w:tr>" + docxCell("Ink") + docxCell("2,500") + docxCell("40%") + "</w:tr>";
    s += "<w:tr>" + docxCell("Paper") + docxCell("700") + docxCell("7%") + "</w:tr></w:tbl>";
  }
  return s;
}

// The numbering part the list items refer to: 1 bullets, 2 decimal numbers, three levels each.
inline std::string docxNumbering() {
  // Index 0 collects the bullet levels and index 1 the decimal ones, in step with the
  // abstractNumId values below.
  std::string levels[2];
  for (int level = 0; level < 3; ++level) {
    levels[0] += "<w:lvl w:ilvl=\"" + number(level) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/>"
                 "<w:lvlText w:val=\"•\"/></w:lvl>";
    // ilvl counts from 0 but the placeholder in lvlText counts from 1, hence the + 1: level 0 is
    // written as "%1." and level 2 as "%3.".
    levels[1] += "<w:lvl w:ilvl=\"" + number(level) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
                 "<w:lvlText w:val=\"%" + number(level + 1) + ".\"/></w:lvl>";
  }
  // A list item reaches its levels in two steps: numId 1 leads to abstract definition 0, the
  // bullets, and numId 2 to definition 1, the decimals. The schema wants all abstractNum elements
  // before the first num.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:numbering "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:abstractNum w:abstractNumId=\"0\">" + levels[0] + "</w:abstractNum>"
         "<w:abstractNum w:abstractNumId=\"1\">" + levels[1] + "</w:abstractNum>"
         "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
         "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
}

// ---- whole files ----------------------------------------------------------------------------------

// Sections of `section` until the text is at least `target` bytes long.
template <typename Section>
std::string repeatSections(std::size_t target, Section&& section) {
  std::string out;
  // The spare 4096 bytes leave room for the last section to pass the target; a larger overshoot
  // only makes the string grow once more.
  out.reserve(target + 4096);
  // The size is tested before each section, so sections stay whole and the result passes the
  // target by less than one of them. With sections of 1,000 bytes and a target of 2,500, three are
  // added. A target of 0 gives an empty string.
  for (std::size_t i = 0; out.size() < target; ++i) out += section(i);
  return out;
}

// Each document maker returns the file's bytes and sets `textBytes` to the size of the text the
// readers parse: the whole file, or for DOCX its word/document.xml.
inline std::string markdownDocument(std::size_t target, std::size_t& textBytes) {
  std::string text = repeatSections(target, markdownSection);
  textBytes = text.size();
  return text;
}

// The target covers the sections only; the head and closing tags come on top, so even a target of
// 0 gives a complete page with an empty body.
inline std::string htmlDocumentText(std::size_t target) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Generated report</title><style>body{font-family:"
         "serif}</style></head><body>\n" +
         repeatSections(target, htmlSection) + "</body></html>\n";
}

inline std::string htmlDocument(std::size_t target, std::size_t& textBytes) {
  std::string text = htmlDocumentText(target);
  textBytes = text.size();
  return text;
}

// A DOCX whose word/document.xml is about `target` bytes.
inline std::string docxDocument(std::size_t target, std::size_t& textBytes) {
  // The section properties close the body, where the schema requires them, after all the repeated
  // content.
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>" +
      repeatSections(target, docxSection) +
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
  // Taken from the XML before it is packed, so it differs from the length of the returned archive.
  textBytes = document.size();
  // Targets are relative to the folder of word/document.xml, so "numbering.xml" means the
  // word/numbering.xml entry added below. The link needs TargetMode="External", or its address
  // would be taken for a part of the package.
  const std::string relationships =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rIdLink1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
      "Target=\"https://example.com/pages/\" TargetMode=\"External\"/><Relationship Id=\"rIdNumbering\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
      "Target=\"numbering.xml\"/></Relationships>";
  liro::ZipWriter writer;
  // One constant stamp serves all the entries, which keeps the current time out of the archive.
  const liro::DosDateTime date{0, 0x21};
  writer.addEntry("[Content_Types].xml",
                  "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>",
                  date);
  writer.addEntry("word/document.xml", document, date);
  writer.addEntry("word/_rels/document.xml.rels", relationships, date);
  writer.addEntry("word/numbering.xml", docxNumbering(), date);
  return writer.finish();
}

// The formats and their files.
struct StructuredFormat {
  const char* name;      // "markdown", "html", "docx"
  const char* fileName;  // the name the import detects the format by
  std::string (*make)(std::size_t target, std::size_t& textBytes);
};

// Makers share one signature, so a loop over this table can treat the formats alike, and a new
// format needs only a maker and a row. The extension in fileName must fit what the maker returns.
inline constexpr StructuredFormat kStructuredFormats[] = {
    {"markdown", "report.md", markdownDocument},
    {"html", "report.html", htmlDocument},
    {"docx", "report.docx", docxDocument},
};

inline liro::ImportFile importFileOf(const StructuredFormat& format, std::string bytes) {
  liro::ImportFile file;
  file.name = format.fileName;
  // The size has to be read before the next line moves the string away; afterwards its length is
  // no longer dependable.
  file.size = bytes.size();
  file.bytes = std::move(bytes);
  return file;
}

// The clock and the id are constants, so runs do not differ by them, and keepStructure is the only
// setting a caller can change between two timings. The factory returns the same id on every call.
inline liro::ImportOptions importOptions(bool keepStructure) {
  liro::ImportOptions options;
  options.now = liro::Clock::fixedMs(1700000000000);
  options.idFactory = [] { return std::string("bench"); };
  options.keepStructure = keepStructure;
  return options;
}

}  // namespace bench_inputs
