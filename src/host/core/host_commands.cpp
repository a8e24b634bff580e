/*
 * Puts the two commands on the bus and does the file reading behind one of them. Refusals travel
 * as a thrown HostCommandFailure, which the bus turns into the caller's failure text. The
 * extension is tested before the file is opened, so a path with another ending is refused without
 * touching the disk.
 */
#include "host/core/host_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace liro {

namespace {

[[noreturn]] void failRead(const std::string& reason) {
  throw HostCommandFailure{std::string(kReadLiroDocumentFailure) + reason};
}

// Closes the descriptor on every way out of the read.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

std::string readNativeLiroDocumentText(const std::string& path) {
  if (!isLiroDocumentPath(path)) throw HostCommandFailure{kNotLiroExtensionFailure};
  // A NUL would cut the name the system sees ("/etc/passwd\0.liro" opens /etc/passwd).
  if (path.find('\0') != std::string::npos) failRead(std::strerror(EINVAL));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) failRead(std::strerror(errno));
  FdCloser closer{fd};
  std::string bytes;
  struct stat st{};
  // The size only saves reallocations: the loop runs until read gives 0, so a file that changes
  // length meanwhile is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failRead(std::strerror(errno));  // a directory ends here with "Is a directory"
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked on the whole text, since a character of several bytes can be split between two reads.
  if (!isValidUtf8(bytes)) failRead("stream did not contain valid UTF-8");
  return bytes;
}

void registerHostCommands(HostBus& bus, PendingNativeOpenPaths& queue) {
  bus.addCommand(kDrainNativeOpenPathsCommand, [&queue](const nlohmann::ordered_json&) {
    // Taking empties the queue, so a second drain gives an empty list until new paths are pushed.
    return nlohmann::ordered_json(queue.takeAll());
  });
  bus.addCommand(kReadNativeLiroDocumentCommand, [](const nlohmann::ordered_json& args) {
    const auto found = args.is_object() ? args.find("path") : args.end();
    if (!args.is_object() || found == args.end() || !found->is_string())
      throw HostCommandFailure{"read_native_liro_document_text needs the argument path as text"};
    return nlohmann::ordered_json(readNativeLiroDocumentText(found->get<std::string>()));
  });
}

}  // namespace liro
