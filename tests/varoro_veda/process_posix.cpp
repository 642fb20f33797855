#include "process.h"
#include "process_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>

namespace varoro {

using namespace process_internal;

namespace {

[[noreturn]] void throw_errno(int error) {
  throw std::system_error(error, std::generic_category());
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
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

// Process descriptors by system call: the C library's own declarations lack C linkage here.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// ---- The process tree, as /proc shows it ----

// The whole of a /proc file; nothing when it cannot be read (the process is gone, or is
// not ours to look at).
std::optional<std::string> read_proc_file(const std::string& name) {
  const UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<size_t>(got));
    } else if (got == 0) {
      return text;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

std::string proc_path(pid_t pid) {
  return "/proc/" + std::to_string(pid);
}

// The children of `process` ("self" or a process id), gathered from each of its threads,
// since a child belongs to the thread that started it.
std::vector<pid_t> children_of(const std::string& process) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + process + "/task";
  DIR* listing = ::opendir(tasks.c_str());
  if (listing == nullptr)
    return children;
  while (const dirent* task = ::readdir(listing)) {
    if (task->d_name[0] == '.')
      continue;
    const std::string text = read_proc_file(tasks + "/" + task->d_name + "/children").value_or("");
    const char* cursor = text.c_str();
    char* end = nullptr;
    for (long pid; (pid = std::strtol(cursor, &end, 10)), end != cursor; cursor = end)
      children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(listing);
  return children;
}

// The parent of `pid`, read after the command name, which may hold spaces and parentheses.
std::optional<pid_t> parent_of(pid_t pid) {
  const std::optional<std::string> stat = read_proc_file(proc_path(pid) + "/stat");
  const size_t name_end = stat ? stat->rfind(')') : std::string::npos;
  if (name_end == std::string::npos || name_end + 4 >= stat->size())
    return std::nullopt;
  // ") S PPID ..."
  return static_cast<pid_t>(std::strtol(stat->c_str() + name_end + 4, nullptr, 10));
}

// True when the NUL-separated `environment` holds `entry` exactly.
bool environment_holds(std::string_view environment, std::string_view entry) {
  for (size_t at = 0; at < environment.size();) {
    const size_t end = std::min(environment.find('\0', at), environment.size());
    if (environment.substr(at, end - at) == entry)
      return true;
    at = end + 1;
  }
  return false;
}

bool alive_or_unreaped(int pidfd) {
  return send_signal(pidfd, 0) == 0;
}

// A process found among what a run left behind, held by a descriptor that cannot come to
// name another process once its id is reused.
struct Stray {
  pid_t pid;
  UniqueFd pidfd;
};

// Opens `pid` when it is still a child of `parent`. The parent is read after the descriptor
// is open and the process is seen unreaped after that read, so the read was of this process.
std::optional<Stray> open_child(pid_t pid, pid_t parent, std::string* environment = nullptr) {
  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd)
    return std::nullopt;
  if (environment != nullptr)
    *environment = read_proc_file(proc_path(pid) + "/environ").value_or("");
  if (parent_of(pid) != parent || !alive_or_unreaped(pidfd.get()))
    return std::nullopt;
  return Stray{pid, std::move(pidfd)};
}

// ---- The one owner of waiting ----

// Every wait for a child of this process goes through here. Runs register the program they
// start, under the same lock as the start itself, so that no sweep for strays ever takes a
// fresh program for one; a run reaps its own program; the processes runs leave behind that
// come to this process (it is a child subreaper once a run asks for its descendants) are
// ended and reaped by the run whose marker they bear, or by any run when they bear none
// of a run still going.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }

  /// Calls `spawn`, which starts one child and returns its id, and registers it.
  template <typename Spawn>
  pid_t start(Spawn&& spawn, UniqueFd& pidfd) {
    const std::lock_guard<std::mutex> hold(lock_);
    const pid_t pid = spawn();
    pidfd = UniqueFd(open_pidfd(pid));
    if (!pidfd) {
      const int error = errno;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      throw_errno(error);
    }
    programs_.insert(pid);
    return pid;
  }

