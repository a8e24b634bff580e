// A hand-rolled ZIP builder for reader tests: every header field can be bent (wrong CRCs, lying
// sizes, unknown methods, ZIP64 records) to show how the reader treats damaged archives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace liro::test {

// Compresses in a single deflate() call, which needs a buffer of at least deflateBound() bytes.
// The negative window bits leave out the zlib header and trailer, as ZIP method 8 expects. The
// input length must fit zlib's 32-bit uInt.
inline std::string rawDeflate(std::string_view data, int level = 6) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline std::uint32_t crcOfText(std::string_view data) {
  return static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Describes one archive member. An empty optional leaves the value to build(); a set one is
// written as given, with no check that it agrees with the rest.
struct FixtureEntry {
  std::string name;
  std::string data;        // uncompressed
  std::uint16_t method = 8;
  // Copied unchanged into both headers; setting bit 0 marks the entry as encrypted without
  // encrypting its data.
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;                // default: the real one
  std::optional<std::uint64_t> declaredSize;       // default: the real one
  // The recorded compressed size still follows the real length of these bytes.
  std::optional<std::string> storedData;           // default: data compressed with the method
  bool zip64 = false;                              // sizes and offset in a ZIP64 extra field
};

class ZipFixture {
 public:
  ZipFixture& add(FixtureEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
  }
  ZipFixture& add(std::string name, std::string data, std::uint16_t method = 8) {
    FixtureEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.method = method;
    return add(std::move(entry));
  }
  // ZIP64 end records, with saturated fields in the classic end record.
  ZipFixture& zip64End(bool on = true) {
    zip64End_ = on;
    return *this;
  }
  ZipFixture& comment(std::string text) {
    comment_ = std::move(text);
    return *this;
  }

  // Writes the local headers and data to out while collecting the matching directory records in a
  // second string, then appends the directory and the end records. One stored entry "a.txt"
  // holding "x" takes 30 + 5 + 1 = 36 bytes, its directory record 46 + 5 = 51 bytes at offset 36,
  // and the end record 22, which makes 109. Sizes and offsets are cast to the field width, so
  // larger values need the ZIP64 options.
  std::string build() const {
    std::string out;
    std::string directory;
    for (const auto& e : entries_) {
      const std::string stored = e.storedData ? *e.storedData : (e.method == 8 ? rawDeflate(e.data) : e.data);
      const std::uint32_t crc = e.crc ? *e.crc : crcOfText(e.data);
      const std::uint64_t size = e.declaredSize ? *e.declaredSize : e.data.size();
      // Taken before the header is appended, because the directory must point at the header's
      // signature.
      const std::uint64_t offset = out.size();
      std::string extra;
      if (e.zip64) {
        // The ZIP64 field has id 1 and 24 bytes of content: three 64-bit values in the order the
        // format fixes. It goes into the directory record alone; the local header's extra length
        // is 0.
        put16(extra, 0x0001);
        put16(extra, 24);
        put64(extra, size);
        put64(extra, stored.size());
        put64(extra, offset);
      }
      put32(out, 0x04034b50);
      put16(out, e.zip64 ? 45 : 20);
      put16(out, e.flags);
      put16(out, e.method);
      put16(out, 0);
      // Time and date are constants in both headers, so equal input gives equal bytes.
      put16(out, 0x21);
      put32(out, crc);
      put32(out, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(stored.size()));
      put32(out, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
      put16(out, static_cast<std::uint16_t>(e.name.size()));
      put16(out, 0);
      out += e.name;
      out += stored;

      put32(directory, 0x02014b50);
      put16(directory, 45);
      put16(directory, e.zip64 ? 45 : 20);
      put16(directory, e.flags);
      put16(directory, e.method);
      put16(directory, 0);
      put16(directory, 0x21);
      put32(directory, crc);
      put32(directory, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(stored.size()));
      put32(directory, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
      put16(directory, static_cast<std::uint16_t>(e.name.size()));
      put16(directory, static_cast<std::uint16_t>(extra.size()));
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put32(directory, 0);
      put32(directory, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
      directory += e.name;
      directory += extra;
    }
    const std::uint64_t directoryOffset = out.size();
    out += directory;
    if (zip64End_) {
      const std::uint64_t recordOffset = out.size();
      put32(out, 0x06064b50);
      // Counts the bytes after this field: 2 + 2 + 4 + 4 and four 8-byte values make 44.
      put64(out, 44);
      put16(out, 45);
      put16(out, 45);
      put32(out, 0);
      put32(out, 0);
      put64(out, entries_.size());
      put64(out, entries_.size());
      put64(out, directory.size());
      put64(out, directoryOffset);
      // The locator sits between the ZIP64 record and the classic end record and holds the offset
      // of the former.
      put32(out, 0x07064b50);
      put32(out, 0);
      put64(out, recordOffset);
      put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64End_ ? 0xFFFF : static_cast<std::uint16_t>(entries_.size()));
    put16(out, zip64End_ ? 0xFFFF : static_cast<std::uint16_t>(entries_.size()));
    put32(out, zip64End_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory.size()));
    put32(out, zip64End_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directoryOffset));
    put16(out, static_cast<std::uint16_t>(comment_.size()));
    out += comment_;
    return out;
  }

 private:
  static void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  // Low half first, since ZIP is little-endian: 0x04034b50 becomes the bytes 50 4B 03 04.
  static void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
  }
  static void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
  }

  std::vector<FixtureEntry> entries_;
  bool zip64End_ = false;
  std::string comment_;
};

// A minimal DOCX: [Content_Types].xml and word/document.xml holding the given body XML.
inline std::string docxWithBody(std::string_view bodyXml) {
  std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  // Inserted unescaped ahead of the section properties. It may use the w prefix, which the root
  // element declares.
  document += bodyXml;
  document += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
  return ZipFixture()
      .add("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>")
      .add("word/document.xml", document)
      .build();
}

// One paragraph of the given style (empty for none) and runs.
inline std::string docxParagraph(std::string_view style, std::vector<std::string> runs) {
  std::string p = "<w:p>";
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>";
  // Run text goes in as it is, so & and < must arrive already escaped. The xml:space attribute
  // keeps leading and trailing spaces, and an empty list gives a paragraph without runs.
  for (const auto& run : runs) p += "<w:r><w:t xml:space=\"preserve\">" + run + "</w:t></w:r>";
  p += "</w:p>";
  return p;
}

}  // namespace liro::test
