/*
 * Builds sandbox homes holding host settings for the program under test, and runs that program
 * with limits taken from the current check context. It turns a cancel, timeout or overflowing
 * output into a stop message. It reads golden files, or rewrites them when blessing is on, and
 * wraps file operations so that each failure stops the check. A Sandbox removes its tree through
 * remove_tree, which drives TreeRemoval::step until the walk is over. The go_down, clear_files and
 * climb steps it calls are platform code. Sandbox::release reads the check context's interrupted
 * flag, which run_command sets on a cancelled run.
 */
#include "kit.h"

#include <cstdio>
#include <system_error>

#include "check.h"
#include "context.h"
#include "platform.h"

namespace varoro {

namespace {

// The message reads "<operation> <path>: <error>", e.g. "cannot write /s/missing/file: No such
// file or directory".
[[noreturn]] void stop_on_error(std::string_view operation, const path& target,
                                std::string_view error, std::source_location where) {
  stop(std::string(operation) + " " + target.string() + ": " + std::string(error), where);
}

// The offset reported is what valid_utf8_prefix returns for the whole text.
std::string invalid_utf8_error(std::string_view bytes) {
  return "invalid UTF-8 at byte offset " + std::to_string(valid_utf8_prefix(bytes));
}

}  // namespace

// A pending subdirectory is always entered before anything else, and the constructor makes the
// root the first pending one, so the first step opens the root. Otherwise the current directory's
// files are cleared. Clearing may pick the next subdirectory, and the walk climbs only when it
// picked none.
bool TreeRemoval::step() {
  if (over_)
    return false;
  if (next_) {
    // next_ is emptied before going down so that the following step clears the entered directory
    // instead of going down again.
    Subdirectory next = std::move(*next_);
    next_.reset();
    go_down(next);
    // go_down ends the walk when the root itself cannot be opened.
    return !over_;
  }
  clear_files();
  // No subdirectory was picked, so what is left here is empty or stuck, and the directory can be
  // removed from above.
  if (!next_)
    climb();
  return !over_;
}

// Once over_ is set every later step returns false, so trouble_ holds the walk's last word.
void TreeRemoval::give_up(std::string why) {
  trouble_ = std::move(why);
  over_ = true;
}

// Steps until the walk ends, then gives a single notice when anything was left.
void remove_tree(const path& root) noexcept {
  TreeRemoval removal(root);
  while (removal.step()) {
  }
  if (!removal.trouble().empty())
    notice(removal.trouble());
}

// A golden_dir set in the running check's settings takes precedence over the one own_location
// gives.
path golden_dir() {
  const CheckContext* context = current_check();
  if (context != nullptr && !context->settings().golden_dir.empty())
    return context->settings().golden_dir;
  return own_location().golden_dir;
}

Sandbox::Sandbox(path home)
    : home_(std::move(home)), unwinding_at_start_(std::uncaught_exceptions()) {}

// The handle's own tree is released, removed or kept, before taking the other's. The other's home
// is emptied, so its destructor does nothing.
Sandbox& Sandbox::operator=(Sandbox&& other) noexcept {
  if (this != &other) {
    release();
    home_ = std::exchange(other.home_, {});
    unwinding_at_start_ = other.unwinding_at_start_;
  }
  return *this;
}

// An empty home marks a handle already released or moved from. Example: a handle made with 0
// exceptions in flight and destroyed while a stop unwinds sees 1 > 0, so the check failed.
void Sandbox::release() noexcept {
  if (home_.empty())
    return;
  CheckContext* context = current_check();
  const bool check_failed = std::uncaught_exceptions() > unwinding_at_start_;
  // An interrupted check did not fail: its run was cut short, and nothing in its sandbox
  // tells of the program under test.
  if (check_failed && context != nullptr && context->settings().keep_sandboxes &&
      !context->interrupted()) {
    // The sandbox is kept only for a failed, uninterrupted check whose settings ask for it; in
    // every other case it is removed.
    context->note_kept_sandbox(home_.string());
  } else {
    remove_tree(home_);
  }
  // Clearing home_ makes a second release, from the destructor after a move assignment, do
  // nothing.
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
  // LIVE carries the same path followed by " live".
  return R"({"env":{"ZARN":")" + converted + R"(","LIVE":")" + converted + R"( live"},"hooks":{}})";
}

// The Sandbox handle exists before the settings are laid out, so a stop while writing them still
// removes the new directory.
Sandbox make_sandbox(std::source_location where) {
  const path parent = temporary_directory();
  path home;
  try {
    home = make_unique_directory(parent, "varoro_veda-");
  } catch (const std::system_error& error) {
    stop_on_error("cannot create sandbox directory", parent / "varoro_veda-XXXXXX",
                  error.code().message(), where);
  }
  Sandbox sandbox{std::move(home)};
  make_directories(sandbox.home() / ".claude", where);
  write_file(sandbox.home() / ".claude/settings.json", host_settings_json(zarn_binary()), where);
  return sandbox;
}

// HOME and USERPROFILE both name the sandbox, and KIV_HOME points at .kiv inside it.
Command live_command(const path& home) {
  Command command;
  command.program = zarn_binary();
  command.arguments = {"live"};
  command.environment = {{"HOME", home.string()},
                         {"USERPROFILE", home.string()},
                         {"KIV_HOME", (home / ".kiv").string()}};
  return command;
}

// Words made only of the listed characters go in bare; any other word, the empty one included, is
// single-quoted, with each ' written as '\''. Example: {"echo", "it's", ""} gives echo 'it'\''s'
// ''.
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
  // A name with no '/' and an absolute path are returned unchanged; front() is reached only when
  // the text holds a '/', so it is never empty. Example: build/zarn becomes <current
  // directory>/build/zarn, and on an error the text is returned as given.
  if (program.find('/') == std::string::npos || program.front() == '/')
    return program;
  std::error_code error;
  const path absolute = std::filesystem::absolute(program, error);
  return error ? program : absolute.string();
}

