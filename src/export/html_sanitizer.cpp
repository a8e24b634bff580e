#include "export/html_sanitizer.h"

#include "base/html_parse.h"
#include "base/text.h"

#include <gumbo.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "export/markdown_html.h"

namespace liro {
namespace {

enum class Policy { Keep, Unwrap, Drop };

struct ElementRule {
  Policy policy;
  std::vector<const char*> attributes;  // allowed beyond the global ones
};

const std::unordered_map<std::string, ElementRule>& elementRules() {
  static const auto* rules = [] {
    auto* map = new std::unordered_map<std::string, ElementRule>();
    for (const char* name :
         {"abbr", "address", "article", "aside", "b", "bdi", "bdo", "br", "caption", "center", "cite", "dd", "details",
          "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6",
          "header", "hr", "i", "kbd", "main", "mark", "nav", "p", "pre", "rp", "rt", "ruby", "s", "samp", "section",
          "small", "span", "strike", "strong", "sub", "summary", "sup", "table", "tbody", "tfoot", "thead", "tr", "tt",
          "u", "ul", "var", "wbr"}) {
      (*map)[name] = {Policy::Keep, {}};
    }
    (*map)["a"] = {Policy::Keep, {"href"}};
    (*map)["img"] = {Policy::Keep, {"src", "alt", "width", "height"}};
    (*map)["ol"] = {Policy::Keep, {"start", "reversed", "type"}};
    (*map)["li"] = {Policy::Keep, {"value"}};
    (*map)["td"] = {Policy::Keep, {"align", "colspan", "rowspan"}};
    (*map)["th"] = {Policy::Keep, {"align", "colspan", "rowspan", "scope"}};
    (*map)["col"] = {Policy::Keep, {"span"}};
    (*map)["colgroup"] = {Policy::Keep, {"span"}};
    (*map)["blockquote"] = {Policy::Keep, {"cite"}};
    (*map)["q"] = {Policy::Keep, {"cite"}};
    (*map)["del"] = {Policy::Keep, {"cite"}};
    (*map)["ins"] = {Policy::Keep, {"cite"}};
    (*map)["time"] = {Policy::Keep, {"datetime"}};
    (*map)["code"] = {Policy::Keep, {"class"}};
    // Code, styles, frames, embedded content, form controls and document metadata go whole.
    for (const char* name :
         {"script", "style", "iframe", "frame", "frameset", "object", "embed", "applet", "noscript", "noembed",
          "noframes", "template", "textarea", "select", "option", "optgroup", "datalist", "button", "input", "keygen",
          "output", "title", "xmp", "plaintext", "head", "meta", "link", "base", "param", "source", "track", "audio",
          "video", "canvas", "map", "area", "svg", "math", "portal", "slot"}) {
      (*map)[name] = {Policy::Drop, {}};
    }
    return map;
  }();
  return *rules;
}

bool isGlobalAttribute(std::string_view name) { return name == "title" || name == "lang" || name == "dir"; }
bool isUrlAttribute(std::string_view name) { return name == "href" || name == "src" || name == "cite"; }
bool isVoidElement(std::string_view name) {
  return name == "br" || name == "hr" || name == "img" || name == "wbr" || name == "col";
}


std::string elementName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  std::string name(original.data ? original.data : "", original.length);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return name;
}

class Serializer {
 public:
  std::string out;

  void run(const GumboNode* root) {
    struct Step {
      const GumboNode* node;
      std::size_t next;       // next child to visit
      std::string closeTag;   // written when the children are done; empty when unwrapped
    };
    std::vector<Step> stack;
    pushChildren(root, stack);
    while (!stack.empty()) {
      Step& step = stack.back();
      const GumboVector& children = childrenOf(step.node);
      if (step.next >= children.length) {
        out += step.closeTag;
        stack.pop_back();
        continue;
      }
      const GumboNode* child = static_cast<const GumboNode*>(children.data[step.next++]);
      visit(child, stack);
    }
  }

 private:
  template <typename Stack>
  void pushChildren(const GumboNode* node, Stack& stack) {
    stack.push_back({node, 0, std::string()});
  }

  static const GumboVector& childrenOf(const GumboNode* node) {
    static const GumboVector empty{nullptr, 0, 0};
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT) return node->v.document.children;
    return empty;
  }

