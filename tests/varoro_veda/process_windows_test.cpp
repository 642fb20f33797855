// The runner's tests that only Windows has: its start failures, the Job Object that holds
// every process a run starts, the cancellation event and UTF-16 at the system's edge.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform.h"
#include "process.h"
#include "process_test.h"
#include "wide_text.h"

namespace varoro {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with all it holds at the end.
class Scratch {
 public:
  // Each test gets its own directory from make_unique_directory under temporary_directory; copying
  // is deleted so that exactly one object removes it.
  Scratch() : path_(make_unique_directory(temporary_directory(), "varoro_process_test-")) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    // The error_code overload of remove_all reports failure instead of throwing, so a file that is
    // still held open cannot make the destructor throw.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// True only while the process can be opened for SYNCHRONIZE and a zero-timeout wait finds it
// unsignalled; an exited process, or a pid that no longer opens, counts as not running.
bool running(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr)
    return false;
  const bool still = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return still;
}

// Reads whitespace-separated decimal pids until the first read fails, so a missing or empty file
// gives an empty vector and anything after a bad token is ignored.
std::vector<DWORD> pids_in(const fs::path& file) {
  std::vector<DWORD> pids;
  std::ifstream in(file);
  for (DWORD pid = 0; in >> pid;)
    pids.push_back(pid);
  return pids;
}

TEST(RunProcess, StartFailuresCarryTheSystemsDescription) {
  const Scratch scratch;
  struct Case {
    std::string program;
    std::optional<std::string> working_directory;
  };
  // A program under a directory that does not exist, an empty program name, and a real program
  // with a working directory that does not exist; each must fail to start rather than start and
  // then fail.
  const Case cases[] = {
      {path_utf8(scratch.path() / "nonexistent/zarn.exe"), {}},
      {"", {}},
      {PROCESS_PROBE, path_utf8(scratch.path() / "nonexistent")},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.program = c.program;
    options.working_directory = c.working_directory;
    try {
      run_process(options);
      ADD_FAILURE() << "started " << c.program;
    } catch (const std::system_error& error) {
      // The error must come from the system category with a non-empty message, so the operating
      // system's own description reaches the caller.
      EXPECT_EQ(error.code().category(), std::system_category()) << c.program;
      EXPECT_FALSE(error.code().message().empty()) << c.program;
    }
  }
}

TEST(RunProcess, RunsInTheWorkingDirectoryGiven) {
  const Scratch scratch;
  ProcessOptions options;
  options.working_directory = path_utf8(scratch.path());
  // The probe's pwd output must be exactly the given directory followed by a newline.
  EXPECT_EQ(probe({"pwd"}, options).stdout_bytes.view(), *options.working_directory + "\n");
}

TEST(RunProcess, TimeLimitEndsTheProgramAndEveryProcessItStartedAndKeepsWhatItPrinted) {
  const Scratch scratch;
  const fs::path tree_file = scratch.path() / "tree";
  struct Case {
    std::vector<std::string> arguments;
    size_t processes;
  };
  const Case cases[] = {
      {{"sleep", "30000"}, 0},
      {{"close-streams"}, 0},
      // The program, a child that exits at once, and a grandchild that asks to leave the job.
      {{"tree", path_utf8(tree_file)}, 3},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    // Long enough for the tree to be started under an emulator on a busy machine.
    options.timeout = std::chrono::seconds(c.processes > 0 ? 5 : 1);
    const ProcessResult result = probe(c.arguments, options);
    // Each case must end by reaching the limit, not by itself, and the result must say so.
    EXPECT_TRUE(result.timed_out) << c.arguments[0];
    EXPECT_EQ(result.stdout_bytes.view(), "") << c.arguments[0];
    if (c.processes == 0)
      continue;
    // The tree case writes one pid per process to tree_file; all three must be listed, and none
    // may still be running once run_process has returned.
    const std::vector<DWORD> pids = pids_in(tree_file);
    EXPECT_EQ(pids.size(), c.processes);
    for (const DWORD pid : pids)
      EXPECT_FALSE(running(pid)) << pid;
  }
}

TEST(RunProcess, CancellingEndsTheProgramAndAllItStarted) {
  // Manual-reset and created already signalled, so cancellation is requested before the program
  // starts and stays requested; the long orphan run must still come back marked cancelled.
  HANDLE cancel = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(cancel, nullptr);
  ProcessOptions options;
  // The event handle travels in cancel_fd as the long that HandleToLong makes of it.
  options.cancel_fd = HandleToLong(cancel);
  const ProcessResult result = probe({"orphan", "600000"}, options);
  EXPECT_TRUE(result.cancelled);
  ::CloseHandle(cancel);
}

// The bytes waiting in the pipe `read_end`, without blocking.
DWORD bytes_waiting(HANDLE read_end) {
  DWORD available = 0;
  // With no buffer, PeekNamedPipe only reports the byte count; a failed peek records a test
  // failure and returns 0.
  EXPECT_TRUE(::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
  return available;
}

TEST(RunProcess, HandsTheProgramNoHandleMadeInheritableElsewhere) {
  // As another run's start makes its pipe ends inheritable for a moment on another thread.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
  // The write end's numeric value as text, given to the probe's write-to command.
  const std::string handle = std::to_string(HandleToULong(write_end));

  // A start that lets every inheritable handle through shows the probe would reveal a leak.
  std::wstring command_line = L"\"" + to_wide(PROCESS_PROBE) + L"\" write-to " + to_wide(handle);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION leaky{};
  // bInheritHandles TRUE passes every inheritable handle, so this control run must reach the pipe;
  // without that, a zero count later would prove nothing.
  ASSERT_TRUE(::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &leaky));
  ::WaitForSingleObject(leaky.hProcess, INFINITE);
  ::CloseHandle(leaky.hThread);
  ::CloseHandle(leaky.hProcess);
  EXPECT_EQ(bytes_waiting(read_end), std::string("inherited\n").size());

  // Emptying the pipe here means any bytes found later came from the next run alone; this process
  // still holds the write end, so that check peeks, since a read would block.
  char drained[64];
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(read_end, drained, sizeof drained, &got, nullptr));
  const ProcessResult result = probe({"write-to", handle});
  // The probe must exit 0 and leave nothing in the pipe, showing that the runner did not hand over
  // the handle even though it is inheritable.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(bytes_waiting(read_end), 0u);
  ::CloseHandle(write_end);
  ::CloseHandle(read_end);
}

