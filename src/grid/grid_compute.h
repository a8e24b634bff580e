// Evaluation of grid tables: every cell's value and status, the dependency graph, the issues
// found and the calculation audit. computeGrid never throws; every problem becomes an issue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "grid/formula.h"

namespace liro {

using GridTable = Json;       // {grid_id, sheets: [{sheet_id, name?, cells: [GridCell]}]}
using GridEvaluation = Json;  // {grid_id, sheets, computed_values, dependency_graph,
                              //  validation_report, calculation_audit}

// All ranges of one computation together may expand to at most this many addresses.
inline constexpr std::uint64_t kMaxRangeAddressesPerComputation = 10'000'000;

// A value while a formula is evaluated: blank, number, boolean, text, or (only as the
// intermediate result of a range reference) the values of a range's cells.
struct FormulaValue {
  enum class Kind : std::uint8_t { Blank, Number, Boolean, Text, Range };
  Kind kind = Kind::Blank;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<FormulaValue> items;  // the cells of a range value

  static FormulaValue blank() { return {}; }
  static FormulaValue ofNumber(double value);
  static FormulaValue ofBoolean(bool value);
  static FormulaValue ofText(std::string value);
  // A JSON scalar; objects and lists are not values and give none.
  static std::optional<FormulaValue> fromJson(const Json& value);
  // null, a number, a boolean or a string (a range becomes a list).
  Json toJson() const;
  bool operator==(const FormulaValue&) const = default;
};

// "blank", "number", "boolean" or "text".
const char* formulaValueType(const FormulaValue& value);

// Coercions of the evaluator. They throw JsonGridFormulaError with the codes
// non_numeric_value and range_not_scalar.
double toNumber(const FormulaValue& value);
bool toCondition(const FormulaValue& value);
const FormulaValue& requireScalar(const FormulaValue& value);
// The decimal number a text holds ("12", " -3.5 ", "50%"), as toNumber reads it.
std::optional<double> numericTextValue(std::string_view text);
// The value of a text that is exactly `[+-]?(?:\d+|\d*\.\d+)` (no trimming, no exponent).
std::optional<double> decimalTextValue(std::string_view text);

struct ComputeGridOptions {
  std::optional<std::string> now;  // evaluated_at; the current time when absent
  // Budgets; the defaults are the product's limits, tests may lower them.
  std::uint64_t maxRangeAddresses = kMaxRangeAddresses;
  std::uint64_t maxRangeAddressesPerComputation = kMaxRangeAddressesPerComputation;
};

// Computes every sheet of the grid on its own. A pure function of the grid and the clock.
GridEvaluation computeGrid(const GridTable& grid, const ComputeGridOptions& options = {});

// Computes the grid and writes its evaluation as JSON text, the same text as
// stringifyJson(computeGrid(grid, options), pretty), handing it to `write` in pieces. The
// evaluation is never held whole, so big grids need the memory of their computation only.
void writeGridEvaluation(const GridTable& grid, const ComputeGridOptions& options, bool pretty,
                         const std::function<void(std::string_view)>& write);

}  // namespace liro
