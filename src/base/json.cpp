#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/byte_scan.h"
#include "base/text.h"

namespace liro {
namespace {

// Builds ordered_json values straight into their containers: nlohmann's own DOM builder checks
// every new member against the existing ones, which is quadratic for objects with many members.
class BoundedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  BoundedBuilder(Json& root, std::size_t maxDepth) : root_(root), maxDepth_(maxDepth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return put(Json(nullptr)); }

  bool start_object(std::size_t) {
    if (stack_.size() >= maxDepth_) return tooDeep();
    Json* slot = place(Json(Json::value_t::object));
    stack_.push_back(slot);
    return true;
  }
  bool key(string_t& k) {
    pendingKey_ = std::move(k);
    return true;
  }
  bool end_object() {
    dedupeMembers(*stack_.back());
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= maxDepth_) return tooDeep();
    Json* slot = place(Json(Json::value_t::array));
    stack_.push_back(slot);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    errorOffset_ = position;
    std::string message = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its description.
    if (!message.empty() && message[0] == '[') {
      auto close = message.find("] ");
      if (close != std::string::npos) message.erase(0, close + 2);
    }
    error_ = message;
    return false;
  }

  const std::string& error() const { return error_; }
  std::size_t errorOffset() const { return errorOffset_; }

 private:
  bool tooDeep() {
    error_ = "JSON nesting exceeds " + std::to_string(maxDepth_) + " levels";
    return false;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      auto& arr = parent.get_ref<Json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    auto& obj = parent.get_ref<Json::object_t&>();
    // Small objects are checked as they grow; big ones once at their end.
    if (obj.size() < 16) {
      for (auto& kv : obj) {
        if (kv.first == pendingKey_) {
          kv.second = std::move(v);
          return &kv.second;
        }
      }
    }
    auto& base = static_cast<std::vector<std::pair<const std::string, Json>>&>(obj);
    base.emplace_back(std::move(pendingKey_), std::move(v));
    return &base.back().second;
  }
  static void dedupeMembers(Json& object) {
    auto& base = static_cast<std::vector<std::pair<const std::string, Json>>&>(object.get_ref<Json::object_t&>());
    if (base.size() <= 16) return;
    std::unordered_set<std::string_view> seen;
    seen.reserve(base.size());
    bool duplicates = false;
    for (auto& kv : base) {
      if (!seen.insert(kv.first).second) {
        duplicates = true;
        break;
      }
    }
    if (!duplicates) return;
    // Rebuild: first position, last value.
    std::vector<std::pair<std::string, Json>> unique;
    std::unordered_map<std::string, std::size_t> index;
    for (auto& kv : base) {
      auto found = index.find(kv.first);
      if (found == index.end()) {
        index.emplace(kv.first, unique.size());
        unique.emplace_back(kv.first, std::move(kv.second));
      } else {
        unique[found->second].second = std::move(kv.second);
      }
    }
    base.clear();
    for (auto& kv : unique) base.emplace_back(std::move(kv.first), std::move(kv.second));
  }

  Json& root_;
  std::size_t maxDepth_;
  std::vector<Json*> stack_;
  std::string pendingKey_;
  std::string error_;
  std::size_t errorOffset_ = 0;
};

// Integers beyond 2^53 are written as the double JavaScript would hold.
constexpr std::int64_t kMaxSafeIntegerValue = 9007199254740992LL;  // 2^53

// The length of the well-formed UTF-8 sequence that starts with the byte c >= 0x80 at data[i],
// or 0 (what validUtf8SequenceLength gives, kept here where the writer can inline it).
inline std::size_t utf8SequenceLength(const char* data, std::size_t i, std::size_t n, unsigned char c) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return i + 1 < n && continuation(i + 1) ? 2 : 0;
  if (c < 0xF0) {
    if (i + 2 >= n || !continuation(i + 1) || !continuation(i + 2)) return 0;
    const unsigned char c1 = byte(i + 1);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return 0;  // overlong, surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (i + 3 >= n || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
    const unsigned char c1 = byte(i + 1);
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return 0;  // overlong, above U+10FFFF
    return 4;
  }
  return 0;
}

