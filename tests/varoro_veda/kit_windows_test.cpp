// The fixture kit's tests that only Windows has: attributes, links and the system's messages.
#include <windows.h>

#include <gtest/gtest.h>

#include "check.h"
#include "context.h"
#include "kit.h"
#include "kit_test.h"
#include "platform.h"
#include "wide_text.h"

namespace varoro {
namespace {

// Two sandboxes must get different directories directly inside the temporary directory, each
// holding the settings JSON for the default program.
TEST(MakeSandbox, LeavesExactlyTheSettingsFileInAFreshDirectoryOfTheTemporaryDirectory) {
  path home;
  {
    const Sandbox first = make_sandbox();
    const Sandbox second = make_sandbox();
    home = first.home();
    EXPECT_NE(first.home(), second.home());
    EXPECT_EQ(home.parent_path(), temporary_directory());
    EXPECT_EQ(read_text_file(home / ".claude/settings.json"), host_settings_json(zarn_binary()));
  }
  // The sandbox's destructor, run at the end of the inner scope, removed its home directory.
  EXPECT_FALSE(path_exists(home));
}

// The tree holds a read-only file inside a read-only directory, and both must be removed. It also
// holds a directory link to another sandbox, which must be removed without touching the file
// behind it.
TEST(RemoveTree, RemovesReadOnlyFilesAndDirectoriesAndNeverFollowsLinksOut) {
  const Sandbox outside = make_sandbox();
  write_file(outside.home() / "keep", "outside");
  path home;
  {
    const Sandbox sandbox = make_sandbox();
    home = sandbox.home();
    make_directories(home / "a/b");
    write_file(home / "a/b/file", "x");
    // ASSERT is used because the rest of the test proves nothing unless the read-only flags were
    // really set.
    ASSERT_TRUE(::SetFileAttributesW((home / "a/b/file").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW((home / "a/b").c_str(), FILE_ATTRIBUTE_READONLY));
    // A link to a directory outside, which removal must take as a link, never walk into.
    if (!::CreateSymbolicLinkW(
            (home / "a/out").c_str(), outside.home().c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      // This user may not be allowed to create a link. In that case the test still checks removal
      // of the rest, and says on stderr that links went unproven.
      std::cerr << "no directory link made (" << ::GetLastError()
                << "): links are proven only where this user may make them\n";
    }
  }
  // The removal happened as the sandbox left the inner scope.
  EXPECT_FALSE(path_exists(home));
  // The outside file survives only if the link was removed as a link and never walked.
  EXPECT_EQ(read_text_file(outside.home() / "keep"), "outside");
}

// A file opened without FILE_SHARE_DELETE cannot be deleted while the handle lives. The report
// must name that file and consist of exactly one line.
TEST(RemoveTree, SaysOnStderrWhatItCouldNotRemove) {
  const Sandbox sandbox = make_sandbox();
  write_file(sandbox.home() / "held", "x");
  // Open without shared deletion: nobody can remove the file while this handle lives.
  HANDLE held = ::CreateFileW((sandbox.home() / "held").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  testing::internal::CaptureStderr();
  // remove_tree returns here and reports what it could not remove on stderr, with a "varoro_veda:
  // " prefix.
  remove_tree(sandbox.home());
  const std::string said = testing::internal::GetCapturedStderr();
  ::CloseHandle(held);
  EXPECT_TRUE(
      said.starts_with("varoro_veda: cannot remove " + path_utf8(sandbox.home() / "held") + ": "))
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// A program that does not exist makes the start fail. The message must begin with the check's text
// and then carry some description from the system.
TEST(RunCommand, StartFailureStopsWithTheChecksMessageAndTheSystemsDescription) {
  Command command = live_command("C:\\sb");
  command.program = path_utf8(temporary_directory() / "nonexistent/zarn.exe");
  const std::string message =
      failure_message([&] { run_command(command, "failed to run live.sh list"); });
  EXPECT_TRUE(message.starts_with("failed to run live.sh list: ")) << message;
  EXPECT_GT(message.size(), std::string_view("failed to run live.sh list: ").size()) << message;
}

// Each step fails for a reason the system reports: no directory can be made under a plain file,
// and no file can be written into a missing directory. Each message must begin with the operation
// and the path and carry text after them.
TEST(FixtureWrites, StopWithTheOperationsError) {
  const Sandbox sandbox = make_sandbox();
  write_file(sandbox.home() / "plain", "");
  for (const auto& [step, start] : std::vector<std::pair<std::function<void()>, std::string>>{
           {[&] { make_directories(sandbox.home() / "plain/sub"); },
            "cannot create directory " + (sandbox.home() / "plain/sub").string() + ": "},
           {[&] { write_file(sandbox.home() / "missing/file", "x"); },
            "cannot write " + (sandbox.home() / "missing/file").string() + ": "}}) {
    const std::string message = failure_message(step);
    EXPECT_TRUE(message.starts_with(start)) << message;
    EXPECT_GT(message.size(), start.size()) << message;
  }
}

}  // namespace
}  // namespace varoro
