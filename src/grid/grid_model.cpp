/*
 * Turns cell text into JSON cells, turns numbers and values back into display text, and applies
 * one review edit to the grid previews stored in a document. Typed and imported text share
 * parseValueText; parseGridInput puts a formula branch before it and adds a value type after it.
 * An edit goes through updateGridPreviewCell, which validates the stored previews first and then
 * works on a copy: it swaps the addressed cell, recomputes the grid, rebuilds the summary and
 * stamps the review state. The copy is handed back at the very end, so a throw on the way leaves
 * the caller with an unchanged document and no partial result.
 */
#include "grid/grid_model.h"

#include <charconv>
#include <cmath>
#include <set>

#include "base/clock.h"
#include "base/text.h"
#include "grid/formula.h"

namespace liro {
namespace {

// Each sign takes three bytes in UTF-8, so the code below strips them by size() and never by a
// single character.
constexpr std::string_view kWonSign = "\xE2\x82\xA9";  // ₩
constexpr std::string_view kWonSuffix = "\xEC\x9B\x90";  // 원
// The source format the import marker of pasted AI output names.
constexpr std::string_view kAiOutputSourceFormat = "ai_text";

// A typed number that stays a number: finite, since JSON cannot carry anything else.
std::optional<double> finiteDecimal(std::string_view text) {
  auto value = decimalTextValue(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Only the text is folded, so the prefix must be passed in upper case: "usd 5" matches "USD",
// while a lower-case prefix would not match.
bool startsWithAsciiCaseless(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return toUpperAscii(text.substr(0, prefix.size())) == prefix;
}

// The text without white space and commas.
std::string compactForm(std::string_view text) {
  // Steps by code point because some white space, such as the no-break space, takes several bytes
  // and has to go as a whole. "₩ 1,200" becomes "₩1200".
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t cp = nextCodePoint(text, i);
    if (cp == ',' || isJsWhiteSpace(cp)) continue;
    out.append(text.substr(start, i - start));
  }
  return out;
}

// The text without ",", "$" and "₩".
std::string plainForm(std::string_view text) {
  // Drops the signs wherever they stand, not just in front, so "-$5" leaves as "-5". Unlike
  // compactForm it keeps white space. Going byte by byte is sound because "," and "$" cannot occur
  // inside a longer UTF-8 sequence.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ',' || text[i] == '$') {
      ++i;
      continue;
    }
    if (text.substr(i, kWonSign.size()) == kWonSign) {
      i += kWonSign.size();
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// The two pointers refer to literals and constants that live as long as the program. A null
// displayFormat means the text named no format.
struct ParsedValue {
  Json rawValue;
  const char* valueType = "text";
  const char* displayFormat = nullptr;
};

// The value rules shared by typed input and imported table cells (everything after the formula
// branch), on the trimmed text.
ParsedValue parseValueText(const std::string& trimmed) {
  // The order of the tests decides the type: blank, boolean, won, dollars, percent, plain number,
  // text. A money or percent mark whose remainder is not a finite decimal does not fail; it falls
  // through to the later tests, so "USD abc" ends up as text.
  if (trimmed.empty()) return {Json(nullptr), "blank", nullptr};
  const std::string lower = toLowerFull(trimmed);
  if (lower == "true" || lower == "false") return {Json(lower == "true"), "boolean", nullptr};

  const std::string compact = compactForm(trimmed);
  std::string_view c = compact;
  // The suffix is tried when no prefix gave a number, so "1,000원" is read from "1000". A value
  // with both marks is no amount: "KRW 1,000원" leaves "1000원" after the prefix and "KRW1000"
  // before the suffix, and neither is a decimal.
  std::optional<double> won;
  if (startsWith(c, kWonSign)) {
    won = finiteDecimal(c.substr(kWonSign.size()));
  } else if (startsWithAsciiCaseless(c, "KRW")) {
    won = finiteDecimal(c.substr(3));
  }
  if (!won && endsWith(c, kWonSuffix)) won = finiteDecimal(c.substr(0, c.size() - kWonSuffix.size()));
  if (won) return {Json(*won), "number", kDisplayFormatCurrencyKrw};

  std::optional<double> dollars;
  if (startsWith(c, "$")) {
    dollars = finiteDecimal(c.substr(1));
  } else if (startsWithAsciiCaseless(c, "USD")) {
    dollars = finiteDecimal(c.substr(3));
  }
  if (dollars) return {Json(*dollars), "number", kDisplayFormatCurrencyUsd};

  // From here the trimmed text is used again instead of the compact form, so inner white space is
  // no longer ignored.
  const std::string plain = plainForm(trimmed);
  std::string_view p = plain;
  if (endsWith(p, "%")) {
    if (auto percent = finiteDecimal(p.substr(0, p.size() - 1))) {
      // Percentages are stored as fractions: "12.5%" becomes 0.125, and formatGridValue multiplies
      // by 100 again for display.
      return {Json(*percent / 100), "number", kDisplayFormatPercent};
    }
  }
  if (auto number = finiteDecimal(p)) return {Json(*number), "number", nullptr};
  // Text keeps its commas and signs, since the reduced forms serve the number tests alone.
  return {Json(trimmed), "text", nullptr};
}

// Integral values are stored as JSON integers.
Json storedNumber(const Json& value) {
  // 1200.0 becomes 1200 and 0.5 stays a float. The bound is 2^53 - 1, up to which a double holds
  // each integer exactly; it also keeps the cast within the range of int64_t.
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::trunc(d) == d && std::fabs(d) <= 9007199254740991.0) return Json(static_cast<std::int64_t>(d));
  }
  return value;
}

// Expects a finite magnitude above zero; formatGridNumber deals with the sign, zero and non-finite
// values. Rounding works on decimal digits rather than by multiplying the double, so a half is
// judged as it is written. 1234.56789 gives the digits "123456789" and exponent 3, hence "1234"
// and "56789"; the fifth decimal rounds the fraction up to "5679" and the result is "1,234.5679".
std::string roundedDecimalText(double magnitude) {
  // Shortest round-trip digits and the decimal exponent of the first one.
  char buffer[64];
  // The shortest scientific form of a double needs far fewer than 64 characters, so the error code
  // is not looked at. This format also writes an exponent for each finite value, which is why 'e'
  // is found.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  auto ePos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, ePos)) {
    if (ch != '.') digits.push_back(ch);
  }
  int exponent = 0;
  std::string_view expText = sci.substr(ePos + 1);
  bool negativeExp = !expText.empty() && expText.front() == '-';
  // from_chars accepts no leading plus sign, and to_chars writes one, as in "e+03". Both signs are
  // therefore removed here and the minus is applied afterwards.
  if (!expText.empty() && (expText.front() == '-' || expText.front() == '+')) expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
  if (negativeExp) exponent = -exponent;

