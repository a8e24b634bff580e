// The structured Markdown reader: CommonMark with the table, strikethrough and autolink
// extensions, parsed by the Markdown library into blocks, spans and text, and built into the
// editor's tree as the parser reports them.
#include <md4c.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "export/markdown_html.h"
#include "import/content_builder.h"
#include "import/structured_import.h"
#include "model/content_tree.h"
#include "model/link_rules.h"

namespace liro {
namespace {

// Raw HTML is not switched off by a flag, so the reader must handle it both as blocks and as
// inline text.
constexpr unsigned kParserFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS;

// An entity or numeric reference as its text; one the parser passed on but that names no
// character stays as written.
void appendEntity(std::string& out, std::string_view entity) {
  if (!decodeHtmlEntity(entity, out)) out.append(entity);
}

// An attribute of the parser (a link's address or title, a code block's language) as text.
std::string attributeText(const MD_ATTRIBUTE& attribute) {
  std::string text;
  // An absent attribute, such as the language of an indented code block, may come without offset
  // arrays, so they must not be read.
  if (attribute.size == 0) return text;
  // The offsets start at 0 and end with the size, so entry i + 1 can be read for each part. For
  // "a&amp;b" they are 0, 1, 6, 7: the middle part is an entity, and the text becomes "a&b".
  for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const MD_OFFSET begin = attribute.substr_offsets[i];
    const MD_OFFSET end = attribute.substr_offsets[i + 1];
    const std::string_view part(attribute.text + begin, end - begin);
    switch (attribute.substr_types[i]) {
      case MD_TEXT_NULLCHAR: appendCodePoint(text, 0xFFFD); break;
      case MD_TEXT_ENTITY: appendEntity(text, part); break;
      default: text.append(part);
    }
  }
  return text;
}

// Matches the UTF-8 bytes E2 80 A8 and E2 80 A9. The length is checked before the later bytes are
// read, so a sequence cut off at the end does not match.
bool isLineSeparatorAt(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
}

// Matches U+FDD0 and U+FDD1, which are EF B7 90 and EF B7 91 in UTF-8.
bool isFrameNoncharacterAt(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xEF && i + 2 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) == 0xB7 &&
         (static_cast<unsigned char>(text[i + 2]) == 0x90 || static_cast<unsigned char>(text[i + 2]) == 0x91);
}

// Code text as a code block holds it: CR LF, CR, U+2028 and U+2029 as LF, and the editor's
// frame-boundary noncharacters as U+FFFD.
void appendCodeText(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\n';
    } else if (isLineSeparatorAt(text, i)) {
      // Skips two bytes; the loop's own step passes the third.
      i += 2;
      out += '\n';
    } else if (isFrameNoncharacterAt(text, i)) {
      i += 2;
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
}

// Text of a table cell or an image description: everything on one line.
void appendFlatText(std::string& out, MD_TEXTTYPE type, std::string_view text) {
  switch (type) {
    case MD_TEXT_NULLCHAR: appendCodePoint(out, 0xFFFD); return;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR: out += ' '; return;
    case MD_TEXT_ENTITY: {
      std::string decoded;
      appendEntity(decoded, text);
      for (char& c : decoded) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      appendCodeText(out, decoded);
      return;
    }
    default: {
      // Only what this call appends is rewritten. CR LF has already become one LF by then, so
      // "a\r\nb" gives "a b" with a single space.
      const std::size_t from = out.size();
      appendCodeText(out, text);
      for (std::size_t i = from; i < out.size(); ++i) {
        if (out[i] == '\n') out[i] = ' ';
      }
    }
  }
}

// Accepts the bare tag in either case and nothing else: "<U>" matches, while a tag with a space or
// an attribute does not. Setting bit 0x20 turns 'U' into 'u'.
bool isUnderlineTag(std::string_view html, bool closing) {
  const std::string_view expected = closing ? "</u>" : "<u>";
  if (html.size() != expected.size()) return false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if ((html[i] | (html[i] == 'U' ? 0x20 : 0)) != expected[i]) return false;
  }
  return true;
}

// Takes the parser's callbacks in document order and feeds the builder. Text goes to one of four
// places, tested in this order: code or raw HTML into code_, an image description into alt_, a
// table cell into rows_, and the rest through inlineText into the open textblock. frames_ and
// spans_ mirror what the parser has open, so a leave call finds what its enter call did. Marks are
// counted on entering and leaving spans and copied to the builder by applyMarks.
class MarkdownTreeReader {
 public:
  MarkdownTreeReader(ImportAdapterResult& result, StructuredTables& tables) : result_(result), tables_(tables) {}

