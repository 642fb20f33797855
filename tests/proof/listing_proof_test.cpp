// The listing and usage checks, each seen to fail with its exact message.
#include <gtest/gtest.h>

#include "check.h"
#include "kit.h"
#include "misbehaviour.h"
#include "proof.h"

namespace varoro::proof {
namespace {

// This hint sits on stderr in `list_reply`, and on stdout in the misplaced-hint case. There its 53
// characters plus a newline, added to the 12-byte header, give the 66 bytes in the expected
// message.
constexpr std::string_view kHint = "No online live agents. Pass --all to include offline.";

// Replies to `live list` with the hint on stderr and exit 0 by default, so a case changes only
// stdout or the status.
nlohmann::json list_reply(std::string stdout_text, int exit_code = 0) {
  return nlohmann::json::array({rule(
      {"live", "list"},
      {{"stdout", stdout_text}, {"stderr", std::string(kHint) + "\n"}, {"exit", exit_code}})});
}

// Stdout is compared byte for byte. An extra newline gives 13 bytes against 12, differing at
// offset 12, the end of the golden text; CRLF gives 13 too but differs at offset 11, where `\r`
// stands in place of `\n`. The exit status is compared first, and death by a signal shows as
// `kSignalledExitCode` against 0.
TEST(ListingChecks, GoldenListEmptyFailsOnEveryDifferenceFromTheRecordedRun) {
  // The faults below are written against the recorded header line.
  const std::string golden = "AGENT STATE\n";
  // If the recorded header ever changes, this assertion fails first, rather than every byte count
  // and offset below going wrong.
  ASSERT_EQ(read_golden_stdout("list_empty"), golden);
  expect_faults({
      {"recorded output passes", list_reply(golden), "golden_list_empty", "(passed)"},
      {"trailing newline", list_reply(golden + "\n"), "golden_list_empty",
       "  actual: \"AGENT STATE\\n\\n\" (13 bytes)\nexpected: \"AGENT STATE\\n\" (12 bytes)\n"
       "first difference at byte offset 12"},
      {"CRLF line ends", list_reply("AGENT STATE\r\n"), "golden_list_empty",
       "  actual: \"AGENT STATE\\r\\n\" (13 bytes)\nexpected: \"AGENT STATE\\n\" (12 bytes)\n"
       "first difference at byte offset 11"},
      {"wrong exit code is reported before stdout", list_reply("not the golden", 3),
       "golden_list_empty", "exit code mismatch for list_empty\n  actual: 3\nexpected: 0"},
      {"hint on stdout instead of stderr",
       nlohmann::json::array(
           {rule({"live", "list"}, {{"stdout", golden + std::string(kHint) + "\n"}})}),
       "golden_list_empty",
       "  actual: \"AGENT STATE\\nNo online live agents. Pass --all to include offline.\\n\" (66 "
       "bytes)\n"
       "expected: \"AGENT STATE\\n\" (12 bytes)\nfirst difference at byte offset 12"},
      {"hint missing from stderr",
       nlohmann::json::array(
           {rule({"live", "list"}, {{"stdout", golden}, {"stderr", "nothing online\n"}})}),
       "golden_list_empty",
       "list_empty stderr should contain the D-10 hint, got: nothing online\n"},
      {"ended by a signal", nlohmann::json::array({rule({"live", "list"}, {{"signal", 9}})}),
       "golden_list_empty",
       "exit code mismatch for list_empty\n  actual: " + std::to_string(fault::kSignalledExitCode) +
           "\nexpected: 0"},
  });
}

// The notice must be on stderr and must keep its full stop. A notice printed only on stdout fails
// with an empty `got:`, and status 1 fails on the status even with the right notice.
TEST(ListingChecks, GoldenListPsychesEmptyNeedsTheNoticeOnStderr) {
  expect_faults({
      {"notice on stdout",
       nlohmann::json::array({rule({"live", "list-psyches"}, {{"stdout", "No psyche agents.\n"}})}),
       "golden_list_psyches_empty",
       "list_psyches_empty stderr should contain 'No psyche agents.', got: "},
      {"notice without the full stop",
       nlohmann::json::array({rule({"live", "list-psyches"}, {{"stderr", "No psyche agents\n"}})}),
       "golden_list_psyches_empty",
       "list_psyches_empty stderr should contain 'No psyche agents.', got: No psyche agents\n"},
      {"wrong exit code",
       nlohmann::json::array(
           {rule({"live", "list-psyches"}, {{"stderr", "No psyche agents.\n"}, {"exit", 1}})}),
       "golden_list_psyches_empty",
       "exit code mismatch for list_psyches_empty\n  actual: 1\nexpected: 0"},
  });
}

// The word `foobar` is required first. Usage information is accepted as either `unrecognized
// subcommand` or `Usage` with a capital U, so lower-case `usage` alone fails. A correct stderr
// with status 1 still fails, with a message naming 2 as the usage-error status.
TEST(ListingChecks, GoldenUnknownCmdNeedsTheWordThenUsageInformation) {
  const auto reply = [](std::string stderr_text, int exit_code = 2) {
    return nlohmann::json::array(
        {rule({"live", "foobar"}, {{"stderr", stderr_text}, {"exit", exit_code}})});
  };
  expect_faults({
      {"unrecognized subcommand without Usage passes",
       reply("error: unrecognized subcommand 'foobar'\n"), "golden_unknown_cmd", "(passed)"},
      {"Usage without unrecognized subcommand passes",
       reply("foobar?\nUsage: zarn live <COMMAND>\n"), "golden_unknown_cmd", "(passed)"},
      {"usage only in lower case", reply("no such command: foobar\nusage: zarn live <COMMAND>\n"),
       "golden_unknown_cmd",
       "unknown_cmd stderr should contain usage info, got: no such command: foobar\nusage: zarn "
       "live <COMMAND>\n"},
      {"the word is tested first", reply("error: unrecognized subcommand\nUsage: zarn live\n"),
       "golden_unknown_cmd",
       "unknown_cmd stderr should mention 'foobar', got: error: unrecognized subcommand\nUsage: "
       "zarn live\n"},
      {"exit 1 with a correct stderr",
       reply("error: unrecognized subcommand 'foobar'\nUsage: x\n", 1), "golden_unknown_cmd",
       "unknown subcommand should exit with 2, the usage-error status\n  actual: 1\nexpected: 2"},
  });
}

// The two replies differ in a single byte. In both, the invalid byte is replaced by U+FFFD in the
// quoted stderr rather than ending the search: the first passes, and the second fails only on
// usage info, with the lower-case text quoted after the replacement character.
TEST(ListingChecks, InvalidBytesInStderrAreReplacedAndTheSearchGoesOn) {
  // "\xFF" between two words; both words stay findable.
  const nlohmann::json rules = nlohmann::json::array(
      {rule({"live", "foobar"}, {{"stderr_hex", "666f6f626172ff5573616765"}, {"exit", 2}})});
  const SuiteRun run = run_against(rules);
  EXPECT_EQ(outcome(run, "golden_unknown_cmd"), "(passed)");
  const nlohmann::json lower = nlohmann::json::array(
      {rule({"live", "foobar"}, {{"stderr_hex", "666f6f626172ff7573616765"}, {"exit", 2}})});
  EXPECT_EQ(outcome(run_against(lower), "golden_unknown_cmd"),
            "unknown_cmd stderr should contain usage info, got: foobar\xEF\xBF\xBDusage");
}

}  // namespace
}  // namespace varoro::proof
