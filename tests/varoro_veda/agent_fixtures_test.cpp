/*
 * Tests the agent picker fixtures with GoogleTest: the pinned one-agent registry, the three-agent
 * registry built from one clock reading, timestamp formatting, and the files the two lay-out
 * helpers write into a sandbox home. Timestamps are read back with a separate sscanf parser and
 * registries with nlohmann::json, so no check reuses the code it tests. The last test blocks both
 * layouts with plain files and expects each helper's CheckFailure to carry the calling line, which
 * reaches the helper through its defaulted source_location.
 */
#include "agent_fixtures.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "check.h"

namespace varoro {
namespace {

using namespace std::chrono;

// Read back independently of utc_timestamp, so a formatting fault cannot cancel itself out.
sys_seconds parse_timestamp(const std::string& text) {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // consumed stays 0 when sscanf stops before reaching %n, so a partial match fails the byte count
  // below instead of reading an unset value.
  int consumed = 0;
  // The field count and the bytes consumed are checked below, and the widths bound each value.
  // NOLINTNEXTLINE(cert-err34-c)
  const int fields = std::sscanf(text.c_str(), "%4d-%2u-%2uT%2d:%2d:%2dZ%n", &year, &month, &day,
                                 &hour, &minute, &second, &consumed);
  // All three must hold together: six fields matched, %n reached just past the trailing Z at byte
  // 20, and nothing after it, so "2026-03-01T02:00:00Z" passes while a text with a fraction or
  // without the Z fails.
  EXPECT_EQ(fields, 6) << text;
  EXPECT_EQ(consumed, 20) << text;
  EXPECT_EQ(text.size(), 20u) << text;
  // The time of day is added to the day's midnight, giving whole seconds since the epoch that the
  // tests compare by subtraction.
  return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
         hours{hour} + minutes{minute} + seconds{second};
}

// Collects each entry's last_active in the order the registry lists them; at() throws on a missing
// key, which fails the test instead of yielding a default.
std::vector<std::string> last_active_times(const std::string& registry) {
  const nlohmann::json parsed = nlohmann::json::parse(registry);
  std::vector<std::string> times;
  for (const auto& entry : parsed.at("ids")) {
    times.push_back(entry.at("last_active").get<std::string>());
  }
  return times;
}

// Returns the source line carried by the CheckFailure that step throws, or -1 when step returns
// normally; any other exception passes through to the test.
int line_of_failure(auto step) {
  try {
    step();
  } catch (const CheckFailure& failure) {
    return static_cast<int>(failure.where().line());
  }
  return -1;
}

TEST(OneAgentRegistry, IsPinnedByteForByte) {
  EXPECT_EQ(
      kOneAgentRegistry,
      R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"})");
  EXPECT_EQ(kOneAgentRegistry.size(), 93u);
}

TEST(ThreeAgentRegistry, CountsBackAcrossTheMonthEndFromOneReading) {
  // now is 2026-03-01 02:00:00.750. The 750 ms is dropped, and going back three hours, one day and
  // five days crosses into February, which 2026 ends on the 28th: 23:00 on the 28th, 02:00 on the
  // 28th and 02:00 on the 24th.
  const system_clock::time_point now = sys_days{2026y / March / 1} + hours{2} + milliseconds{750};
  const std::string registry = three_agent_registry(now);
  EXPECT_EQ(registry,
            R"({"version":2,"ids":[{"id":"deployah","last_active":"2026-02-24T02:00:00Z"},)"
            R"({"id":"doyle","last_active":"2026-02-28T23:00:00Z"},)"
            R"({"id":"todlando","last_active":"2026-02-28T02:00:00Z"}],"last_used":"doyle"})");
  EXPECT_EQ(registry.size(), 203u);
}

TEST(ThreeAgentRegistry, KeepsTheSameDistancesWhateverTheReading) {
  // The readings cross different boundaries: a leap-year March, a year start with almost a whole
  // second of fraction, a single microsecond, and the live clock.
  const system_clock::time_point readings[] = {
      sys_days{2024y / March / 1} + hours{1},
      sys_days{2027y / January / 1} + hours{2} + nanoseconds{999'999'999},
      sys_days{2026y / May / 10} + hours{14} + minutes{3} + seconds{7} + microseconds{1},
      system_clock::now(),
  };
  for (const system_clock::time_point now : readings) {
    const std::string registry = three_agent_registry(now);
    const std::vector<std::string> times = last_active_times(registry);
    ASSERT_EQ(times.size(), 3u) << registry;
    const sys_seconds deployah = parse_timestamp(times[0]);
    const sys_seconds doyle = parse_timestamp(times[1]);
    const sys_seconds todlando = parse_timestamp(times[2]);
    // doyle is three hours back and todlando one day back, so they are 21 hours apart; deployah is
    // five days back, four days before todlando.
    EXPECT_EQ(doyle - todlando, hours{21}) << registry;
    EXPECT_EQ(todlando - deployah, days{4}) << registry;
    // floor, not rounding: the 999'999'999 ns reading must lose its fraction rather than carry
    // into the next second.
    EXPECT_EQ(doyle, floor<seconds>(now) - hours{3}) << registry;
    // Every timestamp has the fixed 20-byte form, so the registry's length is the same for every
    // reading.
    EXPECT_EQ(registry.size(), 203u) << registry;
  }
}

TEST(UtcTimestamp, DropsTheFractionAndEndsWithZ) {
  struct Case {
    system_clock::time_point instant;
    std::string_view expected;
  };
  // The case before the epoch checks flooring toward negative infinity: -500 ms gives 23:59:59 on
  // the previous day, not the midnight that truncation toward zero would give.
  const Case cases[] = {
      {sys_days{2026y / March / 1} + hours{2} + milliseconds{750}, "2026-03-01T02:00:00Z"},
      {sys_days{2024y / February / 29} + hours{23} + minutes{59} + seconds{59} +
           nanoseconds{999'999'999},
       "2024-02-29T23:59:59Z"},
      {sys_days{2000y / January / 1}, "2000-01-01T00:00:00Z"},
      {sys_days{1970y / January / 1} - milliseconds{500}, "1969-12-31T23:59:59Z"},
      {sys_days{2026y / December / 31} + hours{9} + minutes{5} + seconds{3} + microseconds{1},
       "2026-12-31T09:05:03Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utc_timestamp(c.instant), c.expected);
}

TEST(LayOutRegistry, WritesUnderTheProjectAndLeavesTheHostSettingsAlone) {
  const Sandbox sandbox = make_sandbox();
  const path& home = sandbox.home();
  lay_out_registry(home, three_agent_registry(system_clock::now()));
  // Laid out again, shorter: the file must be truncated, not overwritten in place.
  lay_out_registry(home, kOneAgentRegistry);
  EXPECT_EQ(read_text_file(home / "repo/.claude/LIVE_AGENT_IDS.json"), kOneAgentRegistry);
  EXPECT_EQ(project_dir(home), home / "repo");
  // The sandbox's host settings under home/.claude must be unchanged. The loop below shows that
  // nothing was added beside settings.json, because the registry goes to repo/.claude.
  EXPECT_EQ(read_text_file(home / ".claude/settings.json"), host_settings_json(zarn_binary()));
  std::vector<path> host_files;
  for (const auto& entry : std::filesystem::directory_iterator(home / ".claude")) {
    host_files.push_back(entry.path().filename());
  }
  EXPECT_EQ(host_files, std::vector<path>{"settings.json"});
}

TEST(LayOutPresence, WritesAnEmptyReadyAndTheLiveRecordOfThisProcess) {
  const Sandbox sandbox = make_sandbox();
  lay_out_presence(sandbox.home(), "todlando", ::getpid());
  const path record = sandbox.home() / ".kiv/zarnery/todlando";
  // symlink_status rather than status, so a symlink named ready fails the check; ready must itself
  // be a regular file.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(record / "ready")));
  EXPECT_EQ(std::filesystem::file_size(record / "ready"), 0u);
  const std::string info = read_text_file(record / "info.json");
  EXPECT_EQ(info, R"({"zarn_id":"todlando","started":"2026-05-10T14:00:00Z","mode":"test","pid":)" +
                      std::to_string(::getpid()) +
                      R"(,"session_id":"sess-1","state":"live","parent_pid":null,)"
                      R"("parent_id":null,"agent_id":null,"cwd":null})");
  const nlohmann::json parsed = nlohmann::json::parse(info);
  // nlohmann stores a non-negative integer literal as unsigned, so this fails when the pid is
  // written quoted or negative.
  EXPECT_TRUE(parsed.at("pid").is_number_unsigned());
  EXPECT_EQ(parsed.at("pid").get<pid_t>(), ::getpid());
  for (const char* key : {"parent_pid", "parent_id", "agent_id", "cwd"}) {
    EXPECT_TRUE(parsed.at(key).is_null()) << key;
  }
}

TEST(AgentFixtures, StopAtTheCallingLineWhenTheLayoutIsBlocked) {
  const Sandbox sandbox = make_sandbox();
  // Plain files where the repo and .kiv directories belong make the directory creation in each
  // helper fail.
  write_file(sandbox.home() / "repo", "a file where the project should be");
  write_file(sandbox.home() / ".kiv", "a file where the data home should be");
  // clang-format off
  EXPECT_EQ(line_of_failure([&] { lay_out_registry(sandbox.home(), kOneAgentRegistry); }), __LINE__);
  EXPECT_EQ(line_of_failure([&] { lay_out_presence(sandbox.home(), "doyle", ::getpid()); }), __LINE__);
  // clang-format on
}

}  // namespace
}  // namespace varoro
