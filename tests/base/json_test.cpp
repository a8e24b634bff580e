/*
 * Holds the JSON reader and writer to what JavaScript does, mostly by comparing exact text. Input
 * goes through parseJson into a Json value, and stringifyJson turns it back, so several tests
 * cover both directions at once. Refused input surfaces as JsonParseError, whose message and
 * offset are checked too.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json.h"

using liro::Json;

struct NumberCase {
  double value;
  const char* text;
};

TEST(FormatJsNumber, MatchesJavaScriptNumberToString) {
  // The rows sit on both sides of the points where the notation changes: 1e20 is written out but
  // 1e21 gets an exponent, and 0.000001 stays plain while 1e-7 does not. The digits are the
  // shortest that read back to the same double, which is why 0.1 + 0.2 needs seventeen of them.
  const NumberCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123.456, "123.456"},
      {100.0, "100"},
      {2.5e25, "2.5e+25"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(liro::formatJsNumber(c.value), c.text) << c.text;
}

TEST(StringifyJson, CompactAndPrettyMatchJsonStringify) {
  // The raw literal hands the backslashes to the parser untouched, so each escape is decoded on
  // the way in and produced again on the way out. The 2.0 comes back as 2.
  Json value = liro::parseJson(R"({"b":1,"a":[1,2.0,{"x":null}],"e":{},"f":[],"s":"é\u0001\n\"\\","t":true})");
  EXPECT_EQ(liro::stringifyJson(value), R"({"b":1,"a":[1,2,{"x":null}],"e":{},"f":[],"s":"é\u0001\n\"\\","t":true})");
  // Pretty output indents by two spaces a level, while an empty object or array stays on one line
  // as {} or [].
  EXPECT_EQ(liro::stringifyJson(value, true),
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2,\n    {\n      \"x\": null\n    }\n  ],\n  \"e\": {},\n"
            "  \"f\": [],\n  \"s\": \"é\\u0001\\n\\\"\\\\\",\n  \"t\": true\n}");
}

TEST(StringifyJson, KeepsNonAsciiAndLineSeparatorsAsThemselves) {
  // Apart from the quote and the backslash, only characters below 0x20 need an escape. DEL (0x7f)
  // and U+2028 lie above that and pass through.
  Json value = std::string("한국어 😀 \u2028 \x7f");
  EXPECT_EQ(liro::stringifyJson(value), "\"한국어 😀 \u2028 \x7f\"");
}

TEST(StringifyJson, WritesNumbersAsJavaScriptDoes) {
  // Large integers are written as the nearest double. 9007199254740993 is 2^53 + 1, which no
  // double can hold, so it ends in 992, and 2^64 - 1 rounds up to 2^64, printed with JavaScript's
  // shortest digits.
  Json value = Json::array({1e21, 1.5e-7, 1.0, -0.0, 9007199254740993LL, 18446744073709551615ULL});
  EXPECT_EQ(liro::stringifyJson(value), "[1e+21,1.5e-7,1,0,9007199254740992,18446744073709552000]");
}

TEST(StringifyJson, ReplacesBytesThatAreNotUtf8) {
  // The literal is split because "\xffb" would be read as one hex escape. The bytes EF BF BD are
  // U+FFFD in UTF-8.
  Json value = std::string("a\xff" "b");
  EXPECT_EQ(liro::stringifyJson(value), "\"a\xEF\xBF\xBD" "b\"");
}

// Every character that is escaped or replaced, at every place in a run of plain text: the writer
// copies plain text sixteen and eight bytes at a time, so each place meets a different part of
// that copy (a first block, a second one, the eight-byte step, the last bytes one by one).
TEST(StringifyJson, EscapesEachCharacterWhereverItStands) {
  struct Case {
    std::string raw, written;
  };
  // Broken sequences are replaced byte by byte: the cut two-byte sequence yields two replacement
  // characters, and the encoded surrogate yields three.
  const Case cases[] = {
      {"\"", "\\\""},       {"\\", "\\\\"},     {"\n", "\\n"},   {"\t", "\\t"},
      {"\b", "\\b"},         {"\x01", "\\u0001"}, {"\x1f", "\\u001f"}, {"\x7f", "\x7f"},
      {" ", " "},             {"~", "~"},             {"\xff", "\xEF\xBF\xBD"},
      {"\xe2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"é", "é"},             {"한", "한"},           {"😀", "😀"},
  };
  for (const auto& c : cases) {
    // The filler always adds up to 40 bytes. With a one-byte character the text is 41 long, that
    // is 16 + 16 + 8 + 1, so the character passes through each of those steps.
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string before(at, 'x'), after(40 - at, 'y');
      EXPECT_EQ(liro::quoteJsonString(before + c.raw + after), "\"" + before + c.written + after + "\"")
          << c.written << " at " << at;
    }
  }
  EXPECT_EQ(liro::quoteJsonString(""), "\"\"");
}

TEST(ParseJson, DuplicateMembersKeepFirstPositionAndLastValue) {
  Json small = liro::parseJson(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(liro::stringifyJson(small), R"({"a":3,"b":2})");
  // The same rule on a larger object: 41 members are written and 40 must remain. The repeated k3
  // stays at index 3, but its number gives way to a string.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k3\":\"last\"}";
  Json parsed = liro::parseJson(big);
  EXPECT_EQ(parsed.size(), 40u);
  EXPECT_EQ(parsed.begin().key(), "k0");
  auto it = parsed.begin();
  std::advance(it, 3);
  EXPECT_EQ(it.key(), "k3");
  EXPECT_EQ(it.value(), "last");
}

TEST(ParseJson, RefusesBadInputWithAClearMessage) {
  // One row per kind of fault: cut short, empty, trailing comma, missing colon, invalid UTF-8,
  // incomplete literal and text after the value.
  const char* bad[] = {"{", "", "[1,]", "{\"a\" 1}", "\"\xff\"", "nul", "[1] x"};
  for (const char* text : bad) {
    EXPECT_THROW(liro::parseJson(text), liro::JsonParseError) << text;
  }
  try {
    liro::parseJson("{");
    FAIL();
  } catch (const liro::JsonParseError& e) {
    // The bracketed exception label must not appear in the message, though the words "parse error"
    // must.
    EXPECT_EQ(std::string(e.what()).find("[json.exception"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos);
  }
}

TEST(ParseJson, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* json;
    std::string text;
  } cases[] = {
      {R"("\ud800")", fffd},
      {R"("a\uDFFFb")", "a" + fffd + "b"},
      {R"("\udc00\ud800")", fffd + fffd},                   // the wrong order is no pair
      {R"("\ud800\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},  // a lone high, then a pair
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},             // a pair stays one character
      {R"("\\ud800")", "\\ud800"},                           // an escaped backslash, then text
      {R"("\ud800\\udc00")", fffd + "\\udc00"},
      {R"("\ud800\n")", fffd + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(liro::parseJson(c.json), Json(c.text)) << c.json;
  }
  // In member names too, and a broken text still fails where it is broken.
  EXPECT_EQ(liro::parseJson(R"({"\udbff":1})").begin().key(), fffd);
  // Returns 0 when nothing is thrown. The check for an offset above 0 therefore has to come first,
  // or two successful parses would compare as equal.
  auto errorOffset = [](const char* json) -> std::size_t {
    try {
      liro::parseJson(json);
    } catch (const liro::JsonParseError& e) {
      return e.offset();
    }
    return 0;
  };
  EXPECT_GT(errorOffset(R"(["abcdef", x])"), 0u);
  EXPECT_EQ(errorOffset(R"(["\ud800", x])"), errorOffset(R"(["abcdef", x])"));
}

TEST(ParseJson, BoundsNestingWithoutOverflowingTheStack) {
  // The brackets are balanced, so depth is the only reason to refuse this text.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  try {
    liro::parseJson(deep);
    FAIL() << "deep nesting accepted";
  } catch (const liro::JsonParseError& e) {
    EXPECT_NE(std::string(e.what()).find("nesting exceeds 1000 levels"), std::string::npos);
  }
  // 900 levels stay below the bound of 1000 and must be accepted. The exact edge is not tested.
  std::string fine(900, '[');
  fine += std::string(900, ']');
  EXPECT_NO_THROW(liro::parseJson(fine));
}

TEST(ParseJson, RefusesTextOverTheSizeLimit) {
  liro::JsonParseLimits limits;
  // The text is valid JSON of 15 bytes, so only the size limit can refuse it.
  limits.maxBytes = 10;
  EXPECT_THROW(liro::parseJson("[1,2,3,4,5,6,7]", limits), liro::JsonParseError);
}

TEST(JsonValueTests, NumbersAndMembers) {
  // n is written as 1.0 on purpose: numberEquals has to match it with the integer 1.
  Json object = liro::parseJson(R"({"n":1.0,"s":"","t":"x"})");
  EXPECT_TRUE(liro::numberEquals(object["n"], 1));
  EXPECT_FALSE(liro::isNonEmptyString(object["s"]));
  EXPECT_TRUE(liro::isNonEmptyString(object["t"]));
  EXPECT_EQ(liro::member(object, "missing"), nullptr);
  // A NaN is held as a double and still must not count as a number.
  EXPECT_FALSE(liro::isNumber(Json(std::numeric_limits<double>::quiet_NaN())));
}
