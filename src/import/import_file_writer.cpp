#include "import/import_file_writer.h"

#include <algorithm>
#include <stdexcept>

#include "base/json.h"
#include "import/block_events.h"
#include "import/import_adapters.h"
#include "import/import_text.h"
#include "model/document.h"

namespace liro {

namespace {

// The depth at which serializeDocumentFile writes the members of the document's body, and the
// blocks inside its content.
constexpr int kBodyDepth = 2;
constexpr int kBlockDepth = 4;

// Pieces are handed on once they are this long: large enough for few writes, small enough to
// stay in the cache.
constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

// The body whose place in the file text the blocks take.
Json standInBody() {
  Json paragraph = Json::object();
  paragraph["type"] = "paragraph";
  Json body = Json::object();
  body["type"] = "doc";
  body["content"] = Json::array({std::move(paragraph)});
  return body;
}

// Writes the JSON text of blocks into a string, member by member, as appendJson writes the node
// built of the same texts.
class BlockTextFormat {
 public:
  BlockTextFormat(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void heading(std::string_view trimmed, long long level) {
    openTyped("heading", kBlockDepth);
    key("attrs", kBlockDepth);
    out_.push_back('{');
    key("level", kBlockDepth + 1, true);
    out_.append(std::to_string(level < 1 ? 1 : (level > 3 ? 3 : level)));
    close('}', kBlockDepth + 1);
    writeTextContent(trimmed, kBlockDepth);
    close('}', kBlockDepth);
  }
  void list(bool ordered, std::span<const std::string_view> trimmedItems) {
    openTyped(ordered ? "orderedList" : "bulletList", kBlockDepth);
    key("content", kBlockDepth);
    out_.push_back('[');
    const int itemDepth = kBlockDepth + 2;
    for (std::size_t i = 0; i < trimmedItems.size(); ++i) {
      if (i > 0) out_.push_back(',');
      indent(itemDepth);
      openTyped("listItem", itemDepth);
      key("content", itemDepth);
      out_.push_back('[');
      indent(itemDepth + 2);
      paragraph(trimmedItems[i], itemDepth + 2);
      close(']', itemDepth + 1);
      close('}', itemDepth);
    }
    if (!trimmedItems.empty()) close(']', kBlockDepth + 1);
    else out_.push_back(']');
    close('}', kBlockDepth);
  }
  void codeBlock(std::string_view text) {
    openTyped("codeBlock", kBlockDepth);
    writeTextContent(text, kBlockDepth);
    close('}', kBlockDepth);
  }
  void blockquote(std::string_view trimmed) {
    openTyped("blockquote", kBlockDepth);
    key("content", kBlockDepth);
    out_.push_back('[');
    indent(kBlockDepth + 2);
    paragraph(trimmed, kBlockDepth + 2);
    close(']', kBlockDepth + 1);
    close('}', kBlockDepth);
  }
  void paragraph(std::string_view trimmed, int depth = kBlockDepth) {
    openTyped("paragraph", depth);
    writeTextContent(trimmed, depth);
    close('}', depth);
  }

 private:
  // A line break and the indent of a value `depth` levels deep, when pretty.
  void indent(int depth) {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }
  // The name of a member of an object `depth` levels deep, after the member before it.
  void key(std::string_view name, int depth, bool first = false) {
    if (!first) out_.push_back(',');
    indent(depth + 1);
    out_.push_back('"');
    out_.append(name);
    out_.append(pretty_ ? "\": " : "\":");
  }
  void close(char bracket, int depth) {
    indent(depth);
    out_.push_back(bracket);
  }
  // An object `depth` levels deep, opened with its type.
  void openTyped(std::string_view type, int depth) {
    out_.push_back('{');
    key("type", depth, true);
    out_.push_back('"');
    out_.append(type);
    out_.push_back('"');
  }
  // A "content" member holding one text node, when there is text.
  void writeTextContent(std::string_view text, int depth) {
    if (text.empty()) return;
    key("content", depth);
    out_.push_back('[');
    indent(depth + 2);
    openTyped("text", depth + 2);
    key("text", depth + 2);
    appendJsonString(out_, text);
    close('}', depth + 2);
    close(']', depth + 1);
  }

  std::string& out_;
  bool pretty_;
};

// The text of a block around the texts it holds: what BlockTextFormat writes for a block whose
// texts are all a stand-in, cut where the stand-in stands. A block of texts that are not empty is
// then written as these parts with the texts between them.
class BlockFrames {
 public:
  explicit BlockFrames(bool pretty) : pretty_(pretty) {
    const std::string_view standIn = "\x01";
    paragraph_ = cut(2, [&](BlockTextFormat& f) { f.paragraph(standIn); });
    codeBlock_ = cut(2, [&](BlockTextFormat& f) { f.codeBlock(standIn); });
    blockquote_ = cut(2, [&](BlockTextFormat& f) { f.blockquote(standIn); });
    for (int level = 1; level <= 3; ++level) {
      heading_[level - 1] = cut(2, [&](BlockTextFormat& f) { f.heading(standIn, level); });
    }
    const std::string_view one[] = {standIn};
    const std::string_view two[] = {standIn, standIn};
    for (bool ordered : {false, true}) {
      const auto single = cut(2, [&](BlockTextFormat& f) { f.list(ordered, one); });
      const auto pair = cut(3, [&](BlockTextFormat& f) { f.list(ordered, two); });
      list_[ordered] = {single[0], pair[1], single[1]};
    }
  }

