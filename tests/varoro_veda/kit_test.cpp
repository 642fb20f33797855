// The fixture kit's tests that read the same on every platform.
#include <gtest/gtest.h>

#include "check.h"
#include "context.h"
#include "kit.h"
#include "kit_test.h"

namespace varoro {
namespace {

TEST(HostSettings, WritesThePathTwiceWithForwardSlashesAndValidJson) {
  struct Case {
    std::string_view program;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/opt/zarn", R"({"env":{"ZARN":"/opt/zarn","LIVE":"/opt/zarn live"},"hooks":{}})"},
      {R"(C:\tools\zarn.exe)",
       R"({"env":{"ZARN":"C:/tools/zarn.exe","LIVE":"C:/tools/zarn.exe live"},"hooks":{}})"},
      {"/with space/zarn",
       R"({"env":{"ZARN":"/with space/zarn","LIVE":"/with space/zarn live"},"hooks":{}})"},
      {"", R"({"env":{"ZARN":"","LIVE":" live"},"hooks":{}})"},
      {"/a\"b\n", R"({"env":{"ZARN":"/a\"b\u000a","LIVE":"/a\"b\u000a live"},"hooks":{}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_settings_json(c.program), c.expected);
}

// Move construction leaves the directory in place for its new owner. Move assignment removes the
// directory the target held before and keeps the one moved in.
TEST(Sandbox, MovingHandsOverTheDirectoryWithoutRemovingIt) {
  Sandbox first = make_sandbox();
  const path home = first.home();
  Sandbox second = std::move(first);
  EXPECT_TRUE(path_exists(home));
  Sandbox third = make_sandbox();
  const path replaced = third.home();
  // The directory third made for itself is removed by this assignment, so `replaced` must be gone
  // afterwards while `home` survives.
  third = std::move(second);
  EXPECT_FALSE(path_exists(replaced));
  EXPECT_TRUE(path_exists(home));
}

TEST(LiveCommand, PointsTheHomeVariablesIntoTheSandbox) {
  const Command command = live_command("/tmp/sb");
  EXPECT_EQ(command.program, zarn_binary());
  EXPECT_EQ(command.arguments, std::vector<std::string>{"live"});
  EXPECT_EQ(command.environment, (std::vector<std::pair<std::string, std::string>>{
                                     {"HOME", "/tmp/sb"},
                                     {"USERPROFILE", "/tmp/sb"},
                                     {"KIV_HOME", (path("/tmp/sb") / ".kiv").string()}}));
  EXPECT_FALSE(command.working_directory);
}

// The limit is 30 bytes. Writing 31 bytes to stdout or 100 to stderr stops the run, and the
// message keeps exactly the first 30 bytes: the alphabet plus "abcd". Exactly 30 bytes on each
// stream stays within the limit, so that run ends with no stop.
TEST(RunCommand, ARunEndedForItsOutputStopsWithTheLimitTheCommandAndWhatWasKept) {
  RunSettings settings;
  settings.max_output = 30;
  CheckContext context(settings, "limit");
  const ScopedCheckContext current(context);
  const Sandbox sandbox = make_sandbox();
  const std::string letters = "abcdefghijklmnopqrstuvwxyzabcd";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"flood", "31", "0"},
       "output limit of 30 bytes exceeded on stdout: " PROCESS_PROBE " flood 31 0\nstdout: " +
           letters + "\nstderr: "},
      {{"flood", "0", "100"},
       "output limit of 30 bytes exceeded on stderr: " PROCESS_PROBE
       " flood 0 100\nstdout: \nstderr: " +
           letters},
      {{"flood", "30", "30"}, "(no stop)"},
  };
  for (const Case& c : cases) {
    Command command = live_command(sandbox.home());
    command.program = PROCESS_PROBE;
    command.arguments = c.arguments;
    // failure_message yields the stop's text, or "(no stop)" when run_command returns normally.
    EXPECT_EQ(failure_message([&] { run_command(command, "probe"); }), c.message);
  }
}

TEST(ReadTextFile, RefusesInvalidUtf8WithTheOffset) {
  const Sandbox sandbox = make_sandbox();
  // The byte 0xFF never occurs in UTF-8, and it follows the two bytes "ok", hence offset 2.
  write_file(sandbox.home() / "bad.md", "ok\xFFno");
  EXPECT_EQ(
      failure_message([&] { read_text_file(sandbox.home() / "bad.md"); }),
      "cannot read " + (sandbox.home() / "bad.md").string() + ": invalid UTF-8 at byte offset 2");
}

}  // namespace
}  // namespace varoro
