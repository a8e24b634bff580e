/*
 * Makes random identifiers and short text hashes. Both random functions draw from one engine
 * shared by the whole process and take the one mutex before touching it, because each draw changes
 * the engine's state; the hash uses neither.
 */
#include "base/ids.h"

#include <mutex>
#include <random>

#include "base/text.h"

namespace liro {
namespace {
std::mt19937_64& generator() {
  static std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seq);
  }();
  return engine;
}
std::mutex& generatorMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string randomUuidV4() {
  std::uint64_t hi, lo;
  {
    std::lock_guard<std::mutex> lock(generatorMutex());
    hi = generator()();
    lo = generator()();
  }
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 10
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  // Dashes after digits 8 and 12 here, one between the halves, and one after digit 4 below give
  // the groups 8-4-4-4-12.
  for (int i = 15; i >= 0; --i) {
    out.push_back(hex[(hi >> (i * 4)) & 15]);
    if (i == 8 || i == 4) out.push_back('-');
  }
  out.push_back('-');
  for (int i = 15; i >= 0; --i) {
    out.push_back(hex[(lo >> (i * 4)) & 15]);
    if (i == 12) out.push_back('-');
  }
  return out;
}

std::string toBase36(std::uint64_t value) {
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (value == 0) return "0";
  std::string out;
  // Digits come out lowest first, so each goes in front: 1000 gives 's' (28), then 'r' (27), hence
  // "rs".
  while (value > 0) {
    out.insert(out.begin(), digits[value % 36]);
    value /= 36;
  }
  return out;
}

std::string fnv1aBase36(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char16_t unit : toUtf16(text)) {
    hash ^= static_cast<std::uint32_t>(unit);
    hash *= 16777619u;
  }
  return toBase36(hash);
}

std::string randomBase36(std::size_t n) {
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // Held for the whole loop. The mutex is not recursive, so nothing called from here on may lock
  // it again.
  std::lock_guard<std::mutex> lock(generatorMutex());
  std::uniform_int_distribution<int> pick(0, 35);
  for (std::size_t i = 0; i < n; ++i) out.push_back(digits[pick(generator())]);
  return out;
}

}  // namespace liro
