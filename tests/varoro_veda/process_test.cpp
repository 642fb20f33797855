// The runner's tests that read the same on every platform, against the platform's probe.
#include <gtest/gtest.h>

#include "process.h"
#include "process_test.h"

namespace varoro {
namespace {

TEST(RunProcess, CapturesAFloodOnBothStreamsInFull) {
  // Tens of MiB exceed any pipe buffer, so both streams must be read as they fill. The +7 and +3
  // exercise the final partial chunk.
  const size_t out_bytes = 24 * 1024 * 1024 + 7;
  const size_t err_bytes = 16 * 1024 * 1024 + 3;
  const ProcessResult result =
      probe({"flood", std::to_string(out_bytes), std::to_string(err_bytes)});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes.size(), out_bytes);
  EXPECT_EQ(result.stderr_bytes.size(), err_bytes);
  // Every byte must be 'a' + i % 26, so a lost, duplicated or reordered chunk fails.
  EXPECT_TRUE(follows_pattern(result.stdout_bytes.view()));
  EXPECT_TRUE(follows_pattern(result.stderr_bytes.view()));
}

TEST(RunProcess, StandardInputIsAtEndAtOnce) {
  // Standard input is at end from the start, so read-stdin counts 0 bytes instead of waiting.
  const ProcessResult result = probe({"read-stdin"});
  EXPECT_EQ(result.stdout_bytes.view(), "0\n");
}

TEST(RunProcess, ReportsExitCodes) {
  EXPECT_EQ(probe({"exit", "3"}).exit_code, 3);
  // 255 is the largest value an 8-bit exit status holds.
  EXPECT_EQ(probe({"exit", "255"}).exit_code, 255);
}

TEST(RunProcess, EnvironmentChangesReplaceInheritedNamesWithoutDuplicates) {
  ProcessOptions options;
  // HOME is changed twice. The later value must win and the inherited HOME must be dropped, so
  // exactly one line prints. PATH shows that unchanged names are still inherited.
  options.environment_changes = {{"HOME", "/first"}, {"VARORO_NEW", "x"}, {"HOME", "/sandbox"}};
  EXPECT_EQ(probe({"env", "HOME"}, options).stdout_bytes.view(), "HOME=/sandbox\n");
  EXPECT_EQ(probe({"env", "VARORO_NEW"}, options).stdout_bytes.view(), "VARORO_NEW=x\n");
  EXPECT_EQ(probe({"env", "PATH"}, options).stdout_bytes.view().substr(0, 5), "PATH=");
}

TEST(RunProcess, ATimeLimitBeyondWhatTheClockCountsIsNoLimit) {
  ProcessOptions options;
  // Adding max() to the current time would overflow the clock. The run must treat such a limit as
  // none and give no notice.
  options.timeout = std::chrono::milliseconds::max();
  options.notice_after = std::chrono::milliseconds::max();
  options.on_notice = [](std::string_view what) { ADD_FAILURE() << what; };
  const ProcessResult result = probe({"exit", "4"}, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 4);
}

TEST(RunProcess, OutputBeyondTheLimitEndsTheRunAndKeepsTheLimit) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<OutputStream> exceeded;
    size_t stdout_kept;
    size_t stderr_kept;
  };
  // Every case uses max_output 1000. At exactly 1000 bytes the run stays within the limit, while
  // 1001 exceeds it. The stderr case shows the limit is per stream. flood-forever stops only
  // because of the limit. At most 1000 bytes are kept in every case.
  const Case cases[] = {
      {{"flood", "1000", "0"}, std::nullopt, 1000, 0},
      {{"flood", "1001", "0"}, OutputStream::standard_output, 1000, 0},
      {{"flood", "0", "5000"}, OutputStream::standard_error, 0, 1000},
      {{"flood-forever"}, OutputStream::standard_output, 1000, 0},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.max_output = 1000;
    const ProcessResult result = probe(c.arguments, options);
    const std::string what = c.arguments[0] + " " + c.arguments.back();
    EXPECT_EQ(result.output_exceeded, c.exceeded) << what;
    EXPECT_EQ(result.stdout_bytes.size(), c.stdout_kept) << what;
    EXPECT_EQ(result.stderr_bytes.size(), c.stderr_kept) << what;
    // flood-forever writes other bytes, so the pattern is checked only for flood.
    EXPECT_TRUE(follows_pattern(result.stdout_bytes.view()) || c.arguments[0] != "flood") << what;
  }
}

TEST(RunProcess, NoticesASlowRunAndOutputHeldOpenAfterExit) {
  std::vector<std::string> notices;
  ProcessOptions options;
  options.notice_after = std::chrono::milliseconds(50);
  options.on_notice = [&](std::string_view what) { notices.emplace_back(what); };
  const ProcessResult slow = probe({"sleep", "300"}, options);
  EXPECT_EQ(slow.exit_code, 0);
  // The probe sleeps 300 ms, so exactly one notice comes, at the 50 ms mark. It reports whole
  // seconds elapsed, hence "0 s".
  EXPECT_EQ(notices, std::vector<std::string>{"still running after 0 s"});

  notices.clear();
  options.notice_after = std::chrono::milliseconds(0);
  // The orphan holds stdout open for 1.5 s after the probe exits. The run still collects its line
  // and notices the held output.
  const ProcessResult orphaned = probe({"orphan", "1500"}, options);
  EXPECT_EQ(orphaned.exit_code, 0);
  EXPECT_EQ(orphaned.stdout_bytes.view(), "orphan done\n");
  EXPECT_EQ(notices, std::vector<std::string>{
                         "exited, but a process it started still holds its output open"});
}

TEST(RunProcess, AMarkerThatIsNotInTheEnvironmentIsRefused) {
  ProcessOptions options;
  options.environment_changes = {{"HOME", "/a"}, {"HOME", "/b"}};
  options.descendant_marker = "HOME=/a";
  // HOME=/a is replaced by the later HOME=/b, so the marker names no entry the child would have.
  EXPECT_THROW(probe({"exit", "0"}, options), std::invalid_argument);
}

}  // namespace
}  // namespace varoro