  /// Reaps a registered program that has exited.
  siginfo_t reap(pid_t pid, int pidfd) {
    const std::lock_guard<std::mutex> hold(lock_);
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
    }
    programs_.erase(pid);
    return info;
  }

  /// Marks a run as going; the first marked run makes this process a child subreaper, so
  /// that what runs leave behind comes here rather than to init.
  void claim(const std::string& marker) {
    std::call_once(subreaper_, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
    const std::lock_guard<std::mutex> hold(lock_);
    markers_.insert(marker);
  }
  void release(const std::string& marker) {
    const std::lock_guard<std::mutex> hold(lock_);
    markers_.erase(markers_.find(marker));
  }

  /// Ends every process the run marked by `marker` left behind, with everything they
  /// started, and reaps those that are children of this process.
  void end_strays(const std::string& marker) {
    // Each pass ends what it finds; one started meanwhile by a process being ended is found
    // by the next.
    for (;;) {
      std::vector<Stray> strays = find_strays(marker);
      if (strays.empty())
        return;
      for (const Stray& stray : strays)
        send_signal(stray.pidfd.get(), SIGKILL);
      if (!await_exits(strays))
        return;
      const std::lock_guard<std::mutex> hold(lock_);
      for (const Stray& stray : strays) {
        siginfo_t info;
        ::waitid(P_PIDFD, static_cast<id_t>(stray.pidfd.get()), &info, WEXITED | WNOHANG);
      }
    }
  }

 private:
  Reaper() = default;

  // Children of this process that no run owns, apart from those bearing the marker of
  // another run still going, each with all its descendants.
  std::vector<Stray> find_strays(const std::string& marker) {
    const std::lock_guard<std::mutex> hold(lock_);
    const pid_t self = ::getpid();
    std::vector<Stray> strays;
    for (const pid_t child : children_of("self")) {
      if (programs_.contains(child))
        continue;
      std::string environment;
      std::optional<Stray> stray = open_child(child, self, &environment);
      if (stray && !bears_other_marker(environment, marker))
        strays.push_back(std::move(*stray));
    }
    // The descendants of a stray are the run's too, whatever their environment says.
    for (size_t i = 0; i < strays.size(); ++i) {
      const pid_t parent = strays[i].pid;
      for (const pid_t child : children_of(std::to_string(parent))) {
        if (std::optional<Stray> stray = open_child(child, parent))
          strays.push_back(std::move(*stray));
      }
    }
    return strays;
  }

  bool bears_other_marker(std::string_view environment, const std::string& marker) const {
    return std::any_of(markers_.begin(), markers_.end(), [&](const std::string& other) {
      return other != marker && environment_holds(environment, other);
    });
  }

  // Waits until every stray has exited; false when one outlasts SIGKILL for long (stuck in
  // the kernel), so that the run still ends.
  static bool await_exits(const std::vector<Stray>& strays) {
    constexpr int kPatienceMs = 10'000;
    std::vector<pollfd> waiting;
    waiting.reserve(strays.size());
    for (const Stray& stray : strays)
      waiting.push_back({stray.pidfd.get(), POLLIN, 0});
    while (!waiting.empty()) {
      const int ready = ::poll(waiting.data(), waiting.size(), kPatienceMs);
      if (ready == 0)
        return false;
      std::erase_if(waiting, [](const pollfd& entry) { return entry.revents != 0; });
    }
    return true;
  }

  std::mutex lock_;
  std::once_flag subreaper_;
  std::set<pid_t> programs_;
  std::multiset<std::string> markers_;
};

// ---- One run ----

// Holds a run's marker as going for the run's lifetime.
class MarkerClaim {
 public:
  explicit MarkerClaim(const std::string& marker) : marker_(marker) {
    if (!marker_.empty())
      Reaper::instance().claim(marker_);
  }
  MarkerClaim(const MarkerClaim&) = delete;
  MarkerClaim& operator=(const MarkerClaim&) = delete;
  ~MarkerClaim() {
    if (!marker_.empty())
      Reaper::instance().release(marker_);
  }

