// The structured reading of DOCX files. The package's parts are read with the XML tokenizer:
// word/styles.xml (style names, basedOn chains, outline levels, numbering and run properties),
// word/numbering.xml (list formats and start numbers), word/_rels/document.xml.rels (link
// targets), word/footnotes.xml and word/endnotes.xml (note texts), then word/document.xml in one
// pass. Paragraphs are gathered run by run and placed once they end: headings by outline level or
// heading style name, list items nested by their level, quote paragraphs in one blockquote,
// monospaced paragraphs joined into one code block; tables become grids of the preview.
//
// Choices where the format leaves room:
//  - outline levels 0-5 (and styles named "heading 1" ... "heading 6", "Title") give heading
//    levels 1-6; outline levels 6-8 and "heading 7" ... "heading 9" are read as paragraphs, like
//    body text (outline level 9);
//  - a heading's marks are its runs' own: what its style sets (bold, a font) is the heading's look;
//  - a tab is read as a space (a tab character in a code block); page and column breaks add
//    nothing, other breaks are line breaks;
//  - a symbol (w:sym) from a symbol font's private-use range has no character of its own and adds
//    nothing;
//  - an empty paragraph adds nothing and ends a quote or code block, but not a list;
//  - list levels past 8 are read as level 8, so lists nest at most nine deep and no nesting bound
//    is ever reached; a list that resumes after other paragraphs continues its numbering;
//  - a list paragraph whose numbering is not defined in numbering.xml is a bullet list item.
//  - a document fails for want of readable text exactly when no run of its body holds text other
//    than white space, as in the plain reading: pictures, equations and symbols alone are not text.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "import/content_builder.h"
#include "import/import_adapters.h"
#include "import/import_text.h"
#include "import/structured_import.h"
#include "import/xml_reader.h"
#include "model/content_tree.h"
#include "model/link_rules.h"

namespace liro {

namespace {

using xml::XmlReader;
using Token = XmlReader::Token;

constexpr std::size_t kMaxStyleChain = 16;      // basedOn steps followed
constexpr std::size_t kMaxNumberingLinks = 8;   // numStyleLink steps followed
constexpr int kMaxListLevel = 8;                // w:ilvl beyond this is read as this
constexpr std::size_t kMaxOpenFields = 64;      // complex fields nested deeper are read as text
// Lists nest at most nine deep (a list and an item each), inside at most one blockquote.
static_assert(2 * (kMaxListLevel + 1) + 1 < kStructuredMaxNesting);

// ---- small readers ---------------------------------------------------------------------------

std::string attrOr(const XmlReader& reader, std::string_view name) {
  const std::string* value = reader.attribute(name);
  return value ? *value : std::string();
}

// An on/off property: on unless its w:val says 0, false or off.
bool onOff(const XmlReader& reader) {
  const std::string* value = reader.attribute("w:val");
  if (!value) return true;
  const std::string lower = toLowerAscii(*value);
  return !(lower == "0" || lower == "false" || lower == "off" || lower == "none");
}

std::optional<long long> parseInteger(std::string_view text) {
  text = import_text::trimView(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<long long> integerAttr(const XmlReader& reader, std::string_view name) {
  const std::string* value = reader.attribute(name);
  return value ? parseInteger(*value) : std::nullopt;
}

bool containsIgnoreCase(std::string_view text, std::string_view lowerNeedle) {
  return import_text::findIgnoreCase(text, lowerNeedle) != std::string_view::npos;
}

// Fonts whose letters all have one width.
bool isMonospaceFont(std::string_view font) {
  static const std::unordered_set<std::string> known{
      "courier",         "courier new",      "consolas",        "menlo",          "monaco",
      "lucida console",  "lucida sans typewriter", "dejavu sans mono", "liberation mono",
      "source code pro", "fira code",        "fira mono",       "roboto mono",    "ubuntu mono",
      "noto mono",       "noto sans mono",   "jetbrains mono",  "cascadia code",  "cascadia mono",
      "inconsolata",     "andale mono",      "sf mono",         "ibm plex mono",  "pt mono",
      "nimbus mono",     "nimbus mono l",    "nimbus mono ps",  "freemono",       "bitstream vera sans mono",
      "everson mono",    "ocr a extended",   "hack",            "monospace",      "space mono"};
  const std::string lower = toLowerAscii(import_text::trimView(font));
  if (known.count(lower)) return true;
  // "Xyz Mono", "Xyz Mono Regular", "Courier 10 Pitch"
  return lower.find("courier") != std::string::npos || lower.ends_with(" mono") ||
         lower.find(" mono ") != std::string::npos;
}

// Text as the tree can hold it: line and paragraph separators become line feeds (white space in
// a paragraph, line ends in code), a lone carriage return too, and the two noncharacters the
// editor takes for frame boundaries become U+FFFD.
void appendSanitized(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out.push_back('\n');
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out.push_back('\n');
      i += 2;
    } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB7 &&
               (static_cast<unsigned char>(text[i + 2]) == 0x90 || static_cast<unsigned char>(text[i + 2]) == 0x91)) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
}

// Only white space (no-break spaces included, as in the plain reading).
bool isBlank(std::string_view text) { return import_text::trimView(text).empty(); }

std::shared_ptr<const LinkMark> makeLink(std::string_view href, std::string_view title) {
  while (!href.empty() && static_cast<unsigned char>(href.front()) <= 0x20) href.remove_prefix(1);
  while (!href.empty() && static_cast<unsigned char>(href.back()) <= 0x20) href.remove_suffix(1);
  if (href.empty() || !isAcceptedLinkHref(toUtf16(href))) return nullptr;
  auto link = std::make_shared<LinkMark>();
  link->href = std::string(href);
  if (!title.empty()) link->title = std::string(title);
  return link;
}

// ---- run properties and styles -----------------------------------------------------------------

struct RunProps {
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> strike;
  std::optional<bool> underline;
  std::optional<std::string> font;  // the font of Latin text

