/*
 * Turns a parsed HTML tree into the editor's content JSON, and clipboard HTML text into such a
 * tree first. Each element is sorted into a kind by its tag name and the options, and a walk with
 * its own stack acts on that kind on the way in and undoes it on the way out. Text, marks, blocks
 * and containers go to one shared ContentBuilder, whose finished document is the result. Code
 * blocks and tables are read by small walks of their own, so the main walk doesn't descend into
 * them. The count of open forms is shared by these walks and must rise and fall in pairs, because
 * it decides whether a label is dropped.
 */
#include "import/clipboard_html.h"

#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/html_parse.h"
#include "base/text.h"
#include "import/content_builder.h"
#include "import/html_content.h"
#include "import/structured_import.h"
#include "model/link_rules.h"

namespace liro {
namespace {


// ---- element kinds -----------------------------------------------------------------------------

enum class Kind {
  Inline,      // text only (span, font, sup, unknown elements...)
  Drop,        // nothing at all
  Paragraph,
  Heading,
  Blockquote,
  BulletList,
  OrderedList,
  ListItem,
  Pre,
  Rule,
  Break,
  Boundary,    // separates blocks (div, section, table rows...)
  Cell,        // table cell: separated from its neighbours by a space
  Bold,
  Italic,
  Strike,
  Underline,
  Code,
  Anchor,
  // Only where the options ask for them:
  Table,       // rows of cell texts
  Image,       // a placeholder text
  Form,        // a block boundary whose labels are dropped
};

// Looks up the kind a tag has before the options are considered. A name that isn't in the map,
// including the empty name of an unknown element, is Inline, so the element's text is kept and
// only its tag is lost.
Kind kindOf(std::string_view name) {
  static const auto* kinds = [] {
    // The map is built on first use and never deleted, so it stays usable during program exit. Its
    // keys are views of string literals, which live as long as the program; a key made from a
    // temporary string would dangle.
    auto* map = new std::unordered_map<std::string_view, Kind>{
        {"p", Kind::Paragraph},       {"h1", Kind::Heading},          {"h2", Kind::Heading},
        {"h3", Kind::Heading},        {"h4", Kind::Heading},          {"h5", Kind::Heading},
        {"h6", Kind::Heading},        {"blockquote", Kind::Blockquote}, {"ul", Kind::BulletList},
        {"menu", Kind::BulletList},   {"dir", Kind::BulletList},      {"ol", Kind::OrderedList},
        {"li", Kind::ListItem},       {"pre", Kind::Pre},             {"listing", Kind::Pre},
        {"xmp", Kind::Pre},           {"plaintext", Kind::Pre},       {"hr", Kind::Rule},
        {"br", Kind::Break},          {"td", Kind::Cell},             {"th", Kind::Cell},
        {"strong", Kind::Bold},       {"b", Kind::Bold},              {"em", Kind::Italic},
        {"i", Kind::Italic},          {"s", Kind::Strike},            {"del", Kind::Strike},
        {"strike", Kind::Strike},     {"u", Kind::Underline},         {"code", Kind::Code},
        {"a", Kind::Anchor},
    };
    // These only end the current block. A table is among them, so without the tables option its
    // rows fall apart into separate blocks, with spaces between the cells of a row.
    for (const char* name :
         {"html", "body", "div", "section", "article", "aside", "header", "footer", "nav", "main", "address",
          "figure", "figcaption", "details", "summary", "dl", "dt", "dd", "table", "caption", "thead", "tbody",
          "tfoot", "tr", "form", "fieldset", "legend", "center", "hgroup", "dialog", "search", "optgroup"}) {
      (*map)[name] = Kind::Boundary;
    }
    // The walk pushes no frame for a dropped element, so its whole subtree goes with it: the text
    // of a script, the options of a select, the fallback content of a video.
    for (const char* name :
         {"head", "title", "meta", "link", "base", "style", "script", "template", "noscript", "noembed", "noframes",
          "iframe", "frame", "frameset", "object", "embed", "applet", "param", "select", "datalist", "canvas",
          "audio", "video", "source", "track", "map", "area", "img", "picture", "input", "wbr"}) {
      (*map)[name] = Kind::Drop;
    }
    return map;
  }();
  auto found = kinds->find(name);
  return found == kinds->end() ? Kind::Inline : found->second;
}

// The kinds that differ when the options ask for tables, image placeholders or dropped forms.
Kind kindOf(std::string_view name, const HtmlContentOptions& options, bool inForm) {
  // The plain kind is the fallback; each option below overrides it for a few names, and a name no
  // option claims keeps it.
  const Kind kind = kindOf(name);
  if (options.tables && name == "table") return Kind::Table;
  if (options.imagePlaceholders) {
    if (name == "img") return Kind::Image;
    // A picture is dropped by default. Here it has to be transparent, so that the walk reaches the
    // img inside it and writes one placeholder for the pair.
    if (name == "picture") return Kind::Inline;
  }
  if (options.dropHiddenAndForms) {
    static const auto* controls = new std::unordered_set<std::string_view>{
        "input", "button", "select", "textarea", "option", "optgroup", "datalist", "output", "progress", "meter", "keygen"};
    // A label outside a form is ordinary text and stays; inside one it goes with the controls it
    // describes.
    if (controls->count(name) || (inForm && name == "label")) return Kind::Drop;
    if (name == "form") return Kind::Form;
  }
  return kind;
}

// The parser's table of names is static, so the returned view stays valid. An unknown tag gives an
// empty view, which the callers treat as a name that matches nothing.
std::string_view tagName(const GumboElement& element) {
  if (element.tag == GUMBO_TAG_UNKNOWN) return {};
  return gumbo_normalized_tagname(element.tag);
}

// Gives null for a missing attribute, which callers tell apart from an empty value. The text
// belongs to the parse tree and is not checked for valid UTF-8 here.
const char* attributeValue(const GumboElement& element, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
  return attribute ? attribute->value : nullptr;
}

// The parser's text as well-formed UTF-8 (some character references it decodes are not).
std::string validUtf8(std::string_view text) { return isValidUtf8(text) ? std::string(text) : sanitizeUtf8(text); }

// A no-break space doesn't count, so it survives trimming and collapsing. All five characters are
// ASCII, so testing single bytes can't cut into a longer UTF-8 character.
bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimHtmlSpace(std::string_view text) {
  while (!text.empty() && isHtmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isHtmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Changes A to Z only; the bytes of other characters pass through, so UTF-8 text stays intact
// whatever the locale.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// A whole integer attribute such as "3" or " -2 "; none when it is not one or out of range.
std::optional<long long> integerAttribute(const char* value) {
  if (!value) return std::nullopt;
  std::string_view text = trimHtmlSpace(value);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Nine digits at most keep the sum far from overflow. Leading zeros count towards the nine, so
  // "0000000003" gives none, as do a bare sign and an empty text.
  if (text.empty() || text.size() > 9) return std::nullopt;
  long long number = 0;
  for (char c : text) {
    // One foreign character rejects the whole value: "3px" gives none, not 3.
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return negative ? -number : number;
}

// ---- marks ----------------------------------------------------------------------------------

// Calls use(property, value) for each declaration of an inline style attribute, in order, both
// in lower case and trimmed, the value without "!important".
template <typename Use>
void forEachDeclaration(std::string_view style, Use&& use) {
  std::size_t i = 0;
  // The loop ends because a last declaration sets i to one past the size. With "color:red;" the
  // second round sees an empty declaration, which has no colon and is skipped.
  while (i <= style.size()) {
    std::size_t end = style.find(';', i);
    if (end == std::string_view::npos) end = style.size();
    const std::string_view declaration = style.substr(i, end - i);
    i = end + 1;
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string property = asciiLower(trimHtmlSpace(declaration.substr(0, colon)));
    std::string value = asciiLower(trimHtmlSpace(declaration.substr(colon + 1)));
    // Everything from the exclamation mark on is cut and the rest trimmed again, so "bold
    // !important" becomes "bold".
    if (const std::size_t bang = value.find('!'); bang != std::string::npos) {
      value = std::string(trimHtmlSpace(std::string_view(value).substr(0, bang)));
    }
    use(property, value);
  }
}

// Applies an inline style attribute's font weight, font style and text decoration.
void applyStyle(std::string_view style, ContentMarks& marks) {
  // Marks arrive with the values inherited from the outer elements. A value that isn't recognised
  // changes nothing, so the inherited mark stays; declarations apply in order, so a later one
  // overrides an earlier one.
  forEachDeclaration(style, [&](const std::string& property, const std::string& value) {
    if (property == "font-weight") {
      if (value == "bold" || value == "bolder") {
        marks.bold = true;
      } else if (value == "normal" || value == "lighter") {
        marks.bold = false;
      } else if (auto weight = integerAttribute(value.c_str()); weight && *weight >= 1 && *weight <= 1000) {
        // A number decides both ways: 700 sets bold, while 500 clears a bold that came from an
        // outer element or from the tag itself.
        marks.bold = *weight >= 600;
      }
    } else if (property == "font-style") {
      if (value.rfind("italic", 0) == 0 || value.rfind("oblique", 0) == 0) {
        marks.italic = true;
      } else if (value == "normal") {
        marks.italic = false;
      }
    } else if (property == "text-decoration" || property == "text-decoration-line") {
      // Decorations are only added here. One value may name both lines, so the two tests are
      // independent, and a value of "none" leaves the inherited marks in place.
      if (value.find("line-through") != std::string::npos) marks.strike = true;
      if (value.find("underline") != std::string::npos) marks.underline = true;
    }
  });
}

// True for an element that is not rendered: the hidden attribute, aria-hidden="true", or an
// inline style whose last display is none or whose last visibility is hidden.
bool isHiddenElement(const GumboElement& element) {
  // The attribute's presence is enough, whatever its value: hidden="false" hides the element too.
  if (gumbo_get_attribute(&element.attributes, "hidden")) return true;
  if (const char* aria = attributeValue(element, "aria-hidden"); aria && asciiLower(trimHtmlSpace(aria)) == "true") {
    return true;
  }
  const char* style = attributeValue(element, "style");
  if (!style) return false;
  bool noDisplay = false;
  bool invisible = false;
  forEachDeclaration(style, [&](const std::string& property, const std::string& value) {
    // Each declaration overwrites the flag, so the last one wins: "display:none; display:block"
    // leaves the element visible.
    if (property == "display") noDisplay = value == "none";
    if (property == "visibility") invisible = value == "hidden";
  });
  return noDisplay || invisible;
}

// ---- code blocks -------------------------------------------------------------------------------

// The language named by a class attribute's "language-NAME", or none.
std::optional<std::string> languageOfClass(const char* classes) {
  if (!classes) return std::nullopt;
  std::string_view rest = classes;
  while (!rest.empty()) {
    while (!rest.empty() && isHtmlSpace(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !isHtmlSpace(rest[end])) ++end;
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    constexpr std::string_view kPrefix = "language-";
    // The name after the prefix must not be empty, so a bare "language-" is passed over and the
    // search goes on. For "hl language-cpp wide" the result is "cpp".
    if (token.size() > kPrefix.size() && token.substr(0, kPrefix.size()) == kPrefix) {
      return validUtf8(token.substr(kPrefix.size()));
    }
  }
  return std::nullopt;
}

// Nodes without children share one static empty vector, so every walk can hold a reference and
// compare an index with its length without asking for the node type first.
const GumboVector& childrenOf(const GumboNode* node) {
  static const GumboVector empty{nullptr, 0, 0};
  if (node->type == GUMBO_NODE_ELEMENT) return node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return node->v.document.children;
  return empty;
}

// ---- the walk ----------------------------------------------------------------------------------

std::shared_ptr<const LinkMark> linkOf(const GumboElement& element) {
  const char* href = attributeValue(element, "href");
  if (!href) return nullptr;
  // Spaces and control characters around an address are not part of it.
  std::string_view trimmed = href;
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
  // An address that is empty or that the link rules refuse gives no link at all; the anchor's text
  // is still walked as usual.
  if (trimmed.empty() || !isAcceptedLinkHref(toUtf16(trimmed))) return nullptr;
  auto link = std::make_shared<LinkMark>();
  link->href = validUtf8(trimmed);
  const char* target = attributeValue(element, "target");
  const char* rel = attributeValue(element, "rel");
  const char* cls = attributeValue(element, "class");
  const char* title = attributeValue(element, "title");
  // The defaults stand in for a missing attribute only. One that is present but empty keeps its
  // empty value.
  link->target = target ? validUtf8(target) : kDefaultLinkTarget;
  link->rel = rel ? validUtf8(rel) : kDefaultLinkRel;
  if (cls) link->cls = validUtf8(cls);
  if (title) link->title = validUtf8(title);
  return link;
}

// Text with every run of white space made one space, trimmed.
std::string collapseHtmlSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (isHtmlSpace(c)) {
      // A run of white space is only remembered here and written before the next visible
      // character. Leading space is ignored because nothing has been written yet, and trailing
      // space is never followed by a character: "  a \n b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// A whole number attribute within [1, most]; 1 when it is missing, not a number or below 1.
std::size_t spanAttribute(const GumboElement& element, const char* name, long long most) {
  // The upper limit bounds how far one cell can widen the grid: with a limit of 1000, "5000"
  // counts as 1000, while "0", "-2" and "two" count as 1.
  const auto value = integerAttribute(attributeValue(element, name));
  if (!value || *value < 1) return 1;
  return static_cast<std::size_t>(std::min(*value, most));
}

// Walks a tree once, depth first, and feeds the builder. Every element with a frame on the stack
// is open, and its frame holds what leave needs to restore the state that enter changed.
class Walker {
 public:
  explicit Walker(const HtmlContentOptions& options) : options_(options) {}

  // Starts below the root: only its children are entered, so the root's own tag has no effect. The
  // stack is explicit, so the nesting depth of the input doesn't use up the call stack.
  Json run(const GumboNode* root) {
    Frame rootFrame;
    rootFrame.node = root;
    stack_.push_back(std::move(rootFrame));
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const GumboVector& children = childrenOf(frame.node);
      if (frame.next >= children.length) {
        leave(frame);
        stack_.pop_back();
        continue;
      }
      // The child is fetched and the index advanced before the call, because enter may push a
      // frame and move the stack's storage. The frame reference must not be used after this line.
      enter(static_cast<const GumboNode*>(children.data[frame.next++]));
    }
    return builder_.finish();
  }

 private:
  // What leave has to do for an element. None still restores the marks and the template, which is
  // all that inline elements need.
  enum class Exit { None, Textblock, Container, Boundary, Cell, Form };

  struct Frame {
    const GumboNode* node = nullptr;
    unsigned next = 0;
    Exit exit = Exit::None;
    std::size_t textblockId = 0;
    ContentMarks savedMarks;
    ContentBuilder::Template savedTemplate;
  };

  // Codes are appended as they occur, so one code may appear several times; callers that want it
  // once must guard for that themselves. Without a list the report is dropped.
  void report(const char* code) {
    if (options_.unsupported) options_.unsupported->push_back(code);
  }

  // The kind of an HTML element under the options, or Drop for one that contributes nothing.
  Kind kindOfElement(const GumboElement& element) const {
    // Hiddenness is tested before the tag, so a hidden element of any kind disappears together
    // with its subtree.
    if (options_.dropHiddenAndForms && isHiddenElement(element)) return Kind::Drop;
    return kindOf(tagName(element), options_, forms_ > 0);
  }

  // The placeholder text of an image, reported once per image.
  std::string imageText(const GumboElement& image) {
    report(kCodeImagePlaceholder);
    const char* alt = attributeValue(image, "alt");
    // The alt text is collapsed before it is judged, so an alt of blanks counts as missing: " A
    // cat " gives "[Image: A cat]", and "  " gives "[Image]".
    const std::string text = alt ? collapseHtmlSpace(validUtf8(alt)) : std::string();
    return text.empty() ? "[Image]" : "[Image: " + text + "]";
  }

  // Builds a code block from the raw text below the element, keeping its white space and ignoring
  // marks. The node is complete when it is returned, so the builder never sees the inner elements.
  Json codeBlockOf(const GumboNode* pre) {
    std::optional<std::string> language;
    const GumboVector& children = childrenOf(pre);
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_COMMENT) continue;
      if (child->type == GUMBO_NODE_ELEMENT) language = languageOfClass(attributeValue(child->v.element, "class"));
      // Only the first child that isn't white space or a comment can name the language. If that
      // child is text, or an element without a language class, the class of the pre element itself
      // is tried next.
      break;
    }
    if (!language) language = languageOfClass(attributeValue(pre->v.element, "class"));

    std::string text;
    struct Step {
      const GumboNode* node;
      unsigned next;
    };
    std::vector<Step> stack{{pre, 0}};
    while (!stack.empty()) {
      Step& step = stack.back();
      const GumboVector& list = childrenOf(step.node);
      if (step.next >= list.length) {
        stack.pop_back();
        continue;
      }
      const auto* node = static_cast<const GumboNode*>(list.data[step.next++]);
      if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        text += node->v.text.text;
      } else if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) {
        const Kind kind = kindOfElement(node->v.element);
        if (kind == Kind::Break) {
          text += '\n';
        } else if (kind == Kind::Image) {
          text += imageText(node->v.element);
        } else if (kind != Kind::Drop) {
          // Other elements are transparent, so the nested spans of highlighted code add their text
          // without any separators. The push may move the stack's storage, so the step reference
          // ends here.
          stack.push_back({node, 0});
        }
      }
    }
    // The line feed that ends the last line starts no new one.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Done once on the joined text, before it goes into the JSON node.
    if (!isValidUtf8(text)) text = sanitizeUtf8(text);

    Json attrs = Json::object();
    attrs["language"] = language ? Json(*language) : Json(nullptr);
    Json content = Json::array();
    // An empty block has an empty content array rather than a text node with an empty text.
    if (!text.empty()) {
      Json node = Json::object();
      node["type"] = "text";
      node["text"] = std::move(text);
      content.push_back(std::move(node));
    }
    return contentBlockNode("codeBlock", attrs, std::move(content));
  }

  // The plain text of an element as it reads: blocks, cells and line breaks separate words,
  // images are their placeholders; white space collapsed and trimmed.
  std::string plainTextOf(const GumboNode* root) {
    std::string text;
    struct Step {
      const GumboNode* node;
      unsigned next;
      bool separates;
      bool form;
    };
    // The root goes in without separators and its own kind isn't consulted, so a cell or a caption
    // can be passed directly.
    std::vector<Step> stack{{root, 0, false, false}};
    while (!stack.empty()) {
      Step& step = stack.back();
      const GumboVector& list = childrenOf(step.node);
      if (step.next >= list.length) {
        if (step.separates) text += ' ';
        // Pairs with the increment made when the form was pushed. Without it, labels after the
        // form would be dropped as well.
        if (step.form) --forms_;
        stack.pop_back();
        continue;
      }
      const auto* node = static_cast<const GumboNode*>(list.data[step.next++]);
      if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        text += node->v.text.text;
        continue;
      }
      if (node->type != GUMBO_NODE_ELEMENT || node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) continue;
      switch (const Kind kind = kindOfElement(node->v.element)) {
        case Kind::Drop:
          break;
        case Kind::Break:
        case Kind::Rule:
          text += ' ';
          break;
        case Kind::Image:
          text += ' ' + imageText(node->v.element) + ' ';
          break;
        default: {
          // Inline kinds add no space, so a word that is partly bold stays whole: "<b>a</b>b"
          // reads "ab", while two paragraphs read "a b". A table inside a cell counts as a
          // separator too and is flattened into words.
          const bool separates = kind != Kind::Inline && kind != Kind::Bold && kind != Kind::Italic &&
                                 kind != Kind::Strike && kind != Kind::Underline && kind != Kind::Code &&
                                 kind != Kind::Anchor;
          if (separates) text += ' ';
          if (kind == Kind::Form) ++forms_;
          stack.push_back({node, 0, separates, kind == Kind::Form});
          break;
        }
      }
    }
    return collapseHtmlSpace(validUtf8(text));
  }

