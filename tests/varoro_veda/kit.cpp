#include "kit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include "check.h"
#include "context.h"

namespace varoro {

namespace {

std::string os_error(int error) {
  return std::generic_category().message(error);
}

[[noreturn]] void stop_on_os_error(std::string_view operation, const path& target, int error,
                                   std::source_location where) {
  stop(std::string(operation) + " " + target.string() + ": " + os_error(error), where);
}

// Reads the whole file; on failure returns nothing and sets `error` to the description.
std::optional<std::string> read_bytes(const path& file, std::string& error) {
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

std::string invalid_utf8_error(std::string_view bytes) {
  return "invalid UTF-8 at byte offset " + std::to_string(valid_utf8_prefix(bytes));
}

// The directory sandbox homes go in: TMPDIR when set, else /tmp. Made absolute, since runs
// start in other directories and HOME must name the same place from each of them.
path temporary_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || *tmpdir == '\0')
    return "/tmp";
  std::error_code error;
  path absolute = std::filesystem::absolute(tmpdir, error);
  return error ? path(tmpdir) : absolute;
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

TreeRemoval::TreeRemoval(path root) : root_(std::move(root)) {
  struct stat info;
  if (::lstat(root_.c_str(), &info) != 0) {
    if (errno != ENOENT)
      give_up("cannot remove " + root_.string() + ": " + os_error(errno));
    over_ = true;
  } else if (!S_ISDIR(info.st_mode)) {
    if (::unlink(root_.c_str()) != 0 && errno != ENOENT)
      give_up("cannot remove " + root_.string() + ": " + os_error(errno));
    over_ = true;
  } else {
    next_ = Subdirectory{root_.string(), info.st_mode};
  }
}

TreeRemoval::~TreeRemoval() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool TreeRemoval::step() {
  if (over_)
    return false;
  if (next_) {
    Subdirectory next = std::move(*next_);
    next_.reset();
    go_down(next);
    return !over_;
  }
  clear_files();
  if (!next_)
    climb();
  return !over_;
}

void TreeRemoval::go_down(const Subdirectory& next) {
  const int parent = levels_.empty() ? AT_FDCWD : fd_;
  // Owner access lets the directory be listed and emptied. Without following links: a link
  // put in its place since it was picked must not pass the change on to what it points at.
  if ((next.mode & S_IRWXU) != S_IRWXU)
    ::fchmodat(parent, next.name.c_str(), (next.mode | S_IRWXU) & 07777, AT_SYMLINK_NOFOLLOW);
  const int child = ::openat(parent, next.name.c_str(), kDirectoryFlags);
  struct stat info;
  if (child < 0 || ::fstat(child, &info) != 0) {
    const int error = errno;
    if (child >= 0)
      ::close(child);
    // Gone, or no longer a directory since it was picked: the next listing sees what is there.
    const bool replaced = error == ENOENT || error == ENOTDIR || error == ELOOP;
    if (!levels_.empty()) {
      if (!replaced)
        note_stuck(next.name, error);
    } else if (error != ENOENT) {
      give_up("cannot remove " + root_.string() + ": " + os_error(error));
    } else {
      over_ = true;
    }
    return;
  }
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = child;
  levels_.push_back(
      Level{levels_.empty() ? std::string() : next.name, info.st_dev, info.st_ino, {}});
}

void TreeRemoval::clear_files() {
  const int listing_fd = ::dup(fd_);
  DIR* directory = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (directory == nullptr) {
    if (listing_fd >= 0)
      ::close(listing_fd);
    return;
  }
  // The copy shares the position of the walk's descriptor, which may have listed before.
  ::rewinddir(directory);
  const std::set<std::string>& stuck = levels_.back().stuck;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || stuck.contains(name))
      continue;
    struct stat info;
    if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (!S_ISDIR(info.st_mode)) {
      if (::unlinkat(fd_, name.c_str(), 0) != 0)
        note_stuck(name, errno);
    } else if (!next_) {
      next_ = Subdirectory{name, info.st_mode};
    }
  }
  ::closedir(directory);
}

