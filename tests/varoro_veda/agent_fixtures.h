// Fixtures of the agent picker: the project's agent-id registry and an agent's presence
// record, laid out in a sandbox home the way zarn finds them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <source_location>
#include <string>
#include <string_view>

#include "kit.h"

namespace varoro {

/// The project directory pick-spec runs in: `home`/repo.
path project_dir(const path& home);

/// The registry with one agent, doyle, last active 2026-05-10T14:00:00Z.
inline constexpr std::string_view kOneAgentRegistry =
    R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"})";

/// The registry with deployah, doyle and todlando, last active five days, three hours and
/// one day before `now`, listed in that order so that only sorting puts doyle first.
std::string three_agent_registry(std::chrono::system_clock::time_point now);

/// `instant` floored to the second, as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_timestamp(std::chrono::system_clock::time_point instant);

/// Writes `registry` as the agent-id registry of the project in `home`, creating its
/// `.claude` directory with every missing parent.
void lay_out_registry(const path& home, std::string_view registry,
                      std::source_location where = std::source_location::current());

/// The presence record of `id` claiming process `pid`: its directory under the data home of
/// `home`, an empty `ready` and an `info.json` in the live state.
void lay_out_presence(const path& home, std::string_view id, pid_t pid,
                      std::source_location where = std::source_location::current());

}  // namespace varoro
