/*
 * Writes a flat RichDocument as the XML parts of a Word document and packs them into a zip
 * package. buildRichDocxPackage gets the main part and its relationships together from
 * richDocxBody, since links receive their ids while BodyWriter writes the text, and adds the other
 * parts around them. Lists are tied to the numbering part by number only: the body and
 * richDocxNumberingXml each build a ListTable from the same document and so reach the same ids.
 * Styles are tied by name, so an id used in the body has to be defined in richDocxStylesXml.
 */
#include "export/rich_docx.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/text.h"

namespace liro {
namespace {

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// A prefix only: the writer adds the last word, such as styles or hyperlink, to get the full
// relationship type.
constexpr const char* kRelationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Page geometry in twentieths of a point: A4 with one-inch margins, as the quick DOCX export.
constexpr int kPageWidth = 11906;
constexpr int kPageHeight = 16838;
constexpr int kMargin = 1440;
// Comes to 11906 - 2 * 1440 = 9026, the width tables are fitted into.
constexpr int kTextWidth = kPageWidth - 2 * kMargin;
// Indentation: each list level moves the text by kListIndent, the marker hangs kHanging before
// the text; each quote level moves everything by kQuoteIndent. A deep nesting stops moving at
// kMaxIndent so some width is left for the text.
constexpr int kListIndent = 720;
// A first-level item has its text at 720 and its marker at 720 - 360 = 360.
constexpr int kHanging = 360;
constexpr int kQuoteIndent = 567;
// Equal to kLevels * kListIndent, 9 * 720, so lists alone reach the cap just at the deepest level
// and the indents in the numbering part agree with containerIndent there too.
constexpr int kMaxIndent = 6480;
constexpr int kLevels = 9;

void appendInt(std::string& out, std::int64_t value) { out += std::to_string(value); }

// The left indentation of a block inside that many quotes and list items.
int containerIndent(int quoteDepth, int listDepth) {
  // One quote and two list items give 567 + 2 * 720 = 2007. The sum is formed in 64 bits because
  // the quote depth has no bound here.
  const std::int64_t indent = static_cast<std::int64_t>(quoteDepth) * kQuoteIndent +
                              static_cast<std::int64_t>(std::min(listDepth, kLevels)) * kListIndent;
  return static_cast<int>(std::min<std::int64_t>(kMaxIndent, indent));
}

void appendAttribute(std::string& out, const char* name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendRichDocxEscaped(out, value, true);
  out += '"';
}

// ---------------------------------------------------------------------------------------------
// Lists: what kind each list is, its first number and the level its items sit at.

struct ListInfo {
  // The defaults describe a bulleted list and stay in place for an id that no block in the
  // document mentions.
  bool ordered = false;
  std::int64_t start = 1;
  int level = 0;
  bool seen = false;
};

// Maps list ids to numbering instance ids. Ids from 1 to listCount sit in lists_ by position; any
// other id gets a slot in extra_ in order of first appearance. With a listCount of 2, an item with
// list id 9 gets instance 3, so the instance ids have no gaps.
class ListTable {
 public:
  explicit ListTable(const RichDocument& document) {
    const std::int64_t count = std::max<std::int64_t>(0, document.listCount);
    lists_.resize(static_cast<std::size_t>(count));
    for (const RichBlock& block : document.blocks) {
      // Quotes do not add to the depth: an item in a quote in a top-level item is at level 1,
      // counting from 0.
      int depth = 0;
      for (const RichContainer& container : block.containers) {
        if (container.kind != RichContainer::Kind::ListItem) continue;
        // The reference may dangle once another id is added to extra_, so it is fetched anew for
        // each container.
        ListInfo& info = infoFor(container.listId);
        if (!info.seen) {
          info.seen = true;
          info.ordered = container.ordered;
          info.start = container.listStart;
          info.level = std::min(depth, kLevels - 1);
        }
        ++depth;
      }
    }
  }

  // The numbering instance of a list: its id when within 1..listCount, otherwise one after them.
  int numIdOf(std::int64_t listId) const {
    if (listId >= 1 && listId <= static_cast<std::int64_t>(lists_.size())) return static_cast<int>(listId);
    const auto found = extraIndex_.find(listId);
    // Zero marks an id the constructor did not meet; writeParagraphProperties then writes no
    // numbering.
    return found == extraIndex_.end() ? 0 : static_cast<int>(lists_.size() + found->second + 1);
  }

  std::size_t size() const { return lists_.size() + extra_.size(); }
  // By numbering instance id, from 1.
  const ListInfo& byNumId(std::size_t numId) const {
    return numId <= lists_.size() ? lists_[numId - 1] : extra_[numId - lists_.size() - 1];
  }

 private:
  ListInfo& infoFor(std::int64_t listId) {
    if (listId >= 1 && listId <= static_cast<std::int64_t>(lists_.size())) return lists_[static_cast<std::size_t>(listId - 1)];
    const auto [it, added] = extraIndex_.emplace(listId, extra_.size());
    if (added) extra_.emplace_back();
    return extra_[it->second];
  }

