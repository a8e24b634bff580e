// The DOCX reader: the text of word/document.xml, paragraph by paragraph, read as plain text
// (no XML parser), with the built-in heading styles recognised.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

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

// The concatenated, entity-decoded contents of the w:t elements, white space collapsed. `raw` is
// room for the text before it is collapsed, kept by the caller from one paragraph to the next.
std::string paragraphText(std::string_view paragraph, std::string& raw) {
  raw.clear();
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
    appendBasicEntities(raw, paragraph.substr(contentStart, close - contentStart));
    at = paragraph.find(kTextOpen, close + kTextClose.size());
  }
  return import_text::collapseWhiteSpace(raw);
}

// ---- alternate content ---------------------------------------------------------------------------

constexpr std::string_view kAlternateOpen = "<mc:AlternateContent";
constexpr std::string_view kAlternateClose = "</mc:AlternateContent>";
constexpr std::string_view kChoiceOpen = "<mc:Choice";
constexpr std::string_view kChoiceClose = "</mc:Choice>";
constexpr std::string_view kFallbackOpen = "<mc:Fallback";
constexpr std::string_view kFallbackClose = "</mc:Fallback>";
// Deeper alternate content than this is read whole, every choice and fallback alike.
constexpr std::size_t kMaxAlternateDepth = 64;

// True when xml[at] starts the opening tag `open` (the name ends there) and the tag does not close
// itself. nextTagEnd (start it at 0) keeps the first ">" at or after the positions asked, which
// only grow, or the text's size when there is none.
bool opensElement(std::string_view xml, std::size_t at, std::string_view open, std::size_t& nextTagEnd) {
  if (xml.substr(at, open.size()) != open) return false;
  const std::size_t after = at + open.size();
  if (after >= xml.size()) return false;
  const char c = xml[after];
  if (c != '>' && c != '/' && import_text::whiteSpaceLengthAt(xml, after) == 0) return false;
  if (nextTagEnd < after) nextTagEnd = std::min(xml.find('>', after), xml.size());
  return nextTagEnd < xml.size() && xml[nextTagEnd - 1] != '/';
}

// The end of the element whose opening tag `open` starts at `at`, counting nested elements of the
// same name; the end of the text when it never closes.
std::size_t elementEnd(std::string_view xml, std::size_t at, std::string_view open, std::string_view close,
                       std::size_t& nextTagEnd) {
  std::size_t depth = 0;
  std::size_t pos = at;
  const std::string_view name = open.substr(1);  // without "<": found in the opening and closing tags
  while ((pos = xml.find(name, pos)) != std::string_view::npos) {
    if (pos >= 2 && xml[pos - 1] == '/' && xml[pos - 2] == '<' && xml.substr(pos - 2, close.size()) == close) {
      if (--depth == 0) return pos - 2 + close.size();
    } else if (pos >= 1 && xml[pos - 1] == '<' && opensElement(xml, pos - 1, open, nextTagEnd)) {
      ++depth;
    }
    pos += name.size();
  }
  return xml.size();
}

