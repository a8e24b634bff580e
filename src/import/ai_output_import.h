// Pasted AI answers turned into an import preview: tables of figures become computed grid tables,
// and the title, summary, action items and insights are found with fixed, local heuristics.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "import/import_pipeline.h"

namespace liro {

inline constexpr const char* kAiOutputFileName = "manual-ai-output.txt";
inline constexpr const char* kAiOutputDefaultTitle = "AI Output Draft";

// A table found in the text.
struct DetectedTable {
  std::vector<std::vector<std::string>> rows;  // the trimmed cell texts of each line
  std::vector<std::string> sourceLines;        // the lines as written
  std::size_t start = 0;                       // index of the first line
  std::size_t end = 0;                         // index of the last line
  std::string sourceFormat;                    // "markdown_pipe_table" or "delimited_text_table"
};

// The tables of the lines: runs of pipe rows, and runs of delimited rows that hold figures.
std::vector<DetectedTable> detectAiOutputTables(const std::vector<std::string_view>& lines);

// The grid of table number `number` (from 1): {grid, evaluation, markdown, summary}.
Json convertDetectedTableToGrid(const DetectedTable& table, std::size_t number, const std::string& now);
// The same over rows of cell texts (header first, no separator rows): the grid's id is the
// prefix and the number, every cell carries the provenance, `markdown` is the source lines
// joined by LF.
Json convertTableRowsToGrid(const std::vector<const std::vector<std::string>*>& rows,
                            const std::vector<std::string>& sourceLines, std::size_t number, const std::string& now,
                            std::string_view gridIdPrefix, std::string_view provenance);

// Builds the preview of pasted AI output; the preview's structure is the AiOutputStructure
// {title, summary, action_items, insights, grids}. Throws LocalDocumentImportError when the
// text is empty after trimming.
ImportPreview importAiOutput(std::string_view text, const ImportOptions& options = {});

}  // namespace liro