  const int pointAt = exponent + 1;  // digits before the decimal point
  std::string whole;
  std::string fraction;
  // Below 1 the zeros after the point have to be put back: 0.0025 has digits "25" and exponent -3,
  // so pointAt is -2 and the fraction becomes "0025".
  if (pointAt <= 0) {
    whole = "0";
    fraction = std::string(static_cast<std::size_t>(-pointAt), '0') + digits;
  } else if (static_cast<std::size_t>(pointAt) >= digits.size()) {
    // The digits run out before the point, so zeros fill the gap: 1200 has digits "12" and pointAt
    // 4, which adds two. The fraction stays empty.
    whole = digits + std::string(static_cast<std::size_t>(pointAt) - digits.size(), '0');
  } else {
    whole = digits.substr(0, static_cast<std::size_t>(pointAt));
    fraction = digits.substr(static_cast<std::size_t>(pointAt));
  }

  // The fifth decimal alone decides, which rounds halves away from zero once the caller has put
  // the sign back.
  if (fraction.size() > 4) {
    const bool roundUp = fraction[4] >= '5';
    fraction.resize(4);
    if (roundUp) {
      // Whole part and fraction are joined so that a carry can cross the point. 9.99996 gives "9"
      // and "9999", joined "99999"; all nines turn to zero, a 1 goes in front, and "100000" splits
      // into "10" and "0000".
      std::string all = whole + fraction;
      int i = static_cast<int>(all.size()) - 1;
      while (i >= 0 && all[static_cast<std::size_t>(i)] == '9') {
        all[static_cast<std::size_t>(i)] = '0';
        --i;
      }
      if (i < 0) {
        all.insert(all.begin(), '1');
      } else {
        ++all[static_cast<std::size_t>(i)];
      }
      // The fraction was just cut to four digits, so the last four characters are the fraction
      // even when the carry made the number longer.
      whole = all.substr(0, all.size() - 4);
      fraction = all.substr(all.size() - 4);
    }
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();

  std::string out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes before a digit when the number of digits still to come, itself included, is a
    // multiple of three; i > 0 prevents one at the front of "123456".
    if (i > 0 && (whole.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(whole[i]);
  }
  if (!fraction.empty()) {
    out.push_back('.');
    out += fraction;
  }
  return out;
}

// Being noreturn, it lets readGridPreviews dereference the pointers it has just tested without an
// else branch.
[[noreturn]] void failInvalidPreview() {
  throw JsonGridReviewError("invalid_grid_preview", "Document JSON grid preview metadata is invalid.");
}

// Takes a null pointer, so the result of member() can be passed in directly.
bool isList(const Json* value) { return value && value->is_array(); }
bool isStringMember(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value && value->is_string();
}
bool isObjectMember(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value && value->is_object();
}

// Trims and upper-cases an address for a review edit; the message names the address as received.
std::string normalizeReviewAddress(const std::string& address) {
  std::string normalized = toUpperFull(jsTrim(address));
  if (!isNormalizedCellAddress(normalized)) {
    throw JsonGridReviewError("invalid_cell_address", "Invalid JSON grid cell address: " + address);
  }
  return normalized;
}

// The meta_json of the import preview of a file (DOCX, HTML, Markdown, ...): its import marker
// names a source format other than pasted AI output.
bool isFileImportPreview(const Json& meta) {
  const Json* marker = member(meta, "import_preview");
  const Json* format = marker && marker->is_object() ? member(*marker, "source_format") : nullptr;
  // A format that is absent, not a string or empty does not count as a file import, so such
  // previews are treated like AI output in updateGridPreviewCell.
  return format && format->is_string() && !format->get_ref<const std::string&>().empty() &&
         format->get_ref<const std::string&>() != kAiOutputSourceFormat;
}

// The cell that replaces `replaced` after the user typed `input`.
Json correctedCell(const Json& replaced, const std::string& address, const std::string& input) {
  // Builds the new cell from nothing, so members of the replaced cell other than display_format
  // are dropped, among them an old formula or value.
  Json parsed = parseGridInput(input);
  const Json* oldFormat = member(replaced, "display_format");
  const bool keepOld = oldFormat && oldFormat->is_string();

  Json cell = Json::object();
  cell["address"] = address;
  // The typed format is held back from the copy because the rule below decides which format the
  // cell gets.
  const Json* typedFormat = nullptr;
  for (const auto& [key, value] : parsed.items()) {
    if (key == "display_format") {
      typedFormat = &value;
      continue;
    }
    cell[key] = value;
  }
  const std::string valueType = stringMember(parsed, "value_type");
  // A formula, a blank or a bare number says nothing about format, so the old one stays: a percent
  // cell given "0.2" is still a percent cell. A typed format wins, so "$5" turns it into
  // currency_usd. Text and booleans get no format.
  if (parsed.contains("formula") || valueType == "blank" || (valueType == "number" && !typedFormat)) {
    if (keepOld) cell["display_format"] = *oldFormat;
  } else if (typedFormat) {
    cell["display_format"] = *typedFormat;
  }
  cell["provenance"] = kReviewCorrectionProvenance;
  return cell;
}

}  // namespace

// ---- typed input -----------------------------------------------------------------------------

Json parseGridInput(std::string_view text) {
  const std::string trimmed = jsTrim(text);
  Json cell = Json::object();
  // Formula text is stored with its "=" and is not checked here. Such a cell has neither raw_value
  // nor value_type, and correctedCell recognises it by the formula member.
  if (!trimmed.empty() && trimmed.front() == '=') {
    cell["formula"] = trimmed;
    return cell;
  }
  ParsedValue parsed = parseValueText(trimmed);
  cell["raw_value"] = storedNumber(parsed.rawValue);
  cell["value_type"] = parsed.valueType;
  if (parsed.displayFormat) cell["display_format"] = parsed.displayFormat;
  return cell;
}

Json parseImportedCellValue(std::string_view text) {
  ParsedValue parsed = parseValueText(jsTrim(text));
  Json cell = Json::object();
  cell["raw_value"] = storedNumber(parsed.rawValue);
  if (parsed.displayFormat) cell["display_format"] = parsed.displayFormat;
  return cell;
}

// ---- display ---------------------------------------------------------------------------------

std::string formatGridNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "\xE2\x88\x9E" : "-\xE2\x88\x9E";
  // Also true for negative zero, and it keeps zero away from roundedDecimalText.
  if (value == 0) return "0";
  std::string text = roundedDecimalText(std::fabs(value));
  if (text == "0") return text;  // a tiny negative number rounds to plain zero
  return value < 0 ? "-" + text : text;
}

std::string formatGridValue(const Json& value, std::string_view displayFormat) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return "";
    case Json::value_t::boolean: return value.get<bool>() ? "TRUE" : "FALSE";
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // Comes before the formats, so a stored infinity reads "NaN" here, unlike in
      // formatGridNumber.
      if (!std::isfinite(number)) return "NaN";
      // The sign of a negative amount follows the currency mark: -5 in dollars gives "$-5".
      if (displayFormat == kDisplayFormatCurrencyKrw) return "KRW " + formatGridNumber(number);
      if (displayFormat == kDisplayFormatCurrencyUsd) return "$" + formatGridNumber(number);
      if (displayFormat == kDisplayFormatPercent) return formatGridNumber(number * 100) + "%";
      // Without a known format the number bypasses formatGridNumber, so its grouping and its
      // rounding to four decimals do not apply. An unknown format name ends here too.
      return formatJsNumber(number);
    }
    default: return stringifyJson(value);
  }
}

