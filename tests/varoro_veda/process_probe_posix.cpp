// A child for the runner's tests: does one odd thing a program under test might do.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "misbehaviour.h"

namespace {

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written <= 0)
      std::_Exit(3);
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Interleaves a recognisable pattern on both streams: byte i is 'a' + i % 26.
void flood(size_t out_bytes, size_t err_bytes) {
  std::string chunk(size_t{64} * 1024, '\0');
  for (size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = static_cast<char>('a' + i % 26);
  size_t out_done = 0;
  size_t err_done = 0;
  while (out_done < out_bytes || err_done < err_bytes) {
    // Chunk length is a multiple of 26 apart from the tail, so the pattern stays aligned.
    const size_t step = size_t{26} * 2048;
    const size_t out_now = std::min(step, out_bytes - out_done);
    const size_t err_now = std::min(step, err_bytes - err_done);
    write_all(1, chunk.data(), out_now);
    write_all(2, chunk.data(), err_now);
    out_done += out_now;
    err_done += err_now;
  }
}

// Lists the descriptors open in this process, apart from the one used to list them.
void list_descriptors() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr)
    std::_Exit(4);
  std::string listing;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.')
      continue;
    const std::string_view name = entry->d_name;
    int fd = -1;
    std::from_chars(name.data(), name.data() + name.size(), fd);
    if (fd == ::dirfd(directory))
      continue;
    listing += std::string(entry->d_name) + "\n";
  }
  ::closedir(directory);
  (void)std::fputs(listing.c_str(), stdout);
}

// Names the signals this process starts with blocked or ignored; glibc's own internal
// signals (between 31 and SIGRTMIN) are not the runner's to reset and are left out.
void signal_state() {
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  std::string blocked_list;
  std::string ignored_list;
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (signal > 31 && signal < SIGRTMIN)
      continue;
    if (sigismember(&blocked, signal) == 1)
      blocked_list.append(" ").append(std::to_string(signal));  // "a" + b: false -Wrestrict at -O3
    struct sigaction action;
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      ignored_list.append(" ").append(std::to_string(signal));
    }
  }
  std::printf("blocked:%s\nignored:%s\nown group: %s\n", blocked_list.c_str(), ignored_list.c_str(),
              ::getpgid(0) == ::getpid() ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const auto number = [&](int index) { return std::strtoull(argv[index], nullptr, 10); };
  if (mode == "flood" && argc == 4) {
    flood(number(2), number(3));
  } else if (mode == "read-stdin") {
    size_t total = 0;
    char buffer[4096];
    for (ssize_t got; (got = ::read(0, buffer, sizeof buffer)) != 0;) {
      if (got < 0)
        return 5;
      total += static_cast<size_t>(got);
    }
    std::printf("%zu\n", total);
  } else if (mode == "signal" && argc == 3) {
    (void)::raise(static_cast<int>(number(2)));
    return 6;
  } else if (mode == "fds") {
    list_descriptors();
  } else if (mode == "env" && argc == 3) {
    // Every entry of the variable, so that duplicates show.
    const std::string prefix = std::string(argv[2]) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0)
        std::puts(*entry);
    }
  } else if (mode == "pwd") {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
      return 7;
    std::puts(buffer);
  } else if (mode == "signals") {
    signal_state();
  } else if (mode == "exit" && argc == 3) {
    return static_cast<int>(number(2));
  } else if (mode == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(2)));
  } else if (mode == "ignore-term") {
    (void)::signal(SIGTERM, SIG_IGN);
    std::puts("ignoring SIGTERM");
    (void)std::fflush(stdout);
    ::pause();
  } else if (mode == "close-streams") {
    ::close(1);
    ::close(2);
    ::pause();
  } else if (mode == "own-group") {
    ::setpgid(0, 0);
    ::pause();
  } else if (mode == "daemon" && (argc == 3 || argc == 4)) {
    // Leaves a daemon, then, given a second file, goes on until that file exists.
    varoro::fault::leave_daemon(argv[2]);
    while (argc == 4 && ::access(argv[3], F_OK) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } else if (mode == "flood-forever") {
    varoro::fault::flood_forever(1);
  } else if (mode == "orphan" && argc == 3) {
    // Leaves a child behind that holds stdout open after this process exits.
    if (::fork() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(number(2)));
      std::puts("orphan done");
    }
  } else {
    (void)std::fprintf(stderr, "process_probe: unknown mode\n");
    return 64;
  }
  return 0;
}
