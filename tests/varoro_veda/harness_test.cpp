/*
 * Tests the harness end to end through run_cli against small in-memory registries. Coverage
 * includes option errors, selection and listing, and exit status. It also covers the JSON, pretty
 * and JUnit reports, concurrency, repeats with flaky tallies, fail-fast, shuffling, the
 * last-failed record, durations, and reporters or streams that fail. Checks are plain functions
 * that pass, call stop, throw, or count their calls in shared atomics. Tests using those atomics
 * reset them first, and they run on one thread whenever the order of calls decides the result.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "context.h"
#include "harness.h"
#include "kit.h"
#include "report.h"
#include "xml_lint.h"

namespace varoro {
namespace {

// Shared by wait_for_company and count_running across all checks of a run. Tests reset
// most_running before each run that reads it.
std::atomic<int> running{0};
std::atomic<int> most_running{0};

// Holds until a second check runs alongside, or gives up after a while and says so.
void wait_for_company() {
  // Raises most_running to the current count, then waits up to 2000 × 5 ms = 10 s for a peak of 2.
  // A lone worker therefore still finishes, only slowly.
  const int now = ++running;
  int seen = most_running.load();
  // On failure compare_exchange_weak reloads `seen`, so the loop retries until most_running is at
  // least `now`. It never lowers the value.
  while (seen < now && !most_running.compare_exchange_weak(seen, now)) {
  }
  for (int i = 0; i < 2000 && most_running.load() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  --running;
}

// Counts itself among the running checks for a moment.
void count_running() {
  const int now = ++running;
  int seen = most_running.load();
  while (seen < now && !most_running.compare_exchange_weak(seen, now)) {
  }
  // The 20 ms sleep gives checks that did run together time to be counted as overlapping.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  --running;
}

CheckEntry entry(std::string_view name, void (*run)()) {
  // current() as an argument here records this line. Every fake check therefore reports
  // harness_test.cpp as its file, which the location tests rely on.
  return CheckEntry{
      name, run, false, false, CheckKind::integration, std::source_location::current()};
}

const std::vector<CheckEntry>& fake_registry() {
  // Two checks pass, one stops with a two-line message, and one throws a standard exception. A
  // full run therefore gives 2 passed and 2 failed. The vector is static, so pointers to its
  // entries stay valid across runs.
  static const std::vector<CheckEntry> checks = {
      entry("alpha_passes", [] {}),
      entry("beta_fails", [] { stop("beta went wrong\nsecond line"); }),
      entry("gamma_passes", [] {}),
      entry("delta_throws", [] { throw std::runtime_error("surprise"); }),
  };
  return checks;
}

struct HarnessRun {
  int status;
  std::string out;
  std::string err;
};

HarnessRun run_suite(std::vector<std::string_view> arguments,
                     const std::vector<CheckEntry>& checks = fake_registry()) {
  std::ostringstream out;
  std::ostringstream err;
  // Both streams are captured in memory, so tests compare exact text and line counts.
  const int status = run_cli(arguments, checks, out, err);
  return {status, out.str(), err.str()};
}

std::vector<nlohmann::json> events(const std::string& out) {
  std::vector<nlohmann::json> parsed;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    parsed.push_back(nlohmann::json::parse(line));
  return parsed;
}

TEST(ParseOptions, RejectsWhatItCannotUseWithOneLine) {
  // Each case must give status 2, exactly one line on stderr, and nothing on stdout. Values just
  // past the limits are included: "18446744073709551616" is UINT64_MAX + 1, and "17179869184G" is
  // 2^64 bytes.
  const std::vector<std::vector<std::string_view>> bad = {{"--test-threads"},
                                                          {"--test-threads", "0"},
                                                          {"--test-threads", "two"},
                                                          {"--format", "xml"},
                                                          {"--skip"},
                                                          {"--junit-xml"},
                                                          {"--frobnicate"},
                                                          {"--repeat", "0"},
                                                          {"--repeat"},
                                                          {"--seed", "-1"},
                                                          {"--seed", "x"},
                                                          {"--durations"},
                                                          {"--durations", "1.5"},
                                                          {"--max-output"},
                                                          {"--max-output", "1T"},
                                                          {"--max-output", "-1"},
                                                          {"--max-output", "K"},
                                                          {"--max-output", "1KB"},
                                                          {"--max-output", "18446744073709551616"},
                                                          {"--max-output", "17179869184G"}};
  for (const auto& arguments : bad) {
    const HarnessRun result = run_suite(arguments);
    EXPECT_EQ(result.status, 2) << arguments[0];
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST(ParseOptions, MaxOutputIsAByteCountWithBinarySuffixes) {
  // With no arguments the limit is 1 GiB.
  EXPECT_EQ(parse_options({}).options.settings.max_output, uint64_t{1} << 30);
  // The last two cases are the largest values accepted, without and with a suffix.
  const std::pair<std::string_view, uint64_t> cases[] = {
      {"0", 0},
      {"1000", 1000},
      {"4K", 4096},
      {"3M", 3 << 20},
      {"2G", uint64_t{2} << 30},
      {"18446744073709551615", UINT64_MAX},
      {"17179869183G", uint64_t{17179869183} << 30},
  };
  for (const auto& [text, bytes] : cases) {
    const std::string_view arguments[] = {"--max-output", text};
    const ParsedOptions parsed = parse_options(arguments);
    EXPECT_EQ(parsed.error, "") << text;
    EXPECT_EQ(parsed.options.settings.max_output, bytes) << text;
  }
}

TEST(Selection, FiltersMatchSubstringsOrWholeNamesAndSkipsLeaveOut) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string listing;
  };
  // "--exact alpha" lists nothing because no name equals "alpha". In "-- --list" the second
  // "--list" is a filter, and no name contains it.
  const Case cases[] = {
      {{}, "alpha_passes\nbeta_fails\ngamma_passes\ndelta_throws\n"},
      {{"passes"}, "alpha_passes\ngamma_passes\n"},
      {{"beta", "delta"}, "beta_fails\ndelta_throws\n"},
      {{"--exact", "alpha"}, ""},
      {{"--exact", "alpha_passes"}, "alpha_passes\n"},
      {{"--skip", "alpha", "--skip", "fails"}, "gamma_passes\ndelta_throws\n"},
      {{"--", "--list"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> arguments = c.arguments;
    // "--list" is put in front of every case, so these runs only print the selection.
    arguments.insert(arguments.begin(), "--list");
    const HarnessRun result = run_suite(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.listing);
  }
}

TEST(RunHarness, ExitStatusFollowsTheSelectedChecks) {
  EXPECT_EQ(run_suite({"passes"}).status, 0);
  // A filter that matches nothing selects no checks, and no failure means status 0.
  EXPECT_EQ(run_suite({"nothing_matches"}).status, 0);
  EXPECT_EQ(run_suite({"beta"}).status, 1);
  EXPECT_EQ(run_suite({}).status, 1);
}

TEST(RunHarness, AStoppedCheckLeavesTheOthersRunningAndReported) {
  for (const std::string_view threads : {"1", "4"}) {
    // One and four workers must both give six events: started, the four checks in any order, and
    // finished. Results are keyed by name, so the order is not asserted.
    const HarnessRun result = run_suite({"--format", "json", "--test-threads", threads});
    const auto lines = events(result.out);
    ASSERT_EQ(lines.size(), 6u) << result.out;
    EXPECT_EQ(lines.front(), (nlohmann::json{{"event", "started"}, {"checks", 4}, {"rounds", 1}}));
    std::map<std::string, nlohmann::json> by_name;
    for (size_t i = 1; i < 5; ++i)
      by_name[lines[i]["name"]] = lines[i];
    EXPECT_EQ(by_name["alpha_passes"]["event"], "passed");
    EXPECT_EQ(by_name["gamma_passes"]["event"], "passed");
    EXPECT_EQ(by_name["beta_fails"]["event"], "failed");
    EXPECT_EQ(by_name["beta_fails"]["message"], "beta went wrong\nsecond line");
    // rfind with position 0 can only match at the start, so a result of 0 means the location
    // begins with this file's path.
    EXPECT_EQ(by_name["beta_fails"]["location"].get<std::string>().rfind(
                  "tests/varoro_veda/harness_test.cpp:", 0),
              0u);
    EXPECT_EQ(by_name["delta_throws"]["message"], "unexpected exception: surprise");
    const nlohmann::json& finished = lines.back();
    EXPECT_EQ(finished["event"], "finished");
    EXPECT_EQ(finished["passed"], 2);
    EXPECT_EQ(finished["failed"], 2);
    EXPECT_EQ(finished["filtered_out"], 0);
    EXPECT_TRUE(finished["seconds"].is_number());
  }
}

TEST(RunHarness, PrettyReportEndsWithFailuresInFullAndTheSummaryLine) {
  // With delta skipped, three checks run. The summary counts the filtered-out check as skipped.
  const HarnessRun result = run_suite({"--test-threads", "1", "--skip", "delta"});
  EXPECT_NE(result.out.find("alpha_passes ... ok ("), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("beta_fails ... FAILED ("), std::string::npos);
  EXPECT_NE(result.out.find("\n---- beta_fails ----\nat tests/varoro_veda/harness_test.cpp:"),
            std::string::npos);
  EXPECT_NE(result.out.find("beta went wrong\nsecond line\n"), std::string::npos);
  EXPECT_TRUE(result.out.ends_with("\nsummary: 2 passed, 1 failed, 1 skipped\n")) << result.out;
  EXPECT_TRUE(run_suite({"alpha"}).out.ends_with("\nsummary: 1 passed, 0 failed, 3 skipped\n"));
}

// With two threads both checks must overlap. With one thread the peak must stay at 1, even for
// three checks that each sleep 20 ms.
TEST(RunHarness, RunsChecksConcurrentlyOnlyWhenAskedTo) {
  const std::vector<CheckEntry> pair = {entry("one", wait_for_company),
                                        entry("two", wait_for_company)};
  most_running = 0;
  EXPECT_EQ(run_suite({"--test-threads", "2"}, pair).status, 0);
  EXPECT_EQ(most_running.load(), 2);
  most_running = 0;
  const std::vector<CheckEntry> three = {entry("one", count_running), entry("two", count_running),
                                         entry("three", count_running)};
  EXPECT_EQ(run_suite({"--test-threads", "1"}, three).status, 0);
  EXPECT_EQ(most_running.load(), 1);
}

TEST(RunHarness, WritesJunitXmlWithAFailureElementPerFailedCheck) {
  const std::string file = ::testing::TempDir() + "/varoro_junit.xml";
  EXPECT_EQ(run_suite({"--junit-xml", file, "--skip", "delta"}).status, 1);
  std::ifstream in(file);
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(xml.find("<testsuite name=\"varoro_veda\" tests=\"3\" failures=\"1\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("name=\"alpha_passes\""), std::string::npos);
  EXPECT_NE(
      xml.find(
          "<failure message=\"beta went wrong\" type=\"failure\">beta went wrong&#10;second line"),
      std::string::npos);
  // A JUnit path in a directory that does not exist is a usage error, status 2.
  EXPECT_EQ(run_suite({"--junit-xml", "/nonexistent-dir/x.xml"}).status, 2);
}

}  // namespace
}  // namespace varoro

namespace varoro {
namespace {

TEST(RunHarness, ColoursOutcomesOnlyOnATerminal) {
  if (std::getenv("NO_COLOR") != nullptr)
    GTEST_SKIP() << "NO_COLOR is set";
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string_view> arguments = {"--test-threads", "1", "--skip", "delta"};
  Surroundings terminal;
  terminal.out_is_terminal = true;
  run_cli(arguments, fake_registry(), out, err, terminal);
  // 32 and 31 are the ANSI SGR codes for green and red, each reset by 0 after the word.
  EXPECT_NE(out.str().find("alpha_passes ... \x1b[32mok\x1b[0m ("), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("beta_fails ... \x1b[31mFAILED\x1b[0m ("), std::string::npos);
  // Default Surroundings are not a terminal, so no escape byte appears at all.
  EXPECT_EQ(run_suite(arguments).out.find('\x1b'), std::string::npos);
}

TEST(RunHarness, RefusesTwoChecksOfOneNameBeforeDoingAnything) {
  // Duplicate names are refused with status 2 and no stdout, whether listing or running.
  const std::vector<CheckEntry> twice = {entry("same", [] {}), entry("same", [] {})};
  for (const std::vector<std::string_view>& arguments :
       std::vector<std::vector<std::string_view>>{{}, {"--list"}}) {
    const HarnessRun result = run_suite(arguments, twice);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("varoro_veda: two checks are named same, at "))
        << result.err;
  }
}

}  // namespace
}  // namespace varoro

namespace varoro {
namespace {

// The names of the check events in a JSON report, in the order they came.
std::vector<std::string> run_order(const std::string& out) {
  std::vector<std::string> names;
  for (const nlohmann::json& event : events(out)) {
    if (event.contains("name"))
      names.push_back(event["name"]);
  }
  return names;
}

// Shared by flips, fails_anew and fails_third_time. Each test resets it before the run.
std::atomic<int> calls{0};

// Passes on the calls 0 and 2 of every four, and fails on the others with one of two messages.
void flips() {
  // Post-increment, so the first call sees 0.
  const int call = calls++;
  if (call % 4 == 1)
    stop("late flip\nin detail");
  if (call % 4 == 3)
    stop("early flip");
}

// Passes on its first call and then fails with a new message every time.
void fails_anew() {
  const int call = calls++;
  if (call > 0)
    stop("failure number " + std::to_string(call));
}

// Fails on its third call only.
void fails_third_time() {
  if (++calls == 3)
    stop("third time");
}

TEST(Repeat, RunsTheSelectionInRoundsAndMarksEveryEventWithItsRound) {
  const HarnessRun result =
      run_suite({"--format", "json", "--repeat", "3", "--test-threads", "2", "passes"});
  EXPECT_EQ(result.status, 0);
  const auto lines = events(result.out);
  ASSERT_EQ(lines.size(), 8u) << result.out;
  EXPECT_EQ(lines.front()["rounds"], 3);
  std::map<std::string, std::vector<int>> rounds;
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    rounds[lines[i]["name"]].push_back(lines[i]["round"]);
  for (auto& [name, seen] : rounds) {
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3})) << name;
  }
  EXPECT_EQ(lines.back()["passed"], 6);
}

TEST(Repeat, NamesAFlakyCheckWithItsCountAndEachDistinctMessage) {
  const std::vector<CheckEntry> checks = {entry("flips", flips), entry("steady", [] {})};
  calls = 0;
  // On one thread, flips makes calls 0 to 7, one per round. It fails on calls 1 and 5 with "late
  // flip" and on 3 and 7 with "early flip": 4 of 8, first in round 2. Messages are listed in order
  // of first appearance. steady's 8 passes plus flips' 4 give 12 passed.
  const HarnessRun pretty = run_suite({"--repeat", "8", "--test-threads", "1"}, checks);
  EXPECT_EQ(pretty.status, 1);
  EXPECT_NE(pretty.out.find("\nflaky: flips failed 4 of 8\n  2x late flip\n  2x early flip\n"),
            std::string::npos)
      << pretty.out;
  // A check that never failed is not named flaky.
  EXPECT_EQ(pretty.out.find("flaky: steady"), std::string::npos);
  EXPECT_NE(pretty.out.find("\n---- flips (failed 4 of 8, first in round 2) ----\n"),
            std::string::npos);
  EXPECT_TRUE(pretty.out.ends_with("\nsummary: 12 passed, 4 failed\n")) << pretty.out;

  calls = 0;
  const HarnessRun json =
      run_suite({"--format", "json", "--repeat", "8", "--test-threads", "1"}, checks);
  // The JSON finished event lists each flaky check with its failure count and run count.
  EXPECT_EQ(events(json.out).back()["flaky"],
            (nlohmann::json::array({{{"name", "flips"}, {"failed", 4}, {"runs", 8}}})));
}

TEST(Repeat, KeepsAFewDistinctMessagesAndCountsTheRest) {
  const std::vector<CheckEntry> checks = {entry("fails_anew", fails_anew)};
  calls = 0;
  // Call 0 passes and calls 1 to 19 each fail with a new message: 19 of 20. The report is expected
  // to keep eight distinct messages and count the other 11 together.
  const HarnessRun result = run_suite({"--repeat", "20", "--test-threads", "1"}, checks);
  std::string expected = "\nflaky: fails_anew failed 19 of 20\n";
  for (int call = 1; call <= 8; ++call)
    expected += "  1x failure number " + std::to_string(call) + "\n";
  expected += "  11x with other messages\n";
  EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
}

TEST(FailFast, StartsNoCheckAfterTheFirstFailureAndCountsTheRestAsNotRun) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::vector<CheckEntry> checks;
    std::vector<std::string> order;
    int passed, failed, not_run;
  };
  const std::vector<CheckEntry> flaky = {entry("alpha_passes", [] {}),
                                         entry("fails_third_time", fails_third_time)};
  // In the repeat case only fails_third_time touches `calls`. Rounds 1 and 2 pass both checks, and
  // round 3 fails on the sixth run. That gives 5 passed and 1 failed, leaving 2 × 10 − 6 = 14 not
  // run.
  const Case cases[] = {
      {{},
       fake_registry(),
       {"alpha_passes", "beta_fails", "gamma_passes", "delta_throws"},
       2,
       2,
       0},
      {{"--fail-fast"}, fake_registry(), {"alpha_passes", "beta_fails"}, 1, 1, 2},
      // With a repeat: repeat until it fails.
      {{"--fail-fast", "--repeat", "10"},
       flaky,
       {"alpha_passes", "fails_third_time", "alpha_passes", "fails_third_time", "alpha_passes",
        "fails_third_time"},
       5,
       1,
       14},
  };
  for (const Case& c : cases) {
    calls = 0;
    // One worker makes the run order deterministic, so the exact order can be asserted.
    std::vector<std::string_view> arguments = {"--format", "json", "--test-threads", "1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const HarnessRun result = run_suite(arguments, c.checks);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(run_order(result.out), c.order);
    const nlohmann::json finished = events(result.out).back();
    EXPECT_EQ(finished["passed"], c.passed) << result.out;
    EXPECT_EQ(finished["failed"], c.failed);
    EXPECT_EQ(finished["not_run"], c.not_run);
  }
  const HarnessRun pretty = run_suite({"--fail-fast", "--test-threads", "1"});
  // The pretty summary adds a "not run" count only when some runs were not started.
  EXPECT_TRUE(pretty.out.ends_with("\nsummary: 1 passed, 1 failed, 2 not run\n")) << pretty.out;
}

const std::vector<CheckEntry>& six_checks() {
  // Static, so the pointers taken from it during a run stay valid.
  static const std::vector<CheckEntry> checks = {entry("a", [] {}), entry("b", [] {}),
                                                 entry("c", [] {}), entry("d", [] {}),
                                                 entry("e", [] {}), entry("f", [] {})};
  return checks;
}

std::vector<std::string> order_with(std::vector<std::string_view> arguments) {
  // JSON and one worker make run_order reflect the exact start order.
  arguments.insert(arguments.end(), {"--format", "json", "--test-threads", "1"});
  return run_order(run_suite(arguments, six_checks()).out);
}

TEST(Shuffle, DrawsTheOrderFromTheSeedAndTheSameSeedReplaysIt) {
  const std::vector<std::string> registry_order = {"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(order_with({}), registry_order);
  // A seed without --shuffle keeps registry order.
  EXPECT_EQ(order_with({"--seed", "1"}), registry_order);
  std::set<std::vector<std::string>> orders;
  for (const std::string_view seed : {"1", "2", "3", "4"}) {
    const std::vector<std::string> order = order_with({"--shuffle", "--seed", seed});
    // The same seed must replay the same order, and each order must be a permutation of all six
    // checks.
    EXPECT_EQ(order, order_with({"--shuffle", "--seed", seed}));
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, registry_order);
    orders.insert(order);
  }
  // Across four seeds at least two orders must differ.
  EXPECT_GT(orders.size(), 1u);

  const HarnessRun drawn =
      run_suite({"--format", "json", "--test-threads", "1", "--shuffle"}, six_checks());
  // Without --seed the drawn seed is reported in the started event, and replaying it must give the
  // same order.
  const nlohmann::json seed = events(drawn.out).front()["seed"];
  ASSERT_TRUE(seed.is_number_unsigned()) << drawn.out;
  const std::string seed_text = seed.dump();
  EXPECT_EQ(order_with({"--shuffle", "--seed", seed_text}), run_order(drawn.out));
  EXPECT_TRUE(run_suite({"--shuffle", "--seed", "7"})
                  .out.starts_with(
                      "running 4 checks, shuffled with seed 7 (replay: --shuffle --seed 7)\n"));
}

TEST(LastFailed, RunsWhatFailedLastTimeOrEverythingWhenNothingDid) {
  const Sandbox scratch = make_sandbox();
  Surroundings surroundings;
  // The record lives in a sandbox, so each test run starts without one.
  surroundings.failed_record = scratch.home() / "suite.last-failed";
  const auto run = [&](std::vector<std::string_view> arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_cli(arguments, fake_registry(), out, err, surroundings);
    return HarnessRun{status, out.str(), err.str()};
  };
  const std::string all = "alpha_passes\nbeta_fails\ngamma_passes\ndelta_throws\n";
  // With no record yet, --last-failed selects everything.
  EXPECT_EQ(run({"--list", "--last-failed"}).out, all);  // no record yet
  EXPECT_EQ(run({}).status, 1);
  // After the full run, only beta and delta are in the record. A plain --list ignores the record.
  EXPECT_EQ(run({"--list", "--last-failed"}).out, "beta_fails\ndelta_throws\n");
  EXPECT_EQ(run({"--list"}).out, all);
  const HarnessRun again = run({"--format", "json", "--last-failed"});
  EXPECT_EQ(run_order(again.out).size(), 2u);
  // The two checks left out by the record are counted as filtered out.
  EXPECT_EQ(events(again.out).back()["filtered_out"], 2);
  EXPECT_EQ(run({"passes"}).status, 0);
  // After a run where nothing failed, --last-failed selects everything again.
  EXPECT_EQ(run({"--list", "--last-failed"}).out, all);

  // A record that cannot be written (an installed suite) troubles only who asked for it.
  surroundings.failed_record = scratch.home() / "missing/suite.last-failed";
  // An unwritable record is silent unless --last-failed was asked for. In that case it costs
  // exactly one stderr line.
  EXPECT_EQ(run({"passes"}).err, "");
  const std::string said = run({"--last-failed", "passes"}).err;
  EXPECT_TRUE(said.starts_with("varoro_veda: cannot write ")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(Durations, ListsTheSlowestChecksJustBeforeTheSummaryLine) {
  const std::vector<CheckEntry> checks = {
      entry("quick", [] {}),
      entry("slow", [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }),
      entry("also_quick", [] {})};
  // The 200 ms sleep puts slow first. The regex accepts either quick check second, and the list
  // must come just before the summary line.
  const HarnessRun two = run_suite({"--durations", "2"}, checks);
  EXPECT_TRUE(std::regex_search(two.out, std::regex("\nslowest 2 checks:\n  0\\.[0-9]{3} s  slow\n"
                                                    "  0\\.[0-9]{3} s  (also_)?quick\n"
                                                    "\nsummary: 3 passed, 0 failed\n$")))
      << two.out;
  EXPECT_NE(run_suite({"--durations", "0"}, checks).out.find("\nslowest 3 checks:\n"),
            std::string::npos);
  // Without --durations nothing is listed.
  EXPECT_EQ(run_suite({}, checks).out.find("slowest"), std::string::npos);
}

// A reporter that fails as a full disk or an exhausted memory would.
class FailingReporter : public Reporter {
 public:
  void started(const RunStart&) override {}
  // Throws on every report, so each worker stops at the first run it finishes.
  void ended(const CheckResult&) override { throw std::bad_alloc(); }
  void finished(const RunSummary&) override {}
};

TEST(RunChecks, AnExceptionEscapingAWorkerStopsTheRunAndIsReturned) {
  std::vector<const CheckEntry*> selected;
  for (const CheckEntry& check : fake_registry())
    selected.push_back(&check);
  for (const size_t threads : {1, 3}) {
    FailingReporter reporter;
    // The plan has 4 checks, 5 rounds, no seed and no fail-fast: 20 runs. Each worker ends at its
    // first report, so at most `threads` runs start and the rest are not run.
    const RunSummary summary = run_checks({selected, 5, std::nullopt, false, threads}, reporter);
    EXPECT_EQ(summary.harness_error, "the harness failed: std::bad_alloc");
    EXPECT_GE(summary.not_run, 20u - threads);
  }
}

// An output stream that takes `room` bytes and then fails every write.
class FullStream : public std::streambuf {
 public:
  explicit FullStream(size_t room) : room_(room) {}

 protected:
  // With no buffer set, every character arrives here. Returning eof once the room is spent sets
  // badbit on the ostream.
  int_type overflow(int_type c) override {
    if (room_ == 0)
      return traits_type::eof();
    --room_;
    return c;
  }

 private:
  size_t room_;
};

TEST(RunHarness, AReportThatCannotBeWrittenIsSaidOnStderrAndTheJunitFileIsStillWritten) {
  const Sandbox scratch = make_sandbox();
  const path junit = scratch.home() / "report.xml";
  // Room 0 fails on the first byte and 40 fails partway through the report. badbit is made to
  // throw, so the failure surfaces inside the harness.
  for (const size_t room : {0, 40}) {
    FullStream full(room);
    std::ostream out(&full);
    out.exceptions(std::ios::badbit);
    std::ostringstream err;
    const std::string junit_text = junit.string();
    const std::vector<std::string_view> arguments = {"--junit-xml", junit_text};
    EXPECT_EQ(run_cli(arguments, fake_registry(), out, err), 1);
    const std::string said = err.str();
    // The harness failure must be a single stderr line with the harness prefix.
    EXPECT_TRUE(said.starts_with("varoro_veda: the harness failed: ")) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    if (xml_lint_missing().empty()) {
      // The JUnit file must still parse, but this is checked only when the XML lint tool is
      // available.
      EXPECT_EQ(xml_problems(junit), "");
    }
  }
}

struct JunitCase {
  std::string what;
  std::vector<std::string_view> arguments;
  // Kept as strings because xpath_text returns the XPath result as text.
  std::string tests, failures, skipped;
};

TEST(Junit, IsWellFormedAndCountedInEveryEnding) {
  if (!xml_lint_missing().empty())
    GTEST_SKIP() << xml_lint_missing();
  const Sandbox scratch = make_sandbox();
  const path file = scratch.home() / "report.xml";
  const std::string file_text = file.string();
  const JunitCase cases[] = {
      {"pass", {"passes"}, "2", "0", "0"},
      {"fail", {}, "4", "2", "0"},
      {"fail-fast", {"--fail-fast", "--test-threads", "1"}, "4", "1", "2"},
      {"repeat", {"--repeat", "3"}, "4", "2", "0"},
  };
  for (const JunitCase& c : cases) {
    std::vector<std::string_view> arguments = {"--junit-xml", file_text};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    run_suite(arguments);
    ASSERT_EQ(xml_problems(file), "") << c.what;
    EXPECT_EQ(xpath_text(file, "string(/testsuite/@tests)"), c.tests) << c.what;
    EXPECT_EQ(xpath_text(file, "count(/testsuite/testcase)"), c.tests) << c.what;
    EXPECT_EQ(xpath_text(file, "string(/testsuite/@failures)"), c.failures) << c.what;
    EXPECT_EQ(xpath_text(file, "count(//testcase/failure)"), c.failures) << c.what;
    EXPECT_EQ(xpath_text(file, "string(/testsuite/@skipped)"), c.skipped) << c.what;
    EXPECT_EQ(xpath_text(file, "count(//testcase/skipped)"), c.skipped) << c.what;
  }
  // The file now holds the repeat case, where beta failed in all three rounds. Its message is
  // prefixed with that count.
  EXPECT_EQ(xpath_text(file, "string(//testcase[@name='beta_fails']/failure/@message)"),
            "failed 3 of 3: beta went wrong");
}

TEST(Junit, CarriesEachCheckWithItsPlaceAndEveryByteOfAFailureVisibly) {
  if (!xml_lint_missing().empty())
    GTEST_SKIP() << xml_lint_missing();
  const Sandbox scratch = make_sandbox();
  const path file = scratch.home() / "report.xml";
  const std::vector<CheckEntry> checks = {
      entry("garbled",
            [] {
              current_check()->note_run("cd /w && zarn live 'a b'");
              // The message mixes a control byte, bytes the test calls invalid UTF-8, a
              // non-character, XML metacharacters, a newline and a tab. The expected text below
              // shows how each appears in the report.
              stop("bell\x07 not utf-8 \xFF\xFE non-character \xEF\xBF\xBE <&>\nsecond\tline");
            }),
      entry("fine", [] {})};
  const std::string file_text = file.string();
  const std::vector<std::string_view> arguments = {"--junit-xml", file_text};
  run_suite(arguments, checks);
  ASSERT_EQ(xml_problems(file), "");
  EXPECT_TRUE(
      std::regex_match(xpath_text(file, "string(/testsuite/@timestamp)"),
                       std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}")));
  EXPECT_NE(xpath_text(file, "string(/testsuite/@time)"), "");
  const std::string garbled = "//testcase[@name='garbled']";
  EXPECT_EQ(xpath_text(file, "string(" + garbled + "/@classname)"), "varoro_veda");
  EXPECT_EQ(xpath_text(file, "string(" + garbled + "/@file)"),
            "tests/varoro_veda/harness_test.cpp");
  EXPECT_NE(xpath_text(file, "string(" + garbled + "/@line)"), "");
  EXPECT_NE(xpath_text(file, "string(" + garbled + "/@time)"), "");
  const std::string first_line = "bell\\x07 not utf-8 \\xFF\\xFE non-character \\uFFFE <&>";
  // The message attribute holds only the first line, with the unprintable bytes written as visible
  // escapes. The element body keeps the real newline and tab and then the location.
  EXPECT_EQ(xpath_text(file, "string(" + garbled + "/failure/@message)"), first_line);
  EXPECT_TRUE(
      xpath_text(file, "string(" + garbled + "/failure)")
          .starts_with(first_line + "\nsecond\tline\nat tests/varoro_veda/harness_test.cpp:"));
  // The reproduce command noted by the check appears in system-out.
  EXPECT_EQ(xpath_text(file, "string(" + garbled + "/system-out)"),
            "reproduce: cd /w && zarn live 'a b'");
  // A passing check with nothing noted has no child elements.
  EXPECT_EQ(xpath_text(file, "count(//testcase[@name='fine']/*)"), "0");
}

}  // namespace
}  // namespace varoro
