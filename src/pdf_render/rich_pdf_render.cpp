// The paginated PDF renderer, built as the loadable module liro-pdf-render.so. It lays a
// RichDocument out with the system's text engine (shaping, bidirectional text and per-character
// font fallback) and draws it page by page onto a PDF surface that embeds font subsets with their
// text maps, link annotations, an outline of the headings and the document's metadata.
//
// Each block is laid out, drawn and freed before the next one, so memory stays flat however long
// the document is. One font map and one layout context serve every render of the process; renders
// from two threads take turns.
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/rich_document.h"
#include "export/rich_pdf_module.h"

namespace liro {
namespace {

// ---- page and type -----------------------------------------------------------------------------
constexpr double kMarginSide = 62.0;
constexpr double kMarginTop = 62.0;
constexpr double kMarginBottom = 68.0;
constexpr double kBodySize = 10.5;
constexpr double kTitleSize = 22.0;
constexpr double kCodeSize = 9.0;
constexpr double kTableSize = 9.5;
constexpr double kFooterSize = 8.5;
constexpr double kParagraphGap = 6.5;
constexpr double kQuoteIndent = 16.0;
constexpr double kListIndent = 20.0;
constexpr double kMinTextWidth = 160.0;  // the narrowest text column deep nesting may leave
constexpr double kCodePad = 5.0;
constexpr double kCellPad = 4.0;
constexpr double kMinColumnWidth = 42.0;  // a table wider than this allows is drawn in column groups
// The first families of every font; the CJK font of the document's writing follows them, then
// the generic family and fontconfig's fallback for anything they lack.
constexpr const char* kSansFamilies = "Noto Sans,DejaVu Sans";
constexpr const char* kMonoFamilies = "DejaVu Sans Mono,Noto Sans Mono,Noto Mono";

constexpr double headingSize(int level) {
  switch (level) {
    case 1: return 18.0;
    case 2: return 15.0;
    case 3: return 13.0;
    case 4: return 12.0;
    case 5: return 11.0;
    default: return 10.5;
  }
}

struct Rgb {
  double r, g, b;
};
constexpr Rgb kTextColor{0.10, 0.10, 0.10};
constexpr Rgb kLinkColor{0.05, 0.30, 0.70};
constexpr Rgb kMutedColor{0.45, 0.45, 0.45};
constexpr Rgb kCodeBackground{0.95, 0.95, 0.96};
constexpr Rgb kQuoteBar{0.78, 0.78, 0.80};
constexpr Rgb kRuleColor{0.70, 0.70, 0.72};
constexpr Rgb kTableBorder{0.62, 0.62, 0.65};
constexpr Rgb kHeaderBackground{0.92, 0.93, 0.95};

void setColor(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }
guint16 colorChannel(double v) { return static_cast<guint16>(std::lround(v * 65535.0)); }

// ---- text clean-up ---------------------------------------------------------------------------
// The text engine refuses malformed UTF-8 (and stops at a NUL byte): every invalid sequence and
// every NUL becomes U+FFFD, and a stray line feed becomes a line separator.
void appendValidUtf8(std::string& out, std::string_view in, bool lineFeedsAsSeparators) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  static constexpr const char* kLineSeparator = "\xE2\x80\xA8";
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      if (c == 0) {
        out += kReplacement;
      } else if (lineFeedsAsSeparators && (c == '\n' || c == '\r')) {
        if (c == '\r' && i + 1 < n && in[i + 1] == '\n') ++i;
        out += kLineSeparator;
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    int length = 0;
    std::uint32_t cp = 0, least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, cp = c & 0x07, least = 0x10000;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    int k = 1;
    bool ok = true;
    for (; k < length; ++k) {
      if (i + k >= n || (static_cast<unsigned char>(in[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = cp << 6 | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    }
    if (ok && (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += kReplacement;
      i += static_cast<std::size_t>(k);
      continue;
    }
    out.append(in.substr(i, static_cast<std::size_t>(length)));
    i += static_cast<std::size_t>(length);
  }
}

std::string validUtf8(std::string_view in, bool lineFeedsAsSeparators = false) {
  std::string out;
  out.reserve(in.size());
  appendValidUtf8(out, in, lineFeedsAsSeparators);
  return out;
}

// Numbers for the renderer's attribute strings: always with a decimal point, whatever the locale.
std::string number(double v) {
  char buffer[48];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

// A link address as the annotation carries it: characters outside printable ASCII percent-encoded,
// and so are parentheses and backslashes, which the PDF writer copies into the file's string
// unescaped (where they would end the string or start an escape); then quoted for the attribute
// string (a backslash before every quote).
std::string linkAttributeUri(std::string_view href) {
  static constexpr const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : href) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '(' || c == ')' || c == '\\') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      if (c == '\'') out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- the shared text engine -------------------------------------------------------------------
std::mutex gRenderMutex;

// Created once per process and kept: the font map caches the fonts every render uses.
PangoContext* sharedContext() {
  static PangoContext* context = nullptr;
  if (context) return context;
  PangoFontMap* map = pango_cairo_font_map_new();
  // Font sizes in points map to user-space units of the PDF surface.
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
  context = pango_font_map_create_context(map);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
  return context;
}

struct LayoutDeleter {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

struct FontDeleter {
  void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
using FontPtr = std::unique_ptr<PangoFontDescription, FontDeleter>;

FontPtr makeFont(const char* families, double size, bool bold = false) {
  FontPtr font(pango_font_description_new());
  pango_font_description_set_family(font.get(), families);
  pango_font_description_set_size(font.get(), static_cast<gint>(std::lround(size * PANGO_SCALE)));
  if (bold) pango_font_description_set_weight(font.get(), PANGO_WEIGHT_BOLD);
  return font;
}

int pangoUnits(double points) { return static_cast<int>(std::lround(points * PANGO_SCALE)); }
double points(int units) { return static_cast<double>(units) / PANGO_SCALE; }

// A link's byte range in a block's text.
struct LinkSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string uri;  // quoted for the attribute string
};

// A block's text with its inline marks as byte ranges.
struct StyledText {
  enum class Mark { Bold, Italic, Strike, Underline, Code, Link };
  struct Span {
    Mark mark;
    std::size_t start, end;
  };
  std::string text;
  std::vector<Span> spans;
  std::vector<LinkSpan> links;
};

constexpr const char* kLineSeparator = "\xE2\x80\xA8";
constexpr const char* kZeroWidthSpace = "\xE2\x80\x8B";

std::size_t utf8Length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Which CJK writing a text holds, for the font variant of its Han characters: the same code point
// is drawn differently in Korean, Japanese and Chinese. Kana mean Japanese and Hangul Korean;
// Han characters alone say only that the text is one of the three.
enum class CjkWriting { None, Han, Japanese, Korean };

CjkWriting cjkWritingOf(std::string_view text) {
  CjkWriting found = CjkWriting::None;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8Length(lead);
    if (lead < 0xE0 || i + length > text.size()) {  // below U+0800: no CJK
      i += length;
      continue;
    }
    char32_t c = 0;
    if (length == 3) {
      c = (static_cast<char32_t>(lead & 0x0F) << 12) | (static_cast<char32_t>(text[i + 1] & 0x3F) << 6) |
          static_cast<char32_t>(text[i + 2] & 0x3F);
    } else {
      c = (static_cast<char32_t>(lead & 0x07) << 18) | (static_cast<char32_t>(text[i + 1] & 0x3F) << 12) |
          (static_cast<char32_t>(text[i + 2] & 0x3F) << 6) | static_cast<char32_t>(text[i + 3] & 0x3F);
    }
    i += length;
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF)) {
      return CjkWriting::Korean;
    }
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F)) {
      return CjkWriting::Japanese;
    }
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
        c >= 0x20000) {
      found = CjkWriting::Han;
    }
  }
  return found;
}

// ",Noto Sans CJK KR" and the like: the CJK font for the writing, to follow a family list.
std::string cjkFamily(CjkWriting writing, bool monospaced) {
  const char* region = nullptr;
  switch (writing) {
    case CjkWriting::Korean: region = "KR"; break;
    case CjkWriting::Japanese: region = "JP"; break;
    case CjkWriting::Han: region = "SC"; break;
    case CjkWriting::None: return {};
  }
  return std::string(monospaced ? ",Noto Sans Mono CJK " : ",Noto Sans CJK ") + region;
}

const char* languageOf(CjkWriting writing) {
  switch (writing) {
    case CjkWriting::Korean: return "ko";
    case CjkWriting::Japanese: return "ja";
    case CjkWriting::Han: return "zh-cn";
    case CjkWriting::None: break;
  }
  return nullptr;
}

// Appends valid UTF-8 to a block's text. The text engine's fallback for a word wider than the
// line costs time with the square of the word's length, so a run of more than kMaxUnbroken
// characters without a space gets an invisible break opportunity (a zero-width space) every
// kMaxUnbroken characters; such a word is broken across lines anyway.
class TextBuilder {
 public:
  static constexpr int kMaxUnbroken = 400;
  explicit TextBuilder(std::string& out) : out_(out) {}
  void append(std::string_view valid) {
    for (std::size_t i = 0; i < valid.size();) {
      const std::size_t length = std::min(utf8Length(static_cast<unsigned char>(valid[i])), valid.size() - i);
      const std::string_view cp = valid.substr(i, length);
      if (cp == " " || cp == "\t" || cp == "\n" || cp == kLineSeparator || cp == kZeroWidthSpace) {
        unbroken_ = 0;
      } else if (++unbroken_ > kMaxUnbroken) {
        out_ += kZeroWidthSpace;
        unbroken_ = 1;
      }
      out_.append(cp);
      i += length;
    }
  }
  void lineBreak() {
    out_ += kLineSeparator;
    unbroken_ = 0;
  }

