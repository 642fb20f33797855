// The suite as a whole: every check passes against the bundled zarn however it is run, and
// every check names itself when the program cannot be started.
#include <gtest/gtest.h>

#include "kit.h"
#include "platform.h"
#include "proof.h"

namespace varoro::proof {
namespace {

const std::vector<std::pair<std::string, std::string>> kStartFailures = {
    {"fork_invalid_src_id_rejected", "fork"},
    {"fork_no_context_exits_1", "fork"},
    {"golden_clear_psyche_none", "failed to run live.sh clear-psyche testid"},
    {"golden_context_save", "context-save failed"},
    {"golden_list_empty", "failed to run live.sh list"},
    {"golden_list_psyches_empty", "failed to run live.sh list-psyches"},
    {"golden_psyche_download_exists", "psyche-download failed"},
    {"golden_psyche_download_none", "failed to run live.sh psyche-download testid"},
    {"golden_pulse_wait_too_short", "failed to run live.sh pulse-wait 10"},
    {"golden_unknown_cmd", "failed to run zarn live foobar"},
    {"pick_spec_all_online_agents_emits_all_live", "pick-spec failed"},
    {"pick_spec_one_offline_agent_emits_auto", "pick-spec failed"},
    {"pick_spec_resolve_invalid_id_returns_error", "pick-spec --resolve failed"},
    {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency", "pick-spec failed"},
    {"pick_spec_zero_agents_emits_prompt_new", "pick-spec failed"},
};

TEST(Suite, EveryCheckPassesAgainstTheBundledZarnAtAnyThreadCount) {
  for (const std::string threads : {"1", "2", "15"}) {
    const SuiteRun run = run_suite({"--test-threads", threads});
    EXPECT_EQ(run.exit_status, 0) << run.stdout_text;
    EXPECT_EQ(run.checks.size(), kStartFailures.size());
    EXPECT_EQ(failed_checks(run), std::vector<std::string>{}) << run.stdout_text;
  }
}

TEST(Suite, EveryCheckPassesWithARelativeTemporaryDirectoryOfAnyNameAndLeavesNothingThere) {
  // Below the working directory, so that the relative name leads elsewhere from any other.
  // The second name holds characters no ANSI code page has all of, as a Windows user's
  // temporary directory may: the homes under it must reach zarn without loss.
  for (const std::string prefix :
       {"tmpdir-", "tmpdir-caf\xc3\xa9-\xe4\xb8\xad-\xf0\x9d\x84\x9e-"}) {
    const path tmpdir = make_unique_directory(std::filesystem::current_path(), prefix);
    const Sandbox scratch{tmpdir};
    // The temporary directory as each system names it: TMPDIR, or on Windows TMP and TEMP.
    const std::string relative = tmpdir.filename().string();
    const SuiteRun run =
        run_suite({}, {{"TMPDIR", relative}, {"TMP", relative}, {"TEMP", relative}});
    EXPECT_EQ(run.exit_status, 0) << relative;
    EXPECT_EQ(failed_checks(run), std::vector<std::string>{}) << run.stdout_text;
    EXPECT_TRUE(std::filesystem::is_empty(tmpdir)) << relative;
  }
}

TEST(Suite, EveryCheckStopsWithItsOwnStartFailureMessage) {
  for (const std::string program : {"/nonexistent/zarn", ""}) {
    const SuiteRun run = run_suite({}, {{"ZARN_BINARY", program}});
    EXPECT_EQ(run.exit_status, 1);
    for (const auto& [check, message] : kStartFailures) {
      EXPECT_EQ(outcome(run, check), message + ": " + missing_program_error(program)) << program;
    }
  }
}

TEST(Suite, AProgramThatIsNotExecutableIsAStartFailure) {
  const Sandbox scratch = make_sandbox();
  const path not_executable = scratch.home() / "zarn";
  write_file(not_executable, "#!/bin/sh\n");
  const SuiteRun run =
      run_suite({"--exact", "golden_list_empty"}, {{"ZARN_BINARY", not_executable.string()}});
  EXPECT_EQ(outcome(run, "golden_list_empty"),
            "failed to run live.sh list: " + not_a_program_error());
}

TEST(Suite, AFilterRunsOneCheckAloneWithTheSameResult) {
  const SuiteRun run = run_suite({"--exact", "golden_context_save"});
  EXPECT_EQ(run.exit_status, 0);
  ASSERT_EQ(run.checks.size(), 1u);
  EXPECT_EQ(outcome(run, "golden_context_save"), "(passed)");
}

}  // namespace
}  // namespace varoro::proof