void appendEscaped(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  const std::size_t n = text.size();
  const char* data = text.data();
  while (i < n) {
    // Copy runs of text that stays as it is (plain ASCII and well-formed UTF-8) in one go,
    // eight ASCII bytes at a time where it can.
    const std::size_t start = i;
    while (i < n) {
      i = byte_scan::plainJsonRunEnd(data, i, n);
      if (i >= n) break;
      const unsigned char c = static_cast<unsigned char>(data[i]);
      if (c < 0x80) break;
      const std::size_t len = utf8SequenceLength(data, i, n, c);
      if (len == 0) break;
      i += len;
    }
    out.append(data + start, i - start);
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that is not UTF-8
      ++i;
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    ++i;
  }
  out.push_back('"');
}

void appendNumber(std::string& out, const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    auto i = v.get<Json::number_integer_t>();
    if (i <= kMaxSafeIntegerValue && i >= -kMaxSafeIntegerValue) {
      out.append(std::to_string(i));
      return;
    }
    out.append(formatJsNumber(static_cast<double>(i)));
    return;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<Json::number_unsigned_t>();
    if (u <= static_cast<Json::number_unsigned_t>(kMaxSafeIntegerValue)) {
      out.append(std::to_string(u));
      return;
    }
    out.append(formatJsNumber(static_cast<double>(u)));
    return;
  }
  double d = v.get<double>();
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  out.append(formatJsNumber(d));
}

// At least the length of the value's text, found without writing it, so that a long text is
// written into storage taken once rather than into ever larger copies of itself.
std::size_t stringSizeBound(std::string_view text) {
  std::size_t size = text.size() + 2;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    i = byte_scan::plainJsonRunEnd(text.data(), i, n);
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A control character takes up to six bytes, a quote or backslash two, and a byte that is
    // not UTF-8 becomes a three-byte replacement character.
    size += c < 0x20 ? 5 : (c < 0x80 ? 1 : 2);
  }
  return size;
}

std::size_t textSizeBound(const Json& v, bool pretty, int depth) {
  const std::size_t indent = pretty ? 1 + static_cast<std::size_t>(depth + 1) * 2 : 0;
  switch (v.type()) {
    case Json::value_t::string:
      return stringSizeBound(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::size_t size = 2 + indent;
      for (const auto& item : v.get_ref<const Json::array_t&>()) size += 1 + indent + textSizeBound(item, pretty, depth + 1);
      return size;
    }
    case Json::value_t::object: {
      std::size_t size = 2 + indent;
      for (const auto& kv : v.get_ref<const Json::object_t&>()) {
        size += 2 + indent + stringSizeBound(kv.first) + textSizeBound(kv.second, pretty, depth + 1);
      }
      return size;
    }
    default:
      return 32;  // numbers, literals
  }
}

void appendIndent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void appendValue(std::string& out, const Json& v, bool pretty, int depth) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      appendNumber(out, v);
      return;
    case Json::value_t::string:
      appendEscaped(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      const auto& arr = v.get_ref<const Json::array_t&>();
      out.push_back('[');
      if (arr.empty()) {
        out.push_back(']');
        return;
      }
      bool first = true;
      for (const auto& item : arr) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) appendIndent(out, depth + 1);
        appendValue(out, item, pretty, depth + 1);
      }
      if (pretty) appendIndent(out, depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      const auto& obj = v.get_ref<const Json::object_t&>();
      out.push_back('{');
      bool first = true;
      for (const auto& kv : obj) {
        if (kv.second.is_discarded()) continue;  // undefined members are left out
        if (!first) out.push_back(',');
        first = false;
        if (pretty) appendIndent(out, depth + 1);
        appendEscaped(out, kv.first);
        out.push_back(':');
        if (pretty) out.push_back(' ');
        appendValue(out, kv.second, pretty, depth + 1);
      }
      if (!first && pretty) appendIndent(out, depth);
      out.push_back('}');
      return;
    }
  }
}