 private:
  const std::string& marker_;
};

// A started program, owned until reaped; leaving early ends it and everything it started.
class Program {
 public:
  Program(pid_t pid, UniqueFd pidfd, const std::string& marker)
      : pid_(pid), pidfd_(std::move(pidfd)), marker_(marker) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (reaped_)
      return;
    signal(SIGKILL);
    pollfd exit{pidfd_.get(), POLLIN, 0};
    while (::poll(&exit, 1, -1) < 0 && errno == EINTR) {
    }
    try {
      end_all();
    } catch (...) {
      // Out of memory while looking for strays: the program itself is still reaped.
    }
    reap();
  }

  int pidfd() const { return pidfd_.get(); }

  /// Sends `signal` to the program and to its process group, which it may have left.
  void signal(int number) const {
    // The program is not reaped yet, so its id, which is the group's, cannot have been reused.
    ::kill(-pid_, number);
    send_signal(pidfd_.get(), number);
  }

  /// Ends everything the program started; call once it has exited.
  void end_all() {
    if (ended_all_)
      return;
    ended_all_ = true;
    ::kill(-pid_, SIGKILL);
    if (!marker_.empty())
      Reaper::instance().end_strays(marker_);
  }

  /// How the program ended; call once it has exited.
  siginfo_t reap() {
    const siginfo_t info = Reaper::instance().reap(pid_, pidfd_.get());
    reaped_ = true;
    return info;
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  const std::string& marker_;
  bool ended_all_ = false;
  bool reaped_ = false;
};

std::vector<char*> environment_block(const ProcessOptions& options,
                                     std::vector<std::string>& storage) {
  std::vector<char*> block;
  for (const std::string& entry : inherited_environment()) {
    if (!environment_replaces(options, entry))
      block.push_back(const_cast<char*>(entry.c_str()));
  }
  storage = environment_changes_in_effect(options);
  for (std::string& entry : storage)
    block.push_back(entry.data());
  block.push_back(nullptr);
  return block;
}

enum class Drained { more, at_end, over_limit };

// Reads what is available on `fd` into `buffer`, keeping at most `limit` bytes (0: no limit).
Drained drain_once(int fd, ByteBuffer& buffer, uint64_t limit) {
  for (;;) {
    const size_t room = read_room(buffer, limit);
    char beyond;
    char* tail = room > 0 ? buffer.prepare(room) : &beyond;
    const ssize_t got = ::read(fd, tail, room > 0 ? room : 1);
    if (got > 0 && room == 0)
      return Drained::over_limit;
    if (got > 0) {
      buffer.commit(static_cast<size_t>(got));
      return Drained::more;
    }
    if (got == 0)
      return Drained::at_end;
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN)
      return Drained::more;
    throw_errno(errno);
  }
}

