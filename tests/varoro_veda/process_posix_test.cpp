/*
 * Exercises run_process on POSIX through the probe program, whose first argument picks one
 * behaviour: being killed by a signal, failing to start, working directory, the child's signal
 * state and process group, descriptors under concurrent runs, time limits, cancellation, leftover
 * daemons and relative program paths. Each test builds ProcessOptions, runs the probe through
 * probe() or run_process, and checks the returned ProcessResult. Tests that change the caller's
 * signal mask, a signal handler or files in the temporary directory restore or remove them,
 * because every test shares one process.
 */
#include "process.h"
#include "process_test.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace varoro {
namespace {

TEST(RunProcess, ReportsSignals) {
  // The probe raises the signal on itself, so a process ended by a signal reports no exit code,
  // only the signal number.
  const ProcessResult killed = probe({"signal", std::to_string(SIGTERM)});
  EXPECT_EQ(killed.exit_code, std::nullopt);
  EXPECT_EQ(killed.signal, SIGTERM);
}

TEST(RunProcess, StartFailuresCarryTheSystemsDescription) {
  const std::string directory = ::testing::TempDir();
  const std::string not_executable = directory + "/varoro_not_executable";
  // The file exists but has no execute bit (0644), so starting it must fail with permission_denied
  // rather than not-found.
  std::ofstream(not_executable) << "#!/bin/sh\n";
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    std::string program;
    std::optional<std::string> working_directory;
    std::errc error;
  };
  // Cases cover a missing path, an empty program name, a non-executable file, and a valid probe
  // with a missing working directory. Each must throw std::system_error carrying the code listed.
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
      // Reached only when run_process returned instead of throwing.
      ADD_FAILURE() << "started " << c.program;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::make_error_code(c.error)) << c.program;
    }
  }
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
  // The old mask is kept so that this thread is left as it was found once the child has been
  // checked.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  // And an ignored one, which a spawned child must see at its default again.
  const auto previous_handler = ::signal(SIGUSR2, SIG_IGN);
  const ProcessResult result = probe({"signals"});
  (void)::signal(SIGUSR2, previous_handler);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Empty lists after "blocked:" and "ignored:" mean the child saw nothing blocked or ignored.
  // "own group: yes" means its process group id equals its pid.
  EXPECT_EQ(result.stdout_bytes.view(), "blocked:\nignored:\nown group: yes\n");
}

TEST(RunProcess, ConcurrentChildrenSeeOnlyTheirOwnStandardDescriptors) {
  // 8 threads × 12 runs = 96 slots. Each thread writes only its own indices t*12+i, so no locking
  // is needed.
  std::vector<std::string> listings(size_t{8} * 12);
  {
    // Each jthread joins when it leaves this scope, so every listing is filled before the checks
    // below.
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

TEST(RunProcess, TimeLimitEndsTheProgramHoweverItHidesAndKeepsWhatItPrinted) {
  struct Case {
    std::vector<std::string> arguments;
    int signal;
    std::string printed;
    // Long enough for the probe to ignore SIGTERM before the limit, where it must; an
    // instrumented probe on a busy machine can take a second to get there.
    std::chrono::milliseconds timeout{100};
  };
  // sleep ends at SIGTERM. ignore-term survives SIGTERM and needs SIGKILL, and keeps the line it
  // flushed first. close-streams and own-group must still be ended by the limit after closing
  // their outputs or leaving the process group.
  const Case cases[] = {
      {{"sleep", "30000"}, SIGTERM, ""},
      {{"ignore-term"}, SIGKILL, "ignoring SIGTERM\n", std::chrono::seconds(5)},
      {{"close-streams"}, SIGTERM, ""},
      {{"own-group"}, SIGTERM, ""},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.timeout = c.timeout;
    const ProcessResult result = probe(c.arguments, options);
    EXPECT_TRUE(result.timed_out) << c.arguments[0];
    EXPECT_EQ(result.signal, c.signal) << c.arguments[0];
    EXPECT_EQ(result.stdout_bytes.view(), c.printed) << c.arguments[0];
  }
}

}  // namespace
}  // namespace varoro