  // Two parts: before and after the one text.
  const std::vector<std::string>& paragraph() const { return paragraph_; }
  const std::vector<std::string>& codeBlock() const { return codeBlock_; }
  const std::vector<std::string>& blockquote() const { return blockquote_; }
  const std::vector<std::string>& heading(long long level) const {
    return heading_[level < 1 ? 0 : (level > 3 ? 2 : level - 1)];
  }
  // Three parts: before the first item's text, between two items' texts, after the last.
  const std::vector<std::string>& list(bool ordered) const { return list_[ordered]; }

 private:
  // The parts of the block's text around its stand-in texts, quotes included; `parts` is one
  // more than the texts the block holds.
  std::vector<std::string> cut(std::size_t parts, const std::function<void(BlockTextFormat&)>& write) const {
    std::string text;
    BlockTextFormat format(text, pretty_);
    write(format);
    const std::string marker = quoteJsonString("\x01");
    std::vector<std::string> cuts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(marker, from)) != std::string::npos; from = at + marker.size()) {
      cuts.push_back(text.substr(from, at - from));
    }
    cuts.push_back(text.substr(from));
    if (cuts.size() != parts) throw std::logic_error("a block's texts were not found in its text");
    return cuts;
  }

  bool pretty_;
  std::vector<std::string> paragraph_, codeBlock_, blockquote_;
  std::vector<std::string> heading_[3];
  std::vector<std::string> list_[2];
};

// Writes every block told to it as the text appendJson gives for the node built of the same
// texts, separated as the writer separates the elements of an array and cut into pieces of about
// kPieceBytes, without building the node.
class BlockTextWriter : public ImportBlockEvents {
 public:
  BlockTextWriter(const std::function<void(std::string_view)>& write, std::string separator, bool pretty)
      : write_(write), separator_(std::move(separator)), pretty_(pretty), frames_(pretty) {
    piece_.reserve(kPieceBytes + kPieceBytes / 4);
  }
  void paragraph(std::string& text) override { paragraphView(text); }
  void paragraphView(std::string_view text) override {
    oneText(frames_.paragraph(), import_text::trimView(text), [](BlockTextFormat& f) { f.paragraph({}); });
  }
  void blockquote(std::string_view text) override {
    oneText(frames_.blockquote(), import_text::trimView(text), [](BlockTextFormat& f) { f.blockquote({}); });
  }
  void heading(std::string_view text, long long level) override {
    oneText(frames_.heading(level), import_text::trimView(text), [&](BlockTextFormat& f) { f.heading({}, level); });
  }
  void list(bool ordered, std::span<const std::string_view> items) override {
    begin();
    trimmed_.clear();
    bool anyEmpty = items.empty();
    for (std::string_view item : items) {
      trimmed_.push_back(import_text::trimView(item));
      anyEmpty = anyEmpty || trimmed_.back().empty();
    }
    if (anyEmpty) {
      BlockTextFormat(piece_, pretty_).list(ordered, trimmed_);
    } else {
      const std::vector<std::string>& parts = frames_.list(ordered);
      piece_.append(parts[0]);
      for (std::size_t i = 0; i < trimmed_.size(); ++i) {
        if (i > 0) piece_.append(parts[1]);
        appendJsonString(piece_, trimmed_[i]);
      }
      piece_.append(parts[2]);
    }
    end();
  }
  void codeBlock(std::string& text) override {
    oneText(frames_.codeBlock(), text, [](BlockTextFormat& f) { f.codeBlock({}); });
  }
  void flush() {
    if (piece_.empty()) return;
    write_(piece_);
    piece_.clear();
  }

