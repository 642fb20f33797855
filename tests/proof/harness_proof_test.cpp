// What the harness adds around the checks, seen from outside as CI sees it: time limits,
// interrupts, kept sandboxes, re-recorded golden files, shards and CI's own variables.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kit.h"
#include "process.h"
#include "proof.h"
#include "xml_lint.h"

namespace varoro::proof {
namespace {

// The program prints `partial` and then sleeps a minute. With a one-second limit, the outcome must
// name the command and quote the stdout captured before the kill.
TEST(TimeLimit, EndsTheProgramKeepsItsOutputAndNamesTheCommand) {
  const Scratch scratch(nlohmann::json::array(
      {rule({"live", "list"}, {{"stdout", "partial"}, {"sleep_ms", 60'000}})}));
  const SuiteRun run =
      run_suite({"--timeout", "1", "--exact", "golden_list_empty"}, scratch.environment());
  EXPECT_EQ(outcome(run, "golden_list_empty"), std::string("timed out after 1 s: ") + FAULT_ZARN +
                                                   " live list\nstdout: partial\nstderr: ");
  // An empty tmpdir shows the timed-out check's sandbox was removed along with its program.
  EXPECT_EQ(entries_of(scratch.tmpdir), std::vector<std::string>{});
}

// Runs the suite in the background until the fault program says it has started, then
// sends it `signals`, one after the other.
SuiteRun interrupt_run(const Scratch& scratch, std::vector<std::string> arguments,
                       const std::vector<int>& signals) {
  ProcessOptions options;
  options.program = SUITE_BINARY;
  options.arguments = {"--format", "json"};
  // JSON format goes first so that every stdout line is one event, parsed after the run; the
  // caller's arguments follow.
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment_changes = scratch.environment();
  ProcessResult result;
  // `run_process` blocks until the suite exits, so it runs on its own thread. `result` and
  // `options` are captured by reference, so neither may be read or destroyed before the join.
  std::thread suite([&] { result = run_process(options); });
  const path marker = scratch.home / "suite.pid";
  // The marker exists before the fault program has written the pid into it: wait for the pid.
  // The cap is only against a suite that never starts its program; an instrumented build on a
  // busy machine can take minutes to get there.
  std::string pid;
  // Polls every 10 ms, at most 30,000 times, which is about five minutes. The stream read leaves
  // `pid` empty while the file is missing or not yet written.
  for (int i = 0; i < 30'000 && pid.empty(); ++i) {
    std::ifstream(marker) >> pid;
    if (pid.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The pid is the fault program's `$PPID` as the rule writes it, so the signals reach its parent,
  // not the program. They go one after another with no pause. If no pid appeared, none is sent and
  // the join waits however long the suite runs.
  for (const int signal : signals) {
    if (!pid.empty())
      ::kill(std::stoi(pid), signal);
  }
  suite.join();
  SuiteRun run;
  // A suite killed by a signal has no exit code, so the status becomes -1 and `signal` holds the
  // signal number; a normal exit leaves `signal` at 0.
  run.exit_status = result.exit_code.value_or(-1);
  run.signal = result.signal.value_or(0);
  // Every stdout line is parsed as JSON; a line that is not JSON makes `parse` throw and ends the
  // test.
  std::istringstream lines{std::string(result.stdout_bytes.view())};
  for (std::string line; std::getline(lines, line);)
    run.events.push_back(nlohmann::json::parse(line));
  return run;
}

// `first` is the signal the suite must die of, even when a second one arrives during shutdown, and
// `name` is the text expected in `interrupted_by`.
TEST(Interrupt, EndsRunningProgramsRemovesSandboxesReportsWhatFinishedAndDiesOfTheSignal) {
  struct Case {
    std::string what;
    std::vector<int> signals;
    std::vector<std::string> arguments;
    int first;
    std::string name;
  };
  const Case cases[] = {
      {"Ctrl-C", {SIGINT}, {}, SIGINT, "SIGINT"},
      {"kill", {SIGTERM}, {}, SIGTERM, "SIGTERM"},
      {"the terminal closed", {SIGHUP}, {}, SIGHUP, "SIGHUP"},
      {"a second signal during shutdown", {SIGINT, SIGTERM}, {}, SIGINT, "SIGINT"},
      {"failed checks' sandboxes kept", {SIGINT}, {"--keep-sandboxes"}, SIGINT, "SIGINT"},
  };
  for (const Case& c : cases) {
    // The Scratch starts with no rules, and its script is rewritten below because the rule's write
    // target is built from `scratch.home`.
    Scratch scratch(nlohmann::json::array({}));
    // The fifth check in registry order hangs; with one thread, four have finished by then.
    write_file(
        scratch.script,
        nlohmann::json{{"rules", nlohmann::json::array({rule(
                                     {"live", "list"},
                                     {{"write", {{scratch.home.string() + "/suite.pid", "$PPID"}}},
                                      {"sleep_ms", 600'000}})})}}
            .dump());
    const path junit = scratch.home / "report.xml";
    // One thread fixes the order of the checks, so exactly four finish before the one that hangs.
    std::vector<std::string> arguments = {"--test-threads", "1", "--junit-xml", junit.string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const SuiteRun run = interrupt_run(scratch, arguments, c.signals);
    // A shell sees the death by the signal, as it would from any other program.
    EXPECT_EQ(run.signal, c.first) << c.what;
    EXPECT_EQ(run.exit_status, -1) << c.what;
    ASSERT_FALSE(run.events.empty()) << c.what;
    const nlohmann::json& finished = run.events.back();
    EXPECT_EQ(finished["event"], "finished") << c.what;
    // The totals add up: 4 passed plus 11 not finished is the 15 tests of the report, and the
    // hanging check is one of the 11.
    EXPECT_EQ(finished["passed"], 4) << c.what;
    EXPECT_EQ(finished["failed"], 0) << c.what;
    EXPECT_EQ(finished["interrupted_by"], c.name) << c.what;
    EXPECT_EQ(finished["not_finished"], 11) << c.what;
    // The tmpdir is empty even with `--keep-sandboxes`, because that option keeps only failed
    // checks' sandboxes and none failed.
    EXPECT_EQ(entries_of(scratch.tmpdir), std::vector<std::string>{}) << c.what;
    // The JUnit report is whole: the checks that finished, the rest skipped as interrupted.
    ASSERT_EQ(xml_problems(junit), "") << c.what;
    EXPECT_EQ(xpath_text(junit, "string(/testsuite/@tests)"), "15") << c.what;
    EXPECT_EQ(xpath_text(junit, "string(/testsuite/@failures)"), "0") << c.what;
    EXPECT_EQ(xpath_text(junit, "string(/testsuite/@skipped)"), "11") << c.what;
    EXPECT_EQ(xpath_text(junit, "count(//skipped[@message='interrupted'])"), "11") << c.what;
  }
}

// `head` exits after the first line, so the suite's later writes meet a closed pipe. Even so, the
// suite's own status must be 0, and the report must hold all 15 checks with no failures and leave
// no sandbox behind.
TEST(BrokenPipe, AReaderThatLeavesEarlyEndsNeitherTheRunNorItsCleanUp) {
  const Scratch scratch(nlohmann::json::array({}));
  const path junit = scratch.home / "report.xml";
  ProcessOptions options;
  options.program = "/bin/bash";
  // `varoro_veda | head -1`, as a user types it, ending with the suite's own exit status.
  const std::string pipeline = "\"$0\" \"$@\" | head -n 1 >/dev/null; exit ${PIPESTATUS[0]}";
  options.arguments = {"-c", pipeline, SUITE_BINARY, "--format", "json"};
  options.arguments.insert(options.arguments.end(), {"--junit-xml", junit.string()});
  options.environment_changes = scratch.environment();
  const ProcessResult result = run_process(options);
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes.view();
  ASSERT_EQ(xml_problems(junit), "");
  EXPECT_EQ(xpath_text(junit, "string(/testsuite/@tests)"), "15");
  EXPECT_EQ(xpath_text(junit, "string(/testsuite/@failures)"), "0");
  EXPECT_EQ(entries_of(scratch.tmpdir), std::vector<std::string>{});
}

// The one rule makes `live foobar` exit 1, so only golden_unknown_cmd fails. Its sandbox is the
// single entry left in tmpdir, still holding `.claude/settings.json`, and the reproduce line
// points HOME, USERPROFILE and KIV_HOME into it.
TEST(KeepSandboxes, KeepsOnlyFailedChecksHomesAndGivesALineThatReproducesTheRun) {
  const Scratch scratch(nlohmann::json::array({rule({"live", "foobar"}, {{"exit", 1}})}));
  const SuiteRun run = run_suite({"--keep-sandboxes"}, scratch.environment());
  nlohmann::json failed;
  for (const nlohmann::json& event : run.events) {
    if (event["event"] == "failed")
      failed = event;
  }
  ASSERT_EQ(failed["name"], "golden_unknown_cmd");
  ASSERT_EQ(failed["sandboxes"].size(), 1u);
  const path kept = failed["sandboxes"][0].get<std::string>();
  EXPECT_EQ(kept.parent_path(), scratch.tmpdir);
  EXPECT_EQ(entries_of(scratch.tmpdir), std::vector<std::string>{kept.filename().string()});
  EXPECT_TRUE(path_exists(kept / ".claude/settings.json"));
  EXPECT_EQ(failed["reproduce"],
            "cd " + std::filesystem::current_path().string() + " && env HOME=" + kept.string() +
                " USERPROFILE=" + kept.string() + " KIV_HOME=" + kept.string() + "/.kiv " +
                FAULT_ZARN + " live foobar");
  // `--keep-sandboxes` left this directory in place, so the test removes it itself.
  remove_tree(kept);
}

// Bless compares values, not bytes. Only the two files whose content differs are rewritten and
// listed, while `+2` stays byte for byte as written.
TEST(Bless, RewritesOnlyGoldenFilesThatDifferAndListsThem) {
  const Sandbox scratch = make_sandbox();
  const path golden = scratch.home() / "golden";
  std::filesystem::copy(golden_dir(), golden);
  write_file(golden / "list_empty.stdout", "old header\n");
  write_file(golden / "context_save.exitcode", "7\n");
  write_file(golden / "pulse_wait_too_short.exitcode", "+2");  // the same value, written otherwise
  // CI is named in the third argument because `--bless` is refused while CI is set, as the next
  // test shows.
  const SuiteRun run = run_suite({"--bless", "--golden-dir", golden.string()}, {}, {"CI"});
  EXPECT_EQ(run.exit_status, 0) << run.stdout_text << run.stderr_text;
  EXPECT_EQ(read_text_file(golden / "list_empty.stdout"), read_golden_stdout("list_empty"));
  EXPECT_EQ(read_text_file(golden / "context_save.exitcode"), "0\n");
  EXPECT_EQ(read_text_file(golden / "pulse_wait_too_short.exitcode"), "+2");
  std::vector<std::string> blessed;
  for (const nlohmann::json& event : run.events) {
    // Only some events carry a `blessed` array; the default empty array makes every other event
    // add nothing.
    for (const auto& file : event.value("blessed", nlohmann::json::array()))
      blessed.push_back(file);
  }
  // Sorting makes the comparison independent of the order in which events name the files.
  std::sort(blessed.begin(), blessed.end());
  EXPECT_EQ(blessed, (std::vector<std::string>{(golden / "context_save.exitcode").string(),
                                               (golden / "list_empty.stdout").string()}));
  for (const auto& [name, check] : run.checks)
    EXPECT_TRUE(name.starts_with("golden_")) << name;
  // Under `--bless` every check run is a golden check, eight in all.
  EXPECT_EQ(run.checks.size(), 8u);
}

// The refusal is a usage error: status 2, one line on stderr, and nothing on stdout.
TEST(Bless, IsRefusedUnderCi) {
  const SuiteRun run = run_suite({"--bless"}, {{"CI", "true"}});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.stderr_text,
            "varoro_veda: --bless rewrites golden files and is refused when CI is set\n");
  EXPECT_EQ(run.stdout_text, "");
}

// Returns the suite's `--list` output, one name per line. The shard and filter variables are
// removed so that a sharded or filtered parent run cannot change what the child lists.
std::vector<std::string> listed(std::vector<std::string> arguments,
                                std::vector<std::pair<std::string, std::string>> environment = {}) {
  ProcessOptions options;
  options.program = SUITE_BINARY;
  options.arguments = std::move(arguments);
  options.arguments.emplace_back("--list");
  options.environment_changes = std::move(environment);
  options.environment_removals = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "TEST_TOTAL_SHARDS",
                                  "TEST_SHARD_INDEX", "TESTBRIDGE_TEST_ONLY"};
  const ProcessResult result = run_process(options);
  std::vector<std::string> names;
  std::istringstream lines{std::string(result.stdout_bytes.view())};
  for (std::string line; std::getline(lines, line);)
    names.push_back(line);
  return names;
}

// Each shard listed twice must give the same names, so shards are stable. Joined and sorted, the
// three must equal the full listing, which also proves them disjoint, since a name in two shards
// would lengthen the join.
TEST(Shards, AreStableDisjointAndTogetherCoverTheSelection) {
  const std::vector<std::string> all = listed({"golden"});
  std::vector<std::string> together;
  for (const std::string shard : {"0/3", "1/3", "2/3"}) {
    const std::vector<std::string> part = listed({"golden", "--shard", shard});
    EXPECT_EQ(part, listed({"golden", "--shard", shard}));
    together.insert(together.end(), part.begin(), part.end());
  }
  std::sort(together.begin(), together.end());
  EXPECT_EQ(together, all);
  // `GTEST_TOTAL_SHARDS=3` with index 1 must select what `--shard 1/3` selects, so the flag is
  // read as index/total; the TEST_ pair maps the same way.
  EXPECT_EQ(listed({}, {{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "1"}}),
            listed({"--shard", "1/3"}));
  EXPECT_EQ(listed({}, {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0"}}),
            listed({"--shard", "0/2"}));
}

// With one shard of index 0, the suite must create the shard status file, write JUnit XML to
// `XML_OUTPUT_FILE`, and run only the check named in `TESTBRIDGE_TEST_ONLY`.
TEST(CiVariables, ShardStatusFileReportFileAndFilterAreHonoured) {
  const Sandbox scratch = make_sandbox();
  const path status = scratch.home() / "shard_status";
  const path report = scratch.home() / "report.xml";
  const SuiteRun run = run_suite({}, {{"TEST_TOTAL_SHARDS", "1"},
                                      {"TEST_SHARD_INDEX", "0"},
                                      {"TEST_SHARD_STATUS_FILE", status.string()},
                                      {"XML_OUTPUT_FILE", report.string()},
                                      {"TESTBRIDGE_TEST_ONLY", "golden_context_save"}});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(path_exists(status));
  EXPECT_EQ(run.checks.size(), 1u);
  EXPECT_NE(read_text_file(report).find("name=\"golden_context_save\""), std::string::npos);
}

// The bad inputs are an index equal to the total (3/3), no total, non-numbers, a negative timeout
// and a timeout with no value. Each must give status 2 and exactly one newline on stderr. The
// environment pair is bounded the same way, so index 2 of 2 is refused.
TEST(UsageErrors, BadShardsAndTimeoutsAreOneLineWithStatusTwo) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--shard", "3/3"},
                                             {"--shard", "1"},
                                             {"--shard", "a/b"},
                                             {"--timeout", "-1"},
                                             {"--timeout"}}) {
    const SuiteRun run = run_suite(arguments);
    EXPECT_EQ(run.exit_status, 2) << arguments[0];
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
        << run.stderr_text;
  }
  EXPECT_EQ(run_suite({}, {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "2"}}).exit_status,
            2);
}

}  // namespace
}  // namespace varoro::proof