  int enterBlock(MD_BLOCKTYPE type, void* detail) {
    // The document gets no frame, and leaveBlock skips it in the same way.
    if (type == MD_BLOCK_DOC) return 0;
    endInline();
    Frame frame{type};
    if (inTable_) {
      // Rows and cells of the table being read; anything else inside one is its text.
      if (type == MD_BLOCK_TR) rows_.emplace_back();
      else if ((type == MD_BLOCK_TH || type == MD_BLOCK_TD) && !rows_.empty()) rows_.back().emplace_back();
      // Blocks inside a table get a frame too, or leaveBlock could not match their ends.
      frames_.push_back(frame);
      return 0;
    }
    switch (type) {
      case MD_BLOCK_QUOTE:
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
      case MD_BLOCK_LI: {
        // Tested before the push: once containerDepth() is 33, no further container is opened. The
        // frame keeps pushed false, so leaveBlock knows there is nothing to pop.
        if (builder_.containerDepth() - 1 >= kStructuredMaxNesting) {
          // Too deep: the container's blocks join the one above.
          builder_.closeTextblock(false);
          if (!flattened_) result_.unsupported.push_back(kCodeNestingFlattened);
          flattened_ = true;
          break;
        }
        frame.pushed = true;
        if (type == MD_BLOCK_QUOTE) {
          builder_.pushContainer("blockquote", Json());
        } else if (type == MD_BLOCK_UL) {
          builder_.pushContainer("bulletList", Json());
        } else if (type == MD_BLOCK_OL) {
          Json attrs = Json::object();
          const unsigned start = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
          // The cap keeps the number within a signed int. CommonMark allows nine digits at most,
          // so 999999999 passes unchanged.
          attrs["start"] = static_cast<long long>(std::min<unsigned>(start, INT_MAX));
          attrs["type"] = nullptr;
          builder_.pushContainer("orderedList", std::move(attrs));
        } else {
          builder_.pushContainer("listItem", Json());
        }
        break;
      }
      case MD_BLOCK_HR:
        builder_.addBlock(contentBlockNode("horizontalRule", Json(), Json::array()));
        break;
      case MD_BLOCK_H: {
        Json attrs = Json::object();
        attrs["level"] = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
        // The returned value stays in the frame, because leaveBlock needs it to close this same
        // heading.
        frame.textblock = builder_.openTextblock("heading", attrs);
        break;
      }
      case MD_BLOCK_P:
        builder_.openTextblock("paragraph", Json());
        break;
      case MD_BLOCK_CODE: {
        // In a tight list item the parser reports no paragraph, so no leaveBlock has ended the
        // item's text before this block.
        builder_.closeTextblock(false);
        inCode_ = true;
        code_.clear();
        const std::string language = attributeText(static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->lang);
        // The parser's lang is the first word after the fence, and a block without one gets null,
        // not an empty string.
        codeLanguage_ = language.empty() ? Json(nullptr) : Json(language);
        break;
      }
      case MD_BLOCK_HTML:
        builder_.closeTextblock(false);
        inHtml_ = true;
        // Code and raw HTML share this buffer. Neither block can hold another block, so the two
        // never need it at once.
        code_.clear();
        break;
      case MD_BLOCK_TABLE:
        builder_.closeTextblock(false);
        // From here until the table's end, cell text is gathered in rows_ and the builder receives
        // nothing.
        inTable_ = true;
        rows_.clear();
        break;
      default: break;
    }
    frames_.push_back(frame);
    return 0;
  }

