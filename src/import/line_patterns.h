// The line patterns the Markdown reader and the AI-output import share, tested on a trimmed line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/block_events.h"
#include "import/import_pipeline.h"
#include "import/import_text.h"

namespace liro {

// "#" one to six times, white space, text: the level and the text.
bool matchMarkdownHeading(std::string_view line, int& level, std::string_view& text);
// "-" or "*", white space, text.
bool matchBulletItem(std::string_view line, std::string_view& text);
// Digits, ".", white space, text.
bool matchNumberedItem(std::string_view line, std::string_view& text);

// The open blocks of a line-by-line reader, told to the receiver in the order their text appeared:
// paragraph lines are joined by spaces, neighbouring items of one kind make one list. The texts it
// is given are views into the source, which must outlive the flushes.
class OpenBlocks {
 public:
  explicit OpenBlocks(ImportBlockEvents& events) : events_(events) {}
  void addLine(std::string_view trimmed) {
    // A paragraph line after a list item starts after that list: close the list first so the
    // blocks keep the order of the text.
    flushList();
    paragraph_.push_back(trimmed);
  }
  void addBullet(std::string_view text) {
    flushParagraph();
    if (!ordered_.empty()) flushList();
    bullets_.push_back(text);
  }
  void addNumbered(std::string_view text) {
    flushParagraph();
    if (!bullets_.empty()) flushList();
    ordered_.push_back(text);
  }
  void flush() {
    flushParagraph();
    flushList();
  }
  ImportBlockEvents& events() { return events_; }

 private:
  void flushParagraph() {
    if (paragraph_.empty()) return;
    std::size_t size = paragraph_.size() - 1;
    for (std::string_view line : paragraph_) size += line.size();
    text_.clear();
    text_.reserve(size);  // a node that takes the text keeps no spare room
    for (std::size_t i = 0; i < paragraph_.size(); ++i) {
      if (i > 0) text_.push_back(' ');
      text_.append(paragraph_[i]);
    }
    events_.paragraph(text_);
    paragraph_.clear();
  }
  void flushList() {
    if (!bullets_.empty()) events_.list(false, bullets_);
    if (!ordered_.empty()) events_.list(true, ordered_);
    bullets_.clear();
    ordered_.clear();
  }

  ImportBlockEvents& events_;
  std::string text_;  // the joined paragraph, reused while the receiver leaves it
  std::vector<std::string_view> paragraph_;
  std::vector<std::string_view> bullets_;
  std::vector<std::string_view> ordered_;
};

}  // namespace liro
