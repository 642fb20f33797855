/*
 * Implements the same faults with Win32 calls. The daemon is this same program started again,
 * detached, with kDaemonMode and the file as its arguments; start_program spots those and turns
 * the process into serve_as_daemon. start builds the command line through append_argument.
 * run_instead uses start with shared standard streams and passes the child's exit status on.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "misbehaviour.h"

namespace varoro::fault {

namespace {

// The argument that makes a process leave_daemon started into the daemon.
constexpr std::string_view kDaemonMode = "--varoro-fault-daemon";

// The status a process "ended by a signal" is terminated with: what Windows gives a process
// ended from outside without a status of its own choosing.
constexpr UINT kSignalledStatus = 1;

// The path of this process's executable, so that leave_daemon can start the same program again.
std::string own_path() {
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return {path, length};
}

// `argument` as the C runtime's parser reads it back.
void append_argument(std::string& line, std::string_view argument) {
  if (!line.empty())
    line.push_back(' ');
  // An argument with no blank and no quote passes as it is; the empty argument and all others are
  // quoted.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += argument;
    return;
  }
  line.push_back('"');
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes matter only before a quote: they are doubled and one more escapes the quote, so
    // a\"b becomes "a\\\"b". Anywhere else they stay as they are.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, '\\');
  line.push_back('"');
}

// Starts `program` with `arguments`; its standard streams are this process's when `share`.
HANDLE start(const std::string& program, const std::vector<std::string_view>& arguments, bool share,
             DWORD flags) {
  std::string command_line;
  for (const std::string_view argument : arguments)
    append_argument(command_line, argument);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (share) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION started{};
  // Handles are inherited only when shared; otherwise the child gets none of this process's
  // streams.
  if (!::CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr,
                        share ? TRUE : FALSE, flags, nullptr, nullptr, &startup, &started)) {
    return nullptr;
  }
  ::CloseHandle(started.hThread);
  // The thread handle is already closed; the caller owns the returned process handle and must
  // close it.
  return started.hProcess;
}

[[noreturn]] void serve_as_daemon(const std::string& file) {
  const std::string line = std::to_string(::GetCurrentProcessId()) + "\n";
  for (;;) {
    append_once(file, line);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void leave_daemon(const std::string& file) {
  // No standard stream and no console; the parent exits as soon as the first line is there.
  HANDLE daemon = start(own_path(), {own_path(), kDaemonMode, file}, false, DETACHED_PROCESS);
  if (daemon == nullptr)
    return;
  ::CloseHandle(daemon);
  // Polls every 5 ms until the file exists with some content, which means the daemon's first line
  // is there. Opening with every share mode leaves the daemon free to append and the file free to
  // be deleted meanwhile.
  for (;;) {
    HANDLE written = ::CreateFileA(file.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    const bool told =
        written != INVALID_HANDLE_VALUE && ::GetFileSizeEx(written, &size) && size.QuadPart > 0;
    if (written != INVALID_HANDLE_VALUE)
      ::CloseHandle(written);
    if (told)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void flood_forever(int fd) {
  const std::string chunk(size_t{64} * 1024, 'f');
  while (::_write(fd, chunk.data(), static_cast<unsigned>(chunk.size())) > 0) {
  }
}

void start_program(int argc, char** argv) {
  // The daemon's process never gets past this line; every other run only switches stdout and
  // stderr to binary mode.
  if (argc == 3 && argv[1] == kDaemonMode)
    serve_as_daemon(argv[2]);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
}

long parent_process_id() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  long parent = 0;
  // Walks every process in the snapshot looking for this one's entry; 0 is returned when the
  // snapshot fails or no entry matches.
  for (bool more = ::Process32First(snapshot, &entry); more;
       more = ::Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId())
      parent = static_cast<long>(entry.th32ParentProcessID);
  }
  ::CloseHandle(snapshot);
  return parent;
}

void leave_process_group() {}

bool append_once(const std::string& file, std::string_view bytes) {
  HANDLE out = ::CreateFileA(file.c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const bool whole =
      ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  ::CloseHandle(out);
  return whole;
}

void raise_signal(int /*number*/) {
  ::TerminateProcess(::GetCurrentProcess(), kSignalledStatus);
}

const int kSignalledExitCode = static_cast<int>(kSignalledStatus);

void run_instead(const char* program, char** argv) {
  std::vector<std::string_view> arguments;
  for (char** argument = argv; *argument != nullptr; ++argument)
    arguments.emplace_back(*argument);
  HANDLE child = start(program, arguments, true, 0);
  if (child == nullptr)
    return;
  ::WaitForSingleObject(child, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(child, &status);
  // std::_Exit ends the process at once, without atexit handlers or static destructors, with the
  // child's status as its own.
  std::_Exit(static_cast<int>(status));
}

}  // namespace varoro::fault
