// Stands in for zarn during stress runs. It notes every descriptor beyond 0, 1 and 2 that it
// was started with (a descriptor the suite leaked into the program under test), then becomes
// the real program with the same arguments, so that the checks judge zarn as usual.
//
// VARORO_STRESS_FD_LEAKS names a directory that gets one file per leaking start, a line per
// extra descriptor; without it the lines go to stderr. VARORO_STRESS_ZARN overrides the
// program run, so that the stress driver can be proved against faulty ones.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string extra_descriptors() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr)
    return "cannot list /proc/self/fd\n";
  std::string lines;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.')
      continue;
    int fd = -1;
    const std::string_view name = entry->d_name;
    std::from_chars(name.data(), name.data() + name.size(), fd);
    if (fd <= 2 || fd == ::dirfd(directory))
      continue;
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) < 0)
      std::strcpy(target, "?");
    lines += std::to_string(fd) + " -> " + target + "\n";
  }
  ::closedir(directory);
  return lines;
}

void record(const std::string& lines) {
  const char* directory = std::getenv("VARORO_STRESS_FD_LEAKS");
  int fd = 2;
  if (directory != nullptr) {
    std::string name = std::string(directory) + "/leak-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      fd = 2;
  }
  if (::write(fd, lines.data(), lines.size()) < 0)
    std::perror("fd_guard: cannot record a leak");
  if (fd != 2)
    ::close(fd);
}

}  // namespace

int main(int, char** argv) {
  const std::string lines = extra_descriptors();
  if (!lines.empty())
    record(lines);
  const char* program = std::getenv("VARORO_STRESS_ZARN");
  if (program == nullptr)
    program = BUNDLED_ZARN;
  // The program sees the argv[0] it would get if the suite ran it directly.
  argv[0] = const_cast<char*>(program);
  ::execv(program, argv);
  // A single-threaded program that is about to exit: strerror's buffer is its alone.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  (void)std::fprintf(stderr, "fd_guard: cannot run %s: %s\n", program, std::strerror(errno));
  return 127;
}
