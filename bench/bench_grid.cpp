// Grid computation throughput and memory: sheets where half the cells are formulas (SUMs over
// 10-cell ranges, single references and one long chain of references down a column), growing
// ranges, many formulas over one long range, ranges over empty space and many small sheets. The
// memory counters come from counting every allocation of the program: `peak_bytes_per_cell` is the
// most the computation held at once, `result_bytes_per_cell` what its evaluation keeps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "base/json.h"
#include "grid/formula.h"
#include "grid/grid_compute.h"

#include "counted_heap.h"

namespace {

liro::Json cellOf(const std::string& address, const char* key, liro::Json value) {
  liro::Json cell = liro::Json::object();
  cell["address"] = address;
  cell[key] = std::move(value);
  return cell;
}

liro::Json gridOf(liro::Json cells) {
  liro::Json sheet = liro::Json::object();
  sheet["sheet_id"] = "sheet-1";
  sheet["cells"] = std::move(cells);
  return liro::Json{{"grid_id", "bench"}, {"sheets", liro::Json::array({sheet})}};
}

// rows × 10 cells: A–E hold numbers, F–J formulas.
liro::Json makeMixedGrid(int rows) {
  liro::Json cells = liro::Json::array();
  auto& list = cells.get_ref<liro::Json::array_t&>();
  list.reserve(static_cast<std::size_t>(rows) * 10);
  auto add = [&](const std::string& address, const char* key, liro::Json value) {
    list.push_back(cellOf(address, key, std::move(value)));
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
  return gridOf(std::move(cells));
}

// Column A holds numbers; B{row} sums A1:A{row}, so the ranges grow with the row.
liro::Json makeRunningTotals(int rows) {
  liro::Json cells = liro::Json::array();
  for (int r = 1; r <= rows; ++r) {
    cells.push_back(cellOf("A" + std::to_string(r), "raw_value", r));
    cells.push_back(cellOf("B" + std::to_string(r), "formula", "=SUM(A1:A" + std::to_string(r) + ")"));
  }
  return gridOf(std::move(cells));
}

// 1,000 numbers and `formulas` cells each summing all of them.
liro::Json makeRepeatedSums(int formulas) {
  liro::Json cells = liro::Json::array();
  for (int r = 1; r <= 1000; ++r) cells.push_back(cellOf("A" + std::to_string(r), "raw_value", r));
  for (int r = 1; r <= formulas; ++r) cells.push_back(cellOf("B" + std::to_string(r), "formula", "=SUM(A1:A1000)"));
  return gridOf(std::move(cells));
}

// One formula counting a square range of side `side` in which only the corner cell exists.
liro::Json makeRangeOverEmptySpace(int side) {
  liro::Json cells = liro::Json::array();
  cells.push_back(cellOf("A1", "raw_value", 1));
  cells.push_back(cellOf("A" + std::to_string(side + 1), "formula",
                         "=COUNT(A1:" + liro::columnLetters(side) + std::to_string(side) + ")"));
  return gridOf(std::move(cells));
}

// `count` sheets of one cell each.
liro::Json makeManySheets(int count) {
  liro::Json sheets = liro::Json::array();
  for (int i = 0; i < count; ++i) {
    liro::Json sheet = liro::Json::object();
    sheet["sheet_id"] = "sheet-" + std::to_string(i + 1);
    sheet["cells"] = liro::Json::array({cellOf("A1", "raw_value", i)});
    sheets.push_back(std::move(sheet));
  }
  return liro::Json{{"grid_id", "bench"}, {"sheets", std::move(sheets)}};
}

std::int64_t cellCount(const liro::Json& grid) {
  std::int64_t cells = 0;
  for (const liro::Json& sheet : grid["sheets"]) cells += static_cast<std::int64_t>(sheet["cells"].size());
  return cells;
}

// Computes the grid once per iteration; counts cells per second and the memory per cell.
void runCompute(benchmark::State& state, const liro::Json& grid) {
  liro::ComputeGridOptions options;
  options.now = "2026-01-01T00:00:00.000Z";
  const std::int64_t cells = cellCount(grid);
  std::int64_t peak = 0;
  std::int64_t kept = 0;
  for (auto _ : state) {
    const std::int64_t before = liveBytes.load();
    peakBytes.store(before);
    liro::Json evaluation = liro::computeGrid(grid, options);
    peak = peakBytes.load() - before;
    kept = liveBytes.load() - before;
    benchmark::DoNotOptimize(evaluation);
    state.PauseTiming();  // freeing the result is the caller's business
    evaluation = liro::Json();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * cells);
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["peak_bytes_per_cell"] = static_cast<double>(peak) / static_cast<double>(cells);
  state.counters["result_bytes_per_cell"] = static_cast<double>(kept) / static_cast<double>(cells);
}

void BM_ComputeGrid(benchmark::State& state) {
  liro::Json grid = makeMixedGrid(static_cast<int>(state.range(0)) / 10);
  runCompute(state, grid);
  if (liro::computeGrid(grid)["validation_report"]["status"] != "ok") state.SkipWithError("the sheet was blocked");
}
BENCHMARK(BM_ComputeGrid)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

// The output grows with the square of the rows (every row lists its whole range); the evaluation
// visits as many addresses as the output lists.
void BM_ComputeRunningTotals(benchmark::State& state) {
  runCompute(state, makeRunningTotals(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ComputeRunningTotals)->Arg(1100)->Arg(2200)->Arg(4400)->Unit(benchmark::kMillisecond);

void BM_ComputeRepeatedSums(benchmark::State& state) {
  runCompute(state, makeRepeatedSums(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ComputeRepeatedSums)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Time grows with the addresses walked; memory stays flat, whatever the size of the empty space.
void BM_ComputeRangeOverEmptySpace(benchmark::State& state) {
  runCompute(state, makeRangeOverEmptySpace(static_cast<int>(state.range(0))));
  state.counters["addresses"] = static_cast<double>(state.range(0)) * static_cast<double>(state.range(0));
}
BENCHMARK(BM_ComputeRangeOverEmptySpace)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ComputeManySheets(benchmark::State& state) {
  runCompute(state, makeManySheets(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ComputeManySheets)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

// The same grids written as text without building the evaluation: the memory is the computation's.
void BM_WriteGridEvaluation(benchmark::State& state) {
  liro::Json grid = makeMixedGrid(static_cast<int>(state.range(0)) / 10);
  liro::ComputeGridOptions options;
  options.now = "2026-01-01T00:00:00.000Z";
  const std::int64_t cells = cellCount(grid);
  std::int64_t peak = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::int64_t before = liveBytes.load();
    peakBytes.store(before);
    bytes = 0;
    liro::writeGridEvaluation(grid, options, true, [&](std::string_view text) { bytes += text.size(); });
    peak = peakBytes.load() - before;
  }
  state.SetItemsProcessed(state.iterations() * cells);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["peak_bytes_per_cell"] = static_cast<double>(peak) / static_cast<double>(cells);
}
BENCHMARK(BM_WriteGridEvaluation)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

void BM_ParseFormula(benchmark::State& state) {
  const std::string formula = "=IF(SUM(A1:E2)>100, ROUND(AVERAGE(B2:B9)*110%, 2), -C3/2)";
  for (auto _ : state) benchmark::DoNotOptimize(liro::parseFormula(formula));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseFormula);

}  // namespace
