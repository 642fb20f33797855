// Programs that are hard to run: ones that read stdin to its end, die by a signal, print
// bytes that are not UTF-8 or flood both streams. Each is captured in full, by the runner and
// by the suite, and judged; none keeps either waiting.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "kit.h"
#include "process.h"
#include "proof.h"

namespace varoro::proof {
namespace {

// Arguments a rule must match to answer the fork call; the verdict on that answer is read from the
// check named on the next line.
const std::vector<std::string> kFork = {"live", "fork", "ghost-src", "ghost-new"};
constexpr std::string_view kForkCheck = "fork_no_context_exits_1";

// fault_zarn run directly as `live list`, answering with `reply`.
ProcessResult run_fault_zarn(const nlohmann::json& reply) {
  // The sandbox holds the script and is destroyed only on return, so it outlives the run_process
  // call that reads the script.
  const Sandbox scratch = make_sandbox();
  const path script = scratch.home() / "fault_script.json";
  write_file(
      script,
      nlohmann::json{{"rules", nlohmann::json::array({rule({"live", "list"}, reply)})}}.dump());
  ProcessOptions options;
  options.program = FAULT_ZARN;
  options.arguments = {"live", "list"};
  options.environment_changes = {{"FAULT_ZARN_SCRIPT", script.string()}};
  return run_process(options);
}

// Lowercase hex of each byte, high nibble first, so a byte 0x4E becomes "4e". It lets a test
// splice readable text into a stderr_hex reply between bytes that are not text.
std::string hex(std::string_view bytes) {
  std::string digits;
  for (const char c : bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    // The cast keeps a byte above 0x7F from sign-extending, which would give a negative shift
    // result and an index outside kDigits.
    digits.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    digits.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return digits;
}

// True for an empty view too, so the size checks beside each call are what rule out a missing
// stream.
bool all_bytes_are(std::string_view bytes, char expected) {
  return std::all_of(bytes.begin(), bytes.end(), [&](char c) { return c == expected; });
}

TEST(Capture, TheRunnerKeepsEverythingAProgramPrintedHoweverItEnds) {
  // Each case pairs a reply with the exact bytes expected on both streams and how the program
  // ended; exactly one of exit_code and signal is set in every case.
  struct Case {
    std::string what;
    nlohmann::json reply;
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::optional<int32_t> exit_code;
    std::optional<int> signal;
  };
  // The terminated case asks for both SIGTERM and exit 0, yet expects only the signal, with
  // exit_code left empty.
  const Case cases[] = {
      {"reads stdin to its end first",
       {{"read_stdin", true}, {"stdout", "read it all\n"}, {"exit", 4}},
       "read it all\n",
       "",
       4,
       std::nullopt},
      {"killed mid-line",
       {{"stdout", "half a li"}, {"stderr_hex", "ff0a"}, {"signal", SIGKILL}},
       "half a li",
       "\xff\n",
       std::nullopt,
       SIGKILL},
      {"terminated",
       {{"stderr", "terminating\n"}, {"signal", SIGTERM}, {"exit", 0}},
       "",
       "terminating\n",
       std::nullopt,
       SIGTERM},
      {"not UTF-8 on either stream",
       {{"stdout_hex", "c0afe08080eda080f4908080ff"}, {"stderr_hex", "80bfe282"}},
       "\xc0\xaf\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80\xff",
       "\x80\xbf\xe2\x82",
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const ProcessResult result = run_fault_zarn(c.reply);
    EXPECT_EQ(result.stdout_bytes.view(), c.stdout_bytes) << c.what;
    EXPECT_EQ(result.stderr_bytes.view(), c.stderr_bytes) << c.what;
    // Optionals are compared whole, so a death by signal must leave exit_code empty rather than
    // holding some number.
    EXPECT_EQ(result.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(result.signal, c.signal) << c.what;
  }
}

TEST(Capture, TheSuiteJudgesWhatSuchProgramsPrinted) {
  const auto answer = [](nlohmann::json reply) {
    return nlohmann::json::array({rule(kFork, std::move(reply))});
  };
  const std::string marker = "NO_CONTEXT:ghost-src";
  // A process that prints the marker and is then killed still fails, because the check also
  // compares the exit code, reported as -1 after a signal. The marker found among bytes that are
  // not UTF-8 still passes.
  expect_faults({
      {"reads stdin to its end before answering",
       answer({{"read_stdin", true}, {"stderr", marker + "\n"}, {"exit", 1}}),
       std::string(kForkCheck), "(passed)"},
      {"killed by a signal after answering",
       answer({{"stderr", marker + "\n"}, {"signal", SIGKILL}}), std::string(kForkCheck),
       "  actual: -1\nexpected: 1"},
      {"the marker among bytes that are not UTF-8",
       answer({{"stderr_hex", "ff" + hex(marker) + "c0"}, {"exit", 1}}), std::string(kForkCheck),
       "(passed)"},
      {"no marker, bytes that are not UTF-8", answer({{"stderr_hex", "ff4e4fe282"}, {"exit", 1}}),
       std::string(kForkCheck),
       "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: "
       "\xEF\xBF\xBDNO\xEF\xBF\xBD"},
  });
}

TEST(HugeFlood, BothStreamsAreCapturedInFullAndJudged) {
  // 300 MiB on each stream, far beyond a pipe's buffer: unless both pipes are drained together,
  // the program blocks writing one while its reader waits on the other.
  constexpr size_t kBytes = size_t{300} * 1024 * 1024;
  const nlohmann::json flood = {{"flood", {{"stdout", kBytes}, {"stderr", kBytes}}}, {"exit", 1}};

  const ProcessResult direct = run_fault_zarn(flood);
  EXPECT_EQ(direct.exit_code, 1);
  EXPECT_EQ(direct.stdout_bytes.size(), kBytes);
  EXPECT_EQ(direct.stderr_bytes.size(), kBytes);
  // Size alone would miss bytes from the other stream mixed in; every byte must also be 'f'.
  EXPECT_TRUE(all_bytes_are(direct.stdout_bytes.view(), 'f'));
  EXPECT_TRUE(all_bytes_are(direct.stderr_bytes.view(), 'f'));

  // The failure quotes the whole of stderr: every byte reached the check.
  const SuiteRun run = run_against(nlohmann::json::array({rule(kFork, flood)}));
  const std::string_view prefix =
      "fork_no_context stderr should contain 'NO_CONTEXT:ghost-src', got: ";
  const std::string message = outcome(run, kForkCheck);
  // The message is the prefix followed by all of stderr, so its size is exactly the prefix's plus
  // kBytes.
  EXPECT_EQ(message.size(), prefix.size() + kBytes);
  EXPECT_TRUE(message.starts_with(prefix)) << message.substr(0, prefix.size());
  EXPECT_TRUE(all_bytes_are(
      std::string_view(message).substr(std::min(prefix.size(), message.size())), 'f'));
  EXPECT_EQ(failed_checks(run), std::vector<std::string>{std::string(kForkCheck)});
  EXPECT_EQ(run.exit_status, 1);
}

}  // namespace
}  // namespace varoro::proof
