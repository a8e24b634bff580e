// Fuzzes the reader of pasted HTML: any bytes give a doc whose nodes and marks are only the
// editor's, blocks stand only where they may, text is non-empty well-formed UTF-8, and every link
// points at an accepted address.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "import/clipboard_html.h"
#include "model/link_rules.h"

namespace {

// Converts each input to a document tree and walks it, trapping on the first node that breaks the
// editor's rules. checkTree judges where a node stands by its parent's type and hands text nodes
// to checkText, which in turn ranks the marks through markRank. No exception is caught here, so
// one thrown by the conversion or the serialising also ends the run.
bool isBlock(const std::string& type) {
  return type == "paragraph" || type == "heading" || type == "blockquote" || type == "bulletList" ||
         type == "orderedList" || type == "codeBlock" || type == "horizontalRule";
}

// The position in kOrder is the order marks must have on a text node; an unknown mark type traps
// instead of getting a rank.
int markRank(const liro::Json& mark) {
  static const char* const kOrder[] = {"bold", "italic", "strike", "underline", "code", "link"};
  for (int i = 0; i < 6; ++i) {
    if (mark["type"] == kOrder[i]) return i;
  }
  __builtin_trap();
}

void checkText(const liro::Json& node) {
  if (!node["text"].is_string()) __builtin_trap();
  const std::string& text = node["text"].get_ref<const std::string&>();
  if (text.empty() || !liro::isValidUtf8(text)) __builtin_trap();
  if (!node.contains("marks")) return;
  const liro::Json& marks = node["marks"];
  if (!marks.is_array() || marks.empty()) __builtin_trap();
  int last = -1;
  for (const liro::Json& mark : marks) {
    const int rank = markRank(mark);
    // Ranks must rise strictly, which rules out wrong order and duplicates at once: bold then link
    // gives 0, 5 and passes, while link then bold, or bold twice, traps.
    if (rank <= last) __builtin_trap();
    last = rank;
    // Code excludes every other mark, so it must be the only entry.
    if (mark["type"] == "code" && marks.size() != 1) __builtin_trap();
    if (mark["type"] == "link") {
      const liro::Json& attrs = mark["attrs"];
      if (!attrs["href"].is_string() || !liro::isAcceptedLinkHref(liro::toUtf16(attrs["href"].get<std::string>()))) {
        __builtin_trap();
      }
    }
  }
}

void checkTree(const liro::Json& doc) {
  if (doc["type"] != "doc" || !doc["content"].is_array() || doc["content"].empty()) __builtin_trap();
  struct Item {
    const liro::Json* node;
    std::string parent;
  };
  // An explicit stack replaces recursion, so deeply nested input cannot exhaust the call stack in
  // this check. The pointers lead into doc, which stays unchanged during the walk.
  std::vector<Item> pending;
  for (const liro::Json& child : doc["content"]) pending.push_back({&child, "doc"});
  while (!pending.empty()) {
    // Copied, because pop_back destroys the stacked element.
    const Item item = pending.back();
    pending.pop_back();
    const liro::Json& node = *item.node;
    const std::string type = node["type"];
    const bool inTextblock = item.parent == "paragraph" || item.parent == "heading";
    if (type == "text") {
      if (!inTextblock && item.parent != "codeBlock") __builtin_trap();
      if (item.parent == "codeBlock" && node.contains("marks")) __builtin_trap();
      checkText(node);
      continue;
    }
    if (type == "hardBreak") {
      if (!inTextblock) __builtin_trap();
    } else if (type == "listItem") {
      if (item.parent != "bulletList" && item.parent != "orderedList") __builtin_trap();
      if (node["content"][0]["type"] != "paragraph") __builtin_trap();
    } else if (isBlock(type)) {
      if (item.parent != "doc" && item.parent != "blockquote" && item.parent != "listItem") __builtin_trap();
    } else {
      __builtin_trap();
    }
    if (type == "heading" && (!node["attrs"]["level"].is_number_integer() || node["attrs"]["level"] < 1 ||
                              node["attrs"]["level"] > 6)) {
      __builtin_trap();
    }
    if (!node.contains("content")) {
      // Lists and quotations may not be empty, while a paragraph, heading, code block or rule may
      // lack content.
      if (type == "bulletList" || type == "orderedList" || type == "blockquote") __builtin_trap();
      continue;
    }
    // When content is present it must hold something, so an empty paragraph leaves the key out
    // instead of storing an empty array.
    if (!node["content"].is_array() || node["content"].empty()) __builtin_trap();
    for (const liro::Json& child : node["content"]) pending.push_back({&child, type});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const liro::Json doc = liro::clipboardHtmlToContent(html);
  checkTree(doc);
  // Everything serialises.
  (void)liro::stringifyJson(doc);
  return 0;
}
