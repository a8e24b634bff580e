#include "grid/grid_compute.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

#include "base/clock.h"
#include "base/text.h"

namespace liro {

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
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > entries_.size()) rehash(capacity);
  }
  std::uint32_t find(std::uint64_t column, std::uint64_t row) const {
    if (entries_.empty()) return kAbsent;
    for (std::size_t i = hash(column, row) & mask_;; i = (i + 1) & mask_) {
      const Entry& entry = entries_[i];
      if (entry.column == 0) return kAbsent;
      if (entry.column == column && entry.row == row) return entry.id;
    }
  }
  // Adds a position that find() does not know.
  void insert(std::uint64_t column, std::uint64_t row, std::uint32_t id) {
    if ((used_ + 1) * 2 > entries_.size()) rehash(entries_.empty() ? 16 : entries_.size() * 2);
    place(column, row, id);
    ++used_;
  }
  void assign(std::uint64_t column, std::uint64_t row, std::uint32_t id) {
    for (std::size_t i = hash(column, row) & mask_;; i = (i + 1) & mask_) {
      Entry& entry = entries_[i];
      if (entry.column == column && entry.row == row) {
        entry.id = id;
        return;
      }
    }
  }

 private:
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
};

// Addresses are known by id: a cell's slot index, or kMissingId plus an index into the list of
// referenced addresses that have no cell.
constexpr std::uint32_t kMissingId = 0x80000000u;

// One input cell of the sheet under its normalised address, and its memo entry.
struct CellSlot {
  const Json* input = nullptr;
  std::string address;
  CellPosition position;
  SlotState state = SlotState::Pending;
  bool isFormula = false;
  bool provisional = false;  // a cycle reached it while its own evaluation was in progress
  bool blocked = false;
  std::string errorCode;
  FormulaValue value;
  std::unique_ptr<FormulaTree> tree;  // only while its evaluation is in progress
  std::vector<std::uint32_t> dependencies;  // address ids of single references
  std::vector<RangeBounds> rangeDependencies;  // the ranges it reached, every address of each
};

struct GridIssueRecord {
  std::string code;
  std::string address;
  std::string message;
  bool countOfOmitted = false;  // the issue that counts the missing addresses not listed one by one
};

// Missing addresses are reported one by one up to this many per computation; the others are only
// counted, so that a range over empty space costs neither an issue nor a memo entry per address.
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

// The id of a missing address that is counted but not listed.
constexpr std::uint32_t kOmittedId = 0xFFFFFFFFu;

const FormulaValue kBlankValue{};

