#include "export/rich_docx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "base/json.h"
#include "base/text.h"
#include "export/rich_document_builder.h"
#include "import/xml_reader.h"
#include "import/zip_reader.h"
#include "rich_fixtures.h"
#include "test_support.h"

namespace liro {
namespace {

using namespace rich_fixtures;

// ---------------------------------------------------------------------------------------------
// Building documents by hand.

// ---------------------------------------------------------------------------------------------
// Reading the parts back.

bool wellFormed(const std::string& xml) {
  xml::XmlReader reader(xml);
  int elements = 0;
  while (reader.next() != xml::XmlReader::Token::End) {
    if (reader.token() == xml::XmlReader::Token::StartElement) ++elements;
  }
  return !reader.stoppedEarly() && elements > 0;
}

std::string attributeOr(const xml::XmlReader& reader, std::string_view name, std::string fallback = {}) {
  const std::string* value = reader.attribute(name);
  return value != nullptr ? *value : fallback;
}

// A paragraph of the body as a reader sees it.
struct Para {
  std::string style;
  int ilvl = -1;
  int numId = -1;
  int indLeft = -1;
  int hanging = -1;
  bool leftBorder = false;
  bool bottomBorder = false;
  bool inTable = false;
  std::string text;  // w:t text, "\n" for a break, "\t" for a tab
};

std::vector<Para> paragraphsOf(const std::string& documentXml) {
  std::vector<Para> out;
  xml::XmlReader reader(documentXml);
  Para current;
  int tableDepth = 0;
  bool inText = false, inBorders = false;
  while (reader.next() != xml::XmlReader::Token::End) {
    const std::string_view name = reader.name();
    if (reader.token() == xml::XmlReader::Token::StartElement) {
      if (name == "w:tbl") ++tableDepth;
      else if (name == "w:p") current = Para{.inTable = tableDepth > 0};
      else if (name == "w:pStyle") current.style = attributeOr(reader, "w:val");
      else if (name == "w:ilvl") current.ilvl = std::stoi(attributeOr(reader, "w:val"));
      else if (name == "w:numId") current.numId = std::stoi(attributeOr(reader, "w:val"));
      else if (name == "w:ind") {
        current.indLeft = std::stoi(attributeOr(reader, "w:left", "-1"));
        current.hanging = std::stoi(attributeOr(reader, "w:hanging", "-1"));
      } else if (name == "w:pBdr") inBorders = true;
      else if (inBorders && name == "w:left") current.leftBorder = true;
      else if (inBorders && name == "w:bottom") current.bottomBorder = true;
      else if (name == "w:t") inText = true;
      else if (name == "w:br") current.text += '\n';
      else if (name == "w:tab") current.text += '\t';
    } else if (reader.token() == xml::XmlReader::Token::EndElement) {
      if (name == "w:tbl") --tableDepth;
      else if (name == "w:p") out.push_back(current);
      else if (name == "w:pBdr") inBorders = false;
      else if (name == "w:t") inText = false;
    } else if (reader.token() == xml::XmlReader::Token::Text && inText) {
      current.text += reader.text();
    }
  }
  return out;
}

// Every value of the attribute on elements of that name, in order.
std::vector<std::string> attributeValues(const std::string& xml, std::string_view element, std::string_view attribute) {
  std::vector<std::string> values;
  xml::XmlReader reader(xml);
  while (reader.next() != xml::XmlReader::Token::End) {
    if (reader.token() == xml::XmlReader::Token::StartElement && reader.name() == element) {
      if (const std::string* value = reader.attribute(attribute)) values.push_back(*value);
    }
  }
  return values;
}

std::size_t countOf(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++count;
  return count;
}

std::map<std::string, std::string> relationshipTargets(const std::string& relsXml) {
  std::map<std::string, std::string> targets;
  xml::XmlReader reader(relsXml);
  while (reader.next() != xml::XmlReader::Token::End) {
    if (reader.token() == xml::XmlReader::Token::StartElement && reader.name() == "Relationship") {
      targets[attributeOr(reader, "Id")] = attributeOr(reader, "Target");
    }
  }
  return targets;
}

constexpr std::int64_t kExportTime = 1767323045678;  // 2026-01-02T03:04:05.678Z

// ---------------------------------------------------------------------------------------------
// A document with a bit of everything.

RichDocument sampleDocument() {
  std::vector<RichBlock> blocks;
  blocks.push_back(heading(1, "Overview"));
  blocks.push_back(paragraph({text("Plain start "), bold("strongword"), text(" middle "), italic("slanted"), text(" and "),
                              link("example site", "https://example.com/a?x=1&y=2", "Example home"), text(" end.")}));
  blocks.push_back(heading(2, "Goals"));
  blocks.push_back(paragraph({text("third item")}, {item(true, 1, 0, true, 3)}));
  blocks.push_back(paragraph({text("nested bullet one")}, {item(true, 1, 0, false, 3), item(false, 2, 0, true)}));
  blocks.push_back(paragraph({text("nested bullet two")}, {item(true, 1, 0, false, 3), item(false, 2, 1, true)}));
  blocks.push_back(paragraph({text("fourth item")}, {item(true, 1, 1, true, 3)}));
  blocks.push_back(heading(3, "Details"));
  blocks.push_back(paragraph({text("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xAC\xB8\xEC\x84\x9C "
                                   "\xEB\x82\xB4\xEB\xB3\xB4\xEB\x82\xB4\xEA\xB8\xB0")}));  // 한국어 문서 내보내기
  blocks.push_back(table({{"Name", "Value"}, {"alpha", "1"}, {"\xEB\xB2\xA0\xED\x83\x80", "2"}}, 1));  // 베타
  blocks.push_back(paragraph({text("Closing words")}));
  return documentOf(std::move(blocks), "Quarterly plan", 2);
}

// ---------------------------------------------------------------------------------------------

TEST(RichDocx, PackageHoldsEveryPartAndTheyReferToEachOther) {
  const RichDocument document = sampleDocument();
  const std::string zip = buildRichDocxPackage(document, kExportTime);
  const auto entries = readZipEntries(zip);
  std::vector<std::string> names;
  std::map<std::string, std::string> parts;
  for (const auto& [name, content] : entries) {
    names.push_back(name);
    parts[name] = content;
    EXPECT_TRUE(wellFormed(content)) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                             "word/_rels/document.xml.rels", "word/styles.xml", "word/numbering.xml",
                                             "word/settings.xml", "docProps/core.xml", "docProps/app.xml"}));
  const RichDocxBody body = richDocxBody(document);
  EXPECT_EQ(parts["word/document.xml"], body.documentXml);
  EXPECT_EQ(parts["word/_rels/document.xml.rels"], body.relationshipsXml);
  EXPECT_EQ(parts["word/numbering.xml"], richDocxNumberingXml(document));
  EXPECT_EQ(parts["word/styles.xml"], richDocxStylesXml());

