// Whole-file reads and crash-safe writes (temporary file in the same folder, flushed, renamed).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace liro {

struct FileResult {
  bool ok = true;
  std::string error;  // what went wrong, for the user; empty when ok
};

// Reads the whole file; on failure returns none and fills error. maxBytes bounds the size.
std::optional<std::string> readFileBytes(const std::string& path, std::string* error = nullptr,
                                         std::size_t maxBytes = std::size_t(1) << 31);
// Writes bytes to a temporary file beside path, flushes it to disk and renames it over path.
FileResult writeFileAtomically(const std::string& path, std::string_view bytes);

// Asks the system to back the whole 2 MB stretches of a large buffer with large pages before it
// is first written: a buffer of tens of megabytes then costs a few dozen page faults instead of
// thousands. A hint only; nothing changes where the system does not take it.
void adviseLargePages(void* data, std::size_t size);
// The same for a text made piece by piece: `produce` hands every piece to `write` in order, so
// that a long text never has to be held whole. An exception from produce removes the temporary
// file and passes on; the target is then left as it was.
using FilePieceWriter = std::function<void(std::string_view)>;
FileResult writeFileAtomically(const std::string& path, const std::function<void(const FilePieceWriter&)>& produce);

// Where a download named fileName goes in folder without replacing anything there, named as a
// browser names downloads: "Name.md", then "Name (1).md", "Name (2).md", ... Only the last path
// segment of fileName is used ("download" when nothing usable is left), and the name part is
// shortened at a character boundary so that the file name fits in 255 bytes.
std::string uniqueDownloadPath(const std::string& folder, const std::string& fileName);

}  // namespace liro
