/*
 * Implements the faults with POSIX calls: fork and setsid for the daemon, plain write loops,
 * getppid, setpgid, raise and execv. leave_daemon shares a pipe with the daemon so the caller
 * blocks until the daemon's first line is in the file. Every other function here is a single call.
 */
#include "misbehaviour.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace varoro::fault {

void leave_daemon(const std::string& file) {
  int ready[2];
  if (::pipe(ready) != 0)
    return;
  const pid_t first = ::fork();
  if (first == 0) {
    // The double fork: the session leader exits at once, so the daemon is nobody's child.
    ::setsid();
    if (::fork() != 0)
      ::_exit(0);
    ::close(ready[0]);
    // The daemon closes stdin, stdout and stderr, so no pipe a runner reads stays open through it.
    for (int fd = 0; fd <= 2; ++fd)
      ::close(fd);
    const std::string line = std::to_string(::getpid()) + "\n";
    for (bool told = false;; told = true) {
      const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (out >= 0) {
        [[maybe_unused]] const ssize_t ignored = ::write(out, line.data(), line.size());
        ::close(out);
      }
      // Only the first pass signals readiness and closes the write end; later passes only append.
      if (!told) {
        [[maybe_unused]] const ssize_t ignored = ::write(ready[1], "r", 1);
        ::close(ready[1]);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ::close(ready[1]);
  if (first > 0)
    ::waitpid(first, nullptr, 0);
  char byte;
  [[maybe_unused]] const ssize_t ignored = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
}

void flood_forever(int fd) {
  const std::string chunk(size_t{64} * 1024, 'f');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
}

void start_program(int /*argc*/, char** /*argv*/) {}

long parent_process_id() {
  return ::getppid();
}

void leave_process_group() {
  ::setpgid(0, 0);
}

bool append_once(const std::string& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return whole;
}

void raise_signal(int number) {
  (void)::raise(number);
}

const int kSignalledExitCode = -1;

void run_instead(const char* program, char** argv) {
  ::execv(program, argv);
}

}  // namespace varoro::fault
