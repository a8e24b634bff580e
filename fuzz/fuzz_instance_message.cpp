// Fuzzes the one-instance handoff frame that a second launch sends over the local socket, fed in
// pieces of varying size as a socket delivers them, and what the host does with the URLs.
#include <cstdint>
#include <string_view>

#include "host/core/instance_message.h"
#include "host/core/open_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks the piece size, so frames split across reads are covered too.
  std::size_t step = size ? static_cast<unsigned char>(bytes[0]) % 17 + 1 : 1;
  liro::OpenRequestReader reader;
  auto state = liro::OpenRequestReader::State::NeedMore;
  for (std::size_t at = 0; at < bytes.size() && state == liro::OpenRequestReader::State::NeedMore; at += step)
    state = reader.feed(bytes.substr(at, step));
  if (state == liro::OpenRequestReader::State::Complete) {
    if (reader.urls().size() > liro::kMaxOpenRequestUrls) __builtin_trap();
    auto paths = liro::dedupe_liro_urls(reader.urls());
    // What was accepted can be framed again and reads back the same.
    liro::OpenRequestReader again;
    if (again.feed(liro::encodeOpenRequest(reader.urls())) != liro::OpenRequestReader::State::Complete) __builtin_trap();
    if (again.urls() != reader.urls()) __builtin_trap();
    (void)paths;
  } else if (state == liro::OpenRequestReader::State::Invalid && reader.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
