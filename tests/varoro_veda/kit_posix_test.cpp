/*
 * Tests the POSIX fixture kit. Sandboxes are made and removed, and TreeRemoval is stepped by hand
 * while a test changes the tree between steps. The tests also check run_command's stop messages
 * and reproduce line, and the stop messages of golden file reads and fixture writes. Stop messages
 * are compared through failure_message.
 */
#include "kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check.h"
#include "context.h"
#include "kit_test.h"

namespace varoro {
namespace {

// Relative paths are sorted so comparisons do not depend on listing order; the iterator does not
// descend through directory links.
std::vector<std::string> entries_below(const path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    found.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(MakeSandbox, LeavesExactlyTheSettingsFileInAPrivateFreshDirectory) {
  path home;
  {
    const Sandbox first = make_sandbox();
    const Sandbox second = make_sandbox();
    home = first.home();
    EXPECT_NE(first.home(), second.home());
    EXPECT_EQ(entries_below(home), (std::vector<std::string>{".claude", ".claude/settings.json"}));
    EXPECT_EQ(read_text_file(home / ".claude/settings.json"), host_settings_json(zarn_binary()));
    struct stat info;
    ASSERT_EQ(::stat(home.c_str(), &info), 0);
    // Expects owner-only permission bits on the new directory.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // Both handles left scope with no exception in flight, so their trees were removed.
  EXPECT_FALSE(path_exists(home));
}

TEST(RemoveTree, RemovesReadOnlyDirectoriesAndNeverFollowsLinksOut) {
  const Sandbox outside = make_sandbox();
  write_file(outside.home() / "keep", "x");
  path home;
  {
    const Sandbox sandbox = make_sandbox();
    home = sandbox.home();
    make_directories(home / "a/b/c");
    write_file(home / "a/b/c/file", "y");
    // A link into another sandbox and a dangling link; removal must unlink both without touching
    // their targets.
    std::filesystem::create_directory_symlink(outside.home(), home / "a/link_out");
    std::filesystem::create_symlink("/nonexistent", home / "dangling");
    ::chmod((home / "a/b/c").c_str(), 0500);
    ::chmod((home / "a/b").c_str(), 0);
  }
  EXPECT_FALSE(path_exists(home));
  EXPECT_EQ(read_text_file(outside.home() / "keep"), "x");
}

// A tree to remove beside a directory its removal must leave alone.
struct RemovalScene {
  // Members initialise in declaration order, so scratch exists before tree and outside are derived
  // from its home.
  Sandbox scratch = make_sandbox();
  path tree = scratch.home() / "tree";
  path outside = scratch.home() / "outside";

  RemovalScene() {
    make_directories(tree);
    make_directories(outside);
    write_file(outside / "keep", "x");
  }
};

TEST(TreeRemoval, ADirectoryMovedOutOfTheTreeMidwayLeavesWhatIsOutsideAlone) {
  for (const bool link_put_in_its_place : {false, true}) {
    const RemovalScene scene;
    make_directories(scene.tree / "a/b/c");
    write_file(scene.tree / "a/b/c/file", "y");
    TreeRemoval removal(scene.tree);
    // Depth 3 is reached by opening the root, then clearing and going down once each into a, b and
    // c.
    while (removal.depth() < 3)
      ASSERT_TRUE(removal.step());
    // The walk stands in a/b/c when a leaves the tree for the directory beside it.
    std::filesystem::rename(scene.tree / "a", scene.outside / "a");
    if (link_put_in_its_place)
      std::filesystem::create_directory_symlink(scene.outside, scene.tree / "a");
    while (removal.step()) {
    }
    EXPECT_EQ(removal.trouble(), "stopped removing " + scene.tree.string() + ": " +
                                     (scene.tree / "a").string() + " was moved during removal");
    EXPECT_EQ(entries_below(scene.outside), (std::vector<std::string>{"a", "keep"}));
    EXPECT_EQ(read_text_file(scene.outside / "keep"), "x");
  }
}

TEST(TreeRemoval, ALinkPutInPlaceOfAReadOnlyDirectoryPassesNoPermissionOnAndIsRemoved) {
  const RemovalScene scene;
  make_directories(scene.tree / "locked");
  ::chmod((scene.tree / "locked").c_str(), 0500);
  ::chmod(scene.outside.c_str(), 0500);
  TreeRemoval removal(scene.tree);
  ASSERT_TRUE(removal.step());  // the root opened
  ASSERT_TRUE(removal.step());  // its files removed and `locked` picked to go down into
  ASSERT_EQ(removal.depth(), 0u);
  // The link points at a 0500 directory. The fchmodat in go_down must not follow it, and the open
  // fails with ELOOP, so the next listing unlinks the link.
  std::filesystem::remove(scene.tree / "locked");
  std::filesystem::create_directory_symlink(scene.outside, scene.tree / "locked");
  while (removal.step()) {
  }
  EXPECT_EQ(removal.trouble(), "");
  EXPECT_FALSE(path_exists(scene.tree));
  struct stat info;
  ASSERT_EQ(::lstat(scene.outside.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0500u);
  EXPECT_EQ(entries_below(scene.outside), std::vector<std::string>{"keep"});
}

TEST(RemoveTree, SaysOnStderrWhatItCouldNotRemove) {
  // No one may remove a file of the process table, whatever their rights.
  testing::internal::CaptureStderr();
  // Not a directory, so the constructor's unlink fails and the one trouble line is printed with
  // the "varoro_veda: " prefix.
  remove_tree("/proc/self/status");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("varoro_veda: cannot remove /proc/self/status: ")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(RunCommand, StartFailureStopsWithTheChecksMessage) {
  // /tmp/sb is never created; the run fails to start before the home matters.
  Command command = live_command("/tmp/sb");
  command.program = "/nonexistent/zarn";
  EXPECT_EQ(failure_message([&] { run_command(command, "failed to run live.sh list"); }),
            "failed to run live.sh list: No such file or directory");
  // A missing working directory stops with the same error text as a missing program.
  command = live_command("/tmp/sb").in("/nonexistent/repo");
  EXPECT_EQ(failure_message([&] { run_command(command, "fork"); }),
            "fork: No such file or directory");
}

TEST(RunCommand, ARelativeProgramIsReproducedByThePathThatWasRun) {
  const Sandbox sandbox = make_sandbox();
  const RunSettings settings;
  CheckContext context(settings, "relative_program");
  const ScopedCheckContext current(context);
  Command command = live_command(sandbox.home()).args("list").in(sandbox.home());
  // A path relative to the current directory; the reproduce line must show it made absolute.
  command.program = std::filesystem::relative(zarn_binary()).string();
  ASSERT_FALSE(path(command.program).is_absolute());
  run_command(command, "failed to run live.sh list");
  const std::string line = context.take_notes().reproduce;
  ASSERT_TRUE(line.ends_with(" live list")) << line;
  // Strips the trailing arguments, and the last word left is the program.
  const std::string_view head =
      std::string_view(line).substr(0, line.size() - std::string_view(" live list").size());
  const path program = head.substr(head.rfind(' ') + 1);
  EXPECT_TRUE(program.is_absolute()) << line;
  EXPECT_TRUE(std::filesystem::equivalent(program, zarn_binary())) << line;
}

TEST(GoldenFiles, MissingFilesStopWithThePathAndTheReadError) {
  // No check context is current, so golden_dir comes from own_location.
  const std::string expected_path = (golden_dir() / "no_such_case.exitcode").string();
  EXPECT_EQ(failure_message([] { read_golden_exitcode("no_such_case"); }),
            "Failed to read " + expected_path + ": No such file or directory");
  EXPECT_EQ(failure_message([] { read_golden_stdout("no_such_case"); }),
            "Failed to read " + (golden_dir() / "no_such_case.stdout").string() +
                ": No such file or directory");
}

TEST(FixtureWrites, StopWithTheOperationsError) {
  const Sandbox sandbox = make_sandbox();
  write_file(sandbox.home() / "plain", "");
  // "plain" is a file, so creating a directory below it fails with ENOTDIR.
  EXPECT_EQ(
      failure_message([&] { make_directories(sandbox.home() / "plain/sub"); }),
      "cannot create directory " + (sandbox.home() / "plain/sub").string() + ": Not a directory");
  EXPECT_EQ(
      failure_message([&] { write_file(sandbox.home() / "missing/file", "x"); }),
      "cannot write " + (sandbox.home() / "missing/file").string() + ": No such file or directory");
}

}  // namespace
}  // namespace varoro

namespace varoro {
namespace {

TEST(RemoveTree, RemovesTreesDeeperThanTheDescriptorLimitAndWideDirectories) {
  path home;
  {
    const Sandbox sandbox = make_sandbox();
    home = sandbox.home();
    // Built with one descriptor at a time; 1100 levels exceed the usual limit of 1024.
    int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 1100 && fd >= 0; ++level) {
      ::mkdirat(fd, "d", 0700);
      if (level % 250 == 0)
        ::close(::openat(fd, "file", O_CREAT | O_WRONLY, 0600));
      const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = child;
    }
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0500);
    ::close(fd);
    // 500 files in one directory.
    make_directories(home / "wide");
    for (int i = 0; i < 500; ++i)
      write_file(home / "wide" / std::to_string(i), "");
  }
  EXPECT_FALSE(path_exists(home));
}

}  // namespace
}  // namespace varoro
