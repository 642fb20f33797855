#ifndef ZARN_PICK_SPEC_H_
#define ZARN_PICK_SPEC_H_

#include <ctime>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "presence.h"

namespace zarn {

/// Where the agent picker looks, and the clock and process probe it trusts.
struct PickSources {
  std::filesystem::path registry;  // the agent-id registry file
  std::filesystem::path home;      // the data home holding presence records
  std::time_t now;
  ProcessProbe running;
};

/// The picker's choice, one of:
///   {"kind":"prompt-new","options":[three starters],"body_addendum":...} no agent is known;
///   {"kind":"all-live","options":[{"label":"Fork <id>",...}]} every known agent is live;
///   {"kind":"auto","id":...} the only known agent is offline;
///   {"kind":"pick","options":[...],"body_addendum":...} otherwise, one option per agent,
///     most recently active first.
/// Throws RegistryError or IoError when the registry cannot be used.
nlohmann::ordered_json pick_spec(const PickSources& sources);

/// {"kind":"resolve","id":<id>,"live":bool} for an id the registry knows, otherwise the same
/// with "error" explaining why in place of "live". An id that is not plain is refused
/// before anything is read. Throws RegistryError or IoError.
nlohmann::ordered_json resolve_pick(const PickSources& sources, std::string_view id);

}  // namespace zarn

#endif  // ZARN_PICK_SPEC_H_
