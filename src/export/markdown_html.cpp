/*
 * Turns Markdown into an HTML fragment by running the md4c parser over it and writing tags from
 * its callbacks. renderMarkdownHtml sets up the parser, and small callback functions pass its
 * events to one HtmlWriter, whose stack of open elements keeps the output nested. Link and image
 * addresses are decoded, then checked, then escaped; a refused address costs the element its tags
 * but not its text. Character references become plain text and are escaped again on output, named
 * ones through the Gumbo HTML parser and a cache shared by all threads. closeAll must run before
 * take, or open elements would lack their end tags.
 */
#include "export/markdown_html.h"

#include <md4c.h>

#include <gumbo.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "base/text.h"

namespace liro {
namespace {


bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent-encodes what may not stand in an address as written; existing escapes are kept.
void appendEscapedUrl(std::string& out, std::string_view url) {
  // Works byte by byte, so a character outside ASCII becomes one escape per UTF-8 byte: "é" (C3
  // A9) is written as %C3%A9. A quotation mark becomes %22, which keeps the result inside a
  // double-quoted attribute.
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : url) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.+!*(),%#@?=;:/$~").find(static_cast<char>(c)) != std::string_view::npos;
    if (safe) {
      out += static_cast<char>(c);
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// Numeric references: &#35; and &#x22;. Zero, surrogates and values beyond Unicode read as U+FFFD.
bool decodeNumericEntity(std::string_view entity, std::string& out) {
  if (entity.size() < 4 || entity[1] != '#' || entity.back() != ';') return false;
  // Drops "&#" and ";". For "&#x22;" this leaves "x22", and once the x is gone base 16 gives 2 *
  // 16 + 2 = 34, the quotation mark.
  std::string_view digits = entity.substr(2, entity.size() - 3);
  int base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  // At most eight digits keep the sum below 2^32: hexadecimal FFFFFFFF still fits, and so does
  // decimal 99999999.
  if (digits.empty() || digits.size() > 8) return false;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (base == 10 && (c < '0' || c > '9')) return false;
    if (base == 16 && !isHexDigit(c)) return false;
    // Setting bit 0x20 makes a letter lower case, so "F" and "f" both give 15. The checks above
    // have already turned away what is no digit of the base.
    const std::uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * base + digit;
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
  appendCodePoint(out, static_cast<char32_t>(value));
  return true;
}

// Named references are resolved by the HTML parser's own table; the answers are cached.
bool decodeNamedEntity(std::string_view entity, std::string& out) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::string> cache;
  const std::string key(entity);
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = cache.find(key);
    if (found != cache.end()) {
      // An empty cached string records a name that did not resolve, so it is not parsed again.
      if (found->second.empty()) return false;
      out += found->second;
      return true;
    }
  }
  // The lock is not held while parsing. Two threads may work out the same name at once; emplace
  // then keeps the first answer, and both are equal.
  std::string decoded;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  GumboOutput* output = gumbo_parse_with_options(&options, key.data(), key.size());
  const GumboVector& children = output->root->v.element.children;
  if (children.length == 1) {
    const GumboNode* node = static_cast<const GumboNode*>(children.data[0]);
    if (node->type == GUMBO_NODE_TEXT) {
      std::string_view text = node->v.text.text;
      // Only the whole reference counts: "&notit;" must not read as "¬" followed by "it;". A
      // reference stands for one or two characters; a partial match leaves at least three.
      std::size_t codePoints = 0;
      for (std::size_t i = 0; i < text.size(); nextCodePoint(text, i)) ++codePoints;
      // An unknown name comes back as it was typed and leaves decoded empty. The text belongs to
      // the Gumbo output, so it is copied here before that is destroyed.
      if (text != entity && codePoints <= 2) decoded = text;
    }
  }
  gumbo_destroy_output(&options, output);
  std::lock_guard<std::mutex> lock(mutex);
  // A full cache takes no more names; further ones are parsed on every call.
  if (cache.size() < 4096) cache.emplace(key, decoded);
  if (decoded.empty()) return false;
  out += decoded;
  return true;
}

// An attribute value of the parser (link address, title, code language) as plain text.
std::string attributeText(const MD_ATTRIBUTE& attribute) {
  std::string text;
  if (attribute.size == 0) return text;
  // The parser cuts the value into pieces of one type each. Piece i runs from offset i to offset i
  // + 1, and the last offset equals the size, which ends the loop.
  for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const MD_OFFSET begin = attribute.substr_offsets[i];
    const MD_OFFSET end = attribute.substr_offsets[i + 1];
    std::string_view part(attribute.text + begin, end - begin);
    switch (attribute.substr_types[i]) {
      case MD_TEXT_NULLCHAR: appendCodePoint(text, 0xFFFD); break;
      case MD_TEXT_ENTITY:
        // decodeHtmlEntity appends nothing when it fails, so the reference can be added as typed.
        if (!decodeHtmlEntity(part, text)) text += part;
        break;
      default: text += part;
    }
  }
  return text;
}