  template <typename Stack>
  void visit(const GumboNode* node, Stack& stack) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
        appendEscapedHtml(out, node->v.text.text);
        return;
      case GUMBO_NODE_CDATA:  // only inside SVG and MathML, which are dropped
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_DOCUMENT:
      case GUMBO_NODE_TEMPLATE:
        return;
      case GUMBO_NODE_ELEMENT: break;
    }
    const GumboElement& element = node->v.element;
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return;  // SVG and MathML, whole
    const std::string name = elementName(element);
    const auto& rules = elementRules();
    auto rule = rules.find(name);
    if (rule != rules.end() && rule->second.policy == Policy::Drop) return;
    if (rule == rules.end()) {  // not on the list: keep the content only
      stack.push_back({node, 0, std::string()});
      return;
    }
    out += '<';
    out += name;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      const std::string_view attributeName = attribute->name;
      bool allowed = isGlobalAttribute(attributeName);
      for (const char* extra : rule->second.attributes) allowed = allowed || attributeName == extra;
      if (!allowed) continue;
      if (isUrlAttribute(attributeName) && !isSafeLinkDestination(attribute->value, name == "img")) continue;
      out += ' ';
      out += attributeName;
      out += "=\"";
      appendEscapedHtml(out, attribute->value);
      out += '"';
    }
    out += '>';
    if (isVoidElement(name)) return;
    if (name == "pre" && element.children.length > 0) {
      // The parser drops one line feed right after <pre>; write it back so none is lost.
      const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
      if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) && first->v.text.text[0] == '\n') {
        out += '\n';
      }
    }
    stack.push_back({node, 0, "</" + name + ">"});
  }
};



// ---- fast path for well-formed plain markup ------------------------------------------------------

// The Markdown writer's own output is plain, well-nested markup. It is checked here in one pass
// against a strict grammar: only the elements and attributes that writer emits, each end tag
// closing the innermost open element, content models that the HTML tree builder keeps as written
// (inline content only inside paragraphs, headings and inline elements; list items only in lists;
// rows and cells only in their table parts; no link inside a link), no comments, no raw "<" or
// ">" in text, and only the character references &amp; &lt; &gt; &quot; &#x27;. Markup that
// passes builds exactly the tree its tags describe, so it is re-written token by token with the
// same escaping and address checks as the full path. Anything else returns none and goes through
// the full HTML5 parse.
// Deeper markup goes through the full path, which bounds the nesting the same way.
constexpr std::size_t kFastPathMaxDepth = 256;

enum class TagClass { Inline, Block, List, Item, TablePart, Row, Cell, Table, Pre, Void };

struct FastTag {
  TagClass cls;
  std::vector<const char*> attributes;
};

const std::unordered_map<std::string_view, FastTag>& fastTags() {
  static const auto* tags = new std::unordered_map<std::string_view, FastTag>{
      {"p", {TagClass::Block, {}}},        {"h1", {TagClass::Block, {}}},      {"h2", {TagClass::Block, {}}},
      {"h3", {TagClass::Block, {}}},       {"h4", {TagClass::Block, {}}},      {"h5", {TagClass::Block, {}}},
      {"h6", {TagClass::Block, {}}},       {"blockquote", {TagClass::Item, {}}}, {"ul", {TagClass::List, {}}},
      {"ol", {TagClass::List, {"start"}}}, {"li", {TagClass::Item, {}}},       {"pre", {TagClass::Pre, {}}},
      {"code", {TagClass::Inline, {"class"}}}, {"em", {TagClass::Inline, {}}}, {"strong", {TagClass::Inline, {}}},
      {"del", {TagClass::Inline, {}}},     {"u", {TagClass::Inline, {}}},      {"a", {TagClass::Inline, {"href", "title"}}},
      {"img", {TagClass::Void, {"src", "alt", "title"}}}, {"br", {TagClass::Void, {}}}, {"hr", {TagClass::Void, {}}},
      {"table", {TagClass::Table, {}}},    {"thead", {TagClass::TablePart, {}}}, {"tbody", {TagClass::TablePart, {}}},
      {"tr", {TagClass::Row, {}}},         {"th", {TagClass::Cell, {"align"}}}, {"td", {TagClass::Cell, {"align"}}},
  };
  return *tags;
}

// Decodes the five references the grammar allows; false on any other "&".
bool decodeSimpleReferences(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      return true;
    }
    out.append(text.substr(i, amp - i));
    const std::string_view rest = text.substr(amp);
    if (rest.compare(0, 5, "&amp;") == 0) { out += '&'; i = amp + 5; }
    else if (rest.compare(0, 4, "&lt;") == 0) { out += '<'; i = amp + 4; }
    else if (rest.compare(0, 4, "&gt;") == 0) { out += '>'; i = amp + 4; }
    else if (rest.compare(0, 6, "&quot;") == 0) { out += '"'; i = amp + 6; }
    else if (rest.compare(0, 6, "&#x27;") == 0) { out += '\''; i = amp + 6; }
    else return false;
  }
  return true;
}