  // A table as rows of cell texts: the rows (tr) of its row groups in the order parsed, each
  // cell (td, th) at the first position its row leaves free; a cell spanning several positions
  // holds its text in the first and leaves the others empty. A caption becomes a paragraph
  // before the table, and the grid's summary a paragraph at the table's place.
  void addTable(const GumboNode* table) {
    std::vector<std::vector<std::string>> rows;
    // The values are absolute row indexes. A cell in row 1 with a rowspan of 3 stores 4, so rows 2
    // and 3 find the column busy and row 4 finds it free.
    std::vector<std::size_t> busyUntil;  // per column: the first row not covered by a cell above
    std::size_t positions = 0;           // written so far; past the grid bound only rows count
    bool merged = false;
    std::vector<const GumboNode*> captions;

    auto fill = [&](std::vector<std::string>& row, std::size_t size) {
      if (row.size() >= size) return;
      // Positions left empty count as well, so large spans reach the bound just as real cells do.
      positions += size - row.size();
      row.resize(size);
    };
    auto finishRow = [&] {
      if (rows.empty() || positions > kStructuredMaxGridCells) return;
      // The row reaches to the last position a cell above still covers.
      const std::size_t r = rows.size() - 1;
      while (!busyUntil.empty() && busyUntil.back() <= r) busyUntil.pop_back();
      // Columns no longer covered were cut from the end first, so the row isn't padded for spans
      // that are over. If row 0 holds A and a B with a rowspan of 2, and row 1 holds only C, row 1
      // becomes C and an empty text.
      fill(rows.back(), busyUntil.size());
    };
    auto addCell = [&](const GumboNode* cell) {
      // A cell met before any row starts one, so that rows.back() is valid below.
      if (rows.empty()) rows.emplace_back();
      if (positions > kStructuredMaxGridCells) return;
      std::vector<std::string>& row = rows.back();
      const std::size_t r = rows.size() - 1;
      std::size_t c = row.size();
      while (c < busyUntil.size() && busyUntil[c] > r) ++c;
      const std::size_t colspan = spanAttribute(cell->v.element, "colspan", 1000);
      const std::size_t rowspan = spanAttribute(cell->v.element, "rowspan", 65534);
      if (colspan > 1 || rowspan > 1) merged = true;
      // Widening the row first also creates the covered positions to the left as empty texts. If
      // column 0 is busy, a cell with a colspan of 2 lands in column 1 and the row becomes empty,
      // text, empty.
      fill(row, c + colspan);
      row[c] = plainTextOf(cell);
      if (rowspan > 1) {
        // New columns start at 0, which means free in every row.
        if (busyUntil.size() < c + colspan) busyUntil.resize(c + colspan, 0);
        for (std::size_t k = c; k < c + colspan; ++k) busyUntil[k] = r + rowspan;
      }
    };

    struct Step {
      const GumboNode* node;
      unsigned next;
      bool row;
    };
    std::vector<Step> stack{{table, 0, false}};
    while (!stack.empty()) {
      Step& step = stack.back();
      const GumboVector& list = childrenOf(step.node);
      if (step.next >= list.length) {
        if (step.row) finishRow();
        stack.pop_back();
        continue;
      }
      const auto* node = static_cast<const GumboNode*>(list.data[step.next++]);
      if (node->type != GUMBO_NODE_ELEMENT || node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) continue;
      if (kindOfElement(node->v.element) == Kind::Drop) continue;
      const std::string_view name = tagName(node->v.element);
      if (name == "caption") {
        captions.push_back(node);
      } else if (name == "td" || name == "th") {
        // The cell is read in full here and not pushed, so the rows of a table nested in it never
        // mix with the rows of this one.
        addCell(node);
      } else if (name == "tr") {
        // The row must exist before its cells are read, since addCell writes to the last row. The
        // flag on the pushed step makes finishRow run once the row's children are done.
        rows.emplace_back();
        stack.push_back({node, 0, true});
      } else {
        // Row groups: cells span rows only within their group.
        if (name == "thead" || name == "tbody" || name == "tfoot") busyUntil.clear();
        stack.push_back({node, 0, false});
      }
    }

    // Captions were held back during the walk, so they come before the summary even when the
    // caption follows the rows in the tree. Empty ones leave no paragraph.
    for (const GumboNode* caption : captions) {
      const std::string text = plainTextOf(caption);
      if (text.empty()) continue;
      builder_.openTextblock("paragraph", Json());
      builder_.literalText(text);
      builder_.closeTextblock(false);
    }
    const std::string summary = options_.tables->add(rows);
    // With no summary nothing stands at the table's place, though captions written above remain.
    if (summary.empty()) return;
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    // Dividing the bound avoids a product that might overflow. With a bound of 100 and 7 columns,
    // 14 rows (98 positions) pass and 15 (105) don't.
    if (merged && rows.size() <= kStructuredMaxGridCells / columns) report(kCodeMergedCells);
    builder_.openTextblock("paragraph", Json());
    builder_.literalText(summary);
    builder_.closeTextblock(false);
  }

