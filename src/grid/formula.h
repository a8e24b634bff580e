// The formula language of grid cells: A1 cell addresses and their arithmetic, the tokenizer, and
// the parser that turns formula text into a tree of FormulaNodes. Every failure is a
// JsonGridFormulaError whose code becomes the blocked cell's error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace liro {

class JsonGridFormulaError : public LiroError {
 public:
  JsonGridFormulaError(std::string code, std::string message)
      : LiroError("JsonGridFormulaError", std::move(message), std::move(code)) {}
};

// Limits that keep hostile formulas and ranges from exhausting the stack or the memory.
inline constexpr std::size_t kMaxFormulaNesting = 256;           // parentheses, signs and calls
inline constexpr std::uint64_t kMaxRangeAddresses = 1'000'000;   // one range reference

// ---- cell addresses --------------------------------------------------------------------------

// Column and row of an address. Both are exact while they fit in 64 bits; beyond that they
// saturate and `overflow` is set. Such addresses are still valid cells, but a range reaching them
// is refused unless both its corners are that one cell.
struct CellPosition {
  std::uint64_t column = 0;
  std::uint64_t row = 0;
  bool overflow = false;
  bool operator==(const CellPosition&) const = default;
};

// Trims, upper-cases and checks `^[A-Z]+[1-9][0-9]*$`. Throws invalid_cell_address naming the
// text as passed in.
std::string normalizeCellAddress(std::string_view text);
// True when the text (already trimmed and upper-cased) has the address form.
bool isNormalizedCellAddress(std::string_view text);
CellPosition parseCellAddress(std::string_view text);
// The position of an address already in normalised form (no checks).
CellPosition positionOfNormalizedAddress(std::string_view address);
// "A" for 1, "AA" for 27; empty for 0 or less.
std::string columnLetters(std::int64_t column);
std::string columnLettersU(std::uint64_t column);
std::string cellAddress(std::uint64_t column, std::uint64_t row);
// Row-major order of two normalised addresses: by row number, then by column number. Exact for
// addresses of any length.
int compareCellAddresses(std::string_view a, std::string_view b);

// Every address of the rectangle spanned by the two corners, row by row. Throws
// invalid_cell_address for a bad corner and range_too_large when the rectangle holds more than
// maxAddresses addresses.
std::vector<std::string> expandRange(std::string_view start, std::string_view end,
                                     std::uint64_t maxAddresses = kMaxRangeAddresses);

// The rectangle of a range: its bounds and the number of addresses in it.
struct RangeBounds {
  std::uint64_t minColumn = 0, maxColumn = 0, minRow = 0, maxRow = 0;
  std::uint64_t width = 0, height = 0;
  std::uint64_t count = 0;  // saturates at UINT64_MAX
  std::string addressAt(std::uint64_t index) const;
};
// Bounds of the range between two normalised corners. Throws range_too_large when it holds more
// than maxAddresses addresses or reaches beyond the 64-bit coordinates.
RangeBounds rangeBounds(std::string_view start, std::string_view end, std::uint64_t maxAddresses);

// ---- tokens ----------------------------------------------------------------------------------

enum class FormulaTokenKind : std::uint8_t {
  String,
  Number,
  Identifier,
  Comparison,
  Operator,
  Comma,
  Colon,
  Percent,
  LeftParen,
  RightParen,
  Eof,
};
// "string", "number", "identifier", "comparison", "operator", "comma", "colon", "percent",
// "leftParen", "rightParen", "eof".
const char* formulaTokenKindName(FormulaTokenKind kind);

struct FormulaToken {
  FormulaTokenKind kind = FormulaTokenKind::Eof;
  std::string value;
  std::size_t offset = 0;  // in UTF-16 code units of the tokenized text
  bool operator==(const FormulaToken&) const = default;
};

// Splits formula text into tokens; the list always ends with exactly one eof token.
std::vector<FormulaToken> tokenizeFormula(std::string_view text);

// ---- nodes -----------------------------------------------------------------------------------

enum class FormulaNodeType : std::uint8_t {
  Number,
  String,
  Boolean,
  Cell,
  Range,
  Unary,
  Percent,
  Binary,
  Comparison,
  Function,
};
// "number", "string", "boolean", "cell", "range", "unary", "percent", "binary", "comparison",
// "function".
const char* formulaNodeTypeName(FormulaNodeType type);

// One node. Which fields matter depends on the type:
//   number: number; string: text; boolean: boolean; cell: text (address), position;
//   range: text (start), end, position (start), endPosition;
//   unary, binary, comparison: op; function: text (name).
// Children (argument / left, right / args) are indices into the tree's child list.
struct FormulaNode {
  FormulaNodeType type = FormulaNodeType::Number;
  bool boolean = false;
  double number = 0;
  std::string_view op;  // static text: "+", "-", "*", "/", ">", "<", ">=", "<=", "=", "<>"
  std::string text;
  std::string end;
  CellPosition position;
  CellPosition endPosition;
  std::uint32_t firstChild = 0;
  std::uint32_t childCount = 0;
};

// A parsed formula: the nodes live in one array, so deep trees cost no recursion to free.
struct FormulaTree {
  std::vector<FormulaNode> nodes;
  std::vector<std::uint32_t> children;
  std::uint32_t root = 0;

  const FormulaNode& node(std::uint32_t index) const { return nodes[index]; }
  const FormulaNode& rootNode() const { return nodes[root]; }
  std::uint32_t child(const FormulaNode& node, std::uint32_t k) const { return children[node.firstChild + k]; }
  const FormulaNode& childNode(const FormulaNode& node, std::uint32_t k) const { return nodes[child(node, k)]; }
};

// The tree as compact JSON text with the field names of the node record ({"type":"binary",
// "operator":"+","left":...}). Written without recursion, so any tree depth is fine.
std::string formulaTreeToJson(const FormulaTree& tree);
std::string formulaTreeToJson(const FormulaTree& tree, std::uint32_t node);

// Recursive-descent parser over a token list, one method per precedence level.
class FormulaParser {
 public:
  explicit FormulaParser(std::vector<FormulaToken> tokens);

  // The whole formula: a comparison followed by eof.
  FormulaTree parse();

  const FormulaToken& peek() const;
  const FormulaToken& consume(FormulaTokenKind kind);
  bool match(FormulaTokenKind kind);

  std::uint32_t parseComparison();
  std::uint32_t parseAdditive();
  std::uint32_t parseMultiplicative();
  std::uint32_t parseUnary();
  std::uint32_t parsePercent();
  std::uint32_t parsePrimary();
  std::uint32_t parseFunction(const std::string& name);

  const FormulaTree& tree() const { return tree_; }

 private:
  class NestingGuard;
  std::uint32_t addNode(FormulaNode node, std::initializer_list<std::uint32_t> children = {});
  [[noreturn]] void failUnexpected(const FormulaToken& token) const;

  std::vector<FormulaToken> tokens_;
  std::size_t cursor_ = 0;
  std::size_t depth_ = 0;
  FormulaTree tree_;
};

// Trims, drops one leading "=", tokenizes and parses. Throws JsonGridFormulaError.
FormulaTree parseFormula(std::string_view formula);

}  // namespace liro
