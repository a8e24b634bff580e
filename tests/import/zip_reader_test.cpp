/*
 * Runs readZipEntries() and ZipArchive over archives built in memory, both well-formed and
 * deliberately damaged. ZipFixture lays out the bytes, with entryOf() filling in the fields to
 * bend, and one test takes its archive from ZipWriter instead. For refusals, readFailure() turns a
 * ZipReadError into its message, so a test can tell which check noticed the damage. One bent field
 * could trip several checks, so sizes and methods are picked to reach the intended one.
 */
#include "import/zip_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "export/zip_writer.h"
#include "zip_fixture.h"

namespace liro {
namespace {

using test::FixtureEntry;
using test::ZipFixture;
using ::testing::HasSubstr;

// An entry with the given fields bent; the rest as the fixture computes them.
FixtureEntry entryOf(std::string name, std::string data, std::uint16_t method, std::uint16_t flags = 0,
                     std::optional<std::uint32_t> crc = {}, std::optional<std::uint64_t> declaredSize = {},
                     std::optional<std::string> storedData = {}, bool zip64 = false) {
  // Optionals passed empty stay empty, which leaves those values to build().
  FixtureEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.method = method;
  entry.flags = flags;
  entry.crc = crc;
  entry.declaredSize = declaredSize;
  entry.storedData = std::move(storedData);
  entry.zip64 = zip64;
  return entry;
}

std::string readFailure(const std::string& archive, ZipLimits limits = {}) {
  try {
    readZipEntries(archive, limits);
  } catch (const ZipReadError& e) {
    return e.what();
  }
  // Returned rather than reported here, so a missing refusal shows up in the caller's comparison.
  // Exceptions of other types pass through and fail the test.
  return "(no failure)";
}

TEST(ZipReader, ReadsStoredAndDeflatedEntriesByName) {
  const std::string text(5000, 'x');
  const std::string archive = ZipFixture()
                                  .add("a.txt", "stored bytes", 0)
                                  .add("dir/b.xml", text + "<end/>", 8)
                                  .add("empty", "", 8)
                                  .comment("an archive comment")
                                  .build();
  auto entries = readZipEntries(archive);
  // Ends the test on a wrong count, since the lines below index the vector.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], std::make_pair(std::string("a.txt"), std::string("stored bytes")));
  EXPECT_EQ(entries[1].first, "dir/b.xml");
  EXPECT_EQ(entries[1].second, text + "<end/>");
  EXPECT_EQ(entries[2], std::make_pair(std::string("empty"), std::string()));

  ZipArchive zip(archive);
  ASSERT_NE(zip.find("dir/b.xml"), nullptr);
  EXPECT_EQ(zip.find("dir/b.xml")->method, ZipArchive::kDeflated);
  EXPECT_EQ(zip.find("DIR/B.XML"), nullptr);  // names match exactly
}

TEST(ZipReader, ReadsZip64Records) {
  // Covers both levels at once: the classic fields hold just 0xFFFF or 0xFFFFFFFF, so sizes and
  // offsets must come from the extra fields, and the entry count and directory position from the
  // ZIP64 end record.
  const std::string archive = ZipFixture()
                                  .add(entryOf("word/document.xml", "<w:p>zip64</w:p>", 8, 0, {}, {}, {}, true))
                                  .add(entryOf("plain", "stored", 0, 0, {}, {}, {}, true))
                                  .zip64End()
                                  .build();
  auto entries = readZipEntries(archive);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, "<w:p>zip64</w:p>");
  EXPECT_EQ(entries[1].second, "stored");
}

TEST(ZipReader, ReadsArchivesOfTheExportWriter) {
  // One entry per method goes from the export writer to the reader, so a disagreement between the
  // two about the layout shows up without the fixture in between.
  ZipWriter writer;
  writer.addEntry("one.txt", "first", DosDateTime{}, ZipWriter::Method::Stored);
  writer.addEntry("two.txt", std::string(10000, 'q'), DosDateTime{}, ZipWriter::Method::Deflate);
  auto entries = readZipEntries(writer.finish());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, "first");
  EXPECT_EQ(entries[1].second, std::string(10000, 'q'));
}

TEST(ZipReader, EveryTruncationIsRefusedWithAMessage) {
  const std::string archive =
      ZipFixture().add("a.txt", "hello hello hello hello", 8).add("b.txt", "world", 0).build();
  // The archive has no comment, so its 22-byte end record comes last and no shorter prefix holds
  // all of it. Length 0 covers empty input.
  for (std::size_t length = 0; length < archive.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string message = readFailure(archive.substr(0, length));
    EXPECT_THAT(message, HasSubstr("no end-of-central-directory record"));
  }
  // With the end record kept but the front cut away, every offset points at the wrong bytes.
  for (std::size_t cut = 1; cut < archive.size() - 22; ++cut) {
    SCOPED_TRACE(cut);
    // Any failure counts, because the message may depend on where the cut falls. The largest cut
    // leaves the end record and one byte before it.
    EXPECT_NE(readFailure(archive.substr(cut)), "(no failure)");
  }
}

