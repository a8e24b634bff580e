// Shared pieces for reading HTML with the HTML5 parser under bounded work: an arena for the
// parser's nodes and a pass that limits how deeply the written tags nest.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace liro {

// The parser's own clean-up walks the tree recursively, which a deeply nested input could turn
// into a stack overflow. Its nodes are taken from this arena instead and released all at once:
// set GumboOptions::allocator to gumboAllocate, deallocator to gumboFree and userdata to the arena.
class HtmlParseArena {
 public:
  HtmlParseArena() = default;
  HtmlParseArena(const HtmlParseArena&) = delete;
  HtmlParseArena& operator=(const HtmlParseArena&) = delete;
  ~HtmlParseArena();

  void* allocate(std::size_t size);

  static void* gumboAllocate(void* self, std::size_t size) { return static_cast<HtmlParseArena*>(self)->allocate(size); }
  static void gumboFree(void*, void*) {}

 private:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  void* newBlock(std::size_t size);

  std::vector<void*> blocks_;
  char* current_ = nullptr;
  std::size_t used_ = 0;
};

// How the nesting estimate treats the end tags HTML lets a document leave out.
enum class HtmlEndTags {
  AsWritten,  // only written end tags close elements
  // A start tag also closes what it implies the end of, as the parser does: li an open li of its
  // list, dt and dd an open dt or dd, tr an open row, td and th an open cell, a row group an open
  // row group, option an open option, and a block element an open paragraph.
  Implied,
};

// The parser's work grows with the square of the nesting depth, so start tags nested deeper than
// maxDepth are taken out before parsing (their content stays, flattened). The depth is estimated
// from the tags as written: a start tag opens, an end tag closes up to the matching open element
// and is ignored without one, void elements and self-closing tags open nothing. Returns the input
// without those tags, or an empty string when none had to go.
std::string boundHtmlNesting(std::string_view html, std::size_t maxDepth,
                             HtmlEndTags endTags = HtmlEndTags::AsWritten);

// One parse under bounded work: the text is made well-formed UTF-8, its nesting is bounded to
// maxDepth, and the parser's nodes live in the object's arena (errors are not collected). As a
// fragment, the input is read as the content of a div.
class BoundedHtmlParse {
 public:
  enum class Mode { Document, DivFragment };
  BoundedHtmlParse(std::string_view html, std::size_t maxDepth, Mode mode,
                   HtmlEndTags endTags = HtmlEndTags::AsWritten);
  BoundedHtmlParse(const BoundedHtmlParse&) = delete;
  BoundedHtmlParse& operator=(const BoundedHtmlParse&) = delete;

  const GumboNode* root() const { return output_->root; }
  // The text that was parsed (the parser's positions point into it).
  std::string_view text() const { return text_; }

 private:
  std::string storage_;
  std::string_view text_;
  HtmlParseArena arena_;
  GumboOutput* output_ = nullptr;  // freed with the arena
};

}  // namespace liro