  // Takes what is not set here from a style below.
  void fillFrom(const RunProps& base) {
    if (!bold) bold = base.bold;
    if (!italic) italic = base.italic;
    if (!strike) strike = base.strike;
    if (!underline) underline = base.underline;
    if (!font) font = base.font;
  }
};

// One child of a w:rPr; `characterStyle` receives w:rStyle.
void readRunProperty(const XmlReader& reader, RunProps& props, std::string* characterStyle) {
  const std::string_view name = reader.name();
  if (name == "w:b") {
    props.bold = onOff(reader);
  } else if (name == "w:i") {
    props.italic = onOff(reader);
  } else if (name == "w:strike" || name == "w:dstrike") {
    const bool on = onOff(reader);
    if (on || !props.strike) props.strike = on;
  } else if (name == "w:u") {
    props.underline = onOff(reader);
  } else if (name == "w:rFonts") {
    for (const char* slot : {"w:ascii", "w:hAnsi"}) {
      const std::string* font = reader.attribute(slot);
      if (font && !font->empty() && toLowerAscii(*font) != "inherit") {
        props.font = *font;
        break;
      }
    }
  } else if (name == "w:rStyle" && characterStyle) {
    *characterStyle = attrOr(reader, "w:val");
  }
}

// The marks a run's properties give; unset where they leave it to the style below.
struct RunFlags {
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> strike;
  std::optional<bool> underline;
  std::optional<bool> mono;

  static RunFlags of(const RunProps& props) {
    RunFlags flags{props.bold, props.italic, props.strike, props.underline, std::nullopt};
    if (props.font) flags.mono = isMonospaceFont(*props.font);
    return flags;
  }
  void fillFrom(const RunFlags& base) {
    if (!bold) bold = base.bold;
    if (!italic) italic = base.italic;
    if (!strike) strike = base.strike;
    if (!underline) underline = base.underline;
    if (!mono) mono = base.mono;
  }
};

struct StyleDef {
  std::string type;
  std::string name;
  std::string basedOn;
  std::optional<long long> outlineLevel;
  std::optional<std::string> numId;
  std::optional<long long> ilvl;
  RunProps run;
};

// What a paragraph takes from its style and the styles it is based on.
struct ParagraphStyle {
  int headingLevel = 0;  // 1-6, or 0
  bool quote = false;
  bool codeName = false;
  std::optional<std::string> numId;
  std::optional<long long> ilvl;
  RunFlags run;
};

int headingLevelOfName(std::string_view name) {
  const std::string lower = toLowerAscii(import_text::trimView(name));
  if (lower == "title") return 1;
  if (lower.size() == 9 && lower.starts_with("heading ") && lower[8] >= '1' && lower[8] <= '9') {
    const int level = lower[8] - '0';
    return level <= 6 ? level : 0;
  }
  return -1;  // not a heading name
}

int headingLevelOfOutline(long long outline) { return outline >= 0 && outline <= 5 ? static_cast<int>(outline) + 1 : 0; }

class Styles {
 public:
  void read(std::string_view xml) {
    XmlReader reader(xml);
    std::vector<std::string_view> path;
    StyleDef* current = nullptr;
    for (Token token = reader.next(); token != Token::End; token = reader.next()) {
      if (token == Token::EndElement) {
        if (reader.name() == "w:style") current = nullptr;
        path.pop_back();
        continue;
      }
      if (token != Token::StartElement) continue;
      path.push_back(reader.name());
      const std::string_view name = reader.name();
      const std::string_view parent = path.size() >= 2 ? path[path.size() - 2] : std::string_view();
      if (name == "w:style" && parent == "w:styles") {
        const std::string id = attrOr(reader, "w:styleId");
        auto [it, added] = styles_.try_emplace(id);
        current = added ? &it->second : nullptr;  // the first definition of an id counts
        if (current) {
          current->type = attrOr(reader, "w:type");
          if (current->type.empty()) current->type = "paragraph";
          const std::string isDefault = attrOr(reader, "w:default");
          if (current->type == "paragraph" && defaultParagraph_.empty() &&
              (isDefault == "1" || isDefault == "true" || isDefault == "on")) {
            defaultParagraph_ = id;
          }
        }
        continue;
      }
      if (!current || path.size() < 3) continue;
      if (parent == "w:style") {
        if (name == "w:name") current->name = attrOr(reader, "w:val");
        else if (name == "w:basedOn") current->basedOn = attrOr(reader, "w:val");
      } else if (parent == "w:pPr" && name == "w:outlineLvl") {
        current->outlineLevel = integerAttr(reader, "w:val");
      } else if (parent == "w:numPr" && name == "w:numId") {
        current->numId = attrOr(reader, "w:val");
      } else if (parent == "w:numPr" && name == "w:ilvl") {
        current->ilvl = integerAttr(reader, "w:val");
      } else if (parent == "w:rPr" && path[path.size() - 3] == "w:style") {
        readRunProperty(reader, current->run, nullptr);
      }
    }
  }

  const StyleDef* find(const std::string& id) const {
    auto it = styles_.find(id);
    return it == styles_.end() ? nullptr : &it->second;
  }

  // The paragraph style of that id ("" or an unknown id: the default paragraph style).
  const ParagraphStyle& paragraph(const std::string& id) {
    const std::string& key = find(id) ? id : defaultParagraph_;
    auto it = paragraphs_.find(key);
    if (it != paragraphs_.end()) return it->second;
    ParagraphStyle info;
    RunProps run;
    bool headingDecided = false;
    bool numberingDecided = false;
    for (const StyleDef* style : chain(key)) {
      if (!headingDecided) {
        if (style->outlineLevel) {
          info.headingLevel = headingLevelOfOutline(*style->outlineLevel);
          headingDecided = true;
        } else if (const int level = headingLevelOfName(style->name); level >= 0) {
          info.headingLevel = level;
          headingDecided = true;
        }
      }
      if (containsIgnoreCase(style->name, "quote")) info.quote = true;
      if (containsIgnoreCase(style->name, "code") || containsIgnoreCase(style->name, "preformatted")) {
        info.codeName = true;
      }
      if (!numberingDecided && (style->numId || style->ilvl)) {
        info.numId = style->numId;
        info.ilvl = style->ilvl;
        numberingDecided = style->numId.has_value();
      }
      run.fillFrom(style->run);
    }
    info.run = RunFlags::of(run);
    return paragraphs_.emplace(key, std::move(info)).first->second;
  }