 private:
  std::string& out_;
  int unbroken_ = 0;
};

// A long text is laid out in pieces of at most kMaxPiece bytes, cut where a line may end anyway
// (a line end, else a space or break opportunity, the character there dropped): the text engine
// slows down and finally gives up on paragraphs of hundreds of thousands of characters.
constexpr std::size_t kMaxPiece = 16384;
struct Piece {
  std::size_t start, end;
};

std::vector<Piece> splitPieces(const std::string& text, bool lineEndsOnly) {
  std::vector<Piece> pieces;
  std::size_t pos = 0;
  while (text.size() - pos > kMaxPiece) {
    const std::size_t limit = pos + kMaxPiece;
    std::size_t cut = std::string::npos, skip = 0;
    auto consider = [&](std::string_view separator) {
      const std::size_t at = text.rfind(separator, limit - separator.size());
      if (at != std::string::npos && at >= pos + kMaxPiece / 2 && (cut == std::string::npos || at > cut)) {
        cut = at;
        skip = separator.size();
      }
    };
    consider("\n");
    consider(kLineSeparator);
    if (cut == std::string::npos && !lineEndsOnly) {
      consider(" ");
      consider(kZeroWidthSpace);
    }
    if (cut == std::string::npos) {
      cut = limit;
      while (cut > pos && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      skip = 0;
    }
    pieces.push_back({pos, cut});
    pos = cut + skip;
  }
  pieces.push_back({pos, text.size()});
  return pieces;
}

// One laid-out line, in points from the top-left corner of its block's text.
struct LineBox {
  PangoLayoutLine* line = nullptr;
  double top = 0, bottom = 0, baseline = 0, x = 0;
  std::size_t offset = 0;  // where the line's piece starts in the block's text
};

// A block's text laid out: its pieces' layouts, kept alive while their lines are drawn.
struct Laid {
  std::vector<LayoutPtr> layouts;
  std::vector<LineBox> lines;
  double height() const { return lines.empty() ? 0.0 : lines.back().bottom - lines.front().top; }
};

void appendLines(PangoLayout* layout, double y, std::size_t offset, std::vector<LineBox>& lines) {
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    int y0 = 0, y1 = 0;
    pango_layout_iter_get_line_yrange(it, &y0, &y1);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    lines.push_back({pango_layout_iter_get_line_readonly(it), y + points(y0), y + points(y1),
                     y + points(pango_layout_iter_get_baseline(it)), points(logical.x), offset});
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
}

PangoAttribute* attributeFor(StyledText::Mark mark, int which, const char* monoFamilies) {
  switch (mark) {
    case StyledText::Mark::Bold: return pango_attr_weight_new(PANGO_WEIGHT_BOLD);
    case StyledText::Mark::Italic: return pango_attr_style_new(PANGO_STYLE_ITALIC);
    case StyledText::Mark::Strike: return pango_attr_strikethrough_new(TRUE);
    case StyledText::Mark::Underline: return pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    case StyledText::Mark::Code:
      if (which == 0) return pango_attr_family_new(monoFamilies);
      if (which == 1) return pango_attr_scale_new(0.92);
      return pango_attr_background_new(colorChannel(kCodeBackground.r), colorChannel(kCodeBackground.g),
                                        colorChannel(kCodeBackground.b));
    case StyledText::Mark::Link:
      if (which == 0) return pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      return pango_attr_foreground_new(colorChannel(kLinkColor.r), colorChannel(kLinkColor.g), colorChannel(kLinkColor.b));
  }
  return nullptr;
}

int attributeCount(StyledText::Mark mark) {
  return mark == StyledText::Mark::Code ? 3 : mark == StyledText::Mark::Link ? 2 : 1;
}

// What the flow draws around a block's lines on each page it reaches.
struct Decoration {
  bool background = false;
  Rgb backgroundColor{};
  double padTop = 0, padBottom = 0;  // inside the background, on every page's part
  double backgroundLeft = 0, backgroundWidth = 0;
  std::vector<double> quoteBars;  // x of each quote's bar
  bool barsReachUp = false;       // the block above sits in the same quotes: close the gap
  double gapAbove = 0;
};

class Renderer {
 public:
  Renderer(const RichDocument& document, const RichPdfOptions& options, std::string& out)
      : document_(document), out_(out), context_(sharedContext()) {
    if (options.paper == PaperSize::Letter) {
      pageWidth_ = 612.0, pageHeight_ = 792.0;
    } else {
      pageWidth_ = 595.276, pageHeight_ = 841.89;
    }
    left_ = kMarginSide;
    right_ = pageWidth_ - kMarginSide;
    top_ = kMarginTop;
    bottom_ = pageHeight_ - kMarginBottom;
    y_ = top_;
    surface_ = cairo_pdf_surface_create_for_stream(&Renderer::write, this, pageWidth_, pageHeight_);
    cr_ = cairo_create(surface_);
    // Everything sits in one document element: without a structure element around them, the
    // links' entries in the structure tree point at an object that is never written.
    cairo_tag_begin(cr_, "Document", "");
    const std::string title = validUtf8(document.title);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "LIRO Desktop");
    // Without a date given the file has none (the writer would otherwise stamp the current
    // time), so the same document always gives the same bytes.
    const std::string date = validUtf8(options.createdAt);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
    // The document's writing decides the variant of Han characters and of the symbols a fallback
    // font draws (list markers and page numbers included), not the locale's, so that the same
    // document gives the same file everywhere. The shared context is only used under the lock.
    const CjkWriting writing = documentWriting_ = documentWriting(document);
    const char* language = languageOf(writing);
    pango_context_set_language(context_, pango_language_from_string(language ? language : "en"));
    // The language alone does not pick the font of Han characters (every CJK font claims all three
    // languages): the font of the document's writing is named before the fallbacks.
    sansFamilies_ = std::string(kSansFamilies) + cjkFamily(writing, false) + ",sans-serif";
    monoFamilies_ = std::string(kMonoFamilies) + cjkFamily(writing, true) + ",monospace";
    bodyFont_ = makeFont(sansFamilies_.c_str(), kBodySize);
    codeFont_ = makeFont(monoFamilies_.c_str(), kCodeSize);
    bodyLineHeight_ = lineHeightOf(bodyFont_.get());
  }

  ~Renderer() {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
  }

  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The writing the document's Han characters belong to: Japanese when kana stand anywhere in it
  // (Korean text does not use them), else Korean when Hangul does, else Chinese when it holds Han
  // characters at all.
  static CjkWriting documentWriting(const RichDocument& document) {
    bool korean = false, han = false;
    auto look = [&](std::string_view text) {
      switch (cjkWritingOf(text)) {
        case CjkWriting::Japanese: return true;
        case CjkWriting::Korean: korean = true; break;
        case CjkWriting::Han: han = true; break;
        case CjkWriting::None: break;
      }
      return false;
    };
    if (look(document.title)) return CjkWriting::Japanese;
    for (const RichBlock& block : document.blocks) {
      for (const RichRun& run : block.runs) {
        if (look(run.text)) return CjkWriting::Japanese;
      }
      if (look(block.code)) return CjkWriting::Japanese;
      for (const auto& row : block.cells) {
        for (const std::string& cell : row) {
          if (look(cell)) return CjkWriting::Japanese;
        }
      }
    }
    return korean ? CjkWriting::Korean : han ? CjkWriting::Han : CjkWriting::None;
  }

  // Draws the whole document; returns an empty string or the reason it failed.
  std::string run() {
    drawTitle();
    const RichBlock* previous = nullptr;
    for (const RichBlock& block : document_.blocks) {
      drawBlock(block, previous);
      previous = &block;
      if (failed_) break;
    }
    finishPage();
    cairo_tag_end(cr_, "Document");
    cairo_surface_finish(surface_);
    const cairo_status_t status = cairo_surface_status(surface_);
    if (status != CAIRO_STATUS_SUCCESS) return std::string("the PDF could not be written: ") + cairo_status_to_string(status);
    if (failed_) return "the PDF could not be written: out of memory";
    return {};
  }

 private:
  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<Renderer*>(closure);
    try {
      self->out_.append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
      self->failed_ = true;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }

  double lineHeightOf(const PangoFontDescription* font) {
    LayoutPtr layout(pango_layout_new(context_));
    pango_layout_set_font_description(layout.get(), font);
    pango_layout_set_text(layout.get(), "Hg", -1);
    int w = 0, h = 0;
    pango_layout_get_size(layout.get(), &w, &h);
    return points(h);
  }

  LayoutPtr newLayout(const PangoFontDescription* font, double width, PangoWrapMode wrap = PANGO_WRAP_WORD_CHAR) {
    LayoutPtr layout(pango_layout_new(context_));
    pango_layout_set_font_description(layout.get(), font);
    pango_layout_set_width(layout.get(), pangoUnits(std::max(width, 1.0)));
    pango_layout_set_wrap(layout.get(), wrap);
    return layout;
  }

  // Lays the text out piece by piece at the width, its marks as attributes.
  Laid layOut(const StyledText& styled, const PangoFontDescription* font, double width,
              PangoWrapMode wrap = PANGO_WRAP_WORD_CHAR, bool code = false) {
    Laid laid;
    double y = 0;
    for (const Piece& piece : splitPieces(styled.text, code)) {
      LayoutPtr layout = newLayout(font, width, wrap);
      if (code) pango_layout_set_auto_dir(layout.get(), FALSE);
      pango_layout_set_text(layout.get(), styled.text.data() + piece.start, static_cast<int>(piece.end - piece.start));
      {
        PangoAttrList* attributes = pango_attr_list_new();
        // A word broken across lines gets no hyphen: it would read as part of the text (and of
        // a code line or an address).
        pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
        // Han characters take the variant of the writing around them: the piece's own kana or
        // Hangul, else the document's (the context's language and fonts). Marks come after, so an
        // inline code span keeps its monospaced font.
        const CjkWriting writing = cjkWritingOf(std::string_view(styled.text).substr(piece.start, piece.end - piece.start));
        if ((writing == CjkWriting::Japanese || writing == CjkWriting::Korean) && writing != documentWriting_) {
          pango_attr_list_insert(attributes, pango_attr_language_new(pango_language_from_string(languageOf(writing))));
          const std::string families = std::string(code ? kMonoFamilies : kSansFamilies) + cjkFamily(writing, code) +
                                       (code ? ",monospace" : ",sans-serif");
          pango_attr_list_insert(attributes, pango_attr_family_new(families.c_str()));
        }
        for (const StyledText::Span& span : styled.spans) {
          const std::size_t start = std::max(span.start, piece.start), end = std::min(span.end, piece.end);
          if (start >= end) continue;
          for (int which = 0; which < attributeCount(span.mark); ++which) {
            PangoAttribute* attribute = attributeFor(span.mark, which, monoFamilies_.c_str());
            attribute->start_index = static_cast<guint>(start - piece.start);
            attribute->end_index = static_cast<guint>(end - piece.start);
            pango_attr_list_insert(attributes, attribute);
          }
        }
        pango_layout_set_attributes(layout.get(), attributes);
        pango_attr_list_unref(attributes);
      }
      appendLines(layout.get(), y, piece.start, laid.lines);
      y = laid.lines.back().bottom;
      laid.layouts.push_back(std::move(layout));
    }
    return laid;
  }

  // ---- pages ----
  void finishPage() {
    LayoutPtr footer = newLayout(makeFont(sansFamilies_.c_str(), kFooterSize).get(), right_ - left_);
    const std::string text = std::to_string(page_);
    pango_layout_set_text(footer.get(), text.c_str(), -1);
    pango_layout_set_alignment(footer.get(), PANGO_ALIGN_CENTER);
    cairo_save(cr_);
    setColor(cr_, kMutedColor);
    cairo_move_to(cr_, left_, pageHeight_ - kMarginBottom / 2.0 - kFooterSize / 2.0);
    pango_cairo_show_layout(cr_, footer.get());
    cairo_restore(cr_);
  }

  void newPage() {
    finishPage();
    cairo_show_page(cr_);
    ++page_;
    y_ = top_;
    quoteDepthOnPage_ = 0;
  }

  bool atPageTop() const { return y_ <= top_ + 0.01; }

  void addGap(double gap) {
    if (atPageTop()) return;
    y_ += gap;
  }

  // ---- flowing a layout's lines over pages ----
  // Draws the layout's lines from the cursor at `x`, breaking pages between lines. `onFirstLine`
  // runs on the page of the first line, before it is drawn, with that line's top and baseline.
  template <typename FirstLine>
  void flow(const Laid& laid, double x, const Decoration& decoration, const std::vector<LinkSpan>& links,
            FirstLine&& onFirstLine) {
    const std::vector<LineBox>& lines = laid.lines;
    std::size_t i = 0;
    bool first = true;
    while (i < lines.size()) {
      const double available = bottom_ - y_ - decoration.padTop - decoration.padBottom;
      std::size_t j = i;
      while (j < lines.size() && lines[j].bottom - lines[i].top <= available + 0.01) ++j;
      if (j == i) {
        if (!atPageTop()) {
          newPage();
          continue;
        }
        j = i + 1;  // a line taller than a whole page: drawn anyway rather than looping
      }
      const double segmentTop = y_;
      const double contentTop = y_ + decoration.padTop;
      const double shift = contentTop - lines[i].top;
      const double segmentBottom = contentTop + (lines[j - 1].bottom - lines[i].top) + decoration.padBottom;
      drawDecoration(decoration, segmentTop, segmentBottom, first);
      if (first) {
        onFirstLine(lines[i].top + shift, lines[i].baseline + shift);
        first = false;
      }
      setColor(cr_, kTextColor);
      for (std::size_t k = i; k < j; ++k) {
        const LineBox& box = lines[k];
        cairo_move_to(cr_, x + box.x, box.baseline + shift);
        pango_cairo_show_layout_line(cr_, box.line);
        if (!links.empty()) tagLinks(box, x, box.top + shift, box.bottom - box.top, links);
      }
      y_ = segmentBottom;
      i = j;
      if (i < lines.size()) newPage();
    }
  }

  void drawDecoration(const Decoration& d, double top, double bottom, bool first) {
    if (d.background) {
      cairo_save(cr_);
      setColor(cr_, d.backgroundColor);
      cairo_rectangle(cr_, d.backgroundLeft, top, d.backgroundWidth, bottom - top);
      cairo_fill(cr_);
      cairo_restore(cr_);
    }
    if (!d.quoteBars.empty()) {
      const double barTop = first && d.barsReachUp ? top - d.gapAbove : top;
      cairo_save(cr_);
      setColor(cr_, kQuoteBar);
      for (const double x : d.quoteBars) cairo_rectangle(cr_, x, barTop, 2.0, bottom - barTop);
      cairo_fill(cr_);
      cairo_restore(cr_);
    }
  }

  void tagLinks(const LineBox& box, double layoutX, double top, double height, const std::vector<LinkSpan>& links) {
    const std::size_t lineStart = box.offset + static_cast<std::size_t>(box.line->start_index);
    const std::size_t lineEnd = lineStart + static_cast<std::size_t>(box.line->length);
    for (const LinkSpan& link : links) {
      const std::size_t start = std::max(link.start, lineStart), end = std::min(link.end, lineEnd);
      if (start >= end) continue;
      int* ranges = nullptr;
      int count = 0;
      pango_layout_line_get_x_ranges(box.line, static_cast<int>(start - box.offset), static_cast<int>(end - box.offset),
                                     &ranges, &count);
      for (int r = 0; r < count; ++r) {
        const double x0 = layoutX + points(ranges[2 * r]);
        const double width = points(ranges[2 * r + 1] - ranges[2 * r]);
        if (width <= 0) continue;
        const std::string attributes = "rect=[" + number(x0) + " " + number(top) + " " + number(width) + " " +
                                       number(height) + "] uri='" + link.uri + "'";
        cairo_tag_begin(cr_, CAIRO_TAG_LINK, attributes.c_str());
        cairo_tag_end(cr_, CAIRO_TAG_LINK);
      }
      g_free(ranges);
    }
  }

  // ---- blocks ----
  void drawTitle() {
    StyledText title;
    TextBuilder(title.text).append(validUtf8(document_.title, true));
    if (title.text.empty()) return;
    const FontPtr font = makeFont(sansFamilies_.c_str(), kTitleSize, true);
    flow(layOut(title, font.get(), right_ - left_), left_, Decoration{}, {}, [](double, double) {});
    y_ += 14.0;
  }

  // Where a block's text starts and how the containers around it are drawn: each quote and list
  // item indents it, up to the point where the text would grow narrower than kMinTextWidth.
  struct Placement {
    double x = 0;
    double width = 0;
    std::vector<double> quoteBars;
    struct Marker {
      std::string text;
      double right = 0;  // the marker ends here
    };
    std::vector<Marker> markers;
  };

  Placement place(const RichBlock& block) {
    Placement p;
    const double maxIndent = std::max(0.0, right_ - left_ - kMinTextWidth);
    double indent = 0;
    int listLevel = 0;
    for (const RichContainer& c : block.containers) {
      const double step = c.kind == RichContainer::Kind::Quote ? kQuoteIndent : kListIndent;
      if (indent + step > maxIndent) break;  // the rest of the nesting shares the last indent
      if (c.kind == RichContainer::Kind::Quote) {
        p.quoteBars.push_back(left_ + indent + 2.0);
      } else {
        ++listLevel;
        if (c.markerHere) {
          std::string marker;
          if (c.ordered) {
            marker = std::to_string(c.number) + ".";
          } else {
            static constexpr const char* kBullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};
            marker = kBullets[(listLevel - 1) % 3];
          }
          p.markers.push_back({std::move(marker), left_ + indent + step - 5.0});
        }
      }
      indent += step;
    }
    p.x = left_ + indent;
    p.width = right_ - p.x;
    return p;
  }