bool isWhiteSpaceOnly(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t') return false;
  }
  return true;
}

std::optional<std::string> sanitizeWellFormed(std::string_view html) {
  const auto& tags = fastTags();
  struct Open {
    std::string_view name;
    TagClass cls;
  };
  std::vector<Open> open;
  int openLinks = 0;
  std::string out;
  out.reserve(html.size() + 64);
  std::string decoded;
  std::size_t i = 0;
  auto textAllowed = [&](std::string_view text) {
    if (open.empty()) return true;
    switch (open.back().cls) {
      case TagClass::List: case TagClass::Table: case TagClass::TablePart: case TagClass::Row: case TagClass::Pre:
        return isWhiteSpaceOnly(text);
      default: return true;
    }
  };
  // Bytes that end a text run: "<" starts a tag; ">", CR and NUL send the markup to the full
  // path; "&" and the double quote need decoding and escaping.
  static const auto* kTextStop = [] {
    auto* table = new std::array<std::uint8_t, 256>{};
    (*table)['<'] = 1;
    (*table)['>'] = (*table)['\r'] = (*table)[0] = 2;
    (*table)['&'] = (*table)['"'] = 3;
    return table;
  }();
  while (i < html.size()) {
    std::size_t lt = i;
    bool needsDecoding = false;
    while (lt < html.size()) {
      const std::uint8_t kind = (*kTextStop)[static_cast<unsigned char>(html[lt])];
      if (kind == 1) break;
      if (kind == 2) return std::nullopt;
      needsDecoding = needsDecoding || kind == 3;
      ++lt;
    }
    const std::string_view text = html.substr(i, lt - i);
    if (lt == html.size()) lt = std::string_view::npos;
    if (!text.empty()) {
      if (!textAllowed(text)) return std::nullopt;
      if (!needsDecoding) {
        out.append(text);  // nothing to decode or escape
      } else {
        decoded.clear();
        if (!decodeSimpleReferences(text, decoded)) return std::nullopt;
        appendEscapedHtml(out, decoded);
      }
    }
    if (lt == std::string_view::npos) break;
    i = lt + 1;
    const bool closing = i < html.size() && html[i] == '/';
    if (closing) ++i;
    std::size_t nameEnd = i;
    while (nameEnd < html.size() && ((html[nameEnd] >= 'a' && html[nameEnd] <= 'z') || (html[nameEnd] >= '1' && html[nameEnd] <= '6'))) ++nameEnd;
    const std::string_view name = html.substr(i, nameEnd - i);
    auto tag = tags.find(name);
    if (name.empty() || tag == tags.end()) return std::nullopt;
    const TagClass cls = tag->second.cls;
    i = nameEnd;
    if (closing) {
      if (i >= html.size() || html[i] != '>' || open.empty() || open.back().name != name) return std::nullopt;
      ++i;
      if (name == "a") --openLinks;
      open.pop_back();
      out += "</";
      out += name;
      out += '>';
      continue;
    }
    // Where the element may stand.
    const TagClass parent = open.empty() ? TagClass::Item : open.back().cls;
    bool placed = false;
    switch (cls) {
      case TagClass::Inline: case TagClass::Void:
        placed = parent == TagClass::Inline || parent == TagClass::Block || parent == TagClass::Item || parent == TagClass::Cell ||
                 (parent == TagClass::Pre && name == "code");
        if (name == "hr") placed = parent == TagClass::Item || parent == TagClass::Cell;
        if (parent == TagClass::Pre && name != "code") placed = false;
        if (!open.empty() && open.back().name == "code" && open.size() > 1 && open[open.size() - 2].cls == TagClass::Pre) placed = false;
        break;
      case TagClass::Block: case TagClass::List: case TagClass::Table: case TagClass::Pre:
        placed = parent == TagClass::Item || parent == TagClass::Cell;
        break;
      case TagClass::Item: placed = name == "li" ? parent == TagClass::List : (parent == TagClass::Item || parent == TagClass::Cell); break;
      case TagClass::TablePart: placed = parent == TagClass::Table; break;
      case TagClass::Row: placed = parent == TagClass::TablePart; break;
      case TagClass::Cell: placed = parent == TagClass::Row; break;
    }
    if (!placed || (name == "a" && openLinks > 0)) return std::nullopt;
    out += '<';
    out += name;
    // Attributes: name="value", each allowed once.
    std::string_view seen[4];
    std::size_t seenCount = 0;
    while (i < html.size() && html[i] == ' ') {
      ++i;
      std::size_t eq = html.find("=\"", i);
      if (eq == std::string_view::npos) return std::nullopt;
      const std::string_view attribute = html.substr(i, eq - i);
      bool allowed = false;
      for (const char* a : tag->second.attributes) allowed = allowed || attribute == a;
      if (!allowed || std::find(seen, seen + seenCount, attribute) != seen + seenCount) return std::nullopt;
      seen[seenCount++] = attribute;  // at most three attributes are allowed on any element
      const std::size_t valueStart = eq + 2;
      const std::size_t valueEnd = html.find('"', valueStart);
      if (valueEnd == std::string_view::npos) return std::nullopt;
      const std::string_view raw = html.substr(valueStart, valueEnd - valueStart);
      if (raw.find_first_of("<>\r\t\n", 0) != std::string_view::npos || raw.find('\0') != std::string_view::npos) return std::nullopt;
      decoded.clear();
      if (!decodeSimpleReferences(raw, decoded)) return std::nullopt;
      i = valueEnd + 1;
      if (isUrlAttribute(attribute) && !isSafeLinkDestination(decoded, name == "img")) continue;
      out += ' ';
      out += attribute;
      out += "=\"";
      appendEscapedHtml(out, decoded);
      out += '"';
    }
    if (i >= html.size() || html[i] != '>') return std::nullopt;
    ++i;
    out += '>';
    if (cls == TagClass::Void) continue;
    // The parser drops a line feed right after <pre>; only <pre><code> is taken here.
    if (cls == TagClass::Pre && html.compare(i, 5, "<code") != 0) return std::nullopt;
    if (name == "a") ++openLinks;
    if (open.size() >= kFastPathMaxDepth) return std::nullopt;  // the full path bounds the nesting
    open.push_back({name, cls});
  }
  if (!open.empty()) return std::nullopt;
  return out;
}

