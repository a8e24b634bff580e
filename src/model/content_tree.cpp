/*
 * Turns an arbitrary JSON document tree into one canonical form and can tell, without copying,
 * whether a tree already has it. The normalizing side walks blocks recursively, gathers text and
 * breaks through InlineBuilder, wraps or dissolves nodes that stand in the wrong place and fills
 * required places with empty paragraphs. The checking side accepts the shape and member order that
 * the first side writes, so a change to one needs the same change in the other. Further entry
 * points normalize a range of blocks and choose where a long list of blocks may be cut.
 */
#include "model/content_tree.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace liro {
namespace content_tree {

// Writes the type first. The checks below read it as the first member, so other members must be
// added afterwards.
Json makeNode(const char* type) {
  Json node = Json::object();
  node["type"] = type;
  return node;
}

Json makeText(std::string text, const Json& marks) {
  Json node = makeNode("text");
  node["text"] = std::move(text);
  // Unmarked text has no "marks" member at all; isNormalMarks refuses an empty array.
  if (!marks.empty()) node["marks"] = marks;
  return node;
}

// An empty paragraph has no "content" member rather than an empty array, which isNormalInlines
// would refuse.
Json emptyParagraph() { return makeNode("paragraph"); }

bool isType(const Json& node, const char* type) {
  const Json* t = member(node, "type");
  return t && t->is_string() && t->get_ref<const std::string&>() == type;
}

std::string typeOf(const Json& node) { return stringMember(node, "type"); }

// Writes all five attributes in a fixed order, which isNormalMarks expects, and drops any others.
// A null argument gives a link made of the fallbacks alone.
Json linkAttributes(const Json* attrs) {
  Json out = Json::object();
  auto pick = [&](const char* key, Json fallback) {
    const Json* value = attrs ? member(*attrs, key) : nullptr;
    // An explicit null counts as a value: a target of null stays null, while a missing target or a
    // number becomes "_blank".
    if (value && (value->is_string() || value->is_null())) {
      out[key] = *value;
    } else {
      out[key] = std::move(fallback);
    }
  };
  pick("href", nullptr);
  pick("target", "_blank");
  pick("rel", "noopener noreferrer nofollow");
  pick("class", nullptr);
  pick("title", nullptr);
  return out;
}

// Marks in the canonical order; code excludes all others; the first link wins.
Json canonicalMarks(const bool (&present)[kMarkCount], const Json& link) {
  Json out = Json::array();
  // Returning here drops every other mark, a link included: bold, link and code together come out
  // as code alone.
  if (present[kCodeIndex]) {
    out.push_back(makeNode("code"));
    return out;
  }
  for (int i = 0; i < kMarkCount; ++i) {
    if (!present[i]) continue;
    Json mark = makeNode(kMarkOrder[i]);
    if (i == kLinkIndex) mark["attrs"] = link;
    out.push_back(std::move(mark));
  }
  return out;
}

// Splits the text at line breaks and joins the parts with what the builder already holds. "a\r\nb"
// gives the text "a", one break and the text "b"; "\n\n" gives two breaks with no empty text
// between them.
void InlineBuilder::addText(std::string_view text, const Json& marks) {
  std::string run;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {
      // Skips the LF of a CR LF pair, so that the pair makes one break and not two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      flushRun(run, marks);
      addBreak();
      continue;
    }
    // Compares the UTF-8 bytes E2 80 A8 and E2 80 A9. A sequence cut off at the end of the text
    // does not match and is kept byte by byte.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 (line separator) and U+2029 (paragraph separator)
      i += 2;
      flushRun(run, marks);
      addBreak();
      continue;
    }
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB7 &&
        (static_cast<unsigned char>(text[i + 2]) == 0x90 || static_cast<unsigned char>(text[i + 2]) == 0x91)) {
      // U+FDD0 / U+FDD1 would be taken as frame boundaries by the text document.
      i += 2;
      // The replacement character joins the current run without a flush, so the text around it
      // stays one node.
      run += "\xEF\xBF\xBD";
      continue;
    }
    run.push_back(text[i]);
  }
  flushRun(run, marks);
}


