// A child for the runner's tests on Windows: does one odd thing a program under test might do.
// It speaks the POSIX probe's words where Windows has the same thing to do.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "wide_text.h"

namespace {

using varoro::to_utf8;

void write_all(DWORD stream, std::string_view bytes) {
  HANDLE out = ::GetStdHandle(stream);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
      std::_Exit(3);
    bytes.remove_prefix(written);
  }
}

void print(std::string_view text) {
  write_all(STD_OUTPUT_HANDLE, text);
}

// Interleaves a recognisable pattern on both streams: byte i is 'a' + i % 26.
void flood(size_t out_bytes, size_t err_bytes) {
  // A multiple of 26, so that the pattern stays aligned from one write to the next.
  std::string chunk(size_t{26} * 2048, '\0');
  for (size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = static_cast<char>('a' + i % 26);
  size_t out_done = 0;
  size_t err_done = 0;
  while (out_done < out_bytes || err_done < err_bytes) {
    const size_t out_now = std::min(chunk.size(), out_bytes - out_done);
    const size_t err_now = std::min(chunk.size(), err_bytes - err_done);
    write_all(STD_OUTPUT_HANDLE, std::string_view(chunk).substr(0, out_now));
    write_all(STD_ERROR_HANDLE, std::string_view(chunk).substr(0, err_now));
    out_done += out_now;
    err_done += err_now;
  }
}

std::wstring upper(std::wstring_view text) {
  std::wstring result(text);
  for (wchar_t& c : result)
    c = static_cast<wchar_t>(std::towupper(c));
  return result;
}

// Every entry of the variable `name` (as asked, whatever its case here), so duplicates show.
void print_environment(const std::wstring& name) {
  wchar_t* const block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    const size_t equals = text.find(L'=', 1);
    if (equals != std::wstring_view::npos && upper(text.substr(0, equals)) == upper(name))
      print(to_utf8(name) + "=" + to_utf8(text.substr(equals + 1)) + "\n");
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
}

std::wstring own_path() {
  wchar_t path[MAX_PATH];
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Starts this probe again with `arguments`; its standard output is this one's when `share`.
bool start_self(const std::wstring& arguments, bool share_output, DWORD flags = 0) {
  std::wstring command_line = L"\"" + own_path() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (share_output) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
  }
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, share_output ? TRUE : FALSE,
                        flags, nullptr, nullptr, &startup, &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

// Appends this process's id and a newline to `file`.
void note_pid(const std::wstring& file) {
  HANDLE out = ::CreateFileW(file.c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::string line = std::to_string(::GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  ::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(out);
}

[[noreturn]] void sleep_forever() {
  for (;;)
    ::Sleep(INFINITE);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** const wide_argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const std::vector<std::wstring> argv(wide_argv, wide_argv + count);
  ::LocalFree(wide_argv);
  const std::wstring mode = count > 1 ? argv[1] : L"";
  const auto number = [&](int index) { return std::wcstoull(argv[index].c_str(), nullptr, 10); };
  if (mode == L"flood" && count == 4) {
    flood(number(2), number(3));
  } else if (mode == L"write-to" && count == 3) {
    // Writes a line through the handle of that number, if this process holds one.
    const std::string line = "inherited\n";
    DWORD written = 0;
    (void)::WriteFile(ULongToHandle(static_cast<unsigned long>(number(2))), line.data(),
                      static_cast<DWORD>(line.size()), &written, nullptr);
  } else if (mode == L"read-stdin") {
    size_t total = 0;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
      total += got;
    }
    print(std::to_string(total) + "\n");
  } else if (mode == L"env" && count == 3) {
    print_environment(argv[2]);
  } else if (mode == L"pwd") {
    wchar_t directory[MAX_PATH];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, directory);
    print(to_utf8(std::wstring_view(directory, length)) + "\n");
  } else if (mode == L"args") {
    for (int i = 2; i < count; ++i)
      print(to_utf8(argv[i]) + "\n");
  } else if (mode == L"exit" && count == 3) {
    return static_cast<int>(number(2));
  } else if (mode == L"sleep" && count == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(2)));
  } else if (mode == L"close-streams") {
    ::CloseHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
    ::CloseHandle(::GetStdHandle(STD_ERROR_HANDLE));
    sleep_forever();
  } else if (mode == L"flood-forever") {
    const std::string chunk(size_t{64} * 1024, 'f');
    for (;;)
      write_all(STD_OUTPUT_HANDLE, chunk);
  } else if (mode == L"orphan" && count == 3) {
    // Leaves a process behind that holds stdout open after this one exits.
    if (!start_self(L"late-line " + argv[2], true))
      return 8;
  } else if (mode == L"late-line" && count == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(2)));
    print("orphan done\n");
  } else if (mode == L"tree" && count == 3) {
    // A tree that hides: a child that starts a grandchild and exits at once, the grandchild
    // asking to leave the job. Each writes its id to the file; this one then waits forever.
    note_pid(argv[2]);
    if (!start_self(L"middle \"" + argv[2] + L"\"", false))
      return 9;
    sleep_forever();
  } else if (mode == L"middle" && count == 3) {
    note_pid(argv[2]);
    const std::wstring leaf = L"leaf \"" + argv[2] + L"\"";
    if (!start_self(leaf, false, CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS) &&
        !start_self(leaf, false, DETACHED_PROCESS)) {
      return 10;
    }
  } else if (mode == L"leaf" && count == 3) {
    note_pid(argv[2]);
    sleep_forever();
  } else {
    (void)std::fputs("process_probe: unknown mode\n", stderr);
    return 64;
  }
  return 0;
}
