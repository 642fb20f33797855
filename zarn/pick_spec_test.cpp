/*
 * Tests pick_spec and resolve_pick against a real registry file under work_ and presence records
 * under home_/zarnery/<id>, both in temporary folders. sources() bundles these paths with the
 * fixed clock kNow and the real process_running probe, so a record naming this test's own pid
 * counts as live and one naming pid 0 does not. Most checks compare whole dumped documents, so
 * both key order and option order are part of what is tested.
 */
#include "pick_spec.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "registry.h"
#include "test_support.h"

namespace zarn {
namespace {

// `text` as it stands inside a JSON string (a Windows path's backslashes escaped).
std::string json_content(const std::string& text) {
  // Dumping a JSON string gives it quoted and escaped; dropping the first and last characters
  // leaves exactly the escaped text that appears inside a dumped document.
  const std::string quoted = nlohmann::json(text).dump();
  return quoted.substr(1, quoted.size() - 2);
}

namespace fs = std::filesystem;

using testing::kNow;

class PickSpecTest : public ::testing::Test {
 protected:
  // Registers agents as (id, last_active) pairs.
  void register_agents(const std::vector<std::pair<std::string, std::string>>& agents) {
    std::string ids;
    for (const auto& [id, last_active] : agents) {
      // Each entry after the first gets a leading comma, so the id list stays valid JSON,
      // including when it is empty.
      ids.append(ids.empty() ? "" : ",").append(R"({"id":")").append(id);
      ids.append(R"(","last_active":")").append(last_active).append("\"}");
    }
    // The extra "version" key is ignored by parse_registry, which reads only "ids".
    testing::write_text(registry(), R"({"version":2,"ids":[)" + ids + "]}");
  }

  // Writes a live presence record for `id` naming `pid`.
  void mark_live(const std::string& id, pid_t pid) {
    const fs::path dir = home_.path() / "zarnery" / id;
    testing::write_text(dir / "ready", "");
    // live_presence needs both "state":"live" and a positive pid that the probe accepts; "started"
    // feeds the "since" part of describe_live.
    testing::write_text(dir / "info.json", R"({"zarn_id":")" + id +
                                               R"(","started":"2026-05-10T13:00:00Z","pid":)" +
                                               std::to_string(pid) + R"(,"state":"live"})");
  }

  fs::path registry() const { return work_.path() / ".claude/LIVE_AGENT_IDS.json"; }

  // Uses the real probe rather than a fake one, so whether an agent is live depends on its pid
  // naming a running process.
  PickSources sources() const { return {registry(), home_.path(), kNow, process_running}; }

  std::string pick() const { return pick_spec(sources()).dump(); }
  std::string resolve(std::string_view id) const { return resolve_pick(sources(), id).dump(); }

  testing::TempDir work_;
  testing::TempDir home_;
  // This process's pid as text, as it appears inside describe_live output for records written by
  // mark_live(…, ::getpid()).
  const std::string self_ = std::to_string(::getpid());
};

TEST_F(PickSpecTest, OffersStartersWhenNoAgentIsKnown) {
  // A missing registry file and a file with an empty id list both load as no entries, so both must
  // yield the same starters.
  for (const bool file_exists : {false, true}) {
    if (file_exists) {
      register_agents({});
    }
    const auto doc = pick_spec(sources());
    EXPECT_EQ(doc["kind"], "prompt-new");
    ASSERT_EQ(doc["options"].size(), 3u);
    // Only the first starter's label is pinned; the other two are checked only for being present,
    // described and distinct.
    EXPECT_EQ(doc["options"][0]["label"], "repo-bug-handler");
    std::set<std::string> labels;
    for (const auto& option : doc["options"]) {
      EXPECT_TRUE(option["description"].is_string());
      labels.insert(option["label"].get<std::string>());
    }
    EXPECT_EQ(labels.size(), 3u);
    EXPECT_TRUE(doc["body_addendum"].is_string());
  }
}

TEST_F(PickSpecTest, OffersForksWhenEveryAgentIsLive) {
  register_agents({{"doyle", "2026-05-10T14:00:00Z"}, {"deployah", "2026-05-05T11:00:00Z"}});
  mark_live("doyle", ::getpid());
  mark_live("deployah", ::getpid());
  // Both records share the same start time and pid, so both options carry the same description.
  const std::string live = "live (pid " + self_ + ", since 2026-05-10T13:00:00Z)";
  EXPECT_EQ(pick(), R"({"kind":"all-live","options":[)"
                    R"({"label":"Fork doyle","description":")" +
                        live +
                        R"("},)"
                        R"({"label":"Fork deployah","description":")" +
                        live + R"("}]})");
}