  int leaveBlock(MD_BLOCKTYPE type, void*) {
    if (type == MD_BLOCK_DOC) return 0;
    if (frames_.empty() || frames_.back().type != type) return 0;  // not what is open: ignored
    const Frame frame = frames_.back();
    frames_.pop_back();
    endInline();
    // Rows, cells and the head and body sections only needed their frame removed; the table is
    // built when it ends as a whole.
    if (inTable_ && type != MD_BLOCK_TABLE) return 0;
    switch (type) {
      case MD_BLOCK_QUOTE:
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
      case MD_BLOCK_LI:
        // Popping for a flattened container would close the one above it, which is still being
        // filled.
        if (frame.pushed) builder_.popContainer();
        else builder_.closeTextblock(false);
        break;
      case MD_BLOCK_H: builder_.closeOwnTextblock(frame.textblock); break;
      case MD_BLOCK_P: builder_.closeTextblock(false); break;
      case MD_BLOCK_CODE: {
        // Every line of code ends with a line break; the last one ends the block, not the code.
        if (!code_.empty() && code_.back() == '\n') code_.pop_back();
        // Only one line break was removed, so a blank last line survives: "a\n\n" is stored as
        // "a\n".
        builder_.addBlock(content_tree::codeBlockNode(codeLanguage_, code_));
        inCode_ = false;
        code_.clear();
        break;
      }
      case MD_BLOCK_HTML: {
        // Raw HTML stays text: a paragraph of its lines, joined by line breaks.
        inHtml_ = false;
        std::string html = std::move(code_);
        // A moved-from string has unspecified contents, so it is emptied explicitly.
        code_.clear();
        while (!html.empty() && (html.back() == '\n' || html.back() == '\r')) html.pop_back();
        builder_.openTextblock("paragraph", Json());
        std::size_t start = 0;
        // The test allows start to equal the size, so empty text still makes one pass. For "a\nb"
        // the passes take "a" at 0 and "b" at 2, with a line break before the second, and start =
        // 4 ends the loop.
        while (start <= html.size()) {
          std::size_t end = html.find('\n', start);
          if (end == std::string::npos) end = html.size();
          if (start > 0) lineBreak();
          inlineText(std::string_view(html).substr(start, end - start));
          start = end + 1;
        }
        endInline();
        builder_.closeTextblock(false);
        break;
      }
      case MD_BLOCK_TABLE: {
        inTable_ = false;
        const std::string text = tables_.add(rows_);
        rows_.clear();
        if (!text.empty()) {
          builder_.openTextblock("paragraph", Json());
          // Written directly, not through inlineText; endInline above has already emptied the
          // held-back spaces and breaks.
          builder_.literalText(text);
          builder_.closeTextblock(false);
        }
        break;
      }
      default: break;
    }
    return 0;
  }

  int enterSpan(MD_SPANTYPE type, void* detail) {
    // Recorded even inside an image, so that leaveSpan can pair the ends there.
    spans_.push_back(type);
    if (imageDepth_ > 0) {
      // Inside an image only the description's text counts.
      if (type == MD_SPAN_IMG) ++imageDepth_;
      return 0;
    }
    switch (type) {
      // Counters, not flags, because emphasis can nest: leaving the inner of two italic spans
      // takes the count from 2 to 1 and the text stays italic.
      case MD_SPAN_EM: ++italic_; break;
      case MD_SPAN_STRONG: ++bold_; break;
      case MD_SPAN_DEL: ++strike_; break;
      case MD_SPAN_CODE: ++code_depth_; break;
      case MD_SPAN_A: {
        auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
        // The outer link is saved before the address is judged, so leaveSpan has an entry to
        // restore for rejected links too.
        links_.push_back(builder_.marks.link);
        const std::string href = attributeText(a->href);
        if (isAcceptedLinkHref(toUtf16(href))) {
          auto link = std::make_shared<LinkMark>();
          link->href = href;
          if (a->title.size > 0) link->title = attributeText(a->title);
          builder_.marks.link = std::move(link);
        } else {
          // An address no link may point at: the text stays, without the link.
          builder_.marks.link.reset();
        }
        break;
      }
      case MD_SPAN_IMG:
        ++imageDepth_;
        alt_.clear();
        break;
      default: break;
    }
    applyMarks();
    return 0;
  }

  int leaveSpan(MD_SPANTYPE type, void*) {
    if (spans_.empty() || spans_.back() != type) return 0;  // not what is open: ignored
    spans_.pop_back();
    if (imageDepth_ > 0) {
      // Other spans inside an image return here without lowering a counter, as enterSpan did not
      // raise one for them.
      if (type != MD_SPAN_IMG || --imageDepth_ > 0) return 0;
      // The image as the text that stands for it.
      std::string alt = jsTrim(alt_);
      alt_.clear();
      const std::string placeholder = alt.empty() ? std::string("[Image]") : "[Image: " + alt + "]";
      // Reported once for each outermost image, unlike the flattening code, which is added once
      // for the whole file.
      result_.unsupported.push_back(kCodeImagePlaceholder);
      if (inTable_) {
        if (!rows_.empty() && !rows_.back().empty()) rows_.back().back() += placeholder;
      } else {
        // Goes through inlineText so that held-back spaces and breaks come out first. An image
        // inside a link keeps the link, since entering the image left the marks alone.
        inlineText(placeholder);
      }
      return 0;
    }
    switch (type) {
      case MD_SPAN_EM: --italic_; break;
      case MD_SPAN_STRONG: --bold_; break;
      case MD_SPAN_DEL: --strike_; break;
      case MD_SPAN_CODE: --code_depth_; break;
      case MD_SPAN_A:
        if (!links_.empty()) {
          builder_.marks.link = std::move(links_.back());
          links_.pop_back();
        }
        break;
      default: break;
    }
    applyMarks();
    return 0;
  }