namespace varoro {
namespace {

TEST(RunProcess, CancellingEndsTheProgramAndAllItStarted) {
  int cancel[2];
  ASSERT_EQ(::pipe(cancel), 0);
  // The cancel pipe is already readable when the run starts, so the run is cancelled at once.
  // Otherwise the orphan's child would hold stdout open for 600 s.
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

// The process the daemon left in `file` names, while it still bears `marker`.
bool daemon_alive(const std::filesystem::path& file, const std::string& marker) {
  // Reads the pid left in the file, then scans that process's NUL-separated /proc environ for the
  // exact marker entry. A missing file or an exited process leaves the stream failed, which gives
  // false.
  std::string pid;
  std::ifstream(file) >> pid;
  std::ifstream environ_file("/proc/" + pid + "/environ");
  std::string entry;
  while (std::getline(environ_file, entry, '\0')) {
    if (entry == marker)
      return true;
  }
  return false;
}

TEST(RunProcess, EachRunEndsTheDaemonsItsProgramLeftAndNoOtherRunsAndReapsThem) {
  const std::filesystem::path directory = ::testing::TempDir();
  const auto marked = [](const std::string& run) {
    ProcessOptions options;
    // The marker is exactly the NAME=value entry this change adds, so it is present in the run's
    // environment.
    options.environment_changes = {{"VARORO_PROBE_RUN", run}};
    options.descendant_marker = "VARORO_PROBE_RUN=" + run;
    return options;
  };
  const std::filesystem::path long_file = directory / "varoro_long_daemon";
  const std::filesystem::path short_file = directory / "varoro_short_daemon";
  const std::filesystem::path long_may_end = directory / "varoro_long_may_end";
  for (const auto& file : {long_file, short_file, long_may_end})
    std::filesystem::remove(file);
  // The long run's daemon is running before the short run starts, and still after it ends.
  ProcessResult long_result;
  std::thread long_run([&] {
    long_result = probe({"daemon", long_file.string(), long_may_end.string()}, marked("long"));
  });
  // Polls up to 6000 × 5 ms = 30 s until the long run's daemon has written its pid, so the short
  // run starts while that daemon lives.
  for (int i = 0; i < 6000 && !std::filesystem::exists(long_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const ProcessResult short_result = probe({"daemon", short_file.string()}, marked("short"));
  EXPECT_EQ(short_result.exit_code, 0);
  // The short run ended only its own daemon. The long run's daemon carries a different marker and
  // must still be alive.
  EXPECT_FALSE(daemon_alive(short_file, "VARORO_PROBE_RUN=short"));
  EXPECT_TRUE(daemon_alive(long_file, "VARORO_PROBE_RUN=long"));
  // Creating this file lets the long run's probe leave its wait loop and exit.
  const std::ofstream ends_the_long_run(long_may_end);
  long_run.join();
  EXPECT_EQ(long_result.exit_code, 0);
  EXPECT_FALSE(daemon_alive(long_file, "VARORO_PROBE_RUN=long"));
  // Both daemons were children of this process once their parents were gone; no zombie is left.
  siginfo_t info{};
  // WNOWAIT leaves any zombie in place. ECHILD then means this process has no children left at
  // all, so both daemons were reaped.
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
  for (const auto& file : {long_file, short_file, long_may_end})
    std::filesystem::remove(file);
}

TEST(RunProcess, ARelativeProgramPathIsTheCallersNotTheChilds) {
  ProcessOptions options;
  options.program =
      (std::filesystem::path(".") / std::filesystem::relative(PROCESS_PROBE)).string();
  // The program must contain a slash so that it is taken as a path, not looked up on PATH.
  ASSERT_NE(options.program.find('/'), std::string::npos);
  options.arguments = {"pwd"};
  options.working_directory = "/";
  // The program resolves from the caller's directory even though the child starts in /, and pwd
  // confirms where it ran.
  EXPECT_EQ(run_process(options).stdout_bytes.view(), "/\n");
}

}  // namespace
}  // namespace varoro
