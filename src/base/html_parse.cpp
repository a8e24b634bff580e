#include "base/html_parse.h"

#include <cstdlib>
#include <new>
#include <unordered_set>
#include <utility>

#include "base/text.h"

namespace liro {

HtmlParseArena::~HtmlParseArena() {
  for (void* block : blocks_) std::free(block);
}

void* HtmlParseArena::allocate(std::size_t size) {
  size = (size + 15) & ~std::size_t(15);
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

std::size_t findCaseInsensitive(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && (text[i + k] | 0x20) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string boundHtmlNesting(std::string_view html, std::size_t maxDepth) {
  std::vector<std::string> open;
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
      for (std::size_t k = open.size(); k-- > 0;) {
        if (open[k] == name) {
          open.resize(k);
          break;
        }
      }
      continue;
    }
    if (isRawTextTag(name)) {
      const std::size_t close = findCaseInsensitive(html, "</" + name, i);
      i = close == std::string_view::npos ? html.size() : close;
      continue;
    }
    if (selfClosing || isVoidTag(name)) continue;
    if (open.size() >= maxDepth) {
      dropped.emplace_back(start, i);
      continue;
    }
    open.push_back(std::move(name));
  }
  if (dropped.empty()) return std::string();
  return withoutRanges(html, dropped);
}

BoundedHtmlParse::BoundedHtmlParse(std::string_view html, std::size_t maxDepth, Mode mode) : text_(html) {
  if (!isValidUtf8(text_)) {
    storage_ = sanitizeUtf8(text_);
    text_ = storage_;
  }
  std::string bounded = boundHtmlNesting(text_, maxDepth);
  if (!bounded.empty()) {
    storage_ = std::move(bounded);
    text_ = storage_;
  }
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &HtmlParseArena::gumboAllocate;
  options.deallocator = &HtmlParseArena::gumboFree;
  options.userdata = &arena_;
  if (mode == Mode::DivFragment) {
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  options.max_errors = 0;  // errors are not reported, so none are collected
  output_ = gumbo_parse_with_options(&options, text_.data(), text_.size());
}

}  // namespace liro
