/*
 * Converts between milliseconds since 1970 and ISO 8601 text, and builds clocks that read the
 * system time or stay at one instant. Formatting and parsing both split an instant into a day
 * number and a time of day, and leave the calendar to a pair of inverse integer conversions. The
 * text written is in UTC; an offset in text that is read is folded into the result and not kept.
 */
#include "base/clock.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace liro {
namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day comes last; January and February belong to
  // the year before.
  y -= m <= 2;
  // Rounds down for negative years as well: -1 falls in era -1 as its year 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, era 4 gives 584388 and day 135080 within
  // it makes 719468, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing: day 1460, a 29 February, gives 1459 / 365
  // = 3, where a plain division would already give year 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Needs exactly count digits and moves pos only when all are there.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

}  // namespace

std::string formatIsoTimestamp(std::int64_t epochMs) {
  // Rounds down so that the time of day is never negative: -1 gives day -1 and 86399999 ms, the
  // last millisecond of 1969.
  std::int64_t days = epochMs >= 0 ? epochMs / 86400000 : -((-epochMs + 86399999) / 86400000);
  std::int64_t msOfDay = epochMs - days * 86400000;
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  int hh = static_cast<int>(msOfDay / 3600000);
  int mm = static_cast<int>(msOfDay / 60000 % 60);
  int ss = static_cast<int>(msOfDay / 1000 % 60);
  int ms = static_cast<int>(msOfDay % 1000);
  char buf[48];
  if (y >= 0 && y <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d, hh, mm,
                  ss, ms);
  } else {
    // parseIsoTimestamp refuses this signed form, since it wants four digits first.
    std::snprintf(buf, sizeof buf, "%c%06lld-%02u-%02uT%02d:%02d:%02d.%03dZ", y < 0 ? '-' : '+',
                  static_cast<long long>(y < 0 ? -y : y), m, d, hh, mm, ss, ms);
  }
  return buf;
}

// Parts left out at the end take their lowest value, so "2026" is midnight UTC on 1 January.
std::optional<std::int64_t> parseIsoTimestamp(std::string_view text) {
  std::size_t pos = 0;
  int year, month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
  if (!readDigits(text, pos, 4, year)) return std::nullopt;
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    if (!readDigits(text, pos, 2, month)) return std::nullopt;
    if (pos < text.size() && text[pos] == '-') {
      ++pos;
      if (!readDigits(text, pos, 2, day)) return std::nullopt;
    }
  }
  std::int64_t offsetMinutes = 0;
  if (pos < text.size() && text[pos] == 'T') {
    ++pos;
    if (!readDigits(text, pos, 2, hour)) return std::nullopt;
    if (pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    if (!readDigits(text, pos, 2, minute)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!readDigits(text, pos, 2, second)) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        int scale = 100;
        millis = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          // The scale falls to 0 after three digits, so ".5" is 500 ms and ".1239" is cut to 123.
          millis += (text[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start) return std::nullopt;
      }
    }
    if (pos < text.size() && text[pos] == 'Z') {
      ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      int sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      int oh, om;
      if (!readDigits(text, pos, 2, oh)) return std::nullopt;
      if (pos >= text.size() || text[pos] != ':') return std::nullopt;
      ++pos;
      if (!readDigits(text, pos, 2, om)) return std::nullopt;
      offsetMinutes = sign * (oh * 60 + om);
    }
  }
  if (pos != text.size()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 59) return std::nullopt;
  // Hour 24 is only the end of the day: 2026-01-01T24:00 equals 2026-01-02T00:00.
  if (hour == 24 && (minute || second || millis)) return std::nullopt;
  std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time runs ahead of UTC by the offset, so it is subtracted: 02:00+02:00 is 00:00Z.
  return days * 86400000 + hour * 3600000LL + minute * 60000LL + second * 1000LL + millis - offsetMinutes * 60000;
}

Clock::Clock()
    : source_([] {
        using namespace std::chrono;
        return static_cast<std::int64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
      }) {}

Clock Clock::fixedMs(std::int64_t epochMs) {
  return Clock([epochMs] { return epochMs; });
}

Clock Clock::fixedIso(std::string_view iso) {
  auto ms = parseIsoTimestamp(iso);
  if (!ms) throw std::invalid_argument("not an ISO 8601 timestamp: " + std::string(iso));
  return fixedMs(*ms);
}

}  // namespace liro
