#include <windows.h>

#include <random>
#include <system_error>

#include "platform.h"
#include "wide_text.h"

namespace varoro {

using std::filesystem::path;

namespace {

std::string os_error(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// Owns a file handle so every early exit closes it.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (valid())
      ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Files are shared fully, deletion and renaming included, so that replacing one never waits
// for a reader of ours to let go of it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The value of an environment variable; empty when it is not set.
std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

// Six characters for a unique name, from letters and digits as a temporary name has them.
std::wstring unique_suffix() {
  static constexpr wchar_t kAlphabet[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 draw{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, std::size(kAlphabet) - 2);
  std::wstring suffix;
  for (int i = 0; i < 6; ++i)
    suffix.push_back(kAlphabet[pick(draw)]);
  return suffix;
}

// Writes all of `bytes` to `file`; returns 0 or the error of the failed write.
DWORD write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
      return ::GetLastError();
    bytes.remove_prefix(written);
  }
  return 0;
}

// Creates `file` (`disposition` as CreateFileW takes it) and writes `bytes`; 0 or the error.
DWORD create_with(const path& file, DWORD disposition, std::string_view bytes) {
  const FileHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid())
    return ::GetLastError();
  return write_all(handle.get(), bytes);
}

}  // namespace

path executable_path() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0)
      return {};
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(name.size() * 2);
  }
}

path cache_home() {
  const path local = environment_variable(L"LOCALAPPDATA");
  return local.is_absolute() ? local : path();
}

path temporary_directory() {
  std::wstring name(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(name.size()), name.data());
  name.resize(length);
  // The system names it with a trailing separator, and as TMP gives it, perhaps relative.
  std::error_code error;
  const path directory = path(name).parent_path();
  path absolute = std::filesystem::absolute(directory, error);
  return error ? directory : absolute;
}

bool directory_writable(const path& directory) {
  // Access rules, not the read-only attribute, decide: a file made and dropped at once tells.
  HANDLE probe = ::CreateFileW((directory / (L".varoro_veda-" + unique_suffix())).c_str(),
                               GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (probe == INVALID_HANDLE_VALUE)
    return false;
  ::CloseHandle(probe);
  return true;
}

path make_unique_directory(const path& parent, std::string_view prefix) {
  for (;;) {
    path name = parent / (to_wide(prefix) + unique_suffix());
    if (::CreateDirectoryW(name.c_str(), nullptr))
      return name;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS)
      throw std::system_error(static_cast<int>(error), std::system_category());
  }
}

std::optional<std::string> read_file_bytes(const path& file, std::string& error) {
  const FileHandle handle(::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    error = os_error(::GetLastError());
    return std::nullopt;
  }
  std::string bytes;
  char chunk[16 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), chunk, sizeof chunk, &got, nullptr)) {
      error = os_error(::GetLastError());
      return std::nullopt;
    }
    if (got == 0)
      return bytes;
    bytes.append(chunk, got);
  }
}

std::string write_file_bytes(const path& file, std::string_view bytes) {
  const DWORD error = create_with(file, CREATE_ALWAYS, bytes);
  return error == 0 ? std::string() : os_error(error);
}

std::string replace_file(const path& file, std::string_view bytes) {
  path staged;
  DWORD error = ERROR_FILE_EXISTS;
  while (error == ERROR_FILE_EXISTS) {
    staged = file.native() + L"." + unique_suffix();
    error = create_with(staged, CREATE_NEW, bytes);
  }
  if (error != 0) {
    ::DeleteFileW(staged.c_str());
    return "cannot write " + path_utf8(staged) + ": " + os_error(error);
  }
  // A reader that opened the file without sharing its deletion holds the move off for a
  // moment; the move is tried again for a while.
  constexpr int kAttempts = 100;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(staged.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
      return {};
    error = ::GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
        attempt == kAttempts) {
      break;
    }
    ::Sleep(10);
  }
  ::DeleteFileW(staged.c_str());
  return "cannot write " + path_utf8(file) + ": " + os_error(error);
}

}  // namespace varoro