  Decoration decorationFor(const Placement& p, const RichBlock* previous, double gapAbove) {
    Decoration d;
    d.quoteBars = p.quoteBars;
    d.gapAbove = gapAbove;
    d.barsReachUp = previous && !p.quoteBars.empty() && quoteDepthOnPage_ >= static_cast<int>(p.quoteBars.size()) &&
                    !atPageTop();
    return d;
  }

  void drawMarkers(const Placement& p, double baseline) {
    if (p.markers.empty()) return;
    setColor(cr_, kTextColor);
    for (const Placement::Marker& m : p.markers) {
      LayoutPtr layout = newLayout(bodyFont_.get(), kListIndent * 4);
      pango_layout_set_text(layout.get(), m.text.c_str(), -1);
      pango_layout_set_auto_dir(layout.get(), FALSE);
      int w = 0, h = 0;
      pango_layout_get_size(layout.get(), &w, &h);
      cairo_move_to(cr_, std::max(left_ - 24.0, m.right - points(w)), baseline - points(pango_layout_get_baseline(layout.get())));
      pango_cairo_show_layout(cr_, layout.get());
    }
  }

  static double gapBefore(const RichBlock& block) {
    switch (block.kind) {
      case RichBlock::Kind::Heading: return block.headingLevel <= 2 ? 14.0 : 10.0;
      case RichBlock::Kind::Table:
      case RichBlock::Kind::CodeBlock:
      case RichBlock::Kind::Rule: return 8.0;
      default: return kParagraphGap;
    }
  }

