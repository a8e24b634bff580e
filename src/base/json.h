// JSON values with member order kept, a bounded parser and a writer whose text matches what
// JavaScript's JSON.stringify produces (the form every file and message of the product uses).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace liro {

using Json = nlohmann::ordered_json;

struct JsonParseLimits {
  std::size_t maxDepth = 1000;                 // nesting of arrays and objects
  std::size_t maxBytes = 512u * 1024u * 1024u;  // input size
};

// Thrown by parseJson; what() is a one-line description with the byte offset.
class JsonParseError : public std::runtime_error {
 public:
  JsonParseError(const std::string& message, std::size_t offset)
      : std::runtime_error(message), offset_(offset) {}
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// Parses JSON text. Duplicate member names keep the first position and the last value, as
// JavaScript does. Throws JsonParseError on bad syntax, invalid UTF-8 or an exceeded limit.
Json parseJson(std::string_view text, const JsonParseLimits& limits = {});

// JSON.stringify(value) when pretty is false; JSON.stringify(value, null, 2) when true.
std::string stringifyJson(const Json& value, bool pretty = false);
// Appends the text of the value; when pretty, indented as a member `depth` levels deep, so an
// envelope can be written around a value without copying it into the envelope.
void appendJson(std::string& out, const Json& value, bool pretty = false, int depth = 0);
// The same without sizing the text first: for many small values written one after another into a
// buffer that already has room for them.
void appendJsonUnsized(std::string& out, const Json& value, bool pretty = false, int depth = 0);

// Number.prototype.toString of a double: shortest round-trip digits, "1e+21", "1.5e-7", "NaN".
std::string formatJsNumber(double value);
// A JSON string literal for the text, escaped as JSON.stringify does.
std::string quoteJsonString(std::string_view text);
// Appends quoteJsonString(text) to out.
void appendJsonString(std::string& out, std::string_view text);

// ---- value tests shared by every validator ---------------------------------
inline bool isObject(const Json& v) { return v.is_object(); }
// A finite number (JSON cannot hold NaN or infinities, but built values can).
bool isNumber(const Json& v);
double numberValue(const Json& v);  // 0 when not a number
inline bool isString(const Json& v) { return v.is_string(); }
inline bool isNonEmptyString(const Json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }
// The member of an object, or nullptr when the value is not an object or lacks it.
const Json* member(const Json& object, std::string_view name);
// True when the value is a number equal to the given one (1 and 1.0 alike).
bool numberEquals(const Json& v, double expected);
// The text member or the fallback.
std::string stringMember(const Json& object, std::string_view name, std::string_view fallback = "");

}  // namespace liro
