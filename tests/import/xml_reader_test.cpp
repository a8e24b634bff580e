/*
 * Feeds short XML strings to XmlReader and compares what it reports with expected results. The
 * helper tokens() drives a reader to its end and renders the token stream as one string, so a
 * table row needs just an input and an expected text. The other tests call the reader directly for
 * what that string hides, such as prefixes, repeated attributes and depth. Many expectations rest
 * on one rule: elements still open when reading finishes get their end tokens before End.
 */
#include "import/xml_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace liro::xml {
namespace {

// The tokens as text: "<name a=v>" (with "/" before ">" for an empty element), "</name>",
// "'text'"; "!" at the end when the reading stopped early.
std::string tokens(std::string_view xml, std::size_t maxDepth = XmlReader::kDefaultMaxDepth) {
  XmlReader reader(xml, maxDepth);
  std::string out;
  for (XmlReader::Token token = reader.next(); token != XmlReader::Token::End; token = reader.next()) {
    if (token == XmlReader::Token::StartElement) {
      out += "<" + std::string(reader.name());
      for (const auto& attribute : reader.attributes()) out += " " + std::string(attribute.name) + "=" + attribute.value;
      // An empty element produces an end token as well, so "<a/>" is rendered as "<a/></a>".
      out += reader.isEmptyElement() ? "/>" : ">";
    } else if (token == XmlReader::Token::EndElement) {
      out += "</" + std::string(reader.name()) + ">";
    } else {
      out += "'" + reader.text() + "'";
    }
  }
  if (reader.stoppedEarly()) out += "!";
  EXPECT_EQ(reader.next(), XmlReader::Token::End);  // and so on, every time after
  return out;
}

TEST(XmlReader, Tokens) {
  struct Case {
    const char* what;
    std::string xml;
    std::string tokens;
  };
  // In attribute values &#10; keeps its newline, while a literal tab or line break becomes a
  // space, a CR LF pair giving one. CDATA is a token of its own and is not merged with the text
  // around it. A numeric reference to a disallowed character becomes U+FFFD, the bytes EF BF BD,
  // whereas an unknown or badly formed one, such as &#X43; with its capital X, stays as written.
  const Case cases[] = {
      {"elements, attributes in either quotes, empty elements",
       "<?xml version=\"1.0\"?>\n<w:p a=\"1\" w:b = 'two'><w:r/><x></x></w:p>",
       "'\n'<w:p a=1 w:b=two><w:r/></w:r><x></x></w:p>"},
      {"predefined entities and character references",
       "<t>&lt;&gt;&amp;&quot;&apos; &#65;&#x42;&#X43; &#x1F600; &amp;lt;</t>",
       "<t>'<>&\"' AB&#X43; \xF0\x9F\x98\x80 &lt;'</t>"},
      {"references to characters XML does not allow", "<t>&#0;&#xD800;&#x110000;&#99999999999999999999;</t>",
       "<t>'\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD'</t>"},
      {"unknown references and lone ampersands stay", "<t>&nbsp; a & b &#; &#xZZ; &this-is-far-too-long-to-be-a-name-at-all;</t>",
       "<t>'&nbsp; a & b &#; &#xZZ; &this-is-far-too-long-to-be-a-name-at-all;'</t>"},
      {"attribute values: references decoded, white space characters as spaces",
       "<a v=\"x&amp;y&#10;\tz\r\nw\"/>", "<a v=x&y\n z w/></a>"},
      {"line ends in text", "<t>a\r\nb\rc\n</t>", "<t>'a\nb\nc\n'</t>"},
      {"CDATA taken as it stands", "<t>a<![CDATA[<b>&amp;]]>c</t>", "<t>'a''<b>&amp;''c'</t>"},
      {"comments, processing instructions and the document type are skipped",
       "<!DOCTYPE d [<!ENTITY e \"boom\"> <!-- ] > -->]><!-- c --><d><?pi x?>&e;</d>", "<d>'&e;'</d>"},
      {"a byte order mark is not text", "\xEF\xBB\xBF<a/>", "<a/></a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tokens(c.xml), c.tokens);
  }
}

TEST(XmlReader, NamesAndAttributes) {
  // The element has no end tag, so the test can also check the end token supplied when the text
  // runs out.
  XmlReader reader("<w:p w:val=\"1\" w:val=\"2\" plain=\"3\">");
  ASSERT_EQ(reader.next(), XmlReader::Token::StartElement);
  EXPECT_EQ(reader.name(), "w:p");
  EXPECT_EQ(reader.prefix(), "w");
  EXPECT_EQ(reader.localName(), "p");
  ASSERT_NE(reader.attribute("w:val"), nullptr);
  EXPECT_EQ(*reader.attribute("w:val"), "1");  // the first of a repeated name
  // Lookup goes by the full name, prefix included.
  EXPECT_EQ(reader.attribute("val"), nullptr);
  EXPECT_EQ(reader.depth(), 1u);
  ASSERT_EQ(reader.next(), XmlReader::Token::EndElement);  // closed at the end of the text
  EXPECT_EQ(reader.localName(), "p");
  EXPECT_EQ(reader.prefix(), "w");
  EXPECT_EQ(reader.next(), XmlReader::Token::End);
}

TEST(XmlReader, MalformedInputEndsTheReadingWithWhatWasRead) {
  struct Case {
    const char* what;
    std::string xml;
    std::string tokens;
  };
  // A faulty tag produces no token, even when its first attribute was well formed. Text before it
  // is still delivered, open elements are closed innermost first, and the "!" follows. The last
  // row differs: input that merely runs out with elements open does not count as stopped early.
  const Case cases[] = {
      {"a tag that does not end", "<a><b>text</b><c x=\"1\"", "<a><b>'text'</b></a>!"},
      {"an end tag that closes nothing open", "<a><b></a><c/>", "<a><b></b></a>!"},
      {"an end tag with no element open", "</a><b/>", "!"},
      {"an unquoted attribute", "<a><b x=1>t</b></a>", "<a></a>!"},
      {"attributes without space between them", "<a x=\"1\"y=\"2\"/>", "!"},
      {"an attribute without a value", "<a><b x/></a>", "<a></a>!"},
      {"an empty name", "<a>< b/></a>", "<a></a>!"},
      {"a comment that does not end", "<a>x<!-- y", "<a>'x'</a>!"},
      {"CDATA that does not end", "<a><![CDATA[y", "<a></a>!"},
      {"a document type that does not end", "<!DOCTYPE [ <a/>", "!"},
      {"a lone < at the end", "<a>t<", "<a>'t'</a>!"},
      {"text that ends open", "<a><b>never closed", "<a><b>'never closed'</b></a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tokens(c.xml), c.tokens);
  }
}

TEST(XmlReader, DepthIsBounded) {
  std::string xml;
  for (int i = 0; i < 100'000; ++i) xml += "<d>";
  XmlReader reader(xml, 50);
  std::size_t starts = 0;
  std::size_t ends = 0;
  std::size_t deepest = 0;
  for (XmlReader::Token token = reader.next(); token != XmlReader::Token::End; token = reader.next()) {
    if (token == XmlReader::Token::StartElement) ++starts;
    if (token == XmlReader::Token::EndElement) ++ends;
    deepest = std::max(deepest, reader.depth());
  }
  // The 51st start tag exceeds the bound and ends the reading, but the 50 open elements are still
  // closed, so starts and ends match.
  EXPECT_EQ(starts, 50u);
  EXPECT_EQ(ends, 50u);
  EXPECT_EQ(deepest, 50u);
  EXPECT_TRUE(reader.stoppedEarly());
  // Within the bound nothing stops.
  EXPECT_EQ(tokens("<a><b><c/></b></a>", 3), "<a><b><c/></c></b></a>");
  // The element c would be the third level, and being empty does not exempt it.
  EXPECT_EQ(tokens("<a><b><c/></b></a>", 2), "<a><b></b></a>!");
}

}  // namespace
}  // namespace liro::xml