// ---- summary ---------------------------------------------------------------------------------

std::string summarizeGrid(const GridTable& grid, const GridEvaluation& evaluation,
                          const std::optional<std::string>& previousSummary) {
  std::string name;
  // The name is whatever stands before the first colon, so "Table 1: 4 rows, ..." passes "Table 1"
  // on from one edit to the next. Without a colon, find gives npos and the whole text is the name.
  if (previousSummary) name = jsTrim(std::string_view(*previousSummary).substr(0, previousSummary->find(':')));
  if (name.empty()) name = stringMember(grid, "grid_id");

  // Counts distinct row numbers and column letters in use, not the extent of the grid, and pools
  // them over the sheets: A1, B1 and A3 make 2 rows and 2 columns, and another A1 on a second
  // sheet adds nothing.
  std::set<std::string> rows;
  std::set<std::string> columns;
  const Json* sheets = member(grid, "sheets");
  if (isList(sheets)) {
    for (const Json& sheet : *sheets) {
      const Json* cells = member(sheet, "cells");
      if (!isList(cells)) continue;
      for (const Json& cell : *cells) {
        const Json* address = member(cell, "address");
        if (!address || !address->is_string()) continue;
        std::string normalized = toUpperFull(jsTrim(address->get_ref<const std::string&>()));
        if (!isNormalizedCellAddress(normalized)) continue;
        std::size_t letters = normalized.find_first_of("0123456789");
        columns.insert(normalized.substr(0, letters));
        rows.insert(normalized.substr(letters));
      }
    }
  }
  // Both counts come from the evaluation and stay zero when it has no audit.
  double formulas = 0;
  double blocked = 0;
  if (const Json* audit = member(evaluation, "calculation_audit")) {
    if (const Json* v = member(*audit, "formula_count")) formulas = numberValue(*v);
    if (const Json* v = member(*audit, "blocked_cell_count")) blocked = numberValue(*v);
  }
  return name + ": " + std::to_string(rows.size()) + " rows, " + std::to_string(columns.size()) + " columns, " +
         formatJsNumber(formulas) + " formulas, " + formatJsNumber(blocked) + " blocked cells";
}