  std::vector<ListInfo> lists_;
  std::vector<ListInfo> extra_;
  std::unordered_map<std::int64_t, std::size_t> extraIndex_;
};

constexpr int kBulletAbstractId = 1;
constexpr int kOrderedAbstractId = 2;

// ---------------------------------------------------------------------------------------------
// The main document part.

class BodyWriter {
 public:
  // Keeps references to the document and the output, so both must outlive the writer. Text is
  // appended after whatever the caller has already put in out.
  BodyWriter(const RichDocument& document, std::string& out) : document_(document), lists_(document), out_(out) {}

  void write() {
    const std::size_t bodyStart = out_.size();
    if (!document_.title.empty()) {
      out_ += "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr>";
      RichRun title;
      title.text = document_.title;
      appendRun(title, false);
      out_ += "</w:p>";
    }
    const std::size_t count = document_.blocks.size();
    for (std::size_t i = 0; i < count; ++i) {
      const RichBlock& block = document_.blocks[i];
      switch (block.kind) {
        case RichBlock::Kind::Paragraph:
        case RichBlock::Kind::Heading: writeTextBlock(block); break;
        case RichBlock::Kind::CodeBlock: writeCodeBlock(block); break;
        case RichBlock::Kind::Rule: writeRule(block); break;
        case RichBlock::Kind::Table:
          if (writeTable(block)) {
            // Two tables in a row would run together into one, and the body should end with a
            // paragraph: an empty one follows a table in both cases.
            const bool nextIsTable = i + 1 < count && document_.blocks[i + 1].kind == RichBlock::Kind::Table;
            if (nextIsTable || i + 1 == count) out_ += "<w:p/>";
          }
          break;
      }
    }
    // A body holds at least one paragraph.
    if (out_.size() == bodyStart) out_ += "<w:p/>";
  }

  // Must be called after write, which fills hrefs_; before that only the three fixed relationships
  // would be listed.
  std::string relationshipsXml() const {
    std::string xml;
    xml.reserve(512 + hrefs_.size() * 160);
    xml += kXmlDeclaration;
    xml += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    xml += "<Relationship Id=\"rId1\" Type=\"";
    xml += kRelationshipType;
    xml += "styles\" Target=\"styles.xml\"/>";
    xml += "<Relationship Id=\"rId2\" Type=\"";
    xml += kRelationshipType;
    xml += "numbering\" Target=\"numbering.xml\"/>";
    xml += "<Relationship Id=\"rId3\" Type=\"";
    xml += kRelationshipType;
    xml += "settings\" Target=\"settings.xml\"/>";
    for (std::size_t i = 0; i < hrefs_.size(); ++i) {
      xml += "<Relationship Id=\"rId";
      // Worked out from the position, to match the ids given out by relationshipFor: the first
      // address is rId4, the second rId5.
      appendInt(xml, static_cast<std::int64_t>(i + kFirstLinkRelationship));
      xml += "\" Type=\"";
      xml += kRelationshipType;
      xml += "hyperlink\"";
      appendAttribute(xml, "Target", hrefs_[i]);
      xml += " TargetMode=\"External\"/>";
    }
    xml += "</Relationships>";
    return xml;
  }

 private:
  // Ids 1 to 3 are taken by styles, numbering and settings above; one more fixed relationship
  // would have to raise this number.
  static constexpr std::size_t kFirstLinkRelationship = 4;

  // The paragraph properties every block shares: its style, the list marker when the block
  // carries it, the quote bar, the bottom border of a rule and the indentation of its containers.
  struct ParagraphShape {
    const char* style = nullptr;  // a style id, or none for Normal
    int headingLevel = 0;
    bool rule = false;
  };

