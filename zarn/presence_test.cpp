/*
 * Tests live_presence, describe_live and presence_ids on records written under a temporary home at
 * zarnery/doyle. fake_probe treats every pid except kStoppedPid as running, so a refused record is
 * refused only for its own content, and no real process is consulted.
 */
#include "presence.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// The one pid the fake probe reports as stopped; the "process not running" case names it.
constexpr pid_t kStoppedPid = 4243;

// Every other pid counts as running, so a record refused here is refused for its own flaws.
bool fake_probe(pid_t pid) {
  return pid != kStoppedPid;
}

// Builds a full record, including fields live_presence ignores. pid and state are spliced in as
// raw JSON, so a string state must be passed with its quotes.
std::string info(const std::string& pid, const std::string& state = "\"live\"") {
  return R"({"zarn_id":"doyle","started":"2026-05-10T14:00:00Z","mode":"test","pid":)" + pid +
         R"(,"session_id":"sess-1","state":)" + state + "}";
}

TEST(LivePresence, ReadsAWellFormedRecordOfARunningProcess) {
  const testing::TempDir home;
  testing::write_text(home.path() / "zarnery/doyle/ready", "");
  testing::write_text(home.path() / "zarnery/doyle/info.json", info("4242"));
  const auto presence = live_presence(home.path(), "doyle", fake_probe);
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->pid, 4242);
  EXPECT_EQ(presence->started, "2026-05-10T14:00:00Z");
  EXPECT_EQ(describe_live(*presence), "live (pid 4242, since 2026-05-10T14:00:00Z)");
  // An empty start time drops the ", since" clause entirely.
  EXPECT_EQ(describe_live({7, ""}), "live (pid 7)");
}

TEST(LivePresence, CountsEveryFlawedRecordAsNotLive) {
  // Each case flaws one thing in an otherwise live record. The two oversized pids are 2^32 + 4242
  // and 2^64 + 4242: dropping their high bits would leave 4242, a pid the probe accepts, so these
  // cases rely on record_pid rejecting the value outright. The first of them is above the 32-bit
  // limit; the second is beyond unsigned 64-bit, so the parser cannot store it as an unsigned
  // integer and record_pid rejects it by type.
  const struct {
    const char* name;
    bool ready;        // whether a regular "ready" file is written
    const char* info;  // nullptr: no info.json
  } cases[] = {
      {"no ready file", false, R"({"state":"live","pid":4242})"},
      {"no info.json", true, nullptr},
      {"empty info.json", true, ""},
      {"garbage info.json", true, "{\"state\":\"live\",\"pid\":42"},
      {"info.json not an object", true, "[4242]"},
      {"state offline", true, R"({"state":"offline","pid":4242})"},
      {"state missing", true, R"({"pid":4242})"},
      {"state not a string", true, R"({"state":1,"pid":4242})"},
      {"pid missing", true, R"({"state":"live"})"},
      {"pid null", true, R"({"state":"live","pid":null})"},
      {"pid zero", true, R"({"state":"live","pid":0})"},
      {"pid negative", true, R"({"state":"live","pid":-4242})"},
      {"pid a string", true, R"({"state":"live","pid":"4242"})"},
      {"pid a float", true, R"({"state":"live","pid":4242.0})"},
      {"pid beyond pid_t", true, R"({"state":"live","pid":4294971538})"},
      {"pid beyond uint64", true, R"({"state":"live","pid":18446744073709555858})"},
      {"process not running", true, R"({"state":"live","pid":4243})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir home;
    const fs::path dir = home.path() / "zarnery/doyle";
    // The folder is created even when no file is written, so each case fails because of its flaw
    // and not because the folder is missing.
    fs::create_directories(dir);
    if (c.ready) {
      testing::write_text(dir / "ready", "");
    }
    if (c.info != nullptr) {
      testing::write_text(dir / "info.json", c.info);
    }
    // An empty or truncated info.json parses to a discarded value, which is not an object, so it
    // is refused like any other garble.
    EXPECT_FALSE(live_presence(home.path(), "doyle", fake_probe));
  }
}

TEST(LivePresence, RequiresReadyToBeARegularFile) {
  const testing::TempDir home;
  // A folder named "ready" does not count; live_presence demands a regular file.
  fs::create_directories(home.path() / "zarnery/doyle/ready");
  testing::write_text(home.path() / "zarnery/doyle/info.json", info("4242"));
  EXPECT_FALSE(live_presence(home.path(), "doyle", fake_probe));
}

TEST(PresenceIds, ListsRecordFoldersNamedByPlainIdsSorted) {
  const testing::TempDir home;
  // With no zarnery folder yet, the list is simply empty.
  EXPECT_TRUE(presence_ids(home.path()).empty());
  for (const char* dir : {"zeta", "alpha", ".hidden", "a..b"}) {
    fs::create_directories(home.path() / "zarnery" / dir);
  }
  testing::write_text(home.path() / "zarnery/stray-file", "");
  // ".hidden" and "a..b" fail id_error, and "stray-file" is not a folder, so only the two plain
  // folder names remain, sorted.
  EXPECT_EQ(presence_ids(home.path()), (std::vector<std::string>{"alpha", "zeta"}));
}

}  // namespace
}  // namespace zarn