// ---- structure -------------------------------------------------------------------------------

ValidationResult validateGridTable(const Json& value) {
  // Gathers issues instead of stopping at the first, with paths such as
  // "sheets.0.cells.3.address". It returns early where nothing below can be inspected. An address
  // needs to be a string here; its form is tested by normalizeReviewAddress during an edit.
  ValidationIssues issues;
  if (!value.is_object()) return ValidationResult::fromIssues(value, {{"$", "grid must be an object"}});
  if (!isStringMember(value, "grid_id")) issues.push_back({"grid_id", "grid_id must be a string"});
  const Json* sheets = member(value, "sheets");
  if (!isList(sheets)) {
    issues.push_back({"sheets", "sheets must be a list"});
    return ValidationResult::fromIssues(value, std::move(issues));
  }
  for (std::size_t s = 0; s < sheets->size(); ++s) {
    const Json& sheet = (*sheets)[s];
    const std::string sheetPath = "sheets." + std::to_string(s);
    if (!sheet.is_object()) {
      issues.push_back({sheetPath, "sheet must be an object"});
      continue;
    }
    if (!isStringMember(sheet, "sheet_id")) issues.push_back({sheetPath + ".sheet_id", "sheet_id must be a string"});
    const Json* cells = member(sheet, "cells");
    if (!isList(cells)) {
      issues.push_back({sheetPath + ".cells", "cells must be a list"});
      continue;
    }
    for (std::size_t c = 0; c < cells->size(); ++c) {
      const Json& cell = (*cells)[c];
      const std::string cellPath = sheetPath + ".cells." + std::to_string(c);
      if (!cell.is_object()) {
        issues.push_back({cellPath, "cell must be an object"});
      } else if (!isStringMember(cell, "address")) {
        issues.push_back({cellPath + ".address", "address must be a string"});
      }
    }
  }
  return ValidationResult::fromIssues(value, std::move(issues));
}

