// The streams of a PDF file as its raw bytes show them, found in one forward pass without a
// parser: what the string scan leaves out and what the decoded-size bound counts.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace liro {

// A stream: its dictionary (the outermost one before the "stream" keyword) and its data, from the
// line after "stream" to "endstream" (or to the end of the file when that never comes).
struct PdfStreamSpan {
  std::size_t dictionaryStart = 0, dictionaryEnd = 0;  // "<<" to just after ">>"
  std::size_t dataStart = 0, dataEnd = 0;
  bool filtered = false;  // the dictionary itself (not one nested in it) has a /Filter entry
};

// Calls `take` for each stream in file order. Strings, comments and hexadecimal strings are
// jumped over, dictionaries are tracked by depth, and the data of each stream is jumped over, so
// the pass is linear in the file's size.
void forEachPdfStream(std::string_view bytes, const std::function<void(const PdfStreamSpan&)>& take);

// A PDF delimiter or white-space byte: what ends a name.
bool endsPdfName(unsigned char c);

}  // namespace liro
