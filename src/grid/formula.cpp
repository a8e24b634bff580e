/*
 * Turns formula text into a syntax tree and does the arithmetic on cell addresses that formulas
 * need. The text is trimmed, loses one leading equals sign, is cut into tokens, and is then parsed
 * by recursive descent, one method per precedence level, into a flat list of nodes that refer to
 * their children by index. Addresses move between text such as AB12 and one-based column and row
 * numbers, with overflow of 64 bits recorded instead of wrapping. Bad input is reported as
 * JsonGridFormulaError with a code and a message. Nothing is evaluated here; the tree can be
 * written out as JSON.
 */
#include "grid/formula.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include "base/json.h"
#include "base/text.h"

namespace liro {

// Tokens are compared as views: the length first, no strlen of the literal.
using namespace std::string_view_literals;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isIdentifierPart(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; }

// Puts a comma wherever the number of digits still to come is a multiple of three: 10000 becomes
// 10,000. Used for the limit in the range error message.
std::string groupThousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Splits a normalised address into its letters and its row digits.
std::size_t lettersLength(std::string_view address) {
  std::size_t i = 0;
  while (i < address.size() && isAsciiUpper(address[i])) ++i;
  return i;
}

// Compares two runs whose longer form is always the larger number (row digits without leading
// zeros, column letters in bijective base 26).
int compareByLengthThenText(std::string_view a, std::string_view b) {
  // With equal lengths plain text order is numeric order; the length test is what puts 9 before 10
  // and Z before AA.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The decimal value of a literal made of digits and at most one point ("1.", ".5").
double decimalLiteralValue(std::string_view literal) {
  double value = 0;
  auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large for a double reads as infinity; too small as zero.
    std::string_view whole = literal.substr(0, literal.find('.'));
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    // from_chars leaves value untouched when out of range, so the case is told apart here: a whole
    // part with a nonzero digit means too large, one of zeros only means too small.
    return whole.empty() ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return value;
}

}  // namespace

// ---- cell addresses --------------------------------------------------------------------------

bool isNormalizedCellAddress(std::string_view text) {
  // Accepts upper-case ASCII letters followed by a row that starts with 1 to 9. AB12 passes; A0,
  // A01, 12, AB and a1 do not. Because leading zeros are refused, each cell has one spelling and
  // addresses can be compared as text.
  std::size_t letters = lettersLength(text);
  if (letters == 0 || letters >= text.size()) return false;
  if (text[letters] < '1' || text[letters] > '9') return false;
  for (std::size_t i = letters + 1; i < text.size(); ++i) {
    if (!isAsciiDigit(text[i])) return false;
  }
  return true;
}

// Trims and upper-cases before checking, so " b7 " becomes B7. The error message quotes the text
// as it was given.
std::string normalizeCellAddress(std::string_view text) {
  std::string normalized = toUpperFull(jsTrim(text));
  if (!isNormalizedCellAddress(normalized)) {
    throw JsonGridFormulaError("invalid_cell_address", "Invalid cell address: " + std::string(text));
  }
  return normalized;
}

// Expects an address that isNormalizedCellAddress accepts; nothing is checked again here. Letters
// count in base 26 with A as 1 and no zero digit: AB12 gives column 1 * 26 + 2 = 28 and row 12.
CellPosition positionOfNormalizedAddress(std::string_view address) {
  CellPosition position;
  std::size_t letters = lettersLength(address);
  for (std::size_t i = 0; i < letters; ++i) {
    std::uint64_t digit = static_cast<std::uint64_t>(address[i] - 'A' + 1);
    // Tests before multiplying whether column * 26 + digit would exceed 64 bits. On overflow the
    // column sticks at the maximum and the flag is set; the row is still read, since its loop
    // starts from the letter count.
    if (position.column > (kU64Max - digit) / 26) {
      position.column = kU64Max;
      position.overflow = true;
      break;
    }
    position.column = position.column * 26 + digit;
  }
  for (std::size_t i = letters; i < address.size(); ++i) {
    std::uint64_t digit = static_cast<std::uint64_t>(address[i] - '0');
    if (position.row > (kU64Max - digit) / 10) {
      position.row = kU64Max;
      position.overflow = true;
      break;
    }
    position.row = position.row * 10 + digit;
  }
  return position;
}

CellPosition parseCellAddress(std::string_view text) {
  return positionOfNormalizedAddress(normalizeCellAddress(text));
}

// The inverse of the letter loop in positionOfNormalizedAddress. As there is no zero digit, one is
// subtracted before each step: 28 gives 27 % 26 = 1, so B, then 27 / 26 = 1 gives A, hence AB.
// Zero gives an empty string.
std::string columnLettersU(std::uint64_t column) {
  // Filled from the back, since the last letter is found first. The largest 64-bit column needs 14
  // letters, so 16 are enough.
  char buffer[16];
  std::size_t start = sizeof buffer;
  while (column > 0) {
    std::uint64_t d = (column - 1) % 26;
    buffer[--start] = static_cast<char>('A' + d);
    column = (column - 1) / 26;
  }
  return std::string(buffer + start, sizeof buffer - start);
}

std::string columnLetters(std::int64_t column) {
  if (column <= 0) return {};
  return columnLettersU(static_cast<std::uint64_t>(column));
}

std::string cellAddress(std::uint64_t column, std::uint64_t row) {
  std::string out = columnLettersU(column);
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, row);
  out.append(digits, result.ptr);
  return out;
}