// ---- previews and review edits ---------------------------------------------------------------

std::vector<GridPreviewEntry> readGridPreviews(const Json& document) {
  const Json* meta = member(document, "meta_json");
  const Json* preview = meta ? member(*meta, "json_grid_preview") : nullptr;
  const Json* grids = preview && preview->is_object() ? member(*preview, "grids") : nullptr;
  // An empty list passes and yields no entries; a missing one throws. A single bad entry rejects
  // the whole document, in contrast to the grid panel, which skips it.
  if (!isList(grids)) {
    throw JsonGridReviewError("missing_grid_preview", "Document has no JSON grid preview metadata.");
  }
  std::vector<GridPreviewEntry> entries;
  entries.reserve(grids->size());
  for (const Json& entry : *grids) {
    if (!entry.is_object()) failInvalidPreview();
    const Json* grid = member(entry, "grid");
    if (!grid || !validateGridTable(*grid).ok) failInvalidPreview();
    const Json* evaluation = member(entry, "evaluation");
    if (!evaluation || !evaluation->is_object() || !isStringMember(*evaluation, "grid_id") ||
        !isList(member(*evaluation, "sheets")) || !isObjectMember(*evaluation, "validation_report") ||
        !isObjectMember(*evaluation, "calculation_audit")) {
      failInvalidPreview();
    }
    GridPreviewEntry read;
    read.grid = *grid;
    read.evaluation = *evaluation;
    // A summary that is absent or not a string is no error; the entry then has none.
    if (const Json* summary = member(entry, "summary"); summary && summary->is_string()) {
      read.summary = summary->get<std::string>();
    }
    entries.push_back(std::move(read));
  }
  return entries;
}

