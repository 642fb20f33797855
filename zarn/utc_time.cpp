/*
 * Converts between seconds since the epoch and fixed-width UTC stamps, and words an elapsed span
 * in its largest whole unit. parse_utc checks the shape one character at a time before reading any
 * digits, then leaves calendar validation to std::chrono. format_utc splits an instant into a day
 * and a time of day with the same calendar, so it gives back the exact text of any stamp parse_utc
 * accepts.
 */
#include "utc_time.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zarn {

std::optional<std::time_t> parse_utc(std::string_view text) {
  constexpr std::string_view kShape = "####-##-##T##:##:##Z";
  if (text.size() != kShape.size()) {
    return std::nullopt;
  }
  // Each '#' position must hold an ASCII digit and every other position must match exactly, so
  // signs, spaces, fractions and offsets all fail here; "+026-05-10T14:00:00Z" fails at the first
  // character.
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '#' ? !digit : text[i] != kShape[i]) {
      return std::nullopt;
    }
  }
  // Reads only runs already checked as digits, at most four long, so the value stays within 0 to
  // 9999 and cannot overflow.
  const auto number = [text](std::size_t pos, std::size_t len) {
    int value = 0;
    for (const char c : text.substr(pos, len)) {
      value = value * 10 + (c - '0');
    }
    return value;
  };
  // Calendar arithmetic of the standard library, the same on every platform: a field out of
  // range (February 30, hour 24, second 60) names no real instant.
  namespace chrono = std::chrono;
  const chrono::year_month_day date{chrono::year(number(0, 4)),
                                    chrono::month(static_cast<unsigned>(number(5, 2))),
                                    chrono::day(static_cast<unsigned>(number(8, 2)))};
  const int hour = number(11, 2);
  const int minute = number(14, 2);
  const int second = number(17, 2);
  // date.ok() knows month lengths and leap years: 2024-02-29 passes, while 2025-02-29 and month 00
  // or 13 fail.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  // sys_days counts whole days from 1970-01-01, so adding the time of day gives epoch seconds;
  // 1970-01-01T00:00:00Z yields 0.
  const auto when = chrono::sys_days(date) + chrono::hours(hour) + chrono::minutes(minute) +
                    chrono::seconds(second);
  return static_cast<std::time_t>(when.time_since_epoch().count());
}

std::string format_utc(std::time_t when) {
  namespace chrono = std::chrono;
  const chrono::sys_seconds instant{chrono::seconds(when)};
  // Flooring rather than truncating puts a negative instant on its own day: -1 lands on
  // 1969-12-31, leaving 23:59:59 for hh_mm_ss.
  const chrono::sys_days day = chrono::floor<chrono::days>(instant);
  const chrono::year_month_day date(day);
  const chrono::hh_mm_ss time(instant - day);
  char text[32];
  // 32 bytes hold what this format writes for any year a time_t reaches: it never comes up short.
  (void)std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
  return text;
}

std::string relative_age(std::time_t then, std::time_t now) {
  struct Unit {
    std::int64_t seconds;
    const char* name;
  };
  static constexpr std::array<Unit, 4> kUnits = {
      {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}}};
  const std::int64_t age = now > then ? static_cast<std::int64_t>(now - then) : 0;
  Unit unit = kUnits.back();
  // Units run from largest to smallest, so the first one not above the age wins; 3659 picks hour
  // and gives "1 hour ago", while age 0 matches none and keeps the seconds default.
  for (const Unit& candidate : kUnits) {
    if (age >= candidate.seconds) {
      unit = candidate;
      break;
    }
  }
  const std::int64_t count = age / unit.seconds;
  return std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s") + " ago";
}

}  // namespace zarn