  // The run properties of a character style, with the styles it is based on.
  const RunProps& character(const std::string& id) {
    auto it = characters_.find(id);
    if (it != characters_.end()) return it->second;
    RunProps props;
    for (const StyleDef* style : chain(id)) props.fillFrom(style->run);
    return characters_.emplace(id, std::move(props)).first->second;
  }

 private:
  // The style and those it is based on, nearest first; bounded, and a cycle ends it.
  std::vector<const StyleDef*> chain(const std::string& id) const {
    std::vector<const StyleDef*> out;
    const StyleDef* style = find(id);
    while (style && out.size() < kMaxStyleChain && std::find(out.begin(), out.end(), style) == out.end()) {
      out.push_back(style);
      style = style->basedOn.empty() ? nullptr : find(style->basedOn);
    }
    return out;
  }

  std::unordered_map<std::string, StyleDef> styles_;
  std::string defaultParagraph_;
  std::unordered_map<std::string, ParagraphStyle> paragraphs_;
  std::unordered_map<std::string, RunProps> characters_;
};

// ---- numbering --------------------------------------------------------------------------------

struct LevelDef {
  std::optional<std::string> format;
  std::optional<long long> start;
};

struct AbstractNumbering {
  std::array<LevelDef, kMaxListLevel + 1> levels;
  std::string numStyleLink;
};

struct Numbering {
  std::string abstractId;
  std::array<LevelDef, kMaxListLevel + 1> overrides;  // lvlOverride: startOverride, or a level
};

struct ListFormat {
  bool ordered = false;
  long long start = 1;
  Json type;  // null, or "a", "A", "i", "I"
};

class Numberings {
 public:
  void read(std::string_view xml) {
    XmlReader reader(xml);
    std::vector<std::string_view> path;
    AbstractNumbering* abstract = nullptr;
    Numbering* numbering = nullptr;
    LevelDef* level = nullptr;
    for (Token token = reader.next(); token != Token::End; token = reader.next()) {
      if (token == Token::EndElement) {
        const std::string_view name = reader.name();
        if (name == "w:abstractNum") abstract = nullptr;
        else if (name == "w:num") numbering = nullptr;
        else if (name == "w:lvl" || name == "w:lvlOverride") level = nullptr;
        path.pop_back();
        continue;
      }
      if (token != Token::StartElement) continue;
      path.push_back(reader.name());
      const std::string_view name = reader.name();
      const std::string_view parent = path.size() >= 2 ? path[path.size() - 2] : std::string_view();
      if (name == "w:abstractNum" && parent == "w:numbering") {
        auto [it, added] = abstracts_.try_emplace(attrOr(reader, "w:abstractNumId"));
        abstract = added ? &it->second : nullptr;
      } else if (name == "w:num" && parent == "w:numbering") {
        auto [it, added] = numberings_.try_emplace(attrOr(reader, "w:numId"));
        numbering = added ? &it->second : nullptr;
      } else if (name == "w:abstractNumId" && parent == "w:num" && numbering) {
        numbering->abstractId = attrOr(reader, "w:val");
      } else if (name == "w:numStyleLink" && parent == "w:abstractNum" && abstract) {
        abstract->numStyleLink = attrOr(reader, "w:val");
      } else if (name == "w:lvl" && parent == "w:abstractNum" && abstract) {
        level = levelAt(abstract->levels, reader);
      } else if (name == "w:lvlOverride" && parent == "w:num" && numbering) {
        level = levelAt(numbering->overrides, reader);
      } else if (name == "w:startOverride" && parent == "w:lvlOverride" && level) {
        level->start = integerAttr(reader, "w:val");
      } else if (level && (parent == "w:lvl") && name == "w:numFmt") {
        if (!level->format) level->format = attrOr(reader, "w:val");
      } else if (level && (parent == "w:lvl") && name == "w:start") {
        if (!level->start) level->start = integerAttr(reader, "w:val");
      }
    }
  }