// ---- nesting bound ------------------------------------------------------------------------------

// Start tags nested deeper than this are taken out before the full parse (see boundHtmlNesting).
constexpr std::size_t kMaxElementDepth = kFastPathMaxDepth;

}  // namespace

namespace {
// Characters the HTML5 input stream rewrites (controls, carriage returns, noncharacters): text
// holding any of them takes the full parse, so both routes agree on what they become.
bool hasRewrittenCharacters(std::string_view html) {
  const std::size_t n = html.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(html[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\f') return true;
    if (c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(html[i + 1]) <= 0x9F) return true;  // C1 controls
    if (c == 0xEF && i + 2 < n) {
      const unsigned char c1 = static_cast<unsigned char>(html[i + 1]);
      const unsigned char c2 = static_cast<unsigned char>(html[i + 2]);
      if (c1 == 0xB7 && c2 >= 0x90 && c2 <= 0xAF) return true;  // U+FDD0..U+FDEF
      if (c1 == 0xBF && c2 >= 0xBE) return true;                // U+FFFE, U+FFFF
    }
    if (c >= 0xF0 && i + 3 < n) {
      const unsigned char c2 = static_cast<unsigned char>(html[i + 2]);
      const unsigned char c3 = static_cast<unsigned char>(html[i + 3]);
      if ((static_cast<unsigned char>(html[i + 1]) & 0x0F) == 0x0F && c2 == 0xBF && c3 >= 0xBE) return true;
    }
  }
  return false;
}
}  // namespace

std::string sanitizeExportHtml(std::string_view html) {
  // Both routes read well-formed UTF-8, so they replace bad bytes the same way.
  std::string valid;
  if (!isValidUtf8(html)) {
    valid = sanitizeUtf8(html);
    html = valid;
  }
  if (!hasRewrittenCharacters(html)) {
    if (auto clean = sanitizeWellFormed(html)) return std::move(*clean);
  }
  return sanitizeExportHtmlFully(html);
}

std::string sanitizeExportHtmlFully(std::string_view html) {
  const BoundedHtmlParse parse(html, kMaxElementDepth, BoundedHtmlParse::Mode::DivFragment);
  Serializer serializer;
  serializer.out.reserve(parse.text().size());
  serializer.run(parse.root());
  return std::move(serializer.out);
}

}  // namespace liro
