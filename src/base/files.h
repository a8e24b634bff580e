// Whole-file reads and crash-safe writes (temporary file in the same folder, flushed, renamed).
#pragma once

#include <cstddef>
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

}  // namespace liro