  // The format of a list paragraph's level.
  ListFormat format(const std::string& numId, int ilvl, const Styles& styles) const {
    LevelDef found;
    auto numbering = numberings_.find(numId);
    if (numbering != numberings_.end()) {
      found = numbering->second.overrides[ilvl];
      const AbstractNumbering* abstract = findAbstract(numbering->second.abstractId);
      // A numbering style's list refers through the style to the numbering that defines it.
      for (std::size_t step = 0; abstract && !abstract->numStyleLink.empty() && step < kMaxNumberingLinks; ++step) {
        const StyleDef* style = styles.find(abstract->numStyleLink);
        if (!style || !style->numId) break;
        auto linked = numberings_.find(*style->numId);
        if (linked == numberings_.end()) break;
        const AbstractNumbering* next = findAbstract(linked->second.abstractId);
        if (!next || next == abstract) break;
        abstract = next;
      }
      if (abstract) {
        if (!found.format) found.format = abstract->levels[ilvl].format;
        if (!found.start) found.start = abstract->levels[ilvl].start;
      }
    } else {
      found.format = "bullet";  // no definition: a plain bullet
    }
    ListFormat out;
    const std::string format = found.format ? *found.format : "decimal";
    out.ordered = format != "bullet" && format != "none" && !format.empty();
    out.start = found.start ? std::clamp<long long>(*found.start, 0, 1'000'000'000) : 1;
    out.type = nullptr;
    if (format == "lowerLetter") out.type = "a";
    else if (format == "upperLetter") out.type = "A";
    else if (format == "lowerRoman") out.type = "i";
    else if (format == "upperRoman") out.type = "I";
    return out;
  }

 private:
  static LevelDef* levelAt(std::array<LevelDef, kMaxListLevel + 1>& levels, const XmlReader& reader) {
    const std::optional<long long> ilvl = integerAttr(reader, "w:ilvl");
    if (!ilvl || *ilvl < 0 || *ilvl > kMaxListLevel) return nullptr;
    return &levels[static_cast<std::size_t>(*ilvl)];
  }
  const AbstractNumbering* findAbstract(const std::string& id) const {
    auto it = abstracts_.find(id);
    return it == abstracts_.end() ? nullptr : &it->second;
  }

  std::unordered_map<std::string, AbstractNumbering> abstracts_;
  std::unordered_map<std::string, Numbering> numberings_;
};

// Relationship id → target.
std::unordered_map<std::string, std::string> readRelationships(std::string_view xml) {
  std::unordered_map<std::string, std::string> out;
  XmlReader reader(xml);
  for (Token token = reader.next(); token != Token::End; token = reader.next()) {
    if (token != Token::StartElement || reader.localName() != "Relationship") continue;
    const std::string* id = reader.attribute("Id");
    const std::string* target = reader.attribute("Target");
    if (id && target) out.try_emplace(*id, *target);
  }
  return out;
}

// HYPERLINK "address" \l "anchor" \o "tip" as a field writes it; null for other fields.
std::shared_ptr<const LinkMark> fieldLink(std::string_view instruction) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < instruction.size() && words.size() < 16) {
    while (i < instruction.size() && (instruction[i] == ' ' || instruction[i] == '\t' || instruction[i] == '\n')) ++i;
    if (i >= instruction.size()) break;
    std::string word;
    if (instruction[i] == '"') {
      const std::size_t end = instruction.find('"', i + 1);
      word = std::string(instruction.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
      i = end == std::string_view::npos ? instruction.size() : end + 1;
    } else {
      const std::size_t start = i;
      while (i < instruction.size() && instruction[i] != ' ' && instruction[i] != '\t' && instruction[i] != '\n') ++i;
      word = std::string(instruction.substr(start, i - start));
    }
    words.push_back(std::move(word));
  }
  if (words.empty() || toLowerAscii(words[0]) != "hyperlink") return nullptr;
  std::string address;
  std::string anchor;
  std::string tip;
  for (std::size_t w = 1; w < words.size(); ++w) {
    const std::string& word = words[w];
    if (word.size() == 2 && word[0] == '\\') {
      const char option = static_cast<char>(word[1] | 0x20);
      std::string* into = option == 'l' ? &anchor : option == 'o' ? &tip : nullptr;
      if ((option == 'l' || option == 'o' || option == 't') && w + 1 < words.size()) {
        ++w;
        if (into) *into = words[w];
      }
    } else if (address.empty()) {
      address = word;
    }
  }
  if (!anchor.empty()) address += "#" + anchor;
  return makeLink(address, tip);
}

// ---- what a part's walk gathers ------------------------------------------------------------------

struct Inline {
  enum class Kind : unsigned char { Text, Tab, Break };
  Kind kind = Kind::Text;
  bool plain = false;  // a placeholder or a note's number: no marks, never code
  RunFlags look;  // from the run's own properties and character style
  std::shared_ptr<const LinkMark> link;
  std::string text;
};

struct Block;

struct Paragraph {
  std::string styleId;
  std::optional<long long> outlineLevel;
  std::optional<std::string> numId;
  std::optional<long long> ilvl;
  std::vector<Inline> inlines;
  std::vector<Block> after;  // the blocks of its text boxes, read after it
  // The run being read.
  RunProps run;
  std::string runStyle;
  std::optional<RunFlags> runLook;
};

struct Table {
  std::vector<std::vector<std::string>> rows;
  bool merged = false;
};

struct Block {
  bool isTable = false;
  Paragraph paragraph;
  Table table;
};

// The text of a block: paragraphs' text with white space collapsed, table cells joined by spaces.
void appendPlainText(std::string& out, const Block& block);

void appendWords(std::string& out, std::string_view text) {
  const std::string collapsed = import_text::collapseWhiteSpace(text);
  if (collapsed.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out += collapsed;
}

void appendPlainText(std::string& out, const Block& block) {
  if (block.isTable) {
    for (const auto& row : block.table.rows) {
      for (const auto& cell : row) appendWords(out, cell);
    }
    return;
  }
  std::string raw;
  for (const Inline& item : block.paragraph.inlines) {
    if (item.kind == Inline::Kind::Text) raw += item.text;
    else raw.push_back(' ');
  }
  appendWords(out, raw);
  for (const Block& inner : block.paragraph.after) appendPlainText(out, inner);
}

struct Note {
  std::string text;
  std::vector<std::string> codes;
};

// What the parts share while they are read.
struct DocxContext {
  Styles styles;
  Numberings numberings;
  std::unordered_map<std::string, std::string> relationships;
  std::unordered_map<std::string, Note> footnotes;
  std::unordered_map<std::string, Note> endnotes;
  // Notes in the order they are first referred to, each with its number.
  std::unordered_map<std::string, std::size_t> noteNumbers;  // "f" or "e" and the id
  std::vector<const Note*> notesInOrder;
  std::unordered_set<std::string> comments;
  bool readableText = false;
};

// ---- the walk over a part ----------------------------------------------------------------------

// Walks the body of word/document.xml, or the notes of a notes part, and hands on each top-level
// block as it ends.
class PartWalker {
 public:
  enum class Mode { Body, Notes };

  PartWalker(DocxContext& context, Mode mode, std::vector<std::string>& codes)
      : context_(context), mode_(mode), codes_(&codes), bodyCodes_(&codes) {}

  template <typename OnBlock>
  void walk(std::string_view xml, OnBlock&& onBlock) {
    XmlReader reader(xml);
    reader_ = &reader;
    for (Token token = reader.next(); token != Token::End; token = reader.next()) {
      if (token == Token::StartElement) {
        path_.push_back(reader.name());
        if (skipDepth_ == 0) actions_.push_back(start());
      } else if (token == Token::EndElement) {
        if (skipDepth_ == 0) {
          end(actions_.back(), onBlock);
          actions_.pop_back();
        } else if (path_.size() == skipDepth_) {
          skipDepth_ = 0;
          actions_.pop_back();
        }
        path_.pop_back();
      } else if (token == Token::Text && skipDepth_ == 0) {
        text(reader.text());
      }
    }
    reader_ = nullptr;
  }

  // The note that notes mode is reading, by kind and id.
  std::unordered_map<std::string, Note>* notes = nullptr;

 private:
  enum class Capture { None, RunText, Instruction, Math };
  // What an element's start did, for its end to undo.
  enum class Action : unsigned char { None, Paragraph, Table, Cell, Link, Drawing, Math, Alternate, Note, Capture };

  struct Field {
    std::string instruction;
    bool inInstruction = true;
    bool linked = false;
  };

  struct Drawing {
    std::string alt;
    bool image = false;
  };

  struct TableBuild {
    Table table;
    std::string cell;
    bool inCell = false;
    long long span = 1;
    std::size_t cells = 0;
  };

  std::string_view parent(std::size_t up = 1) const {
    return path_.size() > up ? path_[path_.size() - 1 - up] : std::string_view();
  }

  Paragraph* paragraph() { return paragraphs_.empty() ? nullptr : &paragraphs_.back(); }

  std::shared_ptr<const LinkMark> currentLink() const { return links_.empty() ? nullptr : links_.back(); }

  void skip() { skipDepth_ = path_.size(); }

  void addCode(const char* code) { codes_->push_back(code); }

  const RunFlags& runLook(Paragraph& p) {
    if (!p.runLook) {
      RunProps props = p.run;
      if (!p.runStyle.empty()) props.fillFrom(context_.styles.character(p.runStyle));
      p.runLook = RunFlags::of(props);
    }
    return *p.runLook;
  }

  void addInline(Inline::Kind kind, std::string_view text, bool plain) {
    Paragraph* p = paragraph();
    if (!p) return;
    Inline item;
    item.kind = kind;
    item.plain = plain;
    if (!plain) item.look = runLook(*p);
    item.link = currentLink();
    appendSanitized(item.text, text);
    p->inlines.push_back(std::move(item));
  }

  void addPlaceholder(std::string_view alt) {
    const std::string collapsed = import_text::collapseWhiteSpace(alt);
    addInline(Inline::Kind::Text, collapsed.empty() ? std::string("[Image]") : "[Image: " + collapsed + "]", true);
    addCode(kCodeImagePlaceholder);
  }

  Action start() {
    const XmlReader& r = *reader_;
    const std::string_view name = r.name();
    const std::string_view up = parent();
    Paragraph* p = paragraph();
    if (name == "w:p") {
      paragraphs_.emplace_back();
      frames_.push_back('p');
      return Action::Paragraph;
    }
    if (name == "w:t" || name == "w:instrText" || name == "m:t") {
      if (name == "w:t" && up == "w:r") capture_ = Capture::RunText;
      else if (name == "m:t" && mathDepth_ > 0) capture_ = Capture::Math;
      else if (name == "w:instrText" && !fields_.empty() && fields_.back().inInstruction) capture_ = Capture::Instruction;
      else return Action::None;
      pending_.clear();
      return Action::Capture;
    }
    if (name == "w:r") {
      if (p) {
        p->run = RunProps();
        p->runStyle.clear();
        p->runLook.reset();
      }
    } else if (name == "w:r") {
      if (p) {
        p->run = RunProps();
        p->runStyle.clear();
        p->runLook.reset();
      }
    } else if (up == "w:rPr" && parent(2) == "w:r") {
      if (p) {
        readRunProperty(r, p->run, &p->runStyle);
        p->runLook.reset();
      }
    } else if (name == "w:pStyle" && up == "w:pPr") {
      if (p) p->styleId = attrOr(r, "w:val");
    } else if (name == "w:outlineLvl" && up == "w:pPr") {
      if (p) p->outlineLevel = integerAttr(r, "w:val");
    } else if (name == "w:numId" && up == "w:numPr" && parent(2) == "w:pPr") {
      if (p) p->numId = attrOr(r, "w:val");
    } else if (name == "w:ilvl" && up == "w:numPr" && parent(2) == "w:pPr") {
      if (p) p->ilvl = integerAttr(r, "w:val");
    } else if (name == "w:tab" || name == "w:ptab") {
      if (up == "w:r") addInline(Inline::Kind::Tab, {}, false);
    } else if (name == "w:br" || name == "w:cr") {
      const std::string type = attrOr(r, "w:type");
      if (up == "w:r" && type != "page" && type != "column") addInline(Inline::Kind::Break, {}, false);
    } else if (name == "w:noBreakHyphen") {
      if (up == "w:r") addInline(Inline::Kind::Text, "-", false);
    } else if (name == "w:sym") {
      symbol(r);
    } else if (name == "w:fldChar") {
      fieldChar(attrOr(r, "w:fldCharType"));
    } else if (name == "w:fldSimple") {
      const std::string* instruction = r.attribute("w:instr");
      auto link = instruction ? fieldLink(*instruction) : nullptr;
      links_.push_back(link ? link : currentLink());
      return Action::Link;
    } else if (name == "w:hyperlink") {
      links_.push_back(hyperlink(r));
      return Action::Link;
    } else if (name == "w:footnoteReference" || name == "w:endnoteReference") {
      noteReference(name == "w:footnoteReference", attrOr(r, "w:id"));
    } else if (name == "w:commentReference" || name == "w:commentRangeStart") {
      if (context_.comments.insert(attrOr(r, "w:id")).second) addCode(kCodeCommentDropped);
    } else if (name == "w:drawing") {
      drawings_.emplace_back();
      return Action::Drawing;
    } else if (name == "wp:docPr") {
      if (!drawings_.empty()) {
        const std::string* descr = r.attribute("descr");
        const std::string* title = r.attribute("title");
        drawings_.back().alt = descr && !isBlank(*descr) ? *descr : title ? *title : std::string();
      }
    } else if (name == "pic:pic" || name == "a:blip") {
      if (!drawings_.empty()) drawings_.back().image = true;
    } else if (name == "v:shape") {
      shapeAlt_ = attrOr(r, "alt");
    } else if (name == "v:imagedata") {
      const std::string* title = r.attribute("o:title");
      addPlaceholder(title && !isBlank(*title) ? *title : shapeAlt_);
    } else if (name == "m:oMath") {
      if (mathDepth_++ == 0) math_.clear();
      return Action::Math;
    } else if (name == "mc:AlternateContent") {
      alternates_.push_back(false);
      return Action::Alternate;
    } else if ((name == "mc:Choice" || name == "mc:Fallback") && up == "mc:AlternateContent") {
      // Of the alternatives, the first is read: the others hold the same content again.
      if (alternates_.empty() || alternates_.back()) skip();
      else alternates_.back() = true;
    } else if (name == "w:del" || name == "w:moveFrom" || name == "w:sectPr" || name == "w:delText" ||
               name == "w:pPrChange" || name == "w:rPrChange") {
      skip();  // deleted text and settings: nothing to read
    } else if (name == "w:tbl") {
      tables_.emplace_back();
      frames_.push_back('t');
      return Action::Table;
    } else if (name == "w:tr" && up == "w:tbl") {
      if (!tables_.empty()) tables_.back().table.rows.emplace_back();
    } else if (name == "w:tc" && up == "w:tr") {
      if (!tables_.empty()) {
        TableBuild& t = tables_.back();
        t.inCell = true;
        t.cell.clear();
        t.span = 1;
        return Action::Cell;
      }
    } else if (name == "w:gridSpan" && up == "w:tcPr") {
      if (!tables_.empty()) {
        const long long span = integerAttr(r, "w:val").value_or(1);
        tables_.back().span = std::max<long long>(span, 1);
      }
    } else if ((name == "w:vMerge" || name == "w:hMerge") && up == "w:tcPr") {
      // A continuing cell of a merge: its position stays, empty.
      const std::string value = attrOr(r, "w:val");
      if (!tables_.empty() && value != "restart") tables_.back().table.merged = true;
    } else if ((name == "w:footnote" || name == "w:endnote") && mode_ == Mode::Notes &&
               (up == "w:footnotes" || up == "w:endnotes")) {
      const std::string type = attrOr(r, "w:type");
      if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice" || !notes) {
        skip();
      } else {
        auto [it, added] = notes->try_emplace(attrOr(r, "w:id"));
        if (!added) {
          skip();
        } else {
          note_ = &it->second;
          codes_ = &note_->codes;
          return Action::Note;
        }
      }
    }
    return Action::None;
  }

  template <typename OnBlock>
  void end(Action action, OnBlock& onBlock) {
    switch (action) {
      case Action::None: break;
      case Action::Capture: endCapture(); break;
      case Action::Paragraph: {
        Block block;
        block.paragraph = std::move(paragraphs_.back());
        paragraphs_.pop_back();
        frames_.pop_back();
        deliver(std::move(block), onBlock);
        break;
      }
      case Action::Link: links_.pop_back(); break;
      case Action::Drawing: {
        const Drawing drawing = std::move(drawings_.back());
        drawings_.pop_back();
        if (drawing.image) addPlaceholder(drawing.alt);
        break;
      }
      case Action::Math:
        if (--mathDepth_ == 0) {
          addInline(Inline::Kind::Text, math_, true);
          addCode(kCodeEquationAsText);
          math_.clear();
        }
        break;
      case Action::Alternate: alternates_.pop_back(); break;
      case Action::Cell: endCell(); break;
      case Action::Table: {
        Block block;
        block.isTable = true;
        TableBuild& t = tables_.back();
        if (t.inCell) endCell();
        block.table = std::move(t.table);
        tables_.pop_back();
        frames_.pop_back();
        deliver(std::move(block), onBlock);
        break;
      }
      case Action::Note:
        note_ = nullptr;
        codes_ = bodyCodes_;
        break;
    }
  }

  void endCapture() {
    if (capture_ == Capture::RunText) {
      if (!isBlank(pending_) && mode_ == Mode::Body) context_.readableText = true;
      addInline(Inline::Kind::Text, pending_, false);
    }
    pending_.clear();
    capture_ = Capture::None;
  }

  void text(const std::string& value) {
    switch (capture_) {
      case Capture::RunText: pending_ += value; break;
      case Capture::Instruction:
        if (!fields_.empty() && fields_.back().instruction.size() < 4096) fields_.back().instruction += value;
        break;
      case Capture::Math: math_ += value; break;
      case Capture::None: break;
    }
  }

  void endCell() {
    if (tables_.empty()) return;  // a cell outside any table
    TableBuild& t = tables_.back();
    if (!t.inCell) return;
    t.inCell = false;
    if (t.table.rows.empty()) t.table.rows.emplace_back();
    auto& row = t.table.rows.back();
    row.push_back(std::move(t.cell));
    ++t.cells;
    // A cell spanning several columns: its text in the first, the others empty. Past the cells a
    // grid can hold the table is a summary line, so the padding stops there.
    if (t.span > 1) {
      t.table.merged = true;
      for (long long i = 1; i < t.span && t.cells <= kStructuredMaxGridCells; ++i) {
        row.emplace_back();
        ++t.cells;
      }
    }
    t.cell.clear();
    t.span = 1;
  }

  template <typename OnBlock>
  void deliver(Block&& block, OnBlock& onBlock) {
    if (frames_.empty()) {
      if (mode_ == Mode::Notes) {
        if (note_) appendPlainText(note_->text, block);
      } else {
        onBlock(std::move(block));
      }
    } else if (frames_.back() == 'p') {
      paragraphs_.back().after.push_back(std::move(block));
    } else {
      // A cell's paragraphs, and the tables nested in it, join the cell's text.
      TableBuild& t = tables_.back();
      appendPlainText(t.cell, block);
    }
  }

  void symbol(const XmlReader& r) {
    if (parent() != "w:r") return;
    const std::string code = attrOr(r, "w:char");
    if (code.empty() || code.size() > 6) return;
    long cp = 0;
    for (char c : code) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      if (digit < 0) return;
      cp = cp * 16 + digit;
    }
    // A symbol font's characters are in the private-use range and stand for nothing there.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xF8FF) || cp > 0x10FFFF) return;
    std::string text;
    appendCodePoint(text, static_cast<char32_t>(cp));
    addInline(Inline::Kind::Text, text, false);
  }

