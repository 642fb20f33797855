// Checks of how zarn saves, hands out and clears the saved context of a psyche.
#include "check.h"
#include "kit.h"

namespace varoro {
namespace {

// Where zarn keeps the context of `id`, under the data home that KIV_HOME names.
path context_file(const Sandbox& sandbox, std::string_view id) {
  // Each check builds its own sandbox, so a context saved by one check is never seen by another.
  return sandbox.home() / ".kiv/psyches/tracked" / (std::string(id) + ".md");
}

VARORO_CHECK(golden_context_save) {
  // Saves an inline summary for testid, then requires the golden exit code, the file at
  // context_file and the summary text inside it.
  const Sandbox sandbox = make_sandbox();
  const CommandOutput output =
      run_command(live_command(sandbox.home()).args("context-save", "testid", "inline-summary"),
                  "context-save failed");
  expect_golden_exitcode(output.code(), "context_save", "exit code mismatch for context_save");
  const path saved = context_file(sandbox, "testid");
  if (!path_exists(saved))
    stop("context-save should create kiv/psyches/tracked/testid.md");
  expect_contains(read_text_file(saved), "inline-summary",
                  "context file should contain 'inline-summary'");
}

VARORO_CHECK(golden_psyche_download_none) {
  const Sandbox sandbox = make_sandbox();
  const CommandOutput output =
      run_command(live_command(sandbox.home()).args("psyche-download", "testid"),
                  "failed to run live.sh psyche-download testid");
  // With nothing saved, download must give the golden exit code and report the missing id on
  // stderr as NO-CONTEXT:testid.
  expect_golden_exitcode(output.code(), "psyche_download_none",
                         "exit code mismatch for psyche_download_none");
  expect_contains(output.stderr_text().view(), "NO-CONTEXT:testid",
                  "psyche_download_none stderr should contain 'NO-CONTEXT:testid'");
}

VARORO_CHECK(golden_psyche_download_exists) {
  const Sandbox sandbox = make_sandbox();
  const path saved = context_file(sandbox, "testid");
  // A fresh sandbox has no tracked directory, so it is made before the context file is written for
  // download to find.
  make_directories(saved.parent_path());
  write_file(saved, "test context");
  const CommandOutput output = run_command(
      live_command(sandbox.home()).args("psyche-download", "testid"), "psyche-download failed");
  expect_golden_exitcode(output.code(), "psyche_download_exists",
                         "exit code mismatch for psyche_download_exists");
  // The saved text must come back on stdout as written.
  expect_contains(output.stdout_text().view(), "test context",
                  "psyche_download_exists stdout should contain 'test context'");
}

VARORO_CHECK(golden_clear_psyche_none) {
  const Sandbox sandbox = make_sandbox();
  const CommandOutput output =
      run_command(live_command(sandbox.home()).args("clear-psyche", "testid"),
                  "failed to run live.sh clear-psyche testid");
  // Clearing an id that has nothing saved is checked by its exit code alone.
  expect_golden_exitcode(output.code(), "clear_psyche_none",
                         "exit code mismatch for clear_psyche_none");
}

}  // namespace
}  // namespace varoro
