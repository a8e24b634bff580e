/*
 * Narrows what the system passes in down to `.liro` paths and holds them until they are taken.
 * URLs go through fileUrlToPath and then the same filter as plain paths; push runs that filter
 * again, so the queue holds only qualifying paths, each once. The queue's list is only touched
 * under its mutex.
 */
#include "host/core/open_paths.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"

namespace liro {

bool isLiroDocumentPath(std::string_view path) { return endsWith(toLowerFull(path), ".liro"); }

std::vector<std::string> dedupe_liro_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& path : paths) {
    if (!isLiroDocumentPath(path)) continue;
    // The text is compared exactly: "a.liro", "A.liro", "a.liro" gives the first two.
    if (seen.insert(path).second) kept.push_back(path);
  }
  return kept;
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs both digits; "%4" at the end or "%zz" stays as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Done only after all bytes are joined, because one character may span several escapes, as
  // "%C3%A9" does for U+00E9.
  return sanitizeUtf8(bytes);
}
}  // namespace

std::optional<std::string> fileUrlToPath(std::string_view url) {
  std::string trimmed = jsTrim(url);
  std::string_view rest(trimmed);
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (toLowerAscii(rest.substr(0, colon)) != "file") return std::nullopt;
  rest.remove_prefix(colon + 1);
  // Query and fragment are not part of the path.
  auto cut = rest.find_first_of("?#");
  // Cut before decoding, so an escaped "%23" stays in the file name as '#'.
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string_view path;
  if (startsWith(rest, "//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    if (!host.empty() && toLowerAscii(host) != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;  // no path at all
    path = rest.substr(slash);
  } else if (startsWith(rest, "/")) {
    path = rest;
  } else {
    return std::nullopt;  // not a hierarchical URL
  }
  return percentDecode(path);
}

std::vector<std::string> dedupe_liro_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> paths;
  for (const auto& url : urls) {
    if (auto path = fileUrlToPath(url)) paths.push_back(std::move(*path));
  }
  return dedupe_liro_paths(paths);
}

void PendingNativeOpenPaths::push(const std::vector<std::string>& paths) {
  std::vector<std::string> incoming = dedupe_liro_paths(paths);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& path : incoming) {
    // Only waiting paths count as duplicates; one already taken can be queued again.
    if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.push_back(std::move(path));
  }
}

std::vector<std::string> PendingNativeOpenPaths::takeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(paths_);
  return taken;
}

void PendingNativeOpenPaths::inspect(const std::function<void(const std::vector<std::string>&)>& visitor) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The mutex is not recursive, so the visitor must not call back into this queue.
  visitor(paths_);
}

std::size_t PendingNativeOpenPaths::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paths_.size();
}

}  // namespace liro
