#include "import/content_builder.h"

#include <utility>

namespace liro {
namespace {

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool isList(const std::string& type) { return type == "bulletList" || type == "orderedList"; }

Json markNode(const char* type) {
  Json mark = Json::object();
  mark["type"] = type;
  return mark;
}

}  // namespace

Json contentMarksJson(const ContentMarks& marks) {
  Json out = Json::array();
  if (marks.bold) out.push_back(markNode("bold"));
  if (marks.italic) out.push_back(markNode("italic"));
  if (marks.strike) out.push_back(markNode("strike"));
  if (marks.underline) out.push_back(markNode("underline"));
  if (marks.code) out.push_back(markNode("code"));
  if (marks.link) {
    Json link = markNode("link");
    Json attrs = Json::object();
    attrs["href"] = marks.link->href;
    attrs["target"] = marks.link->target;
    attrs["rel"] = marks.link->rel;
    attrs["class"] = marks.link->cls ? Json(*marks.link->cls) : Json(nullptr);
    attrs["title"] = marks.link->title ? Json(*marks.link->title) : Json(nullptr);
    link["attrs"] = std::move(attrs);
    out.push_back(std::move(link));
  }
  return out;
}


Json contentBlockNode(const std::string& type, const Json& attrs, Json content) {
  Json node = Json::object();
  node["type"] = type;
  if (!attrs.is_null()) node["attrs"] = attrs;
  if (!content.empty()) node["content"] = std::move(content);
  return node;
}

ContentBuilder::ContentBuilder() { containers_.push_back({"doc", Json(), Json::array()}); }

bool ContentBuilder::inList() const { return isList(containers_.back().type); }

void ContentBuilder::literalText(std::string_view text) {
  if (text.empty()) return;
  ensureTextblock();
  appendText(text);
}

void ContentBuilder::text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (isHtmlSpace(text[i])) {
      while (i < text.size() && isHtmlSpace(text[i])) ++i;
      space();
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !isHtmlSpace(text[i])) ++i;
    ensureTextblock();
    appendText(text.substr(start, i - start));
  }
}

// A collapsible space between words (white space in the text, or a table cell's edge).
void ContentBuilder::space() {
  if (!textblock_ || textblock_->content.empty() || !textblock_->lastIsText || textblock_->endsWithSpace) return;
  appendText(" ");
}

void ContentBuilder::hardBreak() {
  ensureTextblock();
  trimTrailingSpace();
  textblock_->content.push_back(contentBlockNode("hardBreak", Json(), Json::array()));
  textblock_->lastIsText = false;
  textblock_->endsWithSpace = false;
}

// Opens a textblock that belongs to an element; returns its number for closeOwnTextblock.
std::size_t ContentBuilder::openTextblock(const std::string& type, const Json& attrs) {
  closeTextblock(false);
  textblock_.emplace();
  textblock_->type = type;
  textblock_->attrs = attrs;
  textblock_->id = ++lastTextblockId_;
  return textblock_->id;
}

// Closes the element's own textblock, kept even when empty; a textblock opened after it was
// split goes when empty.
void ContentBuilder::closeOwnTextblock(std::size_t id) { closeTextblock(textblock_ && textblock_->id == id); }

void ContentBuilder::closeTextblock(bool keepEmpty) {
  if (!textblock_) return;
  trimTrailingSpace();
  bool hadBreak = false;
  if (!textblock_->content.empty() && !textblock_->lastIsText) {
    // A line break that ends a block draws nothing.
    textblock_->content.erase(textblock_->content.size() - 1);
    hadBreak = true;
  }
  OpenTextblock done = std::move(*textblock_);
  textblock_.reset();
  if (done.content.empty() && !keepEmpty && !hadBreak) return;
  addBlock(contentBlockNode(done.type, done.attrs, std::move(done.content)));
}

void ContentBuilder::pushContainer(const std::string& type, Json attrs) {
  closeTextblock(false);
  containers_.push_back({type, std::move(attrs), Json::array()});
}

void ContentBuilder::popContainer() {
  closeTextblock(false);
  OpenContainer done = std::move(containers_.back());
  containers_.pop_back();
  if (done.type == "listItem") {
    if (done.content.empty() || done.content[0]["type"] != "paragraph") {
      done.content.insert(done.content.begin(), contentBlockNode("paragraph", Json(), Json::array()));
    }
  } else if (done.content.empty()) {
    return;  // an empty list or blockquote
  }
  addBlock(contentBlockNode(done.type, done.attrs, std::move(done.content)));
}

// Adds a finished block to the innermost container; a block directly in a list joins the
// list's last item.
void ContentBuilder::addBlock(Json block) {
  closeTextblock(false);
  OpenContainer& target = containers_.back();
  if (isList(target.type) && block["type"] != "listItem") {
    if (target.content.empty()) {
      Json content = Json::array();
      if (block["type"] != "paragraph") content.push_back(contentBlockNode("paragraph", Json(), Json::array()));
      content.push_back(std::move(block));
      target.content.push_back(contentBlockNode("listItem", Json(), std::move(content)));
    } else {
      target.content.back()["content"].push_back(std::move(block));
    }
    return;
  }
  target.content.push_back(std::move(block));
}

Json ContentBuilder::finish() {
  closeTextblock(false);
  while (containers_.size() > 1) popContainer();
  Json content = std::move(containers_.back().content);
  if (content.empty()) content.push_back(contentBlockNode("paragraph", Json(), Json::array()));
  return contentBlockNode("doc", Json(), std::move(content));
}


void ContentBuilder::ensureTextblock() {
  if (textblock_) return;
  textblock_.emplace();
  textblock_->type = textblockTemplate.type;
  textblock_->attrs = textblockTemplate.attrs;
  textblock_->id = ++lastTextblockId_;
}

void ContentBuilder::appendText(std::string_view text) {
  ContentMarks current = marks.effective();
  if (current.link && !(textblock_->lastIsText && textblock_->lastMarks == current)) {
    // Every text node carries its own copy of the link's attributes, so a long address over
    // many differently marked runs could multiply the input many times over. Past a total
    // budget, text is written without the link.
    const LinkMark& link = *current.link;
    const std::size_t cost = link.href.size() + link.target.size() + link.rel.size() +
                             (link.cls ? link.cls->size() : 0) + (link.title ? link.title->size() : 0);
    if (linkBytes_ + cost > kLinkAttributeBudget) {
      current.link.reset();
    } else {
      linkBytes_ += cost;
    }
  }
  if (textblock_->lastIsText && textblock_->lastMarks == current) {
    textblock_->content.back()["text"].get_ref<std::string&>().append(text);
  } else {
    Json node = Json::object();
    node["type"] = "text";
    node["text"] = std::string(text);
    Json markList = contentMarksJson(current);
    if (!markList.empty()) node["marks"] = std::move(markList);
    textblock_->content.push_back(std::move(node));
    textblock_->lastMarks = current;
    textblock_->lastIsText = true;
  }
  textblock_->endsWithSpace = text.back() == ' ';
}

void ContentBuilder::trimTrailingSpace() {
  if (!textblock_ || !textblock_->endsWithSpace) return;
  textblock_->endsWithSpace = false;
  std::string& last = textblock_->content.back()["text"].get_ref<std::string&>();
  last.pop_back();
  if (last.empty()) {
    textblock_->content.erase(textblock_->content.size() - 1);
    // The node before, if any, is text only when its marks differ; merging stops there.
    textblock_->lastIsText = false;
  }
}


}  // namespace liro
