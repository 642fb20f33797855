// The psyche context checks, each seen to fail with its exact message.
#include <gtest/gtest.h>

#include "proof.h"

namespace varoro::proof {
namespace {

// The arguments after the program name that the fault program's rules match.
const std::vector<std::string> kSave = {"live", "context-save", "testid", "inline-summary"};
const std::vector<std::string> kDownload = {"live", "psyche-download", "testid"};

// Builds a one-rule script in which the context-save command writes each path-to-contents entry of
// files and exits with exit_code.
nlohmann::json saving(nlohmann::json files, int exit_code = 0) {
  return nlohmann::json::array({rule(kSave, {{"write", std::move(files)}, {"exit", exit_code}})});
}

TEST(PsycheChecks, ContextSaveNeedsTheSummaryInTheTrackedFile) {
  // Every misplaced file gets this same message, because the check only looks under KIV_HOME at
  // psyches/tracked/testid.md.
  const std::string missing = "context-save should create kiv/psyches/tracked/testid.md";
  // Text around the summary passes, so the check looks for a substring. A different case or a line
  // break inside the word fails with the whole file echoed, and the exit code is judged before the
  // file.
  expect_faults({
      {"heading and time stamp around the summary pass",
       saving(
           {{"$KIV_HOME/psyches/tracked/testid.md", "# testid\n12:00 inline-summary (saved)\n"}}),
       "golden_context_save", "(passed)"},
      {"saved directly under psyches", saving({{"$KIV_HOME/psyches/testid.md", "inline-summary"}}),
       "golden_context_save", missing},
      {"saved without the .md ending",
       saving({{"$KIV_HOME/psyches/tracked/testid", "inline-summary"}}), "golden_context_save",
       missing},
      {"saved under HOME instead of KIV_HOME",
       saving({{"$HOME/psyches/tracked/testid.md", "inline-summary"}}), "golden_context_save",
       missing},
      {"summary in another case",
       saving({{"$KIV_HOME/psyches/tracked/testid.md", "Inline-Summary"}}), "golden_context_save",
       "context file should contain 'inline-summary', got: Inline-Summary"},
      {"summary split by a line end",
       saving({{"$KIV_HOME/psyches/tracked/testid.md", "inline-\nsummary\n"}}),
       "golden_context_save",
       "context file should contain 'inline-summary', got: inline-\nsummary\n"},
      {"wrong exit code comes first, even with the right file",
       saving({{"$KIV_HOME/psyches/tracked/testid.md", "inline-summary"}}, 1),
       "golden_context_save", "exit code mismatch for context_save\n  actual: 1\nexpected: 0"},
  });
}

TEST(PsycheChecks, ContextSaveReadsTheFileAsStrictUtf8) {
  // "inline-summary" then a lone 0xFF: a lenient read would find the word and pass.
  const SuiteRun run = run_against(nlohmann::json::array({rule(
      kSave, {{"write_hex",
               {{"$KIV_HOME/psyches/tracked/testid.md", "696e6c696e652d73756d6d617279ff"}}}})}));
  // Strict reading fails before any search for the summary, so the check stops with a read error
  // instead of passing.
  const std::string message = outcome(run, "golden_context_save");
  EXPECT_TRUE(message.starts_with("cannot read ")) << message;
  // The path as the check joins it, with the system's separators.
  const std::string file =
      (std::filesystem::path("home") / ".kiv/psyches/tracked" / "testid.md").string().substr(4);
  EXPECT_TRUE(message.ends_with(file + ": invalid UTF-8 at byte offset 14")) << message;
  // The read error must not spill into any other check.
  EXPECT_EQ(failed_checks(run), std::vector<std::string>{"golden_context_save"});
}

TEST(PsycheChecks, PsycheDownloadNeedsEachMarkerAndTextInItsOwnStream) {
  // Both download checks run the same command; whether the context was laid out tells them apart.
  const std::string context = "$KIV_HOME/psyches/tracked/testid.md";
  // The same command answers differently depending on whether the context file exists; this reply
  // applies only while it is absent.
  const auto without_context = [&](nlohmann::json reply) {
    reply["unless_exists"] = context;
    return nlohmann::json::array({rule(kDownload, std::move(reply))});
  };
  const auto with_context = [&](nlohmann::json reply) {
    reply["if_exists"] = context;
    return nlohmann::json::array({rule(kDownload, std::move(reply))});
  };
  // The hyphenated marker must appear on stderr and the text on stdout. Either may be surrounded
  // by other lines, and each check also requires its own exit code, 1 for no context and 0 when
  // one exists.
  expect_faults({
      {"underscore instead of hyphen",
       without_context({{"stderr", "NO_CONTEXT:testid\n"}, {"exit", 1}}),
       "golden_psyche_download_none",
       "psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: NO_CONTEXT:testid\n"},
      {"marker on stdout only", without_context({{"stdout", "NO-CONTEXT:testid\n"}, {"exit", 1}}),
       "golden_psyche_download_none",
       "psyche_download_none stderr should contain 'NO-CONTEXT:testid', got: "},
      {"no context reported as success", without_context({{"stderr", "NO-CONTEXT:testid\n"}}),
       "golden_psyche_download_none",
       "exit code mismatch for psyche_download_none\n  actual: 0\nexpected: 1"},
      {"context text on stderr", with_context({{"stderr", "test context"}}),
       "golden_psyche_download_exists",
       "psyche_download_exists stdout should contain 'test context', got: "},
      {"text among other lines and with a line end passes",
       with_context({{"stdout", "# testid\ntest context\n-- end\n"}}),
       "golden_psyche_download_exists", "(passed)"},
      {"wrong exit code", with_context({{"stdout", "test context"}, {"exit", 3}}),
       "golden_psyche_download_exists",
       "exit code mismatch for psyche_download_exists\n  actual: 3\nexpected: 0"},
  });
}

// Arbitrary stdout and stderr bytes leave the check passing, and only a nonzero exit fails it.
TEST(PsycheChecks, ClearPsycheJudgesOnlyTheExitCode) {
  const std::vector<std::string> clear = {"live", "clear-psyche", "testid"};
  expect_faults({
      {"any output passes",
       nlohmann::json::array({rule(clear, {{"stdout", "cleared?"}, {"stderr_hex", "ff00"}})}),
       "golden_clear_psyche_none", "(passed)"},
      {"clearing nothing treated as an error", nlohmann::json::array({rule(clear, {{"exit", 1}})}),
       "golden_clear_psyche_none",
       "exit code mismatch for clear_psyche_none\n  actual: 1\nexpected: 0"},
  });
}

}  // namespace
}  // namespace varoro::proof
