/*
 * Lays out on-disk fixtures under a home: a project directory, a registry of three agents whose
 * last-active times are set back from a given instant, and a presence record per id holding a
 * ready marker and an info file. utc_timestamp renders the registry's instants with civil-date
 * arithmetic rather than the shared state gmtime uses. Each layout call passes its source location
 * down to the file helpers.
 */
#include "agent_fixtures.h"

#include <cstdio>

namespace varoro {

path project_dir(const path& home) {
  return home / "repo";
}

std::string utc_timestamp(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // Civil-date arithmetic rather than gmtime: checks run on several threads at once.
  const sys_seconds second = floor<seconds>(instant);
  // The instant is floored first to whole seconds and then to the day; the remainder gives the
  // time of day, so an instant 1.9 s past a midnight reads 00:00:01.
  const sys_days day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{second - day};
  char text[64];
  // 64 bytes hold every date a 32-bit year gives, so the text is never cut.
  (void)std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
  return text;
}

std::string three_agent_registry(std::chrono::system_clock::time_point now) {
  using std::chrono::days;
  using std::chrono::hours;
  // By recency, doyle (3 hours back) comes first, then todlando (1 day) and deployah (5 days);
  // doyle is also last_used.
  return R"({"version":2,"ids":[{"id":"deployah","last_active":")" + utc_timestamp(now - days(5)) +
         R"("},{"id":"doyle","last_active":")" + utc_timestamp(now - hours(3)) +
         R"("},{"id":"todlando","last_active":")" + utc_timestamp(now - days(1)) +
         R"("}],"last_used":"doyle"})";
}

void lay_out_registry(const path& home, std::string_view registry, std::source_location where) {
  const path settings = project_dir(home) / ".claude";
  make_directories(settings, where);
  write_file(settings / "LIVE_AGENT_IDS.json", registry, where);
}

void lay_out_presence(const path& home, std::string_view id, pid_t pid,
                      std::source_location where) {
  // The record is a directory named by the id; pid goes into the JSON unquoted, as a number.
  const path record = home / ".kiv/zarnery" / id;
  make_directories(record, where);
  write_file(record / "ready", "", where);
  write_file(
      record / "info.json",
      R"({"zarn_id":")" + std::string(id) +
          R"(","started":"2026-05-10T14:00:00Z","mode":"test","pid":)" + std::to_string(pid) +
          R"(,"session_id":"sess-1","state":"live","parent_pid":null,"parent_id":null,"agent_id":null,"cwd":null})",
      where);
}

}  // namespace varoro
