// A program that misbehaves in an ordinary way can neither hold the suite, nor outlive its
// check, nor run it out of memory: each run ends with its check's exact message, and nothing
// of it, no process and no sandbox, is left once the suite has exited.
#include <gtest/gtest.h>

#include "proof.h"

namespace varoro::proof {
namespace {

TEST(Containment, EveryRunEndsWithItsMessageAndLeavesNothingBehind) {
  const std::string command = std::string(FAULT_ZARN) + " live list";
  const std::string kept_limit(1024, 'f');
  struct Case {
    std::string what;
    nlohmann::json reply;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"closes both streams and keeps running",
       {{"stdout", "partial"}, {"close_streams", true}, {"sleep_ms", 600'000}},
       {"--timeout", "1"},
       "timed out after 1 s: " + command + "\nstdout: partial\nstderr: "},
      {"moves to a process group of its own",
       {{"own_group", true}, {"stderr", "partial"}, {"sleep_ms", 600'000}},
       {"--timeout", "1"},
       "timed out after 1 s: " + command + "\nstdout: \nstderr: partial"},
      {"leaves a daemon that keeps writing into the sandbox",
       {{"daemon", "$HOME/daemon.log"}, {"then_zarn", true}},
       {},
       "(passed)"},
      {"prints on stdout without end",
       {{"flood_forever", "stdout"}},
       {"--max-output", "1K"},
       "output limit of 1024 bytes exceeded on stdout: " + command + "\nstdout: " + kept_limit +
           "\nstderr: "},
      {"prints on stderr without end",
       {{"stdout", "partial"}, {"flood_forever", "stderr"}},
       {"--max-output", "1K"},
       "output limit of 1024 bytes exceeded on stderr: " + command +
           "\nstdout: partial\nstderr: " + kept_limit},
  };
  for (const Case& c : cases) {
    const Scratch scratch(nlohmann::json::array({rule({"live", "list"}, c.reply)}));
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--exact", "golden_list_empty"});
    const SuiteRun run = run_suite(arguments, scratch.environment());
    EXPECT_EQ(outcome(run, "golden_list_empty"), c.message) << c.what;
    EXPECT_EQ(run.exit_status, c.message == "(passed)" ? 0 : 1) << c.what;
    EXPECT_EQ(scratch.processes_left(), std::vector<int>{}) << c.what;
    EXPECT_EQ(entries_of(scratch.tmpdir), std::vector<std::string>{}) << c.what;
  }
}

}  // namespace
}  // namespace varoro::proof
