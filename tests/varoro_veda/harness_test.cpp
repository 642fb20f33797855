#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "report.h"

namespace varoro {
namespace {

std::atomic<int> running{0};
std::atomic<int> most_running{0};

// Holds until a second check runs alongside, or gives up after a while and says so.
void wait_for_company() {
  const int now = ++running;
  int seen = most_running.load();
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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  --running;
}

CheckEntry entry(std::string_view name, void (*run)()) {
  return CheckEntry{
      name, run, false, false, CheckKind::integration, std::source_location::current()};
}

const std::vector<CheckEntry>& fake_registry() {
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
  const int status = run_harness(arguments, checks, out, err);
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
  const std::vector<std::vector<std::string_view>> bad = {
      {"--test-threads"}, {"--test-threads", "0"}, {"--test-threads", "two"}, {"--format", "xml"},
      {"--skip"},         {"--junit-xml"},         {"--frobnicate"}};
  for (const auto& arguments : bad) {
    const HarnessRun result = run_suite(arguments);
    EXPECT_EQ(result.status, 2) << arguments[0];
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST(Selection, FiltersMatchSubstringsOrWholeNamesAndSkipsLeaveOut) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string listing;
  };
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
    arguments.insert(arguments.begin(), "--list");
    const HarnessRun result = run_suite(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.listing);
  }
}

TEST(RunHarness, ExitStatusFollowsTheSelectedChecks) {
  EXPECT_EQ(run_suite({"passes"}).status, 0);
  EXPECT_EQ(run_suite({"nothing_matches"}).status, 0);
  EXPECT_EQ(run_suite({"beta"}).status, 1);
  EXPECT_EQ(run_suite({}).status, 1);
}

TEST(RunHarness, AStoppedCheckLeavesTheOthersRunningAndReported) {
  for (const std::string_view threads : {"1", "4"}) {
    const HarnessRun result = run_suite({"--format", "json", "--test-threads", threads});
    const auto lines = events(result.out);
    ASSERT_EQ(lines.size(), 6u) << result.out;
    EXPECT_EQ(lines.front(), (nlohmann::json{{"event", "started"}, {"checks", 4}}));
    std::map<std::string, nlohmann::json> by_name;
    for (size_t i = 1; i < 5; ++i)
      by_name[lines[i]["name"]] = lines[i];
    EXPECT_EQ(by_name["alpha_passes"]["event"], "passed");
    EXPECT_EQ(by_name["gamma_passes"]["event"], "passed");
    EXPECT_EQ(by_name["beta_fails"]["event"], "failed");
    EXPECT_EQ(by_name["beta_fails"]["message"], "beta went wrong\nsecond line");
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
  const HarnessRun result = run_suite({"--test-threads", "1", "--skip", "delta"});
  EXPECT_NE(result.out.find("alpha_passes ... ok ("), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("beta_fails ... FAILED ("), std::string::npos);
  EXPECT_NE(result.out.find("\n---- beta_fails ----\nat tests/varoro_veda/harness_test.cpp:"),
            std::string::npos);
  EXPECT_NE(result.out.find("beta went wrong\nsecond line\n"), std::string::npos);
  EXPECT_TRUE(result.out.ends_with("\nsummary: 2 passed, 1 failed, 1 skipped\n")) << result.out;
  EXPECT_TRUE(run_suite({"alpha"}).out.ends_with("\nsummary: 1 passed, 0 failed, 3 skipped\n"));
}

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
  EXPECT_EQ(run_suite({"--junit-xml", "/nonexistent-dir/x.xml"}).status, 2);
}

TEST(XmlEscape, KeepsTheDocumentWellFormed) {
  EXPECT_EQ(xml_escape("<a href=\"x\">&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
  EXPECT_EQ(xml_escape("bell\x07 esc\x1B"), "bell\\x07 esc\\x1B");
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
  run_harness(arguments, fake_registry(), out, err, /*out_is_terminal=*/true);
  EXPECT_NE(out.str().find("alpha_passes ... \x1b[32mok\x1b[0m ("), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("beta_fails ... \x1b[31mFAILED\x1b[0m ("), std::string::npos);
  EXPECT_EQ(run_suite(arguments).out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace varoro