  void fieldChar(const std::string& type) {
    if (type == "begin") {
      if (fields_.size() < kMaxOpenFields) fields_.emplace_back();
      else ++fieldOverflow_;
    } else if (type == "separate") {
      if (fieldOverflow_ > 0 || fields_.empty() || !fields_.back().inInstruction) return;
      Field& field = fields_.back();
      field.inInstruction = false;
      if (auto link = fieldLink(field.instruction)) {
        links_.push_back(std::move(link));
        field.linked = true;
      }
    } else if (type == "end") {
      if (fieldOverflow_ > 0) {
        --fieldOverflow_;
      } else if (!fields_.empty()) {
        if (fields_.back().linked && !links_.empty()) links_.pop_back();
        fields_.pop_back();
      }
    }
  }

  std::shared_ptr<const LinkMark> hyperlink(const XmlReader& r) {
    const std::string* id = r.attribute("r:id");
    const std::string* anchor = r.attribute("w:anchor");
    const std::string* tooltip = r.attribute("w:tooltip");
    std::string href;
    if (id) {
      auto it = context_.relationships.find(*id);
      if (it != context_.relationships.end()) href = it->second;
    }
    if (anchor && !anchor->empty() && href.find('#') == std::string::npos) href += "#" + *anchor;
    return makeLink(href, tooltip ? std::string_view(*tooltip) : std::string_view());
  }