  // The elements come out in the order the schema fixes for paragraph properties: style,
  // numbering, borders, direction, indentation. Word may refuse a file that has them in another
  // order. A block written as several paragraphs passes allowMarker as false after the first, so
  // that its marker shows once.
  void writeParagraphProperties(const RichBlock& block, const ParagraphShape& shape, bool allowMarker) {
    const RichContainer* item = block.listItem();
    const int listDepth = block.listDepth();
    const int quoteDepth = block.quoteDepth();
    const bool marker = allowMarker && item != nullptr && item->markerHere;
    // Depth 1 is level 0, and depths past nine stay at level 8. This has to agree with the level
    // ListTable notes, since the start override applies to that level only.
    const int level = std::clamp(listDepth - 1, 0, kLevels - 1);
    const std::size_t start = out_.size();
    out_ += "<w:pPr>";
    if (shape.style != nullptr) {
      out_ += "<w:pStyle w:val=\"";
      out_ += shape.style;
      out_ += "\"/>";
    }
    if (marker) {
      const int numId = lists_.numIdOf(item->listId);
      if (numId > 0) {
        out_ += "<w:numPr><w:ilvl w:val=\"";
        appendInt(out_, level);
        out_ += "\"/><w:numId w:val=\"";
        appendInt(out_, numId);
        out_ += "\"/></w:numPr>";
      }
    }
    // One border element serves both the quote bar and the rule, since a paragraph may hold only
    // one. A block in several quotes still gets a single bar.
    if (quoteDepth > 0 || shape.rule) {
      out_ += "<w:pBdr>";
      if (quoteDepth > 0) out_ += "<w:left w:val=\"single\" w:sz=\"18\" w:space=\"8\" w:color=\"BFBFBF\"/>";
      if (shape.rule) out_ += "<w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"1\" w:color=\"A6A6A6\"/>";
      out_ += "</w:pBdr>";
    }
    // A paragraph whose first letter is Arabic or Hebrew reads from the right.
    if (startsRightToLeft(block.runs)) out_ += "<w:bidi/>";
    // A numbered paragraph outside quotes takes the indentation of its numbering level, which is
    // the same as this; everything else inside containers is indented here.
    if (!block.containers.empty() && (!marker || quoteDepth > 0)) {
      // The second paragraph of a top-level item gets left 720 and hanging 0, so it lines up with
      // the item's text. A marked top-level item in one quote gets 567 + 720 = 1287 with hanging
      // 360, which takes the place of the level's own 720.
      out_ += "<w:ind w:left=\"";
      appendInt(out_, containerIndent(quoteDepth, listDepth));
      out_ += "\" w:hanging=\"";
      appendInt(out_, marker ? kHanging : 0);
      out_ += "\"/>";
    }
    // Seven is the length of the opening pPr tag with its brackets; if that text changes, this
    // number must follow.
    if (out_.size() == start + 7) out_.resize(start);  // nothing to say: no properties element
    else out_ += "</w:pPr>";
  }

  // The paragraph direction the bidirectional algorithm finds: that of the first letter with a
  // strong direction.
  static bool startsRightToLeft(const std::vector<RichRun>& runs) {
    // Digits and spaces have no strong direction and are passed over, so 12 followed by a Hebrew
    // word reads from the right. The loop has no step of its own and relies on nextCodePoint to
    // move i on.
    for (const RichRun& run : runs) {
      for (std::size_t i = 0; i < run.text.size();) {
        const UCharDirection direction = u_charDirection(static_cast<UChar32>(nextCodePoint(run.text, i)));
        if (direction == U_LEFT_TO_RIGHT) return false;
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC) return true;
      }
    }
    return false;
  }

  // The style of a paragraph by what it sits in: the innermost quote or list item decides.
  static const char* paragraphStyle(const RichBlock& block) {
    if (block.containers.empty()) return nullptr;
    return block.containers.back().kind == RichContainer::Kind::Quote ? "Quote" : "ListParagraph";
  }

  void writeTextBlock(const RichBlock& block) {
    static const char* const kHeadingStyles[] = {"Heading1", "Heading2", "Heading3", "Heading4", "Heading5", "Heading6"};
    ParagraphShape shape;
    // A heading keeps its heading style inside quotes and lists; the bar, marker and indentation
    // still come from writeParagraphProperties. The clamp keeps the array index in range.
    if (block.kind == RichBlock::Kind::Heading) shape.style = kHeadingStyles[std::clamp(block.headingLevel, 1, 6) - 1];
    else shape.style = paragraphStyle(block);
    out_ += "<w:p>";
    writeParagraphProperties(block, shape, true);
    writeRuns(block.runs);
    out_ += "</w:p>";
  }

  // Each line of code becomes a paragraph of its own. Empty code gives one empty paragraph, and a
  // trailing newline gives an empty last one, so "a\n" makes two.
  void writeCodeBlock(const RichBlock& block) {
    ParagraphShape shape;
    shape.style = "Code";
    std::string_view code = block.code;
    bool first = true;
    for (;;) {
      const std::size_t end = code.find('\n');
      std::string_view line = code.substr(0, end);
      // A line that ended in \r\n still holds the \r, which appendRunText would turn into an extra
      // break.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out_ += "<w:p>";
      writeParagraphProperties(block, shape, first);
      first = false;
      if (!line.empty()) {
        out_ += "<w:r>";
        appendRunText(line);
        out_ += "</w:r>";
      }
      out_ += "</w:p>";
      if (end == std::string_view::npos) break;
      code.remove_prefix(end + 1);
    }
  }

  void writeRule(const RichBlock& block) {
    ParagraphShape shape;
    shape.style = paragraphStyle(block);
    shape.rule = true;
    out_ += "<w:p>";
    writeParagraphProperties(block, shape, true);
    out_ += "</w:p>";
  }

