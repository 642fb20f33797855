// The stress driver's figures, proved against stand-in suites that each leave one thing behind, and
// fd_guard, proved against starts with descriptors leaked into it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "kit.h"
#include "process.h"

namespace varoro {
namespace {

// Turns the driver's report into name-to-value pairs, splitting each line at its first ": ", so
// "failed runs: 0" gives {"failed runs", "0"}. Lines without the separator are dropped, and a
// repeated name keeps its last value.
std::map<std::string, std::string> figures(std::string_view report) {
  std::map<std::string, std::string> found;
  std::istringstream lines{std::string(report)};
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos)
      found[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return found;
}

TEST(StressDriver, CountsEachThingTheRunsLeaveBehind) {
  struct Case {
    std::string fault;   // VARORO_STRESS_FAULT for the stand-in suite; empty runs the suite
    std::string figure;  // the one figure that must not be zero; empty when none
  };
  const Case cases[] = {
      {"", ""},
      {"fail", "failed runs"},
      {"tmpfile", "sandboxes left"},
      {"orphan", "processes left"},
      {"zombie", "zombies"},
  };
  // No case names "leaked descriptors", so it must stay zero in every run here; FdGuard below
  // proves that count.
  const std::string kCounted[] = {"failed runs", "sandboxes left", "leaked descriptors",
                                  "processes left", "zombies"};
  for (const Case& c : cases) {
    ProcessOptions options;
    options.program = STRESS_DRIVER;
    options.arguments = {"--runs", "2", "--threads", "4"};
    if (!c.fault.empty()) {
      options.arguments.insert(options.arguments.end(), {"--suite", STRESS_FAULT});
      options.environment_changes = {{"VARORO_STRESS_FAULT", c.fault}};
    }
    const ProcessResult result = run_process(options);
    const std::map<std::string, std::string> found = figures(result.stdout_bytes.view());
    // Exit 1 exactly when one figure is expected to be nonzero.
    EXPECT_EQ(result.exit_code, c.figure.empty() ? 0 : 1) << c.fault << "\n"
                                                          << result.stderr_bytes.view();
    // at() throws when the report lacks the line, so a missing figure fails the test instead of
    // comparing an empty string.
    EXPECT_EQ(found.at("runs"), "2") << c.fault;
    for (const std::string& name : kCounted) {
      if (name == c.figure) {
        EXPECT_NE(found.at(name), "0") << c.fault;
      } else {
        EXPECT_EQ(found.at(name), "0") << c.fault << ": " << name;
      }
    }
    // A run that left something keeps the scratch directory for inspection; this one is done.
    if (found.contains("kept for inspection"))
      remove_tree(found.at("kept for inspection"));
  }
}

TEST(FdGuard, NotesEveryDescriptorBeyondTheStandardOnes) {
  struct Case {
    std::vector<int> extra_fds;
    std::string record;
  };
  const Case cases[] = {
      {{}, ""},
      {{7}, "7 -> /dev/null\n"},
      {{4, 9}, "4 -> /dev/null\n9 -> /dev/null\n"},
  };
  for (const Case& c : cases) {
    const Sandbox scratch = make_sandbox();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Everything from 3 up is closed first, so only the descriptors opened below reach fd_guard
    // and the expected records stay exact.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    for (const int fd : c.extra_fds)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
    // posix_spawn takes envp directly, so it is built by hand; storage owns the strings that envp
    // points into and must outlive the spawn.
    std::vector<std::string> storage = inherited_environment();
    storage.push_back("VARORO_STRESS_FD_LEAKS=" + scratch.home().string());
    // /bin/true is run once fd_guard has recorded, so a zero status shows both steps completed.
    storage.emplace_back("VARORO_STRESS_ZARN=/bin/true");
    std::vector<char*> envp;
    envp.reserve(storage.size() + 1);
    for (std::string& entry : storage)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(FD_GUARD), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, FD_GUARD, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);

    std::string records;
    size_t files = 0;
    // fd_guard writes one file per start that saw extra descriptors, so there is no file with none
    // and one file otherwise; one entry is skipped by name.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.home())) {
      if (entry.path().filename() == ".claude")
        continue;
      records += read_text_file(entry.path());
      ++files;
    }
    EXPECT_EQ(records, c.record);
    EXPECT_EQ(files, c.record.empty() ? 0u : 1u);
  }
}

}  // namespace
}  // namespace varoro