// An object with room for `members` members. Growing an ordered object copies its members (their
// keys are const), so big evaluations reserve first.
Json objectWithCapacity(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

bool isFormulaCell(const Json& cell) {
  const Json* formula = member(cell, "formula");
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

// Evaluates one sheet. Resolution keeps its own stack of frames instead of recursing, so reference
// chains of any length cost heap memory, never call-stack depth.
class SheetEvaluator {
 public:
  SheetEvaluator(std::uint64_t maxRange, std::uint64_t& rangeBudgetUsed, std::uint64_t rangeBudget,
                 MissingReferenceCount& missing)
      : maxRange_(maxRange), rangeBudgetUsed_(rangeBudgetUsed), rangeBudget_(rangeBudget), missing_(missing) {}

  // Normalises the addresses of the input cells; bad and duplicate addresses become issues.
  void prepareSheet(const Json& sheet) {
    const Json* cells = member(sheet, "cells");
    if (!cells || !cells->is_array()) return;
    slots_.reserve(cells->size());
    positions_.reserve(cells->size());
    for (const Json& cell : *cells) {
      const Json* addressValue = member(cell, "address");
      std::string address;
      if (addressValue && addressValue->is_string()) {
        const std::string& written = addressValue->get_ref<const std::string&>();
        address = isNormalizedCellAddress(written) ? written : toUpperFull(jsTrim(written));
      }
      if (address.empty() || !isNormalizedCellAddress(address)) {
        std::string written;
        if (addressValue && addressValue->is_string()) {
          written = addressValue->get<std::string>();
        } else if (addressValue) {
          written = stringifyJson(*addressValue);
        }
        addIssue("invalid_cell_address", written, "Invalid cell address: " + written);
        continue;
      }
      const CellPosition position = positionOfNormalizedAddress(address);
      const std::uint32_t found = findId(position, address);
      if (found != PositionTable::kAbsent) {
        addIssue("duplicate_cell", address, "Duplicate cell address: " + address);
        CellSlot& slot = slots_[found];
        slot.input = &cell;
        slot.isFormula = isFormulaCell(cell);
        continue;
      }
      const auto id = static_cast<std::uint32_t>(slots_.size());
      CellSlot slot;
      slot.input = &cell;
      slot.position = position;
      slot.isFormula = isFormulaCell(cell);
      if (position.overflow) {
        farIndex_.emplace(address, id);
      } else {
        positions_.insert(position.column, position.row, id);
      }
      slot.address = std::move(address);
      slots_.push_back(std::move(slot));
    }
  }

  // Resolves every cell in row-major order and writes the sheet's part of the evaluation.
  void computeSheet() {
    order_.resize(slots_.size());
    for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      const CellSlot& x = slots_[a];
      const CellSlot& y = slots_[b];
      if (!x.position.overflow && !y.position.overflow) {
        if (x.position.row != y.position.row) return x.position.row < y.position.row;
        return x.position.column < y.position.column;
      }
      return compareCellAddresses(x.address, y.address) < 0;
    });
    for (std::uint32_t slot : order_) resolveCell(slot);
  }

  Json computedCells(std::size_t& formulaCount, std::size_t& blockedCount) const {
    Json list = Json::array();
    auto& items = list.get_ref<Json::array_t&>();
    items.reserve(order_.size());
    for (std::uint32_t i : order_) {
      const CellSlot& slot = slots_[i];
      if (slot.isFormula) ++formulaCount;
      if (slot.blocked) ++blockedCount;
      items.push_back(computedCell(slot));
    }
    return list;
  }

  Json computedValues() const {
    Json values = objectWithCapacity(order_.size());
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(values.get_ref<Json::object_t&>());
    members.reserve(order_.size());
    for (std::uint32_t i : order_) members.emplace_back(slots_[i].address, slots_[i].value.toJson());
    return values;
  }

  Json dependencyGraph() {
    Json graph = objectWithCapacity(dependencyOrder_.size());
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(graph.get_ref<Json::object_t&>());
    std::vector<std::string_view> texts;
    std::vector<std::string> generated;  // texts of range addresses without an id
    for (std::uint32_t i : dependencyOrder_) {
      const CellSlot& slot = slots_[i];
      texts.clear();
      generated.clear();
      std::uint64_t rangeAddresses = 0;
      for (const RangeBounds& bounds : slot.rangeDependencies) rangeAddresses += bounds.count;
      generated.reserve(static_cast<std::size_t>(rangeAddresses));  // the views below must stay put
      for (std::uint32_t id : slot.dependencies) texts.push_back(addressOf(id));
      for (const RangeBounds& bounds : slot.rangeDependencies) {
        for (std::uint64_t row = bounds.minRow; row <= bounds.maxRow; ++row) {
          for (std::uint64_t column = bounds.minColumn; column <= bounds.maxColumn; ++column) {
            const std::uint32_t id = positions_.find(column, row);
            if (id != PositionTable::kAbsent) {
              texts.push_back(addressOf(id));
            } else {
              generated.push_back(cellAddress(column, row));
              texts.push_back(generated.back());
            }
          }
        }
      }
      std::sort(texts.begin(), texts.end());  // addresses are ASCII: byte order is code-unit order
      texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
      Json addresses = Json::array();
      auto& items = addresses.get_ref<Json::array_t&>();
      items.reserve(texts.size());
      for (std::string_view address : texts) items.emplace_back(std::string(address));
      members.emplace_back(slot.address, std::move(addresses));
    }
    return graph;
  }

  const std::vector<GridIssueRecord>& issues() const { return issues_; }

 private:
  void addIssue(std::string code, std::string address, std::string message) {
    issues_.push_back({std::move(code), std::move(address), std::move(message)});
  }

  // The value of a cell without formula: its raw value as it is.
  void finishValueCell(CellSlot& slot) {
    slot.state = SlotState::Done;
    const Json* raw = member(*slot.input, "raw_value");
    std::optional<FormulaValue> value = raw ? FormulaValue::fromJson(*raw) : FormulaValue::blank();
    if (!value) {
      slot.blocked = true;
      slot.errorCode = "invalid_cell_value";
      addIssue("invalid_cell_value", slot.address, "Cell value must be text, a number, a boolean or null");
      return;
    }
    slot.value = std::move(*value);
  }

  void finishFormulaCell(std::uint32_t index, FormulaValue value) {
    CellSlot& slot = slots_[index];
    slot.state = SlotState::Done;
    slot.provisional = false;
    slot.blocked = false;
    slot.errorCode.clear();
    slot.value = std::move(value);
    slot.tree.reset();
  }

  void blockFormulaCell(std::uint32_t index, const std::string& code, const std::string& message) {
    CellSlot& slot = slots_[index];
    addIssue(code, slot.address, message);
    slot.state = SlotState::Done;
    slot.provisional = false;
    slot.blocked = true;
    slot.errorCode = code;
    slot.value = FormulaValue::blank();
    slot.tree.reset();
  }

  void resolveCell(std::uint32_t index) {
    CellSlot& slot = slots_[index];
    if (slot.state == SlotState::Done) return;
    if (!slot.isFormula) {
      finishValueCell(slot);
      return;
    }
    pushCell(index);
    run();
  }

  std::string_view addressOf(std::uint32_t id) const {
    return (id & kMissingId) ? std::string_view(missingAddresses_[id & ~kMissingId]) : std::string_view(slots_[id].address);
  }

  std::uint32_t findId(const CellPosition& position, const std::string& address) const {
    if (!position.overflow) return positions_.find(position.column, position.row);
    auto found = farIndex_.find(address);
    return found == farIndex_.end() ? PositionTable::kAbsent : found->second;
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
    missingAddresses_.push_back(std::move(address));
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

  void addDependency(std::uint32_t cell, std::uint32_t id) {
    CellSlot& slot = slots_[cell];
    if (slot.dependencies.empty() && slot.rangeDependencies.empty()) dependencyOrder_.push_back(cell);
    slot.dependencies.push_back(id);
  }

  void addRangeDependency(std::uint32_t cell, const RangeBounds& bounds) {
    CellSlot& slot = slots_[cell];
    if (slot.dependencies.empty() && slot.rangeDependencies.empty()) dependencyOrder_.push_back(cell);
    slot.rangeDependencies.push_back(bounds);
  }

  // The value a reference reads, or nullptr when the referenced formula cell must be evaluated
  // first (its slot is put in `pending`).
  const FormulaValue* lookupReference(std::uint32_t id, std::uint32_t& pending) {
    if (id & kMissingId) return &kBlankValue;
    CellSlot& slot = slots_[id];
    switch (slot.state) {
      case SlotState::Done: return &slot.value;
      case SlotState::Visiting:
        if (!slot.provisional) {
          slot.provisional = true;
          addIssue("cycle_detected", slot.address, "Formula cycle detected at " + slot.address);
        }
        return &kBlankValue;
      case SlotState::Pending:
        if (!slot.isFormula) {
          finishValueCell(slot);
          return &slot.value;
        }
        pending = id;
        return nullptr;
    }
    return &kBlankValue;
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

  FormulaValue popValue() {
    FormulaValue value = std::move(values_.back());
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
        values_.push_back(FormulaValue::ofNumber(node.number));
        frames_.pop_back();
        return;
      case FormulaNodeType::String:
        values_.push_back(FormulaValue::ofText(node.text));
        frames_.pop_back();
        return;
      case FormulaNodeType::Boolean:
        values_.push_back(FormulaValue::ofBoolean(node.boolean));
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
        FormulaValue argument = popValue();
        double number = toNumber(requireScalar(argument));
        if (node.type == FormulaNodeType::Percent) {
          number = number / 100;
        } else if (node.op == "-") {
          number = -number;
        }
        values_.push_back(FormulaValue::ofNumber(number));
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
      const Json* formula = member(*slot.input, "formula");
      if (!formula->is_string()) throw JsonGridFormulaError("formula_error", "Formula must be text");
      slot.tree = std::make_unique<FormulaTree>(parseFormula(formula->get_ref<const std::string&>()));
      pushNode(index, slot.tree->root);
      return;
    }
    FormulaValue result = popValue();
    requireScalar(result);
    frames_.pop_back();
    finishFormulaCell(index, std::move(result));
  }

  void stepCellReference(Frame& frame, const FormulaNode& node) {
    if (frame.stage == 0) {
      const std::uint32_t id = referenceId(node.position, &node.text);
      addDependency(frame.cell, id);
      std::uint32_t pending = 0;
      if (const FormulaValue* value = lookupReference(id, pending)) {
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

  void stepRange(Frame& frame, const FormulaNode& node) {
    const bool single = node.text == node.end;
    RangeBounds bounds;
    if (single) {
      bounds.count = 1;
    } else {
      bounds = rangeBounds(node.text, node.end, maxRange_);
    }
    if (frame.stage == 0) {
      if (bounds.count > rangeBudget_ - rangeBudgetUsed_) {
        throw JsonGridFormulaError("range_limit_exceeded", "Ranges of this grid expand to more than " +
                                                               formatGroupedCount(rangeBudget_) +
                                                               " cells in all");
      }
      rangeBudgetUsed_ += bounds.count;
      if (!single) {
        addRangeDependency(frame.cell, bounds);
        frame.walked = static_cast<std::uint32_t>(walked_.size());
        walked_.push_back({bounds, 0});
      }
      FormulaValue range;
      range.kind = FormulaValue::Kind::Range;
      range.items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bounds.count, 4096)));
      frame.base = values_.size();
      values_.push_back(std::move(range));
      frame.stage = 1;
      frame.index = 0;
    } else if (frame.stage == 2) {
      values_[frame.base].items.push_back(slots_[frame.pending].value);
      ++frame.index;
      frame.stage = 1;
    }
    while (frame.index < bounds.count) {
      std::uint32_t id;
      if (single) {
        id = referenceId(node.position, &node.text);
        addDependency(frame.cell, id);
      } else {
        CellPosition position;
        position.column = bounds.minColumn + frame.index % bounds.width;
        position.row = bounds.minRow + frame.index / bounds.width;
        id = positions_.find(position.column, position.row);
        if (id == PositionTable::kAbsent) id = missingRangeAddress(frame, position);
      }
      std::uint32_t pending = 0;
      const FormulaValue* value = lookupReference(id, pending);
      if (!value) {
        if (!single) walked_[frame.walked].passed = frame.index;
        frame.stage = 2;
        frame.pending = pending;
        pushCell(pending);
        return;
      }
      values_[frame.base].items.push_back(*value);
      ++frame.index;
      if (!single) walked_[frame.walked].passed = frame.index;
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
      FormulaValue left = popValue();
      frame.number = toNumber(requireScalar(left));
      frame.stage = 2;
      pushNode(frame.cell, tree.child(node, 1));
      return;
    }
    FormulaValue rightValue = popValue();
    const double right = toNumber(requireScalar(rightValue));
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
    values_.push_back(FormulaValue::ofNumber(result));
    frames_.pop_back();
  }

  void stepComparison(Frame& frame, const FormulaTree& tree, const FormulaNode& node) {
    if (frame.stage == 0) {
      frame.stage = 1;
      pushNode(frame.cell, tree.child(node, 0));
      return;
    }
    if (frame.stage == 1) {
      requireScalar(values_.back());
      frame.stage = 2;
      pushNode(frame.cell, tree.child(node, 1));
      return;
    }
    requireScalar(values_.back());
    const FormulaValue& left = values_[values_.size() - 2];
    const FormulaValue& right = values_.back();
    bool result = false;
    const std::string_view op = node.op;
    if (op == "=" || op == "<>") {
      bool equal = left.kind == right.kind;
      if (equal) {
        switch (left.kind) {
          case FormulaValue::Kind::Number: equal = left.number == right.number; break;
          case FormulaValue::Kind::Boolean: equal = left.boolean == right.boolean; break;
          case FormulaValue::Kind::Text: equal = left.text == right.text; break;
          default: break;
        }
      }
      result = op == "=" ? equal : !equal;
    } else {
      const double a = toNumber(left);
      const double b = toNumber(right);
      if (op == ">") {
        result = a > b;
      } else if (op == "<") {
        result = a < b;
      } else if (op == ">=") {
        result = a >= b;
      } else {
        result = a <= b;
      }
    }
    values_.pop_back();
    values_.pop_back();
    values_.push_back(FormulaValue::ofBoolean(result));
    frames_.pop_back();
  }

  void stepFunction(Frame& frame, const FormulaTree& tree, const FormulaNode& node) {
    if (node.text == "IF") {
      if (frame.stage == 0) {
        if (node.childCount != 3) throw JsonGridFormulaError("invalid_argument_count", "IF requires exactly 3 arguments");
        frame.stage = 1;
        pushNode(frame.cell, tree.child(node, 0));
        return;
      }
      if (frame.stage == 1) {
        FormulaValue condition = popValue();
        bool taken = toCondition(condition);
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
    FormulaValue result = applyFunction(node.text, base);
    values_.resize(base);
    values_.push_back(std::move(result));
    frames_.pop_back();
  }

  // The functions other than IF, over the evaluated arguments at values_[base...].
  FormulaValue applyFunction(const std::string& name, std::size_t base) {
    std::vector<const FormulaValue*>& flat = flat_;
    flat.clear();
    for (std::size_t i = base; i < values_.size(); ++i) {
      const FormulaValue& argument = values_[i];
      if (argument.kind == FormulaValue::Kind::Range) {
        for (const auto& item : argument.items) flat.push_back(&item);
      } else {
        flat.push_back(&argument);
      }
    }
    const std::size_t argumentCount = values_.size() - base;
    if (name == "SUM") {
      double sum = 0;
      for (const FormulaValue* value : flat) sum += toNumber(*value);
      return FormulaValue::ofNumber(sum);
    }
    if (name == "AVERAGE" || name == "MIN" || name == "MAX") {
      std::vector<double>& numbers = numbers_;
      numbers.clear();
      for (const FormulaValue* value : flat) numbers.push_back(toNumber(*value));
      if (numbers.empty()) throw JsonGridFormulaError("empty_aggregate", name + " requires at least one value");
      if (name == "AVERAGE") {
        double sum = 0;
        for (double number : numbers) sum += number;
        return FormulaValue::ofNumber(sum / static_cast<double>(numbers.size()));
      }
      const bool wantMin = name == "MIN";
      double best = wantMin ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
      for (double number : numbers) {
        if (std::isnan(number)) return FormulaValue::ofNumber(number);
        if (wantMin ? (number < best || (number == 0 && best == 0 && std::signbit(number)))
                    : (number > best || (number == 0 && best == 0 && !std::signbit(number)))) {
          best = number;
        }
      }
      return FormulaValue::ofNumber(best);
    }
    if (name == "COUNT") {
      double count = 0;
      for (const FormulaValue* value : flat) {
        if (value->kind == FormulaValue::Kind::Number ||
            (value->kind == FormulaValue::Kind::Text && numericTextValue(value->text))) {
          ++count;
        }
      }
      return FormulaValue::ofNumber(count);
    }
    if (name == "COUNTA") {
      double count = 0;
      for (const FormulaValue* value : flat) {
        if (value->kind == FormulaValue::Kind::Blank) continue;
        if (value->kind == FormulaValue::Kind::Text && value->text.empty()) continue;
        ++count;
      }
      return FormulaValue::ofNumber(count);
    }
    if (name == "ROUND") {
      if (argumentCount < 1 || argumentCount > 2) {
        throw JsonGridFormulaError("invalid_argument_count", "ROUND requires 1 or 2 arguments");
      }
      const double x = toNumber(requireScalar(values_[base]));
      const double digits = argumentCount == 2 ? toNumber(requireScalar(values_[base + 1])) : 0;
      const double factor = std::pow(10.0, digits);
      return FormulaValue::ofNumber(jsRound(x * factor) / factor);
    }
    throw JsonGridFormulaError("unsupported_function", "Unsupported function: " + name);
  }

  Json computedCell(const CellSlot& slot) const {
    const Json& input = *slot.input;
    Json cell = objectWithCapacity(input.size() + 4);
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(cell.get_ref<Json::object_t&>());
    const char* valueType = formulaValueType(slot.value);
    if (!slot.isFormula && !slot.blocked) {
      if (const Json* own = member(input, "value_type"); own && own->is_string()) {
        valueType = own->get_ref<const std::string&>().c_str();
      }
    }
    bool hasComputed = false, hasType = false, hasStatus = false, hasError = false;
    const char* status = slot.blocked ? "blocked" : "ok";
    for (const auto& [key, value] : input.items()) {
      if (key == "address") {
        members.emplace_back(key, slot.address);
      } else if (key == "computed_value") {
        members.emplace_back(key, slot.value.toJson());
        hasComputed = true;
      } else if (key == "value_type") {
        members.emplace_back(key, valueType);
        hasType = true;
      } else if (key == "status") {
        members.emplace_back(key, status);
        hasStatus = true;
      } else if (key == "error_code") {
        if (slot.blocked) {
          members.emplace_back(key, slot.errorCode);
          hasError = true;
        }
      } else {
        members.emplace_back(key, value);
      }
    }
    if (!hasComputed) members.emplace_back("computed_value", slot.value.toJson());
    if (!hasType) members.emplace_back("value_type", valueType);
    if (!hasStatus) members.emplace_back("status", status);
    if (slot.blocked && !hasError) members.emplace_back("error_code", slot.errorCode);
    return cell;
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
  std::unordered_map<std::string, std::uint32_t> farIndex_;  // addresses beyond 64-bit coordinates
  std::vector<std::string> missingAddresses_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> dependencyOrder_;
  std::vector<GridIssueRecord> issues_;
  std::vector<Frame> frames_;
  std::vector<FormulaValue> values_;
  std::vector<const FormulaValue*> flat_;  // scratch of applyFunction
  std::vector<double> numbers_;            // scratch of applyFunction
};

}  // namespace

GridEvaluation computeGrid(const GridTable& grid, const ComputeGridOptions& options) {
  const std::string evaluatedAt = options.now ? *options.now : Clock::system().nowIso();
  const Json* sheets = member(grid, "sheets");
  const std::size_t sheetCount = sheets && sheets->is_array() ? sheets->size() : 0;
  Json sheetsOut = Json::array();
  Json computedValues = objectWithCapacity(sheetCount);
  Json dependencyGraph = objectWithCapacity(sheetCount);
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
        Json record = objectWithCapacity(5);
        record["severity"] = "error";
        record["code"] = issue.code;
        record["sheet_id"] = sheetId;
        record["address"] = issue.address;
        record["message"] = issue.message;
        if (issue.countOfOmitted) omittedIssue = issues.size();
        issues.push_back(std::move(record));
      }
      Json sheetOut = objectWithCapacity(3);
      sheetOut["sheet_id"] = sheetId;
      if (const Json* name = member(sheet, "name")) sheetOut["name"] = *name;
      Json cells = evaluator.computedCells(formulaCount, blockedCount);
      evaluatedCount += cells.size();
      sheetOut["cells"] = std::move(cells);
      sheetsOut.push_back(std::move(sheetOut));
      computedValues[sheetId] = evaluator.computedValues();
      dependencyGraph[sheetId] = evaluator.dependencyGraph();
    }
  }

  if (missing.omitted > 0) {
    issues[omittedIssue]["message"] = "Referenced cells do not exist: " + std::to_string(missing.omitted);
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

}  // namespace liro
