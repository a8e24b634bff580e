// A reader for ZIP archives held in memory: the central directory (with ZIP64 records), stored
// and DEFLATE entries, CRC checks, and bounds on what a hostile archive can make us inflate.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace liro {

// Why an archive or an entry could not be read; what() is one English sentence for the user.
class ZipReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ZipLimits {
  // No entry may inflate beyond this many bytes...
  std::uint64_t maxEntryBytes = 512ull * 1024 * 1024;
  // ...nor beyond this many times its compressed size.
  std::uint64_t maxExpansionRatio = 1000;
};

struct ZipEntryInfo {
  std::string name;  // as stored
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
};

class ZipArchive {
 public:
  static constexpr std::uint16_t kStored = 0;
  static constexpr std::uint16_t kDeflated = 8;

  // Reads the central directory of the archive. The bytes must outlive the archive. Throws
  // ZipReadError when there is no end-of-central-directory record, the directory is damaged, an
  // entry is encrypted or uses a method other than stored or DEFLATE, or an entry exceeds the limits.
  explicit ZipArchive(std::string_view bytes, ZipLimits limits = {});

  const std::vector<ZipEntryInfo>& entries() const { return entries_; }
  // The entry with exactly this stored name (the first one when the name repeats), or nullptr.
  const ZipEntryInfo* find(std::string_view name) const;
  // The entry's uncompressed bytes, checked against its recorded size and CRC. Throws ZipReadError.
  std::string read(const ZipEntryInfo& entry) const;

 private:
  void readCentralDirectory();
  std::string_view bytes_;
  ZipLimits limits_;
  std::vector<ZipEntryInfo> entries_;
};

// Every entry by its stored name with its uncompressed bytes, in directory order. Throws ZipReadError.
std::vector<std::pair<std::string, std::string>> readZipEntries(std::string_view bytes, ZipLimits limits = {});

}  // namespace liro