// Keeps the rule that neighbouring text nodes differ in their marks: a run with the marks of the
// last node is appended to it, even when it comes from another addText call. An empty run adds
// nothing, and a break in between prevents the joining.
void InlineBuilder::flushRun(std::string& run, const Json& marks) {
  if (run.empty()) return;
  if (!nodes_.empty()) {
    Json& last = nodes_.back();
    if (isType(last, "text")) {
      const Json* lastMarks = member(last, "marks");
      // A node without "marks" matches only an empty list of marks, because makeText leaves the
      // member out in that case.
      const bool same = lastMarks ? (*lastMarks == marks) : marks.empty();
      if (same) {
        last["text"].get_ref<std::string&>() += run;
        run.clear();
        return;
      }
    }
  }
  nodes_.push_back(makeText(std::move(run), marks));
  run.clear();
}

// The language member is written even when null, while content is left out for empty text.
// Otherwise the content is exactly one text node without marks.
Json codeBlockNode(const Json& language, const std::string& text) {
  Json node = makeNode("codeBlock");
  node["attrs"] = Json::object();
  node["attrs"]["language"] = language;
  if (!text.empty()) node["content"] = Json::array({makeText(text, Json::array())});
  return node;
}

}  // namespace content_tree

namespace {

using namespace content_tree;

// Reduces the marks to a set of flags, so the order, repeats and unknown types of the input no
// longer matter. Anything but an array gives no marks.
Json normalizeMarks(const Json* marks) {
  bool present[kMarkCount] = {};
  Json link;
  if (marks && marks->is_array()) {
    for (const Json& mark : *marks) {
      const std::string type = typeOf(mark);
      for (int i = 0; i < kMarkCount; ++i) {
        // A mark already seen is skipped, which also keeps the attributes of the first link from
        // being overwritten by a second one.
        if (type != kMarkOrder[i] || present[i]) continue;
        present[i] = true;
        if (i == kLinkIndex) link = linkAttributes(member(mark, "attrs"));
      }
    }
  }
  return canonicalMarks(present, link);
}

// Used to tell whether an unknown node contains blocks. A new block type also needs its branch in
// normalizeBlock and in isNormalBlocks.
const char* const kBlockTypes[] = {"paragraph",   "heading",  "blockquote", "bulletList",
                                   "orderedList", "listItem", "codeBlock",  "horizontalRule", "doc"};

bool isKnownBlockType(const std::string& type) {
  return std::find(std::begin(kBlockTypes), std::end(kBlockTypes), type) != std::end(kBlockTypes);
}

// Flattens a node into the builder in document order. An unknown wrapper disappears but its text
// and breaks survive; marks on the wrapper do not pass down to its children.
void collectInline(const Json& node, InlineBuilder& builder) {
  if (!node.is_object()) return;
  const std::string type = typeOf(node);
  if (type == "hardBreak") {
    builder.addBreak();
    return;
  }
  if (const Json* text = member(node, "text"); text && text->is_string()) {
    builder.addText(text->get_ref<const std::string&>(), normalizeMarks(member(node, "marks")));
  }
  // A text node ends here, so any content it carries is ignored.
  if (type == "text") return;
  // Any other node inside inline content gives its own inline content.
  if (const Json* content = member(node, "content"); content && content->is_array()) {
    for (const Json& child : *content) collectInline(child, builder);
  }
}

// True when an unknown node holds block structure (rather than only text).
bool holdsBlocks(const Json& node) {
  // Looks one level down only. A child of unknown type counts as a block when it has a content
  // member; a childless unknown leaf does not.
  const Json* content = member(node, "content");
  if (!content || !content->is_array()) return false;
  for (const Json& child : *content) {
    if (!child.is_object()) continue;
    const std::string type = typeOf(child);
    if (type == "text" || type == "hardBreak") continue;
    if (isKnownBlockType(type) || member(child, "content")) return true;
  }
  return false;
}

// ---- blocks ---------------------------------------------------------------------

void normalizeBlocks(const Json* content, Json& out);

void setInlineContent(Json& node, const Json* content) {
  InlineBuilder builder;
  if (content && content->is_array()) {
    for (const Json& child : *content) collectInline(child, builder);
  }
  // The member is left out when nothing was collected, so a heading of empty text nodes ends up
  // with only its type and attributes.
  if (!builder.empty()) node["content"] = builder.take();
}

// Brings a number into the range low to high and uses the fallback for anything that is not a
// finite number. For a heading level (1 to 6), 9 gives 6, 0 gives 1, 2.5 rounds to 3 and the
// string "2" gives the fallback 1.
long long integerAttribute(const Json* value, long long fallback, long long low, long long high) {
  if (!value || !value->is_number()) return fallback;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return fallback;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      // Compared while still unsigned, since a value above the signed range would turn negative in
      // the conversion and be clamped to the low end. This needs a high bound that is not
      // negative.
      if (value->get<unsigned long long>() > static_cast<unsigned long long>(high)) return high;
      return std::clamp<long long>(value->get<long long>(), low, high);
    }
    return std::clamp<long long>(value->get<long long>(), low, high);
  }
  // Clamped before rounding, because llround has no defined result for a value outside the range
  // of long long.
  return std::clamp<long long>(std::llround(std::clamp<double>(number, static_cast<double>(low), static_cast<double>(high))),
                               low, high);
}

