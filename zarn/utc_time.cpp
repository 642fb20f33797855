#include "utc_time.h"

#include <array>
#include <cstdint>

namespace zarn {

std::optional<std::time_t> parse_utc(std::string_view text) {
  constexpr std::string_view kShape = "####-##-##T##:##:##Z";
  if (text.size() != kShape.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '#' ? !digit : text[i] != kShape[i]) {
      return std::nullopt;
    }
  }
  const auto number = [text](std::size_t pos, std::size_t len) {
    int value = 0;
    for (const char c : text.substr(pos, len)) {
      value = value * 10 + (c - '0');
    }
    return value;
  };
  std::tm fields{};
  fields.tm_year = number(0, 4) - 1900;
  fields.tm_mon = number(5, 2) - 1;
  fields.tm_mday = number(8, 2);
  fields.tm_hour = number(11, 2);
  fields.tm_min = number(14, 2);
  fields.tm_sec = number(17, 2);
  std::tm normalized = fields;
  const std::time_t when = ::timegm(&normalized);
  // timegm rolls impossible fields over (February 30 becomes March 2), so a field that
  // changed means the stamp named no real instant.
  if (normalized.tm_year != fields.tm_year || normalized.tm_mon != fields.tm_mon ||
      normalized.tm_mday != fields.tm_mday || normalized.tm_hour != fields.tm_hour ||
      normalized.tm_min != fields.tm_min || normalized.tm_sec != fields.tm_sec) {
    return std::nullopt;
  }
  return when;
}

std::string format_utc(std::time_t when) {
  std::tm fields{};
  ::gmtime_r(&when, &fields);
  char text[32];
  // 32 bytes hold what this format writes for any year a time_t reaches: it never comes up short.
  (void)std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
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
