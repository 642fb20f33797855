// Flaky checks and reports seen from outside: a check that fails at random under a repeat,
// and the TAP stream read by Perl's prove, as users and their CI read them.
#include <gtest/gtest.h>

#include <algorithm>

#include "kit.h"
#include "process.h"
#include "proof.h"

namespace varoro::proof {
namespace {

TEST(Repeat, AShuffledRepeatNamesTheCheckThatFailsAtRandomWithHowOftenItFailed) {
  const Sandbox scratch = make_sandbox();
  const path failures = scratch.home() / "failures";
  const path script = scratch.home() / "fault_script.json";
  // Half of the runs of `live list` fail, and each failure leaves a line behind to count.
  write_file(script,
             nlohmann::json{
                 {"rules",
                  nlohmann::json::array({rule(
                      {"live", "list"},
                      {{"chance", 0.5}, {"append", {{failures.string(), "x\n"}}}, {"exit", 3}})})}}
                 .dump());
  const ProcessResult run =
      run_suite_as_given({"--repeat", "50", "--shuffle", "--test-threads", "2", "golden_list"},
                         fault_environment(script.string()));
  const std::string out(run.stdout_bytes.view());
  const std::string logged = read_text_file(failures);
  const auto failed = std::count(logged.begin(), logged.end(), '\n');
  ASSERT_GT(failed, 0);
  ASSERT_LT(failed, 50);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(out.starts_with("running 2 checks, 50 rounds, shuffled with seed ")) << out;
  const std::string count = std::to_string(failed);
  EXPECT_NE(out.find("\nflaky: golden_list_empty failed " + count + " of 50\n  " + count +
                     "x exit code mismatch for list_empty\n\nsummary: " +
                     std::to_string(100 - failed) + " passed, " + count + " failed, 13 skipped\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("flaky: golden_list_psyches_empty"), std::string::npos);
}

// prove's verdict on the suite's TAP stream, the suite run by prove itself.
struct ProveRun {
  int status;
  std::string out;
};

ProveRun prove(const std::string& filter,
               std::vector<std::pair<std::string, std::string>> environment) {
  ProcessOptions options;
  options.program = PROVE;
  // prove runs "<exec> <test>", so the test name it reports is the filter given to the suite.
  options.arguments = {"--exec", std::string(SUITE_BINARY) + " --format tap --test-threads 1",
                       filter};
  options.environment_changes = std::move(environment);
  const ProcessResult result = run_process(options);
  return {result.exit_code.value_or(-1), std::string(result.stdout_bytes.view())};
}

TEST(Tap, ProveReadsAPassingAndAFailingRun) {
  const ProveRun passing = prove("golden_list", {});
  EXPECT_EQ(passing.status, 0) << passing.out;
  EXPECT_NE(passing.out.find("golden_list .. ok"), std::string::npos) << passing.out;
  EXPECT_NE(passing.out.find("Files=1, Tests=2,"), std::string::npos);
  EXPECT_NE(passing.out.find("Result: PASS"), std::string::npos);

  const Sandbox scratch = make_sandbox();
  const path script = scratch.home() / "fault_script.json";
  write_file(script, nlohmann::json{{"rules", nlohmann::json::array({rule(
                                                  {"live", "list"}, {{"stdout_hex", "01ff0a"}})})}}
                         .dump());
  const ProveRun failing = prove("golden_list", fault_environment(script.string()));
  EXPECT_NE(failing.status, 0);
  EXPECT_NE(failing.out.find(
                "golden_list (Wstat: 256 (exited 1) Tests: 2 Failed: 1)\n  Failed test:  1\n"),
            std::string::npos)
      << failing.out;
  EXPECT_EQ(failing.out.find("Parse errors"), std::string::npos) << failing.out;
  EXPECT_NE(failing.out.find("Result: FAIL"), std::string::npos);
}

}  // namespace
}  // namespace varoro::proof
