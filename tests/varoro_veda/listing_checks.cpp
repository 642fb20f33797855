// Checks of `list`, `list-psyches` and an unknown subcommand, in a fresh sandbox home.
#include "check.h"
#include "kit.h"

namespace varoro {
namespace {

// The exit code and stdout are compared with the golden files named list_empty. For stderr, it is
// enough that it contains the hint.
VARORO_CHECK(golden_list_empty) {
  const Sandbox sandbox = make_sandbox();
  const CommandOutput output =
      run_command(live_command(sandbox.home()).args("list"), "failed to run live.sh list");
  expect_golden_exitcode(output.code(), "list_empty", "exit code mismatch for list_empty");
  expect_golden_stdout(output.stdout_bytes.view(), "list_empty");
  expect_contains(output.stderr_text().view(),
                  "No online live agents. Pass --all to include offline.",
                  "list_empty stderr should contain the D-10 hint");
}

// For list-psyches only the exit code is golden; stdout is not compared at all.
VARORO_CHECK(golden_list_psyches_empty) {
  const Sandbox sandbox = make_sandbox();
  const CommandOutput output = run_command(live_command(sandbox.home()).args("list-psyches"),
                                           "failed to run live.sh list-psyches");
  expect_golden_exitcode(output.code(), "list_psyches_empty",
                         "exit code mismatch for list_psyches_empty");
  expect_contains(output.stderr_text().view(), "No psyche agents.",
                  "list_psyches_empty stderr should contain 'No psyche agents.'");
}

VARORO_CHECK(golden_unknown_cmd) {
  const Sandbox sandbox = make_sandbox();
  const CommandOutput output =
      run_command(live_command(sandbox.home()).args("foobar"), "failed to run zarn live foobar");
  // Status 2 is fixed here instead of being read from a golden file.
  expect_equal(output.code(), 2, "unknown subcommand should exit with 2, the usage-error status");
  const DecodedText stderr_text = output.stderr_text();
  expect_contains(stderr_text.view(), "foobar", "unknown_cmd stderr should mention 'foobar'");
  // Either wording is accepted: stderr that says "unrecognized subcommand", or failing that,
  // stderr with usage text.
  if (stderr_text.view().find("unrecognized subcommand") == std::string_view::npos) {
    expect_contains(stderr_text.view(), "Usage", "unknown_cmd stderr should contain usage info");
  }
}

}  // namespace
}  // namespace varoro