  void noteReference(bool footnote, const std::string& id) {
    if (mode_ != Mode::Body || parent() != "w:r") return;
    auto& notes = footnote ? context_.footnotes : context_.endnotes;
    auto found = notes.find(id);
    if (found == notes.end()) return;  // a reference to no note adds nothing
    auto [it, added] = context_.noteNumbers.try_emplace((footnote ? "f" : "e") + id, context_.notesInOrder.size() + 1);
    if (added) {
      context_.notesInOrder.push_back(&found->second);
      for (const auto& code : found->second.codes) codes_->push_back(code);
    }
    addInline(Inline::Kind::Text, "[" + std::to_string(it->second) + "]", true);
  }

  DocxContext& context_;
  Mode mode_;
  std::vector<std::string>* codes_;
  std::vector<std::string>* bodyCodes_;
  const XmlReader* reader_ = nullptr;
  std::vector<std::string_view> path_;
  std::vector<Action> actions_;  // per open element, while not skipping
  std::size_t skipDepth_ = 0;
  std::vector<Paragraph> paragraphs_;
  std::vector<TableBuild> tables_;
  std::vector<char> frames_;  // 'p' and 't', innermost last
  std::vector<std::shared_ptr<const LinkMark>> links_;
  std::vector<Field> fields_;
  std::size_t fieldOverflow_ = 0;
  std::vector<bool> alternates_;
  std::vector<Drawing> drawings_;
  std::string shapeAlt_;
  std::size_t mathDepth_ = 0;
  std::string math_;
  Capture capture_ = Capture::None;
  std::string pending_;
  Note* note_ = nullptr;
};

// ---- placing the blocks --------------------------------------------------------------------------

class BodyWriter {
 public:
  BodyWriter(DocxContext& context, StructuredTables& tables, std::vector<std::string>& codes)
      : context_(context), tables_(tables), codes_(codes) {}

