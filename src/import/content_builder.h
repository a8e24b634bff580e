// A content tree built as a reader walks its source: blocks are opened and closed, text arrives in
// runs under the marks in force, and the builder writes the editor's normal form as it goes.
//
// The tree is a "doc" node of blocks: paragraph, heading {level}, blockquote, bulletList,
// orderedList {start, type}, listItem (a paragraph first, then any blocks), codeBlock {language}
// (plain text), horizontalRule; paragraphs and headings hold text {text, marks} and hardBreak
// nodes. Marks, in this order: bold, italic, strike, underline, code (alone: code text carries no
// other mark), link {href, target, rel, class, title}. Nodes are written as {type, attrs,
// content} with attrs left out for nodes without attributes and content left out when empty;
// text nodes as {type, text, marks} with marks left out when there are none.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace liro {

inline constexpr const char* kDefaultLinkTarget = "_blank";
inline constexpr const char* kDefaultLinkRel = "noopener noreferrer nofollow";

struct LinkMark {
  std::string href;
  std::string target = kDefaultLinkTarget;
  std::string rel = kDefaultLinkRel;
  std::optional<std::string> cls;
  std::optional<std::string> title;
  bool operator==(const LinkMark&) const = default;
};

struct ContentMarks {
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool underline = false;
  bool code = false;
  // Shared, so that saving the marks for each element inside a link copies no address.
  std::shared_ptr<const LinkMark> link;

  bool operator==(const ContentMarks& other) const {
    return bold == other.bold && italic == other.italic && strike == other.strike &&
           underline == other.underline && code == other.code &&
           (link == other.link || (link && other.link && *link == *other.link));
  }

  // The marks the text carries: code text carries no other.
  ContentMarks effective() const {
    if (!code) return *this;
    ContentMarks only;
    only.code = true;
    return only;
  }
};

// The marks list of a text node, in the canonical order (empty when there are none).
Json contentMarksJson(const ContentMarks& marks);
// {type, attrs, content}, attrs left out when null and content when empty.
Json contentBlockNode(const std::string& type, const Json& attrs, Json content);

namespace content_builder_detail {
struct OpenContainer {
  std::string type;
  Json attrs;
  Json content;
};
struct OpenTextblock {
  std::string type;
  Json attrs;
  Json content = Json::array();
  ContentMarks lastMarks;  // of the last node, when it is text
  bool lastIsText = false;
  bool endsWithSpace = false;
  std::size_t id = 0;
};

}  // namespace content_builder_detail

class ContentBuilder {
 public:
  ContentBuilder();

  // The marks new text takes; readers set them as they enter and leave inline elements.
  ContentMarks marks;

  // The kind of textblock that loose inline content opens (a paragraph unless a reader says
  // otherwise, as HTML does inside p and h1-h6).
  struct Template {
    std::string type = "paragraph";
    Json attrs;
  };
  Template textblockTemplate;

  std::size_t containerDepth() const { return containers_.size(); }
  bool inList() const;
  const std::string& containerType() const { return containers_.back().type; }

  // Text as HTML lays it out: runs of white space collapse to one space, none at the start of a
  // block or after a line break.
  void text(std::string_view text);
  // Text taken as it stands (the reader has laid it out); empty text adds nothing.
  void literalText(std::string_view text);
  // A collapsible space between words (white space in the text, or a table cell's edge).
  void space();
  void hardBreak();

  // Opens a textblock that belongs to an element; returns its number for closeOwnTextblock.
  std::size_t openTextblock(const std::string& type, const Json& attrs);
  // Closes the element's own textblock, kept even when empty; a textblock opened after it was
  // split goes when empty.
  void closeOwnTextblock(std::size_t id);
  void closeTextblock(bool keepEmpty);
  bool hasOpenTextblock() const { return textblock_.has_value(); }

  // Containers: blockquote, bulletList, orderedList and listItem. An empty list or blockquote is
  // dropped; a list item gets an empty paragraph first when it does not start with one.
  void pushContainer(const std::string& type, Json attrs);
  void popContainer();

  // Adds a finished block to the innermost container; a block directly in a list joins the
  // list's last item.
  void addBlock(Json block);

  // The doc node; with no blocks, one empty paragraph.
  Json finish();

  // Every text node carries its own copy of a link's attributes, so a long address over many
  // differently marked runs could multiply the input many times over. Past this many bytes in
  // all, text is written without the link.
  static constexpr std::size_t kLinkAttributeBudget = 32u * 1024u * 1024u;

 private:
  using OpenContainer = content_builder_detail::OpenContainer;
  using OpenTextblock = content_builder_detail::OpenTextblock;

  void ensureTextblock();
  void appendText(std::string_view text);
  void trimTrailingSpace();

  std::vector<OpenContainer> containers_;
  std::optional<OpenTextblock> textblock_;
  std::size_t lastTextblockId_ = 0;
  std::size_t linkBytes_ = 0;
};

}  // namespace liro
