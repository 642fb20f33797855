/*
 * Builds the JSON that drives choosing an agent. pick_spec loads the registry entries of a working
 * directory and pairs each with its presence record when it is live. By "kind" it returns one of
 * four documents: prompt-new with starter ids when nothing is registered, all-live offering a fork
 * of each agent, auto for a single agent that is not live, or pick listing every agent newest
 * first. resolve_pick checks a typed id and reports whether it is registered and live, putting any
 * refusal in "error" rather than throwing. ordered_json keeps keys in the order they are set.
 */
#include "pick_spec.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ids.h"
#include "registry.h"
#include "utc_time.h"

namespace zarn {

using nlohmann::ordered_json;

namespace {

struct Agent {
  RegistryEntry entry;
  std::optional<Presence> presence;  // set when live
};

ordered_json option(std::string label, std::string description) {
  ordered_json item;
  item["label"] = std::move(label);
  item["description"] = std::move(description);
  return item;
}

ordered_json prompt_new() {
  ordered_json doc;
  doc["kind"] = "prompt-new";
  doc["options"] = {
      option("repo-bug-handler", "Triage and fix bugs reported against this repository"),
      option("feature-builder", "Build new features from plan to tested code"),
      option("docs-keeper", "Keep the documentation true to the code"),
  };
  doc["body_addendum"] =
      "No agent ids are registered here yet. Pick a starter id or type your own; it is "
      "remembered for next time.";
  return doc;
}

ordered_json all_live(const std::vector<Agent>& agents) {
  ordered_json options = ordered_json::array();
  for (const Agent& agent : agents) {
    // Only called when every agent is live, so each has its presence record.
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
    options.push_back(option("Fork " + agent.entry.id, describe_live(*agent.presence)));
  }
  ordered_json doc;
  doc["kind"] = "all-live";
  doc["options"] = std::move(options);
  return doc;
}

ordered_json auto_pick(const Agent& agent, std::time_t now) {
  ordered_json doc;
  doc["kind"] = "auto";
  doc["id"] = agent.entry.id;
  doc["last_active"] = format_utc(agent.entry.last_active);
  doc["description"] = relative_age(agent.entry.last_active, now);
  return doc;
}

ordered_json pick(const std::vector<Agent>& agents, std::time_t now) {
  ordered_json options = ordered_json::array();
  for (const Agent& agent : agents) {
    std::string age = relative_age(agent.entry.last_active, now);
    // A live agent stays on the list, marked, so every known id is shown and busy ones stand out.
    options.push_back(
        option(agent.entry.id,
               agent.presence ? describe_live(*agent.presence) + ", last active " + age : age));
  }
  ordered_json doc;
  doc["kind"] = "pick";
  doc["options"] = std::move(options);
  doc["body_addendum"] = "Pick an agent id to resume, or type a new id to start a fresh agent.";
  return doc;
}

}  // namespace

ordered_json pick_spec(const PickSources& sources) {
  std::vector<Agent> agents;
  // entry binds into the vector that load_registry returns, which lives for the whole loop, so the
  // entry can be moved from.
  for (RegistryEntry& entry : load_registry(sources.registry)) {
    auto presence = live_presence(sources.home, entry.id, sources.running);
    agents.push_back({std::move(entry), std::move(presence)});
  }
  if (agents.empty()) {
    return prompt_new();
  }
  // Most recently active first, with ties broken by id, so the order does not depend on the
  // registry's; e.g. "b" and "a" active at the same time list as "a" then "b".
  std::sort(agents.begin(), agents.end(), [](const Agent& a, const Agent& b) {
    if (a.entry.last_active != b.entry.last_active) {
      return a.entry.last_active > b.entry.last_active;
    }
    return a.entry.id < b.entry.id;
  });
  const bool every_live = std::all_of(agents.begin(), agents.end(),
                                      [](const Agent& a) { return a.presence.has_value(); });
  // Checked before the single-agent case, so one live agent gives all-live with a fork option
  // rather than auto.
  if (every_live) {
    return all_live(agents);
  }
  if (agents.size() == 1) {
    return auto_pick(agents.front(), sources.now);
  }
  return pick(agents, sources.now);
}

ordered_json resolve_pick(const PickSources& sources, std::string_view id) {
  ordered_json doc;
  doc["kind"] = "resolve";
  doc["id"] = std::string(id);
  // A malformed id is reported before the registry is read and before live_presence sees it.
  if (auto error = id_error(id)) {
    doc["error"] = std::move(*error);
    return doc;
  }
  const auto entries = load_registry(sources.registry);
  // Ids are compared exactly, so any difference in case makes a different id.
  const bool known = std::any_of(entries.begin(), entries.end(),
                                 [id](const RegistryEntry& e) { return e.id == id; });
  if (!known) {
    // The message names the registry file that was searched.
    doc["error"] =
        "unknown id '" + std::string(id) + "': it is not in " + sources.registry.string();
    return doc;
  }
  doc["live"] = live_presence(sources.home, id, sources.running).has_value();
  return doc;
}

}  // namespace zarn
