// Flat documents built by hand for the styled-export tests, and the one-grid preview they share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "export/rich_document.h"

namespace liro::rich_fixtures {

// bold, italic and link start from this plain run and change their own fields; the rest keeps
// RichRun's defaults.
inline RichRun text(std::string value) {
  RichRun run;
  run.text = std::move(value);
  return run;
}
inline RichRun bold(std::string value) {
  RichRun run = text(std::move(value));
  run.bold = true;
  return run;
}
inline RichRun italic(std::string value) {
  RichRun run = text(std::move(value));
  run.italic = true;
  return run;
}
inline RichRun link(std::string value, std::string href, std::string title = {}) {
  RichRun run = text(std::move(value));
  run.href = std::move(href);
  run.linkTitle = std::move(title);
  return run;
}
inline RichRun hardBreak() {
  RichRun run;
  run.hardBreak = true;
  return run;
}

// The kind is left at its default, which stands for a paragraph. Containers go from the outermost
// to the innermost, so a numbered item inside a bulleted one is listed second.
inline RichBlock paragraph(std::vector<RichRun> runs, std::vector<RichContainer> containers = {}) {
  RichBlock block;
  block.runs = std::move(runs);
  block.containers = std::move(containers);
  return block;
}
inline RichBlock paragraph(const std::string& value) { return paragraph({text(value)}); }
inline RichBlock heading(int level, std::string value) {
  RichBlock block = paragraph({text(std::move(value))});
  block.kind = RichBlock::Kind::Heading;
  block.headingLevel = level;
  return block;
}
inline RichBlock codeBlock(std::string code, std::vector<RichContainer> containers = {}) {
  RichBlock block;
  block.kind = RichBlock::Kind::CodeBlock;
  block.code = std::move(code);
  block.containers = std::move(containers);
  return block;
}
inline RichBlock rule(std::vector<RichContainer> containers = {}) {
  RichBlock block;
  block.kind = RichBlock::Kind::Rule;
  block.containers = std::move(containers);
  return block;
}
// Cells are given row by row, and headerRows counts rows from the top. Nothing evens out rows of
// different length, so they reach the writer as given.
inline RichBlock table(std::vector<std::vector<std::string>> cells, int headerRows) {
  RichBlock block;
  block.kind = RichBlock::Kind::Table;
  block.cells = std::move(cells);
  block.headerRows = headerRows;
  return block;
}

// Relies on a default container being a quote.
inline RichContainer quote() { return RichContainer{}; }
// The item at `index` of list `listId`, numbered from `start`.
inline RichContainer item(bool ordered, std::int64_t listId, int index, bool markerHere, std::int64_t start = 1) {
  // index counts from 0, while number is what the reader sees: index 2 in a list starting at 4
  // gives 6. A second block of the same item repeats the container with markerHere false, so that
  // the marker is not drawn twice.
  RichContainer c;
  c.kind = RichContainer::Kind::ListItem;
  c.ordered = ordered;
  c.listId = listId;
  c.listStart = start;
  c.number = start + index;
  c.itemIndex = index;
  c.markerHere = markerHere;
  return c;
}

// listCount is not worked out from the blocks; it stays 0 unless the caller passes it.
inline RichDocument documentOf(std::vector<RichBlock> blocks, std::string title = {}, std::int64_t listCount = 0) {
  RichDocument document;
  document.title = std::move(title);
  document.blocks = std::move(blocks);
  document.listCount = listCount;
  return document;
}

// meta_json holding one grid preview: "Budget", a 2 x 2 sheet (Item/Cost, Rent/$1,234.5) with one
// issue at B2.
inline Json budgetGridMeta() {
  // B2 holds the number 1234.5 with a currency format, and only formatting turns it into $1,234.5.
  // The issue refers to the cell by the same address, so the two must stay in step.
  Json cells = Json::array({{{"address", "A1"}, {"raw_value", "Item"}},
                            {{"address", "B1"}, {"raw_value", "Cost"}},
                            {{"address", "A2"}, {"raw_value", "Rent"}},
                            {{"address", "B2"}, {"raw_value", 1234.5}, {"display_format", "currency_usd"}}});
  Json evaluation = {{"grid_id", "g"},
                     {"sheets", Json::array({{{"sheet_id", "s1"}, {"cells", std::move(cells)}}})},
                     {"validation_report",
                      {{"status", "warning"}, {"issues", Json::array({{{"address", "B2"}, {"message", "Check it"}}})}}}};
  return {{"json_grid_preview",
           {{"grids", Json::array({{{"summary", "Budget: 2 rows"}, {"evaluation", std::move(evaluation)}}})}}}};
}

}  // namespace liro::rich_fixtures
