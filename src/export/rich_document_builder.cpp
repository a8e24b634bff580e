/*
 * Turns a document record into a flat list of blocks, each with its own copy of the quotes and
 * list items it stands in, and can split that result into words. buildRichDocument reads the
 * title, then has a Flattener walk the body tree and after it the export grids. Both steps append
 * to the same RichDocument and draw list ids from its listCount, so the ids run on from the body
 * into the issue lists. The open containers live in one vector that is empty again when the body
 * walk ends, which the grid step relies on.
 */
#include "export/rich_document_builder.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/text.h"
#include "export/markdown_export.h"
#include "model/content_tree.h"
#include "model/link_rules.h"

namespace liro {
namespace {

const Json& emptyList() {
  static const Json kEmpty = Json::array();
  return kEmpty;
}

const Json& childrenOf(const Json& node) {
  const Json* content = member(node, "content");
  return content && content->is_array() ? *content : emptyList();
}

const Json* attrOf(const Json& node, std::string_view name) {
  const Json* attrs = member(node, "attrs");
  return attrs && attrs->is_object() ? member(*attrs, name) : nullptr;
}

// Cuts a fraction off towards zero: 3.7 gives 3 and -2.5 gives -2. A missing, non-numeric or
// non-finite value gives the fallback.
std::int64_t integerAttr(const Json& node, std::string_view name, std::int64_t fallback) {
  const Json* value = attrOf(node, name);
  if (!value || !value->is_number()) return fallback;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return fallback;
  // Far beyond any list a person writes; keeps the arithmetic of item numbers in range.
  constexpr double kLimit = 1e15;
  // The clamp comes before the cast because converting a double outside the 64-bit range to an
  // integer is undefined behaviour.
  return static_cast<std::int64_t>(std::clamp(std::trunc(number), -kLimit, kLimit));
}

// Marks only switch flags on, so their order and repeats do not matter, except for links, where a
// later string href or title replaces an earlier one. An unknown mark is ignored and the text is
// kept.
RichRun runOf(const Json& textNode) {
  RichRun run;
  run.text = stringMember(textNode, "text");
  const Json* marks = member(textNode, "marks");
  if (!marks || !marks->is_array()) return run;
  for (const Json& mark : *marks) {
    const std::string type = stringMember(mark, "type");
    if (type == "bold") run.bold = true;
    else if (type == "italic") run.italic = true;
    else if (type == "strike") run.strike = true;
    else if (type == "underline") run.underline = true;
    else if (type == "code") run.code = true;
    else if (type == "link") {
      const Json* href = attrOf(mark, "href");
      // Only what safeLinkHref returns is kept, not the raw address; the DOCX writer treats a run
      // with an empty href as plain text.
      if (href && href->is_string()) run.href = fromUtf16(safeLinkHref(toUtf16(href->get_ref<const std::string&>())));
      const Json* title = attrOf(mark, "title");
      if (title && title->is_string()) run.linkTitle = title->get<std::string>();
    }
  }
  return run;
}

// Visits the inline nodes of a block in order. `leaf` returns false for a node whose children
// are to be visited instead. Inline nodes do not nest in the normal form; a stray nested one is
// read with a stack, so its depth costs no call stack.
template <typename Leaf>
void forEachInline(const Json& block, Leaf&& leaf) {
  std::vector<std::pair<const Json*, std::size_t>> stack{{&childrenOf(block), 0}};
  while (!stack.empty()) {
    auto& [list, index] = stack.back();
    if (index >= list->size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before a push can reallocate the stack and leave list and index dangling.
    // The node itself lies in the tree, so it stays valid.
    const Json& node = (*list)[index++];
    if (!leaf(node)) stack.push_back({&childrenOf(node), 0});
  }
}

// The inline content of a block: its text and hard breaks, any other node's text flattened into it.
void collectRuns(const Json& block, std::vector<RichRun>& runs) {
  // Returning false for other nodes sends forEachInline down into them, so an unknown wrapper adds
  // nothing itself but its text still comes out in order.
  forEachInline(block, [&runs](const Json& node) {
    const std::string type = stringMember(node, "type");
    if (type == "text") {
      RichRun run = runOf(node);
      if (!run.text.empty()) runs.push_back(std::move(run));
    } else if (type == "hardBreak") {
      runs.emplace_back().hardBreak = true;
    } else {
      return false;
    }
    return true;
  });
}

std::string codeText(const Json& block) {
  std::string text;
  forEachInline(block, [&text](const Json& node) {
    if (const Json* piece = member(node, "text"); piece && piece->is_string()) {
      text += piece->get_ref<const std::string&>();
    } else if (stringMember(node, "type") == "hardBreak") {
      text += '\n';
    } else {
      return false;
    }
    return true;
  });
  return text;
}

class Flattener {
 public:
  explicit Flattener(RichDocument& out) : out_(out) {}

  void body(const Json& doc) {
    // One list of siblings being walked. A list's own frame leaves container false, because the
    // items enter containers_, not the list.
    struct Frame {
      const Json* children;
      std::size_t index;
      bool container;  // the frame pushed a container to containers_
      // A list frame: the list's id, kind and start, for the items it holds.
      bool isList = false;
      bool ordered = false;
      std::int64_t listId = 0;
      std::int64_t start = 1;
    };
    std::vector<Frame> stack{{&childrenOf(doc), 0, false}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.index >= frame.children->size()) {
        // Pairs with the push made when the frame was opened, so containers_ names just the open
        // quotes and items, outermost first.
        if (frame.container) containers_.pop_back();
        stack.pop_back();
        continue;
      }
      // Each branch below uses frame only before its push, because the push may move the frames.
      const std::size_t position = frame.index++;
      const Json& node = (*frame.children)[position];
      const std::string type = stringMember(node, "type");
      if (type == "bulletList" || type == "orderedList") {
        // An ordered list with start 5 hands 5 to its items. Ids count from 1, and an empty list
        // uses one up too.
        Frame list{&childrenOf(node), 0, false, true, type == "orderedList", ++out_.listCount,
                   type == "orderedList" ? integerAttr(node, "start", 1) : 1};
        stack.push_back(list);
      } else if (type == "listItem") {
        RichContainer item;
        item.kind = RichContainer::Kind::ListItem;
        if (frame.isList) {
          item.ordered = frame.ordered;
          item.listId = frame.listId;
          item.listStart = frame.start;
        } else {
          // An item outside a list (not in the normal form): a list of its own.
          item.listId = ++out_.listCount;
        }
        // The third child of a list that starts at 5 gets index 2 and number 7. The cap keeps the
        // cast to int in range.
        item.itemIndex = static_cast<int>(std::min<std::size_t>(position, 1u << 30));
        item.number = item.listStart + item.itemIndex;
        item.markerHere = true;
        containers_.push_back(item);
        stack.push_back({&childrenOf(node), 0, true});
      } else if (type == "blockquote") {
        RichContainer quote;
        quote.kind = RichContainer::Kind::Quote;
        containers_.push_back(quote);
        stack.push_back({&childrenOf(node), 0, true});
      } else if (type == "heading") {
        RichBlock& block = add(RichBlock::Kind::Heading);
        block.headingLevel = static_cast<int>(std::clamp<std::int64_t>(integerAttr(node, "level", 1), 1, 6));
        collectRuns(node, block.runs);
      } else if (type == "codeBlock") {
        RichBlock& block = add(RichBlock::Kind::CodeBlock);
        const Json* language = attrOf(node, "language");
        if (language && language->is_string()) block.language = language->get<std::string>();
        block.code = codeText(node);
      } else if (type == "horizontalRule") {
        add(RichBlock::Kind::Rule);
      } else if (type == "text" || type == "hardBreak") {
        // Inline content standing among blocks (not in the normal form): a paragraph of its own.
        RichBlock& block = add(RichBlock::Kind::Paragraph);
        // collectRuns reads only the children of a block, so the single node is wrapped in an
        // object that has it as its content.
        Json wrapper = Json::object();
        wrapper["content"] = Json::array({node});
        collectRuns(wrapper, block.runs);
      } else {
        // A paragraph, or any other node read as one.
        collectRuns(node, add(RichBlock::Kind::Paragraph).runs);
      }
    }
  }

  void grids(const std::vector<ExportGrid>& grids) {
    if (grids.empty()) return;
    heading(2, kGridSectionTitle);
    for (const ExportGrid& grid : grids) {
      heading(3, grid.name);
      if (grid.summary) paragraph(*grid.summary);
      paragraph(grid.status);
      for (const ExportGridSheet& sheet : grid.sheets) {
        if (sheet.heading) heading(4, *sheet.heading);
        if (!sheet.table.empty()) {
          RichBlock& table = add(RichBlock::Kind::Table);
          table.cells = sheet.table;
          table.headerRows = 1;
        }
        if (!sheet.issues.empty()) {
          paragraph("Issues:");
          RichContainer item;
          item.kind = RichContainer::Kind::ListItem;
          item.listId = ++out_.listCount;
          // Each issue replaces the one container with a fresh copy whose marker is on, because
          // add switches the marker off after a block.
          for (std::size_t i = 0; i < sheet.issues.size(); ++i) {
            item.itemIndex = static_cast<int>(i);
            item.number = 1 + item.itemIndex;
            item.markerHere = true;
            containers_.assign(1, item);
            paragraph(sheet.issues[i]);
          }
          // Leaves no open item behind, or the next heading would be placed inside this list.
          containers_.clear();
        }
      }
    }
  }

 private:
  // Copies the open containers into the block before their markers are cleared, so the order of
  // these steps matters. Use the returned reference before the next add, which may move the
  // blocks.
  RichBlock& add(RichBlock::Kind kind) {
    RichBlock& block = out_.blocks.emplace_back();
    block.kind = kind;
    block.containers = containers_;
    // Only an item's first block carries its marker.
    for (RichContainer& container : containers_) container.markerHere = false;
    return block;
  }
  void heading(int level, const std::string& text) {
    RichBlock& block = add(RichBlock::Kind::Heading);
    block.headingLevel = level;
    addText(block, text);
  }
  void paragraph(const std::string& text) {
    addText(add(RichBlock::Kind::Paragraph), text);
  }
  static void addText(RichBlock& block, const std::string& text) {
    if (text.empty()) return;
    block.runs.emplace_back().text = text;
  }

  RichDocument& out_;
  std::vector<RichContainer> containers_;
};

// Sets length to the byte count of the separator at i, so that the caller skips a multi-byte space
// as a whole; it is 1 when the result is false.
bool isWordSeparator(std::string_view text, std::size_t i, std::size_t& length) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  length = 1;
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  // No-break space and the other spaces a reader may write as a plain space.
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
    length = 2;
    return true;
  }
  if (c == 0xE3 && text.substr(i, 3) == "\xE3\x80\x80") {  // ideographic space
    length = 3;
    return true;
  }
  return false;
}

