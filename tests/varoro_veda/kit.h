// The fixture kit: sandbox homes, the program under test and its command, golden files,
// and the file operations checks use to lay out fixtures. Every operation either returns
// its result or stops the calling check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process.h"
#include "text.h"

namespace varoro {

using std::filesystem::path;

/// The project's source directory, fixed by the build.
path project_root();

/// The directory of golden expectation files, computed afresh at each call.
path golden_dir();

/// `ZARN_BINARY` when set to valid UTF-8 (even empty); the build's own `zarn` otherwise.
std::string zarn_binary();

/// Owns one sandbox home; releasing it removes the whole tree.
class Sandbox {
 public:
  explicit Sandbox(path home);
  Sandbox(Sandbox&& other) noexcept
      : home_(std::exchange(other.home_, {})), unwinding_at_start_(other.unwinding_at_start_) {}
  Sandbox& operator=(Sandbox&& other) noexcept;
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() { release(); }

  const path& home() const { return home_; }

 private:
  void release() noexcept;
  path home_;
  // Exceptions in flight when the handle was made: more at release means the check failed.
  int unwinding_at_start_;
};

/// A new sandbox home in the temporary directory, holding `.claude/settings.json`.
Sandbox make_sandbox(std::source_location where = std::source_location::current());

/// The host settings text for a program path (backslashes become forward slashes).
std::string host_settings_json(std::string_view program_path);

/// One run of the program under test, as a check builds it.
struct Command {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<path> working_directory;

  /// Appends one argument each; returns the command for chaining.
  template <typename... Args>
  Command& args(Args&&... more) {
    (arguments.emplace_back(std::forward<Args>(more)), ...);
    return *this;
  }
  Command& in(path directory) {
    working_directory = std::move(directory);
    return *this;
  }
};

/// `<program> live` with HOME, USERPROFILE and KIV_HOME pointing into `home`.
Command live_command(const path& home);

/// The outcome of one finished run of the program under test.
struct CommandOutput {
  std::optional<int32_t> exit_code;
  ByteBuffer stdout_bytes;
  ByteBuffer stderr_bytes;

  /// The exit code as checks read it: -1 when the process ended without one.
  int32_t code() const { return exit_code.value_or(-1); }
  DecodedText stdout_text() const { return decode_lossy(stdout_bytes.view()); }
  DecodedText stderr_text() const { return decode_lossy(stderr_bytes.view()); }
};

/// Runs `command` to its end; stops with "`start_failure`: <error>" when it cannot start.
CommandOutput run_command(const Command& command, std::string_view start_failure,
                          std::source_location where = std::source_location::current());

/// The golden exit code of `case_name`, a strict signed 32-bit decimal.
int32_t read_golden_exitcode(std::string_view case_name,
                             std::source_location where = std::source_location::current());

/// The golden stdout bytes of `case_name`, unchanged.
std::string read_golden_stdout(std::string_view case_name,
                               std::source_location where = std::source_location::current());

/// Passes when `actual` equals the golden exit code of `case_name`; when blessing, records
/// `actual` as the golden exit code instead.
void expect_golden_exitcode(int32_t actual, std::string_view case_name, std::string_view message,
                            std::source_location where = std::source_location::current());

/// Passes when `actual` equals the golden stdout of `case_name` byte for byte; when blessing,
/// records `actual` as the golden stdout instead.
void expect_golden_stdout(std::string_view actual, std::string_view case_name,
                          std::source_location where = std::source_location::current());

/// `words` as one POSIX shell line, each quoted where the shell would read it otherwise.
std::string shell_line(const std::vector<std::string>& words);

/// Creates `directory` with every missing parent.
void make_directories(const path& directory,
                      std::source_location where = std::source_location::current());

/// Creates or truncates `file` and writes exactly `bytes`.
void write_file(const path& file, std::string_view bytes,
                std::source_location where = std::source_location::current());

/// The whole of `file` as strict UTF-8 text; stops with the read error otherwise.
std::string read_text_file(const path& file,
                           std::source_location where = std::source_location::current());

/// True when anything (a dangling link included) stands at `file`.
bool path_exists(const path& file);

/// Removes the tree at `root` without following links; read-only directories included.
void remove_tree(const path& root) noexcept;

}  // namespace varoro
