#ifndef ZARN_CLI_H_
#define ZARN_CLI_H_

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

enum class Command {
  kList,
  kListPsyches,
  kContextSave,
  kPsycheDownload,
  kClearPsyche,
  kFork,
  kPulseWait,
  kPickSpec,
};

inline constexpr std::chrono::seconds kMinPulsePeriod{60};

/// A well-formed `zarn live <COMMAND>` request.
struct Invocation {
  Command command = Command::kList;
  std::vector<std::string> args;                    // positional arguments, all present
  std::map<std::string_view, std::string> options;  // given options by name; flags map to ""
  std::chrono::seconds period{0};                   // pulse-wait's period, already checked
};

/// What the command line asks for.
struct ParsedLine {
  enum class Kind { kRun, kHelp, kUsageError };
  Kind kind = Kind::kRun;
  Invocation invocation;  // for kRun
  std::string text;       // for kHelp the help, for kUsageError the whole error message
};

/// Reads the arguments that follow the program name.
ParsedLine parse_command_line(const std::vector<std::string>& args);

}  // namespace zarn

#endif  // ZARN_CLI_H_
