/*
 * Turns XML text into a stream of tokens, one for a call of next(), without building a tree.
 * next() looks at the character at pos_: anything but "<" is read as text up to the next "<",
 * while markup goes to readMarkup(), which either fills in a token or skips the piece so that the
 * loop goes on. The names of open elements are kept on the stack open_, against which end tags are
 * checked. Malformed markup does not raise an error: stop() ends the scan, and the following calls
 * close what is still open, so starts and ends stay balanced.
 */
#include "import/xml_reader.h"

#include <cstring>

#include "base/text.h"

namespace liro::xml {

namespace {

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that end a name as this reader takes it: white space and the tag's punctuation.
bool endsName(char c) {
  return isXmlSpace(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of "#NN" or "#xHH" (without "&" and ";"), or -1 when it is not one; values past
// the Unicode range are reported as 0x110000.
long characterReference(std::string_view body) {
  // A lone "#" or "#x" has no digits and gives -1. Only a small "x" marks hexadecimal, so "#X41"
  // fails at its first digit.
  if (body.size() < 2 || body[0] != '#') return -1;
  const bool hex = body[1] == 'x';
  std::size_t i = hex ? 2 : 1;
  if (i >= body.size()) return -1;
  long value = 0;
  for (; i < body.size(); ++i) {
    const int digit = hex ? hexValue(body[i]) : (body[i] >= '0' && body[i] <= '9' ? body[i] - '0' : -1);
    if (digit < 0) return -1;
    value = value * (hex ? 16 : 10) + digit;
    // Held at 0x110000, the next step gives at most 0x110000 * 16 + 15 = 17825807, which fits a
    // 32-bit long however many digits follow.
    if (value > 0x10FFFF) value = 0x110000;  // saturate: the digits may go on
  }
  return value;
}

bool allowedCodePoint(long cp) {
  if (cp <= 0 || cp > 0x10FFFF) return false;
  // Surrogates are halves of UTF-16 pairs, not characters of their own.
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return true;
}

// The longest reference body looked at ("#x10FFFF" with leading zeros is still short).
constexpr std::size_t kMaxReferenceLength = 32;

}  // namespace

// Appends to out without clearing it. With attribute set, literal tabs and line ends become
// spaces; otherwise line ends become a line feed and tabs stay.
void appendXmlDecoded(std::string& out, std::string_view raw, bool attribute) {
  std::size_t i = 0;
  while (i < raw.size()) {
    // Copy the plain stretch up to the next character that needs a look.
    std::size_t j = i;
    while (j < raw.size() && raw[j] != '&' && raw[j] != '\r' && !(attribute && (raw[j] == '\t' || raw[j] == '\n'))) {
      ++j;
    }
    out.append(raw.data() + i, j - i);
    i = j;
    if (i >= raw.size()) break;
    const char c = raw[i];
    if (c == '\r') {
      // CR LF counts as one line end, so it gives one character, not two.
      const bool pair = i + 1 < raw.size() && raw[i + 1] == '\n';
      out.push_back(attribute ? ' ' : '\n');
      i += pair ? 2 : 1;
      continue;
    }
    if (c != '&') {  // tab or line feed in an attribute
      out.push_back(' ');
      ++i;
      continue;
    }
    // The semicolon must lie before limit, so a body has at most 31 characters and a stray "&"
    // costs only a short look ahead.
    const std::size_t limit = std::min(raw.size(), i + 1 + kMaxReferenceLength);
    std::size_t semicolon = i + 1;
    while (semicolon < limit && raw[semicolon] != ';' && raw[semicolon] != '&') ++semicolon;
    // The search also ends at another "&". In "a & b &lt; c" the first "&" is therefore copied as
    // it stands and "&lt;" is still decoded on its own.
    if (semicolon >= limit || raw[semicolon] != ';') {
      out.push_back('&');
      ++i;
      continue;
    }
    const std::string_view body = raw.substr(i + 1, semicolon - i - 1);
    if (body == "lt") out.push_back('<');
    else if (body == "gt") out.push_back('>');
    else if (body == "amp") out.push_back('&');
    else if (body == "quot") out.push_back('"');
    else if (body == "apos") out.push_back('\'');
    else {
      const long cp = characterReference(body);
      if (cp < 0) {
        // An unknown name: no entity is ever expanded, the reference stays as written.
        out.push_back('&');
        ++i;
        continue;
      }
      // Zero, surrogates and values past the range become U+FFFD. The character is appended
      // directly, so "&#10;" in an attribute stays a line feed where a literal one would become a
      // space.
      appendCodePoint(out, allowedCodePoint(cp) ? static_cast<char32_t>(cp) : U'\uFFFD');
    }
    // Goes on behind the semicolon, so decoded output is not looked at again: "&amp;lt;" gives the
    // text "&lt;", not "<".
    i = semicolon + 1;
  }
}

XmlReader::XmlReader(std::string_view xml, std::size_t maxDepth) : xml_(xml), maxDepth_(maxDepth) {
  // A byte order mark before the declaration is not text.
  if (xml_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  // Only an initial capacity; the nesting limit is maxDepth_.
  open_.reserve(64);
}

// For "a:b" this is "a"; a name without a colon has an empty prefix. Prefixes are not resolved to
// namespaces.
std::string_view XmlReader::prefix() const {
  const std::size_t colon = name_.find(':');
  return colon == std::string_view::npos ? std::string_view() : name_.substr(0, colon);
}

std::string_view XmlReader::localName() const {
  const std::size_t colon = name_.find(':');
  return colon == std::string_view::npos ? name_ : name_.substr(colon + 1);
}

// Compares the name as written, prefix included, and the first of several equal names wins. The
// pointer holds only until the next call of next(), which clears the attributes; null means
// absent, unlike an empty value.
const std::string* XmlReader::attribute(std::string_view name) const {
  for (const auto& attribute : attributes_) {
    if (attribute.name == name) return &attribute.value;
  }
  return nullptr;
}

// Leaves open_ alone, because next() still has to give the ends of those elements.
void XmlReader::stop() {
  stopped_ = true;
  finished_ = true;
  pos_ = xml_.size();
}

XmlReader::Token XmlReader::next() {
  attributes_.clear();
  text_.clear();
  empty_ = false;
  // An empty element such as "<a/>" gives two tokens: its start, with empty_ set, and on the
  // following call this end, before any more input is read.
  if (pendingEmptyEnd_) {
    pendingEmptyEnd_ = false;
    name_ = open_.back();
    open_.pop_back();
    return token_ = Token::EndElement;
  }
  while (!finished_ && pos_ < xml_.size()) {
    if (xml_[pos_] != '<') {
      readText();
      return token_ = Token::Text;
    }
    // False means that something was skipped or the reading stopped; the loop condition tells the
    // two apart.
    if (readMarkup()) return token_;
  }
  finished_ = true;
  // Elements still open when the text ends (or the reading stopped) are closed here.
  if (!open_.empty()) {
    name_ = open_.back();
    open_.pop_back();
    return token_ = Token::EndElement;
  }
  name_ = {};
  return token_ = Token::End;
}

void XmlReader::readText() {
  const std::size_t lt = xml_.find('<', pos_);
  const std::size_t end = lt == std::string_view::npos ? xml_.size() : lt;
  appendXmlDecoded(text_, xml_.substr(pos_, end - pos_), false);
  pos_ = end;
}

// Callers first move pos_ behind the opening characters, so those cannot count as part of the
// terminator. They may ignore the result, since stop() has already ended the scan.
bool XmlReader::skipPast(std::string_view terminator) {
  const std::size_t at = xml_.find(terminator, pos_);
  if (at == std::string_view::npos) {
    stop();
    return false;
  }
  pos_ = at + terminator.size();
  return true;
}

// <!DOCTYPE ...> with an internal subset in brackets, whose quoted literals and comments may hold
// ">" and "]".
bool XmlReader::skipDeclaration() {
  // In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is passed over, the next ">" is ignored at
  // depth 1, "]" brings the depth back to 0 and the last ">" ends the declaration.
  std::size_t depth = 0;
  char quote = 0;
  for (std::size_t i = pos_; i < xml_.size(); ++i) {
    const char c = xml_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '<' && xml_.substr(i, 4) == "<!--") {
      const std::size_t end = xml_.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      // The last character of "-->"; the loop's own step moves past it.
      i = end + 2;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      pos_ = i + 1;
      return true;
    }
  }
  stop();
  return false;
}

// Reads the markup at pos_ ("<"); true when it gave a token.
bool XmlReader::readMarkup() {
  const std::string_view rest = xml_.substr(pos_);
  if (rest.size() < 2) {
    stop();
    return false;
  }
  const char c = rest[1];
  if (c == '?') {
    pos_ += 2;
    skipPast("?>");
    return false;
  }
  if (c == '!') {
    if (rest.substr(0, 4) == "<!--") {
      pos_ += 4;
      skipPast("-->");
      return false;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
      const std::size_t start = pos_ + 9;
      const std::size_t end = xml_.find("]]>", start);
      if (end == std::string_view::npos) {
        stop();
        return false;
      }
      // CDATA is taken as it stands, only its line ends normalised.
      const std::string_view raw = xml_.substr(start, end - start);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
          text_.push_back('\n');
          if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
          text_.push_back(raw[i]);
        }
      }
      pos_ = end + 3;
      // A section is a token of its own, not joined with the text around it, and an empty one
      // gives a Text token with empty text.
      token_ = Token::Text;
      return true;
    }
    pos_ += 2;
    skipDeclaration();
    return false;
  }
  if (c == '/') return readEndTag();
  return readStartTag();
}

bool XmlReader::readEndTag() {
  std::size_t i = pos_ + 2;
  const std::size_t nameStart = i;
  while (i < xml_.size() && !endsName(xml_[i])) ++i;
  const std::string_view name = xml_.substr(nameStart, i - nameStart);
  while (i < xml_.size() && isXmlSpace(xml_[i])) ++i;
  // Only the innermost open element may be closed. In "<a><b></a>" the end tag stops the reading,
  // and next() then gives the ends of b and a itself.
  if (i >= xml_.size() || xml_[i] != '>' || name.empty() || open_.empty() || open_.back() != name) {
    stop();
    return false;
  }
  pos_ = i + 1;
  name_ = open_.back();
  open_.pop_back();
  token_ = Token::EndElement;
  return true;
}

bool XmlReader::readStartTag() {
  std::size_t i = pos_ + 1;
  const std::size_t nameStart = i;
  while (i < xml_.size() && !endsName(xml_[i])) ++i;
  const std::string_view name = xml_.substr(nameStart, i - nameStart);
  if (name.empty()) {
    stop();
    return false;
  }
  attributes_.clear();
  bool selfClosing = false;
  for (;;) {
    const std::size_t beforeSpace = i;
    while (i < xml_.size() && isXmlSpace(xml_[i])) ++i;
    if (i >= xml_.size()) {
      stop();
      return false;
    }
    if (xml_[i] == '>') {
      ++i;
      break;
    }
    if (xml_[i] == '/') {
      if (i + 1 < xml_.size() && xml_[i + 1] == '>') {
        selfClosing = true;
        i += 2;
        break;
      }
      stop();
      return false;
    }
    // An attribute needs white space before it.
    if (i == beforeSpace) {
      stop();
      return false;
    }
    const std::size_t attributeStart = i;
    while (i < xml_.size() && !endsName(xml_[i])) ++i;
    const std::string_view attributeName = xml_.substr(attributeStart, i - attributeStart);
    while (i < xml_.size() && isXmlSpace(xml_[i])) ++i;
    if (attributeName.empty() || i >= xml_.size() || xml_[i] != '=') {
      stop();
      return false;
    }
    ++i;
    while (i < xml_.size() && isXmlSpace(xml_[i])) ++i;
    if (i >= xml_.size() || (xml_[i] != '"' && xml_[i] != '\'')) {
      stop();
      return false;
    }
    const char quote = xml_[i];
    const std::size_t valueStart = i + 1;
    // Only the same quote ends the value, so it may hold ">" or the other kind of quote.
    const std::size_t valueEnd = xml_.find(quote, valueStart);
    if (valueEnd == std::string_view::npos) {
      stop();
      return false;
    }
    XmlAttribute attribute;
    attribute.name = attributeName;
    appendXmlDecoded(attribute.value, xml_.substr(valueStart, valueEnd - valueStart), true);
    attributes_.push_back(std::move(attribute));
    i = valueEnd + 1;
  }
  // Checked before the push, so open_ never grows past maxDepth_. An empty element counts too, as
  // it is also pushed.
  if (open_.size() >= maxDepth_) {
    attributes_.clear();
    stop();
    return false;
  }
  pos_ = i;
  open_.push_back(name);
  name_ = name;
  empty_ = selfClosing;
  // The name stays on open_ until next() gives the matching end token from it.
  pendingEmptyEnd_ = selfClosing;
  token_ = Token::StartElement;
  return true;
}

}  // namespace liro::xml