// The value of four hex digits at text[at], or -1.
int hexQuad(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return -1;
    value = value * 16 + digit;
  }
  return value;
}

// JavaScript's JSON.parse takes a "\u" escape of a surrogate that has no partner (and
// JSON.stringify writes one for such a string), but UTF-8 cannot hold it. The text with every such
// escape turned into the escape of U+FFFD, which is just as long, so offsets in parse errors stay
// those of the original text; none when the text has no lone surrogate.
std::optional<std::string> replaceLoneSurrogateEscapes(std::string_view text) {
  std::optional<std::string> replaced;
  // Every backslash found from the start is the start of an escape: the character after it
  // belongs to that escape, so the search resumes behind it. (A backslash outside a string is a
  // syntax error either way.)
  for (std::size_t at = text.find('\\'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('\\', at)) {
    if (text[at + 1] != 'u') {
      at += 2;
      continue;
    }
    const int unit = hexQuad(text, at + 2);
    if (unit < 0xD800 || unit > 0xDFFF) {
      at += 2;
      continue;
    }
    if (unit <= 0xDBFF && at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u') {
      const int next = hexQuad(text, at + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        at += 12;  // a pair
        continue;
      }
    }
    if (!replaced) replaced.emplace(text);
    replaced->replace(at, 6, "\\ufffd");
    at += 6;
  }
  return replaced;
}

}  // namespace

Json parseJson(std::string_view text, const JsonParseLimits& limits) {
  if (text.size() > limits.maxBytes) {
    throw JsonParseError("JSON text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                             std::to_string(limits.maxBytes) + " bytes",
                         0);
  }
  const std::optional<std::string> withoutLoneSurrogates = replaceLoneSurrogateEscapes(text);
  if (withoutLoneSurrogates) text = *withoutLoneSurrogates;
  Json root;
  BoundedBuilder builder(root, limits.maxDepth);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
  if (!ok) {
    std::string message = builder.error().empty() ? std::string("invalid JSON") : builder.error();
    throw JsonParseError(message, builder.errorOffset());
  }
  return root;
}

void appendJson(std::string& out, const Json& value, bool pretty, int depth) {
  if (value.is_structured()) out.reserve(out.size() + textSizeBound(value, pretty, depth));
  appendValue(out, value, pretty, depth);
}

void appendJsonUnsized(std::string& out, const Json& value, bool pretty, int depth) {
  appendValue(out, value, pretty, depth);
}

std::string stringifyJson(const Json& value, bool pretty) {
  std::string out;
  appendJson(out, value, pretty, 0);
  return out;
}

std::string quoteJsonString(std::string_view text) {
  std::string out;
  appendEscaped(out, text);
  return out;
}

void appendJsonString(std::string& out, std::string_view text) { appendEscaped(out, text); }

std::string formatJsNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(n - 1 >= 0 ? '+' : '-');
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

bool isNumber(const Json& v) {
  if (!v.is_number()) return false;
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  return true;
}

double numberValue(const Json& v) {
  if (!v.is_number()) return 0;
  return v.get<double>();
}

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto& obj = object.get_ref<const Json::object_t&>();
  for (const auto& kv : obj) {
    if (kv.first == name) return &kv.second;
  }
  return nullptr;
}

bool numberEquals(const Json& v, double expected) { return isNumber(v) && v.get<double>() == expected; }

std::string stringMember(const Json& object, std::string_view name, std::string_view fallback) {
  const Json* m = member(object, name);
  if (m && m->is_string()) return m->get<std::string>();
  return std::string(fallback);
}

}  // namespace liro
