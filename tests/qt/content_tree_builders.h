// Compact builders of content trees written the way the editor's converter writes them, for
// test tables. (Addresses are written as ordinary string literals: moc takes "//" inside a raw
// string for a comment.)
#pragma once

#include <QString>

#include <string>

#include "base/json.h"

namespace content_tree {

using liro::Json;

// Turns a parsed tree back into text, so two trees can be compared as strings in a test table.
inline QString text(const Json& value) { return QString::fromStdString(liro::stringifyJson(value)); }

// The block and inline builders return JSON text, and only this one parses. Siblings are joined by
// the caller with a comma, as in doc(p() + "," + hr), so a slip in the joining comes to light only
// here.
inline Json doc(const std::string& blocks) { return liro::parseJson("{\"type\":\"doc\",\"content\":[" + blocks + "]}"); }

// Without inlines the "content" key is left out altogether, not written as an empty array; h and
// code do the same.
inline std::string p(const std::string& inlines = "") {
  return inlines.empty() ? R"({"type":"paragraph"})" : R"({"type":"paragraph","content":[)" + inlines + "]}";
}
// `value` is plain text and gets quoted here, while `marks` is ready JSON such as mark("bold"), or
// several joined by commas.
inline std::string t(const std::string& value, const std::string& marks = "") {
  std::string node = R"({"type":"text","text":)" + liro::quoteJsonString(value);
  if (!marks.empty()) node += R"(,"marks":[)" + marks + "]";
  return node + "}";
}
inline std::string mark(const std::string& type) { return R"({"type":")" + type + "\"}"; }
// Each argument is spliced in as JSON, so a string must bring its own quotes: linkMark(R"("a")")
// writes "href":"a", and the default null stays a bare null.
inline std::string linkMark(const std::string& href, const std::string& target = R"("_blank")",
                 const std::string& rel = R"("noopener noreferrer nofollow")", const std::string& cls = "null",
                 const std::string& title = "null") {
  return R"({"type":"link","attrs":{"href":)" + href + R"(,"target":)" + target + R"(,"rel":)" + rel +
         R"(,"class":)" + cls + R"(,"title":)" + title + "}}";
}
inline const std::string br = R"({"type":"hardBreak"})";
inline const std::string hr = R"({"type":"horizontalRule"})";
inline std::string h(int level, const std::string& inlines = "") {
  std::string node = R"({"type":"heading","attrs":{"level":)" + std::to_string(level) + "}";
  if (!inlines.empty()) node += R"(,"content":[)" + inlines + "]";
  return node + "}";
}
inline std::string li(const std::string& blocks) { return R"({"type":"listItem","content":[)" + blocks + "]}"; }
inline std::string ul(const std::string& items) { return R"({"type":"bulletList","content":[)" + items + "]}"; }
// `start` and `type` are raw JSON too: "3" writes the number 3, and a string type needs quotes
// inside the argument.
inline std::string ol(const std::string& items, const std::string& start = "1", const std::string& type = "null") {
  return R"({"type":"orderedList","attrs":{"start":)" + start + R"(,"type":)" + type + R"(},"content":[)" + items +
         "]}";
}
inline std::string quote(const std::string& blocks) { return R"({"type":"blockquote","content":[)" + blocks + "]}"; }
// `body` is plain text that t quotes, but `language` is raw JSON. An empty body writes no text
// node at all.
inline std::string code(const std::string& body, const std::string& language = "null") {
  std::string node = R"({"type":"codeBlock","attrs":{"language":)" + language + "}";
  if (!body.empty()) node += R"(,"content":[)" + t(body) + "]";
  return node + "}";
}

}  // namespace content_tree