Json stringOrNull(const Json* value) {
  if (value && value->is_string()) return *value;
  return nullptr;
}

// All text below a code block node, line breaks as "\n".
void collectCodeText(const Json& node, std::string& out) {
  // Marks are ignored and nothing is put between nodes: the text "a", a hard break and the text
  // "b" give "a\nb". Unlike collectInline, this also descends into text nodes.
  if (!node.is_object()) return;
  if (isType(node, "hardBreak")) {
    out += '\n';
    return;
  }
  if (const Json* text = member(node, "text"); text && text->is_string()) out += text->get_ref<const std::string&>();
  if (const Json* content = member(node, "content"); content && content->is_array()) {
    for (const Json& child : *content) collectCodeText(child, out);
  }
}

// Code text as one block per line can hold it: CR LF, CR, U+2028 and U+2029 become "\n"; the
// frame-boundary noncharacters become U+FFFD.
std::string normalizeCodeText(const std::string& text) {
  std::string out;
  // No replacement is longer than what it replaces, so the input size is enough for the whole
  // result.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\n';
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      i += 2;
      out += '\n';
    } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB7 &&
               (static_cast<unsigned char>(text[i + 2]) == 0x90 || static_cast<unsigned char>(text[i + 2]) == 0x91)) {
      i += 2;
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Always gives an item, even for null or empty content.
Json normalizeListItem(const Json* content) {
  Json blocks = Json::array();
  normalizeBlocks(content, blocks);
  // An item must begin with a paragraph, so one that holds only a nested list gets an empty
  // paragraph in front of it. isNormalBlocks demands the same.
  if (blocks.empty() || !isType(blocks.front(), "paragraph")) blocks.insert(blocks.begin(), emptyParagraph());
  Json item = makeNode("listItem");
  item["content"] = std::move(blocks);
  return item;
}

// Appends at most one list to out. Children that are not objects are dropped, and attributes of a
// bullet list are not carried over.
void normalizeList(const Json& node, bool ordered, Json& out) {
  Json items = Json::array();
  if (const Json* content = member(node, "content"); content && content->is_array()) {
    for (const Json& child : *content) {
      if (!child.is_object()) continue;
      if (isType(child, "listItem")) {
        items.push_back(normalizeListItem(member(child, "content")));
      } else {
        // Anything else directly in a list becomes an item of its own.
        const Json wrapped = Json::array({child});
        // Each such child is wrapped alone, so two neighbouring text nodes become two items, each
        // with its own paragraph.
        items.push_back(normalizeListItem(&wrapped));
      }
    }
  }
  if (items.empty()) return;  // a list without items holds nothing to show
  Json list = makeNode(ordered ? "orderedList" : "bulletList");
  if (ordered) {
    const Json* attrs = member(node, "attrs");
    list["attrs"] = Json::object();
    // The start number is kept within the range of int and falls back to 1; start must be written
    // before type, as isNormalBlocks compares the order.
    list["attrs"]["start"] = integerAttribute(attrs ? member(*attrs, "start") : nullptr, 1,
                                              std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    list["attrs"]["type"] = stringOrNull(attrs ? member(*attrs, "type") : nullptr);
  }
  list["content"] = std::move(items);
  out.push_back(std::move(list));
}

// Appends the normal form of one block to out, which may be nothing, one block or several: an
// empty list vanishes and a dissolved container adds all its blocks.
void normalizeBlock(const Json& node, Json& out) {
  const std::string type = typeOf(node);
  const Json* content = member(node, "content");
  const Json* attrs = member(node, "attrs");
  if (type == "paragraph") {
    Json paragraph = makeNode("paragraph");
    setInlineContent(paragraph, content);
    out.push_back(std::move(paragraph));
  } else if (type == "heading") {
    Json heading = makeNode("heading");
    heading["attrs"] = Json::object();
    heading["attrs"]["level"] = integerAttribute(attrs ? member(*attrs, "level") : nullptr, 1, 1, 6);
    setInlineContent(heading, content);
    out.push_back(std::move(heading));
  } else if (type == "blockquote") {
    Json blocks = Json::array();
    normalizeBlocks(content, blocks);
    // A quote may not be empty, because isNormalBlocks refuses an empty list of blocks.
    if (blocks.empty()) blocks.push_back(emptyParagraph());
    Json quote = makeNode("blockquote");
    quote["content"] = std::move(blocks);
    out.push_back(std::move(quote));
  } else if (type == "bulletList" || type == "orderedList") {
    normalizeList(node, type == "orderedList", out);
  } else if (type == "listItem") {
    // An item outside any list gets a bullet list of its own.
    Json list = makeNode("bulletList");
    // Wrapping the item lets normalizeList do the work. Two loose items in a row give two lists,
    // since each call handles one node.
    list["content"] = Json::array({node});
    normalizeList(list, false, out);
  } else if (type == "codeBlock") {
    std::string text;
    if (content && content->is_array()) {
      for (const Json& child : *content) collectCodeText(child, text);
    }
    // Line ends are normalized after all text is joined, so a CR ending one child and an LF
    // starting the next become a single line break.
    out.push_back(codeBlockNode(stringOrNull(attrs ? member(*attrs, "language") : nullptr), normalizeCodeText(text)));
  } else if (type == "horizontalRule") {
    out.push_back(makeNode("horizontalRule"));
  } else if (type == "doc" || holdsBlocks(node)) {
    // A nested root or an unknown container: its blocks take its place.
    normalizeBlocks(content, out);
  } else {
    // An unknown leaf or text block: a paragraph of its text, or nothing when it has none.
    InlineBuilder builder;
    collectInline(node, builder);
    if (builder.empty()) return;
    Json paragraph = makeNode("paragraph");
    paragraph["content"] = builder.take();
    out.push_back(std::move(paragraph));
  }
}

// Only these two types are gathered as loose inline nodes between blocks. Any other node there
// goes through normalizeBlock and ends the paragraph being gathered.
bool isInlineNode(const Json& node) {
  if (!node.is_object()) return false;
  const Json* type = member(node, "type");
  if (!type || !type->is_string()) return false;
  const std::string& name = type->get_ref<const std::string&>();
  return name == "text" || name == "hardBreak";
}

// Expects an array and an end no greater than its size, which the callers see to.
void normalizeBlockRange(const Json& content, std::size_t begin, std::size_t end, Json& out) {
  InlineBuilder stray;  // inline nodes standing among blocks are gathered into a paragraph
  auto flushStray = [&]() {
    if (stray.empty()) return;
    Json paragraph = makeNode("paragraph");
    paragraph["content"] = stray.take();
    out.push_back(std::move(paragraph));
  };
  for (std::size_t i = begin; i < end; ++i) {
    const Json& child = content[i];
    // Skipped without a flush, so texts on both sides of a stray number or null still join in one
    // paragraph. contentPieceEnd depends on this.
    if (!child.is_object()) continue;
    if (isInlineNode(child)) {
      collectInline(child, stray);
      continue;
    }
    // The gathered paragraph must go out before the block to keep the document order.
    flushStray();
    normalizeBlock(child, out);
  }
  flushStray();
}

void normalizeBlocks(const Json* content, Json& out) {
  if (!content || !content->is_array()) return;
  normalizeBlockRange(*content, 0, content->size(), out);
}

// ---- the normal form, checked without copying ------------------------------------------------

// The object's members are exactly `names`, in that order (the later ones optional when
// `optionalFrom` says so).
bool hasMembers(const Json& node, std::initializer_list<const char*> names, std::size_t required) {
  if (!node.is_object()) return false;
  const auto& members = node.get_ref<const Json::object_t&>();
  // The first `required` names must be present and the rest may be missing only from the end. For
  // a heading, with three names and two required, a size of 3 thus means that it has content. The
  // upper bound also keeps the name iterator within the list.
  if (members.size() < required || members.size() > names.size()) return false;
  auto name = names.begin();
  for (const auto& member : members) {
    if (member.first != *name) return false;
    ++name;
  }
  return true;
}

// Reads the first member's value, so the node must be a non-empty object; callers check that
// first.
bool isTypeNamed(const Json& node, const char* type) {
  const Json& value = node.front();
  return value.is_string() && value.get_ref<const std::string&>() == type;
}

// Text that no line break or frame-boundary noncharacter splits or replaces.
bool isPlainRunText(const std::string& text, bool codeText) {
  // Must recognise the same sequences as InlineBuilder::addText and normalizeCodeText. "\n" is
  // allowed in code, where it is the normal line end, but elsewhere it would have become a hard
  // break.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || (c == '\n' && !codeText)) return false;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      return false;
    }
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB7 &&
        (static_cast<unsigned char>(text[i + 2]) == 0x90 || static_cast<unsigned char>(text[i + 2]) == 0x91)) {
      return false;
    }
  }
  return true;
}

