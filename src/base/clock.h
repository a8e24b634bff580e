// The time source every stamping operation reads once: ISO 8601 UTC with milliseconds and Z.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace liro {

// Formats milliseconds since the epoch as "2026-01-02T03:04:05.678Z".
std::string formatIsoTimestamp(std::int64_t epochMs);
// Parses the forms Date.parse accepts for ISO texts ("YYYY-MM-DDTHH:MM:SS(.sss)?(Z|±HH:MM)",
// or a date alone); none when the text is not one.
std::optional<std::int64_t> parseIsoTimestamp(std::string_view text);

// An injectable clock: the system one, or a fixed / scripted one in tests and the CLI.
class Clock {
 public:
  using Source = std::function<std::int64_t()>;
  Clock();  // the system clock
  explicit Clock(Source source) : source_(std::move(source)) {}

  static Clock system() { return Clock(); }
  static Clock fixedMs(std::int64_t epochMs);
  // A clock that always answers the given ISO timestamp; throws std::invalid_argument on bad text.
  static Clock fixedIso(std::string_view iso);

  std::int64_t nowMs() const { return source_(); }
  std::string nowIso() const { return formatIsoTimestamp(nowMs()); }

 private:
  Source source_;
};

}  // namespace liro