  // Returns false when the table has no cell at all and nothing was written.
  bool writeTable(const RichBlock& block) {
    std::size_t columns = 0;
    // The widest row sets the column count; shorter rows are filled up with empty cells below, so
    // that each row matches the grid.
    for (const auto& row : block.cells) columns = std::max(columns, row.size());
    if (columns == 0) return false;

    const int indent = containerIndent(block.quoteDepth(), block.listDepth());
    // A list item whose first block is a table still shows its marker, on a paragraph of its own.
    const RichContainer* item = block.listItem();
    if (item != nullptr && item->markerHere) {
      out_ += "<w:p>";
      writeParagraphProperties(block, ParagraphShape{paragraphStyle(block)}, true);
      out_ += "</w:p>";
    }
    const int width = kTextWidth - indent;
    // Integer division: 9026 over 4 columns gives 2256 each, and the table width is written as 4 *
    // 2256 = 9024 so that it agrees with its columns. The lower bound of 1 keeps the width above 0
    // when there are more columns than units.
    const int columnWidth = std::max(1, width / static_cast<int>(columns));
    const std::size_t headerRows = static_cast<std::size_t>(std::max(0, block.headerRows));

    out_ += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"";
    appendInt(out_, static_cast<std::int64_t>(columnWidth) * static_cast<std::int64_t>(columns));
    out_ += "\" w:type=\"dxa\"/>";
    if (indent > 0) {
      out_ += "<w:tblInd w:w=\"";
      appendInt(out_, indent);
      out_ += "\" w:type=\"dxa\"/>";
    }
    out_ +=
        "<w:tblBorders>"
        "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
        "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
        "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
        "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
        "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
        "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>"
        "</w:tblBorders><w:tblLayout w:type=\"fixed\"/>"
        "<w:tblLook w:val=\"04A0\" w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"0\" w:lastColumn=\"0\" "
        "w:noHBand=\"1\" w:noVBand=\"1\"/></w:tblPr><w:tblGrid>";
    for (std::size_t c = 0; c < columns; ++c) {
      out_ += "<w:gridCol w:w=\"";
      appendInt(out_, columnWidth);
      out_ += "\"/>";
    }
    out_ += "</w:tblGrid>";
    for (std::size_t r = 0; r < block.cells.size(); ++r) {
      const auto& row = block.cells[r];
      const bool header = r < headerRows;
      out_ += "<w:tr>";
      // A header row repeats at the top of every page and is never split across two.
      if (header) out_ += "<w:trPr><w:cantSplit/><w:tblHeader/></w:trPr>";
      for (std::size_t c = 0; c < columns; ++c) {
        out_ += "<w:tc><w:tcPr><w:tcW w:w=\"";
        appendInt(out_, columnWidth);
        out_ += "\" w:type=\"dxa\"/>";
        if (header) out_ += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/>";
        out_ += "</w:tcPr>";
        writeCellText(c < row.size() ? std::string_view(row[c]) : std::string_view(), header);
        out_ += "</w:tc>";
      }
      out_ += "</w:tr>";
    }
    out_ += "</w:tbl>";
    return true;
  }

