// A document laid flat for the styled exports (the Word document and the paginated PDF): the
// title, then one entry per paragraph-like block in reading order, each carrying the quotes and
// list items it sits in, its runs of marked text, and the grid section's tables. Both writers
// read this one shape, so they agree on what a document holds; neither walks the content tree.
//
// The types are plain structs of standard types on purpose: the PDF renderer is a loadable module
// that shares this header with the core but links nothing of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace liro {

// A piece of text with one set of marks. A hard break is a run of its own with empty text.
struct RichRun {
  std::string text;  // UTF-8, without line breaks
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool underline = false;
  bool code = false;
  bool hardBreak = false;
  std::string href;  // the link's address (one the editor accepts); empty when not a link
  std::string linkTitle;
};

// One level of nesting around a block, outermost first.
struct RichContainer {
  enum class Kind { Quote, ListItem };
  Kind kind = Kind::Quote;
  // ListItem only:
  bool ordered = false;
  std::int64_t listId = 0;     // one id per list node of the document, from 1, in reading order
  std::int64_t listStart = 1;  // an ordered list's first number
  std::int64_t number = 1;     // this item's number (listStart + its index) in an ordered list
  int itemIndex = 0;           // the item's index in its list, from 0
  bool markerHere = false;     // the block is the item's first: it carries the item's marker
};

struct RichBlock {
  enum class Kind { Paragraph, Heading, CodeBlock, Rule, Table };
  Kind kind = Kind::Paragraph;
  int headingLevel = 0;  // 1-6 for a Heading
  std::vector<RichContainer> containers;
  std::vector<RichRun> runs;  // Paragraph, Heading; empty for an empty paragraph
  // CodeBlock: its text, lines separated by "\n" (no final line feed), and its language.
  std::string code;
  std::string language;
  // Table: rows of cell texts, the first `headerRows` of them a header repeated on every page.
  std::vector<std::vector<std::string>> cells;
  int headerRows = 0;

  int quoteDepth() const {
    int depth = 0;
    for (const RichContainer& c : containers) depth += c.kind == RichContainer::Kind::Quote ? 1 : 0;
    return depth;
  }
  int listDepth() const {
    int depth = 0;
    for (const RichContainer& c : containers) depth += c.kind == RichContainer::Kind::ListItem ? 1 : 0;
    return depth;
  }
  // The innermost list item around the block, or nullptr.
  const RichContainer* listItem() const {
    for (auto it = containers.rbegin(); it != containers.rend(); ++it) {
      if (it->kind == RichContainer::Kind::ListItem) return &*it;
    }
    return nullptr;
  }
};

struct RichDocument {
  std::string title;
  std::vector<RichBlock> blocks;  // the body, then the grid section
  std::int64_t listCount = 0;     // list ids run from 1 to listCount
};

enum class PaperSize { A4, Letter };

struct RichPdfOptions {
  PaperSize paper = PaperSize::A4;
  // The document's creation and modification date in the PDF's information dictionary, ISO 8601
  // in UTC ("2026-01-02T03:04:05Z"); none written when empty.
  std::string createdAt;
};

}  // namespace liro
