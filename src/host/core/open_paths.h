// Which paths count as `.liro` documents, de-duplication of path and URL lists, and the queue of
// documents the operating system asked the app to open until the front end takes them.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace liro {

// True when the path, lower-cased, ends with ".liro" (".liro" itself qualifies).
bool isLiroDocumentPath(std::string_view path);
// The qualifying paths, each once (exact text), in first-occurrence order.
std::vector<std::string> dedupe_liro_paths(const std::vector<std::string>& paths);
// The local path of a "file" URL whose host is empty or "localhost", percent-decoded; invalid
// UTF-8 becomes U+FFFD. None for any other URL.
std::optional<std::string> fileUrlToPath(std::string_view url);
// The qualifying paths of the file URLs among the list, each once, in first-occurrence order.
std::vector<std::string> dedupe_liro_urls(const std::vector<std::string>& urls);

// Thread-safe queue of paths waiting to be opened. A holder that fails while holding the lock
// does not make the queue unusable.
class PendingNativeOpenPaths {
 public:
  PendingNativeOpenPaths() = default;
  explicit PendingNativeOpenPaths(const std::vector<std::string>& initial) { push(initial); }

  // Appends the qualifying paths that the queue does not hold yet.
  void push(const std::vector<std::string>& paths);
  // Moves the whole list out; the queue is empty afterwards.
  std::vector<std::string> takeAll();
  // Runs the visitor on the current list while holding the lock.
  void inspect(const std::function<void(const std::vector<std::string>&)>& visitor) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace liro