void appendWords(std::string_view text, std::vector<std::string>& words) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    if (isWordSeparator(text, i, length)) {
      if (i > start) words.emplace_back(text.substr(start, i - start));
      i += length;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) words.emplace_back(text.substr(start));
}

}  // namespace

RichDocument buildRichDocument(const Json& document) {
  RichDocument out;
  out.title = stringMember(document, "title");
  Flattener flattener(out);
  if (const Json* body = member(document, "body_json")) {
    // A tree kept in storage stays alive for the whole walk, which holds pointers into the tree.
    Json storage;
    flattener.body(inNormalForm(*body, storage));
  }
  flattener.grids(collectExportGrids(document));
  return out;
}

std::vector<std::string> richDocumentWords(const RichDocument& document) {
  std::vector<std::string> words;
  appendWords(document.title, words);
  for (const RichBlock& block : document.blocks) {
    // Runs are joined before splitting: marks may change inside a word.
    std::string text;
    // A hard break joins as a newline and so parts words, while a bold "wo" followed by a plain
    // "rd" gives the one word "word".
    for (const RichRun& run : block.runs) text += run.hardBreak ? std::string_view("\n") : std::string_view(run.text);
    appendWords(text, words);
    appendWords(block.code, words);
    for (const auto& row : block.cells) {
      for (const std::string& cell : row) appendWords(cell, words);
    }
  }
  return words;
}

}  // namespace liro
