// Checks that zarn refuses a fork it must not make and a pulse period below its minimum.
#include "check.h"
#include "kit.h"

namespace varoro {
namespace {

// Runs `fork <source> <new>` from an empty project directory, as a user in a fresh repo would.
CommandOutput run_fork(const Sandbox& sandbox, std::string_view source_id, std::string_view new_id,
                       std::source_location where = std::source_location::current()) {
  const path repo = sandbox.home() / "repo";
  make_directories(repo, where);
  return run_command(live_command(sandbox.home())
                         .args("fork", std::string(source_id), std::string(new_id))
                         .in(repo),
                     "fork", where);
}

VARORO_CHECK(fork_no_context_exits_1) {
  const Sandbox sandbox = make_sandbox();
  const CommandOutput output = run_fork(sandbox, "ghost-src", "ghost-new");
  expect_equal(output.code(), 1);
  expect_contains(output.stderr_text().view(), "NO_CONTEXT:ghost-src",
                  "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src'");
}

VARORO_CHECK(fork_invalid_src_id_rejected) {
  const Sandbox sandbox = make_sandbox();
  const CommandOutput output = run_fork(sandbox, "../etc/passwd", "safe-new");
  expect_equal(output.code(), 1);
  expect_contains(output.stderr_text().view(),
                  "INVALID_SRC:", "fork_invalid_src stderr should contain 'INVALID_SRC:'");
}

VARORO_CHECK(golden_pulse_wait_too_short) {
  const Sandbox sandbox = make_sandbox();
  const CommandOutput output = run_command(live_command(sandbox.home()).args("pulse-wait", "10"),
                                           "failed to run live.sh pulse-wait 10");
  expect_golden_exitcode(output.code(), "pulse_wait_too_short",
                         "exit code mismatch for pulse_wait_too_short");
  expect_contains(output.stderr_text().view(), "Minimum pulse period is 60 seconds",
                  "pulse_wait_too_short stderr should contain minimum period message");
}

}  // namespace
}  // namespace varoro
