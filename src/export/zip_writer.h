// Writing ZIP archives in memory: stored or raw-DEFLATE entries with local headers, a central
// directory and the end record, without data descriptors, ZIP64 records, extra fields or
// comments. Used by the DOCX writer; the reading side lives beside it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace liro {

// A failure to build an archive (a date the format cannot hold, an entry too large).
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An MS-DOS time and date as ZIP headers store them (two-second resolution, years 1980-2107).
struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// The local time of the moment, in MS-DOS form. Throws ZipError when the year is before 1980
// or after 2099.
DosDateTime dosDateTimeFromEpochMs(std::int64_t epochMs);
// The same from broken-down local time fields (month 1-12).
DosDateTime dosDateTimeFromFields(int year, int month, int day, int hour, int minute, int second);

// The raw DEFLATE stream (no zlib or gzip wrapper) of the bytes at the given level.
std::string deflateRaw(std::string_view bytes, int level = 6);
std::uint32_t crc32Of(std::string_view bytes);

class ZipWriter {
 public:
  enum class Method : std::uint16_t { Stored = 0, Deflate = 8 };

  // Entry names are written as given; names outside ASCII get the UTF-8 name flag.
  void addEntry(std::string_view name, std::string_view data, DosDateTime modified, Method method = Method::Deflate,
                int level = 6);
  // The whole archive: local entries, then the central directory and its end record.
  std::string finish() const;
  std::size_t entryCount() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    std::uint16_t method;
    std::uint16_t flags;
    DosDateTime modified;
    std::uint32_t crc;
    std::uint32_t compressedSize;
    std::uint32_t size;
    std::uint32_t offset;
  };
  std::string body_;
  std::vector<Entry> entries_;
};

}  // namespace liro
