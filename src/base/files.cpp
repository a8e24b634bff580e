#include "base/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/ids.h"

namespace liro {

std::optional<std::string> readFileBytes(const std::string& path, std::string* error, std::size_t maxBytes) {
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    if (error) *error = why;
    return std::nullopt;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(path + ": not a readable file");
  }
  if (static_cast<std::size_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return fail(path + ": file is larger than " + std::to_string(maxBytes) + " bytes");
  }
  // The bytes are read straight into the string, sized to the file as it stands; a file that
  // grows meanwhile (or reports no size) is read on into a larger one, up to one byte past the
  // limit, which tells that the limit is exceeded.
  const std::size_t pastLimit = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
  std::string bytes;
  std::size_t filled = 0;
  bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);  // room to see the end without growing
  adviseLargePages(bytes.data(), bytes.capacity());
  bytes.resize(bytes.capacity());
  while (filled <= maxBytes) {
    if (filled == bytes.size()) bytes.resize(std::min(pastLimit, filled + std::max<std::size_t>(filled, 1 << 16)));
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string why = path + ": " + std::strerror(errno);
      ::close(fd);
      return fail(why);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (filled > maxBytes) return fail(path + ": file is larger than " + std::to_string(maxBytes) + " bytes");
  bytes.resize(filled);
  return bytes;
}

void adviseLargePages(void* data, std::size_t size) {
  // Only the whole 2 MB pages inside the buffer are advised; a small buffer is left alone.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  if (size < 2 * kLargePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (start + size) & ~(kLargePage - 1);
#ifdef MADV_HUGEPAGE
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

FileResult writeFileAtomically(const std::string& path, std::string_view bytes) {
  return writeFileAtomically(path, [bytes](const FilePieceWriter& write) { write(bytes); });
}

FileResult writeFileAtomically(const std::string& path, const std::function<void(const FilePieceWriter&)>& produce) {
  namespace fs = std::filesystem;
  fs::path target(path);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = ".";
  name.append(target.filename().string()).append(".").append(randomBase36(8)).append(".tmp");
  fs::path temp = folder / name;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return {false, path + ": " + std::strerror(errno)};
  std::string failure;  // the first write that failed; later pieces are not written
  // A long text is handed to the disk while the rest of it is still being made: every few
  // megabytes written, their write-out is started without waiting for it, so that the flush at
  // the end waits only for the last stretch instead of the whole file.
  constexpr std::size_t kWriteOutBytes = std::size_t(4) << 20;
  std::size_t total = 0;
  std::size_t startedUpTo = 0;
  auto write = [&](std::string_view bytes) {
    std::size_t written = 0;
    while (failure.empty() && written < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = path + ": " + std::strerror(errno);
        break;
      }
      written += static_cast<std::size_t>(n);
      total += static_cast<std::size_t>(n);
#ifdef SYNC_FILE_RANGE_WRITE
      if (total - startedUpTo >= kWriteOutBytes) {
        // A hint: where the system refuses it, the flush below still writes everything.
        ::sync_file_range(fd, static_cast<off_t>(startedUpTo), static_cast<off_t>(total - startedUpTo),
                          SYNC_FILE_RANGE_WRITE);
        startedUpTo = total;
      }
#endif
    }
  };
  try {
    produce(write);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (!failure.empty()) {
    ::close(fd);
    ::unlink(temp.c_str());
    return {false, failure};
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string why = path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return {false, why};
  }
  // Keep the permissions of a file that is being replaced.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) ::chmod(temp.c_str(), st.st_mode & 07777);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string why = path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return {false, why};
  }
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;

// The longest prefix of text of at most maxBytes bytes that does not cut a UTF-8 sequence.
std::string utf8Prefix(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string uniqueDownloadPath(const std::string& folder, const std::string& fileName) {
  namespace fs = std::filesystem;
  // The name may come from a document title: keep it to one segment of the folder.
  std::string name = fileName;
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  // "Name (1).tar" keeps the extension; a leading dot (".profile") is part of the name.
  std::size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  if (extension.size() > kMaxFileNameBytes / 2) {
    stem = name;
    extension.clear();
  }
  const fs::path base(folder.empty() ? "." : folder);
  auto candidate = [&](const std::string& suffix) {
    std::string shortened = utf8Prefix(stem, kMaxFileNameBytes - suffix.size() - extension.size());
    return (base / (shortened + suffix + extension)).string();
  };
  auto taken = [](const std::string& path) {
    std::error_code error;
    // A dangling link counts as taken: the write must never follow it. A folder that cannot be
    // read ends the search; the write then reports why.
    auto type = fs::symlink_status(path, error).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
  };
  std::string path = candidate("");
  for (int n = 1; taken(path); ++n) {
    // Past any reasonable count of copies, a random part ends the search at once.
    path = candidate(n <= 9999 ? " (" + std::to_string(n) + ")" : " (" + randomBase36(10) + ")");
  }
  return path;
}

}  // namespace liro