  void drawBlock(const RichBlock& block, const RichBlock* previous) {
    const double gap = previous ? std::max(gapBefore(block), gapBefore(*previous) > 8.0 ? kParagraphGap : 0.0)
                                : gapBefore(block);
    const bool wasAtTop = atPageTop();
    addGap(gap);
    const Placement placement = place(block);
    const Decoration decoration = decorationFor(placement, previous, wasAtTop ? 0.0 : gap);
    switch (block.kind) {
      case RichBlock::Kind::Paragraph:
      case RichBlock::Kind::Heading: drawText(block, placement, decoration); break;
      case RichBlock::Kind::CodeBlock: drawCode(block, placement, decoration); break;
      case RichBlock::Kind::Rule: drawRule(placement, decoration); break;
      case RichBlock::Kind::Table: drawTable(block, placement); break;
    }
    quoteDepthOnPage_ = static_cast<int>(placement.quoteBars.size());
  }

  void drawText(const RichBlock& block, const Placement& placement, const Decoration& decoration) {
    const bool heading = block.kind == RichBlock::Kind::Heading;
    const int level = std::clamp(block.headingLevel, 1, 6);
    const FontPtr headingFont = heading ? makeFont(sansFamilies_.c_str(), headingSize(level), true) : nullptr;
    const PangoFontDescription* font = heading ? headingFont.get() : bodyFont_.get();

    StyledText styled;
    TextBuilder builder(styled.text);
    std::string valid;
    for (const RichRun& run : block.runs) {
      if (run.hardBreak) {
        builder.lineBreak();
        continue;
      }
      const std::size_t start = styled.text.size();
      valid.clear();
      appendValidUtf8(valid, run.text, true);
      builder.append(valid);
      const std::size_t end = styled.text.size();
      if (end == start) continue;
      auto mark = [&](StyledText::Mark m) { styled.spans.push_back({m, start, end}); };
      if (run.bold) mark(StyledText::Mark::Bold);
      if (run.italic) mark(StyledText::Mark::Italic);
      if (run.strike) mark(StyledText::Mark::Strike);
      if (run.underline) mark(StyledText::Mark::Underline);
      if (run.code) mark(StyledText::Mark::Code);
      if (!run.href.empty()) {
        mark(StyledText::Mark::Link);
        std::string uri = linkAttributeUri(validUtf8(run.href));
        if (!styled.links.empty() && styled.links.back().end == start && styled.links.back().uri == uri) {
          styled.links.back().end = end;
        } else {
          styled.links.push_back({start, end, std::move(uri)});
        }
      }
    }
    const Laid laid = layOut(styled, font, placement.width);
    // Kept with what follows: a heading that would end a page starts the next one.
    if (heading && !atPageTop() && y_ + laid.height() + 2 * bodyLineHeight_ > bottom_) newPage();
    flow(laid, placement.x, decoration, styled.links, [&](double top, double baseline) {
      drawMarkers(placement, baseline);
      if (heading) addOutline(level, styled.text, placement.x, top);
    });
  }

