// Formula text from anywhere: the tokenizer, the parser and the evaluator must end every input with
// a tree or a JsonGridFormulaError, never a crash, and computing a grid must never throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "grid/formula.h"
#include "grid/grid_compute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    auto tokens = liro::tokenizeFormula(text);
    // Even empty text must give a list that closes with Eof. The loop below accepts equal
    // neighbouring offsets but no step backwards.
    if (tokens.empty() || tokens.back().kind != liro::FormulaTokenKind::Eof) std::abort();
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i].kind == liro::FormulaTokenKind::Eof) std::abort();
      if (tokens[i].offset > tokens[i + 1].offset) std::abort();
    }
  } catch (const liro::JsonGridFormulaError&) {
  }

  try {
    liro::FormulaTree tree = liro::parseFormula(text);
    // The root is an index into the nodes, so an empty node list fails here too.
    if (tree.root >= tree.nodes.size()) std::abort();
    std::string json = liro::formulaTreeToJson(tree);
    liro::JsonParseLimits limits;
    // The JSON nests with the tree, so the depth bound is raised to 1048576; only formula errors
    // are caught below.
    limits.maxDepth = 1u << 20;
    liro::Json parsed = liro::parseJson(json, limits);
    if (!parsed.is_object() || !parsed.contains("type")) std::abort();
  } catch (const liro::JsonGridFormulaError&) {
  }

  liro::Json sheet = liro::Json::object();
  sheet["sheet_id"] = "s";
  // C1 refers to A1, so whatever the fuzzed formula gives, value or error, is also read by a
  // second cell.
  sheet["cells"] = liro::Json::array({
      liro::Json{{"address", "A1"}, {"formula", liro::sanitizeUtf8(text)}},
      liro::Json{{"address", "B1"}, {"raw_value", 2}},
      liro::Json{{"address", "B2"}, {"raw_value", "3%"}},
      liro::Json{{"address", "C1"}, {"formula", "=A1"}},
  });
  liro::ComputeGridOptions options;
  options.now = "2026-01-01T00:00:00.000Z";
  options.maxRangeAddresses = 10000;
  options.maxRangeAddressesPerComputation = 20000;
  liro::Json evaluation = liro::computeGrid(liro::Json{{"grid_id", "g"}, {"sheets", liro::Json::array({sheet})}}, options);
  // No try surrounds the computation, so an exception ends the run. All four cells must come back,
  // even when A1 holds a formula the parser refuses.
  if (evaluation["sheets"][0]["cells"].size() != 4) std::abort();
  return 0;
}
