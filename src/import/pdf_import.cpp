// The PDF text reader: literal strings shown with the Tj and TJ operators in streams stored
// without compression. Fonts are not consulted and compressed streams are not inflated: their
// data is left out of the scan, since compressed bytes can look like a shown string by chance.
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "import/block_events.h"
#include "import/import_adapters.h"
#include "import/pdf_syntax.h"

namespace liro {

namespace {

// White space as a regular expression's \s sees it among the Latin-1 characters.
inline bool isLatin1Space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0; }

// The end of the literal string body that starts at `at`: a run of backslash-escapes (a backslash
// and any character but LF or CR) and characters other than "\", "(" and ")".
std::size_t stringBodyEnd(std::string_view b, std::size_t at) {
  const std::size_t n = b.size();
  while (at < n) {
    const char c = b[at];
    if (c == '\\') {
      if (at + 1 < n && b[at + 1] != '\n' && b[at + 1] != '\r') {
        at += 2;
        continue;
      }
      return at;
    }
    if (c == '(' || c == ')') return at;
    ++at;
  }
  return at;
}

std::size_t skipSpaces(std::string_view b, std::size_t at) {
  while (at < b.size() && isLatin1Space(static_cast<unsigned char>(b[at]))) ++at;
  return at;
}

// True when the operator (a few letters) is written at b[at].
bool operatorAt(std::string_view b, std::size_t at, std::string_view op) {
  if (at > b.size() || b.size() - at < op.size()) return false;
  for (std::size_t k = 0; k < op.size(); ++k) {
    if (b[at + k] != op[k]) return false;
  }
  return true;
}

// The literal strings "( ... )" of the region, each followed by optional white space and the
// operator when one is given, handed to `take` in order. A failed attempt skips the whole string
// body it scanned: every "(" inside it is escaped and would end at the same place, so the scan
// stays linear.
template <typename Take>
void collectStrings(std::string_view b, std::string_view op, Take&& take) {
  std::size_t at = b.find('(');
  while (at != std::string_view::npos) {
    const std::size_t bodyStart = at + 1;
    const std::size_t bodyEnd = stringBodyEnd(b, bodyStart);
    if (bodyEnd < b.size() && b[bodyEnd] == ')') {
      if (op.empty()) {
        take(b.substr(bodyStart, bodyEnd - bodyStart));
        at = b.find('(', bodyEnd + 1);
        continue;
      }
      const std::size_t opAt = skipSpaces(b, bodyEnd + 1);
      if (operatorAt(b, opAt, op)) {
        take(b.substr(bodyStart, bodyEnd - bodyStart));
        at = b.find('(', opAt + op.size());
        continue;
      }
    }
    at = b.find('(', bodyEnd);
  }
}

// The strings of arrays shown with TJ, handed to `take` in order: from the earliest unconsumed
// "[" to the first "]" after it that is followed by optional white space and "TJ".
template <typename Take>
void collectArrayStrings(std::string_view b, Take&& take) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = b.find('[', pos);
    if (open == std::string_view::npos) return;
    std::size_t close = b.find(']', open + 1);
    std::size_t after = 0;
    while (close != std::string_view::npos) {
      after = skipSpaces(b, close + 1);
      if (operatorAt(b, after, "TJ")) break;
      close = b.find(']', close + 1);
    }
    if (close == std::string_view::npos) return;  // no array can end any more
    collectStrings(b.substr(open + 1, close - open - 1), {}, take);
    pos = after + 2;
  }
}

// ---- filtered streams ----------------------------------------------------------------------------

// The byte ranges [first, second) of stream data whose own dictionary names a /Filter.
std::vector<std::pair<std::size_t, std::size_t>> filteredStreamData(std::string_view b) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  forEachPdfStream(b, [&](const PdfStreamSpan& stream) {
    if (stream.filtered) ranges.emplace_back(stream.dataStart, stream.dataEnd);
  });
  return ranges;
}

