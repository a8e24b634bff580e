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

// Checks every block as the validation of the whole body would, keeping nothing.
class BlockCheck : public ImportBlockSink {
 public:
  void add(ContentNode&& block) override { valid = valid && isContentTree(block); }
  bool valid = true;
};

// Writes every block as it would stand in the file text, separated as the writer separates the
// elements of an array, in pieces of about kPieceBytes.
class BlockWriter : public ImportBlockSink {
 public:
  BlockWriter(const std::function<void(std::string_view)>& write, std::string separator, bool pretty)
      : write_(write), separator_(std::move(separator)), pretty_(pretty) {
    piece_.reserve(kPieceBytes + kPieceBytes / 4);
  }
  void add(ContentNode&& block) override {
    if (count_++ > 0) piece_.append(separator_);
    appendJsonUnsized(piece_, block, pretty_, kBlockDepth);
    if (piece_.size() >= kPieceBytes) flush();
  }
  void flush() {
    if (piece_.empty()) return;
    write_(piece_);
    piece_.clear();
  }

 private:
  const std::function<void(std::string_view)>& write_;
  std::string separator_;
  bool pretty_;
  std::string piece_;
  std::size_t count_ = 0;
};

// Writes every block told to it as the text appendJson gives for the node built of the same
// texts, separated and cut into pieces as BlockWriter does, without building the node.
class BlockTextWriter : public ImportBlockEvents {
 public:
  BlockTextWriter(const std::function<void(std::string_view)>& write, std::string separator, bool pretty)
      : write_(write), separator_(std::move(separator)), pretty_(pretty) {
    piece_.reserve(kPieceBytes + kPieceBytes / 4);
  }
  void paragraph(std::string& text) override {
    begin();
    writeParagraph(import_text::trimView(text), kBlockDepth);
    end();
  }
  void heading(std::string_view text, long long level) override {
    begin();
    openTyped("heading", kBlockDepth);
    key("attrs", kBlockDepth);
    piece_.push_back('{');
    key("level", kBlockDepth + 1, true);
    piece_.append(std::to_string(level < 1 ? 1 : (level > 3 ? 3 : level)));
    close('}', kBlockDepth + 1);
    writeTextContent(import_text::trimView(text), kBlockDepth);
    close('}', kBlockDepth);
    end();
  }
  void list(bool ordered, std::span<const std::string_view> items) override {
    begin();
    openTyped(ordered ? "orderedList" : "bulletList", kBlockDepth);
    key("content", kBlockDepth);
    piece_.push_back('[');
    const int itemDepth = kBlockDepth + 2;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) piece_.push_back(',');
      indent(itemDepth);
      openTyped("listItem", itemDepth);
      key("content", itemDepth);
      piece_.push_back('[');
      indent(itemDepth + 2);
      writeParagraph(import_text::trimView(items[i]), itemDepth + 2);
      close(']', itemDepth + 1);
      close('}', itemDepth);
    }
    if (!items.empty()) close(']', kBlockDepth + 1);
    else piece_.push_back(']');
    close('}', kBlockDepth);
    end();
  }
  void codeBlock(std::string& text) override {
    begin();
    openTyped("codeBlock", kBlockDepth);
    writeTextContent(text, kBlockDepth);
    close('}', kBlockDepth);
    end();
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
  // A line break and the indent of a value `depth` levels deep, when pretty.
  void indent(int depth) {
    if (!pretty_) return;
    piece_.push_back('\n');
    piece_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }
  // The name of a member of an object `depth` levels deep, after the member before it.
  void key(std::string_view name, int depth, bool first = false) {
    if (!first) piece_.push_back(',');
    indent(depth + 1);
    piece_.push_back('"');
    piece_.append(name);
    piece_.append(pretty_ ? "\": " : "\":");
  }
  void close(char bracket, int depth) {
    indent(depth);
    piece_.push_back(bracket);
  }
  // An object `depth` levels deep, opened with its type.
  void openTyped(std::string_view type, int depth) {
    piece_.push_back('{');
    key("type", depth, true);
    piece_.push_back('"');
    piece_.append(type);
    piece_.push_back('"');
  }
  // A "content" member holding one text node, when there is text.
  void writeTextContent(std::string_view text, int depth) {
    if (text.empty()) return;
    key("content", depth);
    piece_.push_back('[');
    indent(depth + 2);
    openTyped("text", depth + 2);
    key("text", depth + 2);
    appendJsonString(piece_, text);
    close('}', depth + 2);
    close(']', depth + 1);
  }
  void writeParagraph(std::string_view trimmed, int depth) {
    openTyped("paragraph", depth);
    writeTextContent(trimmed, depth);
    close('}', depth);
  }

  const std::function<void(std::string_view)>& write_;
  std::string separator_;
  bool pretty_;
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
  if (format && hasBlockEventReader(*format)) {
    // Every block such a reader tells is a valid node by construction: nothing to check.
    preview_ = importLocalDocumentFacts(file, options, format_, importedAt_, &searchable_);
    preview_.document["body_json"] = standInBody();
    streamed_ = true;
    return;
  }
  if (format && hasBlockReader(*format)) {
    BlockCheck check;
    preview_ = importLocalDocumentBlocks(file, options, check, format_, importedAt_, &searchable_);
    if (check.valid) {
      preview_.document["body_json"] = standInBody();
      streamed_ = true;
      return;
    }
  }
  // A body that is read as a whole, or one the file would refuse: the preview holds it, so the
  // text (or the refusal) is exactly that of the preview.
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
  const std::string separator = "," + standIn.substr(open + 1, blockAt - open - 1);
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
  if (hasBlockEventReader(format_)) {
    BlockTextWriter blocks(write, separator, pretty);
    readBodyBlockEvents(format_, ImportAdapterContext{file_, importedAt_}, blocks);
    blocks.flush();
  } else {
    BlockWriter blocks(write, separator, pretty);
    readBodyBlocks(format_, ImportAdapterContext{file_, importedAt_}, blocks);
    blocks.flush();
  }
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
