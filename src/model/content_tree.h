// The editor's schema over content trees, in plain JSON: the node and mark types the rich-text
// editor edits, the normal form a body takes in it, and the builders that write that form (shared
// with the editor's document converter, import and the command-line tool).
//
// Normal trees use this member order: nodes `type`, `attrs`, `content`; text nodes `type`,
// `text`, `marks`; marks `type`, `attrs`. Marks come in the order bold, italic, strike,
// underline, code, link (code alone excludes the others); link attributes in the order href,
// target, rel, class, title.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"

namespace liro {

// Applies the editor schema to any value: exactly the node and mark types of the editor, every
// attribute present with its default, unknown attributes dropped, unknown nodes reduced to their
// blocks or their text, adjacent text with equal marks merged, empty text dropped, line breaks in
// text turned into hardBreak nodes, a listItem always opening with a paragraph, and an empty or
// missing body turned into one empty paragraph. Idempotent; never throws.
Json normalizeContentTree(const Json& body);

// True exactly when the body is already in normal form (normalizeContentTree would return it
// unchanged). Reads the tree without copying it.
bool isNormalContentTree(const Json& body);

// The body itself when it is in normal form, else its normal form built in `storage`.
const Json& inNormalForm(const Json& body, Json& storage);

// The normal blocks of the top-level children [begin, end) of a doc's `content`, appended to
// `out`. Normalising a body piece by piece gives the blocks of normalizeContentTree as long as
// every piece ends where contentPieceEnd allows (and an empty result becomes one empty
// paragraph).
void normalizeContentBlocks(const Json& content, std::size_t begin, std::size_t end, Json& out);
// The first end at or after `wanted` (clamped to the content's size) where a piece may stop:
// text standing directly among the blocks is gathered into one paragraph, so a piece never
// stops inside such a run.
std::size_t contentPieceEnd(const Json& content, std::size_t wanted);

namespace content_tree {

Json makeNode(const char* type);
Json makeText(std::string text, const Json& marks);
Json emptyParagraph();
bool isType(const Json& node, const char* type);
std::string typeOf(const Json& node);
// A code block holding the text (no content when it is empty).
Json codeBlockNode(const Json& language, const std::string& text);

constexpr const char* kMarkOrder[] = {"bold", "italic", "strike", "underline", "code", "link"};
constexpr int kMarkCount = 6;
constexpr int kCodeIndex = 4;
constexpr int kLinkIndex = 5;

// The five link attributes from any attrs value: texts and nulls kept, the rest defaulted.
Json linkAttributes(const Json* attrs);
// Marks in the canonical order; code excludes all others.
Json canonicalMarks(const bool (&present)[kMarkCount], const Json& link);

// Collects inline nodes: merges adjacent text with equal marks, drops empty text, turns line
// breaks inside text into hardBreak nodes (and the text document's frame-boundary
// noncharacters into U+FFFD).
class InlineBuilder {
 public:
  void addText(std::string_view text, const Json& marks);
  void addBreak() { nodes_.push_back(makeNode("hardBreak")); }
  bool empty() const { return nodes_.empty(); }
  Json take() {
    Json out = std::move(nodes_);
    nodes_ = Json::array();
    return out;
  }

 private:
  void flushRun(std::string& run, const Json& marks);

  Json nodes_ = Json::array();
};

}  // namespace content_tree
}  // namespace liro
