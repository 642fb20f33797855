/*
 * Checks parse_utc against stamps with known epoch values, its round trip through format_utc, and
 * a set of malformed or impossible stamps it must refuse. It also checks relative_age at each
 * unit's boundaries, including the singular and plural forms and a future instant.
 */
#include "utc_time.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

TEST(ParseUtc, ReadsExactStampsOfRealInstants) {
  EXPECT_EQ(parse_utc("1970-01-01T00:00:00Z"), std::time_t{0});
  EXPECT_EQ(parse_utc("2026-05-10T14:00:00Z"), std::time_t{1778421600});
  // The last second of a leap day, accepted only because 2024 is a leap year.
  EXPECT_EQ(parse_utc("2024-02-29T23:59:59Z"), std::time_t{1709251199});
  for (const std::string stamp : {"2026-05-10T14:00:00Z", "2000-12-31T23:59:59Z"}) {
    EXPECT_EQ(format_utc(parse_utc(stamp).value()), stamp);
  }
}

TEST(ParseUtc, RefusesOtherShapesAndImpossibleDates) {
  for (const char* stamp : {
           "",
           "2026-05-10",
           "2026-05-10T14:00:00",
           "2026-05-10 14:00:00Z",
           "2026-05-10T14:00:00.5Z",
           "2026-05-10T14:00:00+00:00",
           "2026-5-10T14:00:00Z",
           "+026-05-10T14:00:00Z",
           "2026-02-30T00:00:00Z",
           "2025-02-29T00:00:00Z",
           "2026-13-01T00:00:00Z",
           "2026-00-10T00:00:00Z",
           "2026-05-10T24:00:00Z",
           "2026-05-10T14:60:00Z",
           "2026-05-10T14:00:60Z",
       }) {
    // Streaming the stamp names which input failed.
    EXPECT_EQ(parse_utc(stamp), std::nullopt) << stamp;
  }
}

TEST(RelativeAge, UsesTheLargestWholeUnitWithCorrectPlurals) {
  const struct {
    std::time_t age;
    const char* text;
  } cases[] = {
      {0, "0 seconds ago"},
      {1, "1 second ago"},
      {59, "59 seconds ago"},
      {60, "1 minute ago"},
      {119, "1 minute ago"},
      {120, "2 minutes ago"},
      {3599, "59 minutes ago"},
      {3600, "1 hour ago"},
      {3 * 3600 + 59, "3 hours ago"},
      {86399, "23 hours ago"},
      {86400, "1 day ago"},
      {5 * 86400 + 7, "5 days ago"},
      {std::time_t{400} * 86400, "400 days ago"},
      {-30, "0 seconds ago"},
  };
  const std::time_t now = 1778421600;
  // Each case subtracts its age from a fixed now, so the age of -30 puts then in the future and
  // checks that it is clamped to zero seconds.
  for (const auto& c : cases) {
    EXPECT_EQ(relative_age(now - c.age, now), c.text) << "age " << c.age;
  }
}

}  // namespace
}  // namespace zarn
