/*
 * Turns HTML text into a Gumbo tree while keeping the nesting depth bounded. The BoundedHtmlParse
 * constructor repairs the UTF-8, has boundHtmlNesting scan the tags once with a stack of open
 * names and cut out start tags past the limit, then parses the result with nodes taken from the
 * arena. The text view moves to the object's own storage only when a step changes the text;
 * otherwise it stays on the caller's buffer, which must then outlive the use of the tree. Nodes
 * live until the arena is destroyed.
 */
#include "base/html_parse.h"

#include <cstdlib>
#include <initializer_list>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.h"

namespace liro {

HtmlParseArena::~HtmlParseArena() {
  for (void* block : blocks_) std::free(block);
}

void* HtmlParseArena::allocate(std::size_t size) {
  // Sizes go up to the next multiple of 16 (20 becomes 32), so pieces cut one after another all
  // start at a multiple of 16 from the block's start.
  size = (size + 15) & ~std::size_t(15);
  // A piece over 64 KB gets a block of its own; the current block stays in use, so its free rest
  // is not given up.
  if (size > kBlockSize / 4) return newBlock(size);
  if (used_ + size > kBlockSize || !current_) {
    current_ = static_cast<char*>(newBlock(kBlockSize));
    used_ = 0;
  }
  void* p = current_ + used_;
  used_ += size;
  return p;
}

void* HtmlParseArena::newBlock(std::size_t size) {
  void* block = std::malloc(size);
  if (!block) throw std::bad_alloc();
  blocks_.push_back(block);
  return block;
}

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isVoidTag(std::string_view name) {
  static const std::unordered_set<std::string_view> names{"area", "base", "br", "col", "embed", "hr", "img", "input",
                                                          "link", "meta", "param", "source", "track", "wbr", "keygen"};
  return names.count(name) > 0;
}

// Elements whose content is not markup: everything up to their end tag is skipped.
bool isRawTextTag(std::string_view name) {
  static const std::unordered_set<std::string_view> names{"script", "style", "textarea", "title", "xmp", "iframe",
                                                          "noembed", "noframes", "noscript", "plaintext"};
  return names.count(name) > 0;
}

// Or-ing 0x20 turns A-Z into a-z and leaves '<' and '/' as they are, so the needle must be given
// in lower case.
std::size_t findCaseInsensitive(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && (text[i + k] | 0x20) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The open elements of the nesting estimate, with a count per name so that a name not open is
// known without a search.
class OpenElements {
 public:
  std::size_t size() const { return names_.size(); }
  void push(std::string name) {
    ++counts_[name];
    names_.push_back(std::move(name));
  }
  // Closes the innermost open element of the name, and everything opened after it.
  void close(const std::string& name) {
    if (!isOpen(name)) return;
    for (std::size_t k = names_.size(); k-- > 0;) {
      if (names_[k] == name) {
        popTo(k);
        return;
      }
    }
  }
  // Closes the innermost open element of one of the names when no boundary is open after it,
  // looking at most `reach` elements back.
  void closeWithin(std::initializer_list<std::string_view> names, std::initializer_list<std::string_view> boundaries,
                   std::size_t reach) {
    bool any = false;
    for (std::string_view name : names) any = any || isOpen(std::string(name));
    if (!any) return;
    // Names are tested before boundaries at each step. For a new li, [ul, li, b] is cut back to
    // [ul], while in [ul, li, ul] the inner ul stops the search and the outer li stays open.
    for (std::size_t k = names_.size(), seen = 0; k-- > 0 && seen < reach; ++seen) {
      for (std::string_view name : names) {
        if (names_[k] == name) {
          popTo(k);
          return;
        }
      }
      for (std::string_view boundary : boundaries) {
        if (names_[k] == boundary) return;
      }
    }
  }

 private:
  bool isOpen(const std::string& name) const {
    const auto found = counts_.find(name);
    return found != counts_.end() && found->second > 0;
  }
  void popTo(std::size_t k) {
    // Counts go down before the names are cut off, since the names are the keys; both must agree
    // for isOpen to be right.
    for (std::size_t i = k; i < names_.size(); ++i) --counts_[names_[i]];
    names_.resize(k);
  }

  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t> counts_;
};

// Elements whose start tag ends an open paragraph.
bool closesParagraph(std::string_view name) {
  static const std::unordered_set<std::string_view> names{
      "address", "article", "aside",  "blockquote", "center", "details", "dialog", "dir",    "div",     "dl",
      "dd",      "dt",      "fieldset", "figcaption", "figure", "footer", "form",  "h1",     "h2",      "h3",
      "h4",      "h5",      "h6",     "header",     "hgroup", "hr",      "li",     "listing", "main",  "menu",
      "nav",     "ol",      "p",      "plaintext",  "pre",    "search",  "section", "summary", "table", "ul", "xmp"};
  return names.count(name) > 0;
}

// Closes what the start tag `name` implies the end of.
void closeImplied(OpenElements& open, std::string_view name) {
  // How far back an implied end is looked for: far enough for the inline elements a paragraph or
  // item holds, short enough that every tag costs a bounded look.
  constexpr std::size_t kReach = 64;
  // Runs before the cases below, so that an li can end a paragraph and then the item around it:
  // [ul, li, p] becomes [ul, li], then [ul].
  if (closesParagraph(name)) {
    open.closeWithin({"p"}, {"td", "th", "table", "caption", "button", "object", "marquee", "applet", "html"}, kReach);
  }
  if (name == "li") {
    open.closeWithin({"li"}, {"ul", "ol", "menu", "dir", "td", "th", "table"}, kReach);
  } else if (name == "dt" || name == "dd") {
    open.closeWithin({"dt", "dd"}, {"dl", "td", "th", "table"}, kReach);
  } else if (name == "tr") {
    open.closeWithin({"tr"}, {"table", "thead", "tbody", "tfoot"}, kReach);
  } else if (name == "td" || name == "th") {
    open.closeWithin({"td", "th"}, {"tr", "table"}, kReach);
  } else if (name == "thead" || name == "tbody" || name == "tfoot") {
    open.closeWithin({"thead", "tbody", "tfoot"}, {"table"}, kReach);
  } else if (name == "option" || name == "optgroup") {
    // A reach of 1 looks at the innermost element alone. A new optgroup takes [select, optgroup,
    // option] to [select, optgroup] and then to [select]; a new option leaves the optgroup open.
    open.closeWithin({"option"}, {"select", "datalist", "optgroup"}, 1);
    if (name == "optgroup") open.closeWithin({"optgroup"}, {"select"}, 1);
  }
}

}  // namespace

std::string boundHtmlNesting(std::string_view html, std::size_t maxDepth, HtmlEndTags endTags) {
  OpenElements open;
  std::vector<std::pair<std::size_t, std::size_t>> dropped;  // byte ranges of dropped start tags
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const std::size_t start = i;
    if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool endTag = i + 1 < html.size() && html[i + 1] == '/';
    std::size_t nameStart = i + (endTag ? 2 : 1);
    // A '<' with no letter after it, as in "a < b" or a doctype, is no tag; the scan moves on by
    // one character.
    if (nameStart >= html.size() || !isAsciiLetter(html[nameStart])) {
      ++i;
      continue;
    }
    std::size_t j = nameStart;
    std::string name;
    while (j < html.size() && html[j] != '>' && html[j] != '/' && html[j] != ' ' && html[j] != '\t' &&
           html[j] != '\n' && html[j] != '\r' && html[j] != '\f') {
      name += static_cast<char>(html[j] >= 'A' && html[j] <= 'Z' ? html[j] + 32 : html[j]);
      ++j;
    }
    // Skip the attributes; quoted values may hold ">".
    char quote = 0;
    bool selfClosing = false;
    while (j < html.size()) {
      const char c = html[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        selfClosing = j > 0 && html[j - 1] == '/';
        break;
      }
      ++j;
    }
    i = j < html.size() ? j + 1 : html.size();
    if (endTag) {
      open.close(name);
      continue;
    }
    if (isRawTextTag(name)) {
      // The scan resumes at the end tag itself, which finds nothing of that name to close, since
      // raw text elements are never pushed.
      const std::size_t close = findCaseInsensitive(html, "</" + name, i);
      i = close == std::string_view::npos ? html.size() : close;
      continue;
    }
    if (endTags == HtmlEndTags::Implied) closeImplied(open, name);
    // Comes after the implied closes because a void tag can still end a paragraph: hr pops an open
    // p yet is not pushed itself.
    if (selfClosing || isVoidTag(name)) continue;
    // A dropped element is not pushed, but its end tag stays in the text and closes the nearest
    // open element of that name. With maxDepth 2, three nested divs lose the third start tag; the
    // first two end tags close the two open divs and the last one is ignored.
    if (open.size() >= maxDepth) {
      dropped.emplace_back(start, i);
      continue;
    }
    open.push(std::move(name));
  }
  if (dropped.empty()) return std::string();
  return withoutRanges(html, dropped);
}

BoundedHtmlParse::BoundedHtmlParse(std::string_view html, std::size_t maxDepth, Mode mode, HtmlEndTags endTags)
    : text_(html) {
  if (!isValidUtf8(text_)) {
    storage_ = sanitizeUtf8(text_);
    text_ = storage_;
  }
  // Built as a separate string, since text_ may still view storage_; the view is set anew after
  // the move, which replaces the old contents.
  std::string bounded = boundHtmlNesting(text_, maxDepth, endTags);
  if (!bounded.empty()) {
    storage_ = std::move(bounded);
    text_ = storage_;
  }
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &HtmlParseArena::gumboAllocate;
  options.deallocator = &HtmlParseArena::gumboFree;
  // The parser hands this pointer back to both callbacks. It stays valid because the object can be
  // neither copied nor moved.
  options.userdata = &arena_;
  if (mode == Mode::DivFragment) {
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  options.max_errors = 0;  // errors are not reported, so none are collected
  output_ = gumbo_parse_with_options(&options, text_.data(), text_.size());
}

}  // namespace liro