bool isStringOrNull(const Json& value) { return value.is_string() || value.is_null(); }

bool isNormalMarks(const Json& marks) {
  if (!marks.is_array() || marks.empty()) return false;
  int previous = -1;
  for (const Json& mark : marks) {
    if (!mark.is_object() || mark.empty()) return false;
    const Json& type = mark.front();
    if (!type.is_string()) return false;
    const auto found = std::find_if(std::begin(kMarkOrder), std::end(kMarkOrder),
                                    [&](const char* name) { return type.get_ref<const std::string&>() == name; });
    if (found == std::end(kMarkOrder)) return false;
    const int index = static_cast<int>(found - std::begin(kMarkOrder));
    // Strictly rising positions in kMarkOrder rule out both a wrong order and a repeated mark with
    // one comparison.
    if (index <= previous) return false;
    previous = index;
    if (index == kCodeIndex && marks.size() != 1) return false;
    if (index == kLinkIndex) {
      if (!hasMembers(mark, {"type", "attrs"}, 2)) return false;
      const Json& attrs = mark.back();
      if (!hasMembers(attrs, {"href", "target", "rel", "class", "title"}, 5)) return false;
      for (const auto& value : attrs) {
        if (!isStringOrNull(value)) return false;
      }
    } else if (!hasMembers(mark, {"type"}, 1)) {
      return false;
    }
  }
  return true;
}

