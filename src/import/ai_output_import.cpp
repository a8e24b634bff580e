/*
 * Turns pasted AI text into a document preview by judging it line by line. The text is decoded,
 * trimmed and split; runs of table-like lines become computed grids, while list items, headings
 * and plain lines supply the action items, insights, title, summary and source body. Table
 * detection runs first because the fallback title, the summary and the source body all consult the
 * line ranges it claims. The results are then assembled into an outline document, a report, a
 * structure object and a search-index entry that share one title, one summary and one import time.
 */
#include "import/ai_output_import.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "base/ids.h"
#include "base/text.h"
#include "grid/formula.h"
#include "grid/grid_compute.h"
#include "grid/grid_model.h"
#include "import/import_text.h"
#include "import/line_patterns.h"

namespace liro {

using import_text::trimView;

namespace {

// These lists are matched as substrings of lower-cased text, so Latin entries must be in lower
// case: "Unit Prices" matches through both "unit" and "price".
const char* const kMoneyKeywords[] = {"amount", "total", "unit",  "price", "cost", "revenue", "sales",
                                      "budget", "quote", "subtotal", "금액", "총액", "합계", "단가",
                                      "가격",   "비용",  "매출", "예산",  "견적"};
const char* const kPercentKeywords[] = {"%",        "percent", "rate", "ratio", "margin", "discount", "share",
                                        "마진",     "할인",    "비율", "율",    "점유"};
const char* const kActionSectionWords[] = {"action", "next step", "todo", "할 일", "액션", "해야 할 일", "후속"};
const char* const kInsightSectionWords[] = {"insight", "key finding", "finding", "인사이트", "핵심", "결론", "시사점"};

// The array length is deduced from the argument, so a list can grow without touching its callers.
// The text must already be lower-cased; the comparison itself is exact.
template <std::size_t N>
bool containsAny(const std::string& lower, const char* const (&words)[N]) {
  for (const char* word : words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool hasMoneyKeyword(std::string_view text) { return containsAny(toLowerFull(text), kMoneyKeywords); }
bool hasPercentKeyword(std::string_view text) { return containsAny(toLowerFull(text), kPercentKeywords); }

// ---- rows --------------------------------------------------------------------------------------

std::vector<std::string> splitTrimmed(std::string_view text, char separator) {
  // Empty pieces are kept so that later cells hold their column: "a||b" split at the pipe gives
  // "a", "" and "b". A text without the separator gives one cell.
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    std::size_t cut = text.find(separator, start);
    std::string_view part = text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    cells.emplace_back(trimView(part));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return cells;
}

// Two cells are not enough when one is blank: "| a | |" yields "a" and "", one filled cell, and is
// not a row.
bool enoughCells(const std::vector<std::string>& cells) {
  if (cells.size() < 2) return false;
  std::size_t filled = 0;
  for (const auto& cell : cells) filled += cell.empty() ? 0 : 1;
  return filled >= 2;
}

// A line holding "|": its cells, the outer pipes dropped.
bool parsePipeRow(std::string_view trimmed, std::vector<std::string>& cells) {
  if (trimmed.find('|') == std::string_view::npos) return false;
  std::string_view body = trimmed;
  // The pipe found above guarantees a first character. A closing pipe is dropped only together
  // with an opening one, so "a | b |" keeps an empty third cell. The size test covers a lone "|",
  // whose body is already empty after the first removal.
  if (body.front() == '|') {
    body.remove_prefix(1);
    if (trimmed.size() >= 2 && trimmed.back() == '|') body.remove_suffix(1);
  }
  cells = splitTrimmed(body, '|');
  return enoughCells(cells);
}

// Accepts at least three dashes with an optional colon at each end. ":---:" leaves three dashes
// and passes, ":--" leaves two and fails. Testing end > i keeps a single ":" from being taken off
// twice.
bool isSeparatorCell(std::string_view cell) {
  std::size_t i = 0, end = cell.size();
  if (i < end && cell[i] == ':') ++i;
  if (end > i && cell[end - 1] == ':') --end;
  if (end - i < 3) return false;
  for (std::size_t k = i; k < end; ++k) {
    if (cell[k] != '-') return false;
  }
  return true;
}

bool isSeparatorRow(const std::vector<std::string>& cells) {
  // Without this test an empty row would pass, since the loop would find nothing to object to.
  if (cells.empty()) return false;
  for (const auto& cell : cells) {
    if (!isSeparatorCell(cell)) return false;
  }
  return true;
}

// White space must follow the marker, so "- 5" is a bullet while "-5" can still begin a row of
// numbers.
bool startsWithBulletMarker(std::string_view trimmed) {
  return trimmed.size() >= 2 && (trimmed[0] == '-' || trimmed[0] == '*') && import_text::whiteSpaceLengthAt(trimmed, 1) != 0;
}

// A line of cells separated by tabs or by runs of two or more white-space characters.
bool parseDelimitedRow(std::string_view trimmed, std::vector<std::string>& cells) {
  // Bullets, code fences and headings may contain wide gaps too, so they are ruled out before any
  // splitting.
  if (trimmed.empty() || startsWithBulletMarker(trimmed) || trimmed.substr(0, 3) == "```") return false;
  int level = 0;
  std::string_view headingText;
  if (matchMarkdownHeading(trimmed, level, headingText)) return false;
  // One tab anywhere selects tab splitting for the whole line, so double spaces inside a cell stay
  // part of that cell.
  if (trimmed.find('\t') != std::string_view::npos) {
    cells = splitTrimmed(trimmed, '\t');
  } else {
    cells.clear();
    std::size_t start = 0, i = 0;
    bool split = false;
    // Positions advance in bytes while runCount counts white-space characters, so a single
    // multi-byte space does not pass for a gap of two. "Total sales  120" splits into "Total
    // sales" and "120".
    while (i < trimmed.size()) {
      std::size_t len = import_text::whiteSpaceLengthAt(trimmed, i);
      if (len == 0) {
        ++i;
        continue;
      }
      std::size_t runEnd = i + len;
      std::size_t runCount = 1;
      while (runEnd < trimmed.size() && (len = import_text::whiteSpaceLengthAt(trimmed, runEnd)) != 0) {
        runEnd += len;
        ++runCount;
      }
      if (runCount >= 2) {
        cells.emplace_back(trimView(trimmed.substr(start, i - start)));
        start = runEnd;
        split = true;
      }
      i = runEnd;
    }
    // Ordinary prose with single spaces ends here.
    if (!split) return false;
    cells.emplace_back(trimView(trimmed.substr(start)));
  }
  return enoughCells(cells);
}

// The pointer from format() refers to data held by this object, so it must not be kept longer than
// the cell. It is null when the text carried no display format.
struct ParsedCell {
  Json value;  // {raw_value, display_format?}
  bool isNumber() const {
    const Json* raw = member(value, "raw_value");
    return raw && raw->is_number();
  }
  const Json* format() const { return member(value, "display_format"); }
};

ParsedCell parseCell(std::string_view text) { return ParsedCell{parseImportedCellValue(text)}; }

// A formula counts by its leading "=" alone and is not parsed. Other text counts when parsing
// gives a number or a display format; a blank cell does not count.
bool looksLikeValue(std::string_view cell) {
  std::string_view trimmed = trimView(cell);
  if (trimmed.empty()) return false;
  if (trimmed.front() == '=') return true;
  ParsedCell parsed = parseCell(trimmed);
  return parsed.isNumber() || parsed.format() != nullptr;
}

// The result points into the given rows instead of copying them, so they must stay alive and
// unchanged while it is in use.
std::vector<const std::vector<std::string>*> withoutSeparators(const std::vector<std::vector<std::string>>& rows) {
  std::vector<const std::vector<std::string>*> kept;
  for (const auto& row : rows) {
    if (!isSeparatorRow(row)) kept.push_back(&row);
  }
  return kept;
}

// Decides whether text split at wide gaps is really a table; row 0 is taken as the header and not
// counted. One formula below it is enough. Otherwise numbers must appear in two different rows,
// backed by a formatted cell or a header keyword: plain 3 and 5 under "Qty" alone fail, under
// "Price" they pass.
bool passesNumericTest(const std::vector<const std::vector<std::string>*>& rows) {
  std::size_t formulas = 0, numbers = 0, formatted = 0;
  // A set of row indexes, so several numbers in one row count as one row.
  std::set<std::size_t> numberRows;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    for (const auto& cell : *rows[r]) {
      std::string_view trimmed = trimView(cell);
      if (trimmed.empty()) continue;
      if (trimmed.front() == '=') {
        ++formulas;
        continue;
      }
      ParsedCell parsed = parseCell(trimmed);
      if (parsed.isNumber()) {
        ++numbers;
        numberRows.insert(r);
      }
      if (parsed.format()) ++formatted;
    }
  }
  if (formulas > 0) return true;
  if (numberRows.size() < 2 || numbers < 2) return false;
  if (formatted > 0) return true;
  if (rows.empty()) return false;
  for (const auto& header : *rows[0]) {
    if (hasMoneyKeyword(header) || hasPercentKeyword(header)) return true;
  }
  return false;
}

// A table becomes a grid with a cell at every position of its rectangle: rows (separator rows
// left out) times the widest row. Larger tables stay text.
constexpr std::size_t kMaxTableCells = 100'000;

// Dividing the limit avoids an overflow that rows times columns could cause. With three columns
// 100,000 / 3 gives 33,333, so 33,333 rows fit and one more does not. A width of zero is accepted
// before the division.
bool fitsTheCellLimit(const std::vector<const std::vector<std::string>*>& rows) {
  std::size_t widest = 0;
  for (const auto* row : rows) widest = std::max(widest, row->size());
  return widest == 0 || rows.size() <= kMaxTableCells / widest;
}

}  // namespace

// ---- table detection ---------------------------------------------------------------------------

std::vector<DetectedTable> detectAiOutputTables(const std::vector<std::string_view>& lines) {
  // Scans once from top to bottom. Pipe rows are tried before delimited rows, so a line that would
  // pass as both starts a pipe table. The cells vector is scratch space that each parse
  // overwrites.
  std::vector<DetectedTable> tables;
  std::vector<std::string> cells;
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view trimmed = trimView(lines[i]);
    if (parsePipeRow(trimmed, cells)) {
      DetectedTable table;
      table.sourceFormat = "markdown_pipe_table";
      table.start = i;
      // The line that opened the table is parsed again here, so the run holds at least one row and
      // i moves forward, which keeps the inclusive end, i - 1, valid.
      while (i < lines.size() && parsePipeRow(trimView(lines[i]), cells)) {
        table.rows.push_back(cells);
        // The line is kept untrimmed, separator rows included, because these lines later become
        // the table's markdown text.
        table.sourceLines.emplace_back(lines[i]);
        ++i;
      }
      table.end = i - 1;
      // A pipe table needs neither a separator row nor numbers, only the size limit. When it is
      // too large, i has already passed its lines, so they are not tried again as a delimited
      // table and stay ordinary text.
      if (fitsTheCellLimit(withoutSeparators(table.rows))) tables.push_back(std::move(table));
      continue;
    }
    if (parseDelimitedRow(trimmed, cells)) {
      DetectedTable table;
      table.sourceFormat = "delimited_text_table";
      table.start = i;
      std::size_t widest = 0;
      // The widest row is only known once the run ends, so short rows are adjusted in a second
      // step.
      while (i < lines.size() && parseDelimitedRow(trimView(lines[i]), cells)) {
        widest = std::max(widest, cells.size());
        table.rows.push_back(cells);
        table.sourceLines.emplace_back(lines[i]);
        ++i;
      }
      table.end = i - 1;
      // A short row whose second cell is a value belongs under the last column ('Total  =B2+B3').
      for (auto& row : table.rows) {
        // With four columns, "Total" and "=B2+B3" become "Total", "", "" and "=B2+B3". A two-cell
        // row whose second cell is plain text is left short and makes the width check below fail.
        if (row.size() == 2 && widest > 2 && looksLikeValue(row[1])) {
          std::string value = std::move(row[1]);
          row.resize(widest);
          // The moved-from string in row[1] has unspecified content, so it must be cleared before
          // it can stand for a blank cell.
          for (std::size_t k = 1; k + 1 < widest; ++k) row[k].clear();
          row[widest - 1] = std::move(value);
        }
      }
      // Taken after the padding, so the widths compared below are the final ones. Delimited rows
      // must all be as wide as the header; pipe tables may be uneven.
      auto kept = withoutSeparators(table.rows);
      bool accepted = kept.size() >= 2 && kept[0]->size() >= 2;
      for (std::size_t r = 1; accepted && r < kept.size(); ++r) accepted = kept[r]->size() == kept[0]->size();
      // The size limit is checked before the numeric test, which may parse every cell.
      if (accepted && fitsTheCellLimit(kept) && passesNumericTest(kept)) tables.push_back(std::move(table));
      continue;
    }
    ++i;
  }
  return tables;
}

// ---- grids -------------------------------------------------------------------------------------

Json convertDetectedTableToGrid(const DetectedTable& table, std::size_t number, const std::string& now) {
  const char* provenance =
      table.sourceFormat == "delimited_text_table" ? "ai_output_delimited_table" : "ai_output_markdown_table";
  // Separator rows are left out of the grid, so row numbers count only the remaining rows, but
  // they stay in the source lines.
  return convertTableRowsToGrid(withoutSeparators(table.rows), table.sourceLines, number, now, "ai-output-grid-",
                                provenance);
}

// Works in three passes: parse every cell, settle one display format per column, then write the
// cells in row order and compute the grid. Row 0 is treated as the header. The result holds the
// grid, its evaluation, the source text as markdown and a one-line summary.
Json convertTableRowsToGrid(const std::vector<const std::vector<std::string>*>& rows,
                            const std::vector<std::string>& sourceLines, std::size_t number, const std::string& now,
                            std::string_view gridIdPrefix, std::string_view provenance) {
  std::size_t columns = 0;
  for (const auto* row : rows) columns = std::max(columns, row->size());

  // Cells are parsed once because both the format search and the output need them. Rows keep their
  // own length here, so later reads by column must check the bounds.
  std::vector<std::vector<ParsedCell>> parsed;
  parsed.reserve(rows.size());
  for (const auto* row : rows) {
    std::vector<ParsedCell> parsedRow;
    for (const auto& cell : *row) parsedRow.push_back(parseCell(cell));
    parsed.push_back(std::move(parsedRow));
  }

  // The table currency: the first currency format in row order, header included.
  std::optional<std::string> tableCurrency;
  bool anyPercent = false;
  // These two facts cover the whole table. If won and dollar formats both occur, the one met first
  // becomes the currency for columns chosen by header keyword.
  for (const auto& row : parsed) {
    for (const auto& cell : row) {
      const Json* format = cell.format();
      if (!format) continue;
      if (*format == kDisplayFormatPercent) anyPercent = true;
      if (!tableCurrency && (*format == kDisplayFormatCurrencyKrw || *format == kDisplayFormatCurrencyUsd)) {
        tableCurrency = format->get<std::string>();
      }
    }
  }
  // A column takes the first format found below its header, and only without one does the header
  // text decide. Percent is tried first but needs a percent cell somewhere in the table: "Discount
  // amount" matches both lists, so it becomes percent if such a cell exists and otherwise the
  // table currency, if there is one.
  std::vector<std::optional<std::string>> columnFormats(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t r = 1; r < parsed.size() && !columnFormats[c]; ++r) {
      if (c < parsed[r].size()) {
        if (const Json* format = parsed[r][c].format()) columnFormats[c] = format->get<std::string>();
      }
    }
    if (columnFormats[c]) continue;
    // The header row can be shorter than the widest row; a missing header matches no keyword.
    const std::string header = !rows.empty() && c < rows[0]->size() ? std::string(trimView((*rows[0])[c])) : std::string();
    if (hasPercentKeyword(header) && anyPercent) columnFormats[c] = kDisplayFormatPercent;
    else if (tableCurrency && hasMoneyKeyword(header)) columnFormats[c] = tableCurrency;
  }

