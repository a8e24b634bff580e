/*
 * Checks the DOCX output down to the byte: first the XML parts as exact strings, then the ZIP
 * container that carries them. The container is read back by a small reader that relies on zlib
 * for inflating and starts, as ZIP readers do, from the end record, goes through the central
 * directory and compares it with the local headers. The package and ZipWriter tests then work on
 * the parsed entries. The last two tests hand a package to unzip and to LibreOffice, and are
 * skipped where the tool is not installed.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "export/docx_writer.h"
#include "test_support.h"

namespace liro {
namespace {

// Little-endian, as ZIP stores its numbers: the bytes 50 4B 05 06 give 0x06054b50. The cast to an
// unsigned byte comes first because char may be signed, and a byte of 0x80 or more would then set
// the higher bits too.
std::uint32_t read32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::uint16_t read16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Inflates one entry in a single call. `size` is the length the directory claims; a stream that
// holds more does not reach Z_STREAM_END, and one that holds less leaves zero bytes at the end,
// which the CRC check in readArchive reports.
std::string inflateRaw(const std::string& data, std::size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  // Negative window bits select raw deflate, without the zlib header and checksum, which is the
  // form a ZIP entry holds.
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  EXPECT_EQ(status, Z_STREAM_END);
  return out;
}

// One entry as the central directory describes it. `content` is already decompressed; `time` and
// `date` stay in their packed DOS form.
struct ParsedEntry {
  std::string name;
  std::string content;
  std::uint16_t flags, method, time, date;
};

// Reads the archive through its central directory and checks every header field on the way.
std::vector<ParsedEntry> readArchive(const std::string& zip) {
  std::vector<ParsedEntry> entries;
  // The end record is 22 bytes long when the archive has no comment, so it is found by counting
  // from the end instead of searching. The comment length is checked to be 0 below.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(read32(zip, end), 0x06054b50u);
  const std::uint16_t count = read16(zip, end + 10);
  // Entries on this disk and entries in total; they agree in an archive of one volume.
  EXPECT_EQ(read16(zip, end + 8), count);
  const std::uint32_t directorySize = read32(zip, end + 12);
  std::size_t at = read32(zip, end + 16);
  // The directory must run right up to the end record, with no gap between them.
  EXPECT_EQ(at + directorySize, end);
  EXPECT_EQ(read16(zip, end + 20), 0);  // no comment
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(read32(zip, at), 0x02014b50u);
    EXPECT_EQ(read16(zip, at + 4), 20);  // made by 2.0, host 0
    EXPECT_EQ(read16(zip, at + 6), 20);
    ParsedEntry entry;
    entry.flags = read16(zip, at + 8);
    entry.method = read16(zip, at + 10);
    entry.time = read16(zip, at + 12);
    entry.date = read16(zip, at + 14);
    const std::uint32_t crc = read32(zip, at + 16), compressed = read32(zip, at + 20), size = read32(zip, at + 24);
    const std::uint16_t nameLength = read16(zip, at + 28);
    // No extra field and no entry comment. The step to the next header at the end of the loop
    // relies on both lengths being 0.
    EXPECT_EQ(read16(zip, at + 30), 0);
    EXPECT_EQ(read16(zip, at + 32), 0);
    EXPECT_EQ(read32(zip, at + 38), 0u);
    const std::uint32_t local = read32(zip, at + 42);
    entry.name = zip.substr(at + 46, nameLength);
    // The local header repeats the same fields.
    EXPECT_EQ(read32(zip, local), 0x04034b50u);
    // The 22 bytes from "version needed" to the uncompressed size stand at offset 6 in the central
    // header and at offset 4 in the local one, so one comparison covers them. It also shows that
    // CRC and sizes are written in the local header itself and not left to a data descriptor after
    // the data.
    EXPECT_EQ(zip.substr(local + 4, 22), zip.substr(at + 6, 22));
    EXPECT_EQ(read16(zip, local + 28), 0);  // no extra field
    EXPECT_EQ(zip.substr(local + 30, nameLength), entry.name);
    const std::string data = zip.substr(local + 30 + nameLength, compressed);
    entry.content = entry.method == 8 ? inflateRaw(data, size) : data;
    // The CRC is taken over the uncompressed bytes, so it checks the inflated content as well as
    // the header.
    EXPECT_EQ(crc32Of(entry.content), crc);
    entries.push_back(entry);
    at += 46 + nameLength;
  }
  return entries;
}

// Follows the last paragraph directly. Sizes are in twentieths of a point: 11906 by 16838 is A4,
// and 1440 is a margin of one inch.
const char* kSectionTail =
    "\n    <w:sectPr>\n"
    "      <w:pgSz w:w=\"11906\" w:h=\"16838\"/>\n"
    "      <w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/>\n"
    "    </w:sectPr>\n"
    "  </w:body>\n"
    "</w:document>";
const char* kDocumentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
    "  <w:body>\n    ";

// The expected paragraph for one body line. The text goes in as it is, so callers pass it already
// escaped for XML.
std::string plain(const std::string& text) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>"; }
std::string heading(int level, const std::string& text) {
  return "<w:p><w:pPr><w:pStyle w:val=\"Heading" + std::to_string(level) + "\"/></w:pPr><w:r><w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r></w:p>";
}

TEST(DocxWriter, PartsAreExact) {
  EXPECT_EQ(docxContentTypesXml(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
            "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
            "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
            "  <Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
            "</Types>");
  EXPECT_EQ(docxRelationshipsXml(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
            "  <Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>\n"
            "</Relationships>");
  // The title becomes a Heading1 paragraph on a line of its own, and the body paragraphs follow on
  // the next line.
  EXPECT_EQ(docxDocumentXml("Plan", "a & b"),
            std::string(kDocumentHead) + heading(1, "Plan") + "\n    " + plain("a &amp; b") + kSectionTail);
}

// Pins how body lines map to paragraphs: a line that is not blank gives one trimmed paragraph, and
// a body with nothing but blank lines gives one paragraph holding a space. One to six hashes and a
// space make a heading, with levels above 3 lowered to 3; seven hashes, or no space, leave plain
// text. Inline Markdown is not interpreted. Characters that XML 1.0 forbids, here U+0007 and
// U+FFFF, are dropped.
TEST(DocxWriter, BodyLines) {
  struct Case {
    const char* markdown;
    std::string paragraphs;
  };
  const Case cases[] = {
      {"", plain(" ")},
      {"  \n\t\n", plain(" ")},
      {"## JSON Grid Export\n\n### Table 1", heading(2, "JSON Grid Export") + heading(3, "Table 1")},
      {"#Word", plain("#Word")},
      {"####### seven", plain("####### seven")},
      {"#### four\n###### six", heading(3, "four") + heading(3, "six")},
      {"**bold**", plain("**bold**")},
      {"&nbsp;", plain("&amp;nbsp;")},
      {"| a | b |\r\n  - item  \n> q \"x\" 'y' <z>", plain("| a | b |") + plain("- item") + plain("&gt; q &quot;x&quot; 'y' &lt;z&gt;")},
      {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", plain("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4")},
      {"bell\x07 and \xEF\xBF\xBF", plain("bell and ")},
  };
  for (const auto& c : cases) {
    // With an empty title the heading is left out, but its line stays, so the head is followed at
    // once by a line feed and the indent.
    EXPECT_EQ(docxDocumentXml("", c.markdown), std::string(kDocumentHead) + "\n    " + c.paragraphs + kSectionTail) << c.markdown;
  }
  // The title is kept as it is, not trimmed.
  EXPECT_NE(docxDocumentXml(" T ", "x").find(heading(1, " T ")), std::string::npos);
}

TEST(DocxWriter, PackageHoldsExactlyTheThreeParts) {
  const DosDateTime stamp = dosDateTimeFromFields(2026, 3, 4, 5, 6, 7);
  const std::string zip = buildDocxPackage("Plan", "a & b", stamp);
  const auto entries = readArchive(zip);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "[Content_Types].xml");
  EXPECT_EQ(entries[1].name, "_rels/.rels");
  EXPECT_EQ(entries[2].name, "word/document.xml");
  EXPECT_EQ(entries[0].content, docxContentTypesXml());
  EXPECT_EQ(entries[1].content, docxRelationshipsXml());
  EXPECT_EQ(entries[2].content, docxDocumentXml("Plan", "a & b"));
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.flags, 0);
    EXPECT_EQ(entry.method, 8);
    // Seven bits of years since 1980, four of month, five of day: 46, 3 and 4 give 23652.
    EXPECT_EQ(entry.date, ((2026 - 1980) << 9) | (3 << 5) | 4);
    // DOS time counts seconds in steps of two, so 7 seconds are stored as 3.
    EXPECT_EQ(entry.time, (5 << 11) | (6 << 5) | 3);
  }
  EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
  // The compressed data is zlib's own level-6 raw stream.
  EXPECT_NE(zip.find(deflateRaw(docxDocumentXml("Plan", "a & b"), 6)), std::string::npos);
}

TEST(DocxWriter, DatesOutsideTheZipRangeFail) {
  EXPECT_THROW(dosDateTimeFromFields(1979, 12, 31, 23, 59, 59), ZipError);
  EXPECT_THROW(dosDateTimeFromFields(2100, 1, 1, 0, 0, 0), ZipError);
  EXPECT_NO_THROW(dosDateTimeFromFields(1980, 1, 1, 0, 0, 0));
  EXPECT_NO_THROW(dosDateTimeFromFields(2099, 12, 31, 23, 59, 59));
  // Zero is the Unix epoch, which lies before 1980 in whatever time zone it is read.
  EXPECT_THROW(buildDocxPackage("T", "x", std::int64_t(0)), ZipError);  // 1970
}

// Bit 11 of the flags tells readers that the name is UTF-8; a pure ASCII name leaves it clear. The
// two entries also cover stored data and empty content.
TEST(ZipWriter, NonAsciiNamesGetTheUtf8Flag) {
  ZipWriter zip;
  zip.addEntry("caf\xC3\xA9.txt", "x", DosDateTime{}, ZipWriter::Method::Stored);
  zip.addEntry("plain.txt", "", DosDateTime{}, ZipWriter::Method::Deflate);
  const auto entries = readArchive(zip.finish());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].flags, 0x0800);
  EXPECT_EQ(entries[0].method, 0);
  EXPECT_EQ(entries[0].content, "x");
  EXPECT_EQ(entries[1].flags, 0);
  EXPECT_EQ(entries[1].content, "");
}

bool hasTool(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

TEST(DocxWriter, UnzipAcceptsThePackage) {
  if (!hasTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  test::TempDir dir;
  test::writeText(dir.file("a.docx"), buildDocxPackage("Plan", "# Heading\n\npara \xED\x95\x9C", dosDateTimeFromFields(2026, 1, 2, 3, 4, 5)));
  // `-t` makes unzip decompress the entries and check their CRCs without writing files.
  EXPECT_EQ(std::system(("unzip -tq '" + dir.file("a.docx") + "' > /dev/null 2>&1").c_str()), 0);
}

TEST(DocxWriter, WordProcessorReadsTheParagraphsBack) {
  if (!hasTool("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  test::TempDir dir;
  test::writeText(dir.file("a.docx"), buildDocxPackage("Plan", "first line\n\n## Second\n\nthird & last", dosDateTimeFromFields(2026, 1, 2, 3, 4, 5)));
  // HOME points into the temporary folder so that LibreOffice keeps its profile there and not in
  // the user's own. The `cd` makes a.txt land beside the input.
  const std::string command = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                              "' soffice --headless --convert-to txt:Text a.docx > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = test::readText(dir.path() / "a.txt");
  // The texts are looked up one by one because the spacing between paragraphs is the converter's
  // choice. "Second" comes from a heading, and the ampersand must survive escaping and reading
  // back.
  for (const char* line : {"Plan", "first line", "Second", "third & last"}) EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace liro
