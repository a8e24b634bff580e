// The one-instance handoff: a second launch of the app hands its documents to the running one
// over a local socket and ends. This is the Qt-free part: the socket's name, the URLs a launch
// forwards, and the framed message with its bounds and checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace liro {

// Frame: the 4 bytes "LIRO", the JSON length as 4 bytes big-endian, then the UTF-8 JSON text
// {"urls":[...]}. The running app answers one byte: kOpenRequestAccepted or kOpenRequestRefused.
inline constexpr std::string_view kOpenRequestMagic = "LIRO";
inline constexpr std::size_t kOpenRequestHeaderBytes = 8;
inline constexpr std::size_t kMaxOpenRequestBytes = 1u << 20;  // JSON text, header excluded
inline constexpr std::size_t kMaxOpenRequestUrls = 4096;
inline constexpr char kOpenRequestAccepted = 0x06;
inline constexpr char kOpenRequestRefused = 0x15;

// "liro-desktop-<user>-<hash of the data folder>": one running app per user and data folder. The
// user part keeps letters, digits, '-' and '_' (at most 32); the hash is 16 hex digits.
std::string singleInstanceSocketName(std::string_view user, std::string_view dataDir);

// A local path as a "file" URL; every byte outside the unreserved set and "/" is percent-encoded.
std::string localPathToFileUrl(std::string_view absolutePath);
// True when the argument is a URL of the "file" or "liro" scheme (any case), not a path.
bool isForwardableUrl(std::string_view argument);
// The URLs a second launch forwards for its positional arguments: "file" and "liro" URLs as
// they are, anything else as a path made absolute against cwd and turned into a file URL.
std::vector<std::string> forwardedOpenUrls(const std::vector<std::string>& arguments, const std::string& cwd);

// The framed message. Throws std::length_error when the URLs do not fit the bounds.
std::string encodeOpenRequest(const std::vector<std::string>& urls);

// Reads a frame from bytes as they arrive; anything malformed is refused, never guessed at.
class OpenRequestReader {
 public:
  enum class State { NeedMore, Complete, Invalid };

  State feed(std::string_view bytes);
  State state() const { return state_; }
  const std::vector<std::string>& urls() const { return urls_; }
  const std::string& error() const { return error_; }

 private:
  State fail(std::string why);
  std::string buffer_;
  std::size_t expected_ = 0;  // JSON length once the header is read
  State state_ = State::NeedMore;
  std::vector<std::string> urls_;
  std::string error_;
};

}  // namespace liro