  // One paragraph per line of the cell (a cell holds at least one).
  void writeCellText(std::string_view text, bool header) {
    for (;;) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out_ += "<w:p><w:pPr><w:pStyle w:val=\"TableText\"/></w:pPr>";
      if (!line.empty()) {
        out_ += header ? "<w:r><w:rPr><w:b/></w:rPr>" : "<w:r>";
        appendRunText(line);
        out_ += "</w:r>";
      }
      out_ += "</w:p>";
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

  // Runs in order; consecutive runs with the same address share one hyperlink element.
  void writeRuns(const std::vector<RichRun>& runs) {
    std::size_t i = 0;
    while (i < runs.size()) {
      const RichRun& run = runs[i];
      // A hard break is written outside links even if it has an address, so it ends the link
      // before it.
      if (run.href.empty() || run.hardBreak) {
        appendRun(run, false);
        ++i;
        continue;
      }
      std::size_t end = i;
      std::string_view title;
      // Gathers the stretch that shares the address, whatever its other marks. With runs a, bold
      // b, break and c that all point to one address, a and b share one element and c gets a
      // second with the same relationship id. The first title that is not empty becomes the
      // tooltip.
      while (end < runs.size() && !runs[end].hardBreak && runs[end].href == run.href) {
        if (title.empty()) title = runs[end].linkTitle;
        ++end;
      }
      out_ += "<w:hyperlink r:id=\"rId";
      appendInt(out_, static_cast<std::int64_t>(relationshipFor(run.href)));
      out_ += '"';
      if (!title.empty()) appendAttribute(out_, "w:tooltip", title);
      out_ += " w:history=\"1\">";
      for (; i < end; ++i) appendRun(runs[i], true);
      out_ += "</w:hyperlink>";
    }
  }

  std::size_t relationshipFor(const std::string& href) {
    // emplace keeps the old entry when the address is known, so a repeated address reuses its id.
    // A new id is worked out from the size of hrefs_ before the push, which keeps ids and
    // positions in step.
    const auto [it, added] = relationships_.emplace(href, hrefs_.size() + kFirstLinkRelationship);
    if (added) hrefs_.push_back(href);
    return it->second;
  }

  void appendRun(const RichRun& run, bool link) {
    if (run.hardBreak) {
      out_ += "<w:r><w:br/></w:r>";
      return;
    }
    if (run.text.empty()) return;
    out_ += "<w:r>";
    // The properties below follow the schema's order for runs: style, fonts, bold, italic, strike,
    // underline.
    if (link || run.code || run.bold || run.italic || run.strike || run.underline) {
      out_ += "<w:rPr>";
      if (link) out_ += "<w:rStyle w:val=\"Hyperlink\"/>";
      else if (run.code) out_ += "<w:rStyle w:val=\"CodeChar\"/>";
      // A run can name only one character style. A link takes Hyperlink, so linked code gets its
      // font directly instead of through CodeChar.
      if (link && run.code) {
        out_ += "<w:rFonts w:ascii=\"";
        out_ += kRichDocxCodeFont;
        out_ += "\" w:hAnsi=\"";
        out_ += kRichDocxCodeFont;
        out_ += "\" w:cs=\"";
        out_ += kRichDocxCodeFont;
        out_ += "\"/>";
      }
      if (run.bold) out_ += "<w:b/><w:bCs/>";
      if (run.italic) out_ += "<w:i/><w:iCs/>";
      if (run.strike) out_ += "<w:strike/>";
      if (run.underline) out_ += "<w:u w:val=\"single\"/>";
      out_ += "</w:rPr>";
    }
    appendRunText(run.text);
    out_ += "</w:r>";
  }

  // The text of a run: tabs as tab elements, line breaks (which a run should not hold) as breaks.
  void appendRunText(std::string_view text) {
    // Marks the start of the text not yet written. The loop goes one step past the end so that the
    // last stretch is written by the same code as the others.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      const char c = i < text.size() ? text[i] : '\0';
      // Testing i first tells the filler character at the end from a real zero byte in the text,
      // which stays in its stretch and is dropped by the escaping.
      if (i < text.size() && c != '\t' && c != '\n' && c != '\r') continue;
      if (i > start) {
        // Without preserve a reader may drop the spaces at the ends of the stretch, and words in
        // neighbouring runs would join.
        out_ += "<w:t xml:space=\"preserve\">";
        appendRichDocxEscaped(out_, text.substr(start, i - start));
        out_ += "</w:t>";
      }
      if (i == text.size()) break;
      if (c == '\t') out_ += "<w:tab/>";
      else if (c == '\n' || i + 1 >= text.size() || text[i + 1] != '\n') out_ += "<w:br/>";  // \r\n is one break
      start = i + 1;
    }
  }

  const RichDocument& document_;
  ListTable lists_;
  std::string& out_;
  std::unordered_map<std::string, std::size_t> relationships_;
  std::vector<std::string> hrefs_;
};

// A rough guess used only to reserve memory: too low costs a reallocation and too high some spare
// space, but the output is the same.
std::size_t estimatedBodySize(const RichDocument& document) {
  std::size_t size = 4096 + document.title.size() * 2;
  for (const RichBlock& block : document.blocks) {
    size += 256 + block.containers.size() * 48 + block.code.size() * 2;
    for (const RichRun& run : block.runs) size += 160 + run.text.size() + run.text.size() / 8 + run.href.size();
    for (const auto& row : block.cells) {
      size += 48;
      for (const std::string& cell : row) size += 200 + cell.size() + cell.size() / 8;
    }
    // One paragraph per line of code.
    size += static_cast<std::size_t>(std::count(block.code.begin(), block.code.end(), '\n')) * 96;
  }
  return size;
}

// ---------------------------------------------------------------------------------------------
// Numbering.

void appendLevel(std::string& xml, int level, bool ordered) {
  static const char* const kBullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};  // • ◦ ▪
  static const char* const kFormats[] = {"decimal", "lowerLetter", "lowerRoman"};
  xml += "<w:lvl w:ilvl=\"";
  appendInt(xml, level);
  xml += "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"";
  xml += ordered ? kFormats[level % 3] : "bullet";
  xml += "\"/><w:lvlText w:val=\"";
  // Level 0 gives %1. and level 1 gives %2., where the reader puts in the current number of that
  // level. This reference counts from 1 while ilvl counts from 0.
  if (ordered) {
    xml += '%';
    appendInt(xml, level + 1);
    xml += '.';
  } else {
    xml += kBullets[level % 3];
  }
  xml += "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"";
  // Must stay equal to containerIndent for an item outside quotes, because its marked paragraph
  // writes no indentation of its own and the item's later paragraphs have to line up with it.
  appendInt(xml, (level + 1) * kListIndent);
  xml += "\" w:hanging=\"";
  appendInt(xml, kHanging);
  xml += "\"/></w:pPr></w:lvl>";
}

void appendAbstractNum(std::string& xml, int id, const char* nsid, bool ordered) {
  xml += "<w:abstractNum w:abstractNumId=\"";
  appendInt(xml, id);
  xml += "\"><w:nsid w:val=\"";
  xml += nsid;
  xml += "\"/><w:multiLevelType w:val=\"multilevel\"/>";
  for (int level = 0; level < kLevels; ++level) appendLevel(xml, level, ordered);
  xml += "</w:abstractNum>";
}