  int text(MD_TEXTTYPE type, std::string_view text) {
    // Tested first because code is taken literally: "&amp;" in a code block keeps its five
    // characters.
    if (inCode_ || inHtml_) {
      if (type == MD_TEXT_NULLCHAR) appendCodePoint(code_, 0xFFFD);
      else appendCodeText(code_, text);
      return 0;
    }
    if (imageDepth_ > 0) {
      appendFlatText(alt_, type, text);
      return 0;
    }
    if (inTable_) {
      // Cells hold plain text, so marks and links inside a table leave no trace in it. Text
      // arriving before a cell exists is dropped.
      if (!rows_.empty() && !rows_.back().empty()) appendFlatText(rows_.back().back(), type, text);
      return 0;
    }
    switch (type) {
      case MD_TEXT_NULLCHAR: inlineText("\xEF\xBF\xBD"); break;
      case MD_TEXT_BR: lineBreak(); break;
      // A line end in the source is only a space, and it is held back like other spaces, so it
      // vanishes if the block ends there.
      case MD_TEXT_SOFTBR: inlineText(" "); break;
      case MD_TEXT_ENTITY: {
        std::string decoded;
        appendEntity(decoded, text);
        // The decoded text is scanned like other text, so "&#10;" becomes a line break. A no-break
        // space is written at once, as only the ordinary space is held back.
        inlineText(decoded);
        break;
      }
      case MD_TEXT_HTML:
        // Raw HTML is text, except the underline element, which gives its mark.
        if (isUnderlineTag(text, false)) {
          // The parser knows no span for this element, so it is counted here from the tags in the
          // text.
          ++underline_;
          applyMarks();
        } else if (isUnderlineTag(text, true) && underline_ > 0) {
          // Needs an open underline: in "<u>a</u></u>" the second closing tag stays visible as
          // text.
          --underline_;
          applyMarks();
        } else {
          inlineText(text);
        }
        break;
      default: inlineText(text);
    }
    return 0;
  }

  // Call after the parse has ended.
  Json finish() {
    endInline();
    return builder_.finish();
  }

 private:
  struct Frame {
    MD_BLOCKTYPE type;
    bool pushed = false;
    std::size_t textblock = 0;
  };
  // Spaces not yet written, with the marks they arrived under. In "`a `b" the space belongs to the
  // code span although it is written only when "b" arrives.
  struct PendingSpace {
    std::string text;
    ContentMarks marks;
  };

  // The link is not set here; enterSpan and leaveSpan change it directly.
  void applyMarks() {
    ContentMarks& marks = builder_.marks;
    marks.bold = bold_ > 0;
    marks.italic = italic_ > 0;
    marks.strike = strike_ > 0;
    marks.underline = underline_ > 0;
    marks.code = code_depth_ > 0;
  }