  void addOutline(int level, std::string_view heading, double x, double top) {
    // The bookmark is one line: line separators and control characters become spaces, and the
    // break opportunities added for layout go.
    std::string text;
    text.reserve(heading.size());
    for (std::size_t i = 0; i < heading.size();) {
      if (heading.compare(i, 3, kZeroWidthSpace) == 0) {
        i += 3;
      } else if (heading.compare(i, 3, kLineSeparator) == 0) {
        text += ' ';
        i += 3;
      } else {
        text += static_cast<unsigned char>(heading[i]) < 0x20 ? ' ' : heading[i];
        ++i;
      }
    }
    while (!outlineStack_.empty() && outlineStack_.back().first >= level) outlineStack_.pop_back();
    const int parent = outlineStack_.empty() ? CAIRO_PDF_OUTLINE_ROOT : outlineStack_.back().second;
    const std::string destination = "page=" + std::to_string(page_) + " pos=[" + number(x) + " " + number(top) + "]";
    const int id = cairo_pdf_surface_add_outline(surface_, parent, text.empty() ? " " : text.c_str(), destination.c_str(),
                                                 level == 1 ? CAIRO_PDF_OUTLINE_FLAG_OPEN : cairo_pdf_outline_flags_t(0));
    outlineStack_.emplace_back(level, id);
  }

