// The PDF export: a one-page PDF 1.4 file written as plain text, showing the title and the export
// Markdown text as up to 52 lines of 11-point Helvetica, wrapped at 88 characters, with every
// character outside printable ASCII shown as "?".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace liro {

inline constexpr std::size_t kPdfMaxLines = 52;
inline constexpr std::size_t kPdfWrapWidth = 88;

// The text lines the page shows, before escaping: normalised, wrapped, without leading or
// doubled empty lines, at most 52 (a single space when nothing is left). With `cut`, also tells
// whether text was left out.
std::vector<std::string> pdfTextLines(std::string_view title, std::string_view markdown, bool* cut = nullptr);
// What the export command says when the page left text out.
inline constexpr const char* kPdfCutNotice = "PDF shows the first 52 lines; use PDF document for the whole text";
// A line greedily packed into lines of at most 88 UTF-16 units at runs of white space.
std::vector<std::string> wrapPdfLine(std::string_view line);
// Printable ASCII only ("?" per other UTF-16 unit), then "\", "(" and ")" escaped.
std::string escapePdfText(std::string_view text);

// With `cut`, also tells whether the page left text out (more than 52 lines would be needed).
std::string buildPdfDocument(std::string_view title, std::string_view markdown, bool* cut = nullptr);

}  // namespace liro
