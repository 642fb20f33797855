/*
 * POSIX versions of the platform functions, each a thin layer over system calls and the
 * environment. Errors become text through os_error (generic_category), except in
 * make_unique_directory, which throws std::system_error. write_all retries short writes and EINTR,
 * and both writers share it. replace_file writes the bytes to a mkostemp file beside the target,
 * then renames it over the target, and removes the staged file on any failure.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform.h"

namespace varoro {

using std::filesystem::path;

namespace {

std::string os_error(int error) {
  return std::generic_category().message(error);
}

// Writes all of `bytes` to `fd`; returns 0 or the error of the failed write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop drops what was written and writes the
    // rest. An interrupted write is simply retried.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return errno;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace

path executable_path() {
  std::error_code error;
  // Reads the Linux /proc link. On failure, `error` is set and read_symlink returns an empty path,
  // matching the header's promise.
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

path cache_home() {
  // Only values beginning with '/' count, so an empty or relative XDG_CACHE_HOME falls through to
  // HOME.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/')
    return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    return path(home) / ".cache";
  return {};
}

path temporary_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || *tmpdir == '\0')
    return "/tmp";
  std::error_code error;
  // A relative TMPDIR is resolved against the current directory. If that fails, the value is
  // returned as set.
  path absolute = std::filesystem::absolute(tmpdir, error);
  return error ? path(tmpdir) : absolute;
}

bool directory_writable(const path& directory) {
  return ::access(directory.c_str(), W_OK) == 0;
}

path make_unique_directory(const path& parent, std::string_view prefix) {
  std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six trailing X's in place, inside name's own writable buffer.
  if (::mkdtemp(name.data()) == nullptr)
    throw std::system_error(errno, std::generic_category());
  return name;
}

std::optional<std::string> read_file_bytes(const path& file, std::string& error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = os_error(errno);
    return std::nullopt;
  }
  std::string bytes;
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = os_error(errno);
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

std::string write_file_bytes(const path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return os_error(errno);
  int error = write_all(fd, bytes);
  // close's error counts only when every write succeeded, so the first failure is the one
  // reported.
  if (::close(fd) != 0 && error == 0)
    error = errno;
  return error == 0 ? std::string() : os_error(error);
}

std::string replace_file(const path& file, std::string_view bytes) {
  std::string staged = file.string() + ".XXXXXX";
  // The staged file sits in the same directory as the target, so the rename below replaces it in
  // one step.
  const int fd = ::mkostemp(staged.data(), O_CLOEXEC);
  if (fd < 0)
    return "cannot write " + staged + ": " + os_error(errno);
  int error = write_all(fd, bytes);
  if (::close(fd) != 0 && error == 0)
    error = errno;
  // The rename happens only after a complete write and a successful close.
  if (error == 0 && ::rename(staged.c_str(), file.c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(staged.c_str());
    return "cannot write " + file.string() + ": " + os_error(error);
  }
  return {};
}

}  // namespace varoro