// Orders by row first and by column within a row, so B1 comes before A2 and Z1 before AA1. Working
// on the text keeps the order right even for addresses whose numbers would overflow. Both
// arguments must be normalised.
int compareCellAddresses(std::string_view a, std::string_view b) {
  std::size_t la = lettersLength(a);
  std::size_t lb = lettersLength(b);
  int byRow = compareByLengthThenText(a.substr(la), b.substr(lb));
  if (byRow != 0) return byRow;
  return compareByLengthThenText(a.substr(0, la), b.substr(0, lb));
}

// Counts along the rows, the same order as compareCellAddresses. In A1:B2 the width is 2, so index
// 2 is column 1 + 0 and row 1 + 1, which is A2. The index is not checked against count.
std::string RangeBounds::addressAt(std::uint64_t index) const {
  return cellAddress(minColumn + index % width, minRow + index / width);
}

// Both addresses must be normalised already, but may be any two opposite corners: B3:A1 gives
// columns 1 to 2 and rows 1 to 3, so width 2, height 3 and count 6.
RangeBounds rangeBounds(std::string_view start, std::string_view end, std::uint64_t maxAddresses) {
  CellPosition a = positionOfNormalizedAddress(start);
  CellPosition b = positionOfNormalizedAddress(end);
  auto label = [&] { return "Range " + std::string(start) + ":" + std::string(end); };
  RangeBounds bounds;
  // A position held at the maximum is not the real one, so bounds computed from it would be wrong.
  if (a.overflow || b.overflow) {
    throw JsonGridFormulaError("range_too_large", label() + " reaches beyond the largest supported cell address");
  }
  bounds.minColumn = std::min(a.column, b.column);
  bounds.maxColumn = std::max(a.column, b.column);
  bounds.minRow = std::min(a.row, b.row);
  bounds.maxRow = std::max(a.row, b.row);
  bounds.width = bounds.maxColumn - bounds.minColumn + 1;
  bounds.height = bounds.maxRow - bounds.minRow + 1;
  // The count is held at the maximum when the product would not fit, since a wrapped product could
  // look small and slip under the limit. The height is at least 1, so the division is defined.
  bounds.count = bounds.width > kU64Max / bounds.height ? kU64Max : bounds.width * bounds.height;
  if (bounds.count > maxAddresses) {
    throw JsonGridFormulaError("range_too_large",
                               label() + " is larger than the limit of " + groupThousands(maxAddresses) + " cells");
  }
  return bounds;
}

std::vector<std::string> expandRange(std::string_view start, std::string_view end, std::uint64_t maxAddresses) {
  std::string first = normalizeCellAddress(start);
  std::string last = normalizeCellAddress(end);
  std::vector<std::string> addresses;
  // A single cell needs no numbers, so even an address too large for 64 bits is returned as it is.
  // With a limit of zero the call goes on to rangeBounds, which throws.
  if (first == last && maxAddresses >= 1) {
    addresses.push_back(first);
    return addresses;
  }
  RangeBounds bounds = rangeBounds(first, last, maxAddresses);
  // Memory is reserved only after rangeBounds has enforced the limit; a huge range must fail
  // before this point.
  addresses.reserve(static_cast<std::size_t>(bounds.count));
  for (std::uint64_t i = 0; i < bounds.count; ++i) addresses.push_back(bounds.addressAt(i));
  return addresses;
}