// ---------------------------------------------------------------------------------------------
// Styles.

void appendFonts(std::string& xml, const char* latin, bool eastAsian) {
  // Without the East Asian attribute a style inherits that font from the document defaults, as the
  // two code styles do.
  xml += "<w:rFonts w:ascii=\"";
  xml += latin;
  xml += "\" w:hAnsi=\"";
  xml += latin;
  if (eastAsian) {
    xml += "\" w:eastAsia=\"";
    xml += kRichDocxEastAsianFont;
  }
  xml += "\" w:cs=\"";
  xml += latin;
  xml += "\"/>";
}

void appendHeadingStyle(std::string& xml, int level) {
  // The level must lie in 1 to 6: it indexes both tables and is turned into a single digit.
  static const int kSizes[] = {36, 32, 28, 26, 24, 22};  // half-points: 18, 16, 14, 13, 12, 11 pt
  static const int kBefore[] = {360, 320, 280, 240, 240, 240};
  const std::string digit(1, static_cast<char>('0' + level));
  xml += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + digit + "\"><w:name w:val=\"heading " + digit +
         "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/>"
         "<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before=\"";
  appendInt(xml, kBefore[level - 1]);
  xml += "\" w:after=\"120\"/><w:outlineLvl w:val=\"";
  appendInt(xml, level - 1);
  xml += "\"/></w:pPr><w:rPr><w:b/><w:bCs/>";
  if (level == 6) xml += "<w:i/><w:iCs/>";
  xml += "<w:color w:val=\"1F3864\"/><w:sz w:val=\"";
  appendInt(xml, kSizes[level - 1]);
  xml += "\"/><w:szCs w:val=\"";
  appendInt(xml, kSizes[level - 1]);
  xml += "\"/></w:rPr></w:style>";
}

}  // namespace

// Copies text in stretches: run is where the part not yet copied begins, and flush appends it up
// to i. For a&b it copies a, appends the entity and sets run to 2, so b goes out with the last
// flush. A branch that replaces or drops a character must flush first and set run afterwards, or
// bytes are lost or doubled.
void appendRichDocxEscaped(std::string& out, std::string_view text, bool attribute) {
  std::size_t run = 0;
  auto flush = [&](std::size_t i) { out.append(text.data() + run, i - run); };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t length = validUtf8SequenceLength(text, i);
      // A valid length of 3 means that both following bytes exist, so they can be read without
      // another bounds check.
      if (length == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
          static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
        flush(i);  // U+FFFE and U+FFFF are no XML characters: left out
        i += 3;
        run = i;
      } else if (length == 0) {
        // An invalid byte becomes one U+FFFD and reading goes on at the very next byte, so a valid
        // character after it is kept.
        flush(i);
        out += "\xEF\xBF\xBD";
        ++i;
        run = i;
      } else {
        i += length;
      }
      continue;
    }
    flush(i);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // An XML reader turns a raw tab or newline inside an attribute into a space; the character
      // reference keeps it.
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\r': out += attribute ? "&#13;" : "\r"; break;
      default: break;  // another control character: left out
    }
    ++i;
    run = i;
  }
  flush(text.size());
}

// Divides rounding down, also for times before 1970: 1999 gives second 1, while -1 and -1000 both
// give second -1.
std::string w3cdtfFromEpochMs(std::int64_t epochMs) {
  // Whole seconds: the fraction is cut off, not rounded, so the time never lies in the future.
  const std::int64_t seconds = epochMs >= 0 ? epochMs / 1000 : -((-epochMs + 999) / 1000);
  std::string iso = formatIsoTimestamp(seconds * 1000);
  const std::size_t dot = iso.rfind('.');
  // Takes out the dot and the digits but leaves the last character, so an ending of 56.000Z
  // becomes 56Z.
  if (dot != std::string::npos) iso.erase(dot, iso.size() - 1 - dot);
  return iso;
}

RichDocxBody richDocxBody(const RichDocument& document) {
  RichDocxBody body;
  std::string& xml = body.documentXml;
  xml.reserve(estimatedBodySize(document));
  xml += kXmlDeclaration;
  xml +=
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>";
  BodyWriter writer(document, xml);
  writer.write();
  // The page settings must be the last element of the body; the schema allows no paragraph after
  // them.
  xml += "<w:sectPr><w:pgSz w:w=\"";
  appendInt(xml, kPageWidth);
  xml += "\" w:h=\"";
  appendInt(xml, kPageHeight);
  xml += "\"/><w:pgMar w:top=\"";
  appendInt(xml, kMargin);
  xml += "\" w:right=\"";
  appendInt(xml, kMargin);
  xml += "\" w:bottom=\"";
  appendInt(xml, kMargin);
  xml += "\" w:left=\"";
  appendInt(xml, kMargin);
  xml +=
      "\" w:header=\"708\" "
      "w:footer=\"708\" w:gutter=\"0\"/><w:cols w:space=\"708\"/></w:sectPr></w:body></w:document>";
  body.relationshipsXml = writer.relationshipsXml();
  return body;
}

