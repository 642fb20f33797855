/*
 * Runs the built suite binary as a child process with JSON output and turns its line-by-line
 * events into a SuiteRun keyed by check name. The fault program is reached through environment
 * variables that name it and a script file of rules. run_against writes the rules into a sandbox
 * for a single run. Scratch instead keeps its own temporary directory, so that leftover files and
 * lingering processes can be inspected before its destructor kills them and removes the tree.
 * expect_faults runs the suite once per Fault and compares the named check's outcome, the list of
 * failed checks and the exit status.
 */
#include "proof.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kit.h"
#include "platform.h"
#include "process.h"

namespace varoro::proof {

// Caller arguments follow "--format json". Every stdout line must be a JSON event, because
// nlohmann::json::parse throws on any other line, including an empty one.
SuiteRun run_suite(std::vector<std::string> arguments,
                   std::vector<std::pair<std::string, std::string>> environment,
                   std::vector<std::string> removed) {
  ProcessOptions options;
  options.program = SUITE_BINARY;
  options.arguments = {"--format", "json"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment_changes = std::move(environment);
  options.environment_removals = std::move(removed);
  // A safety net only: a suite that hangs shows as a failed run rather than a stuck test.
  options.timeout = std::chrono::minutes(5);
  const ProcessResult result = run_process(options);

  SuiteRun run;
  // A run killed by a signal has no exit code, so exit_status becomes -1; a normal exit leaves
  // signal at 0.
  run.exit_status = result.exit_code.value_or(-1);
  run.signal = result.signal.value_or(0);
  run.stdout_text = result.stdout_bytes.view();
  run.stderr_text = result.stderr_bytes.view();
  std::istringstream lines(run.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json event = nlohmann::json::parse(line);
    run.events.push_back(event);
    // Only passed and failed events fill checks, and a later event for the same name overwrites an
    // earlier one; every other event is kept only in events.
    if (event["event"] == "passed")
      run.checks[event["name"]] = {true, ""};
    if (event["event"] == "failed")
      run.checks[event["name"]] = {false, event["message"]};
  }
  return run;
}

// No "--format json" is added, and the raw ProcessResult is returned. The removals keep the outer
// test runner's sharding, filter and XML output variables from reaching the child.
ProcessResult run_suite_as_given(std::vector<std::string> arguments,
                                 std::vector<std::pair<std::string, std::string>> environment) {
  ProcessOptions options;
  options.program = SUITE_BINARY;
  options.arguments = std::move(arguments);
  options.environment_changes = std::move(environment);
  options.environment_removals = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX",    "TEST_TOTAL_SHARDS",
                                  "TEST_SHARD_INDEX",   "TESTBRIDGE_TEST_ONLY", "XML_OUTPUT_FILE"};
  return run_process(options);
}

std::vector<std::pair<std::string, std::string>> fault_environment(const std::string& script) {
  return {{"ZARN_BINARY", FAULT_ZARN}, {"FAULT_ZARN_SCRIPT", script}};
}

SuiteRun run_against(const nlohmann::json& rules, std::vector<std::string> selection) {
  // The sandbox is destroyed when run_against returns, so the script only has to outlive this one
  // suite run.
  const Sandbox scratch = make_sandbox();
  const path script = scratch.home() / "fault_script.json";
  // The fault script is an object whose "rules" member holds the given rules.
  write_file(script, nlohmann::json{{"rules", rules}}.dump());
  return run_suite(std::move(selection), fault_environment(script.string()));
}

Scratch::Scratch(const nlohmann::json& rules) {
  home = make_unique_directory(std::filesystem::temp_directory_path(), "varoro_proof-");
  tmpdir = home / "tmp";
  script = home / "fault_script.json";
  make_directories(tmpdir);
  write_file(script, nlohmann::json{{"rules", rules}}.dump());
}

Scratch::~Scratch() {
  // Processes still carrying this scratch's script entry are killed before the tree they may still
  // be using is removed.
  for (const int pid : processes_left())
    end_process(pid);
  remove_tree(home);
}

std::vector<std::pair<std::string, std::string>> Scratch::environment() const {
  // The temporary directory as each system names it: TMPDIR, or on Windows TMP and TEMP.
  return {{"ZARN_BINARY", FAULT_ZARN},
          {"FAULT_ZARN_SCRIPT", script.string()},
          {"TMPDIR", tmpdir.string()},
          {"TMP", tmpdir.string()},
          {"TEMP", tmpdir.string()}};
}

std::vector<int> Scratch::processes_left() const {
  // The match is on the exact "NAME=value" entry. A process started under another Scratch carries
  // a different script path and is not counted.
  return processes_bearing("FAULT_ZARN_SCRIPT=" + script.string());
}

std::vector<std::string> entries_of(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

nlohmann::json rule(const std::vector<std::string>& arguments, nlohmann::json reply) {
  reply["args"] = arguments;
  return reply;
}

// A missing check gives "(not run)" and a passed one "(passed)". Otherwise the stop message is
// returned, which is the empty string if the failure carried none.
std::string outcome(const SuiteRun& run, std::string_view check) {
  const auto found = run.checks.find(check);
  if (found == run.checks.end())
    return "(not run)";
  return found->second.passed ? "(passed)" : found->second.message;
}

// The names come in the map's sorted order.
std::vector<std::string> failed_checks(const SuiteRun& run) {
  std::vector<std::string> failed;
  for (const auto& [name, check] : run.checks) {
    if (!check.passed)
      failed.push_back(name);
  }
  return failed;
}

}  // namespace varoro::proof

namespace varoro::proof {

void expect_faults(const std::vector<Fault>& faults, const std::vector<std::string>& selection) {
  for (const Fault& fault : faults) {
    const SuiteRun run = run_against(fault.rules, selection);
    EXPECT_EQ(outcome(run, fault.check), fault.message) << fault.what;
    // A fault expected to pass must leave no failed check; otherwise exactly the named check
    // fails, and the exit status must then be 1 rather than 0.
    const std::vector<std::string> expected_failed = fault.message == "(passed)"
                                                         ? std::vector<std::string>{}
                                                         : std::vector<std::string>{fault.check};
    EXPECT_EQ(failed_checks(run), expected_failed) << fault.what << "\n" << run.stdout_text;
    EXPECT_EQ(run.exit_status, expected_failed.empty() ? 0 : 1) << fault.what;
  }
}

}  // namespace varoro::proof