 private:
  void begin() {
    if (count_++ > 0) piece_.append(separator_);
  }
  void end() {
    if (piece_.size() >= kPieceBytes) flush();
  }
  // A block of one text: its frame around the text, or, without text, what `empty` writes.
  template <typename WriteEmpty>
  void oneText(const std::vector<std::string>& parts, std::string_view text, WriteEmpty&& empty) {
    begin();
    if (text.empty()) {
      BlockTextFormat format(piece_, pretty_);
      empty(format);
    } else {
      piece_.append(parts[0]);
      appendJsonString(piece_, text);
      piece_.append(parts[1]);
    }
    end();
  }

  const std::function<void(std::string_view)>& write_;
  std::string separator_;
  bool pretty_;
  BlockFrames frames_;
  std::vector<std::string_view> trimmed_;
  std::string piece_;
  std::size_t count_ = 0;
};

// Hands on the JSON string text of `text` (without its quotes) in pieces cut between characters,
// which escape the same apart as together.
void writeEscaped(std::string_view text, const std::function<void(std::string_view)>& write) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(text.size(), pos + kPieceBytes);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    const std::string quoted = quoteJsonString(text.substr(pos, end - pos));
    write(std::string_view(quoted).substr(1, quoted.size() - 2));
    pos = end;
  }
}

}  // namespace

ImportedDocumentFile::ImportedDocumentFile(const ImportFile& file, const ImportOptions& options,
                                           SerializeDocumentOptions serialize)
    : file_(file), serialize_(std::move(serialize)) {
  const std::optional<std::string> format = detectImportSourceFormat(file.name, file.mediaType);
  if (format && hasBlockEventReader(*format, options)) {
    // Every block such a reader tells is a valid node by construction: nothing to check.
    format_ = *format;
    if (readsDecodedText(format_)) decodedText_ = file.textView(decodedStorage_);
    preview_ = importLocalDocumentFacts(file, options, format_, importedAt_, &searchable_, decodedTextOrNull());
    preview_.document["body_json"] = standInBody();
    streamed_ = true;
    return;
  }
  // A body that is read as a whole (DOCX): the preview holds it, so the text (or the refusal) is
  // exactly that of the preview.
  searchable_ = {};
  preview_ = importLocalDocument(file, options);
}

void ImportedDocumentFile::write(const std::function<void(std::string_view)>& write) const {
  std::string text = serializeDocumentFile(preview_.document, serialize_);
  if (!streamed_) {
    write(text);
    return;
  }
  // The stand-in's text is found where the writer put it: the members before body_json hold no
  // unescaped quote, so the first match is the member itself.
  const bool pretty = serialize_.pretty;
  std::string standIn = pretty ? "\n    \"body_json\": " : "\"body_json\":";
  appendJson(standIn, standInBody(), pretty, kBodyDepth);
  std::string standInBlock;
  appendJson(standInBlock, standInBody()["content"][0], pretty, kBlockDepth);
  const std::size_t at = text.find(standIn);
  const std::size_t blockAt = standIn.rfind(standInBlock);
  const std::size_t open = standIn.rfind('[', blockAt);
  if (at == std::string::npos || blockAt == std::string::npos || open == std::string::npos) {
    throw std::logic_error("the body's place in the document file was not found");
  }
  // Blocks are separated by a comma and what comes before the first of them.
  std::string separator(1, ',');
  separator.append(standIn, open + 1, blockAt - open - 1);
  const std::size_t head = at + blockAt;
  const std::size_t tail = head + standInBlock.size();
  // The searchable text's stand-in comes after the body; it is the only member of its name.
  const std::string searchableStandIn =
      std::string(pretty ? "\"searchable_text\": " : "\"searchable_text\":") + quoteJsonString(kSearchableTextStandIn);
  const std::size_t searchableAt = text.find(searchableStandIn, tail);
  if (searchableAt == std::string::npos) throw std::logic_error("the searchable text's place was not found");
  const std::size_t searchableOpen = searchableAt + searchableStandIn.size() - quoteJsonString(kSearchableTextStandIn).size() + 1;
  const std::size_t searchableClose = searchableAt + searchableStandIn.size() - 1;

  const std::string_view whole = text;
  write(whole.substr(0, head));
  BlockTextWriter blocks(write, separator, pretty);
  readBodyBlockEvents(format_, ImportAdapterContext{file_, importedAt_, decodedTextOrNull()}, blocks);
  blocks.flush();
  write(whole.substr(tail, searchableOpen - tail));
  writeEscaped(searchable_.prefix, write);
  writeEscaped(searchable_.plainText, write);
  write(whole.substr(searchableClose));
}

std::string ImportedDocumentFile::text() const {
  std::string out;
  write([&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace liro
