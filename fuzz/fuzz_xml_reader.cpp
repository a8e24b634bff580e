// Fuzzes the XML tokenizer: every input reads to its end, every start token is matched by an end
// token of the same name, and the depth never passes the bound.
#include <string>
#include <string_view>
#include <vector>

#include "import/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kDepth = 16;
  liro::xml::XmlReader reader(xml, kDepth);
  std::vector<std::string> open;
  std::size_t tokens = 0;
  for (auto token = reader.next(); token != liro::xml::XmlReader::Token::End; token = reader.next()) {
    if (++tokens > 2 * size + 2) __builtin_trap();  // every token consumes input or closes one
    if (reader.depth() > kDepth) __builtin_trap();
    if (token == liro::xml::XmlReader::Token::StartElement) {
      if (reader.name().empty()) __builtin_trap();
      open.emplace_back(reader.name());
      for (const auto& attribute : reader.attributes()) {
        if (reader.attribute(attribute.name) == nullptr) __builtin_trap();
      }
    } else if (token == liro::xml::XmlReader::Token::EndElement) {
      if (open.empty() || open.back() != reader.name()) __builtin_trap();
      open.pop_back();
    } else if (reader.text().empty()) {
      // A CDATA section may be empty; character data never is.
      if (xml.find("<![CDATA[") == std::string_view::npos) __builtin_trap();
    }
  }
  if (!open.empty()) __builtin_trap();
  if (reader.next() != liro::xml::XmlReader::Token::End) __builtin_trap();
  return 0;
}