  // Handles one child of the open element. Kinds that are complete in themselves return early
  // without a frame, so neither their children nor their style attribute is looked at by this
  // walk; the others push a frame, and run then visits their children.
  void enter(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE: {
        const std::string_view text = node->v.text.text;
        if (isValidUtf8(text)) {
          builder_.text(text);
        } else {
          builder_.text(sanitizeUtf8(text));
        }
        return;
      }
      case GUMBO_NODE_ELEMENT:
        break;
      default:  // comments, CDATA of foreign content, templates
        return;
    }
    const GumboElement& element = node->v.element;
    // Returning before a frame is pushed leaves out the whole foreign subtree, including any text
    // in it.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return;  // SVG and MathML
    const std::string_view name = tagName(element);
    const Kind kind = kindOfElement(element);

    switch (kind) {
      case Kind::Drop:
        return;
      case Kind::Pre:
        builder_.addBlock(codeBlockOf(node));
        return;
      case Kind::Rule:
        builder_.addBlock(contentBlockNode("horizontalRule", Json(), Json::array()));
        return;
      case Kind::Break:
        builder_.hardBreak();
        return;
      case Kind::Image:
        builder_.text(imageText(element));
        return;
      case Kind::Table:
        addTable(node);
        return;
      default:
        break;
    }