  void block(const Block& block) {
    if (block.isTable) {
      table(block.table);
    } else {
      paragraph(block.paragraph);
      for (const Block& inner : block.paragraph.after) this->block(inner);
    }
  }

  Json finish() {
    closeAll();
    if (!context_.notesInOrder.empty()) {
      builder_.addBlock(contentBlockNode("horizontalRule", Json(), Json::array()));
      builder_.openTextblock("paragraph", Json());
      builder_.marks.bold = true;
      builder_.text("Notes");
      builder_.marks = ContentMarks();
      builder_.closeTextblock(true);
      Json attrs = Json::object();
      attrs["start"] = 1;
      attrs["type"] = nullptr;
      builder_.pushContainer("orderedList", std::move(attrs));
      for (const Note* note : context_.notesInOrder) {
        builder_.pushContainer("listItem", Json());
        const std::size_t id = builder_.openTextblock("paragraph", Json());
        builder_.text(note->text);
        builder_.closeOwnTextblock(id);
        builder_.popContainer();
      }
      builder_.popContainer();
    }
    return builder_.finish();
  }

 private:
  struct OpenList {
    int level;
    std::string numId;
    bool ordered;
  };

  static bool hasVisibleText(const Paragraph& p) {
    for (const Inline& item : p.inlines) {
      if (item.kind == Inline::Kind::Text && !isBlank(item.text)) return true;
    }
    return false;
  }

  // Monospaced throughout: every run with text is set in a monospaced font.
  static bool isCode(const Paragraph& p, const ParagraphStyle& style) {
    if (style.codeName) return true;
    bool any = false;
    for (const Inline& item : p.inlines) {
      if (item.kind != Inline::Kind::Text || item.plain || isBlank(item.text)) continue;
      if (!item.look.mono.value_or(style.run.mono.value_or(false))) return false;
      any = true;
    }
    return any || (!hasVisibleText(p) && style.run.mono.value_or(false));
  }