GridCellUpdate updateGridPreviewCell(const Json& document, const GridCellEdit& edit,
                                     const GridCellUpdateOptions& options) {
  // Called for its exceptions; the result is dropped. Everything below indexes meta_json, grids,
  // sheets, cells and address without testing them and relies on this check.
  readGridPreviews(document);
  // Read once, so the computation, the review record and the document carry the same time.
  const std::string now = options.now ? *options.now : Clock::system().nowIso();

  GridCellUpdate update;
  update.document = document;
  // These references point into the copy. Adding a member to an object may move its other members,
  // so "review" is added after the loop over grids, and "ai_output_preview" after the last use of
  // preview.
  Json& meta = update.document["meta_json"];
  Json& preview = meta["json_grid_preview"];
  Json& grids = preview["grids"];
  bool matched = false;
  std::string target;
  // The loop does not stop at a match: entries that share the grid id are each edited, and the
  // returned value and status come from the last. The address is parsed after a match, so an
  // unknown grid is reported ahead of a malformed address.
  for (Json& entry : grids) {
    const Json& storedGrid = entry["grid"];
    if (stringMember(storedGrid, "grid_id") != edit.gridId) continue;
    matched = true;
    target = normalizeReviewAddress(edit.address);

    // The edit is made on a separate copy, which replaces the stored grid once the computation has
    // succeeded.
    Json grid = storedGrid;
    bool replaced = false;
    for (Json& sheet : grid["sheets"]) {
      if (stringMember(sheet, "sheet_id") != edit.sheetId) continue;
      for (Json& cell : sheet["cells"]) {
        // The other addresses of the sheet are normalized as well, so a stored " b2 " becomes
        // "B2". One malformed stored address therefore fails the edit, even if the edit aims at
        // another cell.
        std::string address = normalizeReviewAddress(cell["address"].get<std::string>());
        if (address == target) {
          cell = correctedCell(cell, address, edit.inputValue);
          replaced = true;
        } else {
          cell["address"] = address;
        }
      }
    }
    // An edit changes existing cells and does not create new ones, so an unknown sheet id ends
    // here as well.
    if (!replaced) {
      throw JsonGridReviewError("cell_not_found", "JSON grid cell " + edit.sheetId + ":" + edit.address +
                                                      " was not found in " + edit.gridId + ".");
    }

    ComputeGridOptions computeOptions;
    computeOptions.now = now;
    Json evaluation = computeGrid(grid, computeOptions);
    // Stays null when the computation lists no value for the cell.
    update.computedValue = Json(nullptr);
    if (const Json* values = member(evaluation["computed_values"], edit.sheetId)) {
      if (const Json* value = member(*values, target)) update.computedValue = *value;
    }
    update.validationStatus = stringMember(evaluation["validation_report"], "status");

    std::optional<std::string> previousSummary;
    if (const Json* summary = member(entry, "summary"); summary && summary->is_string()) {
      previousSummary = summary->get<std::string>();
    }
    // Must run before the moves below, which empty grid and evaluation.
    std::string summary = summarizeGrid(grid, evaluation, previousSummary);
    entry["grid"] = std::move(grid);
    entry["evaluation"] = std::move(evaluation);
    entry["summary"] = std::move(summary);
  }
  if (!matched) throw JsonGridReviewError("grid_not_found", "JSON grid " + edit.gridId + " was not found.");

  Json review = Json::object();
  review["status"] = "edited";
  review["updated_at"] = now;
  review["last_edit"] = Json{{"grid_id", edit.gridId}, {"sheet_id", edit.sheetId}, {"address", target}};
  preview["review"] = std::move(review);
  // The AI-output record carries the review state as well. The preview of a file has no such
  // record and is given none: its review state is the one above.
  if (!isFileImportPreview(meta) || meta.contains("ai_output_preview")) {
    Json& aiPreview = meta["ai_output_preview"];
    // Covers a member just created as null and one of another type; an existing object keeps its
    // other members.
    if (!aiPreview.is_object()) aiPreview = Json::object();
    aiPreview["json_grid_review_status"] = "edited";
    aiPreview["json_grid_last_reviewed_at"] = now;
  }
  update.document["updated_at"] = now;  // last: it may move the members referenced above
  return update;
}

}  // namespace liro
