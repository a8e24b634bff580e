#include "export/markdown_export.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "base/text.h"
#include "grid/grid_model.h"

namespace liro {
namespace {

// ---- body -------------------------------------------------------------------------------------

const Json* childList(const Json& node) {
  const Json* content = member(node, "content");
  return content && content->is_array() ? content : nullptr;
}

std::string nodeType(const Json& node) {
  const Json* type = member(node, "type");
  return type && type->is_string() ? type->get<std::string>() : std::string();
}

void renderBlock(const Json& node, int depth, std::string& out);

void renderChildren(const Json& node, int depth, std::string& out) {
  const Json* children = childList(node);
  if (!children) return;
  // A list or a quote ends with a single line feed; a paragraph right after it needs an empty
  // line, or Markdown reads it as a continuation of the last item or of the quote.
  bool afterListOrQuote = false;
  for (const Json& child : *children) {
    const Json* typeValue = member(child, "type");
    const std::string_view type =
        typeValue && typeValue->is_string() ? std::string_view(typeValue->get_ref<const std::string&>()) : "";
    const std::size_t before = out.size();
    if (afterListOrQuote && type == "paragraph") out += '\n';
    renderBlock(child, depth, out);
    afterListOrQuote = out.size() > before &&
                       (type == "bulletList" || type == "orderedList" || type == "blockquote");
  }
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

void renderList(const Json& node, int depth, std::string_view marker, std::string& out) {
  const Json* items = childList(node);
  if (!items || items->empty()) return;
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  bool firstItem = true;
  for (const Json& item : *items) {
    std::string itemText;
    renderChildren(item, depth + 1, itemText);
    const std::string trimmed = jsTrim(itemText);
    if (!firstItem) out += '\n';
    firstItem = false;
    bool firstLine = true;
    for (std::string_view line : splitLines(trimmed)) {
      if (!firstLine) out += '\n';
      out += indent;
      if (firstLine) {
        out += marker;
        out += ' ';
      } else {
        out += "  ";
      }
      out += line;
      firstLine = false;
    }
  }
  out += '\n';
}

void renderText(const Json& node, std::string& out) {
  const Json* text = member(node, "text");
  std::string value = text && text->is_string() ? text->get<std::string>() : std::string();
  const Json* marks = member(node, "marks");
  if (marks && marks->is_array()) {
    for (const Json& mark : *marks) {
      const std::string type = stringMember(mark, "type");
      const char* wrap = nullptr;
      if (type == "bold") wrap = "**";
      else if (type == "italic") wrap = "*";
      else if (type == "strike") wrap = "~~";
      else if (type == "code") wrap = "`";
      if (wrap) value = wrap + value + wrap;
    }
  }
  out += value;
}

void renderBlock(const Json& node, int depth, std::string& out) {
  const std::string type = nodeType(node);
  if (type == "paragraph") {
    const std::size_t start = out.size();
    renderChildren(node, 0, out);
    if (out.size() == start) out += "&nbsp;";
    out += "\n\n";
  } else if (type == "heading") {
    double level = 1;
    const Json* attrs = member(node, "attrs");
    if (const Json* value = attrs ? member(*attrs, "level") : nullptr; value && isNumber(*value)) {
      level = numberValue(*value);
    }
    level = std::min(std::max(level, 1.0), 3.0);
    out.append(static_cast<std::size_t>(level), '#');
    out += ' ';
    renderChildren(node, 0, out);
    out += '\n';
  } else if (type == "bulletList") {
    renderList(node, depth, "-", out);
  } else if (type == "orderedList") {
    renderList(node, depth, "1.", out);
  } else if (type == "blockquote") {
    std::string inner;
    renderChildren(node, depth, inner);
    const std::string trimmed = jsTrim(inner);
    bool first = true;
    for (std::string_view line : splitLines(trimmed)) {
      if (!first) out += '\n';
      out += "> ";
      out += line;
      first = false;
    }
    out += '\n';
  } else if (type == "codeBlock") {
    out += "\n```";
    const Json* attrs = member(node, "attrs");
    if (const Json* language = attrs ? member(*attrs, "language") : nullptr; language && language->is_string()) {
      out += language->get_ref<const std::string&>();
    }
    out += '\n';
    if (const Json* children = childList(node)) {
      for (const Json& child : *children) out += stringMember(child, "text");
    }
    out += "\n```\n\n";
  } else if (type == "horizontalRule") {
    out += "\n---\n";
  } else if (type == "hardBreak") {
    out += "  \n";
  } else if (type == "text") {
    renderText(node, out);
  } else {
    renderChildren(node, 0, out);
  }
}

// ---- grid section -----------------------------------------------------------------------------

bool isCellScalar(const Json& v) { return v.is_null() || v.is_string() || v.is_number() || v.is_boolean(); }

bool optionalString(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return !value || value->is_string();
}

bool isUsableCell(const Json& cell) {
  if (!cell.is_object()) return false;
  const Json* address = member(cell, "address");
  if (!address || !address->is_string()) return false;
  for (const char* name : {"raw_value", "computed_value"}) {
    const Json* value = member(cell, name);
    if (value && !isCellScalar(*value)) return false;
  }
  return optionalString(cell, "formula") && optionalString(cell, "display_format");
}

bool isUsableSheet(const Json& sheet) {
  if (!sheet.is_object()) return false;
  const Json* id = member(sheet, "sheet_id");
  const Json* cells = member(sheet, "cells");
  if (!id || !id->is_string() || !optionalString(sheet, "name") || !cells || !cells->is_array()) return false;
  return std::all_of(cells->begin(), cells->end(), isUsableCell);
}

bool isUsableIssue(const Json& issue) {
  if (!issue.is_object()) return false;
  for (const char* name : {"code", "sheet_id", "address", "message"}) {
    if (!optionalString(issue, name)) return false;
  }
  return true;
}

bool isUsableEvaluation(const Json* evaluation) {
  if (!evaluation || !evaluation->is_object()) return false;
  const Json* gridId = member(*evaluation, "grid_id");
  const Json* sheets = member(*evaluation, "sheets");
  if (!gridId || !gridId->is_string() || !sheets || !sheets->is_array()) return false;
  if (!std::all_of(sheets->begin(), sheets->end(), isUsableSheet)) return false;
  if (const Json* report = member(*evaluation, "validation_report")) {
    if (!report->is_object()) return false;
    if (const Json* issues = member(*report, "issues")) {
      if (!issues->is_array() || !std::all_of(issues->begin(), issues->end(), isUsableIssue)) return false;
    }
  }
  return true;
}

// What JavaScript's String() gives for the scalar kinds a report may hold; fallback for
// absent and null values.
std::string scalarText(const Json* value, std::string_view fallback) {
  if (!value || value->is_null()) return std::string(fallback);
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_number()) return formatJsNumber(value->get<double>());
  if (value->is_object()) return "[object Object]";
  std::string joined;  // an array: its elements joined with ","
  bool first = true;
  for (const Json& element : *value) {
    if (!first) joined += ',';
    first = false;
    if (!element.is_null()) joined += scalarText(&element, "");
  }
  return joined;
}

std::string oneLine(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      flat += ' ';
      ++i;
    } else if (text[i] == '\n') {
      flat += ' ';
    } else {
      flat += text[i];
    }
  }
  return jsTrim(flat);
}