// Each part in the package needs a content type. The two defaults go by file extension and the
// overrides by full part name, so a new part with a type of its own needs an entry here as well as
// in buildRichDocxPackage.
std::string richDocxContentTypesXml() {
  std::string xml = kXmlDeclaration;
  xml +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/word/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
      "<Override PartName=\"/word/numbering.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
      "<Override PartName=\"/word/settings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/docProps/app.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
      "</Types>";
  return xml;
}

// The way into the package: a reader finds the main document through these links. The ids are
// separate from those in the document's own relationships, so rId1 here does not clash with rId1
// there.
std::string richDocxPackageRelationshipsXml() {
  std::string xml = kXmlDeclaration;
  xml +=
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
      "Target=\"docProps/core.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
      "Target=\"docProps/app.xml\"/>"
      "</Relationships>";
  return xml;
}

// BodyWriter names these styles by id. Text whose style id is not defined here falls back to the
// default look, so renaming one needs the same change there.
std::string richDocxStylesXml() {
  std::string xml;
  xml.reserve(8192);
  xml += kXmlDeclaration;
  xml += "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  // Defaults: the body font for Latin text and a CJK font for East Asian text, with the languages
  // that make readers pick them.
  xml += "<w:docDefaults><w:rPrDefault><w:rPr>";
  appendFonts(xml, kRichDocxLatinFont, true);
  xml +=
      "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang w:val=\"en-US\" w:eastAsia=\"ko-KR\" w:bidi=\"ar-SA\"/>"
      "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/>"
      "</w:pPr></w:pPrDefault></w:docDefaults>";

  xml +=
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/>"
      "</w:style>"
      "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\">"
      "<w:name w:val=\"Default Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/><w:unhideWhenUsed/>"
      "</w:style>"
      "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
      "<w:uiPriority w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
      "<w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/>"
      "<w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>"
      "<w:style w:type=\"numbering\" w:default=\"1\" w:styleId=\"NoList\"><w:name w:val=\"No List\"/>"
      "<w:uiPriority w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/></w:style>";

  xml +=
      "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:next w:val=\"Normal\"/><w:uiPriority w:val=\"10\"/><w:qFormat/><w:pPr><w:keepNext/>"
      "<w:spacing w:after=\"240\" w:line=\"240\" w:lineRule=\"auto\"/><w:contextualSpacing/></w:pPr>"
      "<w:rPr><w:kern w:val=\"28\"/><w:sz w:val=\"56\"/><w:szCs w:val=\"56\"/></w:rPr></w:style>";
  for (int level = 1; level <= 6; ++level) appendHeadingStyle(xml, level);

  // The bar and the indent of 567 repeat what writeParagraphProperties writes for a single quote,
  // so a change to the bar or to kQuoteIndent has to be made here too.
  xml +=
      "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:next w:val=\"Normal\"/><w:uiPriority w:val=\"29\"/><w:qFormat/><w:pPr>"
      "<w:pBdr><w:left w:val=\"single\" w:sz=\"18\" w:space=\"8\" w:color=\"BFBFBF\"/></w:pBdr>"
      "<w:ind w:left=\"567\"/></w:pPr><w:rPr><w:color w:val=\"404040\"/></w:rPr></w:style>";

  // Code lines are separate paragraphs, so the space after each is 0 to hold them together as one
  // shaded block. The link elements tie this paragraph style and the character style CodeChar to
  // each other.
  xml +=
      "<w:style w:type=\"paragraph\" w:styleId=\"Code\"><w:name w:val=\"Code\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:link w:val=\"CodeChar\"/><w:qFormat/><w:pPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/>"
      "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:rPr>";
  appendFonts(xml, kRichDocxCodeFont, false);
  xml +=
      "<w:noProof/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"CodeChar\"><w:name w:val=\"Code Char\"/>"
      "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:link w:val=\"Code\"/><w:rPr>";
  appendFonts(xml, kRichDocxCodeFont, false);
  xml +=
      "<w:noProof/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/>"
      "</w:rPr></w:style>";

  // contextualSpacing drops the space between neighbouring paragraphs of the same style, which
  // keeps lists tight. The left indent of 720 gives way to the numbering level or to an indent
  // written on the paragraph.
  xml +=
      "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/>"
      "<w:basedOn w:val=\"Normal\"/><w:uiPriority w:val=\"34\"/><w:qFormat/><w:pPr><w:ind w:left=\"720\"/>"
      "<w:contextualSpacing/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"TableText\"><w:name w:val=\"Table Text\"/>"
      "<w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:before=\"40\" w:after=\"40\" w:line=\"240\" "
      "w:lineRule=\"auto\"/></w:pPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/>"
      "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/><w:rPr>"
      "<w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/>"
      "<w:basedOn w:val=\"TableNormal\"/><w:uiPriority w:val=\"39\"/><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
      "w:lineRule=\"auto\"/></w:pPr><w:tblPr><w:tblBorders>"
      "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "</w:tblBorders></w:tblPr></w:style>";
  xml += "</w:styles>";
  return xml;
}

