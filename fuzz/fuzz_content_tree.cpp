// Fuzzes the editor's schema on any JSON value: normalising never throws and gives a tree in
// normal form that normalising leaves alone; the normal-form check accepts exactly the trees
// normalising leaves alone; and a doc normalised piece by piece gives the whole doc's blocks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "model/content_tree.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  liro::Json value;
  try {
    liro::JsonParseLimits limits;
    limits.maxDepth = 200;  // normalising walks nested containers on the call stack
    value = liro::parseJson(std::string_view(reinterpret_cast<const char*>(data), size), limits);
  } catch (const liro::JsonParseError&) {
    return 0;
  }
  const liro::Json normal = liro::normalizeContentTree(value);
  check(liro::isNormalContentTree(normal));
  check(liro::normalizeContentTree(normal) == normal);
  if (liro::isNormalContentTree(value)) check(normal == value);

  if (const liro::Json* content = value.is_object() ? liro::member(value, "content") : nullptr;
      content && content->is_array() && liro::stringMember(value, "type") == "doc") {
    for (std::size_t step : {std::size_t{1}, std::size_t{3}}) {
      liro::Json blocks = liro::Json::array();
      std::size_t at = 0;
      while (at < content->size()) {
        const std::size_t end = liro::contentPieceEnd(*content, at + step);
        check(end > at);
        liro::normalizeContentBlocks(*content, at, end, blocks);
        at = end;
      }
      if (blocks.empty()) blocks.push_back(liro::content_tree::emptyParagraph());
      check(blocks == normal["content"]);
    }
  }
  return 0;
}
