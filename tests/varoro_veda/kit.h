// The fixture kit: sandbox homes, the program under test and its command, golden files,
// and the file operations checks use to lay out fixtures. Every operation either returns
// its result or stops the calling check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "location.h"
#include "process.h"
#include "text.h"

namespace varoro {

using std::filesystem::path;

/// The directory of golden expectation files, computed afresh at each call.
path golden_dir();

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

/// Removes the tree at `root` without following links, read-only directories included;
/// when it cannot remove it all, says so in a notice on stderr naming what it left.
void remove_tree(const path& root) noexcept;

/// The walk `remove_tree` takes, one step at a time, holding one directory open at a time so
/// that neither descriptors nor the stack bound how deep a tree can be. Steps, in order: open
/// the root; then, in the directory reached, remove every entry that is not a directory and
/// pick one subdirectory; go down into it; and when a directory has no subdirectory left,
/// climb back up and remove it. Climbing checks that the parent reached is the directory
/// walked down from, and never goes above the root, so a tree that changes under the walk
/// (a directory moved out, a link put in place of one) leaves everything outside untouched.
/// Tests take the steps one by one to change the tree in between.
class TreeRemoval {
 public:
  explicit TreeRemoval(path root);
  TreeRemoval(const TreeRemoval&) = delete;
  TreeRemoval& operator=(const TreeRemoval&) = delete;
  ~TreeRemoval();

  /// Takes the next step; false once the walk is over.
  bool step();
  /// How many levels below the root the walk stands.
  size_t depth() const { return levels_.empty() ? 0 : levels_.size() - 1; }
  /// Once the walk is over: empty when the tree is gone, else one line saying what was left.
  const std::string& trouble() const { return trouble_; }

 private:
  // A directory walked down into: its name in the one above, what it is, and the entries
  // that could not be removed from it and are passed over from then on.
  // Its identity is the device and inode numbers (Windows: the volume serial number and
  // file index); its mode is the permission bits (Windows: the file attributes).
  struct Level {
    std::string name;
    uint64_t device;
    uint64_t inode;
    std::set<std::string> stuck;
  };
  struct Subdirectory {
    std::string name;
    uint32_t mode;
  };
  void go_down(const Subdirectory& next);
  void clear_files();
  void climb();
  void finish();
  void give_up(std::string why);
  void note_stuck(const std::string& name, int error);
  path where() const;

  path root_;
  std::vector<Level> levels_;
  int fd_ = -1;
  std::optional<Subdirectory> next_;
  std::string first_stuck_;
  std::string trouble_;
  bool over_ = false;
};

}  // namespace varoro