// ---- tokenizer -------------------------------------------------------------------------------

const char* formulaTokenKindName(FormulaTokenKind kind) {
  switch (kind) {
    case FormulaTokenKind::String: return "string";
    case FormulaTokenKind::Number: return "number";
    case FormulaTokenKind::Identifier: return "identifier";
    case FormulaTokenKind::Comparison: return "comparison";
    case FormulaTokenKind::Operator: return "operator";
    case FormulaTokenKind::Comma: return "comma";
    case FormulaTokenKind::Colon: return "colon";
    case FormulaTokenKind::Percent: return "percent";
    case FormulaTokenKind::LeftParen: return "leftParen";
    case FormulaTokenKind::RightParen: return "rightParen";
    case FormulaTokenKind::Eof: return "eof";
  }
  return "eof";
}

// Reads the text once from left to right and ends the list with an Eof token, which the parser
// relies on to stop. Positions in the loop are bytes, while token offsets are UTF-16 units: in
// "é"+A1 the plus sign is at byte 4 but gets offset 3.
std::vector<FormulaToken> tokenizeFormula(std::string_view text) {
  std::vector<FormulaToken> tokens;
  tokens.reserve(std::min<std::size_t>(text.size() + 1, 64));
  const std::size_t n = text.size();
  std::size_t i = 0;
  // UTF-16 offset of byte position `countedBytes`, advanced as tokens start.
  std::size_t countedBytes = 0;
  std::size_t countedUnits = 0;
  // Counts only the text since the previous call, which keeps the whole pass linear. It must
  // therefore be called with positions that never decrease.
  auto offsetOf = [&](std::size_t bytePos) {
    countedUnits += utf16Length(text.substr(countedBytes, bytePos - countedBytes));
    countedBytes = bytePos;
    return countedUnits;
  };
  auto push = [&](FormulaTokenKind kind, std::string value, std::size_t start) {
    tokens.push_back(FormulaToken{kind, std::move(value), offsetOf(start)});
  };

  while (i < n) {
    const std::size_t start = i;
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
        c == '\f') {
      std::size_t next = i;
      char32_t cp = nextCodePoint(text, next);
      if (isJsWhiteSpace(cp)) {
        i = next;
        continue;
      }
      // Outside string literals every token is ASCII, so any other character that is not white
      // space is an error. It is decoded whole so that the message shows the character and not one
      // of its bytes.
      if (static_cast<unsigned char>(c) >= 0x80) {
        std::string character;
        appendCodePoint(character, cp);
        throw JsonGridFormulaError("unsupported_token", "Unsupported formula token: " + character);
      }
    }
    if (c == '"') {
      std::string value;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        char d = text[j];
        if (d == '"') {
          closed = true;
          ++j;
          break;
        }
        // A backslash makes the next character literal, whatever it is: \" gives a quote and \n
        // gives the letter n. Doubling a quote is no escape; "a""b" becomes two string tokens.
        if (d == '\\') {
          ++j;
          if (j >= n) break;  // an escaping backslash at the very end
          d = text[j];
        }
        if (static_cast<unsigned char>(d) < 0x80) {
          value.push_back(d);
          ++j;
        } else {
          appendCodePoint(value, nextCodePoint(text, j));
        }
      }
      if (!closed) throw JsonGridFormulaError("unterminated_string", "String literal is missing a closing quote");
      push(FormulaTokenKind::String, std::move(value), start);
      i = j;
      continue;
    }
    // Takes the whole run of digits and points before judging it, so 1.2.3 is reported as one bad
    // number. "1." and ".5" are fine. Exponents are not read: 1E5 becomes the number 1 and the
    // identifier E5.
    if (isAsciiDigit(c) || c == '.') {
      std::size_t j = i;
      std::size_t points = 0;
      while (j < n && (isAsciiDigit(text[j]) || text[j] == '.')) {
        if (text[j] == '.') ++points;
        ++j;
      }
      std::string run(text.substr(i, j - i));
      if (points > 1 || run == "."sv) throw JsonGridFormulaError("invalid_number", "Invalid number literal: " + run);
      push(FormulaTokenKind::Number, std::move(run), start);
      i = j;
      continue;
    }
    if (isAsciiLetter(c) || c == '_') {
      std::size_t j = i;
      while (j < n && isIdentifierPart(text[j])) ++j;
      // Upper-casing makes names, TRUE and FALSE, and cell addresses independent of case. The
      // parser depends on it, because it compares with upper-case text and checks addresses
      // without normalising them.
      push(FormulaTokenKind::Identifier, toUpperAscii(text.substr(i, j - i)), start);
      i = j;
      continue;
    }
    // Must come before the single signs, or >= would be split into > and =.
    if (i + 1 < n) {
      std::string_view two = text.substr(i, 2);
      if (two == ">="sv || two == "<="sv || two == "<>"sv) {
        push(FormulaTokenKind::Comparison, std::string(two), start);
        i += 2;
        continue;
      }
    }
    FormulaTokenKind kind;
    switch (c) {
      case '>':
      case '<':
      case '=': kind = FormulaTokenKind::Comparison; break;
      case '+':
      case '-':
      case '*':
      case '/': kind = FormulaTokenKind::Operator; break;
      case ',': kind = FormulaTokenKind::Comma; break;
      case ':': kind = FormulaTokenKind::Colon; break;
      case '%': kind = FormulaTokenKind::Percent; break;
      case '(': kind = FormulaTokenKind::LeftParen; break;
      case ')': kind = FormulaTokenKind::RightParen; break;
      default: throw JsonGridFormulaError("unsupported_token", "Unsupported formula token: " + std::string(1, c));
    }
    push(kind, std::string(1, c), start);
    ++i;
  }
  tokens.push_back(FormulaToken{FormulaTokenKind::Eof, std::string(), offsetOf(n)});
  return tokens;
}