  void drawCode(const RichBlock& block, const Placement& placement, const Decoration& base) {
    const double inner = std::max(placement.width - 2 * kCodePad, 1.0);
    StyledText code;
    code.text = validUtf8(block.code);
    if (code.text.empty()) code.text = " ";
    Decoration d = base;
    d.background = true;
    d.backgroundColor = kCodeBackground;
    d.backgroundLeft = placement.x;
    d.backgroundWidth = placement.width;
    d.padTop = d.padBottom = kCodePad;
    // Wrapped at any character: a line without spaces still stays on the page.
    flow(layOut(code, codeFont_.get(), inner, PANGO_WRAP_CHAR, true), placement.x + kCodePad, d, {},
         [&](double, double baseline) { drawMarkers(placement, baseline); });
  }

  void drawRule(const Placement& placement, const Decoration& decoration) {
    if (y_ + 4.0 > bottom_) newPage();
    const double yMid = y_ + 2.0;
    drawDecoration(decoration, y_, y_ + 4.0, true);
    drawMarkers(placement, y_ + 4.0);
    cairo_save(cr_);
    setColor(cr_, kRuleColor);
    cairo_set_line_width(cr_, 0.8);
    cairo_move_to(cr_, placement.x, yMid);
    cairo_line_to(cr_, right_, yMid);
    cairo_stroke(cr_);
    cairo_restore(cr_);
    y_ += 4.0;
  }