// Empty content is refused, since setInlineContent leaves the member out in that case.
bool isNormalInlines(const Json& content) {
  if (!content.is_array() || content.empty()) return false;
  const Json* previousMarks = nullptr;
  bool previousText = false;
  // Stands in for the marks of unmarked text, so that neighbours can be compared through one
  // pointer. It is static, so the pointer stays valid from one node to the next.
  static const Json kNoMarks = Json::array();
  for (const Json& node : content) {
    if (!node.is_object() || node.empty()) return false;
    if (isTypeNamed(node, "hardBreak")) {
      if (node.size() != 1) return false;
      previousText = false;
      continue;
    }
    if (!isTypeNamed(node, "text") || !hasMembers(node, {"type", "text", "marks"}, 2)) return false;
    const Json& text = node["text"];
    if (!text.is_string() || text.get_ref<const std::string&>().empty()) return false;
    if (!isPlainRunText(text.get_ref<const std::string&>(), false)) return false;
    const Json* marks = node.size() == 3 ? &node["marks"] : &kNoMarks;
    if (node.size() == 3 && !isNormalMarks(*marks)) return false;
    // Adjacent text with the same marks is one node.
    if (previousText && *previousMarks == *marks) return false;
    previousText = true;
    previousMarks = marks;
  }
  return true;
}