// The document XML with the alternatives a reader should not see left out: of each
// mc:AlternateContent only its first mc:Choice is kept, or its mc:Fallback when it has no Choice.
// The word processor writes a text box both ways, as a drawing and as a picture, with the same text.
std::string keepChosenAlternatives(std::string_view xml) {
  std::string out;
  out.reserve(xml.size());
  std::vector<bool> chosen;       // per open mc:AlternateContent: a child is already kept
  std::size_t untracked = 0;      // open mc:AlternateContent beyond kMaxAlternateDepth
  std::size_t nextTagEnd = 0;
  std::size_t kept = 0;
  // Each "mc:" that follows "<" or "</" starts a tag of the markup-compatibility namespace.
  std::size_t name = xml.find("mc:", 1);
  while (name != std::string_view::npos) {
    const bool closing = name >= 2 && xml[name - 1] == '/' && xml[name - 2] == '<';
    if (!closing && xml[name - 1] != '<') {
      name = xml.find("mc:", name + 3);
      continue;
    }
    const std::size_t at = closing ? name - 2 : name - 1;
    std::size_t next = name + 3;
    if (opensElement(xml, at, kAlternateOpen, nextTagEnd)) {
      if (chosen.size() < kMaxAlternateDepth && untracked == 0) chosen.push_back(false);
      else ++untracked;
    } else if (xml.substr(at, kAlternateClose.size()) == kAlternateClose) {
      if (untracked > 0) --untracked;
      else if (!chosen.empty()) chosen.pop_back();
    } else if (!chosen.empty() && untracked == 0) {
      const bool choice = opensElement(xml, at, kChoiceOpen, nextTagEnd);
      const bool fallback = !choice && opensElement(xml, at, kFallbackOpen, nextTagEnd);
      if ((choice || fallback) && chosen.back()) {
        // Leave the whole element out.
        const std::size_t end = choice ? elementEnd(xml, at, kChoiceOpen, kChoiceClose, nextTagEnd)
                                       : elementEnd(xml, at, kFallbackOpen, kFallbackClose, nextTagEnd);
        out.append(xml.substr(kept, at - kept));
        kept = end;
        next = end;
      } else if (choice || fallback) {
        chosen.back() = true;
      }
    }
    name = next < xml.size() ? xml.find("mc:", next) : std::string_view::npos;
  }
  out.append(xml.substr(std::min(kept, xml.size())));
  return out;
}

// ---- paragraphs ----------------------------------------------------------------------------------

// Whether the XML holds alternate content and text boxes at all: one quick pass over the rare
// capital "C" of "AlternateContent" and "txbxContent".
void findMarkers(std::string_view xml, bool& alternatives, bool& textBoxes) {
  constexpr std::string_view kAlternate = "AlternateContent";
  constexpr std::string_view kTextBox = "txbxContent";
  alternatives = textBoxes = false;
  std::size_t at = xml.find('C', 4);
  while (at != std::string_view::npos && !(alternatives && textBoxes)) {
    if (!alternatives && at >= 9 && xml.compare(at - 9, kAlternate.size(), kAlternate) == 0) alternatives = true;
    if (!textBoxes && xml.compare(at - 4, kTextBox.size(), kTextBox) == 0) textBoxes = true;
    at = xml.find('C', at + 1);
  }
}

constexpr std::size_t kMaxParagraphDepth = 64;

// The first "</w:p>" at or after `from` (npos when there is none); the paragraphs opened before it
// (and not closed by their own tag) are added to `openings`. One pass over the tags.
std::size_t nextParagraphClose(std::string_view xml, std::size_t from, std::size_t& openings,
                               std::size_t& nextTagEnd) {
  const char* const data = xml.data();
  const std::size_t size = xml.size();
  std::size_t at = xml.find('<', from);
  // Only "<w:p" and "</w:p" are looked at closer; every other tag costs a few byte tests.
  while (at != std::string_view::npos && at + 5 < size) {
    const char* tag = data + at + 1;
    const bool closing = tag[0] == '/';
    if (closing) ++tag;
    if (tag[0] == 'w' && tag[1] == ':' && tag[2] == 'p') {
      const char after = tag[3];
      if (closing) {
        if (after == '>') return at;
      } else if (after != '/' && (after == '>' || static_cast<unsigned char>(after) <= ' ' ||
                                  static_cast<unsigned char>(after) >= 0x80)) {
        if (opensElement(xml, at, kParagraphOpen, nextTagEnd)) ++openings;
      }
    }
    at = xml.find('<', at + 1);
  }
  return at == std::string_view::npos ? at : xml.find(kParagraphClose, at);
}

}  // namespace