  // Text of a textblock. Line breaks in it break the line; spaces are held back until text
  // follows them, so that white space never ends a line or a block.
  void inlineText(std::string_view text) {
    // start is the first byte not yet passed on. A special character sends the run before it to
    // appendRun and moves start behind itself.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\n' || c == '\r') {
        appendRun(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        lineBreak();
        start = i + 1;
      } else if (isLineSeparatorAt(text, i)) {
        appendRun(text.substr(start, i - start));
        lineBreak();
        // With a separator at i = 5, i becomes 7 and start 8, the first byte after its three.
        i += 2;
        start = i + 1;
      } else if (isFrameNoncharacterAt(text, i)) {
        appendRun(text.substr(start, i - start));
        appendRun("\xEF\xBF\xBD");
        i += 2;
        start = i + 1;
      }
    }
    appendRun(text.substr(start));
  }

  // Splits off the spaces at the end of the run: "ab  " writes "ab" and holds two spaces. A run of
  // spaces alone writes nothing and adds to what is held.
  void appendRun(std::string_view run) {
    if (run.empty()) return;
    std::size_t end = run.size();
    while (end > 0 && run[end - 1] == ' ') --end;
    if (end > 0) {
      // Text has arrived, so what was held is now inside the line and must be written before it.
      flushPending();
      builder_.literalText(run.substr(0, end));
    }
    if (end < run.size()) {
      // Neighbouring spaces under equal marks share one entry; a change of marks starts a new one.
      if (pendingSpaces_.empty() || !(pendingSpaces_.back().marks == builder_.marks)) {
        pendingSpaces_.push_back({std::string(), builder_.marks});
      }
      pendingSpaces_.back().text.append(run.substr(end));
    }
  }

  void lineBreak() {
    // Spaces before a break would end the line, so they go. What pendingSpaces_ holds therefore
    // came after the last pending break, and flushPending relies on that when it writes breaks
    // first.
    pendingSpaces_.clear();
    ++pendingBreaks_;
  }

  void flushPending() {
    for (; pendingBreaks_ > 0; --pendingBreaks_) builder_.hardBreak();
    if (pendingSpaces_.empty()) return;
    // The builder writes text under its current marks, so these are set aside while each space is
    // written under its own, then put back for the text that follows.
    const ContentMarks marks = builder_.marks;
    for (const PendingSpace& space : pendingSpaces_) {
      builder_.marks = space.marks;
      builder_.literalText(space.text);
    }
    builder_.marks = marks;
    pendingSpaces_.clear();
  }

  // A block starts or ends: spaces and line breaks still held back end the text and are dropped,
  // and an underline element left open ends with its block.
  void endInline() {
    pendingSpaces_.clear();
    pendingBreaks_ = 0;
    // Only underline needs this: the other marks are lowered when the parser reports the end of
    // their span. A closing tag in a later block then counts as text.
    if (underline_ > 0) {
      underline_ = 0;
      applyMarks();
    }
  }

  // Held by reference: both objects must outlive the reader, and codes are added to the result
  // while parsing goes on.
  ImportAdapterResult& result_;
  StructuredTables& tables_;
  ContentBuilder builder_;
  std::vector<Frame> frames_;
  std::vector<MD_SPANTYPE> spans_;
  // The link in force before each open link span, null where there was none.
  std::vector<std::shared_ptr<const LinkMark>> links_;
  int bold_ = 0, italic_ = 0, strike_ = 0, underline_ = 0, code_depth_ = 0;
  int imageDepth_ = 0;
  std::string alt_;
  bool inCode_ = false;
  bool inHtml_ = false;
  std::string code_;
  Json codeLanguage_;
  bool inTable_ = false;
  std::vector<std::vector<std::string>> rows_;
  bool flattened_ = false;
  std::vector<PendingSpace> pendingSpaces_;
  std::size_t pendingBreaks_ = 0;
};

// The parser's C interface takes plain functions, so the reader travels as the user pointer given
// to md_parse. A result other than 0 would stop the parse; the reader's methods return 0
// throughout.
int onEnterBlock(MD_BLOCKTYPE type, void* detail, void* user) {
  return static_cast<MarkdownTreeReader*>(user)->enterBlock(type, detail);
}
int onLeaveBlock(MD_BLOCKTYPE type, void* detail, void* user) {
  return static_cast<MarkdownTreeReader*>(user)->leaveBlock(type, detail);
}
int onEnterSpan(MD_SPANTYPE type, void* detail, void* user) {
  return static_cast<MarkdownTreeReader*>(user)->enterSpan(type, detail);
}
int onLeaveSpan(MD_SPANTYPE type, void* detail, void* user) {
  return static_cast<MarkdownTreeReader*>(user)->leaveSpan(type, detail);
}
// The parser's text is not null-terminated, so the size must go with it.
int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  return static_cast<MarkdownTreeReader*>(user)->text(type, std::string_view(text, size));
}

}  // namespace

ImportAdapterResult readStructuredMarkdown(const ImportAdapterContext& context) {
  // The view below may point into this string, so it has to live until the parse is over.
  std::string decoded;
  const std::string_view text = context.text(decoded);
  ImportAdapterResult result;
  StructuredTables tables(context.importedAt, "markdown_table");
  MarkdownTreeReader reader(result, tables);
  // The braces zero the members not set below, so the optional debug callback stays null.
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = kParserFlags;
  parser.enter_block = onEnterBlock;
  parser.leave_block = onLeaveBlock;
  parser.enter_span = onEnterSpan;
  parser.leave_span = onLeaveSpan;
  parser.text = onText;
  // The parser reads at most 4 GiB at once; longer input is cut (no document comes near it).
  const std::size_t size = std::min<std::size_t>(text.size(), 0xFFFFFFF0u);
  // The callbacks never ask to stop, so a failure here comes from the parser itself, which reports
  // running out of memory this way.
  if (md_parse(text.data(), static_cast<MD_SIZE>(size), &parser, &reader) != 0) throw std::bad_alloc();
  result.body = reader.finish();
  // Runs after the parse, when no more tables can come; its codes follow those the reader added on
  // the way.
  tables.finishInto(result);
  result.documentType = "markdown_document";
  return result;
}

}  // namespace liro
