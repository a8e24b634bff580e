#include "grid/grid_compute.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.h"
#include "base/text.h"

namespace liro {

// Names and operators are compared as views: the length first, no strlen of the literal.
using namespace std::string_view_literals;

// ---- values and coercions --------------------------------------------------------------------

FormulaValue FormulaValue::ofNumber(double value) {
  FormulaValue v;
  v.kind = Kind::Number;
  v.number = value;
  return v;
}

FormulaValue FormulaValue::ofBoolean(bool value) {
  FormulaValue v;
  v.kind = Kind::Boolean;
  v.boolean = value;
  return v;
}

FormulaValue FormulaValue::ofText(std::string value) {
  FormulaValue v;
  v.kind = Kind::Text;
  v.text = std::move(value);
  return v;
}

std::optional<FormulaValue> FormulaValue::fromJson(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return blank();
    case Json::value_t::boolean: return ofBoolean(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return ofNumber(value.get<double>());
    case Json::value_t::string: return ofText(value.get<std::string>());
    default: return std::nullopt;
  }
}

namespace {

constexpr double kMaxSafeInteger = 9007199254740991.0;

// Integral numbers become JSON integers, as everywhere in stored records.
Json numberJson(double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kMaxSafeInteger) {
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

// Text of a value in messages: "null" for blank, "true"/"false", the text as it is.
std::string valueText(const FormulaValue& value) {
  switch (value.kind) {
    case FormulaValue::Kind::Blank: return "null";
    case FormulaValue::Kind::Boolean: return value.boolean ? "true" : "false";
    case FormulaValue::Kind::Number: return formatJsNumber(value.number);
    case FormulaValue::Kind::Text: return value.text;
    case FormulaValue::Kind::Range: {
      std::string out;
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        if (value.items[i].kind != FormulaValue::Kind::Blank) out += valueText(value.items[i]);
      }
      return out;
    }
  }
  return "null";
}

// `[+-]?(?:\d+|\d*\.\d+)` exactly.
bool isDecimalNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t intDigits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++intDigits;
  if (i == text.size()) return intDigits > 0;
  if (text[i] != '.') return false;
  ++i;
  std::size_t fracDigits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++fracDigits;
  return i == text.size() && fracDigits > 0;
}

double decimalValue(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) {
    std::string_view whole = text.substr(0, text.find('.'));
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    value = whole.empty() ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

[[noreturn]] void failNonNumeric(const FormulaValue& value) {
  throw JsonGridFormulaError("non_numeric_value", "Expected a numeric value, got " + valueText(value));
}

}  // namespace

Json FormulaValue::toJson() const {
  switch (kind) {
    case Kind::Blank: return Json(nullptr);
    case Kind::Number: return numberJson(number);
    case Kind::Boolean: return Json(boolean);
    case Kind::Text: return Json(text);
    case Kind::Range: {
      Json list = Json::array();
      for (const auto& item : items) list.push_back(item.toJson());
      return list;
    }
  }
  return Json(nullptr);
}

const char* formulaValueType(const FormulaValue& value) {
  switch (value.kind) {
    case FormulaValue::Kind::Blank: return "blank";
    case FormulaValue::Kind::Number: return "number";
    case FormulaValue::Kind::Boolean: return "boolean";
    case FormulaValue::Kind::Text: return "text";
    case FormulaValue::Kind::Range: return "range";
  }
  return "blank";
}

std::optional<double> decimalTextValue(std::string_view text) {
  if (!isDecimalNumber(text)) return std::nullopt;
  return decimalValue(text);
}

std::optional<double> numericTextValue(std::string_view raw) {
  std::string trimmed = jsTrim(raw);
  std::string_view text = trimmed;
  if (isDecimalNumber(text)) return decimalValue(text);
  if (!text.empty() && text.back() == '%') {
    text.remove_suffix(1);
    if (isDecimalNumber(text)) return decimalValue(text) / 100;
  }
  return std::nullopt;
}

double toNumber(const FormulaValue& value) {
  if (value.kind == FormulaValue::Kind::Number) return value.number;
  if (value.kind == FormulaValue::Kind::Text) {
    if (auto number = numericTextValue(value.text)) return *number;
  }
  failNonNumeric(value);
}

bool toCondition(const FormulaValue& value) {
  switch (value.kind) {
    case FormulaValue::Kind::Boolean: return value.boolean;
    case FormulaValue::Kind::Number: return value.number != 0 && !std::isnan(value.number);
    case FormulaValue::Kind::Text: return !value.text.empty();
    case FormulaValue::Kind::Blank: return false;
    case FormulaValue::Kind::Range: break;
  }
  throw JsonGridFormulaError("range_not_scalar", "A range cannot be used as a boolean condition");
}

const FormulaValue& requireScalar(const FormulaValue& value) {
  if (value.kind == FormulaValue::Kind::Range) {
    throw JsonGridFormulaError("range_not_scalar", "A range cannot be used as a scalar value");
  }
  return value;
}

// ---- the evaluator ---------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kCellFrame = std::numeric_limits<std::uint32_t>::max();

enum class SlotState : std::uint8_t { Pending, Visiting, Done };

// Maps cell positions to address ids: an open-addressing table, so a reference costs one probe
// into one array instead of building and hashing an address text.
class PositionTable {
 public:
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  void reserve(std::size_t count) {
    std::size_t capacity = 4;  // many sheets hold a cell or two
    while (capacity < count * 2) capacity *= 2;
    if (capacity > entries_.size()) rehash(capacity);
  }
  // Positions inside the rectangle are then kept in a direct array: a sheet whose cells fill most
  // of their bounding box is looked up without hashing, in the order the cells lie in memory.
  void useDenseRectangle(std::uint64_t minColumn, std::uint64_t minRow, std::uint64_t width, std::uint64_t height) {
    denseColumn_ = minColumn;
    denseRow_ = minRow;
    denseWidth_ = width;
    denseHeight_ = height;
    dense_.assign(static_cast<std::size_t>(width * height), kAbsent);
    for (const Entry& entry : entries_) {
      if (entry.column != 0 && inDense(entry.column, entry.row)) dense_[denseIndex(entry.column, entry.row)] = entry.id;
    }
  }
  std::uint32_t find(std::uint64_t column, std::uint64_t row) const {
    if (inDense(column, row)) return dense_[denseIndex(column, row)];
    if (entries_.empty()) return kAbsent;
    for (std::size_t i = hash(column, row) & mask_;; i = (i + 1) & mask_) {
      const Entry& entry = entries_[i];
      if (entry.column == 0) return kAbsent;
      if (entry.column == column && entry.row == row) return entry.id;
    }
  }
  // Adds a position that find() does not know.
  void insert(std::uint64_t column, std::uint64_t row, std::uint32_t id) {
    if (inDense(column, row)) {
      dense_[denseIndex(column, row)] = id;
      return;
    }
    if ((used_ + 1) * 2 > entries_.size()) rehash(entries_.empty() ? 16 : entries_.size() * 2);
    place(column, row, id);
    ++used_;
  }
  void assign(std::uint64_t column, std::uint64_t row, std::uint32_t id) {
    if (inDense(column, row)) {
      dense_[denseIndex(column, row)] = id;
      return;
    }
    for (std::size_t i = hash(column, row) & mask_;; i = (i + 1) & mask_) {
      Entry& entry = entries_[i];
      if (entry.column == column && entry.row == row) {
        entry.id = id;
        return;
      }
    }
  }

 private:
  bool inDense(std::uint64_t column, std::uint64_t row) const {
    // Unsigned wrap-around turns positions left of or above the rectangle into large offsets.
    return column - denseColumn_ < denseWidth_ && row - denseRow_ < denseHeight_;
  }
  std::size_t denseIndex(std::uint64_t column, std::uint64_t row) const {
    return static_cast<std::size_t>((row - denseRow_) * denseWidth_ + (column - denseColumn_));
  }