// The command as a line a user can paste: where it ran, what it set, what it ran.
std::string reproduce_line(const Command& command, const std::string& program) {
  // When current_path fails, the ignored error leaves the directory empty.
  std::string directory;
  if (command.working_directory) {
    directory = command.working_directory->string();
  } else {
    std::error_code ignored;
    directory = std::filesystem::current_path(ignored).string();
  }
  // Example result: cd /tmp/sb && env HOME=/tmp/sb /opt/zarn live list.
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
  // Chunks are 1 MiB. Every chunk but the last ends where utf8_cut_before cuts the rest of the
  // bytes within kChunk, and each chunk is decoded on its own.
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
  // The 20 extra bytes are ": " (2), "\nstdout: " (9) and "\nstderr: " (9).
  message.reserve(message.size() + command_line.size() + result.stdout_bytes.size() +
                  result.stderr_bytes.size() + 20);
  message.append(": ").append(command_line).append("\nstdout: ");
  append_releasing(message, result.stdout_bytes);
  message.append("\nstderr: ");
  append_releasing(message, result.stderr_bytes);
  return message;
}

}  // namespace

// Builds the printed command line and the process options. When a check is current, it records a
// reproduce line and takes the timeout, output limit, cancel descriptor and notice settings from
// the check. It then runs the process once and turns a start failure, cancel, timeout or output
// overflow into a stop. Only a run that ended by itself returns its output.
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
    // The lambda refers to command_line by reference; that local outlives the run_process call
    // below, the only place the callback can run.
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
    // Marking the check interrupted makes Sandbox::release remove its sandbox rather than keep it.
    context->note_interrupted();
    stop("interrupted: " + command_line, where);
  }
  if (result.timed_out) {
    // Whole seconds, truncated: a 1500 ms timeout reads "timed out after 1 s".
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
  // exit_code stays empty when the process ended without one; CommandOutput::code() reads that as
  // -1.
  return CommandOutput{result.exit_code, std::move(result.stdout_bytes),
                       std::move(result.stderr_bytes)};
}

// Stops on a read failure, on invalid UTF-8 and on a parse failure, in that order. Example: "42\n"
// is trimmed to "42" and gives 42.
int32_t read_golden_exitcode(std::string_view case_name, std::source_location where) {
  const path file = golden_dir() / (std::string(case_name) + ".exitcode");
  std::string error;
  const std::optional<std::string> bytes = read_file_bytes(file, error);
  if (!bytes)
    stop("Failed to read " + file.string() + ": " + error, where);
  if (!is_valid_utf8(*bytes))
    stop("Failed to read " + file.string() + ": " + invalid_utf8_error(*bytes), where);
  const ParsedInt parsed = parse_int32(trim_white_space(*bytes));
  if (!parsed.value)
    stop(parsed.error, where);
  return *parsed.value;
}

// Unlike the exit code file, these bytes get no UTF-8 check and no trimming.
std::string read_golden_stdout(std::string_view case_name, std::source_location where) {
  const path file = golden_dir() / (std::string(case_name) + ".stdout");
  std::string error;
  std::optional<std::string> bytes = read_file_bytes(file, error);
  if (!bytes)
    stop("Failed to read " + file.string() + ": " + error, where);
  return std::move(*bytes);
}

void make_directories(const path& directory, std::source_location where) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error)
    stop_on_error("cannot create directory", directory, error.message(), where);
}

void write_file(const path& file, std::string_view bytes, std::source_location where) {
  const std::string error = write_file_bytes(file, bytes);
  if (!error.empty())
    stop_on_error("cannot write", file, error, where);
}

std::string read_text_file(const path& file, std::source_location where) {
  std::string error;
  std::optional<std::string> bytes = read_file_bytes(file, error);
  if (!bytes)
    stop("cannot read " + file.string() + ": " + error, where);
  if (!is_valid_utf8(*bytes))
    stop("cannot read " + file.string() + ": " + invalid_utf8_error(*bytes), where);
  return std::move(*bytes);
}

}  // namespace varoro

namespace varoro {

namespace {

// Rewrites a golden file with `bytes` when it differs, atomically, and notes it for the report.
void bless(const path& file, std::string_view bytes, std::source_location where) {
  std::string error;
  if (read_file_bytes(file, error) == std::optional<std::string>(bytes))
    return;
  const path staged = file.string() + ".blessing";
  write_file(staged, bytes, where);
  std::error_code renamed;
  std::filesystem::rename(staged, file, renamed);
  if (renamed)
    stop_on_error("cannot replace", file, renamed.message(), where);
  // Callers reach this only after blessing() found a current check, so the context is not null
  // here.
  current_check()->note_blessed(file.string());
}

// Without a check context nothing is blessed.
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
  const std::optional<std::string> bytes = read_file_bytes(file, error);
  // An equal value written another way ("+0", no line end) is left as it stands.
  if (bytes && is_valid_utf8(*bytes) && parse_int32(trim_white_space(*bytes)).value == actual)
    return;
  // The rewritten form is plain decimal with a line end, e.g. -1 becomes "-1\n".
  bless(file, std::to_string(actual) + "\n", where);
}

void expect_golden_stdout(std::string_view actual, std::string_view case_name,
                          std::source_location where) {
  if (!blessing()) {
    expect_equal_bytes(actual, read_golden_stdout(case_name, where), {}, where);
    return;
  }
  // bless rewrites the file only when its bytes differ from `actual`.
  bless(golden_dir() / (std::string(case_name) + ".stdout"), actual, where);
}

}  // namespace varoro