  // Every override names a part of the package, and every part but the content types and
  // relationships has an override.
  std::set<std::string> overrides;
  for (const std::string& part : attributeValues(parts["[Content_Types].xml"], "Override", "PartName")) {
    overrides.insert(part);
    EXPECT_TRUE(parts.count(part.substr(1))) << part;
  }
  for (const std::string& name : names) {
    if (name.find(".rels") == std::string::npos && name != "[Content_Types].xml") EXPECT_TRUE(overrides.count("/" + name)) << name;
  }
  // Package relationships point at parts; the document's internal ones at parts beside it.
  for (const auto& [id, target] : relationshipTargets(parts["_rels/.rels"])) EXPECT_TRUE(parts.count(target)) << target;
  const auto documentTargets = relationshipTargets(parts["word/_rels/document.xml.rels"]);
  for (const char* id : {"rId1", "rId2", "rId3"}) {
    ASSERT_TRUE(documentTargets.count(id)) << id;
    EXPECT_TRUE(parts.count("word/" + documentTargets.at(id))) << documentTargets.at(id);
  }
  // Every relationship the body names exists.
  for (const std::string& id : attributeValues(body.documentXml, "w:hyperlink", "r:id")) EXPECT_TRUE(documentTargets.count(id)) << id;

  const std::string& core = parts["docProps/core.xml"];
  EXPECT_NE(core.find("<dc:title>Quarterly plan</dc:title>"), std::string::npos);
  EXPECT_NE(core.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2026-01-02T03:04:05Z</dcterms:created>"), std::string::npos);
  EXPECT_NE(core.find("<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2026-01-02T03:04:05Z</dcterms:modified>"), std::string::npos);
}

TEST(RichDocx, CorePropertiesAndTimes) {
  struct Case {
    std::int64_t epochMs;
    const char* expected;
  };
  for (const Case& c : {Case{kExportTime, "2026-01-02T03:04:05Z"}, Case{0, "1970-01-01T00:00:00Z"},
                        Case{946684799999, "1999-12-31T23:59:59Z"}}) {
    EXPECT_EQ(w3cdtfFromEpochMs(c.epochMs), c.expected);
  }
  const std::string untitled = richDocxCorePropertiesXml("", "2026-01-02T03:04:05Z");
  EXPECT_TRUE(wellFormed(untitled));
  EXPECT_EQ(untitled.find("dc:title"), std::string::npos);
  const std::string escaped = richDocxCorePropertiesXml("R&D <plan>", "2026-01-02T03:04:05Z");
  EXPECT_NE(escaped.find("<dc:title>R&amp;D &lt;plan&gt;</dc:title>"), std::string::npos);
}

TEST(RichDocx, DatesTheZipFormatCannotHoldFail) {
  const RichDocument document = sampleDocument();
  EXPECT_THROW(buildRichDocxPackage(document, 0), ZipError);                  // 1970
  EXPECT_THROW(buildRichDocxPackage(document, 4102444800000 + 86400000LL * 400), ZipError);  // 2101
  EXPECT_NO_THROW(buildRichDocxPackage(document, kExportTime));
}

TEST(RichDocx, StylesDefineWhatTheBodyUses) {
  const std::string styles = richDocxStylesXml();
  ASSERT_TRUE(wellFormed(styles));
  std::map<std::string, std::string> nameById;
  {
    xml::XmlReader reader(styles);
    std::string id;
    while (reader.next() != xml::XmlReader::Token::End) {
      if (reader.token() != xml::XmlReader::Token::StartElement) continue;
      if (reader.name() == "w:style") id = attributeOr(reader, "w:styleId");
      else if (reader.name() == "w:name") nameById[id] = attributeOr(reader, "w:val");
    }
  }
  const std::map<std::string, std::string> expected = {
      {"Normal", "Normal"},       {"Title", "Title"},         {"Heading1", "heading 1"}, {"Heading2", "heading 2"},
      {"Heading3", "heading 3"},  {"Heading4", "heading 4"},  {"Heading5", "heading 5"}, {"Heading6", "heading 6"},
      {"Quote", "Quote"},         {"Code", "Code"},           {"CodeChar", "Code Char"}, {"ListParagraph", "List Paragraph"},
      {"Hyperlink", "Hyperlink"}, {"TableGrid", "Table Grid"}};
  for (const auto& [id, name] : expected) {
    ASSERT_TRUE(nameById.count(id)) << id;
    EXPECT_EQ(nameById[id], name) << id;
  }
  // Headings carry their outline level, so readers see them as headings.
  for (int level = 1; level <= 6; ++level) {
    const std::size_t at = styles.find("w:styleId=\"Heading" + std::to_string(level) + "\"");
    const std::size_t end = styles.find("</w:style>", at);
    const std::string style = styles.substr(at, end - at);
    EXPECT_NE(style.find("<w:outlineLvl w:val=\"" + std::to_string(level - 1) + "\"/>"), std::string::npos) << level;
    EXPECT_NE(style.find("<w:keepNext/>"), std::string::npos) << level;
  }
  // East Asian text in a CJK font, code in a monospaced one, links blue and underlined.
  EXPECT_NE(styles.find("w:eastAsia=\"Malgun Gothic\""), std::string::npos);
  EXPECT_NE(styles.find("w:eastAsia=\"ko-KR\""), std::string::npos);
  EXPECT_EQ(countOf(styles, "w:ascii=\"Courier New\""), 2u);  // the Code and Code Char styles
  const std::size_t hyperlink = styles.find("w:styleId=\"Hyperlink\"");
  EXPECT_NE(styles.find("<w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/>", hyperlink), std::string::npos);

  // Every style the sample body names is defined.
  const RichDocument document = sampleDocument();
  std::string body = richDocxBody(document).documentXml;
  body += richDocxBody(documentOf({codeBlock("x"), paragraph({text("q")}, {quote()}), paragraph({[] {
                                     RichRun run = text("c");
                                     run.code = true;
                                     return run;
                                   }()})}))
              .documentXml;
  std::set<std::string> used;
  for (const char* element : {"w:pStyle", "w:rStyle", "w:tblStyle"}) {
    for (const std::string& id : attributeValues(body, element, "w:val")) used.insert(id);
  }
  EXPECT_GE(used.size(), 10u);
  for (const std::string& id : used) EXPECT_TRUE(nameById.count(id)) << id;
}

TEST(RichDocx, NumberingHasOneInstancePerListWithItsStart) {
  const RichDocument document = sampleDocument();
  std::vector<RichBlock> blocks = document.blocks;
  // A third list: ordered, nested at the third level inside a bullet item, starting at 7.
  blocks.push_back(paragraph({text("deep")}, {item(false, 3, 0, false), item(false, 4, 0, false), item(true, 5, 0, true, 7)}));
  blocks.push_back(paragraph({text("other bullet")}, {item(false, 3, 0, true)}));
  blocks.push_back(paragraph({text("middle bullet")}, {item(false, 3, 0, false), item(false, 4, 0, true)}));
  const std::string numbering = richDocxNumberingXml(documentOf(blocks, "", 5));
  ASSERT_TRUE(wellFormed(numbering));

  EXPECT_EQ(attributeValues(numbering, "w:abstractNum", "w:abstractNumId"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(countOf(numbering, "<w:lvl "), 18u);
  // Bullet glyphs alternate, ordered formats cycle by level, "%N." text.
  const std::vector<std::string> formats = attributeValues(numbering, "w:numFmt", "w:val");
  ASSERT_EQ(formats.size(), 18u);
  for (int level = 0; level < 9; ++level) {
    EXPECT_EQ(formats[level], "bullet");
    EXPECT_EQ(formats[9 + level], (std::vector<std::string>{"decimal", "lowerLetter", "lowerRoman"})[level % 3]);
  }
  const std::vector<std::string> texts = attributeValues(numbering, "w:lvlText", "w:val");
  EXPECT_EQ(texts[0], "\xE2\x80\xA2");
  EXPECT_NE(texts[1], texts[0]);
  EXPECT_EQ(texts[9], "%1.");
  EXPECT_EQ(texts[17], "%9.");
  // Indentation grows by level.
  const std::vector<std::string> indents = attributeValues(numbering, "w:ind", "w:left");
  ASSERT_EQ(indents.size(), 18u);
  for (int level = 1; level < 9; ++level) EXPECT_GT(std::stoi(indents[level]), std::stoi(indents[level - 1]));

  // One instance per list, on the abstract numbering of its kind; ordered lists restart at
  // their first number at their own level.
  EXPECT_EQ(attributeValues(numbering, "w:num", "w:numId"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(attributeValues(numbering, "w:abstractNumId", "w:val"), (std::vector<std::string>{"2", "1", "1", "1", "2"}));
  EXPECT_NE(numbering.find("<w:num w:numId=\"1\"><w:abstractNumId w:val=\"2\"/><w:lvlOverride w:ilvl=\"0\">"
                           "<w:startOverride w:val=\"3\"/></w:lvlOverride></w:num>"),
            std::string::npos);
  EXPECT_NE(numbering.find("<w:num w:numId=\"5\"><w:abstractNumId w:val=\"2\"/><w:lvlOverride w:ilvl=\"2\">"
                           "<w:startOverride w:val=\"7\"/></w:lvlOverride></w:num>"),
            std::string::npos);
  EXPECT_EQ(countOf(numbering, "<w:startOverride"), 2u);

  // Without lists: the abstract numberings only.
  const std::string none = richDocxNumberingXml(documentOf({paragraph({text("x")})}));
  EXPECT_TRUE(wellFormed(none));
  EXPECT_EQ(none.find("<w:num "), std::string::npos);
}

TEST(RichDocx, OnlyTheFirstBlockOfAnItemCarriesItsMarker) {
  const RichDocument document = documentOf(
      {
          paragraph({text("one")}, {item(true, 1, 0, true, 3)}),
          paragraph({text("one, second paragraph")}, {item(true, 1, 0, false, 3)}),
          paragraph({text("nested")}, {item(true, 1, 0, false, 3), item(false, 2, 0, true)}),
          codeBlock("code line\nsecond line", {item(true, 1, 0, false, 3), item(false, 2, 0, false)}),
          paragraph({text("two")}, {item(true, 1, 1, true, 3)}),
          heading(2, "Heading item"),
      },
      "", 2);
  RichDocument withHeadingItem = document;
  withHeadingItem.blocks.back().containers = {item(false, 3, 0, true)};
  withHeadingItem.listCount = 3;
  const auto paras = paragraphsOf(richDocxBody(withHeadingItem).documentXml);
  ASSERT_EQ(paras.size(), 7u);
  struct Expected {
    const char* text;
    const char* style;
    int ilvl, numId, indLeft, hanging;
  };
  const Expected expected[] = {
      {"one", "ListParagraph", 0, 1, -1, -1},
      {"one, second paragraph", "ListParagraph", -1, -1, 720, 0},
      {"nested", "ListParagraph", 1, 2, -1, -1},
      {"code line", "Code", -1, -1, 1440, 0},
      {"second line", "Code", -1, -1, 1440, 0},
      {"two", "ListParagraph", 0, 1, -1, -1},
      {"Heading item", "Heading2", 0, 3, -1, -1},
  };
  for (std::size_t i = 0; i < paras.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(paras[i].text, expected[i].text);
    EXPECT_EQ(paras[i].style, expected[i].style);
    EXPECT_EQ(paras[i].ilvl, expected[i].ilvl);
    EXPECT_EQ(paras[i].numId, expected[i].numId);
    EXPECT_EQ(paras[i].indLeft, expected[i].indLeft);
    EXPECT_EQ(paras[i].hanging, expected[i].hanging);
  }
}

TEST(RichDocx, HeadingsTakeTheStyleOfTheirLevel) {
  struct Case {
    int level;
    const char* style;
  };
  for (const Case& c : {Case{1, "Heading1"}, Case{3, "Heading3"}, Case{6, "Heading6"}, Case{0, "Heading1"}, Case{9, "Heading6"}}) {
    const std::string xml = richDocxBody(documentOf({heading(c.level, "Head")})).documentXml;
    EXPECT_NE(xml.find(std::string("<w:p><w:pPr><w:pStyle w:val=\"") + c.style +
                       "\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Head</w:t></w:r></w:p>"),
              std::string::npos)
        << c.level;
  }
  // A plain paragraph has no properties at all.
  EXPECT_NE(richDocxBody(documentOf({paragraph({text("plain")})})).documentXml.find(
                "<w:body><w:p><w:r><w:t xml:space=\"preserve\">plain</w:t></w:r></w:p><w:sectPr>"),
            std::string::npos);
}

TEST(RichDocx, ParagraphsThatStartInArabicOrHebrewReadFromTheRight) {
  struct Case {
    const char* text;
    bool rightToLeft;
  };
  const Case cases[] = {
      {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 world", true},  // Arabic first
      {"123 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", true},              // digits are weak: Hebrew decides
      {"hello \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", false},
      {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const std::string xml = richDocxBody(documentOf({paragraph({text(c.text)})})).documentXml;
    EXPECT_EQ(xml.find("<w:bidi/>") != std::string::npos, c.rightToLeft) << c.text;
  }
  // In a quote the direction follows the border, where the schema puts it.
  const std::string quoted = richDocxBody(documentOf({paragraph({text("\xD9\x85")}, {quote()})})).documentXml;
  EXPECT_NE(quoted.find("</w:pBdr><w:bidi/><w:ind"), std::string::npos) << quoted;
}

TEST(RichDocx, QuotesIndentAndCarryABar) {
  const RichDocument document = documentOf(
      {
          paragraph({text("quoted")}, {quote()}),
          paragraph({text("deeper")}, {quote(), quote()}),
          paragraph({text("listed in quote")}, {quote(), item(false, 1, 0, true)}),
          paragraph({text("quote in item")}, {item(false, 1, 0, false), quote()}),
          paragraph({text("plain")}),
      },
      "", 1);
  RichDocument withHeading = document;
  RichBlock quotedHeading = heading(3, "quoted heading");
  quotedHeading.containers = {quote()};
  withHeading.blocks.push_back(quotedHeading);
  // A deep nesting stops moving right while some width is left for the text.
  withHeading.blocks.push_back(paragraph({text("very deep")}, std::vector<RichContainer>(40, quote())));
  const auto paras = paragraphsOf(richDocxBody(withHeading).documentXml);
  ASSERT_EQ(paras.size(), 7u);
  struct Expected {
    const char* style;
    bool bar;
    int indLeft, hanging, numId;
  };
  const Expected expected[] = {
      {"Quote", true, 567, 0, -1},          {"Quote", true, 1134, 0, -1}, {"ListParagraph", true, 1287, 360, 1},
      {"Quote", true, 1287, 0, -1},         {"", false, -1, -1, -1},      {"Heading3", true, 567, 0, -1},
      {"Quote", true, 6480, 0, -1},
  };
  for (std::size_t i = 0; i < paras.size(); ++i) {
    SCOPED_TRACE(paras[i].text);
    EXPECT_EQ(paras[i].style, expected[i].style);
    EXPECT_EQ(paras[i].leftBorder, expected[i].bar);
    EXPECT_EQ(paras[i].indLeft, expected[i].indLeft);
    EXPECT_EQ(paras[i].hanging, expected[i].hanging);
    EXPECT_EQ(paras[i].numId, expected[i].numId);
  }
}

TEST(RichDocx, RunMarks) {
  struct Case {
    const char* name;
    RichRun run;
    const char* properties;  // the run's whole w:rPr, or "" for none
  };
  auto marked = [](auto set) {
    RichRun run = text("word");
    set(run);
    return run;
  };
  const Case cases[] = {
      {"plain", text("word"), ""},
      {"bold", marked([](RichRun& r) { r.bold = true; }), "<w:rPr><w:b/><w:bCs/></w:rPr>"},
      {"italic", marked([](RichRun& r) { r.italic = true; }), "<w:rPr><w:i/><w:iCs/></w:rPr>"},
      {"strike", marked([](RichRun& r) { r.strike = true; }), "<w:rPr><w:strike/></w:rPr>"},
      {"underline", marked([](RichRun& r) { r.underline = true; }), "<w:rPr><w:u w:val=\"single\"/></w:rPr>"},
      {"code", marked([](RichRun& r) { r.code = true; }), "<w:rPr><w:rStyle w:val=\"CodeChar\"/></w:rPr>"},
      {"all", marked([](RichRun& r) { r.bold = r.italic = r.strike = r.underline = true; }),
       "<w:rPr><w:b/><w:bCs/><w:i/><w:iCs/><w:strike/><w:u w:val=\"single\"/></w:rPr>"},
      {"code link", marked([](RichRun& r) { r.code = true, r.href = "https://a.example/"; }),
       "<w:rPr><w:rStyle w:val=\"Hyperlink\"/><w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" "
       "w:cs=\"Courier New\"/></w:rPr>"},
  };
  for (const Case& c : cases) {
    const std::string xml = richDocxBody(documentOf({paragraph({c.run})})).documentXml;
    EXPECT_NE(xml.find(std::string("<w:r>") + c.properties + "<w:t xml:space=\"preserve\">word</w:t></w:r>"), std::string::npos)
        << c.name << "\n"
        << xml;
  }
}

TEST(RichDocx, HyperlinksPointAtExternalRelationships) {
  const RichDocument document = documentOf({
      paragraph({text("see "), link("the ", "https://a.example/?q=1&r=2", "A \"title\""), [] {
                   RichRun run = link("site", "https://a.example/?q=1&r=2");
                   run.bold = true;
                   return run;
                 }(),
                 text(" and "), link("b", "https://b.example/")}),
      paragraph({link("again", "https://a.example/?q=1&r=2"), hardBreak(), link("after break", "https://a.example/?q=1&r=2")}),
  });
  const RichDocxBody body = richDocxBody(document);
  ASSERT_TRUE(wellFormed(body.documentXml));
  ASSERT_TRUE(wellFormed(body.relationshipsXml));
  // Consecutive runs of one address share a link; a break splits it; one relationship per address.
  EXPECT_EQ(attributeValues(body.documentXml, "w:hyperlink", "r:id"), (std::vector<std::string>{"rId4", "rId5", "rId4", "rId4"}));
  EXPECT_EQ(attributeValues(body.documentXml, "w:hyperlink", "w:tooltip"), (std::vector<std::string>{"A \"title\""}));
  EXPECT_NE(body.documentXml.find("w:tooltip=\"A &quot;title&quot;\""), std::string::npos);
  const auto targets = relationshipTargets(body.relationshipsXml);
  EXPECT_EQ(targets.size(), 5u);
  EXPECT_EQ(targets.at("rId4"), "https://a.example/?q=1&r=2");
  EXPECT_EQ(targets.at("rId5"), "https://b.example/");
  EXPECT_NE(body.relationshipsXml.find("Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                                       "hyperlink\" Target=\"https://a.example/?q=1&amp;r=2\" TargetMode=\"External\"/>"),
            std::string::npos);
  // Runs inside a link take the link style and keep their own marks.
  EXPECT_EQ(countOf(body.documentXml, "<w:rStyle w:val=\"Hyperlink\"/>"), 5u);
  EXPECT_NE(body.documentXml.find("<w:rStyle w:val=\"Hyperlink\"/><w:b/><w:bCs/></w:rPr><w:t xml:space=\"preserve\">site"),
            std::string::npos);
  const auto paras = paragraphsOf(body.documentXml);
  ASSERT_EQ(paras.size(), 2u);
  EXPECT_EQ(paras[0].text, "see the site and b");
  EXPECT_EQ(paras[1].text, "again\nafter break");
}

TEST(RichDocx, BreaksRulesAndCodeLines) {
  const RichDocument document = documentOf({
      paragraph({text("before"), hardBreak(), text("after\ttab")}),
      rule(),
      codeBlock("  int x = 1;\r\n\n\tif (a < b && c) {\n  }"),
      codeBlock(""),
      paragraph(std::vector<RichRun>{}),
  });
  const std::string xml = richDocxBody(document).documentXml;
  ASSERT_TRUE(wellFormed(xml));
  const auto paras = paragraphsOf(xml);
  ASSERT_EQ(paras.size(), 8u);
  EXPECT_EQ(paras[0].text, "before\nafter\ttab");
  EXPECT_NE(xml.find("<w:r><w:br/></w:r>"), std::string::npos);
  EXPECT_NE(xml.find("after</w:t><w:tab/><w:t xml:space=\"preserve\">tab"), std::string::npos);
  // The rule: an empty paragraph with a bottom border.
  EXPECT_TRUE(paras[1].bottomBorder);
  EXPECT_EQ(paras[1].text, "");
  // One Code paragraph per line, empty lines kept, leading white space preserved.
  const std::vector<std::string> lines = {"  int x = 1;", "", "\tif (a < b && c) {", "  }", ""};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(paras[2 + i].style, "Code") << i;
    EXPECT_EQ(paras[2 + i].text, lines[i]) << i;
    EXPECT_FALSE(paras[2 + i].bottomBorder);
  }
  EXPECT_NE(xml.find("<w:t xml:space=\"preserve\">  int x = 1;</w:t>"), std::string::npos);
  EXPECT_NE(xml.find("if (a &lt; b &amp;&amp; c) {"), std::string::npos);
  // The empty paragraph stays.
  EXPECT_EQ(paras[7].style, "");
  EXPECT_EQ(paras[7].text, "");
}

TEST(RichDocx, TablesHaveAGridBordersAndRepeatingHeaders) {
  const RichDocument document = documentOf({
      table({{"Name", "Value", "Note"}, {"Sub", "head", ""}, {"a & b", "1"}, {"multi\nline", "2", "x"}}, 2),
      table({{"second"}}, 0),
      table({}, 0),
      paragraph({text("after")}),
  });
  const std::string xml = richDocxBody(document).documentXml;
  ASSERT_TRUE(wellFormed(xml));
  EXPECT_EQ(countOf(xml, "<w:tbl>"), 2u);  // the table without cells is left out
  EXPECT_EQ(countOf(xml, "<w:gridCol "), 4u);
  EXPECT_EQ(countOf(xml, "<w:tblHeader/>"), 2u);
  EXPECT_EQ(countOf(xml, "<w:tr>"), 5u);
  EXPECT_EQ(countOf(xml, "<w:tc>"), 13u);  // the short row is padded to three cells
  EXPECT_NE(xml.find("<w:tblStyle w:val=\"TableGrid\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<w:tblBorders><w:top w:val=\"single\""), std::string::npos);
  EXPECT_NE(xml.find("<w:insideV w:val=\"single\""), std::string::npos);
  // Header rows: repeated, and their text bold.
  const std::size_t firstRow = xml.find("<w:tr>");
  EXPECT_EQ(xml.find("<w:trPr><w:cantSplit/><w:tblHeader/></w:trPr>"), firstRow + 6);
  EXPECT_NE(xml.find("<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Name</w:t>"), std::string::npos);
  EXPECT_EQ(xml.find("<w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">a &amp; b"), std::string::npos);

  const auto paras = paragraphsOf(xml);
  std::vector<std::string> cellTexts;
  for (const Para& p : paras) if (p.inTable) cellTexts.push_back(p.text);
  EXPECT_EQ(cellTexts, (std::vector<std::string>{"Name", "Value", "Note", "Sub", "head", "", "a & b", "1", "", "multi", "line",
                                                 "2", "x", "second"}));
  // A table that is a list item's first block: the marker on a paragraph of its own, the table
  // indented to the item's text.
  RichBlock listed = table({{"in list"}}, 0);
  listed.containers = {item(true, 1, 0, true, 2)};
  const std::string listedXml = richDocxBody(documentOf({listed}, "", 1)).documentXml;
  const auto listedParas = paragraphsOf(listedXml);
  ASSERT_EQ(listedParas.size(), 3u);  // the marker, the cell, the paragraph after the table
  EXPECT_EQ(listedParas[0].numId, 1);
  EXPECT_EQ(listedParas[0].text, "");
  EXPECT_LT(listedXml.find("<w:numPr>"), listedXml.find("<w:tbl>"));
  EXPECT_NE(listedXml.find("<w:tblInd w:w=\"720\" w:type=\"dxa\"/>"), std::string::npos);
  EXPECT_NE(listedXml.find("<w:gridCol w:w=\"8306\"/>"), std::string::npos);  // the text width less the indentation

  // The two tables are kept apart by an empty paragraph.
  EXPECT_EQ(xml.find("</w:tbl><w:p/><w:tbl>"), xml.find("</w:tbl>"));
}

TEST(RichDocx, TitleAndEmptyDocuments) {
  {
    const auto paras = paragraphsOf(richDocxBody(documentOf({paragraph({text("body")})}, "My & title")).documentXml);
    ASSERT_EQ(paras.size(), 2u);
    EXPECT_EQ(paras[0].style, "Title");
    EXPECT_EQ(paras[0].text, "My & title");
  }
  struct Case {
    const char* name;
    RichDocument document;
  };
  const Case cases[] = {
      {"nothing", documentOf({})},
      {"only an empty table", documentOf({table({{}, {}}, 1)})},
  };
  for (const Case& c : cases) {
    const RichDocxBody body = richDocxBody(c.document);
    EXPECT_TRUE(wellFormed(body.documentXml)) << c.name;
    EXPECT_NE(body.documentXml.find("<w:body><w:p/><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"), std::string::npos)
        << c.name << "\n"
        << body.documentXml;
    EXPECT_EQ(relationshipTargets(body.relationshipsXml).size(), 3u) << c.name;
  }
  // A table at the very end is followed by a paragraph.
  const std::string xml = richDocxBody(documentOf({table({{"a"}}, 0)})).documentXml;
  EXPECT_NE(xml.find("</w:tbl><w:p/><w:sectPr>"), std::string::npos);
}

TEST(RichDocx, TextIsEscapedAndKeptValid) {
  struct Case {
    const char* name;
    std::string input;
    std::string text;       // as character data
    std::string attribute;  // as an attribute value
  };
  const Case cases[] = {
      {"markup", "a & b <c> \"d\" 'e'", "a &amp; b &lt;c&gt; &quot;d&quot; 'e'", "a &amp; b &lt;c&gt; &quot;d&quot; 'e'"},
      {"korean", "\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},
      {"emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"controls", std::string("a\x01\x08\x0B\x0C\x1F" "b\0c", 10), "abc", "abc"},
      {"tab and line ends", "a\tb\nc\rd", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"noncharacters", "x\xEF\xBF\xBEy\xEF\xBF\xBFz\xEF\xBF\xBD", "xyz\xEF\xBF\xBD", "xyz\xEF\xBF\xBD"},
      {"invalid utf-8", "a\xC3" "b\xFF\xED\xA0\x80" "c\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD",
       "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string text, attribute;
    appendRichDocxEscaped(text, c.input);
    appendRichDocxEscaped(attribute, c.input, true);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(attribute, c.attribute) << c.name;
  }
  // Through the whole body: the bad characters in text, link titles and cells never reach the file.
  const std::string bad = std::string("ok\x01\x02 \xFF \xED\x95\x9C");
  const RichDocument document =
      documentOf({paragraph({text(bad), link(bad, "https://a.example/", bad)}), table({{bad}}, 1), codeBlock(bad)}, bad);
  const RichDocxBody body = richDocxBody(document);
  EXPECT_TRUE(wellFormed(body.documentXml));
  EXPECT_EQ(body.documentXml.find('\x01'), std::string::npos);
  EXPECT_EQ(body.documentXml.find('\x02'), std::string::npos);
  EXPECT_EQ(body.documentXml.find('\xFF'), std::string::npos);
  EXPECT_EQ(countOf(body.documentXml, "ok \xEF\xBF\xBD \xED\x95\x9C"), 6u);  // title, run, link, tooltip, cell, code
}

// ---------------------------------------------------------------------------------------------
// Outside readers.

bool hasTool(const std::string& name) { return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0; }

TEST(RichDocx, UnzipAcceptsThePackage) {
  if (!hasTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  test::TempDir dir;
  test::writeText(dir.file("a.docx"), buildRichDocxPackage(sampleDocument(), kExportTime));
  EXPECT_EQ(std::system(("unzip -tq '" + dir.file("a.docx") + "' > /dev/null 2>&1").c_str()), 0);
}

// The text of HTML: tags left out (those that end a line or a cell as a space), the usual
// references decoded.
std::string htmlText(const std::string& html) {
  static const std::set<std::string> kBreaking = {"p", "br", "td", "th", "tr", "li", "title", "h1", "h2", "h3", "h4",
                                                  "h5", "h6", "div", "table", "pre"};
  std::string out;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      const std::size_t end = html.find('>', i);
      if (end == std::string::npos) break;
      std::size_t nameStart = i + 1 + (html[i + 1] == '/' ? 1 : 0), nameEnd = nameStart;
      while (nameEnd < end && std::isalnum(static_cast<unsigned char>(html[nameEnd]))) ++nameEnd;
      if (kBreaking.count(toLowerAscii(html.substr(nameStart, nameEnd - nameStart)))) out += ' ';
      i = end;
    } else if (html[i] == '&') {
      const std::size_t end = html.find(';', i);
      const std::string name = end == std::string::npos ? "" : html.substr(i + 1, end - i - 1);
      static const std::map<std::string, std::string> named = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"nbsp", " "}};
      if (named.count(name)) {
        out += named.at(name);
        i = end;
      } else if (!name.empty() && name[0] == '#') {
        const long cp = name.size() > 1 && (name[1] == 'x' || name[1] == 'X') ? std::strtol(name.c_str() + 2, nullptr, 16)
                                                                              : std::strtol(name.c_str() + 1, nullptr, 10);
        std::string utf8;
        appendCodePoint(utf8, static_cast<char32_t>(cp));
        out += utf8;
        i = end;
      } else {
        out += '&';
      }
    } else {
      out += html[i];
    }
  }
  return out;
}

// The list elements open at a position of HTML, outermost first, separated by spaces.
std::string listsOpenAt(const std::string& html, std::size_t position) {
  std::vector<std::string> open;
  for (std::size_t at = html.find('<'); at < position; at = html.find('<', at + 1)) {
    const std::string tag = html.substr(at, 5);
    if (tag.rfind("<ol", 0) == 0 && (tag[3] == '>' || tag[3] == ' ')) open.push_back("ol");
    else if (tag.rfind("<ul", 0) == 0 && (tag[3] == '>' || tag[3] == ' ')) open.push_back("ul");
    else if ((tag == "</ol>" || tag == "</ul>") && !open.empty()) open.pop_back();
  }
  std::string out;
  for (const std::string& list : open) out += (out.empty() ? "" : " ") + list;
  return out;
}

// A document record whose content tree holds what the sample leaves out (quotes, code, a rule,
// breaks, words split by marks, Japanese and Arabic text) and a grid section.
Json contentTreeRecord() {
  const char* blocks = R"J([
    {"type":"paragraph","content":[{"type":"text","text":"Hel"},{"type":"text","text":"lo","marks":[{"type":"bold"}]},
      {"type":"text","text":" wor"},{"type":"hardBreak"},{"type":"text","text":"after the break","marks":[{"type":"italic"}]}]},
    {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"quoted wisdom here"}]}]},
    {"type":"codeBlock","attrs":{"language":"cpp"},"content":[{"type":"text","text":"int total = 0;\n\n  return total;"}]},
    {"type":"horizontalRule"},
    {"type":"heading","attrs":{"level":4},"content":[{"type":"text","text":"\u65e5\u672c\u8a9e\u306e\u6587\u66f8"}]},
    {"type":"paragraph","content":[{"type":"text","text":"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"}]},
    {"type":"bulletList","content":[{"type":"listItem","content":[
      {"type":"paragraph","content":[{"type":"text","text":"first point"}]},
      {"type":"paragraph","content":[{"type":"text","text":"its second paragraph"}]}]}]}])J";
  return Json{{"id", "d"},
              {"title", "Tree export"},
              {"body_json", {{"type", "doc"}, {"content", parseJson(blocks)}}},
              {"meta_json", rich_fixtures::budgetGridMeta()}};
}

// The words of the document that are not words of the text read back.
std::vector<std::string> missingWords(const RichDocument& document, const std::string& readBack) {
  RichDocument text;  // the read-back text split the same way as the document
  text.title = readBack;
  const std::vector<std::string> readWords = richDocumentWords(text);
  const std::set<std::string> found(readWords.begin(), readWords.end());
  std::vector<std::string> missing;
  for (const std::string& word : richDocumentWords(document)) {
    if (!found.count(word)) missing.push_back(word);
  }
  return missing;
}

// One conversion of two packages: the sample for the structure, a document built from a content
// tree for every word.
TEST(RichDocx, WordProcessorReadsTheStructureBack) {
  if (!hasTool("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  test::TempDir dir;
  const RichDocument document = sampleDocument();
  const RichDocument fromTree = buildRichDocument(contentTreeRecord());
  test::writeText(dir.file("rich.docx"), buildRichDocxPackage(document, kExportTime));
  test::writeText(dir.file("tree.docx"), buildRichDocxPackage(fromTree, kExportTime));
  const std::string home = dir.path().string();
  const std::string command = "cd '" + home + "' && HOME='" + home + "' soffice --headless -env:UserInstallation=file://" + home +
                              "/profile --convert-to html rich.docx tree.docx > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string html = test::readText(dir.path() / "rich.html");
  const std::string treeHtml = test::readText(dir.path() / "tree.html");
  ASSERT_FALSE(html.empty());
  ASSERT_FALSE(treeHtml.empty());

  // Every word of both documents, Korean, Japanese and Arabic included, is a word of the text
  // read back.
  ASSERT_GT(richDocumentWords(document).size(), 20u);
  ASSERT_GT(richDocumentWords(fromTree).size(), 30u);
  EXPECT_EQ(missingWords(document, htmlText(html)), std::vector<std::string>{}) << html;
  EXPECT_EQ(missingWords(fromTree, htmlText(treeHtml)), std::vector<std::string>{}) << treeHtml;
  EXPECT_NE(treeHtml.find("<h4"), std::string::npos);
  EXPECT_NE(treeHtml.find("<b>lo</b>"), std::string::npos);

  SCOPED_TRACE(html);

  // The title from the core properties, the headings by level, the marks and the link.
  EXPECT_NE(html.find("<title>Quarterly plan</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>Overview</h1>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Goals</h2>"), std::string::npos);
  EXPECT_NE(html.find("<h3>Details</h3>"), std::string::npos);
  EXPECT_NE(html.find("<b>strongword</b>"), std::string::npos);
  EXPECT_NE(html.find("<i>slanted</i>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"https://example.com/a?x=1&amp;y=2\""), std::string::npos);

  // The lists: the ordered one numbered from 3 and going on at 4 after the bullets nested a level
  // deeper inside its first item.
  struct ListCase {
    const char* text;
    const char* lists;   // the list elements open around the text, outermost first
    const char* number;  // the item's number as the list or the item states it; empty for bullets
  };
  for (const ListCase& c : {ListCase{"third item", "ol", "3"}, ListCase{"nested bullet one", "ul ul", ""},
                            ListCase{"nested bullet two", "ul ul", ""}, ListCase{"fourth item", "ol", "4"}}) {
    const std::size_t at = html.find(c.text);
    ASSERT_NE(at, std::string::npos) << c.text;
    EXPECT_EQ(listsOpenAt(html, at), c.lists) << c.text;
    if (*c.number != '\0') {
      const std::string opening = html.substr(html.rfind("<ol", at), at - html.rfind("<ol", at));
      const std::string number = c.number;
      EXPECT_TRUE(opening.find("start=\"" + number + "\"") != std::string::npos ||
                  opening.find("value=\"" + number + "\"") != std::string::npos)
          << c.text << ": " << opening;
    }
  }

  // The table: its header row (repeated on every page) and the two body rows.
  const std::size_t tableAt = html.find("<table");
  ASSERT_NE(tableAt, std::string::npos);
  const std::string tableHtml = html.substr(tableAt, html.find("</table>", tableAt) - tableAt);
  EXPECT_EQ(countOf(tableHtml, "<tr"), 3u);
  const std::size_t head = tableHtml.find("<thead>");
  ASSERT_NE(head, std::string::npos);
  EXPECT_LT(head, tableHtml.find("Name"));
  EXPECT_LT(tableHtml.find("Value"), tableHtml.find("</thead>"));
  EXPECT_GT(tableHtml.find("alpha"), tableHtml.find("</thead>"));

}

}  // namespace
}  // namespace liro
