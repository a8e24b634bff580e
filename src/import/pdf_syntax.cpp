#include "import/pdf_syntax.h"

namespace liro {

namespace {

// White space as a regular expression's \s sees it among the Latin-1 characters.
inline bool isLatin1Space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0; }

std::size_t skipSpaces(std::string_view b, std::size_t at) {
  while (at < b.size() && isLatin1Space(static_cast<unsigned char>(b[at]))) ++at;
  return at;
}

// The end of the literal string that opens at b[at] ("("): balanced parentheses, backslash escapes.
std::size_t literalStringEnd(std::string_view b, std::size_t at) {
  std::size_t depth = 0;
  for (; at < b.size(); ++at) {
    const char c = b[at];
    if (c == '\\') {
      ++at;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return at + 1;
    }
  }
  return b.size();
}

}  // namespace

bool endsPdfName(unsigned char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return isLatin1Space(c) || c == 0;
  }
}

void forEachPdfStream(std::string_view b, const std::function<void(const PdfStreamSpan&)>& take) {
  std::size_t depth = 0;           // dictionary nesting
  bool filtered = false;           // the outermost open dictionary has a /Filter entry
  std::size_t dictionaryStart = 0;  // where the outermost open dictionary began
  std::size_t at = 0;
  while (at < b.size()) {
    const char c = b[at];
    if (c == '(') {
      at = literalStringEnd(b, at);
    } else if (c == '%') {
      while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
    } else if (c == '<' && at + 1 < b.size() && b[at + 1] == '<') {
      if (depth++ == 0) {
        filtered = false;
        dictionaryStart = at;
      }
      at += 2;
    } else if (c == '<') {
      const std::size_t end = b.find('>', at + 1);  // a hexadecimal string
      at = end == std::string_view::npos ? b.size() : end + 1;
    } else if (c == '>' && at + 1 < b.size() && b[at + 1] == '>') {
      at += 2;
      if (depth == 0 || --depth != 0) continue;
      // A stream's dictionary is followed by "stream" and an end of line.
      const std::size_t word = skipSpaces(b, at);
      if (b.substr(word, 6) != "stream") continue;
      std::size_t data = word + 6;
      if (data < b.size() && b[data] == '\r') ++data;
      if (data >= b.size() || (b[data] != '\n' && b[data - 1] != '\r')) continue;
      if (b[data] == '\n') ++data;
      const std::size_t end = b.find("endstream", data);
      take(PdfStreamSpan{dictionaryStart, at, data, end == std::string_view::npos ? b.size() : end, filtered});
      if (end == std::string_view::npos) break;
      at = end + 9;
    } else if (c == '/') {
      std::size_t end = at + 1;
      while (end < b.size() && !endsPdfName(static_cast<unsigned char>(b[end]))) ++end;
      if (depth == 1 && b.substr(at + 1, end - at - 1) == "Filter") filtered = true;
      at = end;
    } else {
      ++at;
    }
  }
}

}  // namespace liro