// ---- nodes -----------------------------------------------------------------------------------

const char* formulaNodeTypeName(FormulaNodeType type) {
  switch (type) {
    case FormulaNodeType::Number: return "number";
    case FormulaNodeType::String: return "string";
    case FormulaNodeType::Boolean: return "boolean";
    case FormulaNodeType::Cell: return "cell";
    case FormulaNodeType::Range: return "range";
    case FormulaNodeType::Unary: return "unary";
    case FormulaNodeType::Percent: return "percent";
    case FormulaNodeType::Binary: return "binary";
    case FormulaNodeType::Comparison: return "comparison";
    case FormulaNodeType::Function: return "function";
  }
  return "number";
}

std::string formulaTreeToJson(const FormulaTree& tree) { return formulaTreeToJson(tree, tree.root); }

// Walks the tree with a stack of its own instead of recursion. A long chain such as 1+1+1 gives a
// tree about as deep as it has operators, and the nesting limit of the parser does not count
// those, so recursion could exhaust the call stack.
std::string formulaTreeToJson(const FormulaTree& tree, std::uint32_t rootIndex) {
  std::string out;
  struct Step {
    std::uint32_t node;
    std::uint32_t stage;  // 0: nothing written; s > 0: head written and s - 1 children done
  };
  std::vector<Step> stack{{rootIndex, 0}};
  while (!stack.empty()) {
    Step& step = stack.back();
    const FormulaNode& node = tree.node(step.node);
    if (step.stage == 0) {
      out += "{\"type\":\"";
      out += formulaNodeTypeName(node.type);
      out += '"';
      switch (node.type) {
        case FormulaNodeType::Number:
          out += ",\"value\":";
          // JSON has no infinity, which a literal too large for a double turns into, so null is
          // written.
          out += std::isfinite(node.number) ? formatJsNumber(node.number) : "null";
          break;
        case FormulaNodeType::String:
          out += ",\"value\":";
          out += quoteJsonString(node.text);
          break;
        case FormulaNodeType::Boolean: out += node.boolean ? ",\"value\":true" : ",\"value\":false"; break;
        case FormulaNodeType::Cell:
          out += ",\"address\":";
          out += quoteJsonString(node.text);
          break;
        case FormulaNodeType::Range:
          out += ",\"start\":";
          out += quoteJsonString(node.text);
          out += ",\"end\":";
          out += quoteJsonString(node.end);
          break;
        case FormulaNodeType::Unary:
        case FormulaNodeType::Binary:
        case FormulaNodeType::Comparison:
          out += ",\"operator\":";
          out += quoteJsonString(node.op);
          break;
        case FormulaNodeType::Function:
          out += ",\"name\":";
          out += quoteJsonString(node.text);
          break;
        case FormulaNodeType::Percent: break;
      }
      step.stage = 1;
    }
    // For 1+2 the node is visited three times: with done 0 it writes the left key, with 1 the
    // right key, and with 2 it closes the object.
    const std::uint32_t done = step.stage - 1;
    if (done < node.childCount) {
      switch (node.type) {
        case FormulaNodeType::Unary:
        case FormulaNodeType::Percent: out += ",\"argument\":"; break;
        case FormulaNodeType::Binary:
        case FormulaNodeType::Comparison: out += done == 0 ? ",\"left\":" : ",\"right\":"; break;
        case FormulaNodeType::Function: out += done == 0 ? ",\"args\":[" : ","; break;
        default: break;
      }
      // Advanced before the push, because push_back may move the stack's memory and leave the
      // reference dangling.
      ++step.stage;
      std::uint32_t child = tree.child(node, done);
      stack.push_back({child, 0});  // `step` is not used after this point
      continue;
    }
    // The opening bracket is written along with the first argument, so a call without arguments
    // still needs its whole empty array here.
    if (node.type == FormulaNodeType::Function) out += node.childCount == 0 ? ",\"args\":[]" : "]";
    out += '}';
    stack.pop_back();
  }
  return out;
}