  Json cells = Json::array();
  std::size_t formulaCount = 0;
  // Runs over the full rectangle, so short rows are filled out with blank cells.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string text = c < rows[r]->size() ? (*rows[r])[c] : std::string();
      const std::string_view trimmed = trimView(text);
      const bool belowHeader = r > 0;
      Json cell = Json::object();
      // Addresses count from 1 with the column first: c = 0, r = 1 is column 1, row 2, the first
      // cell below the header.
      cell["address"] = cellAddress(c + 1, r + 1);
      // A formula is stored as text with its "=" and takes the column's format below the header,
      // since its result has no written format to read.
      if (!trimmed.empty() && trimmed.front() == '=') {
        ++formulaCount;
        cell["formula"] = std::string(trimmed);
        if (belowHeader && columnFormats[c]) cell["display_format"] = *columnFormats[c];
      } else {
        // A position past the end of a short row is a blank cell.
        const bool present = c < parsed[r].size();
        cell["raw_value"] = present ? parsed[r][c].value["raw_value"] : Json(nullptr);
        // A format written in the cell wins over the column's. Blank cells below the header
        // inherit the column format, but a filled cell without a format stays plain even in a
        // currency column.
        const Json* own = present ? parsed[r][c].format() : nullptr;
        if (own) cell["display_format"] = *own;
        else if (belowHeader && trimmed.empty() && columnFormats[c]) cell["display_format"] = *columnFormats[c];
      }
      cell["provenance"] = std::string(provenance);
      cells.push_back(std::move(cell));
    }
  }

  const std::string k = std::to_string(number);
  Json sheet = Json::object();
  sheet["sheet_id"] = "sheet-1";
  sheet["name"] = "Table " + k;
  sheet["cells"] = std::move(cells);
  GridTable grid = Json::object();
  grid["grid_id"] = std::string(gridIdPrefix) + k;
  grid["sheets"] = Json::array({std::move(sheet)});

  ComputeGridOptions computeOptions;
  computeOptions.now = now;
  GridEvaluation evaluation = computeGrid(grid, computeOptions);
  // This refers into the evaluation, so the blocked count is copied to a string before the
  // evaluation is moved into the result. A missing count is shown as "0".
  const Json& audit = evaluation["calculation_audit"];
  const std::string blocked = audit.contains("blocked_cell_count") ? stringifyJson(audit["blocked_cell_count"]) : "0";

  std::string markdown;
  // Newlines go between the lines, with none after the last.
  for (std::size_t i = 0; i < sourceLines.size(); ++i) {
    if (i) markdown.push_back('\n');
    markdown.append(sourceLines[i]);
  }

  Json result = Json::object();
  result["grid"] = std::move(grid);
  result["evaluation"] = std::move(evaluation);
  result["markdown"] = std::move(markdown);
  // Reads like "Table 1: 3 rows, 2 columns, 1 formulas, 0 blocked cells". The row count includes
  // the header but not separator rows.
  result["summary"] = "Table " + k + ": " + std::to_string(rows.size()) + " rows, " + std::to_string(columns) +
                      " columns, " + std::to_string(formulaCount) + " formulas, " + blocked + " blocked cells";
  return result;
}