  void paragraph(const Paragraph& p) {
    const ParagraphStyle& style = context_.styles.paragraph(p.styleId);
    int level = style.headingLevel;
    if (p.outlineLevel) level = headingLevelOfOutline(*p.outlineLevel);
    const bool visible = hasVisibleText(p) || std::any_of(p.inlines.begin(), p.inlines.end(), [](const Inline& i) {
                           return i.kind == Inline::Kind::Text && i.plain;
                         });
    std::optional<std::string> numId = p.numId ? p.numId : style.numId;
    if (numId && (*numId == "0" || numId->empty())) numId.reset();
    if (level > 0 && visible) {
      closeAll();
      Json attrs = Json::object();
      attrs["level"] = level;
      const std::size_t id = builder_.openTextblock("heading", attrs);
      // A heading's look is its style's: only the runs' own marks are kept.
      writeInlines(p, RunFlags());
      builder_.closeOwnTextblock(id);
      return;
    }
    if (numId && visible) {
      closeCode();
      closeQuote();
      listItem(*numId, static_cast<int>(std::clamp<long long>(p.ilvl ? *p.ilvl : style.ilvl.value_or(0), 0, kMaxListLevel)));
      const std::size_t id = builder_.openTextblock("paragraph", Json());
      writeInlines(p, style.run);
      builder_.closeOwnTextblock(id);
      return;
    }
    // An empty line goes on an open code block; it starts none.
    if (isCode(p, style) && (visible || code_)) {
      closeQuote();
      closeLists();
      if (code_) codeText_.push_back('\n');
      code_ = true;
      for (const Inline& item : p.inlines) {
        if (item.kind == Inline::Kind::Text) codeText_ += item.text;
        else codeText_.push_back(item.kind == Inline::Kind::Tab ? '\t' : '\n');
      }
      return;
    }
    if (!visible) {
      // An empty paragraph ends a quote or a code block; a list goes on after it.
      closeCode();
      closeQuote();
      return;
    }
    closeCode();
    if (style.quote) {
      closeLists();
      if (!quote_) {
        builder_.pushContainer("blockquote", Json());
        quote_ = true;
      }
    } else {
      closeQuote();
      closeLists();
    }
    const std::size_t id = builder_.openTextblock("paragraph", Json());
    writeInlines(p, style.run);
    builder_.closeOwnTextblock(id);
  }

  // The runs with their marks; what a run leaves unset it takes from `paragraphStyle`.
  void writeInlines(const Paragraph& p, const RunFlags& paragraphStyle) {
    for (const Inline& item : p.inlines) {
      ContentMarks marks;
      if (!item.plain) {
        RunFlags look = item.look;
        look.fillFrom(paragraphStyle);
        marks.bold = look.bold.value_or(false);
        marks.italic = look.italic.value_or(false);
        marks.strike = look.strike.value_or(false);
        marks.underline = look.underline.value_or(false);
        marks.code = look.mono.value_or(false);
      }
      marks.link = item.link;
      builder_.marks = std::move(marks);
      switch (item.kind) {
        case Inline::Kind::Text: builder_.text(item.text); break;
        case Inline::Kind::Tab: builder_.text(" "); break;
        case Inline::Kind::Break: builder_.hardBreak(); break;
      }
    }
    builder_.marks = ContentMarks();
  }

  void listItem(const std::string& numId, int level) {
    while (!lists_.empty() && lists_.back().level > level) popList();
    const ListFormat format = context_.numberings.format(numId, level, context_.styles);
    auto& counters = counters_[numId];
    if (!lists_.empty() && lists_.back().level == level && lists_.back().numId == numId &&
        lists_.back().ordered == format.ordered) {
      builder_.popContainer();  // the previous item
    } else {
      if (!lists_.empty() && lists_.back().level == level) popList();
      Json attrs;
      if (format.ordered) {
        attrs = Json::object();
        // A list that resumes after other paragraphs goes on counting.
        attrs["start"] = format.start + counters[static_cast<std::size_t>(level)];
        attrs["type"] = format.type;
      }
      builder_.pushContainer(format.ordered ? "orderedList" : "bulletList", std::move(attrs));
      lists_.push_back({level, numId, format.ordered});
    }
    ++counters[static_cast<std::size_t>(level)];
    for (std::size_t deeper = static_cast<std::size_t>(level) + 1; deeper < counters.size(); ++deeper) counters[deeper] = 0;
    builder_.pushContainer("listItem", Json());
  }

  void popList() {
    builder_.popContainer();  // the item
    builder_.popContainer();  // the list
    lists_.pop_back();
  }

  void closeLists() {
    while (!lists_.empty()) popList();
  }

  void closeQuote() {
    if (!quote_) return;
    builder_.popContainer();
    quote_ = false;
  }

  void closeCode() {
    if (!code_) return;
    // Empty lines that end the block draw nothing.
    while (!codeText_.empty() && codeText_.back() == '\n') codeText_.pop_back();
    builder_.addBlock(content_tree::codeBlockNode(nullptr, codeText_));
    codeText_.clear();
    code_ = false;
  }

  void closeAll() {
    closeCode();
    closeQuote();
    closeLists();
  }

  void table(const Table& table) {
    closeAll();
    const std::string summary = tables_.add(table.rows);
    if (table.merged && !summary.empty()) codes_.push_back(kCodeMergedCells);
    if (summary.empty()) return;
    const std::size_t id = builder_.openTextblock("paragraph", Json());
    builder_.text(summary);
    builder_.closeOwnTextblock(id);
  }

  DocxContext& context_;
  StructuredTables& tables_;
  std::vector<std::string>& codes_;
  ContentBuilder builder_;
  std::vector<OpenList> lists_;
  std::unordered_map<std::string, std::array<long long, kMaxListLevel + 1>> counters_;
  bool quote_ = false;
  bool code_ = false;
  std::string codeText_;
};

}  // namespace

ImportAdapterResult readStructuredDocx(const ImportAdapterContext& context) {
  static constexpr std::string_view kParts[] = {"word/styles.xml", "word/numbering.xml",
                                                "word/_rels/document.xml.rels", "word/footnotes.xml",
                                                "word/endnotes.xml"};
  std::vector<std::string> parts;
  const std::string documentXml = readDocxDocumentXml(context, kParts, &parts);

  DocxContext docx;
  docx.styles.read(parts[0]);
  docx.numberings.read(parts[1]);
  docx.relationships = readRelationships(parts[2]);

  ImportAdapterResult result;
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<std::string> unused;
    PartWalker notes(docx, PartWalker::Mode::Notes, unused);
    notes.notes = kind == 0 ? &docx.footnotes : &docx.endnotes;
    notes.walk(parts[3 + kind], [](Block&&) {});
  }

  StructuredTables tables(context.importedAt, "docx_table");
  BodyWriter writer(docx, tables, result.unsupported);
  PartWalker body(docx, PartWalker::Mode::Body, result.unsupported);
  body.walk(documentXml, [&](Block&& block) { writer.block(block); });
  if (!docx.readableText) failDocxNoReadableText(context);

  result.body = writer.finish();
  tables.finishInto(result);
  result.documentType = "docx_document";
  return result;
}

}  // namespace liro