// Reads both streams until the program has exited and been seen to, and its streams are at
// end of input or the grace after its exit is over. The time limit, cancellation and the
// output limit end the run until then.
void supervise(Program& program, int stdout_fd, int stderr_fd, const ProcessOptions& options,
               ProcessResult& result) {
  const auto start = Clock::now();
  const std::optional<Clock::time_point> deadline = time_after(start, options.timeout);
  Notices notices(options, start);
  std::optional<Clock::time_point> kill_at;
  std::optional<Clock::time_point> stop_reading;
  bool ended = false;

  enum { kStdout, kStderr, kExit, kCancel };
  pollfd watched[4] = {{stdout_fd, POLLIN, 0},
                       {stderr_fd, POLLIN, 0},
                       {program.pidfd(), POLLIN, 0},
                       {options.cancel_fd, POLLIN, 0}};
  ByteBuffer* buffers[2] = {&result.stdout_bytes, &result.stderr_bytes};
  const auto streams_open = [&] { return watched[kStdout].fd >= 0 || watched[kStderr].fd >= 0; };
  const auto end_run = [&](Clock::time_point now) {
    ended = true;
    watched[kCancel].fd = -1;
    if (stop_reading) {
      // Exited already: what holds the output open is all that is left to end.
      program.end_all();
      return;
    }
    program.signal(SIGTERM);
    kill_at = now + kTermGrace;
  };

  for (;;) {
    auto now = Clock::now();
    if (!ended && deadline && now >= *deadline) {
      result.timed_out = true;
      end_run(now);
    }
    if (kill_at && now >= *kill_at) {
      program.signal(SIGKILL);
      kill_at.reset();
    }
    if (stop_reading && (!streams_open() || now >= *stop_reading))
      return;
    notices.give_due(now);

    const std::optional<Clock::time_point> wake =
        earliest({ended ? std::nullopt : deadline, kill_at, notices.next(), stop_reading});
    timespec timeout{};
    if (wake && *wake > now) {
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now);
      timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
    }
    if (::ppoll(watched, 4, wake ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR)
        continue;
      throw_errno(errno);
    }
    now = Clock::now();
    if (watched[kCancel].revents != 0) {
      result.cancelled = true;
      end_run(now);
    }
    if (watched[kExit].revents != 0) {
      watched[kExit].fd = -1;
      kill_at.reset();
      stop_reading = now + kExitGrace;
      if (ended)
        program.end_all();
      else
        notices.program_exited(now, streams_open());
    }
    for (const int i : {kStdout, kStderr}) {
      if (watched[i].fd < 0 || watched[i].revents == 0)
        continue;
      const Drained drained = drain_once(watched[i].fd, *buffers[i], options.max_output);
      if (drained == Drained::more)
        continue;
      watched[i].fd = -1;
      if (drained == Drained::over_limit && !ended) {
        result.output_exceeded =
            i == kStdout ? OutputStream::standard_output : OutputStream::standard_error;
        end_run(now);
      }
    }
    if (!streams_open())
      notices.output_closed();
  }
}

}  // namespace

void ByteBuffer::release_front(size_t bytes) {
  // Whole pages only: the first and last may hold bytes still wanted, or another block's.
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(data_);
  const auto begin = (start + page - 1) / page * page;
  const auto end = (start + std::min(bytes, size_)) / page * page;
  if (end > begin)
    ::madvise(data_ + (begin - start), end - begin, MADV_DONTNEED);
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
  check_descendant_marker(options);
  const std::string& marker = options.descendant_marker;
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
  const MarkerClaim claim(marker);
  UniqueFd pidfd;
  const pid_t pid = Reaper::instance().start(
      [&] {
        pid_t started = 0;
        const int spawn_error = search_path
                                    ? posix_spawnp(&started, program.c_str(), actions.get(),
                                                   attributes.get(), argv.data(), envp.data())
                                    : posix_spawn(&started, program.c_str(), actions.get(),
                                                  attributes.get(), argv.data(), envp.data());
        if (spawn_error != 0)
          throw_errno(spawn_error);
        return started;
      },
      pidfd);
  Program child(pid, std::move(pidfd), marker);

  // The child holds its own copies now; closing ours gives it end of input at once and
  // lets its output pipes report end of input when it (and all it started) is done.
  input.read_end.reset();
  input.write_end.reset();
  output.write_end.reset();
  error.write_end.reset();

  ProcessResult result;
  supervise(child, output.read_end.get(), error.read_end.get(), options, result);
  output.read_end.reset();
  error.read_end.reset();

  child.end_all();
  const siginfo_t status = child.reap();
  if (status.si_code == CLD_EXITED)
    result.exit_code = status.si_status;
  else
    result.signal = status.si_status;
  return result;
}

}  // namespace varoro
