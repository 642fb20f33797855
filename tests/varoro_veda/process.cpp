#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

extern char** environ;

namespace varoro {

namespace {

[[noreturn]] void throw_errno(int error) {
  throw std::system_error(error, std::generic_category());
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Close-on-exec from creation, so that a child spawned concurrently by another check
// never inherits this one's ends.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw_errno(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnFileActions {
 public:
  SpawnFileActions() { check(posix_spawn_file_actions_init(&actions_)); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }
  static void check(int error) {
    if (error != 0)
      throw_errno(error);
  }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { SpawnFileActions::check(posix_spawnattr_init(&attributes_)); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Owns a started child until it is reaped; an early exit ends its whole process group.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ <= 0)
      return;
    kill_group();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t pid() const { return pid_; }
  void kill_group() const { ::kill(-pid_, SIGKILL); }
  /// Waits for this child only and returns its wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR)
        throw_errno(errno);
    }
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_;
};

std::vector<char*> environment_block(const ProcessOptions& options,
                                     std::vector<std::string>& storage) {
  const auto replaced = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& [changed, value] : options.environment_changes) {
      if (changed == name)
        return true;
    }
    return std::find(options.environment_removals.begin(), options.environment_removals.end(),
                     name) != options.environment_removals.end();
  };
  std::vector<char*> block;
  for (const std::string& entry : inherited_environment()) {
    if (!replaced(entry))
      block.push_back(const_cast<char*>(entry.c_str()));
  }
  // A later change of the same name wins; earlier ones are left out.
  for (size_t i = 0; i < options.environment_changes.size(); ++i) {
    const auto& [name, value] = options.environment_changes[i];
    bool superseded = false;
    for (size_t j = i + 1; j < options.environment_changes.size(); ++j) {
      superseded = superseded || options.environment_changes[j].first == name;
    }
    if (!superseded)
      storage.push_back(name + "=" + value);
  }
  for (std::string& entry : storage)
    block.push_back(entry.data());
  block.push_back(nullptr);
  return block;
}

// Reads what is available on `fd` into `buffer`; false at end of input.
bool drain_once(int fd, ByteBuffer& buffer) {
  constexpr size_t kMinimumRead = 64 * 1024;
  for (;;) {
    const size_t room = buffer.spare() >= kMinimumRead ? buffer.spare() : kMinimumRead;
    char* tail = buffer.prepare(room);
    const ssize_t got = ::read(fd, tail, room);
    if (got > 0) {
      buffer.commit(static_cast<size_t>(got));
      return true;
    }
    if (got == 0)
      return false;
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN)
      return true;
    throw_errno(errno);
  }
}

using Clock = std::chrono::steady_clock;

// After the program is ended, what it started may still hold the pipes (it left the process
// group); reading stops after this grace so that the run always ends.
constexpr auto kDrainGrace = std::chrono::seconds(2);
// A program that has exited while its output stays open gets a notice after this long.
constexpr auto kOrphanGrace = std::chrono::seconds(1);

int milliseconds_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now)
    return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

// Reads both streams to end of input, ending the program's group when the time limit
// expires or the run is cancelled, and reporting slow runs and held-open output.
void drain_until_done(ChildProcess& child, int stdout_fd, int stderr_fd,
                      const ProcessOptions& options, ProcessResult& result) {
  const auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (options.timeout.count() > 0)
    deadline = start + options.timeout;
  std::optional<Clock::time_point> slow_notice;
  if (options.on_notice && options.notice_after.count() > 0)
    slow_notice = start + options.notice_after;
  std::optional<Clock::time_point> orphan_notice;
  std::optional<Clock::time_point> give_up;
  // Readable once the program has exited, without reaping it.
  UniqueFd exit_fd(options.on_notice ? static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0))
                                     : -1);

  enum { kStdout, kStderr, kExit, kCancel };
  pollfd watched[4] = {{stdout_fd, POLLIN, 0},
                       {stderr_fd, POLLIN, 0},
                       {exit_fd.get(), POLLIN, 0},
                       {options.cancel_fd, POLLIN, 0}};
  ByteBuffer* buffers[2] = {&result.stdout_bytes, &result.stderr_bytes};
  const auto end_group = [&](Clock::time_point now) {
    child.kill_group();
    give_up = now + kDrainGrace;
    watched[kCancel].fd = -1;
  };
  while (watched[kStdout].fd >= 0 || watched[kStderr].fd >= 0) {
    auto now = Clock::now();
    if (deadline && now >= *deadline && !give_up) {
      result.timed_out = true;
      end_group(now);
    }
    if (give_up && now >= *give_up)
      break;
    if (slow_notice && now >= *slow_notice) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.notice_after);
      options.on_notice("still running after " + std::to_string(seconds.count()) + " s");
      slow_notice.reset();
    }
    if (orphan_notice && now >= *orphan_notice) {
      options.on_notice("exited, but a process it started still holds its output open");
      orphan_notice.reset();
    }
    int wait_ms = -1;
    for (const auto& when : {deadline, slow_notice, orphan_notice, give_up}) {
      if (!when)
        continue;
      const int until = milliseconds_until(*when, now);
      wait_ms = wait_ms < 0 ? until : std::min(wait_ms, until);
    }
    if (::poll(watched, 4, wait_ms) < 0) {
      if (errno == EINTR)
        continue;
      throw_errno(errno);
    }
    now = Clock::now();
    if (watched[kCancel].revents != 0) {
      result.cancelled = true;
      end_group(now);
    }
    if (watched[kExit].revents != 0) {
      watched[kExit].fd = -1;
      orphan_notice = now + kOrphanGrace;
    }
    for (int i : {kStdout, kStderr}) {
      if (watched[i].fd < 0 || watched[i].revents == 0)
        continue;
      if (!drain_once(watched[i].fd, *buffers[i]))
        watched[i].fd = -1;
    }
  }
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  std::free(data_);
}