// Instance n here is the list the body calls n, as both number them through ListTable. The
// abstract definitions are written first because the schema wants them before the instances.
std::string richDocxNumberingXml(const RichDocument& document) {
  const ListTable lists(document);
  std::string xml;
  xml.reserve(8192 + lists.size() * 200);
  xml += kXmlDeclaration;
  xml += "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  appendAbstractNum(xml, kBulletAbstractId, "4C49524F", false);
  appendAbstractNum(xml, kOrderedAbstractId, "4C49524E", true);
  for (std::size_t numId = 1; numId <= lists.size(); ++numId) {
    const ListInfo& info = lists.byNumId(numId);
    xml += "<w:num w:numId=\"";
    appendInt(xml, static_cast<std::int64_t>(numId));
    xml += "\"><w:abstractNumId w:val=\"";
    appendInt(xml, info.ordered ? kOrderedAbstractId : kBulletAbstractId);
    xml += "\"/>";
    if (info.ordered) {
      // Every ordered list restarts at its own first number (numbering instances of one abstract
      // numbering would otherwise continue each other's count). The format holds no negative start.
      xml += "<w:lvlOverride w:ilvl=\"";
      appendInt(xml, info.level);
      xml += "\"><w:startOverride w:val=\"";
      appendInt(xml, std::clamp<std::int64_t>(info.start, 0, std::numeric_limits<std::int32_t>::max()));
      xml += "\"/></w:lvlOverride>";
    }
    xml += "</w:num>";
  }
  xml += "</w:numbering>";
  return xml;
}

// The default tab stop of 720 is half an inch. Without the compatibilityMode setting Word opens a
// document in compatibility mode, with older layout rules.
std::string richDocxSettingsXml() {
  std::string xml = kXmlDeclaration;
  xml +=
      "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:defaultTabStop w:val=\"720\"/><w:characterSpacingControl w:val=\"doNotCompress\"/>"
      "<w:compat><w:compatSetting w:name=\"compatibilityMode\" w:uri=\"http://schemas.microsoft.com/office/word\" "
      "w:val=\"15\"/></w:compat></w:settings>";
  return xml;
}

// Both times get the same text. createdUtc has to be in W3CDTF form already, as it is only escaped
// here. An empty title leaves out its element.
std::string richDocxCorePropertiesXml(std::string_view title, std::string_view createdUtc) {
  std::string xml = kXmlDeclaration;
  xml +=
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  if (!title.empty()) {
    xml += "<dc:title>";
    appendRichDocxEscaped(xml, title);
    xml += "</dc:title>";
  }
  for (const char* element : {"created", "modified"}) {
    xml += "<dcterms:";
    xml += element;
    xml += " xsi:type=\"dcterms:W3CDTF\">";
    appendRichDocxEscaped(xml, createdUtc);
    xml += "</dcterms:";
    xml += element;
    xml += '>';
  }
  xml += "</cp:coreProperties>";
  return xml;
}

std::string richDocxAppPropertiesXml() {
  std::string xml = kXmlDeclaration;
  xml +=
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>LIRO Desktop</Application></Properties>";
  return xml;
}

// The zip entries and the core properties take their time from the one epochMs, so they name the
// same moment.
std::string buildRichDocxPackage(const RichDocument& document, std::int64_t epochMs) {
  const DosDateTime modified = dosDateTimeFromEpochMs(epochMs);
  const RichDocxBody body = richDocxBody(document);
  ZipWriter zip;
  // The content types come first, as is usual for such packages. The entry names used here must
  // match the part names in that list and the targets in the relationship parts, or a reader
  // cannot find the part.
  zip.addEntry(kRichDocxContentTypesEntry, richDocxContentTypesXml(), modified);
  zip.addEntry(kRichDocxPackageRelsEntry, richDocxPackageRelationshipsXml(), modified);
  zip.addEntry(kRichDocxDocumentEntry, body.documentXml, modified);
  zip.addEntry(kRichDocxDocumentRelsEntry, body.relationshipsXml, modified);
  zip.addEntry(kRichDocxStylesEntry, richDocxStylesXml(), modified);
  zip.addEntry(kRichDocxNumberingEntry, richDocxNumberingXml(document), modified);
  zip.addEntry(kRichDocxSettingsEntry, richDocxSettingsXml(), modified);
  zip.addEntry(kRichDocxCoreEntry, richDocxCorePropertiesXml(document.title, w3cdtfFromEpochMs(epochMs)), modified);
  zip.addEntry(kRichDocxAppEntry, richDocxAppPropertiesXml(), modified);
  return zip.finish();
}

}  // namespace liro