// Writes the HTML as the parser reports blocks, spans and text. Every element except the document
// gets a Frame, even one written without tags, so that a leave finds its partner and the depth
// stays right. The options are held by reference and must outlive the writer.
class HtmlWriter {
 public:
  explicit HtmlWriter(const MarkdownHtmlOptions& options) : options_(options) {}

  std::string take() { return std::move(out_); }
  void reserve(std::size_t size) { out_.reserve(size); }

  // Whether tags are written is decided before the frame is pushed, because writeTags and
  // inTightItem look at the elements around the new one. Returning 0 tells the parser to go on.
  int enterBlock(MD_BLOCKTYPE type, void* detail) {
    if (type == MD_BLOCK_DOC) return 0;
    Frame frame{Kind::Block, static_cast<int>(type)};
    frame.written = writeTags() && !(type == MD_BLOCK_P && inTightItem());
    if (type == MD_BLOCK_UL) frame.tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
    if (type == MD_BLOCK_OL) frame.tight = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->is_tight != 0;
    if (type == MD_BLOCK_H) frame.level = static_cast<char>('0' + static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
    if (frame.written) openBlock(type, detail);
    // Taken after the opening tag, so that a heading's text can be trimmed later without touching
    // the tag.
    frame.contentStart = out_.size();
    stack_.push_back(frame);
    return 0;
  }

  int leaveBlock(MD_BLOCKTYPE type, void*) {
    if (type == MD_BLOCK_DOC) return 0;
    // The parser may report callbacks out of order on odd input; close what is open down to the
    // matching element, and ignore a leave without one, so the output always nests.
    if (!unwindTo(Kind::Block, type)) return 0;
    // The frame leaves the stack before finishBlock runs, so inTightItem sees the same
    // surroundings there as it did on entry.
    const Frame frame = stack_.back();
    stack_.pop_back();
    finishBlock(type, frame);
    return 0;
  }

  int enterSpan(MD_SPANTYPE type, void* detail) {
    Frame frame{Kind::Span, static_cast<int>(type)};
    if (imageDepth_ > 0) {
      // Inside an image only the plain text of the description is kept (it becomes alt).
      if (type == MD_SPAN_IMG) ++imageDepth_;
      // Pushed as unwritten, so its leave still finds a match while no tag lands in the alt text.
      stack_.push_back(frame);
      return 0;
    }
    frame.written = writeTags();
    switch (type) {
      case MD_SPAN_EM: if (frame.written) out_ += "<em>"; break;
      case MD_SPAN_STRONG: if (frame.written) out_ += "<strong>"; break;
      case MD_SPAN_DEL: if (frame.written) out_ += "<del>"; break;
      case MD_SPAN_CODE: if (frame.written) out_ += "<code>"; break;
      case MD_SPAN_U: if (frame.written) out_ += "<u>"; break;
      case MD_SPAN_A: {
        auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
        // References are decoded before the check, so "&#106;avascript:" is judged as
        // "javascript:". A refused link gets neither tag, and its text is still written.
        const std::string href = attributeText(a->href);
        frame.written = frame.written && isSafeLinkDestination(href, false);
        if (frame.written) {
          out_ += "<a href=\"";
          appendEscapedUrl(out_, href);
          out_ += '"';
          appendTitle(a->title);
          out_ += '>';
        }
        break;
      }
      case MD_SPAN_IMG: {
        auto* img = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
        const std::string src = attributeText(img->src);
        frame.written = frame.written && isSafeLinkDestination(src, true);
        if (frame.written) {
          out_ += "<img src=\"";
          appendEscapedUrl(out_, src);
          out_ += "\" alt=\"";
          // The description is written into the alt attribute left open above, so the title has to
          // wait. With the description "a b" and the title "t", the alt text "a b" comes first,
          // and finishSpan then closes it and adds the title.
          pendingTitle_ = std::string();
          appendTitleTo(pendingTitle_, img->title);
        }
        ++imageDepth_;  // the description is written as text in both cases
        frame.image = true;
        break;
      }
      default: frame.written = false; break;
    }
    stack_.push_back(frame);
    return 0;
  }

  int leaveSpan(MD_SPANTYPE type, void*) {
    if (!unwindTo(Kind::Span, type)) return 0;
    const Frame frame = stack_.back();
    stack_.pop_back();
    finishSpan(type, frame);
    return 0;
  }

  // Closes every element still open (after the parser is done).
  void closeAll() {
    // Works from the innermost element outwards, so the end tags come in the right order.
    while (!stack_.empty()) {
      const Frame frame = stack_.back();
      stack_.pop_back();
      if (frame.kind == Kind::Block) finishBlock(static_cast<MD_BLOCKTYPE>(frame.type), frame);
      else finishSpan(static_cast<MD_SPANTYPE>(frame.type), frame);
    }
  }

  int text(MD_TEXTTYPE type, std::string_view text) {
    switch (type) {
      case MD_TEXT_NULLCHAR: out_ += "\xEF\xBF\xBD"; break;
      case MD_TEXT_BR:
        // An attribute cannot hold a tag, so a break inside an image description becomes a space.
        out_ += imageDepth_ > 0 ? " " : "<br>\n";
        break;
      case MD_TEXT_SOFTBR:
        if (imageDepth_ > 0) out_ += ' ';
        else out_ += options_.softBreakAsBr ? "<br>\n" : "\n";
        break;
      case MD_TEXT_ENTITY: {
        // Decoded, then escaped: "&lt;" becomes "<" and is written as "&lt;" again, while "&copy;"
        // is written as the character itself. An unknown "&foo;" is shown as typed, by way of
        // "&amp;foo;".
        std::string decoded;
        if (decodeHtmlEntity(text, decoded)) appendEscapedHtml(out_, decoded);
        else appendEscapedHtml(out_, text);
        break;
      }
      default: appendEscapedHtml(out_, text);  // raw HTML included: it is shown as text
    }
    return 0;
  }

 private:
  enum class Kind { Block, Span };
  struct Frame {
    Kind kind;
    // An MD_BLOCKTYPE or an MD_SPANTYPE value, depending on kind. The two number ranges overlap,
    // so a match has to compare both fields.
    int type;
    // False for an element whose opening tag was left out; its end tag is then skipped as well.
    bool written = false;
    // Set on a list and read by inTightItem when a paragraph in one of its items begins or ends.
    bool tight = false;
    bool image = false;
    char level = '1';           // of a heading
    std::size_t contentStart = 0;  // where a heading's text begins in the output
  };

  // Makes the matching open element the innermost one by closing the elements opened after it;
  // false (nothing closed) when no such element is open.
  bool unwindTo(Kind kind, int type) {
    // Searches from the top, so the innermost match counts. Afterwards that element is on top and
    // still open; the caller pops and finishes it.
    std::size_t at = stack_.size();
    while (at > 0 && !(stack_[at - 1].kind == kind && stack_[at - 1].type == type)) --at;
    if (at == 0) return false;
    while (stack_.size() > at) {
      const Frame frame = stack_.back();
      stack_.pop_back();
      if (frame.kind == Kind::Block) finishBlock(static_cast<MD_BLOCKTYPE>(frame.type), frame);
      else finishSpan(static_cast<MD_SPANTYPE>(frame.type), frame);
    }
    return true;
  }

  void finishBlock(MD_BLOCKTYPE type, const Frame& frame) {
    // A block without tags still ends its line, so that its text does not run into the next block.
    // A paragraph in a tight item is the exception: the item's end tag follows its text directly.
    if (frame.written) {
      closeBlock(type, frame);
    } else if (type != MD_BLOCK_P || !inTightItem()) {
      if (!out_.empty() && out_.back() != '\n') out_ += '\n';  // keep flattened blocks apart
    }
  }

  void finishSpan(MD_SPANTYPE type, const Frame& frame) {
    // The count drops first, so the outermost image reaches 0 and writes its ending, while spans
    // and images inside a description write nothing.
    if (type == MD_SPAN_IMG && imageDepth_ > 0) --imageDepth_;
    if (imageDepth_ > 0 || !frame.written) return;
    switch (type) {
      case MD_SPAN_EM: out_ += "</em>"; break;
      case MD_SPAN_STRONG: out_ += "</strong>"; break;
      case MD_SPAN_DEL: out_ += "</del>"; break;
      case MD_SPAN_CODE: out_ += "</code>"; break;
      case MD_SPAN_U: out_ += "</u>"; break;
      case MD_SPAN_A: out_ += "</a>"; break;
      case MD_SPAN_IMG:
        out_ += '"';
        out_ += pendingTitle_;
        out_ += '>';
        break;
      default: break;
    }
  }

  // Counts blocks and spans together, also those without tags: with 99 open the next one still
  // gets its tags, with 100 it does not.
  bool writeTags() const { return static_cast<int>(stack_.size()) < kMarkdownHtmlNestingLimit; }

  // A paragraph directly inside an item of a tight list is written without <p>.
  bool inTightItem() const {
    if (stack_.size() < 2) return false;
    // The item has to be the innermost element. A paragraph in a quotation inside the item has the
    // quotation on top of the stack and keeps its tags.
    const Frame& item = stack_[stack_.size() - 1];
    const Frame& list = stack_[stack_.size() - 2];
    return item.kind == Kind::Block && item.type == MD_BLOCK_LI && list.tight;
  }

  void newLine() {
    // Adds a line feed only where the line has not ended yet, so blocks that follow each other get
    // no empty line between them.
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  // The target is a parameter because a link's title goes straight to the output, while an image's
  // waits in pendingTitle_.
  void appendTitleTo(std::string& target, const MD_ATTRIBUTE& title) {
    if (title.size == 0) return;
    target += " title=\"";
    appendEscapedHtml(target, attributeText(title));
    target += '"';
  }
  void appendTitle(const MD_ATTRIBUTE& title) { appendTitleTo(out_, title); }

  void openBlock(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_QUOTE: newLine(); out_ += "<blockquote>\n"; break;
      case MD_BLOCK_UL: newLine(); out_ += "<ul>\n"; break;
      case MD_BLOCK_OL: {
        newLine();
        const unsigned start = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
        // HTML counts from 1 by itself, so only another first number is written out.
        if (start == 1) out_ += "<ol>\n";
        else out_ += "<ol start=\"" + std::to_string(start) + "\">\n";
        break;
      }
      case MD_BLOCK_LI: newLine(); out_ += "<li>"; break;
      // A rule is complete here; closeBlock writes nothing for it.
      case MD_BLOCK_HR: newLine(); out_ += "<hr>\n"; break;
      case MD_BLOCK_H: {
        newLine();
        out_ += "<h";
        out_ += static_cast<char>('0' + static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
        out_ += '>';
        break;
      }
      case MD_BLOCK_CODE: {
        newLine();
        const std::string language = attributeText(static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->lang);
        if (language.empty()) {
          out_ += "<pre><code>";
        } else {
          out_ += "<pre><code class=\"language-";
          appendEscapedHtml(out_, language);
          out_ += "\">";
        }
        break;
      }
      case MD_BLOCK_P: newLine(); out_ += "<p>"; break;
      case MD_BLOCK_TABLE: newLine(); out_ += "<table>\n"; break;
      case MD_BLOCK_THEAD: out_ += "<thead>\n"; break;
      case MD_BLOCK_TBODY: out_ += "<tbody>\n"; break;
      case MD_BLOCK_TR: out_ += "<tr>\n"; break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        out_ += type == MD_BLOCK_TH ? "<th" : "<td";
        // The parser describes header cells and body cells with the same detail type, so one cast
        // serves both.
        switch (static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align) {
          case MD_ALIGN_LEFT: out_ += " align=\"left\""; break;
          case MD_ALIGN_CENTER: out_ += " align=\"center\""; break;
          case MD_ALIGN_RIGHT: out_ += " align=\"right\""; break;
          default: break;
        }
        out_ += '>';
        break;
      }
      default: break;  // HTML blocks are off
    }
  }

  void closeBlock(MD_BLOCKTYPE type, const Frame& frame) {
    switch (type) {
      case MD_BLOCK_QUOTE: newLine(); out_ += "</blockquote>\n"; break;
      case MD_BLOCK_UL: newLine(); out_ += "</ul>\n"; break;
      case MD_BLOCK_OL: newLine(); out_ += "</ol>\n"; break;
      case MD_BLOCK_LI: out_ += "</li>\n"; break;
      case MD_BLOCK_H: {
        // Tabs around a heading's text are not part of it.
        while (out_.size() > frame.contentStart && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
        // The end was trimmed first, and not past contentStart, so the opening tag stays whole and
        // a heading of blanks only becomes empty. Now the leading blanks are counted and cut out
        // in place.
        std::size_t lead = frame.contentStart;
        while (lead < out_.size() && (out_[lead] == ' ' || out_[lead] == '\t')) ++lead;
        out_.erase(frame.contentStart, lead - frame.contentStart);
        out_ += "</h";
        out_ += frame.level;
        out_ += ">\n";
        break;
      }
      case MD_BLOCK_CODE: out_ += "</code></pre>\n"; break;
      case MD_BLOCK_P: out_ += "</p>\n"; break;
      case MD_BLOCK_TABLE: out_ += "</table>\n"; break;
      case MD_BLOCK_THEAD: out_ += "</thead>\n"; break;
      case MD_BLOCK_TBODY: out_ += "</tbody>\n"; break;
      case MD_BLOCK_TR: out_ += "</tr>\n"; break;
      case MD_BLOCK_TH: out_ += "</th>\n"; break;
      case MD_BLOCK_TD: out_ += "</td>\n"; break;
      default: break;
    }
  }

  const MarkdownHtmlOptions& options_;
  std::string out_;
  std::vector<Frame> stack_;
  int imageDepth_ = 0;
  std::string pendingTitle_;
};

// The parser is a C library and calls plain functions; user is the HtmlWriter that
// renderMarkdownHtml hands to md_parse.
int onEnterBlock(MD_BLOCKTYPE type, void* detail, void* user) { return static_cast<HtmlWriter*>(user)->enterBlock(type, detail); }
int onLeaveBlock(MD_BLOCKTYPE type, void* detail, void* user) { return static_cast<HtmlWriter*>(user)->leaveBlock(type, detail); }
int onEnterSpan(MD_SPANTYPE type, void* detail, void* user) { return static_cast<HtmlWriter*>(user)->enterSpan(type, detail); }
int onLeaveSpan(MD_SPANTYPE type, void* detail, void* user) { return static_cast<HtmlWriter*>(user)->leaveSpan(type, detail); }
int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  // The parser's text has no terminating zero, so its size has to be passed on.
  return static_cast<HtmlWriter*>(user)->text(type, std::string_view(text, size));
}

}  // namespace

