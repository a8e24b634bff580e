// SHA-256 of a byte string, as lowercase hexadecimal: a short fingerprint that stands for a long
// text wherever only "is it the same?" is asked.
#pragma once

#include <string>
#include <string_view>

namespace liro {

std::string sha256Hex(std::string_view data);

}  // namespace liro