  // ---- tables ----
  struct Cell {
    Laid laid;
    std::size_t next = 0;  // the first line not drawn yet
    double height() const { return laid.height(); }
  };
  using Row = std::vector<Cell>;

  void drawTable(const RichBlock& block, const Placement& placement) {
    std::size_t columns = 0;
    for (const auto& row : block.cells) columns = std::max(columns, row.size());
    if (columns == 0) return;
    if (!tableFont_) {
      tableFont_ = makeFont(sansFamilies_.c_str(), kTableSize);
      tableHeaderFont_ = makeFont(sansFamilies_.c_str(), kTableSize, true);
    }
    // More columns than the width takes are drawn as several tables, each with a share of them.
    const double width = placement.width;
    const auto perGroup = static_cast<std::size_t>(std::max(1.0, std::floor(width / kMinColumnWidth)));
    for (std::size_t first = 0; first < columns; first += perGroup) {
      const std::size_t last = std::min(columns, first + perGroup);
      if (first > 0) addGap(8.0);
      drawTableColumns(block, first, last, placement);
    }
  }

  std::string cellText(const RichBlock& block, std::size_t row, std::size_t column) const {
    if (column >= block.cells[row].size()) return {};
    return validUtf8(block.cells[row][column]);
  }

  std::vector<double> columnWidths(const RichBlock& block, std::size_t first, std::size_t last, double available) {
    const std::size_t count = last - first;
    const double cap = std::max(available * 0.6, kMinColumnWidth);
    std::vector<double> natural(count, 2 * kCellPad + 8.0), least(count, 2 * kCellPad + 8.0);
    std::vector<double> wanted(count, 0.0);  // the natural width before the cap
    LayoutPtr measure = newLayout(tableHeaderFont_.get(), 1.0, PANGO_WRAP_WORD);
    for (std::size_t r = 0; r < block.cells.size(); ++r) {
      pango_layout_set_font_description(measure.get(), static_cast<int>(r) < block.headerRows ? tableHeaderFont_.get()
                                                                                              : tableFont_.get());
      for (std::size_t c = first; c < last; ++c) {
        if (c >= block.cells[r].size() || block.cells[r][c].empty()) continue;
        // Widths are capped, so a long cell's first few hundred bytes tell its width.
        std::string text = cellText(block, r, c);
        if (text.size() > 400) {
          std::size_t cut = 400;
          while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
          text.resize(cut);
        }
        pango_layout_set_text(measure.get(), text.c_str(), static_cast<int>(text.size()));
        pango_layout_set_width(measure.get(), -1);
        int w = 0, h = 0;
        pango_layout_get_size(measure.get(), &w, &h);
        natural[c - first] = std::max(natural[c - first], std::min(cap, points(w) + 2 * kCellPad));
        wanted[c - first] = std::max(wanted[c - first], points(w) + 2 * kCellPad);
        // Each word on a line of its own: the widest word is the narrowest the column should get.
        pango_layout_set_width(measure.get(), 0);
        pango_layout_get_size(measure.get(), &w, &h);
        least[c - first] = std::max(least[c - first], std::min(cap, points(w) + 2 * kCellPad));
      }
    }
    double sumNatural = 0, sumLeast = 0;
    for (std::size_t i = 0; i < count; ++i) {
      least[i] = std::min(least[i], natural[i]);
      sumNatural += natural[i];
      sumLeast += least[i];
    }
    std::vector<double> widths(count);
    // Width left over goes to the columns the cap held back, as far as they want it.
    double spare = available - sumNatural, held = 0;
    for (std::size_t i = 0; i < count; ++i) held += std::max(0.0, wanted[i] - natural[i]);
    for (std::size_t i = 0; i < count; ++i) {
      if (sumNatural <= available) {
        const double extra = held > 0 ? std::max(0.0, wanted[i] - natural[i]) * std::min(1.0, spare / held) : 0.0;
        widths[i] = natural[i] + extra;
      } else if (sumLeast <= available) {
        const double share = sumNatural > sumLeast ? (available - sumLeast) / (sumNatural - sumLeast) : 0.0;
        widths[i] = least[i] + (natural[i] - least[i]) * share;
      } else {
        widths[i] = least[i] * available / sumLeast;  // words break inside the cells
      }
    }
    return widths;
  }

