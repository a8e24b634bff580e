/*
 * Builds a ZIP archive in memory. Each added entry is checksummed, compressed if asked for, and
 * appended to one growing byte string behind its local header, while a record of its sizes,
 * checksum and offset is kept aside. Finishing copies that byte string and writes the central
 * directory from the records, so both copies of an entry's metadata come from the same values.
 * Numbers go out byte by byte, lowest byte first, whatever the byte order of the machine. Sizes,
 * offsets and counts have to fit the 32-bit and 16-bit fields of plain ZIP, and failures are
 * reported as ZipError.
 */
#include "export/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace liro {
namespace {

constexpr std::uint32_t kMaxField = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

// Packs the fields into two 16-bit words. 15 March 2024 gives (44 << 9) | (3 << 5) | 15 = 0x586F.
// Only the year is checked; any other field out of its range would spill into its neighbour's
// bits.
DosDateTime dosDateTimeFromFields(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980 || year > 2099) {
    throw ZipError("ZIP dates must lie between 1980 and 2099; the clock says " + std::to_string(year) + ".");
  }
  DosDateTime result;
  result.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  // Seconds are halved to fit five bits, so 59 is stored as 29 and odd seconds are lost.
  result.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  return result;
}

DosDateTime dosDateTimeFromEpochMs(std::int64_t epochMs) {
  std::int64_t seconds = epochMs / 1000;
  // Division truncates toward zero, so moments before the epoch need one second less: -1 ms gives
  // 0 and then becomes -1.
  if (epochMs % 1000 < 0) --seconds;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) throw ZipError("The export time cannot be converted to local time.");
  // A leap second (60) is held at 59, because the halved value must stay below 30. The year limit
  // applies to the local year, not the UTC one.
  return dosDateTimeFromFields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                               local.tm_sec > 59 ? 59 : local.tm_sec);
}

std::uint32_t crc32Of(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!bytes.empty()) {
    // zlib takes the length as a uInt, which can be narrower than size_t, so long input is fed in
    // pieces of at most 1 GiB with the checksum carried along.
    const uInt chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), chunk);
    bytes.remove_prefix(chunk);
  }
  return static_cast<std::uint32_t>(crc);
}

std::string deflateRaw(std::string_view bytes, int level) {
  if (bytes.size() >= kMaxField) throw ZipError("The data is too large to compress in one piece.");
  z_stream stream{};
  // Negative window bits make zlib leave out its own header and trailer, which a ZIP entry must
  // not contain.
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw ZipError("The compressor could not be started.");
  }
  // deflateBound is large enough for the whole stream to finish in one call.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // The status is tested only after deflateEnd, so the compressor's memory is released on the
  // failing path too.
  if (status != Z_STREAM_END) throw ZipError("The compressor failed.");
  return out;
}

// Every check and the compression come before the first write to body_, so an entry refused with
// ZipError leaves the archive as it was.
void ZipWriter::addEntry(std::string_view name, std::string_view data, DosDateTime modified, Method method, int level) {
  if (data.size() >= kMaxField || name.size() > 0xFFFF || entries_.size() >= 0xFFFF) {
    throw ZipError("The archive entry " + std::string(name) + " is too large for a ZIP file without ZIP64.");
  }
  Entry entry;
  entry.name = std::string(name);
  entry.method = static_cast<std::uint16_t>(method);
  entry.flags = 0;
  for (unsigned char c : name) {
    if (c >= 0x80) entry.flags = 0x0800;  // the name is UTF-8
  }
  entry.modified = modified;
  entry.crc = crc32Of(data);
  entry.size = static_cast<std::uint32_t>(data.size());
  // Declared outside the branch because payload may view it until the end of the method; a stored
  // entry views the caller's data instead.
  std::string compressed;
  std::string_view payload = data;
  if (method == Method::Deflate) {
    compressed = deflateRaw(data, level);
    payload = compressed;
  }
  if (payload.size() >= kMaxField || body_.size() >= kMaxField - payload.size() - 30 - name.size()) {
    throw ZipError("The archive is too large for a ZIP file without ZIP64.");
  }
  entry.compressedSize = static_cast<std::uint32_t>(payload.size());
  // Taken before the header is written: the directory must point at the header, not at the data.
  entry.offset = static_cast<std::uint32_t>(body_.size());

  put32(body_, 0x04034b50);
  put16(body_, 20);  // version needed: 2.0
  put16(body_, entry.flags);
  put16(body_, entry.method);
  put16(body_, modified.time);
  put16(body_, modified.date);
  put32(body_, entry.crc);
  put32(body_, entry.compressedSize);
  put32(body_, entry.size);
  put16(body_, static_cast<std::uint16_t>(name.size()));
  put16(body_, 0);  // extra length
  body_ += name;
  body_ += payload;
  entries_.push_back(std::move(entry));
}

// Works on a copy of body_, so it can be called repeatedly and more entries can be added
// afterwards.
std::string ZipWriter::finish() const {
  std::string out = body_;
  const std::size_t directoryOffset = out.size();
  for (const Entry& entry : entries_) {
    put32(out, 0x02014b50);
    put16(out, 20);  // made by: 2.0, host system 0
    put16(out, 20);  // version needed
    put16(out, entry.flags);
    put16(out, entry.method);
    put16(out, entry.modified.time);
    put16(out, entry.modified.date);
    put32(out, entry.crc);
    put32(out, entry.compressedSize);
    put32(out, entry.size);
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, 0);  // extra length
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, entry.offset);
    out += entry.name;
  }
  const std::size_t directorySize = out.size() - directoryOffset;
  if (out.size() >= kMaxField) throw ZipError("The archive is too large for a ZIP file without ZIP64.");
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the directory
  // The count appears twice, for this disk and for the whole archive; with a single disk they are
  // equal.
  put16(out, static_cast<std::uint16_t>(entries_.size()));
  put16(out, static_cast<std::uint16_t>(entries_.size()));
  put32(out, static_cast<std::uint32_t>(directorySize));
  put32(out, static_cast<std::uint32_t>(directoryOffset));
  put16(out, 0);  // comment length
  return out;
}

}  // namespace liro