// ---- the import --------------------------------------------------------------------------------

namespace {

// A bullet's text with a leading task box ("[ ]", "[x]", "[X]") and the spaces after it dropped.
bool matchAiBullet(std::string_view trimmed, std::string_view& text) {
  if (!matchBulletItem(trimmed, text)) return false;
  // "[x] Ship it" becomes "Ship it". The box stays when no white space follows it, as in
  // "[x]Ship", or when nothing but white space follows, so an item is not reduced to an empty
  // text.
  if (text.size() > 3 && text[0] == '[' && (text[1] == ' ' || text[1] == 'x' || text[1] == 'X') && text[2] == ']') {
    std::size_t at = 3;
    std::size_t len = import_text::whiteSpaceLengthAt(text, at);
    if (len != 0) {
      while (at < text.size() && (len = import_text::whiteSpaceLengthAt(text, at)) != 0) at += len;
      if (at < text.size()) text = text.substr(at);
    }
  }
  return true;
}

bool isListItem(std::string_view trimmed) {
  std::string_view text;
  return matchBulletItem(trimmed, text) || matchNumberedItem(trimmed, text);
}

bool isHeadingLine(std::string_view trimmed) {
  int level = 0;
  std::string_view text;
  return matchMarkdownHeading(trimmed, level, text);
}

// Drops a case-insensitive prefix such as "todo:" and the white space after it.
bool dropPrefix(std::string_view& text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (import_text::startsWithIgnoreCase(text, prefix)) {
      text.remove_prefix(prefix.size());
      std::size_t len;
      while (!text.empty() && (len = import_text::whiteSpaceLengthAt(text, 0)) != 0) text.remove_prefix(len);
      return true;
    }
  }
  return false;
}