    Frame frame;
    frame.node = node;
    // Saved before anything below changes them, so leave restores the state of the surrounding
    // element.
    frame.savedMarks = builder_.marks;
    frame.savedTemplate = builder_.textblockTemplate;
    ContentMarks& marks = builder_.marks;
    switch (kind) {
      case Kind::Paragraph:
      case Kind::Heading: {
        Json attrs;
        std::string type = "paragraph";
        if (kind == Kind::Heading) {
          type = "heading";
          attrs = Json::object();
          // Only h1 to h6 have the heading kind, so the second character of the name is a digit
          // from 1 to 6.
          attrs["level"] = name[1] - '0';
        }
        builder_.textblockTemplate = {type, attrs};
        frame.textblockId = builder_.openTextblock(type, attrs);
        frame.exit = Exit::Textblock;
        break;
      }
      case Kind::Blockquote:
      case Kind::BulletList:
      case Kind::OrderedList:
      case Kind::ListItem:
        // The limit is checked before the push, against the containers that are already open. A
        // flattened element still has its children walked; only its own container is missing, so
        // leave must not pop one.
        if (builder_.containerDepth() > options_.maxContainerLevels) {
          // Too deep: its blocks join the container above.
          if (!flattened_) report(kCodeNestingFlattened);
          flattened_ = true;
          builder_.closeTextblock(false);
          frame.exit = Exit::Boundary;
        } else if (kind == Kind::ListItem && !builder_.inList()) {
          builder_.closeTextblock(false);
          frame.exit = Exit::Boundary;
        } else {
          pushContainer(kind, element);
          frame.exit = Exit::Container;
        }
        // Clears the template of an enclosing element, so a quote inside a heading doesn't start
        // its text as a heading. The saved template returns when the container is left.
        builder_.textblockTemplate = {};
        break;
      case Kind::Form:
        // Raised before the children are entered, because their labels are judged by this count;
        // leave lowers it again.
        ++forms_;
        builder_.closeTextblock(false);
        frame.exit = Exit::Form;
        break;
      case Kind::Boundary:
        builder_.closeTextblock(false);
        frame.exit = Exit::Boundary;
        break;
      case Kind::Cell:
        // Together with the space added on leaving, this keeps the texts of neighbouring cells
        // apart when the table isn't read as a grid.
        builder_.space();
        frame.exit = Exit::Cell;
        break;
      case Kind::Bold: marks.bold = true; break;
      case Kind::Italic: marks.italic = true; break;
      case Kind::Strike: marks.strike = true; break;
      case Kind::Underline: marks.underline = true; break;
      case Kind::Code: marks.code = true; break;
      case Kind::Anchor:
        // A refused address sets a null link, which also ends a link inherited from an outer
        // anchor. An anchor without an href leaves the inherited link alone.
        if (attributeValue(element, "href")) marks.link = linkOf(element);
        break;
      default:
        break;
    }
    // Applied after the tag's own mark, so the style wins: a b element with "font-weight:normal"
    // isn't bold. Block elements pass through here too, and their style reaches all text below
    // them.
    if (const char* style = attributeValue(element, "style")) applyStyle(style, marks);
    stack_.push_back(std::move(frame));
  }