TEST(ZipReader, RefusesDamagedArchives) {
  struct Case {
    const char* what;
    std::string archive;
    const char* message;
  };
  FixtureEntry wrongCrc = entryOf("a.txt", "some text", 8, 0, 0x12345678u);
  FixtureEntry bzip2 = entryOf("a.txt", "some text", 12, 0, {}, {}, std::string("BZh9"));
  FixtureEntry encrypted = entryOf("a.txt", "some text", 8, 1);
  // In the first byte the two bits for the block type are both set, which is deflate's reserved
  // type, so inflating fails at once.
  FixtureEntry garbage = entryOf("a.txt", "some text", 8, 0, {}, {}, std::string("\xFF\xFF\xFF\xFF", 4));
  FixtureEntry shortData = entryOf("a.txt", std::string(1000, 'a'), 8, 0, {}, {}, test::rawDeflate(std::string(1000, 'a')).substr(0, 3));
  // Declares 10 bytes for data of 100, while the next entry declares 150, so inflating overruns
  // the recorded size in one case and falls short in the other.
  FixtureEntry longerThanRecorded = entryOf("a.txt", std::string(100, 'a'), 8, 0, {}, std::uint64_t(10));
  FixtureEntry shorterThanRecorded = entryOf("a.txt", std::string(100, 'a'), 8, 0, {}, std::uint64_t(150));
  // A stored entry needs equal sizes; here 3 bytes are stored and 2 declared.
  FixtureEntry storedSizesDisagree = entryOf("a.txt", "abc", 0, 0, {}, std::uint64_t(2));
  std::string noEntries = ZipFixture().add("a.txt", "x", 0).build();
  // Without a comment the end record is the last 22 bytes, and offset 10 in it is the low byte of
  // the total entry count. The directory still holds one record.
  noEntries[noEntries.size() - 22 + 10] = 5;  // the end record claims five entries
  const Case cases[] = {
      {"plain text", "this is not a zip archive at all", "no end-of-central-directory record"},
      {"wrong CRC", ZipFixture().add(wrongCrc).build(), "CRC mismatch"},
      {"unknown method", ZipFixture().add(bzip2).build(), "unsupported compression method 12"},
      {"encrypted", ZipFixture().add(encrypted).build(), "is encrypted"},
      {"garbage data", ZipFixture().add(garbage).build(), "invalid compressed data"},
      {"data cut short", ZipFixture().add(shortData).build(), "ends early"},
      {"more data than recorded", ZipFixture().add(longerThanRecorded).build(), "beyond its recorded size"},
      {"less data than recorded", ZipFixture().add(shorterThanRecorded).build(), "instead of its recorded 150"},
      {"stored sizes", ZipFixture().add(storedSizesDisagree).build(), "stored sizes disagree"},
      {"missing entries", noEntries, "damaged central directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(readFailure(c.archive), HasSubstr(c.message));
  }
}

TEST(ZipReader, AnUnknownMethodIsRefusedEvenInAnEntryNobodyReads) {
  // The document entry is readable; the picture alone has to make the constructor throw, before an
  // entry is asked for.
  FixtureEntry picture = entryOf("word/media/image1.png", "png", 14, 0, {}, {}, std::string("xz"));
  const std::string archive = ZipFixture().add("word/document.xml", "<w:p/>").add(picture).build();
  EXPECT_THROW(ZipArchive{archive}, ZipReadError);
}

TEST(ZipReader, RefusesZipBombsBeforeInflating) {
  // 10 MiB of zeros deflate to about 10 KiB: more than 1,000 times the compressed size.
  const std::string zeros(10u << 20, '\0');
  const std::string bomb = ZipFixture().add("word/document.xml", zeros).build();
  // Checks the test data itself: 10,485,760 / 1000 is 10,485, and if the whole archive is smaller
  // than that, so is the compressed entry.
  EXPECT_LT(bomb.size(), zeros.size() / 1000);
  EXPECT_THAT(readFailure(bomb), HasSubstr("more than 1000 times its compressed size"));

  // An entry that says it is larger than 512 MiB is refused on its word.
  FixtureEntry huge = entryOf("big.xml", "tiny", 0, 0, {}, std::uint64_t(600) << 20, std::string(1u << 20, 'a'));
  // Replaces the method 0 given above, under which the differing sizes would be a fault of their
  // own. The claim of 600 MiB over 1 MiB of data is 600 to 1, below the ratio limit of 1000, so
  // the size limit is what refuses it.
  huge.method = 8;
  EXPECT_THAT(readFailure(ZipFixture().add(huge).build()), HasSubstr("beyond the limit of 512 MiB"));
}

TEST(ZipReader, StopsInflatingAnEntryThatLiesAboutItsSize) {
  // The headers claim 1,000 bytes; the data would inflate to 10 MiB. Reading stops at the claim.
  const std::string zeros(10u << 20, '\0');
  // The claim of 1000 bytes is smaller than the compressed data of about 10 KiB, so neither the
  // ratio nor the size limit is reached and the false size has to be noticed while inflating.
  FixtureEntry liar = entryOf("word/document.xml", zeros, 8, 0, {}, std::uint64_t(1000));
  EXPECT_THAT(readFailure(ZipFixture().add(liar).build()), HasSubstr("beyond its recorded size of 1000 bytes"));
}

TEST(ZipReader, LimitsCanBeLowered) {
  const std::string archive = ZipFixture().add("a.txt", std::string(4096, 'a'), 0).build();
  // Starts from the defaults and lowers one limit. The entry is stored, so its ratio is 1 to 1 and
  // 4096 against 1024 bytes decides; the last line reads the same archive with default limits.
  ZipLimits limits;
  limits.maxEntryBytes = 1024;
  EXPECT_THAT(readFailure(archive, limits), HasSubstr("beyond the limit of 1024 bytes"));
  EXPECT_EQ(readZipEntries(archive).at(0).second.size(), 4096u);
}

}  // namespace
}  // namespace liro
