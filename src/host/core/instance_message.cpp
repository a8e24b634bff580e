/*
 * Builds and checks what two launches of the app need to find and understand each other. Both
 * compute the socket name from the same user and data folder; the second turns its arguments into
 * URLs and frames them with encodeOpenRequest, and the running one feeds the received bytes to
 * OpenRequestReader until the state is Complete or Invalid. Writer and reader share the magic,
 * header size and bounds, so a change to the frame has to be made on both sides.
 */
#include "host/core/instance_message.h"

#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace liro {

namespace {

// FNV-1a, with the product wrapping at 64 bits. The result must be the same in every process,
// which std::hash does not promise; otherwise a second launch would look for another socket.
std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string schemeOf(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return {};
  }
  return toLowerAscii(text.substr(0, colon));
}

}  // namespace

std::string singleInstanceSocketName(std::string_view user, std::string_view dataDir) {
  std::string safeUser;
  for (char c : user) {
    if (safeUser.size() == 32) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) safeUser.push_back(c);
  }
  if (safeUser.empty()) safeUser = "user";
  static const char* digits = "0123456789abcdef";
  std::uint64_t hash = fnv1a64(dataDir);
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = digits[hash & 0xF];
  return "liro-desktop-" + safeUser + "-" + hex;
}

std::string localPathToFileUrl(std::string_view absolutePath) {
  static const char* digits = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolutePath) {
    // A '%' is encoded too, so a file named "a%20b" becomes "a%2520b" and decodes back to its own
    // name.
    if (isUnreserved(c) || c == '/') {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(digits[c >> 4]);
      url.push_back(digits[c & 0xF]);
    }
  }
  return url;
}

bool isForwardableUrl(std::string_view argument) {
  std::string scheme = schemeOf(argument);
  return scheme == "file" || scheme == "liro";
}

std::vector<std::string> forwardedOpenUrls(const std::vector<std::string>& arguments, const std::string& cwd) {
  namespace fs = std::filesystem;
  std::vector<std::string> urls;
  for (const auto& argument : arguments) {
    if (argument.empty()) continue;
    if (isForwardableUrl(argument)) {
      urls.push_back(argument);
      continue;
    }
    fs::path path(argument);
    // The running app may have another working folder, so the path is settled here: "../a.liro" in
    // "/home/u" becomes "/home/a.liro". This works on the text alone; links are not followed and
    // the file need not exist.
    if (path.is_relative()) path = fs::path(cwd) / path;
    urls.push_back(localPathToFileUrl(path.lexically_normal().string()));
  }
  return urls;
}

std::string encodeOpenRequest(const std::vector<std::string>& urls) {
  if (urls.size() > kMaxOpenRequestUrls) throw std::length_error("too many documents to hand over at once");
  // Arguments can hold bytes that are not UTF-8, on which dump would throw by default; here they
  // become U+FFFD.
  std::string json = nlohmann::json{{"urls", urls}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (json.size() > kMaxOpenRequestBytes) throw std::length_error("the document list is too long to hand over");
  std::string frame(kOpenRequestMagic);
  auto size = static_cast<std::uint32_t>(json.size());
  // A length of 300 (0x12C) goes out as the bytes 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xFF));
  frame += json;
  return frame;
}

OpenRequestReader::State OpenRequestReader::fail(std::string why) {
  error_ = std::move(why);
  buffer_.clear();
  urls_.clear();
  return state_ = State::Invalid;
}

OpenRequestReader::State OpenRequestReader::feed(std::string_view bytes) {
  if (state_ != State::NeedMore) {
    // Surplus bytes undo even a Complete request: fail clears the URLs already read.
    if (!bytes.empty()) return fail("bytes after the end of the request");
    return state_;
  }
  buffer_.append(bytes);
  // Zero stands for a header not read yet, which holds because a length of 0 is refused below.
  if (expected_ == 0) {
    // Check the magic as soon as its bytes are there, so that a stranger is turned away early.
    std::size_t have = std::min(buffer_.size(), kOpenRequestMagic.size());
    if (buffer_.compare(0, have, kOpenRequestMagic.substr(0, have)) != 0) return fail("not an open request");
    if (buffer_.size() < kOpenRequestHeaderBytes) return state_;
    std::uint32_t size = 0;
    for (std::size_t i = 4; i < 8; ++i) size = (size << 8) | static_cast<unsigned char>(buffer_[i]);
    if (size == 0) return fail("empty open request");
    if (size > kMaxOpenRequestBytes) return fail("open request larger than " + std::to_string(kMaxOpenRequestBytes) + " bytes");
    expected_ = size;
  }
  std::size_t total = kOpenRequestHeaderBytes + expected_;
  if (buffer_.size() < total) return state_;
  if (buffer_.size() > total) return fail("bytes after the end of the request");

  std::string_view json(buffer_.data() + kOpenRequestHeaderBytes, expected_);
  nlohmann::json value = nlohmann::json::parse(json, nullptr, false);  // invalid UTF-8 is a parse error too
  if (value.is_discarded()) return fail("open request is not valid JSON");
  // The order matters: operator[] on this non-const value would add a missing key, so contains
  // comes first.
  if (!value.is_object() || value.size() != 1 || !value.contains("urls") || !value["urls"].is_array())
    return fail("open request must be an object with one list \"urls\"");
  const auto& list = value["urls"];
  if (list.size() > kMaxOpenRequestUrls) return fail("open request names too many documents");
  std::vector<std::string> urls;
  urls.reserve(list.size());
  for (const auto& url : list) {
    if (!url.is_string()) return fail("open request URLs must be texts");
    urls.push_back(url.get<std::string>());
  }
  buffer_.clear();
  urls_ = std::move(urls);
  return state_ = State::Complete;
}

}  // namespace liro