  struct Entry {
    std::uint64_t column = 0;  // 0: free (columns start at 1)
    std::uint64_t row = 0;
    std::uint32_t id = 0;
  };
  static std::size_t hash(std::uint64_t column, std::uint64_t row) {
    std::uint64_t h = column * 0x9E3779B97F4A7C15ull ^ (row + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
  void place(std::uint64_t column, std::uint64_t row, std::uint32_t id) {
    for (std::size_t i = hash(column, row) & mask_;; i = (i + 1) & mask_) {
      if (entries_[i].column == 0) {
        entries_[i] = Entry{column, row, id};
        return;
      }
    }
  }
  void rehash(std::size_t capacity) {
    std::vector<Entry> old = std::move(entries_);
    entries_.assign(capacity, Entry{});
    mask_ = capacity - 1;
    for (const Entry& entry : old) {
      if (entry.column != 0) place(entry.column, entry.row, entry.id);
    }
  }

  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
  std::vector<std::uint32_t> dense_;
  std::uint64_t denseColumn_ = 0, denseRow_ = 0, denseWidth_ = 0, denseHeight_ = 0;
};

// Addresses are known by id: a cell's slot index, or kMissingId plus an index into the list of
// referenced addresses that have no cell.
constexpr std::uint32_t kMissingId = 0x80000000u;
// The id of a missing address that is counted but not listed.
constexpr std::uint32_t kOmittedId = 0xFFFFFFFFu;
constexpr std::uint32_t kNoDependency = std::numeric_limits<std::uint32_t>::max();

// A value as the evaluator keeps it, in 16 bytes: a text is pointed at where it lives (the input
// grid, the formula being evaluated or the sheet's own store of computed texts), and a range value
// stands for the walked rectangle, whose cells are read when a function folds over them.
struct Value {
  using Kind = FormulaValue::Kind;
  Kind kind = Kind::Blank;
  bool boolean = false;
  bool singleRange = false;  // a range whose corners are one address: `index` is that address's id
  std::uint32_t index = 0;   // a range: its entry among the walked ranges
  union {
    double number = 0;
    const std::string* text;
  };
};

const Value kBlank{};

Value numberValue(double number) {
  Value value;
  value.kind = Value::Kind::Number;
  value.number = number;
  return value;
}

Value booleanValue(bool boolean) {
  Value value;
  value.kind = Value::Kind::Boolean;
  value.boolean = boolean;
  return value;
}

Value textValue(const std::string* text) {
  Value value;
  value.kind = Value::Kind::Text;
  value.text = text;
  return value;
}

// The value of a raw JSON scalar that lives as long as the evaluation; none for objects and lists.
std::optional<Value> valueOfJson(const Json& raw) {
  switch (raw.type()) {
    case Json::value_t::null: return kBlank;
    case Json::value_t::boolean: return booleanValue(raw.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return numberValue(raw.get<double>());
    case Json::value_t::string: return textValue(&raw.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

Json jsonOf(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Number: return numberJson(value.number);
    case Value::Kind::Boolean: return Json(value.boolean);
    case Value::Kind::Text: return Json(*value.text);
    default: return Json(nullptr);
  }
}

// The evaluator's forms of toNumber, requireScalar and toCondition.
double numberOf(const Value& value) {
  if (value.kind == Value::Kind::Number) return value.number;
  std::string text = "null";
  if (value.kind == Value::Kind::Text) {
    if (auto number = numericTextValue(*value.text)) return *number;
    text = *value.text;
  } else if (value.kind == Value::Kind::Boolean) {
    text = value.boolean ? "true" : "false";
  }
  throw JsonGridFormulaError("non_numeric_value", "Expected a numeric value, got " + text);
}

const Value& scalar(const Value& value) {
  if (value.kind == Value::Kind::Range) {
    throw JsonGridFormulaError("range_not_scalar", "A range cannot be used as a scalar value");
  }
  return value;
}

bool conditionOf(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Boolean: return value.boolean;
    case Value::Kind::Number: return value.number != 0 && !std::isnan(value.number);
    case Value::Kind::Text: return !value.text->empty();
    case Value::Kind::Blank: return false;
    case Value::Kind::Range: break;
  }
  throw JsonGridFormulaError("range_not_scalar", "A range cannot be used as a boolean condition");
}

constexpr std::uint64_t kMaxDenseIndexAddresses = std::uint64_t{1} << 26;

// One input cell of the sheet and its memo entry. The address is kept as its position; its text
// is written when the output is built.
struct CellSlot {
  const Json* input = nullptr;
  const Json* formula = nullptr;  // the input's formula member
  CellPosition position;
  Value value;
  std::unique_ptr<FormulaTree> tree;  // only while its evaluation is in progress
  std::uint32_t firstDependency = kNoDependency;  // its references, a list through the sheet's pool
  std::uint32_t lastDependency = kNoDependency;
  std::uint32_t issue = 0;  // when blocked: the issue that blocked it, whose code is the error code
  SlotState state = SlotState::Pending;
  bool isFormula = false;
  bool provisional = false;  // a cycle reached it while its own evaluation was in progress
  bool blocked = false;
};

// One reference of a formula cell: an address id, or a walked range (every address of it).
struct DependencyItem {
  std::uint32_t next = kNoDependency;
  std::uint32_t target = 0;
  bool range = false;
};

struct MissingAddress {
  std::string text;
  CellPosition position;
};

struct GridIssueRecord {
  std::string code;
  std::string address;
  std::string message;
  bool countOfOmitted = false;  // the issue that counts the missing addresses not listed one by one
};

// Missing addresses are reported one by one up to this many per computation; the others are only
// counted, so that a range over empty space costs neither an issue nor a memo entry per address.
// A formula cell's dependency list likewise names at most this many addresses without a cell.
constexpr std::uint64_t kMaxMissingReferenceIssues = 1000;

struct MissingReferenceCount {
  std::uint64_t reported = 0;
  std::uint64_t omitted = 0;
};

// A range whose addresses have been (or are being) walked: the first `passed` addresses of its
// row-major order have been reached.
struct WalkedRange {
  RangeBounds bounds;
  std::uint64_t passed = 0;
  bool contains(const CellPosition& position) const {
    return !position.overflow && position.column >= bounds.minColumn && position.column <= bounds.maxColumn &&
           position.row >= bounds.minRow && position.row <= bounds.maxRow;
  }
  bool hasPassed(const CellPosition& position) const {
    return contains(position) &&
           (position.row - bounds.minRow) * bounds.width + (position.column - bounds.minColumn) < passed;
  }
  bool intersects(const RangeBounds& other) const {
    return bounds.minColumn <= other.maxColumn && other.minColumn <= bounds.maxColumn &&
           bounds.minRow <= other.maxRow && other.minRow <= bounds.maxRow;
  }
};

// One step of work: a formula cell being evaluated (node == kCellFrame) or one node of its tree.
struct Frame {
  std::uint32_t cell = 0;
  std::uint32_t node = kCellFrame;
  std::uint32_t stage = 0;
  std::uint32_t pending = 0;  // the cell whose evaluation this frame waits for
  std::size_t base = 0;       // value stack height (functions) or slot of the range value
  std::uint64_t index = 0;    // progress through a range or an argument list
  double number = 0;          // the left operand of an arithmetic node
  std::uint32_t walked = 0;   // a range: its entry among the walked ranges
  std::uint32_t overlapBase = 0;  // a range: its earlier overlapping ranges in the overlap stack,
  std::uint32_t overlapCount = kNoOverlaps;  // gathered when first needed
  static constexpr std::uint32_t kNoOverlaps = std::numeric_limits<std::uint32_t>::max();
};

// An object with room for `members` members. Growing an ordered object copies its members (their
// keys are const), so big evaluations reserve first.
Json objectWithCapacity(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

using ObjectMembers = std::vector<std::pair<const std::string, Json>>;
ObjectMembers& membersOf(Json& object) { return static_cast<ObjectMembers&>(object.get_ref<Json::object_t&>()); }

bool isFormula(const Json* formula) {
  if (!formula || formula->is_null()) return false;
  if (formula->is_string()) return !formula->get_ref<const std::string&>().empty();
  return true;
}

// Math.round: to the nearest integer, halves towards positive infinity.
double jsRound(double x) {
  if (!std::isfinite(x)) return x;
  double r = std::floor(x);
  if (x - r >= 0.5) r += 1;
  if (r == 0 && std::signbit(x)) return -0.0;
  return r;
}

// The missing addresses already named in one dependency list. Keys are positions; an address
// beyond the 64-bit coordinates is keyed by its id, with column 0, which no position has.
class MissingAddressSet {
 public:
  void clear() { keys_.clear(); }
  bool insert(std::uint64_t column, std::uint64_t row) { return keys_.emplace(column, row).second; }

 private:
  struct Hash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const {
      return std::hash<std::uint64_t>()(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
    }
  };
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, Hash> keys_;
};

// Address texts written one after another into one buffer, then sorted and freed of repeats.
class AddressTexts {
 public:
  void clear() {
    buffer_.clear();
    spans_.clear();
  }
  void add(std::string_view address) {
    spans_.push_back({static_cast<std::uint32_t>(buffer_.size()), static_cast<std::uint32_t>(address.size())});
    buffer_.append(address);
  }
  void add(std::uint64_t column, std::uint64_t row) {
    char text[48];
    std::size_t letters = 0;
    char reversed[16];
    for (std::uint64_t n = column; n > 0; n = (n - 1) / 26) reversed[letters++] = static_cast<char>('A' + (n - 1) % 26);
    for (std::size_t i = 0; i < letters; ++i) text[i] = reversed[letters - 1 - i];
    const auto end = std::to_chars(text + letters, text + sizeof text, row).ptr;
    add(std::string_view(text, static_cast<std::size_t>(end - text)));
  }
  // Ascending code-unit order: the addresses are ASCII, so byte order.
  Json sortedUniqueJson() {
    std::vector<std::string_view>& views = views_;
    views.clear();
    views.reserve(spans_.size());
    for (const auto& [offset, length] : spans_) views.emplace_back(buffer_.data() + offset, length);
    std::sort(views.begin(), views.end());
    views.erase(std::unique(views.begin(), views.end()), views.end());
    Json list = Json::array();
    auto& items = list.get_ref<Json::array_t&>();
    items.reserve(views.size());
    for (std::string_view address : views) items.emplace_back(std::string(address));
    return list;
  }

 private:
  std::string buffer_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
  std::vector<std::string_view> views_;
};

// Evaluates one sheet. Resolution keeps its own stack of frames instead of recursing, so reference
// chains of any length cost heap memory, never call-stack depth. Ranges are walked address by
// address to resolve their cells and folded over again by the function that reads them; neither
// builds a list of their addresses or values.
class SheetEvaluator {
 public:
  SheetEvaluator(std::uint64_t maxRange, std::uint64_t& rangeBudgetUsed, std::uint64_t rangeBudget,
                 MissingReferenceCount& missing)
      : maxRange_(maxRange), rangeBudgetUsed_(rangeBudgetUsed), rangeBudget_(rangeBudget), missing_(missing) {}

  // Normalises the addresses of the input cells; bad and duplicate addresses become issues.
  void prepareSheet(const Json& sheet) {
    const Json* cells = member(sheet, "cells");
    if (!cells || !cells->is_array()) return;
    // The positions first, so that the index takes its final form before the cells go in.
    std::vector<CellPosition> positions(cells->size());  // column 0: not an address
    std::string normalized;
    for (std::size_t k = 0; k < cells->size(); ++k) {
      std::string_view address = normalizedAddressOf((*cells)[k], normalized);
      if (!address.empty()) positions[k] = positionOfNormalizedAddress(address);
    }
    chooseIndex(positions);
    slots_.reserve(cells->size());
    for (std::size_t k = 0; k < cells->size(); ++k) {
      const Json& cell = (*cells)[k];
      const CellPosition& position = positions[k];
      if (position.column == 0) {
        const Json* addressValue = member(cell, "address");
        std::string written;
        if (addressValue && addressValue->is_string()) {
          written = addressValue->get<std::string>();
        } else if (addressValue) {
          written = stringifyJson(*addressValue);
        }
        addIssue("invalid_cell_address", written, "Invalid cell address: " + written);
        continue;
      }
      std::string farAddress;  // the text of an address beyond 64-bit coordinates
      if (position.overflow) farAddress = std::string(normalizedAddressOf(cell, normalized));
      const std::uint32_t found = position.overflow ? findFar(farAddress) : positions_.find(position.column, position.row);
      if (found != PositionTable::kAbsent) {
        const std::string address = position.overflow ? farAddress : cellAddress(position.column, position.row);
        addIssue("duplicate_cell", address, "Duplicate cell address: " + address);
        CellSlot& slot = slots_[found];
        slot.input = &cell;
        slot.formula = member(cell, "formula");
        slot.isFormula = isFormula(slot.formula);
        continue;
      }
      const auto id = static_cast<std::uint32_t>(slots_.size());
      CellSlot& slot = slots_.emplace_back();
      slot.input = &cell;
      slot.formula = member(cell, "formula");
      slot.position = position;
      slot.isFormula = isFormula(slot.formula);
      if (position.overflow) {
        farIndex_.emplace(farAddress, id);
        farAddresses_.emplace(id, std::move(farAddress));
      } else {
        positions_.insert(position.column, position.row, id);
      }
    }
  }

  // Resolves every cell in row-major order.
  void computeSheet() {
    order_.resize(slots_.size());
    for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    auto rowMajor = [&](std::uint32_t a, std::uint32_t b) {
      const CellSlot& x = slots_[a];
      const CellSlot& y = slots_[b];
      if (!x.position.overflow && !y.position.overflow) {
        if (x.position.row != y.position.row) return x.position.row < y.position.row;
        return x.position.column < y.position.column;
      }
      return compareCellAddresses(addressOf(a), addressOf(b)) < 0;
    };
    // Tables are usually listed row by row already.
    if (!std::is_sorted(order_.begin(), order_.end(), rowMajor)) std::sort(order_.begin(), order_.end(), rowMajor);
    for (std::uint32_t slot : order_) resolveCell(slot);
  }

  // The sheet's part of the evaluation, built once the whole sheet is computed.
  Json computedCells(std::size_t& formulaCount, std::size_t& blockedCount) const {
    Json list = Json::array();
    auto& items = list.get_ref<Json::array_t&>();
    items.reserve(order_.size());
    for (std::uint32_t i : order_) {
      const CellSlot& slot = slots_[i];
      if (slot.isFormula) ++formulaCount;
      if (slot.blocked) ++blockedCount;
      items.push_back(computedCell(i));
    }
    return list;
  }

  Json computedValues() const {
    Json values = objectWithCapacity(order_.size());
    ObjectMembers& members = membersOf(values);
    for (std::uint32_t i : order_) members.emplace_back(addressOf(i), jsonOf(slots_[i].value));
    return values;
  }

  // Each formula cell's references, sorted and without repeats: every address with a cell, and of
  // the addresses without one the first kMaxMissingReferenceIssues the formula reached, so that a
  // range over empty space does not list every address of it.
  Json dependencyGraph() const {
    Json graph = objectWithCapacity(dependencyOrder_.size());
    ObjectMembers& members = membersOf(graph);
    DependencyScratch scratch;
    for (std::uint32_t cell : dependencyOrder_) members.emplace_back(addressOf(cell), dependencyList(cell, scratch));
    return graph;
  }

  // Reused between the lists of one sheet.
  struct DependencyScratch {
    AddressTexts texts;
    MissingAddressSet listedMissing;
  };

  Json dependencyList(std::uint32_t cell, DependencyScratch& scratch) const {
    AddressTexts& texts = scratch.texts;
    MissingAddressSet& listedMissing = scratch.listedMissing;
    texts.clear();
    listedMissing.clear();
    std::uint64_t missingCount = 0;
    auto listMissing = [&](std::uint64_t column, std::uint64_t row) {
      if (missingCount >= kMaxMissingReferenceIssues || !listedMissing.insert(column, row)) return false;
      ++missingCount;
      return true;
    };
    for (std::uint32_t item = slots_[cell].firstDependency; item != kNoDependency; item = dependencies_[item].next) {
      const DependencyItem& dependency = dependencies_[item];
      if (!dependency.range) {
        const std::uint32_t id = dependency.target;
        if (!(id & kMissingId)) {
          const CellSlot& slot = slots_[id];
          if (slot.position.overflow) {
            texts.add(farAddresses_.at(id));
          } else {
            texts.add(slot.position.column, slot.position.row);
          }
          continue;
        }
        const MissingAddress& missing = missingAddresses_[id & ~kMissingId];
        const bool listed = missing.position.overflow ? listMissing(0, id)
                                                      : listMissing(missing.position.column, missing.position.row);
        if (listed) texts.add(missing.text);
        continue;
      }
      const RangeBounds& bounds = walked_[dependency.target].bounds;
      for (std::uint64_t row = bounds.minRow; row <= bounds.maxRow; ++row) {
        for (std::uint64_t column = bounds.minColumn; column <= bounds.maxColumn; ++column) {
          const std::uint32_t id = positions_.find(column, row);
          if (!(id & kMissingId) || listMissing(column, row)) texts.add(column, row);
        }
      }
    }
    return texts.sortedUniqueJson();
  }

  // The pieces of the output one by one, for writing it without building it whole.
  const std::vector<std::uint32_t>& cellOrder() const { return order_; }
  const std::vector<std::uint32_t>& formulaCellsWithDependencies() const { return dependencyOrder_; }
  bool isFormulaSlot(std::uint32_t index) const { return slots_[index].isFormula; }
  bool isBlockedSlot(std::uint32_t index) const { return slots_[index].blocked; }
  Json computedValueOf(std::uint32_t index) const { return jsonOf(slots_[index].value); }

  const std::vector<GridIssueRecord>& issues() const { return issues_; }
  Json cellJson(std::uint32_t index) const { return computedCell(index); }
  std::string address(std::uint32_t index) const { return addressOf(index); }

 private:
  // The address of an input cell in normalised form (in `scratch` when it had to be rewritten), or
  // nothing when it has none.
  static std::string_view normalizedAddressOf(const Json& cell, std::string& scratch) {
    const Json* addressValue = member(cell, "address");
    if (!addressValue || !addressValue->is_string()) return {};
    const std::string& written = addressValue->get_ref<const std::string&>();
    if (isNormalizedCellAddress(written)) return written;
    scratch = toUpperFull(jsTrim(written));
    return isNormalizedCellAddress(scratch) ? std::string_view(scratch) : std::string_view();
  }

  // A sheet whose cells fill at least a quarter of their bounding box is indexed by a direct array
  // over that box (four bytes per address of it); other sheets by the hash table.
  void chooseIndex(const std::vector<CellPosition>& positions) {
    std::uint64_t minColumn = std::numeric_limits<std::uint64_t>::max(), minRow = minColumn;
    std::uint64_t maxColumn = 0, maxRow = 0;
    std::uint64_t cells = 0;
    for (const CellPosition& position : positions) {
      if (position.column == 0 || position.overflow) continue;
      minColumn = std::min(minColumn, position.column);
      maxColumn = std::max(maxColumn, position.column);
      minRow = std::min(minRow, position.row);
      maxRow = std::max(maxRow, position.row);
      ++cells;
    }
    if (cells >= 64) {
      const std::uint64_t width = maxColumn - minColumn + 1;
      const std::uint64_t height = maxRow - minRow + 1;
      const std::uint64_t limit = std::min<std::uint64_t>(cells * 4, kMaxDenseIndexAddresses);
      if (width <= limit && height <= limit && width * height <= limit) {
        positions_.useDenseRectangle(minColumn, minRow, width, height);
        return;
      }
    }
    positions_.reserve(static_cast<std::size_t>(cells));
  }

  std::uint32_t findFar(const std::string& address) const {
    auto found = farIndex_.find(address);
    return found == farIndex_.end() ? PositionTable::kAbsent : found->second;
  }

  void addIssue(std::string code, std::string address, std::string message) {
    issues_.push_back({std::move(code), std::move(address), std::move(message)});
  }

  std::string addressOf(std::uint32_t id) const {
    if (id & kMissingId) return missingAddresses_[id & ~kMissingId].text;
    const CellSlot& slot = slots_[id];
    if (slot.position.overflow) return farAddresses_.at(id);
    return cellAddress(slot.position.column, slot.position.row);
  }

  // The value of a cell without formula: its raw value as it is.
  void finishValueCell(std::uint32_t index) {
    CellSlot& slot = slots_[index];
    slot.state = SlotState::Done;
    const Json* raw = member(*slot.input, "raw_value");
    std::optional<Value> value = raw ? valueOfJson(*raw) : kBlank;
    if (!value) {
      slot.blocked = true;
      slot.issue = static_cast<std::uint32_t>(issues_.size());
      addIssue("invalid_cell_value", addressOf(index), "Cell value must be text, a number, a boolean or null");
      return;
    }
    slot.value = *value;
  }

  void finishFormulaCell(std::uint32_t index, Value value) {
    CellSlot& slot = slots_[index];
    if (value.kind == Value::Kind::Text) {
      // The text may live in the formula's tree, which goes now.
      value.text = texts_.emplace_back(std::make_unique<std::string>(*value.text)).get();
    }
    slot.state = SlotState::Done;
    slot.provisional = false;
    slot.blocked = false;
    slot.value = value;
    slot.tree.reset();
  }

  void blockFormulaCell(std::uint32_t index, const std::string& code, const std::string& message) {
    const auto issue = static_cast<std::uint32_t>(issues_.size());
    addIssue(code, addressOf(index), message);
    CellSlot& slot = slots_[index];
    slot.state = SlotState::Done;
    slot.provisional = false;
    slot.blocked = true;
    slot.issue = issue;
    slot.value = kBlank;
    slot.tree.reset();
  }

  void resolveCell(std::uint32_t index) {
    CellSlot& slot = slots_[index];
    if (slot.state == SlotState::Done) return;
    if (!slot.isFormula) {
      finishValueCell(index);
      return;
    }
    pushCell(index);
    run();
  }

  // The id of a referenced address. An address without a cell is reported the first time.
  std::uint32_t referenceId(const CellPosition& position, const std::string* text) {
    std::string address;
    if (position.overflow) {
      address = *text;
      auto found = farIndex_.find(address);
      if (found != farIndex_.end()) return found->second;
    } else {
      std::uint32_t found = positions_.find(position.column, position.row);
      if (found != PositionTable::kAbsent) return found;
      address = text ? *text : cellAddress(position.column, position.row);
    }
    const std::uint32_t id = kMissingId | static_cast<std::uint32_t>(missingAddresses_.size());
    if (position.overflow) {
      farIndex_.emplace(address, id);
    } else {
      positions_.insert(position.column, position.row, id);
    }
    if (missing_.reported < kMaxMissingReferenceIssues) {
      ++missing_.reported;
      addIssue("invalid_reference", address, "Referenced cell does not exist: " + address);
    } else if (!passedByAnyRange(position)) {
      countOmitted();
    }
    missingAddresses_.push_back({std::move(address), position});
    return id;
  }

  // Counts one more missing address that is not listed; the first one places the counting issue.
  void countOmitted() {
    if (missing_.omitted++ == 0) {
      issues_.push_back({"invalid_reference", "", "", true});
    }
  }

  bool passedByAnyRange(const CellPosition& position) const {
    return std::any_of(walked_.begin(), walked_.end(),
                       [&](const WalkedRange& range) { return range.hasPassed(position); });
  }

  // The id of an address of a range walk that has no cell. Past the limit of listed issues it is
  // counted, unless another range has already reached it, and it gets no memo entry.
  std::uint32_t missingRangeAddress(Frame& frame, const CellPosition& position) {
    if (missing_.reported < kMaxMissingReferenceIssues) return referenceId(position, nullptr);
    const RangeBounds& bounds = walked_[frame.walked].bounds;
    if (frame.overlapCount == Frame::kNoOverlaps) {
      // The ranges walked before this one that overlap it; those walked since are few and all
      // checked.
      frame.overlapBase = static_cast<std::uint32_t>(overlaps_.size());
      for (std::uint32_t r = 0; r < frame.walked; ++r) {
        if (walked_[r].intersects(bounds)) overlaps_.push_back(r);
      }
      frame.overlapCount = static_cast<std::uint32_t>(overlaps_.size() - frame.overlapBase);
    }
    bool reached = false;
    for (std::uint32_t k = 0; k < frame.overlapCount && !reached; ++k) {
      reached = walked_[overlaps_[frame.overlapBase + k]].hasPassed(position);
    }
    for (std::size_t r = frame.walked + 1; r < walked_.size() && !reached; ++r) {
      reached = walked_[r].hasPassed(position);
    }
    if (!reached) countOmitted();
    return kOmittedId;
  }

  // Records a reference of a formula cell, in the order the evaluation reaches it.
  void addDependency(std::uint32_t cell, std::uint32_t target, bool range) {
    const auto item = static_cast<std::uint32_t>(dependencies_.size());
    dependencies_.push_back({kNoDependency, target, range});
    CellSlot& slot = slots_[cell];
    if (slot.firstDependency == kNoDependency) {
      slot.firstDependency = item;
      dependencyOrder_.push_back(cell);
    } else {
      dependencies_[slot.lastDependency].next = item;
    }
    slot.lastDependency = item;
  }

  // The value a reference reads, or nullptr when the referenced formula cell must be evaluated
  // first (its slot is put in `pending`).
  const Value* lookupReference(std::uint32_t id, std::uint32_t& pending) {
    if (id & kMissingId) return &kBlank;
    CellSlot& slot = slots_[id];
    switch (slot.state) {
      case SlotState::Done: return &slot.value;
      case SlotState::Visiting:
        if (!slot.provisional) {
          slot.provisional = true;
          const std::string address = addressOf(id);
          addIssue("cycle_detected", address, "Formula cycle detected at " + address);
        }
        return &kBlank;
      case SlotState::Pending:
        if (!slot.isFormula) {
          finishValueCell(id);
          return &slot.value;
        }
        pending = id;
        return nullptr;
    }
    return &kBlank;
  }

  // What a walked reference reads when a function folds over it: every cell of a range was
  // resolved by its walk, and a cell whose evaluation is still in progress reads as blank.
  const Value& settledValue(std::uint32_t id) const {
    if (id & kMissingId) return kBlank;  // also kAbsent and kOmittedId
    const CellSlot& slot = slots_[id];
    return slot.state == SlotState::Done ? slot.value : kBlank;
  }

  // Calls `visit` with every value of the arguments at values_[base...], a range's cells in
  // row-major order, without gathering them.
  template <class Visit>
  void forEachArgumentValue(std::size_t base, Visit&& visit) const {
    for (std::size_t i = base; i < values_.size(); ++i) {
      const Value& argument = values_[i];
      if (argument.kind != Value::Kind::Range) {
        visit(argument);
      } else if (argument.singleRange) {
        visit(settledValue(argument.index));
      } else {
        const RangeBounds& bounds = walked_[argument.index].bounds;
        for (std::uint64_t row = bounds.minRow; row <= bounds.maxRow; ++row) {
          for (std::uint64_t column = bounds.minColumn; column <= bounds.maxColumn; ++column) {
            visit(settledValue(positions_.find(column, row)));
          }
        }
      }
    }
  }

  void pushCell(std::uint32_t index) {
    Frame frame;
    frame.cell = index;
    frames_.push_back(frame);
  }

  void pushNode(std::uint32_t cell, std::uint32_t node) {
    Frame frame;
    frame.cell = cell;
    frame.node = node;
    frame.base = values_.size();
    frames_.push_back(frame);
  }

  Value popValue() {
    Value value = values_.back();
    values_.pop_back();
    return value;
  }

  void run() {
    while (!frames_.empty()) {
      try {
        step();
      } catch (const JsonGridFormulaError& error) {
        failTop(error.code(), error.message());
      } catch (const std::exception& error) {
        std::string message = error.what();
        failTop("formula_error", message.empty() ? "Formula evaluation failed" : message);
      }
    }
  }

  // Ends the evaluation of the innermost formula cell with a failure.
  void failTop(const std::string& code, const std::string& message) {
    while (frames_.back().node != kCellFrame) frames_.pop_back();
    Frame cellFrame = frames_.back();
    frames_.pop_back();
    values_.resize(std::min(values_.size(), cellFrame.base));
    blockFormulaCell(cellFrame.cell, code, message);
  }

  void step() {
    Frame& frame = frames_.back();
    if (frame.node == kCellFrame) {
      stepCell(frame);
      return;
    }
    const FormulaTree& tree = *slots_[frame.cell].tree;
    const FormulaNode& node = tree.node(frame.node);
    switch (node.type) {
      case FormulaNodeType::Number:
        values_.push_back(numberValue(node.number));
        frames_.pop_back();
        return;
      case FormulaNodeType::String:
        values_.push_back(textValue(&node.text));
        frames_.pop_back();
        return;
      case FormulaNodeType::Boolean:
        values_.push_back(booleanValue(node.boolean));
        frames_.pop_back();
        return;
      case FormulaNodeType::Cell: stepCellReference(frame, node); return;
      case FormulaNodeType::Range: stepRange(frame, node); return;
      case FormulaNodeType::Unary:
      case FormulaNodeType::Percent: {
        if (frame.stage == 0) {
          frame.stage = 1;
          pushNode(frame.cell, tree.child(node, 0));
          return;
        }
        double number = numberOf(scalar(popValue()));
        if (node.type == FormulaNodeType::Percent) {
          number = number / 100;
        } else if (node.op == "-"sv) {
          number = -number;
        }
        values_.push_back(numberValue(number));
        frames_.pop_back();
        return;
      }
      case FormulaNodeType::Binary: stepBinary(frame, tree, node); return;
      case FormulaNodeType::Comparison: stepComparison(frame, tree, node); return;
      case FormulaNodeType::Function: stepFunction(frame, tree, node); return;
    }
  }

  void stepCell(Frame& frame) {
    const std::uint32_t index = frame.cell;
    CellSlot& slot = slots_[index];
    if (frame.stage == 0) {
      slot.state = SlotState::Visiting;
      frame.base = values_.size();
      frame.stage = 1;
      if (!slot.formula->is_string()) throw JsonGridFormulaError("formula_error", "Formula must be text");
      slot.tree = std::make_unique<FormulaTree>(parseFormula(slot.formula->get_ref<const std::string&>()));
      pushNode(index, slot.tree->root);
      return;
    }
    const Value result = scalar(popValue());
    frames_.pop_back();
    finishFormulaCell(index, result);
  }

  void stepCellReference(Frame& frame, const FormulaNode& node) {
    if (frame.stage == 0) {
      const std::uint32_t id = referenceId(node.position, &node.text);
      addDependency(frame.cell, id, false);
      std::uint32_t pending = 0;
      if (const Value* value = lookupReference(id, pending)) {
        values_.push_back(*value);
        frames_.pop_back();
        return;
      }
      frame.stage = 1;
      frame.pending = pending;
      pushCell(pending);
      return;
    }
    values_.push_back(slots_[frame.pending].value);
    frames_.pop_back();
  }

  // Walks a range: resolves each of its cells in row-major order, evaluating formula cells first
  // where needed, and leaves one range value standing for the whole rectangle.
  void stepRange(Frame& frame, const FormulaNode& node) {
    const bool single = node.text == node.end;
    if (frame.stage == 0) {
      RangeBounds bounds;
      if (single) {
        bounds.count = 1;
      } else {
        bounds = rangeBounds(node.text, node.end, maxRange_);
      }
      if (bounds.count > rangeBudget_ - rangeBudgetUsed_) {
        throw JsonGridFormulaError("range_limit_exceeded", "Ranges of this grid expand to more than " +
                                                               formatGroupedCount(rangeBudget_) +
                                                               " cells in all");
      }
      rangeBudgetUsed_ += bounds.count;
      Value range;
      range.kind = Value::Kind::Range;
      range.singleRange = single;
      if (!single) {
        frame.walked = static_cast<std::uint32_t>(walked_.size());
        walked_.push_back({bounds, 0});
        addDependency(frame.cell, frame.walked, true);
        range.index = frame.walked;
      }
      frame.base = values_.size();
      values_.push_back(range);
      frame.stage = 1;
      frame.index = 0;
    } else if (frame.stage == 2) {
      ++frame.index;
      frame.stage = 1;
    }
    if (single) {
      if (frame.index == 0) {
        const std::uint32_t id = referenceId(node.position, &node.text);
        addDependency(frame.cell, id, false);
        values_[frame.base].index = id;
        std::uint32_t pending = 0;
        if (!lookupReference(id, pending)) {
          frame.stage = 2;
          frame.pending = pending;
          pushCell(pending);
          return;
        }
      }
      frames_.pop_back();
      return;
    }
    const RangeBounds bounds = walked_[frame.walked].bounds;
    while (frame.index < bounds.count) {
      CellPosition position;
      position.column = bounds.minColumn + frame.index % bounds.width;
      position.row = bounds.minRow + frame.index / bounds.width;
      std::uint32_t id = positions_.find(position.column, position.row);
      if (id == PositionTable::kAbsent) id = missingRangeAddress(frame, position);
      std::uint32_t pending = 0;
      if (!lookupReference(id, pending)) {
        walked_[frame.walked].passed = frame.index;
        frame.stage = 2;
        frame.pending = pending;
        pushCell(pending);
        return;
      }
      ++frame.index;
      walked_[frame.walked].passed = frame.index;
    }
    if (frame.overlapCount != Frame::kNoOverlaps) overlaps_.resize(frame.overlapBase);
    frames_.pop_back();
  }

  void stepBinary(Frame& frame, const FormulaTree& tree, const FormulaNode& node) {
    if (frame.stage == 0) {
      frame.stage = 1;
      pushNode(frame.cell, tree.child(node, 0));
      return;
    }
    if (frame.stage == 1) {
      frame.number = numberOf(scalar(popValue()));
      frame.stage = 2;
      pushNode(frame.cell, tree.child(node, 1));
      return;
    }
    const double right = numberOf(scalar(popValue()));
    const double left = frame.number;
    double result = 0;
    switch (node.op[0]) {
      case '+': result = left + right; break;
      case '-': result = left - right; break;
      case '*': result = left * right; break;
      default:
        if (right == 0) throw JsonGridFormulaError("division_by_zero", "Division by zero");
        result = left / right;
        break;
    }
    values_.push_back(numberValue(result));
    frames_.pop_back();
  }

  void stepComparison(Frame& frame, const FormulaTree& tree, const FormulaNode& node) {
    if (frame.stage == 0) {
      frame.stage = 1;
      pushNode(frame.cell, tree.child(node, 0));
      return;
    }
    if (frame.stage == 1) {
      scalar(values_.back());
      frame.stage = 2;
      pushNode(frame.cell, tree.child(node, 1));
      return;
    }
    scalar(values_.back());
    const Value left = values_[values_.size() - 2];
    const Value right = values_.back();
    bool result = false;
    const std::string_view op = node.op;
    if (op == "="sv || op == "<>"sv) {
      bool equal = left.kind == right.kind;
      if (equal) {
        switch (left.kind) {
          case Value::Kind::Number: equal = left.number == right.number; break;
          case Value::Kind::Boolean: equal = left.boolean == right.boolean; break;
          case Value::Kind::Text: equal = *left.text == *right.text; break;
          default: break;
        }
      }
      result = op == "="sv ? equal : !equal;
    } else {
      const double a = numberOf(left);
      const double b = numberOf(right);
      if (op == ">"sv) {
        result = a > b;
      } else if (op == "<"sv) {
        result = a < b;
      } else if (op == ">="sv) {
        result = a >= b;
      } else {
        result = a <= b;
      }
    }
    values_.pop_back();
    values_.pop_back();
    values_.push_back(booleanValue(result));
    frames_.pop_back();
  }

  void stepFunction(Frame& frame, const FormulaTree& tree, const FormulaNode& node) {
    if (node.text == "IF"sv) {
      if (frame.stage == 0) {
        if (node.childCount != 3) throw JsonGridFormulaError("invalid_argument_count", "IF requires exactly 3 arguments");
        frame.stage = 1;
        pushNode(frame.cell, tree.child(node, 0));
        return;
      }
      if (frame.stage == 1) {
        const bool taken = conditionOf(popValue());
        frame.stage = 2;
        pushNode(frame.cell, tree.child(node, taken ? 1 : 2));
        return;
      }
      frames_.pop_back();  // the branch's value is the result
      return;
    }
    if (frame.stage == 0) {
      frame.base = values_.size();
      frame.stage = 1;
      frame.index = 0;
      if (node.childCount > 0) {
        pushNode(frame.cell, tree.child(node, 0));
        return;
      }
    } else {
      ++frame.index;
      if (frame.index < node.childCount) {
        pushNode(frame.cell, tree.child(node, static_cast<std::uint32_t>(frame.index)));
        return;
      }
    }
    const std::size_t base = frame.base;
    const Value result = applyFunction(node.text, base);
    values_.resize(base);
    values_.push_back(result);
    frames_.pop_back();
  }

  // The functions other than IF, folded over the evaluated arguments at values_[base...]. Values
  // are converted in order, so the first failing conversion is the one reported.
  Value applyFunction(const std::string& name, std::size_t base) const {
    const std::size_t argumentCount = values_.size() - base;
    if (name == "SUM"sv) {
      double sum = 0;
      forEachArgumentValue(base, [&](const Value& value) { sum += numberOf(value); });
      return numberValue(sum);
    }
    if (name == "AVERAGE"sv || name == "MIN"sv || name == "MAX"sv) {
      const bool average = name == "AVERAGE"sv;
      const bool wantMin = name == "MIN"sv;
      double sum = 0;
      std::uint64_t count = 0;
      double best = wantMin ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
      bool sawNaN = false;  // the first NaN is the result of MIN and MAX
      forEachArgumentValue(base, [&](const Value& value) {
        const double number = numberOf(value);
        ++count;
        if (average) {
          sum += number;
        } else if (!sawNaN) {
          if (std::isnan(number)) {
            sawNaN = true;
            best = number;
          } else if (wantMin ? (number < best || (number == 0 && best == 0 && std::signbit(number)))
                             : (number > best || (number == 0 && best == 0 && !std::signbit(number)))) {
            best = number;
          }
        }
      });
      if (count == 0) throw JsonGridFormulaError("empty_aggregate", name + " requires at least one value");
      return numberValue(average ? sum / static_cast<double>(count) : best);
    }
    if (name == "COUNT"sv) {
      double count = 0;
      forEachArgumentValue(base, [&](const Value& value) {
        if (value.kind == Value::Kind::Number ||
            (value.kind == Value::Kind::Text && numericTextValue(*value.text))) {
          ++count;
        }
      });
      return numberValue(count);
    }
    if (name == "COUNTA"sv) {
      double count = 0;
      forEachArgumentValue(base, [&](const Value& value) {
        if (value.kind == Value::Kind::Blank) return;
        if (value.kind == Value::Kind::Text && value.text->empty()) return;
        ++count;
      });
      return numberValue(count);
    }
    if (name == "ROUND"sv) {
      if (argumentCount < 1 || argumentCount > 2) {
        throw JsonGridFormulaError("invalid_argument_count", "ROUND requires 1 or 2 arguments");
      }
      const double x = numberOf(scalar(values_[base]));
      const double digits = argumentCount == 2 ? numberOf(scalar(values_[base + 1])) : 0;
      const double factor = std::pow(10.0, digits);
      return numberValue(jsRound(x * factor) / factor);
    }
    throw JsonGridFormulaError("unsupported_function", "Unsupported function: " + name);
  }

  Json computedCell(std::uint32_t index) const {
    const CellSlot& slot = slots_[index];
    const Json& input = *slot.input;
    // Room for exactly the members written below: big grids hold many of these objects.
    // The input's members, with computed_value, value_type, status and (when blocked) error_code
    // replaced in place or added; an error_code of a cell that is not blocked is dropped.
    std::size_t size = input.size() + 3 + (slot.blocked ? 1 : 0);
    for (const auto& member : input.items()) {
      const std::string& key = member.key();
      if (key == "computed_value"sv || key == "value_type"sv || key == "status"sv || key == "error_code"sv) --size;
    }
    Json cell = objectWithCapacity(size);
    ObjectMembers& members = membersOf(cell);
    const char* valueType = formulaValueTypeOf(slot.value.kind);
    if (!slot.isFormula && !slot.blocked) {
      if (const Json* own = member(input, "value_type"); own && own->is_string()) {
        valueType = own->get_ref<const std::string&>().c_str();
      }
    }
    const std::string* errorCode = slot.blocked ? &issues_[slot.issue].code : nullptr;
    bool hasComputed = false, hasType = false, hasStatus = false, hasError = false;
    const char* status = slot.blocked ? "blocked" : "ok";
    for (const auto& [key, value] : input.items()) {
      if (key == "address"sv) {
        members.emplace_back(key, addressOf(index));
      } else if (key == "computed_value"sv) {
        members.emplace_back(key, jsonOf(slot.value));
        hasComputed = true;
      } else if (key == "value_type"sv) {
        members.emplace_back(key, valueType);
        hasType = true;
      } else if (key == "status"sv) {
        members.emplace_back(key, status);
        hasStatus = true;
      } else if (key == "error_code"sv) {
        if (errorCode) {
          members.emplace_back(key, *errorCode);
          hasError = true;
        }
      } else {
        members.emplace_back(key, value);
      }
    }
    if (!hasComputed) members.emplace_back("computed_value", jsonOf(slot.value));
    if (!hasType) members.emplace_back("value_type", valueType);
    if (!hasStatus) members.emplace_back("status", status);
    if (errorCode && !hasError) members.emplace_back("error_code", *errorCode);
    return cell;
  }

  static const char* formulaValueTypeOf(Value::Kind kind) {
    FormulaValue probe;
    probe.kind = kind;
    return formulaValueType(probe);
  }

  static std::string formatGroupedCount(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
      out.push_back(digits[i]);
    }
    return out;
  }

  std::uint64_t maxRange_;
  std::uint64_t& rangeBudgetUsed_;
  std::uint64_t rangeBudget_;
  MissingReferenceCount& missing_;
  std::vector<WalkedRange> walked_;      // every range walked, in the order the walks began
  std::vector<std::uint32_t> overlaps_;  // stack of the overlapping ranges of the walks under way
  std::vector<CellSlot> slots_;
  PositionTable positions_;
  std::unordered_map<std::string, std::uint32_t> farIndex_;     // addresses beyond 64-bit coordinates
  std::unordered_map<std::uint32_t, std::string> farAddresses_;  // and the texts of such cells
  std::vector<MissingAddress> missingAddresses_;
  std::vector<DependencyItem> dependencies_;  // every cell's references, each cell's a linked list
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> dependencyOrder_;
  std::vector<GridIssueRecord> issues_;
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<std::unique_ptr<std::string>> texts_;  // text results of formula cells
};

Json issueRecord(const GridIssueRecord& issue, const std::string& sheetId) {
  Json record = objectWithCapacity(5);
  ObjectMembers& fields = membersOf(record);
  fields.emplace_back("severity", "error");
  fields.emplace_back("code", issue.code);
  fields.emplace_back("sheet_id", sheetId);
  fields.emplace_back("address", issue.address);
  fields.emplace_back("message", issue.message);
  return record;
}

std::string omittedReferencesMessage(std::uint64_t omitted) {
  return "Referenced cells do not exist: " + std::to_string(omitted);
}

}  // namespace

GridEvaluation computeGrid(const GridTable& grid, const ComputeGridOptions& options) {
  const std::string evaluatedAt = options.now ? *options.now : Clock::system().nowIso();
  const Json* sheets = member(grid, "sheets");
  const std::size_t sheetCount = sheets && sheets->is_array() ? sheets->size() : 0;
  Json sheetsOut = Json::array();
  sheetsOut.get_ref<Json::array_t&>().reserve(sheetCount);
  Json computedValues = objectWithCapacity(sheetCount);
  Json dependencyGraph = objectWithCapacity(sheetCount);
  // Where each sheet id sits in computed_values and dependency_graph: a later sheet with the same
  // id replaces the earlier one's entries in place, as assigning a member does.
  std::unordered_map<std::string, std::size_t> sheetMembers;
  Json issues = Json::array();
  std::size_t formulaCount = 0;
  std::size_t evaluatedCount = 0;
  std::size_t blockedCount = 0;
  std::uint64_t rangeBudgetUsed = 0;
  MissingReferenceCount missing;
  std::size_t omittedIssue = 0;  // where the issue counting unlisted missing addresses sits

  if (sheetCount > 0) {
    for (const Json& sheet : *sheets) {
      const std::string sheetId = stringMember(sheet, "sheet_id");
      SheetEvaluator evaluator(options.maxRangeAddresses, rangeBudgetUsed, options.maxRangeAddressesPerComputation,
                               missing);
      evaluator.prepareSheet(sheet);
      evaluator.computeSheet();
      for (const auto& issue : evaluator.issues()) {
        if (issue.countOfOmitted) omittedIssue = issues.size();
        issues.push_back(issueRecord(issue, sheetId));
      }
      Json sheetOut = objectWithCapacity(3);
      ObjectMembers& fields = membersOf(sheetOut);
      fields.emplace_back("sheet_id", sheetId);
      if (const Json* name = member(sheet, "name")) fields.emplace_back("name", *name);
      Json cells = evaluator.computedCells(formulaCount, blockedCount);
      evaluatedCount += cells.size();
      fields.emplace_back("cells", std::move(cells));
      sheetsOut.push_back(std::move(sheetOut));
      auto [place, fresh] = sheetMembers.emplace(sheetId, membersOf(computedValues).size());
      if (fresh) {
        membersOf(computedValues).emplace_back(sheetId, evaluator.computedValues());
        membersOf(dependencyGraph).emplace_back(sheetId, evaluator.dependencyGraph());
      } else {
        membersOf(computedValues)[place->second].second = evaluator.computedValues();
        membersOf(dependencyGraph)[place->second].second = evaluator.dependencyGraph();
      }
    }
  }

  if (missing.omitted > 0) {
    issues[omittedIssue]["message"] = omittedReferencesMessage(missing.omitted);
  }

  Json evaluation = objectWithCapacity(6);
  evaluation["grid_id"] = stringMember(grid, "grid_id");
  evaluation["sheets"] = std::move(sheetsOut);
  evaluation["computed_values"] = std::move(computedValues);
  evaluation["dependency_graph"] = std::move(dependencyGraph);
  Json report = objectWithCapacity(2);
  report["status"] = issues.empty() ? "ok" : "blocked";
  report["issues"] = std::move(issues);
  evaluation["validation_report"] = std::move(report);
  Json audit = objectWithCapacity(4);
  audit["evaluated_at"] = evaluatedAt;
  audit["formula_count"] = formulaCount;
  audit["evaluated_cell_count"] = evaluatedCount;
  audit["blocked_cell_count"] = blockedCount;
  evaluation["calculation_audit"] = std::move(audit);
  return evaluation;
}

namespace {

// Writes JSON text in the layout of stringifyJson: members and items one by one, each small value
// through stringifyJson itself, so the text is the same as that of the whole value.
class JsonTextWriter {
 public:
  JsonTextWriter(bool pretty, const std::function<void(std::string_view)>& write) : pretty_(pretty), write_(write) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The name of the next member of the object being written.
  void key(std::string_view name) {
    nextItem();
    out_ += quoteJsonString(name);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
    keyed_ = true;
  }
  void value(const Json& value) {
    nextItem();
    if (!pretty_) {
      appendJson(out_, value);
    } else {
      scratch_.clear();
      appendJson(scratch_, value, true);
      // A value nested at this depth: every line after its first is indented further. Newlines
      // inside strings are escaped, so each newline of the text starts a line.
      const std::size_t indent = levels_.size() * 2;
      for (char c : scratch_) {
        out_.push_back(c);
        if (c == '\n') out_.append(indent, ' ');
      }
    }
    flushIfLarge();
  }
  void member(std::string_view name, const Json& value) {
    key(name);
    this->value(value);
  }
  // Hands over what is left.
  void finish() {
    if (!out_.empty()) write_(out_);
    out_.clear();
  }

 private:
  void open(char bracket) {
    nextItem();
    out_.push_back(bracket);
    levels_.push_back(true);
  }
  void close(char bracket) {
    const bool empty = levels_.back();
    levels_.pop_back();
    if (!empty && pretty_) newline();
    out_.push_back(bracket);
    flushIfLarge();
  }
  // The separator and line break before an item, unless a member name has just been written.
  void nextItem() {
    if (keyed_) {
      keyed_ = false;
      return;
    }
    if (levels_.empty()) return;
    if (!levels_.back()) out_.push_back(',');
    levels_.back() = false;
    if (pretty_) newline();
  }
  void newline() {
    out_.push_back('\n');
    out_.append(levels_.size() * 2, ' ');
  }
  void flushIfLarge() {
    if (out_.size() >= kFlushBytes) {
      write_(out_);
      out_.clear();
    }
  }

  static constexpr std::size_t kFlushBytes = 1 << 20;
  bool pretty_;
  const std::function<void(std::string_view)>& write_;
  std::string out_;
  std::string scratch_;
  std::vector<bool> levels_;  // per open object or array: nothing written in it yet
  bool keyed_ = false;
};

}  // namespace

void writeGridEvaluation(const GridTable& grid, const ComputeGridOptions& options, bool pretty,
                         const std::function<void(std::string_view)>& write) {
  const std::string evaluatedAt = options.now ? *options.now : Clock::system().nowIso();
  const Json* sheets = member(grid, "sheets");
  const std::size_t sheetCount = sheets && sheets->is_array() ? sheets->size() : 0;
  JsonTextWriter out(pretty, write);
  out.beginObject();
  out.member("grid_id", stringMember(grid, "grid_id"));

  // The sheets are written as they are computed; their evaluators are kept (in their compact form)
  // for the values, dependencies and issues that follow.
  struct ComputedSheet {
    std::string id;
    std::unique_ptr<SheetEvaluator> evaluator;
  };
  std::vector<ComputedSheet> computed;
  computed.reserve(sheetCount);
  std::unordered_map<std::string, std::size_t> lastSheetWithId;
  std::vector<std::size_t> idOrder;  // the sheet ids by first appearance, as the last sheet of each
  std::size_t formulaCount = 0;
  std::size_t evaluatedCount = 0;
  std::size_t blockedCount = 0;
  std::uint64_t rangeBudgetUsed = 0;
  MissingReferenceCount missing;

  out.key("sheets");
  out.beginArray();
  if (sheetCount > 0) {
    for (const Json& sheet : *sheets) {
      ComputedSheet& entry = computed.emplace_back();
      entry.id = stringMember(sheet, "sheet_id");
      entry.evaluator = std::make_unique<SheetEvaluator>(options.maxRangeAddresses, rangeBudgetUsed,
                                                         options.maxRangeAddressesPerComputation, missing);
      SheetEvaluator& evaluator = *entry.evaluator;
      evaluator.prepareSheet(sheet);
      evaluator.computeSheet();
      out.beginObject();
      out.member("sheet_id", entry.id);
      if (const Json* name = member(sheet, "name")) out.member("name", *name);
      out.key("cells");
      out.beginArray();
      for (std::uint32_t index : evaluator.cellOrder()) {
        if (evaluator.isFormulaSlot(index)) ++formulaCount;
        if (evaluator.isBlockedSlot(index)) ++blockedCount;
        ++evaluatedCount;
        out.value(evaluator.cellJson(index));
      }
      out.endArray();
      out.endObject();
      auto [place, fresh] = lastSheetWithId.emplace(entry.id, computed.size() - 1);
      if (fresh) {
        idOrder.push_back(computed.size() - 1);
      } else {
        place->second = computed.size() - 1;
      }
    }
  }
  out.endArray();

  out.key("computed_values");
  out.beginObject();
  for (std::size_t first : idOrder) {
    const SheetEvaluator& evaluator = *computed[lastSheetWithId.at(computed[first].id)].evaluator;
    out.key(computed[first].id);
    out.beginObject();
    for (std::uint32_t index : evaluator.cellOrder()) out.member(evaluator.address(index), evaluator.computedValueOf(index));
    out.endObject();
  }
  out.endObject();

  out.key("dependency_graph");
  out.beginObject();
  for (std::size_t first : idOrder) {
    const SheetEvaluator& evaluator = *computed[lastSheetWithId.at(computed[first].id)].evaluator;
    out.key(computed[first].id);
    out.beginObject();
    SheetEvaluator::DependencyScratch scratch;
    for (std::uint32_t cell : evaluator.formulaCellsWithDependencies()) {
      out.member(evaluator.address(cell), evaluator.dependencyList(cell, scratch));
    }
    out.endObject();
  }
  out.endObject();

  bool anyIssue = false;
  for (const ComputedSheet& entry : computed) anyIssue = anyIssue || !entry.evaluator->issues().empty();
  out.key("validation_report");
  out.beginObject();
  out.member("status", anyIssue ? "blocked" : "ok");
  out.key("issues");
  out.beginArray();
  for (const ComputedSheet& entry : computed) {
    for (const GridIssueRecord& issue : entry.evaluator->issues()) {
      Json record = issueRecord(issue, entry.id);
      if (issue.countOfOmitted) record["message"] = omittedReferencesMessage(missing.omitted);
      out.value(record);
    }
  }
  out.endArray();
  out.endObject();

  out.key("calculation_audit");
  out.beginObject();
  out.member("evaluated_at", evaluatedAt);
  out.member("formula_count", formulaCount);
  out.member("evaluated_cell_count", evaluatedCount);
  out.member("blocked_cell_count", blockedCount);
  out.endObject();
  out.endObject();
  out.finish();
}

}  // namespace liro
