// The fork and pulse checks, each seen to fail with its exact message.
#include <gtest/gtest.h>

#include "proof.h"

namespace varoro::proof {
namespace {

// Builds a one-rule script whose reply to `arguments` sets only stderr and the exit status, so
// each fault below differs from the others in just those two.
nlohmann::json answer(const std::vector<std::string>& arguments, std::string stderr_text,
                      int exit_code) {
  return nlohmann::json::array(
      {rule(arguments, {{"stderr", std::move(stderr_text)}, {"exit", exit_code}})});
}

// The exit status is checked before the marker: exit 0 or 2 fails on the status alone although
// stderr carries the right marker, while a hyphenated marker, or one naming the new id, fails on
// the stderr text with status 1.
TEST(ForkChecks, NoContextNeedsExitOneAndTheSourceMarker) {
  const std::vector<std::string> fork = {"live", "fork", "ghost-src", "ghost-new"};
  expect_faults({
      {"exit 0", answer(fork, "NO_CONTEXT:ghost-src\n", 0), "fork_no_context_exits_1",
       "  actual: 0\nexpected: 1"},
      {"exit 2", answer(fork, "NO_CONTEXT:ghost-src\n", 2), "fork_no_context_exits_1",
       "  actual: 2\nexpected: 1"},
      {"hyphen instead of underscore", answer(fork, "NO-CONTEXT:ghost-src\n", 1),
       "fork_no_context_exits_1",
       "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: NO-CONTEXT:ghost-src\n"},
      {"marker names the new id", answer(fork, "NO_CONTEXT:ghost-new\n", 1),
       "fork_no_context_exits_1",
       "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: NO_CONTEXT:ghost-new\n"},
  });
}

// Because the source id is a path, a refusal marked as missing context fails. The bare
// `INVALID_SRC:` with no newline passes, so the check looks for that prefix only, and a right
// marker with status 2 still fails on the status.
TEST(ForkChecks, InvalidSourceMustBeRefusedAsInvalidNotAsMissing) {
  const std::vector<std::string> fork = {"live", "fork", "../etc/passwd", "safe-new"};
  expect_faults({
      {"no-context marker for a path", answer(fork, "NO_CONTEXT:../etc/passwd\n", 1),
       "fork_invalid_src_id_rejected",
       "fork_invalid_src stderr should contain 'INVALID_SRC:', got: NO_CONTEXT:../etc/passwd\n"},
      {"bare marker passes", answer(fork, "INVALID_SRC:", 1), "fork_invalid_src_id_rejected",
       "(passed)"},
      {"refused with the wrong status", answer(fork, "INVALID_SRC: path\n", 2),
       "fork_invalid_src_id_rejected", "  actual: 2\nexpected: 1"},
  });
}

// A pass here shows the check ran fork with `$HOME/repo` present and no `.claude` inside it, since
// the reply is conditioned on both.
TEST(ForkChecks, RunInTheEmptyProjectDirectory) {
  // A fork that only refuses when started in a directory named repo holding nothing.
  const nlohmann::json rules = nlohmann::json::array(
      {rule({"live", "fork", "ghost-src", "ghost-new"}, {{"if_exists", "$HOME/repo"},
                                                         {"unless_exists", "$HOME/repo/.claude"},
                                                         {"stderr", "NO_CONTEXT:ghost-src\n"},
                                                         {"exit", 1}})});
  EXPECT_EQ(outcome(run_against(rules), "fork_no_context_exits_1"), "(passed)");
}

// Status 1 with unrelated text is reported as an exit code mismatch, so the status is compared
// first. The right message on stdout with status 2 fails with an empty `got:`, so only stderr is
// searched, and a message naming another minimum fails as well.
TEST(PulseChecks, TooShortNeedsTheGoldenStatusThenTheMessageOnStderr) {
  const std::vector<std::string> pulse = {"live", "pulse-wait", "10"};
  expect_faults({
      {"wrong exit code is reported first", answer(pulse, "other text", 1),
       "golden_pulse_wait_too_short",
       "exit code mismatch for pulse_wait_too_short\n  actual: 1\nexpected: 2"},
      {"message on stdout only",
       nlohmann::json::array(
           {rule(pulse, {{"stdout", "Minimum pulse period is 60 seconds"}, {"exit", 2}})}),
       "golden_pulse_wait_too_short",
       "pulse_wait_too_short stderr should contain minimum period message, got: "},
      {"another minimum", answer(pulse, "Minimum pulse period is 30 seconds\n", 2),
       "golden_pulse_wait_too_short",
       "pulse_wait_too_short stderr should contain minimum period message, got: Minimum pulse "
       "period is 30 seconds\n"},
  });
}

}  // namespace
}  // namespace varoro::proof