  void pushContainer(Kind kind, const GumboElement& element) {
    switch (kind) {
      case Kind::Blockquote:
        builder_.pushContainer("blockquote", Json());
        return;
      case Kind::BulletList:
        builder_.pushContainer("bulletList", Json());
        return;
      case Kind::OrderedList: {
        Json attrs = Json::object();
        const auto start = integerAttribute(attributeValue(element, "start"));
        // Any whole number that parses is kept, including 0 and negative ones; a missing or
        // malformed start gives 1.
        attrs["start"] = start ? *start : 1;
        const char* type = attributeValue(element, "type");
        const std::string_view typeText = type ? std::string_view(type) : std::string_view();
        // The comparison is case-sensitive, because "a" and "A" are different numberings. Any
        // other value becomes null.
        const bool knownType = typeText == "1" || typeText == "a" || typeText == "A" || typeText == "i" || typeText == "I";
        attrs["type"] = knownType ? Json(std::string(typeText)) : Json(nullptr);
        builder_.pushContainer("orderedList", std::move(attrs));
        return;
      }
      default:
        // Stands for the list item, the only other kind for which enter calls this method.
        builder_.pushContainer("listItem", Json());
        return;
    }
  }

  // Undoes what enter did for the element. The frame is still on the stack here; run pops it
  // afterwards.
  void leave(Frame& frame) {
    switch (frame.exit) {
      // The id limits this to the block the element opened itself. A nested block or boundary may
      // have closed that one already, and a different one may be open now.
      case Exit::Textblock: builder_.closeOwnTextblock(frame.textblockId); break;
      case Exit::Container: builder_.popContainer(); break;
      // A form is also a block boundary, so after lowering the count it goes on to close the open
      // block.
      case Exit::Form: --forms_; [[fallthrough]];
      case Exit::Boundary: builder_.closeTextblock(false); break;
      case Exit::Cell: builder_.space(); break;
      case Exit::None: break;
    }
    // A document node never saved any marks or template, so there is nothing to restore for it.
    if (frame.node->type == GUMBO_NODE_ELEMENT) {
      builder_.marks = frame.savedMarks;
      builder_.textblockTemplate = frame.savedTemplate;
    }
  }