// Keeps the first twelve distinct texts in the order they arrive. Comparison is exact, so "Send
// it" and "send it" are two items.
class DistinctList {
 public:
  void add(std::string_view item) {
    if (item.empty()) return;
    std::string text(item);
    // The set stores its own copy, which leaves the text free to be moved into the list. Past
    // twelve items, new texts are remembered but not listed.
    if (seen_.insert(text).second && items_.size() < 12) items_.push_back(std::move(text));
  }
  const std::vector<std::string>& items() const { return items_; }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> items_;
};

// '## Summary', 'Summary:', '요약', 'summary of results'.
bool isSummaryHeading(std::string_view trimmed) {
  std::size_t at = 0;
  while (at < trimmed.size() && trimmed[at] == '#') ++at;
  // Seven or more "#" do not make a heading. No "#" at all is accepted, so a plain "Summary:" line
  // counts.
  if (at > 6) return false;
  std::size_t len;
  while (at < trimmed.size() && (len = import_text::whiteSpaceLengthAt(trimmed, at)) != 0) at += len;
  std::string_view rest = trimmed.substr(at);
  // Holds the byte length of the matched word, with zero for no match: 7 for the English word, 6
  // for two Korean syllables of three bytes each.
  std::size_t word = 0;
  if (import_text::startsWithIgnoreCase(rest, "summary")) word = 7;
  else if (rest.substr(0, 6) == "\xEC\x9A\x94\xEC\x95\xBD") word = 6;  // 요약
  if (word == 0) return false;
  // The size test comes first so that the byte after the word is read only if there is one.
  // "Summary:" passes, "summaryx" does not.
  return rest.size() == word || !import_text::isAsciiWordChar(rest[word]);
}

