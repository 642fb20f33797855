// Drives the built suite as its users do and reads its JSON report, so that each check can
// be seen to fail with its exact message against a deliberately faulty program.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process.h"

namespace varoro::proof {

/// How one check ended in a suite run.
struct CheckOutcome {
  bool passed = false;
  std::string message;
};

/// One finished run of the suite.
struct SuiteRun {
  int exit_status = -1;
  /// The signal the suite died of; 0 when it exited.
  int signal = 0;
  std::map<std::string, CheckOutcome, std::less<>> checks;
  /// Every JSON event the suite printed, in order.
  std::vector<nlohmann::json> events;
  std::string stdout_text;
  std::string stderr_text;
};

/// Runs the suite with `arguments` as given and extra `environment`, the CI sharding and
/// filter variables left out.
ProcessResult run_suite_as_given(std::vector<std::string> arguments,
                                 std::vector<std::pair<std::string, std::string>> environment = {});

/// Runs the suite with `arguments` (after `--format json`), extra `environment`, and the
/// `removed` variables left out.
SuiteRun run_suite(std::vector<std::string> arguments,
                   std::vector<std::pair<std::string, std::string>> environment = {},
                   std::vector<std::string> removed = {});

/// Runs the suite against fault_zarn scripted with `rules` (see fault_zarn.cpp): the checks
/// `selection` picks (filters and --skip, as the suite takes them), all when it is empty.
SuiteRun run_against(const nlohmann::json& rules, std::vector<std::string> selection = {});

/// The environment that points the suite at fault_zarn scripted by `script`.
std::vector<std::pair<std::string, std::string>> fault_environment(const std::string& script);

/// One rule for fault_zarn: the arguments after the program name it answers, and its reply.
nlohmann::json rule(const std::vector<std::string>& arguments, nlohmann::json reply);

/// A scratch directory with a fault script; the suite runs with TMPDIR pointing into it, so
/// that whatever it leaves behind can be counted.
struct Scratch {
  explicit Scratch(const nlohmann::json& rules);
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();

  /// ZARN_BINARY, FAULT_ZARN_SCRIPT and TMPDIR for a suite run.
  std::vector<std::pair<std::string, std::string>> environment() const;
  /// Every process started under this scratch's suite runs that is still running; ending the
  /// scratch kills them.
  std::vector<int> processes_left() const;

  std::filesystem::path home;
  std::filesystem::path tmpdir;
  std::filesystem::path script;
};

/// The names in `directory`.
std::vector<std::string> entries_of(const std::filesystem::path& directory);

/// The processes (ours to see) whose environment holds `entry` exactly.
std::vector<int> processes_bearing(std::string_view entry);

/// Ends the process `pid` at once.
void end_process(int pid);

/// The system's description of a failed start of `program`, which is not there (nor is its
/// directory, when it names one).
std::string missing_program_error(const std::string& program);

/// The system's description of a failed start of a file that is no program (a script without
/// its execute permission, or on Windows without an executable format).
std::string not_a_program_error();

/// `check`'s stop message in `run`, or "(passed)" / "(not run)".
std::string outcome(const SuiteRun& run, std::string_view check);

/// The names of the checks that failed in `run`.
std::vector<std::string> failed_checks(const SuiteRun& run);

}  // namespace varoro::proof

namespace varoro::proof {

/// A faulty behaviour and the exact message its check must stop with.
struct Fault {
  std::string what;
  nlohmann::json rules;  // fault_zarn rules
  std::string check;
  std::string message;  // "(passed)" where the difference must go unnoticed
};

/// Runs the suite once per fault, over the checks `selection` picks: the named check ends as
/// expected and no other check fails.
void expect_faults(const std::vector<Fault>& faults,
                   const std::vector<std::string>& selection = {});

}  // namespace varoro::proof