char* ByteBuffer::prepare(size_t bytes) {
  if (capacity_ - size_ < bytes) {
    // realloc moves large blocks by remapping pages rather than copying them, and pages
    // never written are never resident, so doubling costs address space, not memory.
    size_t capacity = capacity_ == 0 ? bytes : capacity_ * 2;
    if (capacity < size_ + bytes)
      capacity = size_ + bytes;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr)
      throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  return data_ + size_;
}

const std::vector<std::string>& inherited_environment() {
  static const std::vector<std::string> snapshot = [] {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      entries.emplace_back(*entry);
    }
    return entries;
  }();
  return snapshot;
}

ProcessResult run_process(const ProcessOptions& options) {
  Pipe input = make_pipe();
  Pipe output = make_pipe();
  Pipe error = make_pipe();

  SpawnFileActions actions;
  if (options.working_directory) {
    SpawnFileActions::check(
        posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory->c_str()));
  }
  SpawnFileActions::check(posix_spawn_file_actions_adddup2(actions.get(), input.read_end.get(), 0));
  SpawnFileActions::check(
      posix_spawn_file_actions_adddup2(actions.get(), output.write_end.get(), 1));
  SpawnFileActions::check(
      posix_spawn_file_actions_adddup2(actions.get(), error.write_end.get(), 2));
  SpawnFileActions::check(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));

  SpawnAttributes attributes;
  sigset_t signals;
  sigemptyset(&signals);
  SpawnFileActions::check(posix_spawnattr_setsigmask(attributes.get(), &signals));
  sigfillset(&signals);
  SpawnFileActions::check(posix_spawnattr_setsigdefault(attributes.get(), &signals));
  // A group of its own, so that a time limit can end the program with all it started.
  SpawnFileActions::check(posix_spawnattr_setpgroup(attributes.get(), 0));
  SpawnFileActions::check(posix_spawnattr_setflags(
      attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));

  // A relative path names a file from the caller's directory, not the one the child starts in.
  std::string program = options.program;
  if (program.find('/') != std::string::npos && program.front() != '/') {
    std::error_code ignored;
    program = std::filesystem::absolute(program, ignored).string();
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const std::string& argument : options.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment_storage;
  std::vector<char*> envp = environment_block(options, environment_storage);

  // A bare name is looked up on PATH, as a shell would; anything with a slash is used as is.
  const bool search_path = program.find('/') == std::string::npos && !program.empty();
  pid_t pid = 0;
  const int spawn_error = search_path ? posix_spawnp(&pid, program.c_str(), actions.get(),
                                                     attributes.get(), argv.data(), envp.data())
                                      : posix_spawn(&pid, program.c_str(), actions.get(),
                                                    attributes.get(), argv.data(), envp.data());
  if (spawn_error != 0)
    throw_errno(spawn_error);
  ChildProcess child(pid);

  // The child holds its own copies now; closing ours gives it end of input at once and
  // lets its output pipes report end of input when it (and all it started) is done.
  input.read_end.reset();
  input.write_end.reset();
  output.write_end.reset();
  error.write_end.reset();

  ProcessResult result;
  drain_until_done(child, output.read_end.get(), error.read_end.get(), options, result);
  output.read_end.reset();
  error.read_end.reset();

  const int status = child.wait();
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

}  // namespace varoro