void TreeRemoval::climb() {
  if (levels_.size() == 1) {
    finish();
    return;
  }
  const Level& above = levels_[levels_.size() - 2];
  const int parent = ::openat(fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat reached;
  if (parent < 0 || ::fstat(parent, &reached) != 0 || reached.st_dev != above.device ||
      reached.st_ino != above.inode) {
    if (parent >= 0)
      ::close(parent);
    give_up("stopped removing " + root_.string() + ": " + where().string() +
            " was moved during removal");
    return;
  }
  ::close(fd_);
  fd_ = parent;
  const std::string name = std::move(levels_.back().name);
  levels_.pop_back();
  if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0)
    note_stuck(name, errno);
}

void TreeRemoval::finish() {
  ::close(fd_);
  fd_ = -1;
  struct stat info;
  const Level& root = levels_.front();
  if (::lstat(root_.c_str(), &info) != 0 || info.st_dev != root.device ||
      info.st_ino != root.inode) {
    give_up("stopped removing " + root_.string() + ": it was moved during removal");
  } else if (::rmdir(root_.c_str()) != 0) {
    give_up(!first_stuck_.empty() ? first_stuck_
                                  : "cannot remove " + root_.string() + ": " + os_error(errno));
  } else {
    over_ = true;
  }
}

void TreeRemoval::give_up(std::string why) {
  trouble_ = std::move(why);
  over_ = true;
}

void TreeRemoval::note_stuck(const std::string& name, int error) {
  levels_.back().stuck.insert(name);
  if (first_stuck_.empty())
    first_stuck_ = "cannot remove " + (where() / name).string() + ": " + os_error(error);
}

path TreeRemoval::where() const {
  path here = root_;
  for (size_t i = 1; i < levels_.size(); ++i)
    here /= levels_[i].name;
  return here;
}

void remove_tree(const path& root) noexcept {
  TreeRemoval removal(root);
  while (removal.step()) {
  }
  if (!removal.trouble().empty())
    notice(removal.trouble());
}

path golden_dir() {
  const CheckContext* context = current_check();
  if (context != nullptr && !context->settings().golden_dir.empty())
    return context->settings().golden_dir;
  return own_location().golden_dir;
}

Sandbox::Sandbox(path home)
    : home_(std::move(home)), unwinding_at_start_(std::uncaught_exceptions()) {}

Sandbox& Sandbox::operator=(Sandbox&& other) noexcept {
  if (this != &other) {
    release();
    home_ = std::exchange(other.home_, {});
    unwinding_at_start_ = other.unwinding_at_start_;
  }
  return *this;
}

void Sandbox::release() noexcept {
  if (home_.empty())
    return;
  CheckContext* context = current_check();
  const bool check_failed = std::uncaught_exceptions() > unwinding_at_start_;
  // An interrupted check did not fail: its run was cut short, and nothing in its sandbox
  // tells of the program under test.
  if (check_failed && context != nullptr && context->settings().keep_sandboxes &&
      !context->interrupted()) {
    context->note_kept_sandbox(home_.string());
  } else {
    remove_tree(home_);
  }
  home_.clear();
}

std::string host_settings_json(std::string_view program_path) {
  // The path goes in as JSON string content: slashes turned forward, and the characters
  // JSON cannot carry bare escaped so the file stays valid whatever the path holds.
  std::string converted;
  for (const char c : program_path) {
    if (c == '\\') {
      converted.push_back('/');
    } else if (c == '"') {
      converted += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      // Eight bytes always hold the six written here.
      (void)std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      converted += escaped;
    } else {
      converted.push_back(c);
    }
  }
  return R"({"env":{"ZARN":")" + converted + R"(","LIVE":")" + converted + R"( live"},"hooks":{}})";
}

Sandbox make_sandbox(std::source_location where) {
  std::string name = (temporary_directory() / "varoro_veda-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    stop_on_os_error("cannot create sandbox directory", name, errno, where);
  }
  Sandbox sandbox{path(name)};
  make_directories(sandbox.home() / ".claude", where);
  write_file(sandbox.home() / ".claude/settings.json", host_settings_json(zarn_binary()), where);
  return sandbox;
}

Command live_command(const path& home) {
  Command command;
  command.program = zarn_binary();
  command.arguments = {"live"};
  command.environment = {{"HOME", home.string()},
                         {"USERPROFILE", home.string()},
                         {"KIV_HOME", (home / ".kiv").string()}};
  return command;
}

