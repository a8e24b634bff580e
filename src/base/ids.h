// Random identifiers and the short FNV-1a hash used for handles and signatures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace liro {

// A random version 4 UUID in its lower-case text form.
std::string randomUuidV4();
// An unsigned number written in base 36 with lower-case letters.
std::string toBase36(std::uint64_t value);
// FNV-1a (32 bits) over the text's UTF-16 code units, written in base 36.
std::string fnv1aBase36(std::string_view text);
// n random characters of 0-9a-z.
std::string randomBase36(std::size_t n);

}  // namespace liro