TEST_F(PickSpecTest, PicksTheOnlyAgentAutomaticallyWhenItIsOffline) {
  register_agents({{"doyle", "2026-05-10T11:00:00Z"}});
  // last_active is three hours before kNow, which gives the age text; "auto" also carries the raw
  // last_active string.
  EXPECT_EQ(pick(), R"({"kind":"auto","id":"doyle","last_active":"2026-05-10T11:00:00Z",)"
                    R"("description":"3 hours ago"})");
  // Once the only agent is live it is no longer picked automatically; it is offered as a fork
  // instead.
  mark_live("doyle", ::getpid());
  EXPECT_EQ(pick_spec(sources())["kind"], "all-live");
}

// The expected order shows several rules. "future" is dated after kNow, so it sorts first and its
// age shows as "0 seconds ago". "ada" and "zed" tie on time and are ordered by id, even though
// "zed" was registered first. "busy" is live but still listed, with its live text and its age
// joined by ", last active". "old" is five days back.
TEST_F(PickSpecTest, ListsEveryAgentMostRecentFirstWithAges) {
  register_agents({{"old", "2026-05-05T14:00:00Z"},
                   {"zed", "2026-05-10T13:59:00Z"},
                   {"ada", "2026-05-10T13:59:00Z"},
                   {"future", "2026-06-01T00:00:00Z"},
                   {"busy", "2026-05-10T13:00:00Z"}});
  // Because other agents are offline, a live agent does not switch the kind to "all-live"; it
  // stays "pick".
  mark_live("busy", ::getpid());
  // A record whose pid names no process leaves its agent offline.
  mark_live("old", 0);
  const auto doc = pick_spec(sources());
  EXPECT_EQ(doc["kind"], "pick");
  EXPECT_TRUE(doc["body_addendum"].is_string());
  const std::string busy = "live (pid " + self_ + ", since 2026-05-10T13:00:00Z)";
  EXPECT_EQ(doc["options"].dump(), R"([{"label":"future","description":"0 seconds ago"},)"
                                   R"({"label":"ada","description":"1 minute ago"},)"
                                   R"({"label":"zed","description":"1 minute ago"},)"
                                   R"({"label":"busy","description":")" +
                                       busy +
                                       R"(, last active 1 hour ago"},)"
                                       R"({"label":"old","description":"5 days ago"}])");
}

TEST_F(PickSpecTest, ResolvesKnownIdsAndExplainsOthers) {
  register_agents({{"doyle", "2026-05-10T14:00:00Z"}, {"deployah", "2026-05-05T11:00:00Z"}});
  mark_live("doyle", ::getpid());
  EXPECT_EQ(resolve("doyle"), R"({"kind":"resolve","id":"doyle","live":true})");
  EXPECT_EQ(resolve("deployah"), R"({"kind":"resolve","id":"deployah","live":false})");
  EXPECT_EQ(resolve("stranger"),
            R"({"kind":"resolve","id":"stranger","error":"unknown id 'stranger': it is not in )" +
                json_content(registry().string()) + "\"}");
  // A traversal-shaped id is refused with an "invalid id" error in place of "live", and never
  // becomes a presence or registry lookup.
  const auto refused = resolve_pick(sources(), "../etc/passwd");
  EXPECT_FALSE(refused.contains("live"));
  // rfind with start 0 can only match at position 0, so this is a prefix check on the message.
  EXPECT_EQ(refused["error"].get<std::string>().rfind("invalid id '../etc/passwd': ", 0), 0u);
}

TEST_F(PickSpecTest, RefusesABrokenRegistryButNotBeforeJudgingTheResolvedId) {
  // The registry itself holds an id that is not plain, so parse_registry refuses the whole file.
  testing::write_text(registry(), R"({"ids":[{"id":"a/b","last_active":"2026-05-10T14:00:00Z"}]})");
  EXPECT_THROW(pick_spec(sources()), RegistryError);
  // A plain id makes resolve_pick read the registry, so the registry's fault surfaces as a throw.
  EXPECT_THROW(resolve_pick(sources(), "doyle"), RegistryError);
  // An id that is not plain is refused before the registry is read, so this returns an error
  // document instead of throwing.
  EXPECT_TRUE(resolve_pick(sources(), "a/b").contains("error"));
}

}  // namespace
}  // namespace zarn