std::string escapeTableCell(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '|') {
      escaped += "\\|";
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      escaped += "<br>";
      ++i;
    } else if (c == '\n') {
      escaped += "<br>";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Column letters and row numbers compared by value without converting them to numbers, so
// addresses of any length order correctly: a longer text is the larger value.
bool lessByValue(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool splitCellAddress(const std::string& address, std::string& column, std::string& row) {
  std::size_t letters = 0;
  while (letters < address.size() && address[letters] >= 'A' && address[letters] <= 'Z') ++letters;
  if (letters == 0 || letters == address.size() || address[letters] < '1' || address[letters] > '9') return false;
  for (std::size_t i = letters; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') return false;
  }
  column = address.substr(0, letters);
  row = address.substr(letters);
  return true;
}

std::string cellText(const Json& cell) {
  const std::string format = stringMember(cell, "display_format");
  const Json* formula = member(cell, "formula");
  if (formula && formula->is_string() && !formula->get_ref<const std::string&>().empty()) {
    const std::string value = formatExportCellValue(member(cell, "computed_value"), format);
    std::string text = value.empty() ? formula->get<std::string>() : value + " (" + formula->get<std::string>() + ")";
    const Json* status = member(cell, "status");
    const Json* errorCode = member(cell, "error_code");
    const bool hasErrorCode = errorCode && !errorCode->is_null() && !(errorCode->is_string() && errorCode->get_ref<const std::string&>().empty()) &&
                              !(errorCode->is_boolean() && !errorCode->get<bool>());
    const bool blocked = status && status->is_string() && status->get_ref<const std::string&>() == "blocked";
    if (blocked || hasErrorCode) text += " [" + (hasErrorCode ? scalarText(errorCode, "") : std::string("blocked")) + "]";
    return text;
  }
  const Json* raw = member(cell, "raw_value");
  if (raw && !raw->is_null()) return formatExportCellValue(raw, format);
  return formatExportCellValue(member(cell, "computed_value"), format);
}

void appendRow(std::vector<std::string>& lines, const std::vector<std::string>& values) {
  std::string row = "| ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) row += " | ";
    row += escapeTableCell(values[i]);
  }
  row += " |";
  lines.push_back(std::move(row));
}

void appendSheetTable(const Json& sheet, std::vector<std::string>& lines) {
  std::map<std::string, const Json*> cellsByAddress;
  std::vector<std::string> columns, rows;
  for (const Json& cell : sheet.at("cells")) {
    const std::string address = toUpperFull(jsTrim(cell.at("address").get_ref<const std::string&>()));
    std::string column, row;
    if (!splitCellAddress(address, column, row)) continue;
    cellsByAddress[address] = &cell;
    columns.push_back(std::move(column));
    rows.push_back(std::move(row));
  }
  if (cellsByAddress.empty()) return;
  for (auto* list : {&columns, &rows}) {
    std::sort(list->begin(), list->end(), lessByValue);
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  std::vector<std::string> header{"#"};
  header.insert(header.end(), columns.begin(), columns.end());
  appendRow(lines, header);
  appendRow(lines, std::vector<std::string>(header.size(), "---"));
  for (const std::string& row : rows) {
    std::vector<std::string> values{row};
    for (const std::string& column : columns) {
      auto found = cellsByAddress.find(column + row);
      values.push_back(found == cellsByAddress.end() ? std::string() : cellText(*found->second));
    }
    appendRow(lines, values);
  }
}

std::string issueLine(const Json& issue) {
  std::string text;
  const std::string address = stringMember(issue, "address");
  if (!address.empty()) text += address + ": ";
  const Json* message = member(issue, "message");
  const Json* code = member(issue, "code");
  if (message) text += message->get<std::string>();
  else if (code) text += code->get<std::string>();
  else text += "Issue";
  const std::string codeText = stringMember(issue, "code");
  const std::string messageText = stringMember(issue, "message");
  if (!codeText.empty() && !messageText.empty()) text += " (" + codeText + ")";
  return "- " + oneLine(text);
}

}  // namespace

std::string renderBodyMarkdown(const Json& body) {
  std::string out;
  renderChildren(body, 0, out);
  return jsTrim(out);
}

std::string formatExportCellValue(const Json* value, std::string_view displayFormat) {
  if (!value || value->is_null()) return "";
  if (value->is_boolean()) return value->get<bool>() ? "TRUE" : "FALSE";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) {
    const double number = value->get<double>();
    if (displayFormat == kDisplayFormatCurrencyKrw) return "KRW " + formatGridNumber(number);
    if (displayFormat == kDisplayFormatCurrencyUsd) return "$" + formatGridNumber(number);
    if (displayFormat == kDisplayFormatPercent) return formatGridNumber(number * 100) + "%";
    return std::isfinite(number) ? formatJsNumber(number) : "NaN";
  }
  return stringifyJson(*value);
}