ImportAdapterResult extractDocxParagraphs(std::string_view source) {
  bool alternatives = false;
  bool textBoxes = false;  // paragraphs nest only in text boxes
  findMarkers(source, alternatives, textBoxes);
  std::string filtered;
  if (alternatives) filtered = keepChosenAlternatives(source);
  const std::string_view xml = alternatives ? std::string_view(filtered) : source;

  std::vector<ContentNode> blocks;
  std::vector<std::string> headings;
  std::size_t nextTagEnd = 0;
  std::size_t open = 0;  // paragraphs still open at `at`
  std::string raw;
  std::size_t at = xml.find(kParagraphOpen);
  while (at != std::string_view::npos) {
    // A piece runs to the nearest closing tag and pieces never overlap; the search only moves forward.
    std::size_t openings = 0;
    std::size_t from = at;
    if (open == 0) {
      if (textBoxes && opensElement(xml, at, kParagraphOpen, nextTagEnd)) ++openings;
      from += kParagraphOpen.size();
    }
    // Without text boxes no paragraph nests, and each simply runs to its closing tag.
    const std::size_t close =
        textBoxes ? nextParagraphClose(xml, from, openings, nextTagEnd) : xml.find(kParagraphClose, from);
    if (close == std::string_view::npos) break;
    std::string_view paragraph = xml.substr(at, close - at);
    std::string text = paragraphText(paragraph, raw);
    if (!text.empty()) {
      if (int level = headingLevel(paragraph)) {
        blocks.push_back(buildHeading(text, level));
        headings.push_back(std::move(text));
      } else {
        blocks.push_back(buildParagraph(std::move(text)));
      }
    }
    // A paragraph nested in another (a text box's) ends at its own closing tag; the outer
    // paragraph's runs after it, up to the outer closing tag, are read as a paragraph of their own.
    open = std::min(open + openings, kMaxParagraphDepth);
    if (open > 0) --open;
    const std::size_t after = close + kParagraphClose.size();
    at = open > 0 ? after : xml.find(kParagraphOpen, after);
  }
  ImportAdapterResult result;
  const bool empty = blocks.empty();
  result.body = buildDocument(std::move(blocks));
  if (empty) result.body = Json();  // the caller decides what no text means
  result.headings = std::move(headings);
  result.documentType = "docx_document";
  return result;
}

namespace {

// A part's bytes as UTF-8 text: well-formed text is taken as it is, other bytes are decoded.
std::string decodedDocxPart(std::string bytes) {
  std::string decoded;
  const bool asIs = import_text::decodedUtf8View(bytes, decoded).data() == bytes.data();
  return asIs ? std::move(bytes) : std::move(decoded);
}

}  // namespace

std::string readDocxDocumentXml(const ImportAdapterContext& context, std::span<const std::string_view> partNames,
                                std::vector<std::string>* parts) {
  std::string xml;
  try {
    ZipArchive archive(context.file.bytes);
    const ZipEntryInfo* entry = archive.find("word/document.xml");
    if (!entry) {
      failImportAdapter(context, "docx", "DOCX 본문 XML(word/document.xml)을 찾을 수 없습니다.",
                        {"docx_document_xml_missing"}, "DOCX document XML missing.");
    }
    xml = decodedDocxPart(archive.read(*entry));
    if (parts) {
      parts->assign(partNames.size(), std::string());
      for (std::size_t i = 0; i < partNames.size(); ++i) {
        const ZipEntryInfo* part = archive.find(partNames[i]);
        if (!part) continue;
        try {
          (*parts)[i] = decodedDocxPart(archive.read(*part));
        } catch (const ZipReadError&) {
          // A damaged part besides the document is read as if it were not there.
        }
      }
    }
  } catch (const ZipReadError& e) {
    failImportAdapter(context, "docx", std::string("DOCX 압축을 읽을 수 없습니다: ") + e.what(),
                      {"docx_zip_unreadable"}, "DOCX zip could not be read.");
  }
  return xml;
}

void failDocxNoReadableText(const ImportAdapterContext& context) {
  failImportAdapter(context, "docx", "DOCX에서 읽을 수 있는 텍스트를 찾지 못했습니다.", {"docx_no_readable_text"},
                    "DOCX has no readable text.");
}

ImportAdapterResult importDocxFile(const ImportAdapterContext& context) {
  const std::string xml = readDocxDocumentXml(context);
  ImportAdapterResult result = extractDocxParagraphs(xml);
  if (result.body.is_null()) failDocxNoReadableText(context);
  return result;
}

}  // namespace liro
