// The line patterns the Markdown reader and the AI-output import share, tested on a trimmed line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/import_pipeline.h"
#include "import/import_text.h"

namespace liro {

// "#" one to six times, white space, text: the level and the text.
bool matchMarkdownHeading(std::string_view line, int& level, std::string_view& text);
// "-" or "*", white space, text.
bool matchBulletItem(std::string_view line, std::string_view& text);
// Digits, ".", white space, text.
bool matchNumberedItem(std::string_view line, std::string_view& text);

// The open blocks of a line-by-line reader. Blocks are added in the order their text appeared.
// The texts it is given are views into the source, which must outlive the collector's flushes.
// With a sink, every block goes there as soon as it is complete; otherwise blocks() keeps them.
class BlockCollector {
 public:
  // At most one block per line is ever added.
  explicit BlockCollector(std::size_t lineCount = 0, ImportBlockSink* sink = nullptr) : sink_(sink) {
    if (!sink_) blocks_.reserve(lineCount / 2 + 1);
  }
  void addLine(std::string_view trimmed) {
    // A paragraph line after a list item starts after that list: close the list first so the
    // blocks keep the order of the text.
    flushList();
    paragraph_.emplace_back(trimmed);
  }
  void addBullet(std::string_view text) {
    flushParagraph();
    if (!ordered_.empty()) flushList();
    bullets_.emplace_back(text);
  }
  void addNumbered(std::string_view text) {
    flushParagraph();
    if (!bullets_.empty()) flushList();
    ordered_.emplace_back(text);
  }
  void flush() {
    flushParagraph();
    flushList();
  }
  void add(ContentNode block) {
    if (sink_) sink_->add(std::move(block));
    else blocks_.push_back(std::move(block));
  }
  std::vector<ContentNode>& blocks() { return blocks_; }

 private:
  void flushParagraph() {
    if (paragraph_.empty()) return;
    std::size_t size = paragraph_.size() - 1;
    for (std::string_view line : paragraph_) size += line.size();
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < paragraph_.size(); ++i) {
      if (i > 0) text.push_back(' ');
      text.append(paragraph_[i]);
    }
    add(buildParagraph(std::move(text)));
    paragraph_.clear();
  }
  void flushList() {
    if (!bullets_.empty()) add(buildBulletList(bullets_));
    if (!ordered_.empty()) add(buildOrderedList(ordered_));
    bullets_.clear();
    ordered_.clear();
  }

  ImportBlockSink* sink_;
  std::vector<ContentNode> blocks_;
  std::vector<std::string_view> paragraph_;
  std::vector<std::string_view> bullets_;
  std::vector<std::string_view> ordered_;
};

}  // namespace liro