std::string shell_line(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty())
      line.push_back(' ');
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_@%+=:,./-") == std::string::npos;
    if (plain) {
      line += word;
      continue;
    }
    line.push_back('\'');
    for (const char c : word)
      line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line.push_back('\'');
  }
  return line;
}

namespace {

std::string environment_assignment(const std::string& name, const std::string& value) {
  std::string assignment = name;
  assignment += '=';
  assignment += value;
  return assignment;
}

// The program path a run starts: a relative path names a file from the suite's directory,
// not from the one the run starts in.
std::string program_as_run(const std::string& program) {
  if (program.find('/') == std::string::npos || program.front() == '/')
    return program;
  std::error_code error;
  const path absolute = std::filesystem::absolute(program, error);
  return error ? program : absolute.string();
}

// The command as a line a user can paste: where it ran, what it set, what it ran.
std::string reproduce_line(const Command& command, const std::string& program) {
  std::string directory;
  if (command.working_directory) {
    directory = command.working_directory->string();
  } else {
    std::error_code ignored;
    directory = std::filesystem::current_path(ignored).string();
  }
  std::vector<std::string> words = {"cd", directory, "&&", "env"};
  for (const auto& [name, value] : command.environment)
    words.push_back(environment_assignment(name, value));
  words.push_back(program);
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  std::string line = shell_line(words);
  // shell_line quotes every word that needs it; the && must stay an operator.
  const size_t operator_at = line.find(" '&&' ");
  if (operator_at != std::string::npos)
    line.replace(operator_at, 6, " && ");
  return line;
}

// Appends the lossy decoding of `buffer`, giving its memory back as it is copied, so that
// quoting a large capture never holds it twice.
void append_releasing(std::string& message, ByteBuffer& buffer) {
  constexpr size_t kChunk = size_t{1} << 20;
  const std::string_view bytes = buffer.view();
  for (size_t done = 0; done < bytes.size();) {
    const size_t end = done + kChunk >= bytes.size()
                           ? bytes.size()
                           : utf8_cut_before(bytes.substr(done), kChunk) + done;
    message.append(decode_lossy(bytes.substr(done, end - done)).view());
    buffer.release_front(end);
    done = end;
  }
}

// The stop message of a run that was ended: why, the command, and what it printed by then.
std::string ended_run_message(std::string reason, const std::string& command_line,
                              ProcessResult& result) {
  std::string message = std::move(reason);
  message.reserve(message.size() + command_line.size() + result.stdout_bytes.size() +
                  result.stderr_bytes.size() + 20);
  message.append(": ").append(command_line).append("\nstdout: ");
  append_releasing(message, result.stdout_bytes);
  message.append("\nstderr: ");
  append_releasing(message, result.stderr_bytes);
  return message;
}

}  // namespace

CommandOutput run_command(const Command& command, std::string_view start_failure,
                          std::source_location where) {
  const std::string program = program_as_run(command.program);
  std::vector<std::string> words = {program};
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  const std::string command_line = shell_line(words);

  ProcessOptions options;
  options.program = program;
  options.arguments = command.arguments;
  options.environment_changes = command.environment;
  // The sandbox home is this check's alone, so it tells what this run left behind from what
  // runs of other checks did.
  for (const auto& [name, value] : command.environment) {
    if (name == "HOME")
      options.descendant_marker = environment_assignment(name, value);
  }
  if (command.working_directory)
    options.working_directory = command.working_directory->string();
  CheckContext* context = current_check();
  if (context != nullptr) {
    const RunSettings& settings = context->settings();
    context->note_run(reproduce_line(command, program));
    options.timeout = settings.timeout;
    options.max_output = settings.max_output;
    options.cancel_fd = settings.cancel_fd;
    options.notice_after = settings.notice_after;
    options.on_notice = [context, &command_line](std::string_view what) {
      notice(std::string(context->check_name()) + ": " + command_line + ": " + std::string(what));
    };
  }
  ProcessResult result;
  try {
    result = run_process(options);
  } catch (const std::system_error& error) {
    stop(std::string(start_failure) + ": " + error.code().message(), where);
  }
  if (result.cancelled) {
    context->note_interrupted();
    stop("interrupted: " + command_line, where);
  }
  if (result.timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.timeout);
    stop(ended_run_message("timed out after " + std::to_string(seconds.count()) + " s",
                           command_line, result),
         where);
  }
  if (result.output_exceeded) {
    const char* stream =
        *result.output_exceeded == OutputStream::standard_output ? "stdout" : "stderr";
    stop(ended_run_message("output limit of " + std::to_string(options.max_output) +
                               " bytes exceeded on " + stream,
                           command_line, result),
         where);
  }
  return CommandOutput{result.exit_code, std::move(result.stdout_bytes),
                       std::move(result.stderr_bytes)};
}

