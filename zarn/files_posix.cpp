#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace zarn {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(std::string_view action, const fs::path& path, int error) {
  throw io_error(action, path, std::error_code(error, std::generic_category()));
}

// Owns a file descriptor so every early exit closes it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  int get() const { return fd_; }

  /// Closes now and returns the errno of a failed close, or 0.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Returns 0 or the errno of the failed write.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Writes `data` to a new durable temporary file beside `path`, so a later rename or link
// onto `path` stays within one file system, and returns the temporary file's path.
fs::path write_temp_beside(const fs::path& path, std::string_view data) {
  // Appended in place: on `"." + std::string&&` GCC 12 at -O3 warns of an overlapping copy
  // that cannot happen (-Wrestrict).
  std::string hidden_name = ".";
  hidden_name.append(path.filename().native()).append(".XXXXXX");
  std::string name = (path.parent_path() / hidden_name).string();
  FileDescriptor fd(::mkstemp(name.data()));
  if (fd.get() < 0) {
    fail("create a temporary file for", path, errno);
  }
  int error = write_all(fd.get(), data);
  if (error == 0 && ::fsync(fd.get()) != 0) {
    error = errno;
  }
  const int close_error = fd.close();
  if (error == 0) {
    error = close_error;
  }
  if (error != 0) {
    ::unlink(name.c_str());
    fail("write", name, error);
  }
  return name;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

std::optional<fs::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<fs::path>(value) : std::nullopt;
}

void use_binary_standard_streams() {}

std::optional<std::string> read_file_if_exists(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    fail("read", path, errno);
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count == 0) {
      return bytes;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("read", path, errno);
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

void write_file_atomic(const fs::path& path, std::string_view data) {
  const fs::path temp = write_temp_beside(path, data);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    fail("write", path, error);
  }
}

bool create_file_atomic(const fs::path& path, std::string_view data) {
  const fs::path temp = write_temp_beside(path, data);
  // link() refuses an existing target, where rename() would replace it.
  const int error = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(temp.c_str());
  if (error == EEXIST) {
    return false;
  }
  if (error != 0) {
    fail("create", path, error);
  }
  return true;
}

bool remove_file_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) {
    return true;
  }
  if (errno == ENOENT) {
    return false;
  }
  fail("remove", path, errno);
}

}  // namespace zarn
