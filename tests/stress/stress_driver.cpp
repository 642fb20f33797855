// Runs the whole suite over and over and counts what the runs left behind: failed runs,
// sandboxes in the temporary directory, descriptors leaked into the program under test,
// processes still running and children never reaped. Exits 1 when any of these is not zero,
// 2 on a usage error.
//
//   varoro_stress [--runs N] [--threads N] [--suite PATH]
//
// Each run is three runs of the suite: against the bundled zarn, against a zarn that leaves a
// daemon behind (writing into its sandbox), and against one that prints without end (with
// --max-output 64K, so that the check it answers fails on the limit, as it must). Each gets
// --test-threads N (default 15), a TMPDIR private to this stress run, and ZARN_BINARY
// pointing at fd_guard, which notes leaked descriptors and then runs the program under test.
// --suite PATH runs PATH once per run in place of all three; it proves this driver against
// stand-in suites that leave things behind.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit.h"
#include "process.h"

namespace varoro {
namespace {

constexpr std::string_view kUsage =
    "usage: varoro_stress [--runs N] [--threads N] [--suite PATH]\n";
constexpr std::string_view kLeakDirectoryVariable = "VARORO_STRESS_FD_LEAKS";

struct Options {
  int runs = 200;
  int threads = 15;
  std::optional<std::string> suite;
};

std::optional<int> positive(std::string_view text) {
  const ParsedInt parsed = parse_int32(text);
  if (!parsed.value || *parsed.value < 1)
    return std::nullopt;
  return *parsed.value;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc)
      return std::nullopt;
    const std::string_view value = argv[++i];
    if (flag == "--suite") {
      options.suite = std::string(value);
      continue;
    }
    const std::optional<int> number = positive(value);
    if (!number)
      return std::nullopt;
    if (flag == "--runs") {
      options.runs = *number;
    } else if (flag == "--threads") {
      options.threads = *number;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

std::vector<std::string> entries(const path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::string read_whole(const path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  char state;
};

// Every process /proc shows; the command name in stat may hold spaces and parentheses, so
// the fields are read after its last ')'.
std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> found;
  for (const std::string& name : entries("/proc")) {
    const ParsedInt pid = parse_int32(name);
    if (!pid.value)
      continue;
    const std::string stat = read_whole(path("/proc") / name / "stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
      continue;
    std::istringstream fields(stat.substr(end + 1));
    ProcessEntry entry{*pid.value, 0, '?'};
    fields >> entry.state >> entry.parent;
    found.push_back(entry);
  }
  return found;
}

// The processes started under this stress run: they alone inherit its leak directory.
std::vector<pid_t> processes_left(const std::string& marker) {
  std::vector<pid_t> left;
  for (const ProcessEntry& entry : processes()) {
    if (entry.pid == ::getpid())
      continue;
    const std::string environment =
        read_whole(path("/proc") / std::to_string(entry.pid) / "environ");
    std::string_view rest = environment;
    while (!rest.empty()) {
      const std::string_view variable = rest.substr(0, rest.find('\0'));
      if (variable == marker) {
        left.push_back(entry.pid);
        break;
      }
      rest.remove_prefix(std::min(rest.size(), variable.size() + 1));
    }
  }
  return left;
}

size_t zombie_children() {
  size_t zombies = 0;
  for (const ProcessEntry& entry : processes()) {
    if (entry.parent == ::getpid() && entry.state == 'Z')
      ++zombies;
  }
  return zombies;
}

// Shows each leak record and counts its lines, one a leaked descriptor.
size_t leaked_descriptors(const path& directory) {
  size_t lines = 0;
  for (const std::string& name : entries(directory)) {
    const std::string text = read_whole(directory / name);
    std::cerr << "leaked descriptors (" << name << "):\n" << text;
    lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return lines;
}

// Ends what the runs left running and reaps every child, so that nothing outlives the driver.
void clean_up(const std::vector<pid_t>& left) {
  for (const pid_t pid : left)
    ::kill(pid, SIGKILL);
  for (const pid_t pid : left)
    ::waitpid(pid, nullptr, 0);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

int stress(const Options& options) {
  // Orphans of the programs under test are handed to this process, so that a child left
  // behind ends up here to be counted, rather than being reaped out of sight by init.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    std::perror("varoro_stress: PR_SET_CHILD_SUBREAPER");
  const char* base = std::getenv("TMPDIR");
  std::string scratch_name =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/varoro_stress-XXXXXX";
  if (::mkdtemp(scratch_name.data()) == nullptr) {
    std::perror("varoro_stress: cannot create its scratch directory");
    return 2;
  }
  const path scratch = scratch_name;
  const path tmpdir = scratch / "tmp";
  const path leaks = scratch / "fd_leaks";
  std::filesystem::create_directory(tmpdir);
  std::filesystem::create_directory(leaks);

  // One suite run: the suite, its extra arguments, the fault_zarn rules of the program
  // under test (none: the bundled zarn), and the status the run must end with.
  struct SuiteRun {
    std::string program;
    std::vector<std::string> arguments;
    nlohmann::json fault_rules;
    int expected_status;
  };
  std::vector<SuiteRun> runs_of_one_round;
  if (options.suite) {
    runs_of_one_round.push_back({*options.suite, {}, nullptr, 0});
  } else {
    const auto on_list = [](nlohmann::json reply) {
      reply["args"] = {"live", "list"};
      return nlohmann::json::array({reply});
    };
    runs_of_one_round = {
        {SUITE_BINARY, {}, nullptr, 0},
        {SUITE_BINARY, {}, on_list({{"daemon", "$HOME/daemon.log"}, {"then_zarn", true}}), 0},
        {SUITE_BINARY, {"--max-output", "64K"}, on_list({{"flood_forever", "stdout"}}), 1},
    };
  }

  int failed = 0;
  for (int run = 1; run <= options.runs; ++run) {
    for (size_t kind = 0; kind < runs_of_one_round.size(); ++kind) {
      const SuiteRun& suite_run = runs_of_one_round[kind];
      ProcessOptions suite;
      suite.program = suite_run.program;
      suite.arguments = {"--test-threads", std::to_string(options.threads)};
      suite.arguments.insert(suite.arguments.end(), suite_run.arguments.begin(),
                             suite_run.arguments.end());
      suite.environment_changes = {{"TMPDIR", tmpdir.string()},
                                   {"ZARN_BINARY", FD_GUARD},
                                   {std::string(kLeakDirectoryVariable), leaks.string()}};
      if (!suite_run.fault_rules.is_null()) {
        const path script = scratch / ("fault_script_" + std::to_string(kind) + ".json");
        if (run == 1)
          std::ofstream(script) << nlohmann::json{{"rules", suite_run.fault_rules}}.dump();
        suite.environment_changes.emplace_back("VARORO_STRESS_ZARN", FAULT_ZARN);
        suite.environment_changes.emplace_back("FAULT_ZARN_SCRIPT", script.string());
      }
      try {
        const ProcessResult result = run_process(suite);
        if (result.exit_code == suite_run.expected_status)
          continue;
        ++failed;
        std::cerr << "run " << run << "." << kind + 1 << " failed";
        // The first failure is shown whole; later ones are only counted.
        if (failed == 1)
          std::cerr << ":\n" << result.stdout_bytes.view() << result.stderr_bytes.view();
        std::cerr << "\n";
      } catch (const std::system_error& error) {
        ++failed;
        std::cerr << "run " << run << "." << kind + 1
                  << " could not run the suite: " << error.code().message() << "\n";
      }
    }
  }

  const size_t sandboxes = entries(tmpdir).size();
  const size_t descriptors = leaked_descriptors(leaks);
  const size_t zombies = zombie_children();
  const std::vector<pid_t> left =
      processes_left(std::string(kLeakDirectoryVariable) + "=" + leaks.string());
  clean_up(left);

  std::cout << "runs: " << options.runs << "\n"
            << "failed runs: " << failed << "\n"
            << "sandboxes left: " << sandboxes << "\n"
            << "leaked descriptors: " << descriptors << "\n"
            << "processes left: " << left.size() << "\n"
            << "zombies: " << zombies << "\n";
  const bool clean =
      failed == 0 && sandboxes == 0 && descriptors == 0 && left.empty() && zombies == 0;
  if (clean) {
    remove_tree(scratch);
  } else {
    std::cout << "kept for inspection: " << scratch.string() << "\n";
  }
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace varoro

int main(int argc, char** argv) {
  try {
    const std::optional<varoro::Options> options = varoro::parse(argc, argv);
    if (!options) {
      std::cerr << varoro::kUsage;
      return 2;
    }
    return varoro::stress(*options);
  } catch (const std::exception& error) {
    std::cerr << "varoro_stress: " << error.what() << "\n";
    return 1;
  }
}
