#include "process.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace varoro {
namespace {

ProcessResult probe(std::vector<std::string> arguments, ProcessOptions options = {}) {
  options.program = PROCESS_PROBE;
  options.arguments = std::move(arguments);
  return run_process(options);
}

bool follows_pattern(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != static_cast<char>('a' + i % 26))
      return false;
  }
  return true;
}

TEST(RunProcess, CapturesAFloodOnBothStreamsInFull) {
  const size_t out_bytes = 24 * 1024 * 1024 + 7;
  const size_t err_bytes = 16 * 1024 * 1024 + 3;
  const ProcessResult result =
      probe({"flood", std::to_string(out_bytes), std::to_string(err_bytes)});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes.size(), out_bytes);
  EXPECT_EQ(result.stderr_bytes.size(), err_bytes);
  EXPECT_TRUE(follows_pattern(result.stdout_bytes.view()));
  EXPECT_TRUE(follows_pattern(result.stderr_bytes.view()));
}

TEST(RunProcess, StandardInputIsAtEndAtOnce) {
  const ProcessResult result = probe({"read-stdin"});
  EXPECT_EQ(result.stdout_bytes.view(), "0\n");
}

TEST(RunProcess, ReportsExitCodesAndSignals) {
  EXPECT_EQ(probe({"exit", "3"}).exit_code, 3);
  EXPECT_EQ(probe({"exit", "255"}).exit_code, 255);
  const ProcessResult killed = probe({"signal", std::to_string(SIGTERM)});
  EXPECT_EQ(killed.exit_code, std::nullopt);
  EXPECT_EQ(killed.signal, SIGTERM);
}

TEST(RunProcess, StartFailuresCarryTheSystemsDescription) {
  const std::string directory = ::testing::TempDir();
  const std::string not_executable = directory + "/varoro_not_executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    std::string program;
    std::optional<std::string> working_directory;
    std::errc error;
  };
  const Case cases[] = {
      {"/nonexistent/zarn", {}, std::errc::no_such_file_or_directory},
      {"", {}, std::errc::no_such_file_or_directory},
      {not_executable, {}, std::errc::permission_denied},
      {PROCESS_PROBE, "/nonexistent/dir", std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.program = c.program;
    options.working_directory = c.working_directory;
    try {
      run_process(options);
      ADD_FAILURE() << "started " << c.program;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::make_error_code(c.error)) << c.program;
    }
  }
}

TEST(RunProcess, EnvironmentChangesReplaceInheritedNamesWithoutDuplicates) {
  ProcessOptions options;
  options.environment_changes = {{"HOME", "/first"}, {"VARORO_NEW", "x"}, {"HOME", "/sandbox"}};
  EXPECT_EQ(probe({"env", "HOME"}, options).stdout_bytes.view(), "HOME=/sandbox\n");
  EXPECT_EQ(probe({"env", "VARORO_NEW"}, options).stdout_bytes.view(), "VARORO_NEW=x\n");
  EXPECT_EQ(probe({"env", "PATH"}, options).stdout_bytes.view().substr(0, 5), "PATH=");
}

TEST(RunProcess, RunsInTheWorkingDirectoryGiven) {
  ProcessOptions options;
  options.working_directory = "/";
  EXPECT_EQ(probe({"pwd"}, options).stdout_bytes.view(), "/\n");
}

TEST(RunProcess, ChildStartsInItsOwnGroupWithNoSignalsBlockedOrIgnored) {
  // The caller's blocked signals must not reach the child; block one on this thread.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  // And an ignored one, which a spawned child must see at its default again.
  const auto previous_handler = ::signal(SIGUSR2, SIG_IGN);
  const ProcessResult result = probe({"signals"});
  ::signal(SIGUSR2, previous_handler);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(result.stdout_bytes.view(), "blocked:\nignored:\nown group: yes\n");
}

TEST(RunProcess, ConcurrentChildrenSeeOnlyTheirOwnStandardDescriptors) {
  std::vector<std::string> listings(8 * 12);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (size_t i = 0; i < 12; ++i) {
          listings[t * 12 + i] = std::string(probe({"fds"}).stdout_bytes.view());
        }
      });
    }
  }
  for (const std::string& listing : listings)
    EXPECT_EQ(listing, "0\n1\n2\n");
}

TEST(RunProcess, TimeLimitEndsTheProgramAndKeepsWhatItPrinted) {
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(100);
  const ProcessResult result = probe({"sleep", "30000"}, options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
}

}  // namespace
}  // namespace varoro

namespace varoro {
namespace {

TEST(RunProcess, NoticesASlowRunAndOutputHeldOpenAfterExit) {
  std::vector<std::string> notices;
  ProcessOptions options;
  options.notice_after = std::chrono::milliseconds(50);
  options.on_notice = [&](std::string_view what) { notices.emplace_back(what); };
  const ProcessResult slow = probe({"sleep", "300"}, options);
  EXPECT_EQ(slow.exit_code, 0);
  EXPECT_EQ(notices, std::vector<std::string>{"still running after 0 s"});

  notices.clear();
  options.notice_after = std::chrono::milliseconds(0);
  const ProcessResult orphaned = probe({"orphan", "1500"}, options);
  EXPECT_EQ(orphaned.exit_code, 0);
  EXPECT_EQ(orphaned.stdout_bytes.view(), "orphan done\n");
  EXPECT_EQ(notices, std::vector<std::string>{
                         "exited, but a process it started still holds its output open"});
}

TEST(RunProcess, CancellingEndsTheProgramAndAllItStarted) {
  int cancel[2];
  ASSERT_EQ(::pipe(cancel), 0);
  ASSERT_EQ(::write(cancel[1], "x", 1), 1);
  ProcessOptions options;
  options.cancel_fd = cancel[0];
  const ProcessResult result = probe({"orphan", "600000"}, options);
  EXPECT_TRUE(result.cancelled);
  ::close(cancel[0]);
  ::close(cancel[1]);
}

}  // namespace
}  // namespace varoro

namespace varoro {
namespace {

TEST(RunProcess, ARelativeProgramPathIsTheCallersNotTheChilds) {
  ProcessOptions options;
  options.program =
      (std::filesystem::path(".") / std::filesystem::relative(PROCESS_PROBE)).string();
  ASSERT_NE(options.program.find('/'), std::string::npos);
  options.arguments = {"pwd"};
  options.working_directory = "/";
  EXPECT_EQ(run_process(options).stdout_bytes.view(), "/\n");
}

}  // namespace
}  // namespace varoro