  Row layoutRow(const RichBlock& block, std::size_t r, std::size_t first, const std::vector<double>& widths) {
    Row row;
    row.reserve(widths.size());
    const bool header = static_cast<int>(r) < block.headerRows;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      StyledText text;
      TextBuilder(text.text).append(cellText(block, r, first + i));
      row.push_back({layOut(text, header ? tableHeaderFont_.get() : tableFont_.get(), widths[i] - 2 * kCellPad), 0});
    }
    return row;
  }

  static double rowHeight(const Row& row) {
    double h = 0;
    for (const Cell& cell : row) h = std::max(h, cell.height());
    return h + 2 * kCellPad;
  }

  // Draws what is left of the row from the cursor, as much as fits on this page; returns true when
  // the whole row has been drawn.
  bool drawRowPart(Row& row, bool header, double x, const std::vector<double>& widths) {
    const double available = bottom_ - y_ - 2 * kCellPad;
    std::vector<std::size_t> ends(row.size());
    double used = 0;
    bool progress = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
      Cell& cell = row[i];
      std::size_t j = cell.next;
      while (j < cell.laid.lines.size() && cell.laid.lines[j].bottom - cell.laid.lines[cell.next].top <= available + 0.01) ++j;
      if (j == cell.next && j < cell.laid.lines.size() && atPageTop()) ++j;  // never stall on a line taller than a page
      if (j > cell.next) {
        progress = true;
        used = std::max(used, cell.laid.lines[j - 1].bottom - cell.laid.lines[cell.next].top);
      }
      ends[i] = j;
    }
    bool anyLeft = false;
    for (std::size_t i = 0; i < row.size(); ++i) anyLeft = anyLeft || row[i].next < row[i].laid.lines.size();
    if (!progress && anyLeft) return false;
    const double height = used + 2 * kCellPad;
    double cx = x;
    cairo_save(cr_);
    if (header) {
      setColor(cr_, kHeaderBackground);
      double total = 0;
      for (const double w : widths) total += w;
      cairo_rectangle(cr_, x, y_, total, height);
      cairo_fill(cr_);
    }
    setColor(cr_, kTextColor);
    for (std::size_t i = 0; i < row.size(); ++i) {
      Cell& cell = row[i];
      if (cell.next < ends[i]) {
        const double shift = y_ + kCellPad - cell.laid.lines[cell.next].top;
        for (std::size_t k = cell.next; k < ends[i]; ++k) {
          cairo_move_to(cr_, cx + kCellPad + cell.laid.lines[k].x, cell.laid.lines[k].baseline + shift);
          pango_cairo_show_layout_line(cr_, cell.laid.lines[k].line);
        }
        cell.next = ends[i];
      }
      cx += widths[i];
    }
    setColor(cr_, kTableBorder);
    cairo_set_line_width(cr_, 0.6);
    cx = x;
    for (const double w : widths) {
      cairo_rectangle(cr_, cx, y_, w, height);
      cx += w;
    }
    cairo_stroke(cr_);
    cairo_restore(cr_);
    y_ += height;
    for (const Cell& cell : row) {
      if (cell.next < cell.laid.lines.size()) return false;
    }
    return true;
  }

  void drawTableColumns(const RichBlock& block, std::size_t first, std::size_t last, const Placement& placement) {
    const std::vector<double> widths = columnWidths(block, first, last, placement.width);
    const std::size_t headerCount =
        std::min(block.cells.size(), static_cast<std::size_t>(std::max(0, block.headerRows)));
    std::vector<Row> headers;
    double headerHeight = 0;
    for (std::size_t r = 0; r < headerCount; ++r) {
      headers.push_back(layoutRow(block, r, first, widths));
      headerHeight += rowHeight(headers.back());
    }
    // A header taller than a third of the page is drawn once, not on every page.
    const bool repeatHeader = headerCount > 0 && headerHeight <= (bottom_ - top_) / 3.0;
    auto drawHeaders = [&]() {
      for (Row& header : headers) {
        for (Cell& cell : header) cell.next = 0;
        while (!drawRowPart(header, true, placement.x, widths)) newPage();
      }
    };
    auto startContinuation = [&]() {
      newPage();
      if (repeatHeader) drawHeaders();
    };

    // The header rows start the table; keep them with the first body row where it fits.
    double firstBody = 0;
    if (headerCount < block.cells.size()) firstBody = std::min(rowHeight(layoutRow(block, headerCount, first, widths)), bodyLineHeight_ * 3);
    if (headerCount > 0 && !atPageTop() && y_ + headerHeight + firstBody > bottom_) newPage();
    if (headerCount > 0) drawHeaders();

    for (std::size_t r = headerCount; r < block.cells.size(); ++r) {
      Row row = layoutRow(block, r, first, widths);
      const double height = rowHeight(row);
      const double freshPage = bottom_ - top_ - (repeatHeader ? headerHeight : 0.0);
      // A row that fits on a page moves to the next one whole; a taller one is split by lines.
      if (y_ + height > bottom_ + 0.01 && height <= freshPage) startContinuation();
      while (!drawRowPart(row, false, placement.x, widths)) startContinuation();
    }
  }

  const RichDocument& document_;
  std::string& out_;
  PangoContext* context_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  double pageWidth_ = 0, pageHeight_ = 0;
  double left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
  double y_ = 0;
  int page_ = 1;
  int quoteDepthOnPage_ = 0;
  bool failed_ = false;
  FontPtr bodyFont_, codeFont_, tableFont_, tableHeaderFont_;
  CjkWriting documentWriting_ = CjkWriting::None;
  std::string sansFamilies_;
  std::string monoFamilies_;
  double bodyLineHeight_ = 0;
  std::vector<std::pair<int, int>> outlineStack_;  // (heading level, outline id) of the open headings
};

}  // namespace
}  // namespace liro

extern "C" __attribute__((visibility("default"))) int liro_rich_pdf_abi() { return liro::kRichPdfModuleAbi; }

extern "C" __attribute__((visibility("default"))) bool liro_render_rich_pdf(const liro::RichDocument* document,
                                                                           const liro::RichPdfOptions* options,
                                                                           std::string* pdf, std::string* error) {
  try {
    if (!document || !options || !pdf) {
      if (error) *error = "the PDF renderer was called without a document";
      return false;
    }
    std::lock_guard<std::mutex> lock(liro::gRenderMutex);
    std::string out;
    liro::Renderer renderer(*document, *options, out);
    const std::string failure = renderer.run();
    if (!failure.empty()) {
      if (error) *error = failure;
      return false;
    }
    *pdf = std::move(out);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = std::string("the PDF could not be written: ") + e.what();
  } catch (...) {
    if (error) *error = "the PDF could not be written";
  }
  return false;
}
