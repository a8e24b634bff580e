// The Markdown text that the text exports, the DOCX and the PDF writers are made from: the body of
// a document as Markdown, and the grid previews of its meta_json as Markdown tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <string_view>

#include "base/json.h"

namespace liro {

// The Markdown of a content tree (a `doc` node): every top-level block rendered and concatenated,
// trimmed at both ends. Nothing in the text is escaped; unknown nodes and marks fall back to
// their children's text.
std::string renderBodyMarkdown(const Json& body);

// The "## JSON Grid Export" section built from meta_json.json_grid_preview; empty when the
// document holds no grid evaluation of the expected shape.
std::string renderGridSection(const Json& document);

// renderBodyMarkdown of body_json and renderGridSection, the empty ones left out, joined with one
// empty line. The title is not part of it.
std::string renderExportMarkdown(const Json& document);

// A cell value as the grid section writes it: "TRUE"/"FALSE", "KRW 1,000", "$1,234.5", "50%",
// the shortest round-trip form of other numbers, strings as they are, empty for null.
std::string formatExportCellValue(const Json* value, std::string_view displayFormat);

// The lines of a Markdown text, split at LF with a CR before it dropped.
std::vector<std::string_view> splitMarkdownLines(std::string_view text);

}  // namespace liro
