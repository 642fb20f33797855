#ifndef ZARN_COMMANDS_H_
#define ZARN_COMMANDS_H_

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "presence.h"

namespace zarn {

/// Everything a command touches outside its arguments, so tests can supply their own.
struct Runtime {
  std::ostream& out;
  std::ostream& err;
  std::optional<std::filesystem::path> home;  // nullopt when no data home can be found
  std::filesystem::path workdir;              // holds the registry; empty for the current one
  std::function<std::time_t()> now;
  ProcessProbe running;
  std::function<void(std::chrono::seconds)> sleep;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

/// Runs the `zarn` command line `args` (without the program name) and returns the exit
/// status: kExitOk, kExitFailed for a refusal or failure, kExitUsage for a malformed line.
int run_zarn(const std::vector<std::string>& args, const Runtime& runtime);

}  // namespace zarn

#endif  // ZARN_COMMANDS_H_
