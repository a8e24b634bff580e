// Grid computation throughput: sheets where half the cells are formulas (SUMs over 10-cell ranges,
// single references and one long chain of references down a column).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "base/json.h"
#include "grid/formula.h"
#include "grid/grid_compute.h"

namespace {

// rows × 10 cells: A–E hold numbers, F–J formulas.
liro::Json makeGrid(int rows) {
  liro::Json cells = liro::Json::array();
  auto& list = cells.get_ref<liro::Json::array_t&>();
  list.reserve(static_cast<std::size_t>(rows) * 10);
  auto add = [&](const std::string& address, const char* key, liro::Json value) {
    liro::Json cell = liro::Json::object();
    cell["address"] = address;
    cell[key] = std::move(value);
    list.push_back(std::move(cell));
  };
  for (int r = 1; r <= rows; ++r) {
    const std::string row = std::to_string(r);
    const std::string next = std::to_string(std::min(r + 1, rows));
    const std::string base = std::to_string(std::min(r, rows - 1));
    const std::string below = std::to_string(std::min(r, rows - 1) + 1);
    for (char column = 'A'; column <= 'E'; ++column) add(std::string(1, column) + row, "raw_value", r * 10 + (column - 'A'));
    add("F" + row, "formula", "=SUM(A" + base + ":E" + below + ")");
    add("G" + row, "formula", "=F" + row);
    add("H" + row, "formula", "=G" + row + "+1");
    const int top = std::min(r, rows - 4);
    add("I" + row, "formula", "=SUM(A" + std::to_string(top) + ":B" + std::to_string(top + 4) + ")*2");
    add("J" + row, "formula", r < rows ? "=J" + next + "+H" + row : "=H" + row);
  }
  liro::Json sheet = liro::Json::object();
  sheet["sheet_id"] = "sheet-1";
  sheet["cells"] = std::move(cells);
  return liro::Json{{"grid_id", "bench"}, {"sheets", liro::Json::array({sheet})}};
}

void BM_ComputeGrid(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0)) / 10;
  liro::Json grid = makeGrid(rows);
  liro::ComputeGridOptions options;
  options.now = "2026-01-01T00:00:00.000Z";
  for (auto _ : state) {
    liro::Json evaluation = liro::computeGrid(grid, options);
    if (evaluation["validation_report"]["status"] != "ok") state.SkipWithError("the sheet was blocked");
    benchmark::DoNotOptimize(evaluation);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows) * 10);
  state.counters["cells"] = static_cast<double>(rows) * 10;
}
BENCHMARK(BM_ComputeGrid)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

void BM_ParseFormula(benchmark::State& state) {
  const std::string formula = "=IF(SUM(A1:E2)>100, ROUND(AVERAGE(B2:B9)*110%, 2), -C3/2)";
  for (auto _ : state) benchmark::DoNotOptimize(liro::parseFormula(formula));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseFormula);

}  // namespace
