/*
 * Parses the command line and then carries out the request. Help goes to out with status 0, a
 * usage error goes to err with status 2, and a runnable line is dispatched by command to its
 * handler. Each handler takes all outside input from the Runtime: the streams, data home, working
 * directory, clock, process probe and sleeper. Any std::exception a handler throws, including
 * require_home's, becomes one "error: ..." line with status 1. Commands that take ids validate
 * them with id_error before reading or writing their contexts.
 */
#include "commands.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "ids.h"
#include "paths.h"
#include "pick_spec.h"
#include "psyches.h"
#include "registry.h"
#include "utc_time.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Only handlers that need the home call this, so pulse-wait runs without one. The throw is caught
// in run_zarn.
const fs::path& require_home(const Runtime& runtime) {
  if (!runtime.home) {
    throw std::runtime_error("cannot find the data home: neither KIV_HOME nor HOME is set");
  }
  return *runtime.home;
}

// Reports an id that is not plain and returns false, so callers can refuse it at once.
bool check_id(const std::string& id, const Runtime& runtime) {
  if (const auto error = id_error(id)) {
    runtime.err << "error: " << *error << '\n';
    return false;
  }
  return true;
}

int list_agents(const Invocation& invocation, const Runtime& runtime) {
  const fs::path& home = require_home(runtime);
  const bool all = invocation.options.contains("--all");
  // With --all, registry ids are merged in. std::unique drops only adjacent duplicates, so the
  // sort must come first. Without --all the ids stay in presence_ids order.
  std::vector<std::string> ids = presence_ids(home);
  std::map<std::string, std::time_t> last_active;
  if (all) {
    // The registry is read only for --all, so a broken registry fails that form alone.
    for (const RegistryEntry& entry : load_registry(registry_file(runtime.workdir))) {
      last_active[entry.id] = entry.last_active;
      ids.push_back(entry.id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  // The header is printed even for an empty list, so scripts can tell "none" from "no output".
  runtime.out << "AGENT STATE\n";
  bool listed = false;
  for (const std::string& id : ids) {
    // An id counts as live only if live_presence finds it under the probe. A record whose process
    // has gone is skipped without --all and shown offline with it.
    if (const auto presence = live_presence(home, id, runtime.running)) {
      runtime.out << id << ' ' << describe_live(*presence) << '\n';
    } else if (all) {
      runtime.out << id << " offline";
      // Ages come only from the registry, so an id known only from presence records prints a bare
      // "offline".
      if (const auto known = last_active.find(id); known != last_active.end()) {
        runtime.out << " (last active " << relative_age(known->second, runtime.now()) << ")";
      }
      runtime.out << '\n';
    } else {
      continue;
    }
    listed = true;
  }
  if (!listed) {
    // Written to err so that stdout holds only the header.
    runtime.err << (all ? "No live agents known.\n"
                        : "No online live agents. Pass --all to include offline.\n");
  }
  return kExitOk;
}

int list_psyche_ids(const Runtime& runtime) {
  const auto ids = list_psyches(require_home(runtime));
  if (ids.empty()) {
    runtime.err << "No psyche agents.\n";
  }
  for (const std::string& id : ids) {
    runtime.out << id << '\n';
  }
  return kExitOk;
}

int save(const Invocation& invocation, const Runtime& runtime) {
  const std::string& id = invocation.args[0];
  if (!check_id(id, runtime)) {
    return kExitFailed;
  }
  // The confirmation goes to err, leaving stdout empty for scripts.
  const fs::path file = save_context(require_home(runtime), id, invocation.args[1], runtime.now());
  runtime.err << "Saved context for " << id << " to " << file.string() << '\n';
  return kExitOk;
}

int download(const Invocation& invocation, const Runtime& runtime) {
  const std::string& id = invocation.args[0];
  if (!check_id(id, runtime)) {
    return kExitFailed;
  }
  const auto context = load_context(require_home(runtime), id);
  if (!context) {
    runtime.err << "NO-CONTEXT:" << id << '\n';
    return kExitFailed;
  }
  runtime.out << *context;
  return kExitOk;
}

int clear(const Invocation& invocation, const Runtime& runtime) {
  const std::string& id = invocation.args[0];
  if (!check_id(id, runtime)) {
    return kExitFailed;
  }
  // Clearing a context that does not exist still exits 0.
  if (clear_context(require_home(runtime), id)) {
    runtime.err << "Cleared context for " << id << '\n';
  } else {
    runtime.err << "No context for " << id << "; nothing to clear\n";
  }
  return kExitOk;
}

int fork(const Invocation& invocation, const Runtime& runtime) {
  const std::string& source = invocation.args[0];
  const std::string& target = invocation.args[1];
  // Only the source is checked here. The target is judged by fork_context, and its error text is
  // computed again for the kInvalidTarget message.
  if (const auto error = id_error(source)) {
    runtime.err << "INVALID_SRC: " << *error << '\n';
    return kExitFailed;
  }
  switch (fork_context(require_home(runtime), source, target)) {
    case ForkResult::kForked:
      runtime.err << "Forked context of " << source << " into " << target << '\n';
      return kExitOk;
    case ForkResult::kNoSource:
      runtime.err << "NO_CONTEXT:" << source << '\n';
      return kExitFailed;
    case ForkResult::kInvalidTarget:
      runtime.err << "INVALID_NEW: " << id_error(target).value_or("") << '\n';
      return kExitFailed;
    case ForkResult::kTargetExists:
      runtime.err << "error: " << target
                  << " already has a context; remove it first with 'zarn live clear-psyche "
                  << target << "'\n";
      return kExitFailed;
  }
  // Reached only if the result holds a value outside the listed enumerators.
  return kExitFailed;
}

int pick(const Invocation& invocation, const Runtime& runtime) {
  const PickSources sources{registry_file(runtime.workdir), require_home(runtime), runtime.now(),
                            runtime.running};
  const auto resolve = invocation.options.find("--resolve");
  // With --resolve, the raw option value goes to resolve_pick; without it, pick_spec lists the
  // offer.
  const nlohmann::ordered_json doc = resolve == invocation.options.end()
                                         ? pick_spec(sources)
                                         : resolve_pick(sources, resolve->second);
  // Ids in a refusal are user bytes that may not be UTF-8; replace rather than fail.
  runtime.out << doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return kExitOk;
}

int run(const Invocation& invocation, const Runtime& runtime) {
  switch (invocation.command) {
    case Command::kList:
      return list_agents(invocation, runtime);
    case Command::kListPsyches:
      return list_psyche_ids(runtime);
    case Command::kContextSave:
      return save(invocation, runtime);
    case Command::kPsycheDownload:
      return download(invocation, runtime);
    case Command::kClearPsyche:
      return clear(invocation, runtime);
    case Command::kFork:
      return fork(invocation, runtime);
    case Command::kPulseWait:
      // The parser has already checked that the period is at least kMinPulsePeriod.
      runtime.sleep(invocation.period);
      return kExitOk;
    case Command::kPickSpec:
      return pick(invocation, runtime);
  }
  return kExitFailed;
}

}  // namespace

int run_zarn(const std::vector<std::string>& args, const Runtime& runtime) {
  const ParsedLine parsed = parse_command_line(args);
  switch (parsed.kind) {
    case ParsedLine::Kind::kHelp:
      runtime.out << parsed.text;
      return kExitOk;
    case ParsedLine::Kind::kUsageError:
      runtime.err << parsed.text;
      return kExitUsage;
    case ParsedLine::Kind::kRun:
      break;
  }
  // Only running is guarded. Parsing reports its problems as kUsageError, never by throwing here.
  try {
    return run(parsed.invocation, runtime);
  } catch (const std::exception& e) {
    runtime.err << "error: " << e.what() << '\n';
    return kExitFailed;
  }
}

}  // namespace zarn
