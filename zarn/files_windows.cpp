/*
 * Windows side of the file operations, built on the wide-character Win32 API so that paths and
 * environment values keep every character. write_file_atomic and create_file_atomic both first
 * write the data to a flushed temporary file named after the target in the target's folder, then
 * move it onto the target with move_file, which retries for a short time while another program
 * blocks the move. If a step fails, the temporary file is deleted before an IoError is thrown.
 * Handles are owned by FileHandle and opened with full sharing, and each failure carries its Win32
 * error code.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <system_error>

#include "command_line_windows.h"
#include "files.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Wraps a GetLastError code in std::system_category, so the IoError message describes that Win32
// error.
[[noreturn]] void fail(std::string_view action, const fs::path& path, DWORD error) {
  throw io_error(action, path, std::error_code(static_cast<int>(error), std::system_category()));
}

// Owns a file handle so every early exit closes it.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (valid()) {
      ::CloseHandle(handle_);
    }
  }

  HANDLE get() const { return handle_; }
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null, so that is the value the
  // destructor skips.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Readers and writers share files fully, deletion and renaming included, so that replacing a
// file never waits for a reader to let go of it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Returns 0 or the error of the failed write.
DWORD write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a DWORD length, so data longer than MAXDWORD bytes goes out over several
    // calls; a short write leaves the rest for the next pass.
    const DWORD chunk = data.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) {
      return ::GetLastError();
    }
    data.remove_prefix(written);
  }
  return 0;
}

// Writes `data` to a new durable temporary file beside `path`, so a later move onto `path`
// stays within one volume, and returns the temporary file's path.
fs::path write_temp_beside(const fs::path& path, std::string_view data) {
  // Shared by every call and thread, so together with the process id the names this process tries
  // differ in their last part; e.g. "notes.md" gives ".notes.md.4120.0", then ".notes.md.4120.1".
  static std::atomic<unsigned> counter{0};
  for (;;) {
    const std::wstring hidden_name = L"." + path.filename().native() + L"." +
                                     std::to_wstring(::GetCurrentProcessId()) + L"." +
                                     std::to_wstring(counter++);
    fs::path name = path.parent_path() / hidden_name;
    FileHandle file(::CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      const DWORD error = ::GetLastError();
      // CREATE_NEW fails with ERROR_FILE_EXISTS when the name is taken, for example by a leftover
      // temporary file, so the loop tries the next counter value.
      if (error == ERROR_FILE_EXISTS) {
        continue;
      }
      fail("create a temporary file for", path, error);
    }
    DWORD error = write_all(file.get(), data);
    // The flush puts the bytes on disk before the move, so the target never points at data that
    // was not yet written.
    if (error == 0 && !::FlushFileBuffers(file.get())) {
      error = ::GetLastError();
    }
    // The handle is still open at the delete; because it shares deletion, the delete succeeds and
    // the file disappears when the handle closes during the throw.
    if (error != 0) {
      ::DeleteFileW(name.c_str());
      fail("write", name, error);
    }
    return name;
  }
}

// Moves `from` onto `to`; a file some other program holds open without sharing deletion
// makes the move fail for a moment, so it is tried again for a while.
DWORD move_file(const fs::path& from, const fs::path& to, DWORD flags) {
  constexpr int kAttempts = 50;
  for (int attempt = 1;; ++attempt) {
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to disk.
    if (::MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD error = ::GetLastError();
    // Only sharing violations and access denied are retried, up to 50 attempts 10 ms apart, about
    // half a second in all; any other error, or the error of the last attempt, is returned at
    // once.
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
        attempt == kAttempts) {
      return error;
    }
    ::Sleep(10);
  }
}

}  // namespace

// Splits a full command line by the Windows rules, skips the first entry (the program name), and
// converts each remaining argument from UTF-16 to UTF-8.
std::vector<std::string> command_line_arguments(const wchar_t* command_line) {
  int count = 0;
  wchar_t** const arguments = ::CommandLineToArgvW(command_line, &count);
  if (arguments == nullptr) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot read the command line");
  }
  std::vector<std::string> utf8;
  for (int i = 1; i < count; ++i) {
    const int length = static_cast<int>(std::wcslen(arguments[i]));
    // Three bytes per UTF-16 unit is always enough: a BMP character needs at most three, and a
    // character beyond it takes two units and four bytes. The resize then trims to the bytes
    // written, and an empty argument, converting to 0, stays empty.
    std::string text(static_cast<std::size_t>(length) * 3, '\0');
    text.resize(static_cast<std::size_t>(
        ::WideCharToMultiByte(CP_UTF8, 0, arguments[i], length, text.data(),
                              static_cast<int>(text.size()), nullptr, nullptr)));
    utf8.push_back(std::move(text));
  }
  ::LocalFree(arguments);
  return utf8;
}

std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
  return command_line_arguments(::GetCommandLineW());
}

std::optional<fs::path> environment_path(const char* name) {
  // Widens each byte on its own, which carries an ASCII name over unchanged.
  const std::wstring wide_name(name, name + std::strlen(name));
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      // Zero without ERROR_ENVVAR_NOT_FOUND means the variable is set but empty, so an empty path
      // is returned; data_home counts that as unset.
      return fs::path();
    }
    // If the buffer was big enough, the return is the count copied without the NUL; otherwise it
    // is the size needed with the NUL. E.g. a 300-character value first returns 301 from the
    // 64-unit buffer; the buffer grows to 301, and the second call returns 300.
    if (length < value.size()) {
      value.resize(length);
      return fs::path(value);
    }
    value.resize(length);  // the size needed, its terminating NUL included
  }
}

void use_binary_standard_streams() {
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
}

std::optional<std::string> read_file_if_exists(const fs::path& path) {
  FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    // A missing folder on the way also counts as a missing file, so both give nullopt.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::nullopt;
    }
    fail("read", path, error);
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    DWORD count = 0;
    // At end of file ReadFile succeeds with a count of zero, which returns the bytes gathered so
    // far.
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr)) {
      fail("read", path, ::GetLastError());
    }
    if (count == 0) {
      return bytes;
    }
    bytes.append(buffer, count);
  }
}

void write_file_atomic(const fs::path& path, std::string_view data) {
  const fs::path temp = write_temp_beside(path, data);
  const DWORD error = move_file(temp, path, MOVEFILE_REPLACE_EXISTING);
  // On failure the temporary file is deleted, so no hidden file is left beside the target.
  if (error != 0) {
    ::DeleteFileW(temp.c_str());
    fail("write", path, error);
  }
}

bool create_file_atomic(const fs::path& path, std::string_view data) {
  const fs::path temp = write_temp_beside(path, data);
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target.
  const DWORD error = move_file(temp, path, 0);
  if (error == 0) {
    return true;
  }
  ::DeleteFileW(temp.c_str());
  // Either code can report an existing target, and both mean it was already there and has not been
  // touched.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return false;
  }
  fail("create", path, error);
}

bool remove_file_if_exists(const fs::path& path) {
  if (::DeleteFileW(path.c_str())) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return false;
  }
  fail("remove", path, error);
}

}  // namespace zarn
