/*
 * Parses the central directory of an in-memory archive once, at construction, and unpacks single
 * entries on demand. The constructor finds the end record from the back of the bytes, lets a ZIP64
 * record replace its values, then walks the directory; one entry that breaks a rule makes the
 * whole construction fail. Reading an entry relies on the limits checked there, goes through the
 * local header to the data, copies or inflates it and compares the CRC. Offsets and lengths taken
 * from the archive are tested against the buffer before bytes are read at them.
 */
#include "import/zip_reader.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace liro {

namespace {

// Signatures as little-endian numbers: the bytes 50 4B 05 06 in the file read back as 0x06054b50.
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfCentralDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kCentralDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalFileHeader = 0x04034b50;
// The sizes cover only the fixed part of each record; names, extra fields and comments of variable
// length come after it.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;

// Reads little-endian, so the bytes 34 12 give 0x1234. There is no bounds check here: callers must
// know that the field lies inside the buffer. The casts to unsigned char keep a byte of 0x80 or
// more from turning negative where char is signed.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

// Caps a name at 120 bytes, since a stored name can be up to 65,535 bytes long and would swamp the
// message.
std::string quoted(const std::string& name) {
  std::string shown = name.size() > 120 ? name.substr(0, 120) + "..." : name;
  return "\"" + shown + "\"";
}

std::string mebibytes(std::uint64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// True when [offset, offset + length) lies inside a buffer of the given size.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Subtracts instead of adding, because offset + length could wrap around 64 bits and look small.
  // With offset 90, length 20 and size 100 the test is 20 <= 10, so the range is refused.
  return offset <= size && length <= size - offset;
}

std::uint32_t crcOf(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t pos = 0;
  while (pos < data.size()) {
    // zlib takes the length as a uInt, so data larger than that goes through in pieces, each
    // continuing from the checksum so far.
    const std::size_t chunk = std::min<std::size_t>(data.size() - pos, std::numeric_limits<uInt>::max());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + pos), static_cast<uInt>(chunk));
    pos += chunk;
  }
  return static_cast<std::uint32_t>(crc);
}

// Inflates raw DEFLATE data into exactly `expected` bytes; more or less is damage. The buffer
// grows with what the data really yields, so a lying size costs no memory up front.
std::string inflateRaw(std::string_view input, std::uint64_t expected, const std::string& name) {
  z_stream stream{};
  // Negative window bits select raw DEFLATE without the zlib header and trailer, which is how ZIP
  // stores it.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw ZipReadError("cannot start the decompressor");
  std::string out;
  // Starts with four times the input or 64 KiB, whichever is larger, but never above the recorded
  // size. For 1,000 input bytes and a recorded 1 MiB that is 65,536 bytes, later grown to 131,073
  // and so on.
  std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::max<std::uint64_t>(input.size() * 4, 1u << 16)));
  out.resize(capacity);
  std::size_t inPos = 0;
  std::size_t outPos = 0;
  int status = Z_OK;
  char probe = 0;
  bool overflow = false;
  while (true) {
    if (stream.avail_in == 0 && inPos < input.size()) {
      // The counters of z_stream are of type uInt, so input and output are handed over in pieces
      // of at most 1 GiB.
      const std::size_t chunk = std::min<std::size_t>(input.size() - inPos, 1u << 30);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + inPos));
      stream.avail_in = static_cast<uInt>(chunk);
      inPos += chunk;
    }
    if (outPos >= out.size() && out.size() < expected) {
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::uint64_t(out.size()) * 2 + 1)));
    }
    const bool outputFull = outPos >= out.size();
    // Even with all expected bytes written, inflate may need another call to reach the end marker,
    // and it needs some output space for that. The single probe byte gives it room and shows
    // whether more data follows. An entry recorded as 0 bytes starts in this state.
    if (outputFull) {
      // The recorded size is reached: any further byte means the entry is not what it claims.
      stream.next_out = reinterpret_cast<Bytef*>(&probe);
      stream.avail_out = 1;
    } else {
      const std::size_t chunk = std::min<std::size_t>(out.size() - outPos, 1u << 30);
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + outPos);
      stream.avail_out = static_cast<uInt>(chunk);
    }
    const uInt before = stream.avail_out;
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = before - stream.avail_out;
    if (outputFull && produced > 0) {
      overflow = true;
      break;
    }
    outPos += produced;
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that no progress was possible. It is final once all input has been
    // handed over; without this exit a truncated entry would loop forever.
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && inPos >= input.size()) break;  // input ran out
    if (status != Z_OK && status != Z_BUF_ERROR) break;
  }
  // Released before the checks below, since they throw and would leave zlib's state allocated.
  inflateEnd(&stream);
  if (overflow) {
    throw ZipReadError("entry " + quoted(name) + " is damaged: it inflates beyond its recorded size of " +
                       std::to_string(expected) + " bytes (decompression stopped)");
  }
  if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR || status == Z_MEM_ERROR) {
    throw ZipReadError("entry " + quoted(name) + " is damaged: invalid compressed data");
  }
  if (status != Z_STREAM_END) {
    throw ZipReadError("entry " + quoted(name) + " is damaged: its compressed data ends early");
  }
  if (outPos != expected) {
    throw ZipReadError("entry " + quoted(name) + " is damaged: it inflates to " + std::to_string(outPos) +
                       " bytes instead of its recorded " + std::to_string(expected));
  }
  out.resize(outPos);
  return out;
}

}  // namespace