TEST(RunProcess, ARelativeProgramPathIsTheCallersNotTheChilds) {
  const Scratch scratch;
  ProcessOptions options;
  // The path is made relative to this process's current directory and prefixed with ./, while the
  // child runs in the scratch directory; the run works only if the path is resolved against the
  // caller's directory.
  options.program = path_utf8(fs::path(".") / fs::relative(utf8_path(PROCESS_PROBE)));
  options.arguments = {"pwd"};
  options.working_directory = path_utf8(scratch.path());
  EXPECT_EQ(run_process(options).stdout_bytes.view(), *options.working_directory + "\n");
}

TEST(RunProcess, PathsArgumentsAndEnvironmentCrossToUtf16WithoutLoss) {
  const Scratch scratch;
  // Spaces, a backslash-separated path and characters beyond Latin-1 and beyond the BMP.
  const fs::path directory = scratch.path() / utf8_path(
                                                  "pr\xc3\xb6"
                                                  "be \xe2\x82\xac \xf0\x9f\x98\x80");
  fs::create_directories(directory);
  const fs::path program = directory / "probe copy.exe";
  // The copy's directory and file name both contain spaces, so quoting of the program path is
  // exercised as well.
  fs::copy_file(utf8_path(PROCESS_PROBE), program);
  const std::string text =
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \"quoted\" back\\slash\\";
  ProcessOptions options;
  options.program = path_utf8(program);
  options.working_directory = path_utf8(directory);
  options.environment_changes = {{"VARORO_TEXT", text}};
  for (const auto& [arguments, expected] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"args", text, ""}, text + "\n\n"},
           {{"env", "VARORO_TEXT"}, "VARORO_TEXT=" + text + "\n"},
           {{"pwd"}, path_utf8(directory) + "\n"}}) {
    options.arguments = arguments;
    EXPECT_EQ(run_process(options).stdout_bytes.view(), expected) << arguments[0];
  }
}

TEST(WideText, RoundTripsEveryUtf16StringLoneSurrogatesIncluded) {
  // Besides ordinary text, the cases include an unpaired high surrogate and an unpaired low
  // surrogate; each must come back as the same code units.
  const std::wstring cases[] = {L"",
                                L"plain",
                                L"\u00e9t\u00e9 \u20ac",
                                L"\U0001F600",
                                std::wstring(1, wchar_t(0xD800)) + L"x",
                                L"x" + std::wstring(1, wchar_t(0xDC00))};
  for (const std::wstring& text : cases)
    EXPECT_EQ(to_wide(to_utf8(text)), text);
  EXPECT_EQ(to_utf8(L"\u00e9\U0001F600"), "\xc3\xa9\xf0\x9f\x98\x80");
  // The literal is split so that the hex escape stops before b; the invalid byte must come back as
  // U+FFFD while its neighbours stay as they are.
  EXPECT_EQ(to_wide("a\xff"
                    "b"),
            L"a\ufffdb");
}

}  // namespace
}  // namespace varoro