std::string renderGridSection(const Json& document) {
  const Json* meta = member(document, "meta_json");
  const Json* preview = meta ? member(*meta, "json_grid_preview") : nullptr;
  const Json* grids = preview && preview->is_object() ? member(*preview, "grids") : nullptr;
  if (!grids || !grids->is_array()) return "";

  struct UsableGrid {
    const Json* evaluation;
    std::optional<std::string> summary;
  };
  std::vector<UsableGrid> usable;
  for (const Json& entry : *grids) {
    if (!entry.is_object()) continue;
    const Json* evaluation = member(entry, "evaluation");
    if (!isUsableEvaluation(evaluation)) continue;
    const Json* summary = member(entry, "summary");
    usable.push_back({evaluation, summary && summary->is_string() ? std::optional<std::string>(summary->get<std::string>()) : std::nullopt});
  }
  if (usable.empty()) return "";

  std::vector<std::string> lines{"## JSON Grid Export"};
  for (std::size_t n = 0; n < usable.size(); ++n) {
    const Json& evaluation = *usable[n].evaluation;
    const std::string summary = usable[n].summary.value_or("");
    std::string name = jsTrim(std::string_view(summary).substr(0, summary.find(':')));
    if (name.empty()) name = evaluation.at("grid_id").get<std::string>();
    if (name.empty()) name = "Table " + std::to_string(n + 1);
    lines.push_back("");
    lines.push_back("### " + oneLine(name));
    lines.push_back("");
    if (!summary.empty()) {
      lines.push_back(oneLine(summary));
      lines.push_back("");
    }
    const Json* report = member(evaluation, "validation_report");
    const Json* audit = member(evaluation, "calculation_audit");
    lines.push_back("Status: " + scalarText(report ? member(*report, "status") : nullptr, "ok") + " | " +
                    scalarText(audit ? member(*audit, "formula_count") : nullptr, "0") + " formulas | " +
                    scalarText(audit ? member(*audit, "blocked_cell_count") : nullptr, "0") + " blocked cells");
    lines.push_back("");

    const Json* issues = report ? member(*report, "issues") : nullptr;
    const Json& sheets = evaluation.at("sheets");
    for (std::size_t k = 0; k < sheets.size(); ++k) {
      const Json& sheet = sheets[k];
      const std::string sheetId = sheet.at("sheet_id").get<std::string>();
      if (sheets.size() > 1) {
        const Json* sheetName = member(sheet, "name");
        std::string label = sheetName ? sheetName->get<std::string>() : sheetId;
        if (!sheetName && !member(sheet, "sheet_id")) label = "Sheet " + std::to_string(k + 1);
        lines.push_back("#### " + oneLine(label));
        lines.push_back("");
      }
      const std::size_t before = lines.size();
      appendSheetTable(sheet, lines);
      if (lines.size() > before) lines.push_back("");
      std::vector<std::string> issueLines;
      if (issues) {
        for (const Json& issue : *issues) {
          const std::string issueSheet = stringMember(issue, "sheet_id");
          if (issueSheet.empty() || issueSheet == sheetId) issueLines.push_back(issueLine(issue));
        }
      }
      if (!issueLines.empty()) {
        lines.push_back("Issues:");
        lines.insert(lines.end(), issueLines.begin(), issueLines.end());
        lines.push_back("");
      }
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return jsTrim(text);
}

std::string renderExportMarkdown(const Json& document) {
  const Json* body = member(document, "body_json");
  std::string body_text = body ? renderBodyMarkdown(*body) : std::string();
  std::string grid = renderGridSection(document);
  if (body_text.empty()) return grid;
  if (grid.empty()) return body_text;
  return body_text + "\n\n" + grid;
}

// The lines of a Markdown text, split at LF with a CR before it dropped.
std::vector<std::string_view> splitMarkdownLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

}  // namespace liro