void appendLatin1(std::string& out, unsigned char c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Escapes decoded in one pass; the text appended as UTF-8 with white space collapsed.
void appendDecodedString(std::string& out, std::string_view s, bool& pendingSpace) {
  auto put = [&](unsigned char c) {
    if (isLatin1Space(c)) {
      pendingSpace = true;
      return;
    }
    if (pendingSpace && !out.empty()) out.push_back(' ');
    pendingSpace = false;
    appendLatin1(out, c);
  };
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Printable ASCII other than the backslash is copied as it is, a run at a time.
    std::size_t run = i;
    while (run < n) {
      const unsigned char c = static_cast<unsigned char>(s[run]);
      if (c <= ' ' || c >= 0x80 || c == '\\') break;
      ++run;
    }
    if (run > i) {
      if (pendingSpace && !out.empty()) out.push_back(' ');
      pendingSpace = false;
      out.append(s.data() + i, run - i);
      i = run;
      if (i == n) break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && i + 1 < n) {
      const char next = s[i + 1];
      char decoded = 0;
      switch (next) {
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case '(': case ')': case '\\': decoded = next; break;
        default: break;
      }
      if (decoded) {
        put(static_cast<unsigned char>(decoded));
        i += 2;
        continue;
      }
    }
    put(c);
    ++i;
  }
}

bool endsSentence(std::string_view text, std::size_t end) {
  if (end == 0) return false;
  const char last = text[end - 1];
  if (last == '.' || last == '!' || last == '?') return true;
  // 。 ！ ？ cannot come out of Latin-1 text, but the rule holds for them all. Their last bytes
  // tell whether a look at all three is needed.
  const unsigned char lastByte = static_cast<unsigned char>(last);
  if (end >= 3 && (lastByte == 0x82 || lastByte == 0x81 || lastByte == 0x9F)) {
    std::string_view tail = text.substr(end - 3, 3);
    if (tail == "\xE3\x80\x82" || tail == "\xEF\xBC\x81" || tail == "\xEF\xBC\x9F") return true;
  }
  return false;
}

}  // namespace

void failNoPdfText(const ImportAdapterContext& context) {
  failImportAdapter(context, "pdf_text", "이 PDF에서 직접 읽을 수 있는 텍스트 스트림을 찾지 못했습니다.",
                    {"pdf_text_stream_unreadable", "scanned_pdf_or_compressed_stream_later"},
                    "PDF text extraction failed; OCR/compressed stream support is later.");
}

ImportAdapterResult readPdfTextBlockEvents(const ImportAdapterContext& context, ImportBlockEvents& events) {
  std::string_view bytes = context.file.bytes;
  // What stays once the data of filtered streams is left out; a file naming no filter is used as is.
  std::string unfiltered;
  if (bytes.find("/Filter") != std::string_view::npos) {
    const auto ranges = filteredStreamData(bytes);
    if (!ranges.empty()) {
      unfiltered = withoutRanges(bytes, ranges);
      bytes = unfiltered;
    }
  }
  // Strings joined by spaces, white space collapsed and trimmed; the Tj strings come first, then
  // those of the TJ arrays. The text is at most about as long as the file (only bytes beyond
  // ASCII grow), and room that is never written costs no memory.
  std::string text;
  text.reserve(bytes.size());
  bool pendingSpace = false;
  auto take = [&](std::string_view s) {
    pendingSpace = true;
    appendDecodedString(text, s, pendingSpace);
  };
  collectStrings(bytes, "Tj", take);
  collectArrayStrings(bytes, take);
  unfiltered = std::string();  // the scanned copy is not needed any more
  if (text.size() < text.capacity() / 2) {
    // The text outlives the import (it becomes the searchable text), so room far beyond it is
    // given back, keeping a little for the title that goes before it there.
    std::string fitted;
    fitted.reserve(text.size() + 256);
    fitted.append(text);
    text = std::move(fitted);
  }
  if (text.empty()) {
    failNoPdfText(context);
  }

  // A sentence ends at ". ", "! " or "? " (the white space is one space by now).
  std::size_t start = 0;
  for (std::size_t i = text.find(' '); i != std::string::npos; i = text.find(' ', i + 1)) {
    if (endsSentence(text, i)) {
      if (i > start) events.paragraphView(std::string_view(text).substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) events.paragraphView(std::string_view(text).substr(start));

  ImportAdapterResult result;
  result.title = importFileTitle(context.file.name);
  result.plainText = std::move(text);
  result.documentType = "text_pdf_document";
  return result;
}

}  // namespace liro