bool decodeHtmlEntity(std::string_view entity, std::string& out) {
  if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';') return false;
  if (entity[1] == '#') return decodeNumericEntity(entity, out);
  if (entity.size() > 64) return false;
  // Only letters and digits go on to the HTML parser, so no "<" or second "&" can turn the name
  // into other markup.
  for (std::size_t i = 1; i + 1 < entity.size(); ++i) {
    const char c = entity[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return decodeNamedEntity(entity, out);
}

bool isSafeLinkDestination(std::string_view url, bool forImage) {
  // Browsers skip leading blanks and controls and drop tabs and line breaks anywhere, so the
  // scheme is read the same way.
  std::string scheme;
  std::size_t i = 0;
  while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
  std::size_t colon = std::string_view::npos;
  // Reads up to the first colon. A "/", "?" or "#" before it means that the colon belongs to a
  // path, query or fragment, so "docs/a:b" is relative and accepted. "JavaScript:" with a tab in
  // the middle is still read as "javascript" and refused.
  for (std::size_t j = i; j < url.size(); ++j) {
    const char c = url[j];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') {
      colon = j;
      break;
    }
    if (c == '/' || c == '?' || c == '#') break;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (colon == std::string_view::npos) return true;  // a relative address
  if (scheme == "javascript" || scheme == "vbscript" || scheme == "file") return false;
  if (scheme == "data") {
    if (!forImage) return false;
    // Sixteen characters are enough to compare, as the longest types below have 10. An image type
    // that is not listed, such as SVG, is refused.
    std::string rest;
    for (std::size_t j = colon + 1; j < url.size() && rest.size() < 16; ++j) {
      const char c = url[j];
      if (c == '\t' || c == '\n' || c == '\r') continue;
      rest += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    for (const char* type : {"image/png", "image/gif", "image/jpeg", "image/webp"}) {
      if (startsWith(rest, type)) return true;
    }
    return false;
  }
  return true;
}

std::string renderMarkdownHtml(std::string_view markdown, bool linkify) {
  MarkdownHtmlOptions options;
  options.linkify = linkify;
  return renderMarkdownHtml(markdown, options);
}

std::string renderMarkdownHtml(std::string_view markdown, const MarkdownHtmlOptions& options) {
  HtmlWriter writer(options);
  writer.reserve(markdown.size() + markdown.size() / 4);
  MD_PARSER parser{};
  parser.abi_version = 0;
  // With MD_FLAG_NOHTML raw HTML arrives as ordinary text and is escaped like it.
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML;
  if (options.linkify) parser.flags |= MD_FLAG_PERMISSIVEAUTOLINKS;
  parser.enter_block = onEnterBlock;
  parser.leave_block = onLeaveBlock;
  parser.enter_span = onEnterSpan;
  parser.leave_span = onLeaveSpan;
  parser.text = onText;
  // The parser reads at most 4 GiB at once; longer input is cut (no document comes near it).
  const std::size_t size = std::min<std::size_t>(markdown.size(), 0xFFFFFFF0u);
  // The text is copied only when it has to be repaired; otherwise valid stays empty and input
  // looks straight at the caller's text.
  const std::string valid = isValidUtf8(markdown.substr(0, size)) ? std::string() : sanitizeUtf8(markdown.substr(0, size));
  const std::string_view input = valid.empty() ? markdown.substr(0, size) : std::string_view(valid);
  // The callbacks return 0 in every case, so a nonzero result comes from the parser itself.
  if (md_parse(input.data(), static_cast<MD_SIZE>(input.size()), &parser, &writer) != 0) {
    throw std::runtime_error("Markdown could not be rendered: the parser ran out of memory");
  }
  writer.closeAll();
  return writer.take();
}

void appendEscapedHtml(std::string& out, std::string_view text) {
  // Everything before run is already written. For "a<b" the "<" at 1 adds "a" and "&lt;" and moves
  // run to 2, and the last append adds "b". The apostrophe stays as it is, so an attribute value
  // escaped this way needs double quotes around it.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* replacement = nullptr;
    switch (text[i]) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = "&quot;"; break;
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out += replacement;
    run = i + 1;
  }
  out.append(text.substr(run));
}

}  // namespace liro
