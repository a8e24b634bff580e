/*
 * Builds a one-page PDF from a title and Markdown text. pdfTextLines splits the text into lines,
 * simplifies each with normalizeLine, wraps it with wrapPdfLine and stops at kPdfMaxLines.
 * buildPdfDocument then escapes the lines into a content stream and puts the objects, the
 * cross-reference table and the trailer around it. Widths are counted before escaping, so added
 * backslashes do not shorten a line.
 */
#include "export/pdf_writer.h"

#include <cstdio>

#include "base/text.h"
#include "export/markdown_export.h"

namespace liro {
namespace {


// The byte length of the run of white space at i (0 when there is none).
std::size_t whiteSpaceRun(std::string_view text, std::size_t i) {
  std::size_t end = i;
  while (end < text.size()) {
    std::size_t next = end;
    if (!isJsWhiteSpace(nextCodePoint(text, next))) break;
    end = next;
  }
  return end - i;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::string normalizeLine(std::string_view raw) {
  // A heading loses its marks and returns at once, so "# 3. Intro" shows "3. Intro". Otherwise "*
  // a" becomes "- a", and an item number becomes 1, so "7. a" shows "1. a".
  const std::string line = jsTrim(raw);
  std::size_t marks = 0;
  while (marks < line.size() && line[marks] == '#') ++marks;
  if (marks >= 1 && marks <= 6) {
    const std::size_t space = whiteSpaceRun(line, marks);
    const std::string_view rest = std::string_view(line).substr(marks + space);
    if (space > 0 && !rest.empty() && rest.find("\xE2\x80\xA8") == std::string_view::npos &&
        rest.find("\xE2\x80\xA9") == std::string_view::npos) {
      return jsTrim(rest);
    }
  }
  std::string result = line;
  if (!result.empty() && (result[0] == '-' || result[0] == '*')) {
    const std::size_t space = whiteSpaceRun(result, 1);
    if (space > 0) result = "- " + result.substr(1 + space);
  }
  std::size_t digits = 0;
  while (digits < result.size() && isAsciiDigit(result[digits])) ++digits;
  if (digits > 0 && digits < result.size() && result[digits] == '.') {
    const std::size_t space = whiteSpaceRun(result, digits + 1);
    if (space > 0) result = "1. " + result.substr(digits + 1 + space);
  }
  return result;
}

}  // namespace

std::vector<std::string> wrapPdfLine(std::string_view line) {
  if (utf16Length(line) <= kPdfWrapWidth) return {std::string(line)};
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    i += whiteSpaceRun(line, i);
    if (i >= line.size()) break;
    std::size_t end = i;
    while (end < line.size() && whiteSpaceRun(line, end) == 0) {
      nextCodePoint(line, end);
    }
    words.emplace_back(line.substr(i, end - i));
    i = end;
  }
  std::vector<std::string> lines;
  std::string current;
  // In UTF-16 units. After 60 units a word of 27 still fits (60 + 1 + 27 = 88), and one of 28
  // starts a new line.
  std::size_t currentLength = 0;
  for (const std::string& word : words) {
    const std::size_t wordLength = utf16Length(word);
    if (current.empty()) {
      current = word;
      currentLength = wordLength;
    } else if (currentLength + 1 + wordLength > kPdfWrapWidth) {
      lines.push_back(std::move(current));
      current = word;
      currentLength = wordLength;
    } else {
      current += ' ';
      current += word;
      currentLength += 1 + wordLength;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  // Reached only by a line over the limit that is nothing but white space and so has no words.
  if (lines.empty()) lines.push_back(utf16Cut(line, kPdfWrapWidth));
  return lines;
}

std::vector<std::string> pdfTextLines(std::string_view title, std::string_view markdown, bool* cut) {
  if (cut) *cut = false;
  std::vector<std::string_view> source{title, std::string_view()};
  for (std::string_view line : splitMarkdownLines(markdown)) source.push_back(line);
  std::vector<std::string> lines;
  for (std::string_view raw : source) {
    // The wrapped lines own their text, so they stay valid after the temporary string from
    // normalizeLine is gone.
    for (std::string& wrapped : wrapPdfLine(normalizeLine(raw))) {
      if (lines.size() == kPdfMaxLines) {
        // Only text left out counts as a cut, not the empty lines after the last one shown.
        if (!cut) return lines;
        if (wrapped.empty()) continue;
        *cut = true;
        return lines;
      }
      // With an empty title the empty line after it is dropped too, so the page begins with text.
      if (wrapped.empty() && (lines.empty() || lines.back().empty())) continue;
      lines.push_back(std::move(wrapped));
    }
  }
  if (lines.empty()) lines.push_back(" ");
  return lines;
}

std::string escapePdfText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = nextCodePoint(text, i);
    if (cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp <= 0x7E)) {
      if (cp == '\\' || cp == '(' || cp == ')') out += '\\';
      out += static_cast<char>(cp);
    } else {
      // One mark per UTF-16 unit, so the length stays the one wrapPdfLine counted.
      out += cp > 0xFFFF ? "??" : "?";
    }
  }
  return out;
}

std::string buildPdfDocument(std::string_view title, std::string_view markdown, bool* cut) {
  std::string stream = "BT\n/F1 11 Tf\n50 792 Td\n14 TL";
  for (const std::string& line : pdfTextLines(title, markdown, cut)) {
    stream += "\n(";
    stream += line.empty() ? std::string(" ") : escapePdfText(line);
    stream += ") Tj T*";
  }
  stream += "\nET";

  // An object's number is its place here plus one, and references such as "5 0 R" rely on it, so a
  // new order means new references.
  const std::string objects[5] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n%LIRO\n";
  std::size_t offsets[5];
  for (int i = 0; i < 5; ++i) {
    // The table needs the byte position where each object begins; the first is 15, the length of
    // the two header lines.
    offsets[i] = pdf.size();
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Six entries: the free entry 0 and the five objects. Each has to take exactly 20 bytes, hence
  // the zero padding and the space before the line feed.
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace liro