Json stringArray(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

}  // namespace

ImportPreview importAiOutput(std::string_view rawText, const ImportOptions& options) {
  // Read once, so every timestamp and the source handle of this import agree.
  const std::string importedAt = options.now.nowIso();
  // This string owns the text that input, the lines and most views below point into, so it must
  // live until the function returns.
  const std::string decoded = import_text::decodeUtf8(rawText);
  const std::string_view input = trimView(decoded);
  // Text made only of white space ends here as well; the exception carries a failed-import report
  // for the caller.
  if (input.empty()) {
    throw LocalDocumentImportError(
        "AI output text is empty.",
        buildFailedImportReport(kSourceFormatAiText, kAiOutputFileName, ".txt", kAiOutputDefaultTitle, importedAt,
                                {"ai_output_empty"}, "AI output text is empty."));
  }

  const std::vector<std::string_view> lines = import_text::splitLines(input);
  const std::vector<DetectedTable> tables = detectAiOutputTables(lines);
  // One flag per line, with the table's end included. Tables that detection turned down set no
  // flags, so their lines remain available as ordinary text.
  std::vector<bool> inTable(lines.size(), false);
  for (const auto& table : tables) {
    for (std::size_t i = table.start; i <= table.end; ++i) inTable[i] = true;
  }

  // Grids.
  Json grids = Json::array();
  bool anyIssue = false;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    Json grid = convertDetectedTableToGrid(tables[k], k + 1, importedAt);
    // Issues that are not an array count as none. The reference points into the grid, so it is
    // read before the grid is moved away.
    const Json& issues = grid["evaluation"]["validation_report"]["issues"];
    anyIssue = anyIssue || (issues.is_array() && !issues.empty());
    grids.push_back(std::move(grid));
  }

  // Action items and insights, over every line.
  DistinctList actions, insights;
  {
    // A section lasts until the next heading of whatever level, which also resets it to Normal
    // when no section word matches.
    enum class Section { Normal, Action, Insight } section = Section::Normal;
    for (const auto& line : lines) {
      const std::string_view trimmed = trimView(line);
      int level = 0;
      std::string_view text;
      if (matchMarkdownHeading(trimmed, level, text)) {
        const std::string lower = toLowerFull(text);
        // Action words are tested first, so a heading such as "Insights and actions" opens an
        // action section.
        section = containsAny(lower, kActionSectionWords)    ? Section::Action
                  : containsAny(lower, kInsightSectionWords) ? Section::Insight
                                                             : Section::Normal;
        continue;
      }
      // Only list items are collected; plain lines inside a section are passed over without ending
      // it.
      if (!matchAiBullet(trimmed, text) && !matchNumberedItem(trimmed, text)) continue;
      std::string_view item = text;
      if (dropPrefix(item, {"todo:", "action:", "next:"}) || section == Section::Action) {
        actions.add(item);
      } else if (dropPrefix(item, {"insight:", "finding:"}) || section == Section::Insight) {
        insights.add(item);
      }
    }
  }

  // Title.
  std::string title;
  bool titleFound = false;
  // The whole text is searched for a level 1 heading first, so a later "# Report" beats prose that
  // stands before it.
  for (const auto& line : lines) {
    const std::string_view trimmed = trimView(line);
    int level = 0;
    std::string_view text;
    if (matchMarkdownHeading(trimmed, level, text) && level == 1) {
      title = std::string(trimView(text));
      titleFound = true;
      break;
    }
  }
  // The fallback takes the first line that is not blank, in a table, a pipe line or a list item.
  for (std::size_t i = 0; !titleFound && i < lines.size(); ++i) {
    std::string_view trimmed = trimView(lines[i]);
    if (trimmed.empty() || inTable[i] || trimmed.front() == '|' || isListItem(trimmed)) continue;
    // A heading of a lower level can serve as the title, without its marks: "## Plan" gives
    // "Plan".
    if (trimmed.front() == '#') {
      while (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
    }
    title = std::string(trimView(trimmed));
    titleFound = true;
  }
  // The limit of 100 is counted in UTF-16 units, not bytes.
  title = utf16Cut(title, 100);
  // A line of "#" alone leaves nothing; a document needs a title.
  if (title.empty()) title = kAiOutputDefaultTitle;

  // Summary.
  std::string summary;
  {
    // The line count stands for "no summary heading"; the loop below then starts past the end and
    // collects nothing.
    std::size_t heading = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (isSummaryHeading(trimView(lines[i]))) {
        heading = i;
        break;
      }
    }
    std::vector<std::string> collected;
    std::vector<std::string> cells;
    // Takes up to two lines after the heading. Blank lines before the first are skipped, while a
    // blank line after it ends the summary.
    for (std::size_t i = heading + 1; i < lines.size() && collected.size() < 2; ++i) {
      std::string_view trimmed = trimView(lines[i]);
      if (trimmed.empty()) {
        if (collected.empty()) continue;
        break;
      }
      // The pipe test also stops at rows of a table that was too large to be converted, which have
      // no flag in inTable.
      if (isHeadingLine(trimmed) || inTable[i] || parsePipeRow(trimmed, cells)) break;
      if (startsWithBulletMarker(trimmed)) {
        trimmed.remove_prefix(1);
        trimmed = trimView(trimmed);
      }
      collected.emplace_back(trimmed);
    }
    if (!collected.empty()) {
      summary = import_text::join(collected, " ");
    } else {
      // Used when there is no summary heading or nothing usable follows it: the first two plain
      // lines of the text. Only this fallback is cut, to 320 UTF-16 units.
      std::vector<std::string> plain;
      for (std::size_t i = 0; i < lines.size() && plain.size() < 2; ++i) {
        std::string_view trimmed = trimView(lines[i]);
        if (trimmed.empty() || inTable[i] || trimmed.front() == '|' || isHeadingLine(trimmed) || isListItem(trimmed)) {
          continue;
        }
        plain.emplace_back(trimmed);
      }
      summary = utf16Cut(import_text::join(plain, " "), 320);
    }
  }

  // Source body: the lines outside the tables.
  std::vector<ContentNode> sourceBlocks;
  {
    // The collector writes through the nodes object into the list, so the list's blocks may be
    // taken only after the final flush.
    ImportBlockList list;
    ImportBlockNodes nodes(list);
    OpenBlocks collector(nodes);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Table lines are treated as blank, so the text before and after a table does not run
      // together into one paragraph.
      const std::string_view trimmed = inTable[i] ? std::string_view() : trimView(lines[i]);
      int level = 0;
      std::string_view text;
      if (trimmed.empty()) {
        collector.flush();
      } else if (matchMarkdownHeading(trimmed, level, text)) {
        // Whatever is still open must be written before the heading, or it would land after it.
        collector.flush();
        collector.events().heading(text, level);
      } else if (matchAiBullet(trimmed, text)) {
        collector.addBullet(text);
      } else if (matchNumberedItem(trimmed, text)) {
        collector.addNumbered(text);
      } else {
        collector.addLine(trimmed);
      }
    }
    // Closes the last paragraph or list, which has no following line to end it.
    collector.flush();
    sourceBlocks = std::move(list.blocks());
  }

  // The outline.
  std::vector<ContentNode> blocks;
  // The title heading is present in every result; each later section is left out when it has no
  // content.
  blocks.push_back(buildHeading(title, 1));
  if (!summary.empty()) {
    blocks.push_back(buildHeading("Summary", 2));
    blocks.push_back(buildParagraph(summary));
  }
  if (!actions.items().empty()) {
    blocks.push_back(buildHeading("Action Items", 2));
    blocks.push_back(buildBulletList(actions.items()));
  }
  if (!insights.items().empty()) {
    blocks.push_back(buildHeading("Insights", 2));
    blocks.push_back(buildBulletList(insights.items()));
  }
  std::vector<std::string> gridSummaries;
  if (!grids.empty()) {
    blocks.push_back(buildHeading("JSON Grid Tables", 2));
    for (const auto& grid : grids) {
      const std::string gridSummary = grid["summary"].get<std::string>();
      gridSummaries.push_back(gridSummary);
      blocks.push_back(buildParagraph(gridSummary + "; validation " +
                                      grid["evaluation"]["validation_report"]["status"].get<std::string>()));
      // The table's lines were kept out of the source body, so this block preserves the text as it
      // was pasted.
      blocks.push_back(buildCodeBlock(grid["markdown"].get<std::string>()));
    }
  }
  if (!sourceBlocks.empty()) {
    blocks.push_back(buildHeading("Source Output", 2));
    for (auto& block : sourceBlocks) blocks.push_back(std::move(block));
  }
  ContentNode body = buildDocument(std::move(blocks));

  // Report.
  const std::vector<std::string> headings = headingTexts(body);
  std::size_t headingNodes = 0;
  Json blockTypes = countBlockTypes(body);
  if (const Json* count = member(blockTypes, "heading")) headingNodes = count->get<std::size_t>();
  const std::size_t inputLength = utf16Length(input);
  // The first warning goes with every import that gets this far, the second only with those that
  // produced a grid.
  std::vector<std::string> warnings{"ai_output_heuristic_structure_review_required"};
  if (!grids.empty()) warnings.push_back("json_grid_formula_review_required");
  std::vector<std::string> codes;
  // One code stands for the whole import, however many grids have issues.
  if (anyIssue) codes.push_back("json_grid_validation_blocked");
  ImportReport report = buildPreviewImportReport(kSourceFormatAiText, kAiOutputFileName, ".txt", importedAt, title,
                                                 inputLength, headingNodes, grids.size(), blockTypes, codes, warnings);

  // Structure.
  Json structure = Json::object();
  structure["title"] = title;
  structure["summary"] = summary;
  structure["action_items"] = stringArray(actions.items());
  structure["insights"] = stringArray(insights.items());
  // Copied, not moved, since the grids are read again for the document's metadata.
  structure["grids"] = grids;

  // Document.
  CreateDocumentOptions create;
  create.id = newImportDocumentId(options.idFactory, "ai-output-");
  create.workspaceId = options.workspaceId;
  create.title = title;
  create.body = Json::object();  // moved in below
  create.now = importedAt;
  Json meta = Json::object();
  meta["import_preview"] = importPreviewMarker(kSourceFormatAiText, kAiOutputFileName, importedAt);
  meta["import_report"] = report;
  Json aiPreview = Json::object();
  aiPreview["status"] = "preview";
  aiPreview["source_channel"] = "manual_paste";
  aiPreview["title"] = title;
  aiPreview["summary"] = summary;
  aiPreview["action_item_count"] = actions.items().size();
  aiPreview["insight_count"] = insights.items().size();
  aiPreview["json_grid_count"] = grids.size();
  meta["ai_output_preview"] = std::move(aiPreview);
  Json gridPreviews = Json::array();
  for (const auto& grid : grids) {
    // The markdown is left out of this entry; the document body already holds it as a code block.
    Json entry = Json::object();
    entry["grid"] = grid["grid"];
    entry["evaluation"] = grid["evaluation"];
    entry["summary"] = grid["summary"];
    gridPreviews.push_back(std::move(entry));
  }
  Json jsonGridPreview = Json::object();
  jsonGridPreview["grids"] = std::move(gridPreviews);
  meta["json_grid_preview"] = std::move(jsonGridPreview);
  create.meta = std::move(meta);
  DocumentRecord document = createDocumentRecord(create);
  document["body_json"] = std::move(body);

  // Search-index entry.
  LocalSearchIndexEntry entry = Json::object();
  // The record must exist by now, because the index entry refers to the id it carries.
  entry["document_id"] = document["id"];
  entry["title"] = title;
  entry["headings"] = stringArray(headings);
  entry["tables_summary"] = stringArray(gridSummaries);
  Json metadata = Json::object();
  metadata["source_format"] = kSourceFormatAiText;
  metadata["importer_version"] = kImporterVersion;
  metadata["full_source_path_stored"] = false;
  metadata["json_grid_count"] = grids.size();
  metadata["action_item_count"] = actions.items().size();
  metadata["insight_count"] = insights.items().size();
  entry["metadata_summary"] = std::move(metadata);
  entry["source_file_name"] = kAiOutputFileName;
  // The handle hashes the import time, the UTF-16 length and the title, not the text itself. The
  // same paste imported at another time therefore hashes a different string.
  entry["local_source_handle"] =
      "ai-output:" + fnv1aBase36(importedAt + ":" + std::to_string(inputLength) + ":" + title);
  entry["redacted_source_path_for_display"] = kAiOutputFileName;
  // Pasted text has no source file to take these times from.
  entry["created_time"] = nullptr;
  entry["modified_time"] = nullptr;
  entry["imported_at"] = importedAt;
  entry["document_type"] = "ai_output_text";
  // Moved on its last use; the report above needed the counts first.
  entry["block_type_summary"] = std::move(blockTypes);
  // The summary can be empty when the text holds nothing but headings, list items and tables, so a
  // shortened form of the input stands in.
  entry["ai_summary"] = summary.empty() ? shortenForSummary(input) : summary;
  std::string searchable = title + "\n" + summary + "\n" + import_text::join(actions.items(), " ") + "\n" +
                           import_text::join(insights.items(), " ") + "\n";
  // The whole trimmed input is added, so table cells and items beyond the twelve listed can be
  // searched too.
  searchable.append(input);
  // Empty parts leave bare newlines in front, which the trim removes.
  entry["searchable_text"] = std::string(trimView(searchable));
  document["meta_json"]["local_search_index"] = std::move(entry);

  ImportPreview preview;
  preview.document = std::move(document);
  preview.report = std::move(report);
  preview.structure = std::move(structure);
  return preview;
}

}  // namespace liro