bool isIntegerIn(const Json& value, long long low, long long high) {
  // The upper bound is tested first, so the conversion to signed that follows cannot overflow. A
  // floating-point 2.0 fails below and sends the tree through normalization, which stores an
  // integer.
  if (value.is_number_unsigned()) return value.get<unsigned long long>() <= static_cast<unsigned long long>(high) &&
                                           static_cast<long long>(value.get<unsigned long long>()) >= low;
  if (!value.is_number_integer()) return false;
  const long long number = value.get<long long>();
  return number >= low && number <= high;
}

// The tree is walked with an explicit stack: the input decides how deep it nests.
bool isNormalBlocks(const Json& root) {
  struct Pending {
    const Json* blocks;
    bool listItems;  // the blocks are the items of a list
  };
  // Holds block arrays still to be checked. Their order does not matter, because the first
  // violation anywhere decides the result.
  std::vector<Pending> pending{{&root, false}};
  while (!pending.empty()) {
    // Copied rather than referenced, since the pushes below may reallocate the vector.
    const Pending next = pending.back();
    pending.pop_back();
    const Json& blocks = *next.blocks;
    if (!blocks.is_array() || blocks.empty()) return false;
    for (const Json& node : blocks) {
      if (!node.is_object() || node.empty()) return false;
      if (next.listItems) {
        if (!isTypeNamed(node, "listItem") || !hasMembers(node, {"type", "content"}, 2)) return false;
        const Json& content = node.back();
        // Only the type of the first block is tested here; its members and text are checked when
        // the pushed content is taken from the stack.
        if (!content.is_array() || content.empty() || !content.front().is_object() || content.front().empty() ||
            !isTypeNamed(content.front(), "paragraph")) {
          return false;
        }
        pending.push_back({&content, false});
        continue;
      }
      if (node.begin().key() != "type") return false;
      const Json& type = node.front();
      if (!type.is_string()) return false;
      const std::string& name = type.get_ref<const std::string&>();
      if (name == "paragraph") {
        if (!hasMembers(node, {"type", "content"}, 1)) return false;
        if (node.size() == 2 && !isNormalInlines(node.back())) return false;
      } else if (name == "heading") {
        if (!hasMembers(node, {"type", "attrs", "content"}, 2)) return false;
        const Json& attrs = node["attrs"];
        if (!hasMembers(attrs, {"level"}, 1) || !isIntegerIn(attrs.front(), 1, 6)) return false;
        if (node.size() == 3 && !isNormalInlines(node.back())) return false;
      } else if (name == "blockquote") {
        if (!hasMembers(node, {"type", "content"}, 2)) return false;
        pending.push_back({&node.back(), false});
      } else if (name == "bulletList") {
        if (!hasMembers(node, {"type", "content"}, 2)) return false;
        pending.push_back({&node.back(), true});
      } else if (name == "orderedList") {
        if (!hasMembers(node, {"type", "attrs", "content"}, 3)) return false;
        const Json& attrs = node["attrs"];
        if (!hasMembers(attrs, {"start", "type"}, 2)) return false;
        if (!isIntegerIn(attrs.front(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()) ||
            !isStringOrNull(attrs.back())) {
          return false;
        }
        pending.push_back({&node.back(), true});
      } else if (name == "codeBlock") {
        if (!hasMembers(node, {"type", "attrs", "content"}, 2)) return false;
        const Json& attrs = node["attrs"];
        if (!hasMembers(attrs, {"language"}, 1) || !isStringOrNull(attrs.front())) return false;
        if (node.size() == 3) {
          const Json& content = node.back();
          if (!content.is_array() || content.size() != 1) return false;
          const Json& text = content.front();
          if (!hasMembers(text, {"type", "text"}, 2) || !isTypeNamed(text, "text") || !text.back().is_string()) {
            return false;
          }
          const std::string& value = text.back().get_ref<const std::string&>();
          if (value.empty() || !isPlainRunText(value, true)) return false;
        }
      } else if (name == "horizontalRule") {
        if (node.size() != 1) return false;
      } else {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// ---- public entry points ---------------------------------------------------------------------

Json normalizeContentTree(const Json& body) {
  Json blocks = Json::array();
  if (body.is_object()) {
    if (isType(body, "doc")) {
      normalizeBlocks(member(body, "content"), blocks);
    } else {
      const Json single = Json::array({body});
      normalizeBlocks(&single, blocks);
    }
  }
  if (blocks.empty()) blocks.push_back(emptyParagraph());
  Json doc = makeNode("doc");
  doc["content"] = std::move(blocks);
  return doc;
}

// Avoids a copy in the usual case of an already normal tree and leaves storage untouched then. The
// result refers to either body or storage, so both must outlive its use.
const Json& inNormalForm(const Json& body, Json& storage) {
  if (isNormalContentTree(body)) return body;
  storage = normalizeContentTree(body);
  return storage;
}

bool isNormalContentTree(const Json& body) {
  // The member check comes first, because isTypeNamed may not be given an empty object.
  if (!hasMembers(body, {"type", "content"}, 2) || !isTypeNamed(body, "doc")) return false;
  return isNormalBlocks(body.back());
}

// Appends to out, so several ranges can be gathered in one array. Unlike normalizeContentTree it
// adds no empty paragraph when the range yields nothing.
void normalizeContentBlocks(const Json& content, std::size_t begin, std::size_t end, Json& out) {
  if (!content.is_array()) return;
  end = std::min(end, content.size());
  if (begin >= end) return;
  normalizeBlockRange(content, begin, end, out);
}

// Takes and returns an index into content, not a length. Cutting text that belongs together would
// give two paragraphs instead of one. In text, text, paragraph, paragraph with 1 wanted, the end
// moves past both texts to 3, just after the first block.
std::size_t contentPieceEnd(const Json& content, std::size_t wanted) {
  if (!content.is_array()) return 0;
  std::size_t end = std::min(wanted, content.size());
  // A piece may stop after a block; never after text that the next piece could continue.
  while (end > 0 && end < content.size() && (!content[end - 1].is_object() || isInlineNode(content[end - 1]))) ++end;
  return end;
}

}  // namespace liro