  // Held by reference, so the options must outlive the walker.
  const HtmlContentOptions& options_;
  ContentBuilder builder_;
  std::vector<Frame> stack_;
  std::size_t forms_ = 0;  // open form elements
  // Set at the first container that is too deep, so the flattening is reported once per walk
  // however many follow.
  bool flattened_ = false;
};

// The input cut to at most maxBytes without splitting a character.
std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // The byte at the cut is the first one left out. If it continues a character, the cut moves back
  // to that character's first byte: four letters and a three-byte character cut at 5 bytes keep
  // just the four letters.
  std::size_t cut = maxBytes;
  // A character is at most four bytes; anything longer is not UTF-8 and is replaced later.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return text.substr(0, cut);
}

}  // namespace

// The size is cut before parsing, so the parser never sees more than the limit, and the parser
// bounds the depth in turn. The parse object owns the nodes and has to stay alive until the walk
// has returned.
Json clipboardHtmlToContent(std::string_view html) {
  html = cutAtCharacter(html, kClipboardHtmlMaxBytes);
  const BoundedHtmlParse parse(html, kClipboardHtmlMaxDepth, BoundedHtmlParse::Mode::Document);
  return htmlContentOf(parse.root(), HtmlContentOptions{});
}

// Entry point for callers that already hold a tree. Each call uses a fresh walker, so no marks,
// form count or flattening flag carries over between documents.
Json htmlContentOf(const GumboNode* root, const HtmlContentOptions& options) {
  Walker walker(options);
  return walker.run(root);
}

}  // namespace liro
