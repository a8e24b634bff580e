/*
 * Checks cell addresses, the tokenizer and the parser that turn grid formula text into a tree.
 * Text passes through tokenizeFormula into a FormulaParser, and formulaTreeToJson writes the
 * resulting tree as one string, which lets the tests compare whole trees at once. Bad input is
 * reported by throwing JsonGridFormulaError, and failureOf turns that into a code and a message to
 * compare. The last tests feed in very long and very deep formulas to hold the nesting limit and
 * the handling of big trees in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "grid/formula.h"

using liro::FormulaTokenKind;
using liro::JsonGridFormulaError;

namespace {

// Gives the whole tree as compact JSON, so expected strings must match in key order and spacing as
// well as in shape. A parse failure is not caught here and reaches the caller.
std::string parsed(const std::string& formula) { return liro::formulaTreeToJson(liro::parseFormula(formula)); }

// The two parts of an error that the tests compare: the code for programs and the message for
// people.
struct Failure {
  std::string code;
  std::string message;
};

// Runs the action and returns the error it threw. If nothing is thrown, the code is "(none)",
// which matches no expected code, so a missing failure shows up in the caller's comparison.
// Exceptions of other types pass through and fail the test.
template <typename F>
Failure failureOf(F&& action) {
  try {
    action();
  } catch (const JsonGridFormulaError& e) {
    EXPECT_EQ(e.name(), "JsonGridFormulaError");
    return {e.code(), e.message()};
  }
  return {"(none)", "(no failure)"};
}

}  // namespace

// ---- addresses ---------------------------------------------------------------------------------

TEST(CellAddress, ColumnLettersAndTheirInverse) {
  // Column letters count in base 26 without a zero digit, so the length grows right after a run of
  // Z: 702 is 26*26+26, ZZ, and 703 is 26*26+26+1, AAA. Zero and negative columns have no letters
  // and give an empty string.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {18278, "ZZZ"},
      {0, ""},  {-5, ""}};
  for (const auto& [column, letters] : cases) {
    EXPECT_EQ(liro::columnLetters(column), letters) << column;
    // The way back is tried only for real columns, because an empty string plus "1" is not an
    // address.
    if (column > 0) {
      EXPECT_EQ(liro::parseCellAddress(letters + "1").column, static_cast<std::uint64_t>(column));
    }
  }
}

// Normalising trims white space and raises the letters to upper case; parsing accepts the same
// loose form. AA10 is column 26+1 = 27, counted from one.
TEST(CellAddress, NormalisesAndParses) {
  EXPECT_EQ(liro::normalizeCellAddress(" aa10 "), "AA10");
  auto position = liro::parseCellAddress(" aa10 ");
  EXPECT_EQ(position.column, 27u);
  EXPECT_EQ(position.row, 10u);
  EXPECT_FALSE(position.overflow);
  EXPECT_EQ(liro::normalizeCellAddress("\xC2\xA0" "b2\t"), "B2");  // no-break space is white space
}

// A row may not be zero or start with a zero, and only plain ASCII letters followed by digits
// count, so dollar signs and Ä are refused.
TEST(CellAddress, RefusesMalformedAddressesNamingTheTextAsGiven) {
  for (const std::string bad : {"A0", "1A", "A", "12", "", " a01 ", "A1B", "$A$1", "A-1", "Ä1"}) {
    Failure f = failureOf([&] { liro::normalizeCellAddress(bad); });
    EXPECT_EQ(f.code, "invalid_cell_address") << bad;
    // The message repeats the input untouched, so " a01 " keeps its spaces even though trimming
    // happens for valid addresses.
    EXPECT_EQ(f.message, "Invalid cell address: " + bad);
    EXPECT_EQ(failureOf([&] { liro::parseCellAddress(bad); }).code, "invalid_cell_address");
  }
}

// Normalising works on an address of any length, but the numbers here do not fit in 64 bits.
// Parsing then sets the overflow flag and does not throw, so callers must check it before they use
// row or column.
TEST(CellAddress, HugeAddressesAreValidAndSaturate) {
  std::string address = std::string(30, 'Z') + "99999999999999999999999";
  EXPECT_EQ(liro::normalizeCellAddress(address), address);
  EXPECT_TRUE(liro::parseCellAddress(address).overflow);
  EXPECT_FALSE(liro::parseCellAddress("XFD1048576").overflow);
}

// Rows decide first and columns second, both by value: A9 comes before A10 and Z1 before AA1,
// which a plain text comparison would get wrong.
TEST(CellAddress, RowMajorComparisonIsExactForAnyLength) {
  EXPECT_LT(liro::compareCellAddresses("B1", "A2"), 0);
  EXPECT_LT(liro::compareCellAddresses("Z1", "AA1"), 0);
  EXPECT_LT(liro::compareCellAddresses("A9", "A10"), 0);
  EXPECT_EQ(liro::compareCellAddresses("C3", "C3"), 0);
  // These rows differ only in their last digit and are too large for 64 bits, so comparing
  // saturated numbers would call them equal.
  EXPECT_GT(liro::compareCellAddresses("A100000000000000000000001", "A100000000000000000000000"), 0);
  EXPECT_LT(liro::compareCellAddresses(std::string(20, 'Z') + "1", std::string(21, 'A') + "1"), 0);
}

// The corners may come in any order and any letter case. The list always runs left to right, then
// down, so B3 to A1 gives the same six cells as A1 to B3.
TEST(ExpandRange, ListsRowByRowFromEitherCorner) {
  using V = std::vector<std::string>;
  EXPECT_EQ(liro::expandRange("B3", "A1"), (V{"A1", "B1", "A2", "B2", "A3", "B3"}));
  EXPECT_EQ(liro::expandRange("A1", "B3"), (V{"A1", "B1", "A2", "B2", "A3", "B3"}));
  EXPECT_EQ(liro::expandRange("C5", "C5"), (V{"C5"}));
  EXPECT_EQ(liro::expandRange("y1", "ab1"), (V{"Y1", "Z1", "AA1", "AB1"}));
}

// The limit counts cells and is inclusive: 1,000,000 rows of one column pass and one more fails.
TEST(ExpandRange, RefusesRangesBeyondTheLimit) {
  Failure f = failureOf([] { liro::expandRange("A1", "ZZZ999999"); });
  EXPECT_EQ(f.code, "range_too_large");
  EXPECT_EQ(f.message, "Range A1:ZZZ999999 is larger than the limit of 1,000,000 cells");
  EXPECT_EQ(liro::expandRange("A1", "A1000000").size(), 1000000u);
  EXPECT_EQ(failureOf([] { liro::expandRange("A1", "A1000001"); }).code, "range_too_large");
  // The optional third argument replaces the limit; A1 to B3 holds 2*3 = 6 cells, one more than 5.
  EXPECT_EQ(failureOf([] { liro::expandRange("A1", "B3", 5); }).code, "range_too_large");
  // A corner that overflows has no usable cell count, so it shares the code but gets a message of
  // its own.
  Failure far = failureOf([] { liro::expandRange("A1", "A99999999999999999999999"); });
  EXPECT_EQ(far.code, "range_too_large");
  EXPECT_EQ(far.message, "Range A1:A99999999999999999999999 reaches beyond the largest supported cell address");
  EXPECT_EQ(failureOf([] { liro::expandRange("A0", "B2"); }).code, "invalid_cell_address");
}

// ---- tokenizer ---------------------------------------------------------------------------------

TEST(Tokenizer, ProducesKindsValuesAndOffsets) {
  // Identifiers come out in upper case and text without its quotes and escapes, while offsets
  // still point into the source. The text literal starts at 21 and takes six source characters, so
  // the end token sits at 27 although the value has only three.
  auto tokens = liro::tokenizeFormula("SUM(a1:B2) >= 1.5% , \"x\\\"y\"");
  std::vector<std::tuple<FormulaTokenKind, std::string, std::size_t>> expected = {
      {FormulaTokenKind::Identifier, "SUM", 0}, {FormulaTokenKind::LeftParen, "(", 3},
      {FormulaTokenKind::Identifier, "A1", 4},  {FormulaTokenKind::Colon, ":", 6},
      {FormulaTokenKind::Identifier, "B2", 7},  {FormulaTokenKind::RightParen, ")", 9},
      {FormulaTokenKind::Comparison, ">=", 11}, {FormulaTokenKind::Number, "1.5", 14},
      {FormulaTokenKind::Percent, "%", 17},     {FormulaTokenKind::Comma, ",", 19},
      {FormulaTokenKind::String, "x\"y", 21},   {FormulaTokenKind::Eof, "", 27},
  };
  // Must stop the test on a mismatch, because the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(tokens.size(), expected.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].kind, std::get<0>(expected[i])) << i;
    EXPECT_EQ(tokens[i].value, std::get<1>(expected[i])) << i;
    EXPECT_EQ(tokens[i].offset, std::get<2>(expected[i])) << i;
  }
}

// The offsets add up as follows: quote 0, 가 1, 😀 2 and 3, quote 4, space 5, plus sign 6, digit 7,
// end 8. Counted in UTF-8 bytes, the plus sign would be at 11.
TEST(Tokenizer, OffsetsCountUtf16CodeUnits) {
  // "가" is one code unit, "😀" two, the no-break space one (and skipped).
  auto tokens = liro::tokenizeFormula("\"가😀\"\xC2\xA0+1");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].value, "가😀");
  EXPECT_EQ(tokens[1].offset, 6u);
  EXPECT_EQ(tokens[2].offset, 7u);
  EXPECT_EQ(tokens[3].offset, 8u);
  // Even empty text gives the end token, so a parser always has something to look at.
  EXPECT_EQ(liro::tokenizeFormula("").size(), 1u);
}

// A backslash stands for whatever character follows it, so \n gives the letter n and not a line
// break. The last case makes sure a character of several bytes is kept whole.
TEST(Tokenizer, EscapesInTextLiterals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("a\"b")", "a\"b"}, {R"("a\\b")", "a\\b"}, {R"("a\nb")", "anb"}, {R"("")", ""}, {R"("\가")", "가"}};
  for (const auto& [text, value] : cases) {
    auto tokens = liro::tokenizeFormula(text);
    ASSERT_EQ(tokens.size(), 2u) << text;
    EXPECT_EQ(tokens[0].kind, FormulaTokenKind::String);
    EXPECT_EQ(tokens[0].value, value) << text;
  }
}

TEST(Tokenizer, Failures) {
  // A backslash before the last quote escapes it, which leaves the literal open, and so does a
  // backslash at the very end. Digits and dots are gathered first and judged together, so 1.2.3 is
  // named as a whole. Unsupported characters are named whole as well, not by their first byte.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"\"abc", "unterminated_string", "String literal is missing a closing quote"},
      {R"("abc\")", "unterminated_string", "String literal is missing a closing quote"},
      {R"("abc\)", "unterminated_string", "String literal is missing a closing quote"},
      {"1.2.3", "invalid_number", "Invalid number literal: 1.2.3"},
      {".", "invalid_number", "Invalid number literal: ."},
      {"1..", "invalid_number", "Invalid number literal: 1.."},
      {"2^3", "unsupported_token", "Unsupported formula token: ^"},
      {"\"a\"&\"b\"", "unsupported_token", "Unsupported formula token: &"},
      {"$A$1", "unsupported_token", "Unsupported formula token: $"},
      {"1;2", "unsupported_token", "Unsupported formula token: ;"},
      {"'x'", "unsupported_token", "Unsupported formula token: '"},
      {"[1]", "unsupported_token", "Unsupported formula token: ["},
      {"가1", "unsupported_token", "Unsupported formula token: 가"},
      {"1+😀", "unsupported_token", "Unsupported formula token: 😀"},
  };
  for (const auto& c : cases) {
    const std::string& text = std::get<0>(c);
    Failure f = failureOf([&] { liro::tokenizeFormula(text); });
    EXPECT_EQ(f.code, std::get<1>(c)) << text;
    EXPECT_EQ(f.message, std::get<2>(c)) << text;
  }
}

// ---- parser ------------------------------------------------------------------------------------

TEST(Parser, TreesFollowPrecedenceAndAssociativity) {
  // Percent binds tighter than a sign, and a sign tighter than multiplication: -50% is minus
  // (50%), and -2*3 is (-2)*3. Equal operators group to the left, so 10-4-3 is (10-4)-3. An
  // identifier before a parenthesis is a function even if it looks like a cell, as in A1(2).
  // Ranges keep their corners in the order written. The 400 nines overflow to infinity, which JSON
  // cannot express, so null is written.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=1+2*3",
       R"({"type":"binary","operator":"+","left":{"type":"number","value":1},"right":{"type":"binary","operator":"*","left":{"type":"number","value":2},"right":{"type":"number","value":3}}})"},
      {"=(1+2)*3",
       R"({"type":"binary","operator":"*","left":{"type":"binary","operator":"+","left":{"type":"number","value":1},"right":{"type":"number","value":2}},"right":{"type":"number","value":3}})"},
      {"=10-4-3",
       R"({"type":"binary","operator":"-","left":{"type":"binary","operator":"-","left":{"type":"number","value":10},"right":{"type":"number","value":4}},"right":{"type":"number","value":3}})"},
      {"=8/4/2",
       R"({"type":"binary","operator":"/","left":{"type":"binary","operator":"/","left":{"type":"number","value":8},"right":{"type":"number","value":4}},"right":{"type":"number","value":2}})"},
      {"=-50%", R"({"type":"unary","operator":"-","argument":{"type":"percent","argument":{"type":"number","value":50}}})"},
      {"=50%%", R"({"type":"percent","argument":{"type":"percent","argument":{"type":"number","value":50}}})"},
      {"=(1+2)%",
       R"({"type":"percent","argument":{"type":"binary","operator":"+","left":{"type":"number","value":1},"right":{"type":"number","value":2}}})"},
      {"=-2*3",
       R"({"type":"binary","operator":"*","left":{"type":"unary","operator":"-","argument":{"type":"number","value":2}},"right":{"type":"number","value":3}})"},
      {"=2*-3",
       R"({"type":"binary","operator":"*","left":{"type":"number","value":2},"right":{"type":"unary","operator":"-","argument":{"type":"number","value":3}}})"},
      {"=--1", R"({"type":"unary","operator":"-","argument":{"type":"unary","operator":"-","argument":{"type":"number","value":1}}})"},
      {"=+A1", R"({"type":"unary","operator":"+","argument":{"type":"cell","address":"A1"}})"},
      {"=(1<2)=TRUE",
       R"({"type":"comparison","operator":"=","left":{"type":"comparison","operator":"<","left":{"type":"number","value":1},"right":{"type":"number","value":2}},"right":{"type":"boolean","value":true}})"},
      {"=1+1<>3-1",
       R"({"type":"comparison","operator":"<>","left":{"type":"binary","operator":"+","left":{"type":"number","value":1},"right":{"type":"number","value":1}},"right":{"type":"binary","operator":"-","left":{"type":"number","value":3},"right":{"type":"number","value":1}}})"},
      {"=A1:B2", R"({"type":"range","start":"A1","end":"B2"})"},
      {"=A1 : B2", R"({"type":"range","start":"A1","end":"B2"})"},
      {"=b3:a1", R"({"type":"range","start":"B3","end":"A1"})"},
      {"=SUM()", R"({"type":"function","name":"SUM","args":[]})"},
      {"=TRUE()", R"({"type":"function","name":"TRUE","args":[]})"},
      {"=A1(2)", R"({"type":"function","name":"A1","args":[{"type":"number","value":2}]})"},
      {"=true", R"({"type":"boolean","value":true})"},
      {"=False", R"({"type":"boolean","value":false})"},
      {"= 1", R"({"type":"number","value":1})"},
      {"=.5", R"({"type":"number","value":0.5})"},
      {"=5.", R"({"type":"number","value":5})"},
      {"=007", R"({"type":"number","value":7})"},
      {"=1=1", R"({"type":"comparison","operator":"=","left":{"type":"number","value":1},"right":{"type":"number","value":1}})"},
      {"=\"He said \\\"hi\\\"\"", R"({"type":"string","value":"He said \"hi\""})"},
      {"=IF(A1>=10,\"big\",B2:C3)",
       R"({"type":"function","name":"IF","args":[{"type":"comparison","operator":">=","left":{"type":"cell","address":"A1"},"right":{"type":"number","value":10}},{"type":"string","value":"big"},{"type":"range","start":"B2","end":"C3"}]})"},
      {"=" + std::string(400, '9'), R"({"type":"number","value":null})"},
  };
  for (const auto& [formula, json] : cases) {
    // Catching here reports the failing formula and lets the remaining rows run.
    try {
      EXPECT_EQ(parsed(formula), json) << formula;
    } catch (const JsonGridFormulaError& e) {
      ADD_FAILURE() << formula << ": " << e.message();
    }
  }
}

// The equals sign is optional, and space around it, around arguments and at the ends makes no
// difference to the tree.
TEST(Parser, LowerCaseWithoutEqualsSignParsesLikeTheCanonicalForm) {
  EXPECT_EQ(parsed("sum(a1:b2)"), parsed("=SUM(A1:B2)"));
  EXPECT_EQ(parsed("  =  round( a1 , 2 )  "), parsed("=ROUND(A1,2)"));
}

// Literals too large for a double become infinity and those too small become zero; neither is an
// error.
TEST(Parser, NumberLiteralsAreDoubles) {
  liro::FormulaTree tree = liro::parseFormula("=0.1");
  EXPECT_EQ(tree.rootNode().number, 0.1);
  EXPECT_TRUE(std::isinf(liro::parseFormula("=" + std::string(400, '9')).rootNode().number));
  EXPECT_EQ(liro::parseFormula("=0." + std::string(400, '0') + "1").rootNode().number, 0.0);
}

TEST(Parser, Failures) {
  // Comparisons do not chain, so the second < in 1<2<3 is left over. There is no exponent form:
  // 1e3 reads as the number 1 followed by the name E3. A bare name that is not TRUE or FALSE must
  // be a cell address, so FOO fails as one. Messages show a token's value, or its kind where the
  // value is empty, as for "" and the end.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"=", "empty_formula", "Formula is empty"},
      {"  =  ", "empty_formula", "Formula is empty"},
      {"", "empty_formula", "Formula is empty"},
      {"=1<2<3", "unexpected_token", "Unexpected token: <"},
      {"=SUM(1,)", "unexpected_token", "Unexpected token: )"},
      {"=SUM(1,,2)", "unexpected_token", "Unexpected token: ,"},
      {"=SUM(1", "unexpected_token", "Expected rightParen, got eof"},
      {"=(1+2", "unexpected_token", "Expected rightParen, got eof"},
      {"=(1+2 3)", "unexpected_token", "Expected rightParen, got number"},
      {"=1+", "unexpected_token", "Unexpected token: eof"},
      {"=1 2", "unexpected_token", "Unexpected token: 2"},
      {"=1 \"\"", "unexpected_token", "Unexpected token: string"},
      {"=)", "unexpected_token", "Unexpected token: )"},
      {"==1", "unexpected_token", "Unexpected token: ="},
      {"=*2", "unexpected_token", "Unexpected token: *"},
      {"=A1:5", "unexpected_token", "Expected identifier, got number"},
      {"=A1:", "unexpected_token", "Expected identifier, got eof"},
      {"=1e3", "unexpected_token", "Unexpected token: E3"},
      {"=FOO", "invalid_cell_address", "Invalid cell address: FOO"},
      {"=A0", "invalid_cell_address", "Invalid cell address: A0"},
      {"=a1:b0", "invalid_cell_address", "Invalid cell address: B0"},
      {"=_x1", "invalid_cell_address", "Invalid cell address: _X1"},
      {"=$A$1", "unsupported_token", "Unsupported formula token: $"},
      {"=1.2.3", "invalid_number", "Invalid number literal: 1.2.3"},
      {"=\"open", "unterminated_string", "String literal is missing a closing quote"},
      {"=\"open\\\"", "unterminated_string", "String literal is missing a closing quote"},
  };
  for (const auto& c : cases) {
    const std::string& formula = std::get<0>(c);
    Failure f = failureOf([&] { liro::parseFormula(formula); });
    EXPECT_EQ(f.code, std::get<1>(c)) << formula;
    EXPECT_EQ(f.message, std::get<2>(c)) << formula;
  }
}

// Steps through one parser by hand. The calls share its position, so their order matters: each one
// starts where the last successful one stopped.
TEST(Parser, ParserMethodsWorkOnTheirOwn) {
  liro::FormulaParser parser(liro::tokenizeFormula("1 + 2"));
  EXPECT_EQ(parser.peek().kind, FormulaTokenKind::Number);
  EXPECT_FALSE(parser.match(FormulaTokenKind::Operator));
  EXPECT_EQ(parser.peek().value, "1");  // match without a hit does not advance
  EXPECT_EQ(parser.consume(FormulaTokenKind::Number).value, "1");
  EXPECT_TRUE(parser.match(FormulaTokenKind::Operator));
  // A consume that fails must leave the token in place, since parsePrimary reads the same 2 just
  // below.
  Failure f = failureOf([&] { parser.consume(FormulaTokenKind::String); });
  EXPECT_EQ(f.message, "Expected string, got number");
  std::uint32_t node = parser.parsePrimary();
  // Passing a node index writes only the part of the tree below that node.
  EXPECT_EQ(liro::formulaTreeToJson(parser.tree(), node), R"({"type":"number","value":2})");
  EXPECT_EQ(parser.peek().kind, FormulaTokenKind::Eof);
  EXPECT_FALSE(parser.match(FormulaTokenKind::Number));
  EXPECT_TRUE(parser.match(FormulaTokenKind::Eof));
  EXPECT_EQ(parser.peek().kind, FormulaTokenKind::Eof);  // never moves past the end
}

// ---- pathological input ------------------------------------------------------------------------

TEST(Parser, PathologicalFormulasEndCleanly) {
  // Parentheses, calls and signs count toward the nesting limit, so these three must be refused
  // before the depth can exhaust the stack.
  std::string nestedParens = "=" + std::string(10000, '(') + "1" + std::string(10000, ')');
  std::string nestedCalls;
  for (int i = 0; i < 5000; ++i) nestedCalls += "SUM(";
  nestedCalls += "1" + std::string(5000, ')');
  std::string manySigns = "=" + std::string(100000, '-') + "1";
  // Adds up to 524,287 additions. They count as no nesting in the source, yet each one puts the
  // tree so far on its left side, so the tree itself becomes that deep.
  std::string longSum = "=1";
  while (longSum.size() < 1024 * 1024) longSum += "+1";
  std::string longArgs = "=SUM(1";
  while (longArgs.size() < 256 * 1024) longArgs += ",1";
  longArgs += ")";
  std::string longText = "=\"" + std::string(1024 * 1024, 'x') + "\"";
  std::string manyPercents = "=1" + std::string(100000, '%');

  struct Case {
    std::string name;
    std::string formula;
    std::string code;  // empty when it parses
  };
  // Chains of additions or percent signs may be any length here, since only true nesting is
  // limited. The huge range parses because its cells are not listed at this stage. The formula
  // itself takes one level, so 255 parentheses reach the limit of 256 and 256 go over it.
  const std::vector<Case> cases = {
      {"10,000 nested parentheses", nestedParens, "formula_too_deep"},
      {"5,000 nested calls", nestedCalls, "formula_too_deep"},
      {"100,000 signs", manySigns, "formula_too_deep"},
      {"1 MB of additions", longSum, ""},
      {"256 kB argument list", longArgs, ""},
      {"1 MB text literal", longText, ""},
      {"100,000 percent signs", manyPercents, ""},
      {"huge range", "=SUM(A1:ZZZ999999)", ""},
      {"256 nested parentheses", "=" + std::string(255, '(') + "1" + std::string(255, ')'), ""},
      {"257 nested parentheses", "=" + std::string(256, '(') + "1" + std::string(256, ')'), "formula_too_deep"},
  };
  for (const auto& c : cases) {
    if (c.code.empty()) {
      liro::FormulaTree tree = liro::parseFormula(c.formula);
      EXPECT_FALSE(tree.nodes.empty()) << c.name;
      // Writing is part of the test: a writer that called itself once per level could run out of
      // stack on the long sum.
      std::string json = liro::formulaTreeToJson(tree);
      EXPECT_EQ(json.front(), '{') << c.name;
      EXPECT_EQ(json.back(), '}') << c.name;
    } else {
      Failure f = failureOf([&] { liro::parseFormula(c.formula); });
      EXPECT_EQ(f.code, c.code) << c.name;
      EXPECT_EQ(f.message, "Formula is nested more than 256 levels deep") << c.name;
    }
  }
}

// Reads the written JSON back to show that it is well formed at depth, not just framed by braces.
TEST(Parser, DeepTreesWriteAsValidJson) {
  std::string formula = "=1";
  for (int i = 0; i < 2000; ++i) formula += "+1";
  std::string json = liro::formulaTreeToJson(liro::parseFormula(formula));
  liro::JsonParseLimits limits;
  // Each addition wraps the tree in one more object, so 2,000 of them nest a little over 2,000
  // levels, and the reader's limit must lie above that.
  limits.maxDepth = 5000;
  liro::Json tree = liro::parseJson(json, limits);
  EXPECT_EQ(tree["type"], "binary");
  // Additions group to the left, so the root's right side is the last 1 of the formula.
  EXPECT_EQ(tree["right"]["value"], 1);
}
