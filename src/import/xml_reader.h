// A small streaming XML tokenizer for the parts of office packages: start and end tags with their
// prefixed names and attributes, and character data with the predefined entities and character
// references decoded. It reads a text once from left to right and keeps only the names of the
// open elements.
//
// What it leaves out on purpose: comments, processing instructions and the document type
// declaration are skipped, and no entity a document type declares is ever expanded (an unknown
// reference stays as written). Namespaces are not resolved: names are compared as written.
//
// It never fails. Malformed input — a tag that does not end, an end tag that closes no open
// element, an unquoted attribute value, elements nested deeper than the bound — ends the reading
// there, with what was read; the elements still open are then closed by end tokens, so every
// start token is matched by an end token.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace liro::xml {

struct XmlAttribute {
  std::string_view name;  // as written, with its prefix
  std::string value;      // references decoded, white space characters turned into spaces
};

class XmlReader {
 public:
  enum class Token { StartElement, EndElement, Text, End };

  static constexpr std::size_t kDefaultMaxDepth = 256;

  // The text must outlive the reader (names point into it).
  explicit XmlReader(std::string_view xml, std::size_t maxDepth = kDefaultMaxDepth);

  // The next token; End at the end of the text and every time after.
  Token next();
  Token token() const { return token_; }

  // The element's name as written ("w:p"), its prefix ("w") and local part ("p"); start and end
  // tokens only.
  std::string_view name() const { return name_; }
  std::string_view prefix() const;
  std::string_view localName() const;
  // A start tag written as an empty element ("<w:br/>"); its end token follows at once.
  bool isEmptyElement() const { return empty_; }
  // The start tag's attributes, in the order written.
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }
  // The value of the first attribute of that name, or null.
  const std::string* attribute(std::string_view name) const;

  // Character data of a text token, references decoded and line ends as "\n". A CDATA section is
  // a text token of its own; text is not split otherwise.
  const std::string& text() const { return text_; }

  // The number of open elements, counting the one a start token opens.
  std::size_t depth() const { return open_.size(); }
  // The reading stopped before the end of the text at malformed input (or too deep a nesting).
  bool stoppedEarly() const { return stopped_; }

 private:
  bool readMarkup();
  bool readStartTag();
  bool readEndTag();
  void readText();
  void stop();
  bool skipPast(std::string_view terminator);
  bool skipDeclaration();

  std::string_view xml_;
  std::size_t pos_ = 0;
  std::size_t maxDepth_;
  std::vector<std::string_view> open_;
  Token token_ = Token::End;
  std::string_view name_;
  std::vector<XmlAttribute> attributes_;
  std::string text_;
  bool empty_ = false;
  bool pendingEmptyEnd_ = false;
  bool stopped_ = false;
  bool finished_ = false;
};

// Appends the text with the five predefined references (&lt; &gt; &amp; &quot; &apos;) and
// character references (&#NN; &#xHH;) decoded. A reference to a character XML does not allow
// (NUL, a surrogate, beyond U+10FFFF) becomes U+FFFD; any other "&" is kept as written. With
// `attribute`, tabs and line breaks written as such become spaces, as in attribute values;
// otherwise CR LF and CR become "\n".
void appendXmlDecoded(std::string& out, std::string_view raw, bool attribute);

}  // namespace liro::xml