ZipArchive::ZipArchive(std::string_view bytes, ZipLimits limits) : bytes_(bytes), limits_(limits) {
  readCentralDirectory();
}

void ZipArchive::readCentralDirectory() {
  const std::string_view b = bytes_;
  const std::uint64_t size = b.size();
  // Also keeps the unsigned subtraction of the record size below from wrapping.
  if (size < kEndRecordSize) throw ZipReadError("not a ZIP archive (no end-of-central-directory record)");

  // The end record sits at the end, followed only by its comment of at most 65,535 bytes.
  std::size_t end = std::string_view::npos;
  // Bounds the search: in a file of 100,000 bytes no position below 100,000 - 22 - 65,535 = 34,443
  // can hold the end record.
  const std::size_t lowest = size > kEndRecordSize + 0xFFFF ? size - kEndRecordSize - 0xFFFF : 0;
  // Starts one too high because the test decrements before the body runs; this way position 0 is
  // still examined without the unsigned index wrapping.
  for (std::size_t at = size - kEndRecordSize + 1; at-- > lowest;) {
    // A signature alone may occur by chance inside the comment, so the comment length it implies
    // must fit in the file too.
    if (u32(b, at) == kEndOfCentralDirectory && at + kEndRecordSize + u16(b, at + 20) <= size) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) throw ZipReadError("not a ZIP archive (no end-of-central-directory record)");

  std::uint64_t diskNumber = u16(b, end + 4);
  std::uint64_t directoryDisk = u16(b, end + 6);
  std::uint64_t entryCount = u16(b, end + 10);
  std::uint64_t directorySize = u32(b, end + 12);
  std::uint64_t directoryOffset = u32(b, end + 16);

  // The ZIP64 locator stands directly before the end record. When it is there, the values of the
  // wider record replace all five read above, whether or not those were saturated.
  if (end >= kZip64LocatorSize && u32(b, end - kZip64LocatorSize) == kZip64Locator) {
    const std::uint64_t recordOffset = u64(b, end - kZip64LocatorSize + 8);
    if (!inside(recordOffset, kZip64EndRecordSize, size) || u32(b, recordOffset) != kZip64EndOfCentralDirectory) {
      throw ZipReadError("damaged ZIP64 end-of-central-directory record");
    }
    diskNumber = u32(b, recordOffset + 16);
    directoryDisk = u32(b, recordOffset + 20);
    entryCount = u64(b, recordOffset + 32);
    directorySize = u64(b, recordOffset + 40);
    directoryOffset = u64(b, recordOffset + 48);
  }
  if (diskNumber != 0 || directoryDisk != 0) throw ZipReadError("archives split over several disks are not supported");
  if (!inside(directoryOffset, directorySize, size)) {
    throw ZipReadError("the central directory lies outside the file (truncated archive?)");
  }

  // Cannot overflow, as the range was just shown to lie inside the file. The end also serves as
  // the buffer size below, so no entry can run on into the bytes after the directory.
  const std::uint64_t directoryEnd = directoryOffset + directorySize;
  std::uint64_t at = directoryOffset;
  // Every entry takes at least 46 bytes, which bounds the loop whatever the count claims.
  for (std::uint64_t index = 0; index < entryCount; ++index) {
    if (!inside(at, kCentralEntrySize, directoryEnd) || u32(b, at) != kCentralDirectoryEntry) {
      throw ZipReadError("damaged central directory (entry " + std::to_string(index + 1) + " of " +
                         std::to_string(entryCount) + " is missing)");
    }
    ZipEntryInfo entry;
    entry.flags = u16(b, at + 8);
    entry.method = u16(b, at + 10);
    entry.crc32 = u32(b, at + 16);
    entry.compressedSize = u32(b, at + 20);
    entry.uncompressedSize = u32(b, at + 24);
    const std::size_t nameLength = u16(b, at + 28);
    const std::size_t extraLength = u16(b, at + 30);
    const std::size_t commentLength = u16(b, at + 32);
    std::uint64_t startDisk = u16(b, at + 34);
    entry.localHeaderOffset = u32(b, at + 42);
    const std::uint64_t recordLength = kCentralEntrySize + nameLength + extraLength + commentLength;
    if (!inside(at, recordLength, directoryEnd)) throw ZipReadError("damaged central directory (entry runs past its end)");
    entry.name.assign(b.substr(at + kCentralEntrySize, nameLength));

    // ZIP64: the saturated fields are found, in this order, in the extra field 0x0001.
    std::size_t extra = at + kCentralEntrySize + nameLength;
    const std::size_t extraEnd = extra + extraLength;
    // Each block of the extra field is a 2-byte tag, a 2-byte length and that many bytes. A block
    // that runs past the end stops the walk, and the values read so far stand.
    while (extra + 4 <= extraEnd) {
      const std::uint16_t tag = u16(b, extra);
      const std::size_t length = u16(b, extra + 2);
      const std::size_t dataStart = extra + 4;
      if (dataStart + length > extraEnd) break;
      if (tag == 0x0001) {
        std::size_t field = dataStart;
        auto take64 = [&](std::uint64_t& value) {
          if (field + 8 > dataStart + length) {
            throw ZipReadError("entry " + quoted(entry.name) + " has a damaged ZIP64 extra field");
          }
          value = u64(b, field);
          field += 8;
        };
        // A value is present only when its 32-bit field is saturated, and take64 advances only
        // when called. If just the offset is 0xFFFFFFFF, it is therefore the first 8 bytes of the
        // block.
        if (entry.uncompressedSize == 0xFFFFFFFFu) take64(entry.uncompressedSize);
        if (entry.compressedSize == 0xFFFFFFFFu) take64(entry.compressedSize);
        if (entry.localHeaderOffset == 0xFFFFFFFFu) take64(entry.localHeaderOffset);
        // If the number is missing here, 0xFFFF stays and the entry is refused just below as lying
        // on another disk.
        if (startDisk == 0xFFFFu && field + 4 <= dataStart + length) startDisk = u32(b, field);
      }
      extra = dataStart + length;
    }
    if (startDisk != 0) throw ZipReadError("archives split over several disks are not supported");

    if (entry.flags & 0x0001) throw ZipReadError("entry " + quoted(entry.name) + " is encrypted");
    if (entry.method != kStored && entry.method != kDeflated) {
      throw ZipReadError("entry " + quoted(entry.name) + " uses the unsupported compression method " +
                         std::to_string(entry.method));
    }
    // The limits are applied after the ZIP64 values are in place, so they see the real sizes.
    if (entry.uncompressedSize > limits_.maxEntryBytes) {
      throw ZipReadError("entry " + quoted(entry.name) + " would inflate to " + std::to_string(entry.uncompressedSize) +
                         " bytes, beyond the limit of " + mebibytes(limits_.maxEntryBytes));
    }
    // Saturates instead of overflowing. With the default ratio of 1,000, an entry of 100
    // compressed bytes may claim at most 100,000 bytes, and one of 0 compressed bytes only 0.
    const std::uint64_t ratioBound =
        entry.compressedSize > std::numeric_limits<std::uint64_t>::max() / limits_.maxExpansionRatio
            ? std::numeric_limits<std::uint64_t>::max()
            : entry.compressedSize * limits_.maxExpansionRatio;
    if (entry.uncompressedSize > ratioBound) {
      throw ZipReadError("entry " + quoted(entry.name) + " would inflate to " + std::to_string(entry.uncompressedSize) +
                         " bytes, more than " + std::to_string(limits_.maxExpansionRatio) +
                         " times its compressed size of " + std::to_string(entry.compressedSize) + " bytes");
    }
    // Reading a stored entry copies its compressed size without looking at the other one, so the
    // two must agree here.
    if (entry.method == kStored && entry.compressedSize != entry.uncompressedSize) {
      throw ZipReadError("entry " + quoted(entry.name) + " is damaged: stored sizes disagree");
    }
    if (!inside(entry.localHeaderOffset, kLocalHeaderSize, size)) {
      throw ZipReadError("entry " + quoted(entry.name) + " lies outside the file (truncated archive?)");
    }
    // The list grows with entries really parsed; reserving by the claimed count would let the file
    // choose the allocation.
    entries_.push_back(std::move(entry));
    at += recordLength;
  }
}