int32_t read_golden_exitcode(std::string_view case_name, std::source_location where) {
  const path file = golden_dir() / (std::string(case_name) + ".exitcode");
  std::string error;
  const std::optional<std::string> bytes = read_bytes(file, error);
  if (!bytes)
    stop("Failed to read " + file.string() + ": " + error, where);
  if (!is_valid_utf8(*bytes))
    stop("Failed to read " + file.string() + ": " + invalid_utf8_error(*bytes), where);
  const ParsedInt parsed = parse_int32(trim_white_space(*bytes));
  if (!parsed.value)
    stop(parsed.error, where);
  return *parsed.value;
}

std::string read_golden_stdout(std::string_view case_name, std::source_location where) {
  const path file = golden_dir() / (std::string(case_name) + ".stdout");
  std::string error;
  std::optional<std::string> bytes = read_bytes(file, error);
  if (!bytes)
    stop("Failed to read " + file.string() + ": " + error, where);
  return std::move(*bytes);
}

void make_directories(const path& directory, std::source_location where) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error)
    stop_on_os_error("cannot create directory", directory, error.value(), where);
}

void write_file(const path& file, std::string_view bytes, std::source_location where) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    stop_on_os_error("cannot write", file, errno, where);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0) {
      const int error = errno;
      ::close(fd);
      stop_on_os_error("cannot write", file, error, where);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(fd) != 0)
    stop_on_os_error("cannot write", file, errno, where);
}

std::string read_text_file(const path& file, std::source_location where) {
  std::string error;
  std::optional<std::string> bytes = read_bytes(file, error);
  if (!bytes)
    stop("cannot read " + file.string() + ": " + error, where);
  if (!is_valid_utf8(*bytes))
    stop("cannot read " + file.string() + ": " + invalid_utf8_error(*bytes), where);
  return std::move(*bytes);
}

bool path_exists(const path& file) {
  struct stat info;
  return ::lstat(file.c_str(), &info) == 0;
}

}  // namespace varoro

namespace varoro {

namespace {

// Rewrites a golden file with `bytes` when it differs, atomically, and notes it for the report.
void bless(const path& file, std::string_view bytes, std::source_location where) {
  std::string error;
  if (read_bytes(file, error) == std::optional<std::string>(bytes))
    return;
  const path staged = file.string() + ".blessing";
  write_file(staged, bytes, where);
  std::error_code renamed;
  std::filesystem::rename(staged, file, renamed);
  if (renamed)
    stop_on_os_error("cannot replace", file, renamed.value(), where);
  current_check()->note_blessed(file.string());
}

bool blessing() {
  const CheckContext* context = current_check();
  return context != nullptr && context->settings().bless;
}

}  // namespace

void expect_golden_exitcode(int32_t actual, std::string_view case_name, std::string_view message,
                            std::source_location where) {
  if (!blessing()) {
    expect_equal(actual, read_golden_exitcode(case_name, where), message, where);
    return;
  }
  const path file = golden_dir() / (std::string(case_name) + ".exitcode");
  std::string error;
  const std::optional<std::string> bytes = read_bytes(file, error);
  // An equal value written another way ("+0", no line end) is left as it stands.
  if (bytes && is_valid_utf8(*bytes) && parse_int32(trim_white_space(*bytes)).value == actual)
    return;
  bless(file, std::to_string(actual) + "\n", where);
}

void expect_golden_stdout(std::string_view actual, std::string_view case_name,
                          std::source_location where) {
  if (!blessing()) {
    expect_equal_bytes(actual, read_golden_stdout(case_name, where), {}, where);
    return;
  }
  bless(golden_dir() / (std::string(case_name) + ".stdout"), actual, where);
}

}  // namespace varoro
