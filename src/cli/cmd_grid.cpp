// Subcommands over formulas and grid tables: formula parse, grid compute, input, format and edit.
#include <cstdio>
#include <memory>

#include "base/files.h"
#include "base/json.h"
#include "cli/cli.h"
#include "cli/cli_clock.h"
#include "grid/formula.h"
#include "grid/grid_compute.h"
#include "grid/grid_model.h"
#include "model/document_file.h"

namespace liro::cli {
namespace {

// Adds the "formula" and "grid" command groups, which parse formulas, evaluate tables, interpret
// or format single values, and correct one cell inside a document. The callbacks share no state:
// each holds its own options through a shared_ptr and passes them to the grid functions. Computing
// reads a table through readJsonInput, validates it and streams the result, while editing reads a
// whole document, updates it in memory and writes it out. Errors from parsing and validation are
// turned into CliFailure with a message for the user.
Json readJsonInput(const std::string& path, const std::string& what) {
  std::string text = readInput(path);
  try {
    return parseJson(text);
  } catch (const JsonParseError& e) {
    throw CliFailure(what + " is not valid JSON: " + e.what());
  }
}

void setupFormula(CLI::App& app) {
  auto* formula = app.add_subcommand("formula", "Work with grid cell formulas");
  // The group does nothing by itself, so CLI11 reports an error unless exactly one subcommand
  // follows it.
  formula->require_subcommand(1);

  // Shared with the callback because the option is bound to this string by reference and parsing
  // happens after this function has returned.
  auto text = std::make_shared<std::string>();
  auto* parse = formula->add_subcommand("parse", "Print the parsed tree of a formula as JSON");
  parse->add_option("text", *text, "the formula, for example '=SUM(A1:A3)*2' (use -- before a leading '-')")
      ->required();
  parse->callback([text] {
    try {
      printLine(formulaTreeToJson(parseFormula(*text)));
    } catch (const JsonGridFormulaError& e) {
      // Puts the error's code in front of its message, so the kind of formula error stays visible
      // in the output.
      throw CliFailure(e.code() + ": " + e.message());
    }
  });
}

void setupGrid(CLI::App& app) {
  auto* grid = app.add_subcommand("grid", "Compute grid tables, parse and format cell values, edit grid previews");
  grid->require_subcommand(1);

  {
    struct Options {
      std::string file, now;
    };
    auto options = std::make_shared<Options>();
    auto* cmd = grid->add_subcommand("compute", "Compute a grid table (JSON) and print its evaluation");
    cmd->add_option("file", options->file, "the grid table JSON file ('-' for stdin)")->required();
    cmd->add_option("--now", options->now, "the evaluation time, ISO 8601 (default: now)");
    cmd->callback([options] {
      Clock clock = clockFromOption(options->now);
      Json table = readJsonInput(options->file, options->file);
      // Must come before the evaluation: the output is streamed, so a table refused later would
      // already have left part of a result on standard output.
      ValidationResult checked = validateGridTable(table);
      if (!checked.ok) throw CliFailure("not a grid table: " + formatIssues(checked.issues));
      ComputeGridOptions compute;
      // The time is taken once and passed as text, so the whole evaluation works from one instant,
      // and a fixed --now makes it repeatable.
      compute.now = clock.nowIso();
      // Written as it is computed: a big evaluation is never held whole.
      writeGridEvaluation(table, compute, true,
                          [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
      // The streamed pieces are written as they come, so this ends the last line.
      printLine("");
    });
  }

  {
    auto text = std::make_shared<std::string>();
    auto* cmd = grid->add_subcommand("input", "Print the cell content that typed text stands for");
    cmd->add_option("text", *text, "the typed text, for example '₩1,200' or '=A1*2'")->required();
    cmd->callback([text] { printLine(stringifyJson(parseGridInput(*text))); });
  }

  {
    struct Options {
      std::string value, format;
    };
    auto options = std::make_shared<Options>();
    auto* cmd = grid->add_subcommand("format", "Print a cell value as the grid panel shows it");
    cmd->add_option("value", options->value, "the value as JSON: 1234.5, true, null or \"text\"")->required();
    cmd->add_option("--format", options->format, "currency_krw, currency_usd or percent (default: plain)");
    cmd->callback([options] {
      // Taking the value as JSON keeps its type: 12 is a number, "12" with its quotes is text, and
      // a bare word such as abc is an error. The shell must let the double quotes through.
      Json value;
      try {
        value = parseJson(options->value);
      } catch (const JsonParseError& e) {
        throw CliFailure("value is not a JSON value (write text in double quotes): " + std::string(e.what()));
      }
      // An empty format stands for plain display. The name is not checked by the parser and
      // reaches formatGridValue as typed.
      printLine(formatGridValue(value, options->format));
    });
  }

  {
    struct Options {
      std::string file, gridId, sheetId, cell, value, now, output;
    };
    auto options = std::make_shared<Options>();
    auto* cmd = grid->add_subcommand("edit", "Correct one cell of a document's grid preview and recompute the grid");
    cmd->add_option("file", options->file, "the .liro document ('-' for stdin)")->required();
    cmd->add_option("--grid", options->gridId, "the grid id, for example ai-output-grid-1")->required();
    cmd->add_option("--sheet", options->sheetId, "the sheet id, for example sheet-1")->required();
    cmd->add_option("--cell", options->cell, "the cell address, for example B3")->required();
    cmd->add_option("--value", options->value, "the text typed into the cell (use --value=-5 for a leading '-')")
        ->required();
    cmd->add_option("--now", options->now, "the edit time, ISO 8601 (default: now)");
    // Required, so the input is not overwritten by default; replacing it takes naming the same
    // path here.
    cmd->add_option("-o,--output", options->output, "the .liro file to write ('-' for stdout)")->required();
    cmd->callback([options] {
      Clock clock = clockFromOption(options->now);
      const std::string text = readDocumentText(options->file);
      try {
        Json file = parseDocumentFile(text);
        // All four members are strings, so a wrong order would still compile. They are grid,
        // sheet, cell and typed text, for example "ai-output-grid-1", "sheet-1", "B3" and "-5".
        GridCellEdit edit{options->gridId, options->sheetId, options->cell, options->value};
        GridCellUpdateOptions updateOptions;
        updateOptions.now = clock.nowIso();
        // The update and the serialising both finish before writeOutput is called, so an unknown
        // cell or an invalid result leaves the output file as it was.
        GridCellUpdate update = updateGridPreviewCell(file["document"], edit, updateOptions);
        writeOutput(options->output, serializeDocumentFile(update.document));
        // With "-" the document itself occupies standard output, so the short summary is left out
        // to keep that output a single JSON document.
        if (options->output != "-") {
          Json result = Json::object();
          result["validation_status"] = update.validationStatus;
          result["computed_value"] = update.computedValue;
          printLine(stringifyJson(result));
        }
      } catch (const JsonGridReviewError& e) {
        throw CliFailure(e.message());
      } catch (const LiroDocumentValidationError& e) {
        throw CliFailure(e.message());
      }
    });
  }
}

// Constructed at program start, which is what makes both groups known. The numbers place "formula"
// before "grid".
const CommandRegistration formulaRegistration(400, setupFormula);
const CommandRegistration gridRegistration(410, setupGrid);

}  // namespace
}  // namespace liro::cli