const ZipEntryInfo* ZipArchive::find(std::string_view name) const {
  // Searches in directory order. The pointer returned leads into entries_, so it must not be used
  // once the archive is gone.
  for (const auto& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string ZipArchive::read(const ZipEntryInfo& entry) const {
  const std::string_view b = bytes_;
  const std::uint64_t size = b.size();
  const std::uint64_t header = entry.localHeaderOffset;
  if (!inside(header, kLocalHeaderSize, size) || u32(b, header) != kLocalFileHeader) {
    throw ZipReadError("entry " + quoted(entry.name) + " is damaged: no local header where the directory points");
  }
  // The name and extra lengths come from the local header, since its extra field may differ in
  // length from the one in the directory. The sizes still come from the directory entry.
  const std::uint64_t dataOffset = header + kLocalHeaderSize + u16(b, header + 26) + u16(b, header + 28);
  if (!inside(dataOffset, entry.compressedSize, size)) {
    throw ZipReadError("entry " + quoted(entry.name) + " is truncated: its data runs past the end of the file");
  }
  const std::string_view data = b.substr(dataOffset, entry.compressedSize);
  std::string out = entry.method == kStored ? std::string(data) : inflateRaw(data, entry.uncompressedSize, entry.name);
  if (crcOf(out) != entry.crc32) throw ZipReadError("entry " + quoted(entry.name) + " is damaged: CRC mismatch");
  return out;
}

// Holds all unpacked entries in memory at once. The first damaged entry throws and nothing is
// returned; repeated names are kept as separate pairs.
std::vector<std::pair<std::string, std::string>> readZipEntries(std::string_view bytes, ZipLimits limits) {
  ZipArchive archive(bytes, limits);
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(archive.entries().size());
  for (const auto& entry : archive.entries()) out.emplace_back(entry.name, archive.read(entry));
  return out;
}

}  // namespace liro