// ---- parser ----------------------------------------------------------------------------------

namespace {
// The operator sign as static text, so nodes do not carry strings of their own for it.
std::string_view staticOperator(std::string_view sign) {
  static constexpr std::string_view kSigns[] = {"+", "-", "*", "/", ">=", "<=", "<>", ">", "<", "="};
  for (std::string_view known : kSigns) {
    if (known == sign) return known;
  }
  return kSigns[0];  // the tokenizer produces no other sign
}
}  // namespace

// Counts one level for as long as it lives, which bounds the recursion. It stands in
// parseComparison, reached again through parentheses and arguments, and in parseUnary, reached
// again through signs. The outermost expression counts as well, so ((1)) reaches depth 3.
class FormulaParser::NestingGuard {
 public:
  explicit NestingGuard(FormulaParser& parser) : parser_(parser) {
    // When this throws, the destructor does not run and the count stays raised; parse() sets it
    // back to zero at its start.
    if (++parser_.depth_ > kMaxFormulaNesting) {
      throw JsonGridFormulaError("formula_too_deep", "Formula is nested more than " +
                                                         std::to_string(kMaxFormulaNesting) + " levels deep");
    }
  }
  ~NestingGuard() { --parser_.depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  FormulaParser& parser_;
};

// Makes sure the list ends with Eof, adding one if needed. The other methods read tokens_[cursor_]
// without a bounds check and rely on this.
FormulaParser::FormulaParser(std::vector<FormulaToken> tokens) : tokens_(std::move(tokens)) {
  if (tokens_.empty() || tokens_.back().kind != FormulaTokenKind::Eof) {
    std::size_t end = tokens_.empty() ? 0 : tokens_.back().offset;
    tokens_.push_back(FormulaToken{FormulaTokenKind::Eof, std::string(), end});
  }
}

const FormulaToken& FormulaParser::peek() const { return tokens_[cursor_]; }

// The returned reference stays usable after the cursor moves on, since the tokens are not changed
// during parsing.
const FormulaToken& FormulaParser::consume(FormulaTokenKind kind) {
  const FormulaToken& token = tokens_[cursor_];
  if (token.kind != kind) {
    throw JsonGridFormulaError("unexpected_token", std::string("Expected ") + formulaTokenKindName(kind) + ", got " +
                                                       formulaTokenKindName(token.kind));
  }
  // The cursor never passes the last token, so peek() keeps answering Eof at the end.
  if (cursor_ + 1 < tokens_.size()) ++cursor_;
  return token;
}

bool FormulaParser::match(FormulaTokenKind kind) {
  if (tokens_[cursor_].kind != kind) return false;
  if (cursor_ + 1 < tokens_.size()) ++cursor_;
  return true;
}

void FormulaParser::failUnexpected(const FormulaToken& token) const {
  // Tokens without text, such as Eof or an empty string literal, are reported by the name of their
  // kind.
  throw JsonGridFormulaError("unexpected_token",
                             "Unexpected token: " + (token.value.empty() ? std::string(formulaTokenKindName(token.kind))
                                                                         : token.value));
}

// Children must be added before their parent, so a node's index is higher than those of its
// children. The child indices go into the shared list as one unbroken run, which firstChild and
// childCount describe.
std::uint32_t FormulaParser::addNode(FormulaNode node, std::initializer_list<std::uint32_t> children) {
  node.firstChild = static_cast<std::uint32_t>(tree_.children.size());
  node.childCount = static_cast<std::uint32_t>(children.size());
  tree_.children.insert(tree_.children.end(), children.begin(), children.end());
  tree_.nodes.push_back(std::move(node));
  return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
}

FormulaTree FormulaParser::parse() {
  tree_ = FormulaTree{};
  // Each node uses up at least one token of its own and is the child of at most one other node, so
  // neither list outgrows this reservation.
  tree_.nodes.reserve(tokens_.size());
  tree_.children.reserve(tokens_.size());
  cursor_ = 0;
  depth_ = 0;
  std::uint32_t root = parseComparison();
  // The grammar may stop early, as in "1 2"; whatever is left over is an error.
  if (peek().kind != FormulaTokenKind::Eof) failUnexpected(peek());
  tree_.root = root;
  return std::move(tree_);
}

std::uint32_t FormulaParser::parseComparison() {
  NestingGuard guard(*this);
  std::uint32_t left = parseAdditive();
  // An if and not a loop: comparisons do not chain. In 1<2<3 the second sign is left over and
  // refused, while (1<2)<3 is accepted.
  if (peek().kind == FormulaTokenKind::Comparison) {
    FormulaNode node;
    node.type = FormulaNodeType::Comparison;
    node.op = staticOperator(consume(FormulaTokenKind::Comparison).value);
    std::uint32_t right = parseAdditive();
    return addNode(std::move(node), {left, right});
  }
  return left;
}

std::uint32_t FormulaParser::parseAdditive() {
  std::uint32_t left = parseMultiplicative();
  while (peek().kind == FormulaTokenKind::Operator && (peek().value == "+"sv || peek().value == "-"sv)) {
    FormulaNode node;
    node.type = FormulaNodeType::Binary;
    node.op = staticOperator(consume(FormulaTokenKind::Operator).value);
    std::uint32_t right = parseMultiplicative();
    // The result so far becomes the left operand, so 10-4-3 is read as (10-4)-3.
    left = addNode(std::move(node), {left, right});
  }
  return left;
}

std::uint32_t FormulaParser::parseMultiplicative() {
  std::uint32_t left = parseUnary();
  while (peek().kind == FormulaTokenKind::Operator && (peek().value == "*"sv || peek().value == "/"sv)) {
    FormulaNode node;
    node.type = FormulaNodeType::Binary;
    node.op = staticOperator(consume(FormulaTokenKind::Operator).value);
    // Operands are unary expressions, which allows 2*-3 without parentheses.
    std::uint32_t right = parseUnary();
    left = addNode(std::move(node), {left, right});
  }
  return left;
}

// Signs bind more loosely than the percent sign, so -5% is the negative of 5%. Each sign recurses
// once, hence the guard; without it a long row of minus signs would recurse without limit.
std::uint32_t FormulaParser::parseUnary() {
  if (peek().kind == FormulaTokenKind::Operator && (peek().value == "+"sv || peek().value == "-"sv)) {
    NestingGuard guard(*this);
    FormulaNode node;
    node.type = FormulaNodeType::Unary;
    node.op = staticOperator(consume(FormulaTokenKind::Operator).value);
    std::uint32_t argument = parseUnary();
    return addNode(std::move(node), {argument});
  }
  return parsePercent();
}

std::uint32_t FormulaParser::parsePercent() {
  std::uint32_t node = parsePrimary();
  // Percent signs may repeat, each wrapping the node before it: 50%% is a percent of a percent.
  while (match(FormulaTokenKind::Percent)) {
    FormulaNode percent;
    percent.type = FormulaNodeType::Percent;
    node = addNode(std::move(percent), {node});
  }
  return node;
}

std::uint32_t FormulaParser::parsePrimary() {
  const FormulaToken& token = peek();
  switch (token.kind) {
    case FormulaTokenKind::Number: {
      FormulaNode node;
      node.type = FormulaNodeType::Number;
      node.number = decimalLiteralValue(consume(FormulaTokenKind::Number).value);
      return addNode(std::move(node));
    }
    case FormulaTokenKind::String: {
      FormulaNode node;
      node.type = FormulaNodeType::String;
      node.text = consume(FormulaTokenKind::String).value;
      return addNode(std::move(node));
    }
    case FormulaTokenKind::Identifier: {
      std::string name = consume(FormulaTokenKind::Identifier).value;
      // Tested before everything else an identifier can be, so a name like LOG10 followed by a
      // parenthesis is a call, although on its own it reads as column LOG, row 10.
      if (peek().kind == FormulaTokenKind::LeftParen) return parseFunction(name);
      if (name == "TRUE"sv || name == "FALSE"sv) {
        FormulaNode node;
        node.type = FormulaNodeType::Boolean;
        node.boolean = name == "TRUE"sv;
        return addNode(std::move(node));
      }
      if (!isNormalizedCellAddress(name)) {
        throw JsonGridFormulaError("invalid_cell_address", "Invalid cell address: " + name);
      }
      FormulaNode node;
      // Computed before name is moved away. A position beyond 64 bits raises no error here; it is
      // only flagged in the node.
      node.position = positionOfNormalizedAddress(name);
      node.text = std::move(name);
      if (match(FormulaTokenKind::Colon)) {
        std::string end = consume(FormulaTokenKind::Identifier).value;
        if (!isNormalizedCellAddress(end)) {
          throw JsonGridFormulaError("invalid_cell_address", "Invalid cell address: " + end);
        }
        // The two corners stay in the order written, and the size of the range is not checked;
        // rangeBounds does both the sorting and the limiting.
        node.type = FormulaNodeType::Range;
        node.endPosition = positionOfNormalizedAddress(end);
        node.end = std::move(end);
      } else {
        node.type = FormulaNodeType::Cell;
      }
      return addNode(std::move(node));
    }
    case FormulaTokenKind::LeftParen: {
      consume(FormulaTokenKind::LeftParen);
      // Parentheses leave no node of their own: (1) and 1 give the same tree.
      std::uint32_t inner = parseComparison();
      consume(FormulaTokenKind::RightParen);
      return inner;
    }
    default: failUnexpected(token);
  }
}

std::uint32_t FormulaParser::parseFunction(const std::string& name) {
  consume(FormulaTokenKind::LeftParen);
  // The arguments are collected here first, because parsing a nested call adds its own entries to
  // tree_.children. SUM(A1,MAX(1,2)) ends with the children list 1, 2, 0, 3, where the last two
  // belong to SUM.
  std::vector<std::uint32_t> args;
  if (!match(FormulaTokenKind::RightParen)) {
    while (true) {
      args.push_back(parseComparison());
      // After a comma another argument must follow, so SUM(1,) fails in parseComparison. The name
      // is not checked against any list of functions.
      if (match(FormulaTokenKind::Comma)) continue;
      consume(FormulaTokenKind::RightParen);
      break;
    }
  }
  FormulaNode node;
  node.type = FormulaNodeType::Function;
  node.text = name;
  node.firstChild = static_cast<std::uint32_t>(tree_.children.size());
  node.childCount = static_cast<std::uint32_t>(args.size());
  tree_.children.insert(tree_.children.end(), args.begin(), args.end());
  tree_.nodes.push_back(std::move(node));
  return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
}

// The leading equals sign is optional and only one is removed, so ==1 fails in the parser. Token
// offsets count from the text after trimming and after that sign: in =A1+2 the plus sign has
// offset 2.
FormulaTree parseFormula(std::string_view formula) {
  // Most formulas have nothing to trim; only then is the text copied.
  auto plainEdge = [](unsigned char c) { return c > 0x20 && c < 0x80; };
  std::string trimmed;
  std::string_view body = formula;
  if (formula.empty() || !plainEdge(static_cast<unsigned char>(formula.front())) ||
      !plainEdge(static_cast<unsigned char>(formula.back()))) {
    trimmed = jsTrim(formula);
    body = trimmed;
  }
  if (!body.empty() && body.front() == '=') body.remove_prefix(1);
  if (body.empty()) throw JsonGridFormulaError("empty_formula", "Formula is empty");
  FormulaParser parser(tokenizeFormula(body));
  return parser.parse();
}

}  // namespace liro
