// The one line between the harness and the fixture kit: what the kit learns about the check
// running on its thread, and what it leaves behind for the report.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varoro {

/// Settings of one harness run, fixed before the first check starts.
struct RunSettings {
  /// Bound on one run of the program under test; zero means none.
  std::chrono::seconds timeout{600};
  /// Bytes kept of each output stream of one run; a program that prints more is ended and
  /// its check stops. Zero means no limit.
  uint64_t max_output = uint64_t{1} << 30;
  /// After this long a run still going gets a notice on stderr.
  std::chrono::milliseconds notice_after{60'000};
  bool keep_sandboxes = false;
  /// Golden comparisons rewrite the golden files instead of comparing.
  bool bless = false;
  /// Where golden files are read (and blessed); the project's own when empty.
  std::filesystem::path golden_dir;
  /// Becomes readable when the run is interrupted; -1 when nothing can interrupt it.
  int cancel_fd = -1;
};

/// What the kit noted while a check ran, for its report.
struct CheckNotes {
  /// The last run of the program under test, as one POSIX shell line.
  std::string reproduce;
  /// Sandbox homes left in place because the check failed and they were asked for.
  std::vector<std::string> kept_sandboxes;
  /// Golden files this check rewrote.
  std::vector<std::string> blessed_files;
  /// The check was ended by an interrupt rather than by its own expectations.
  bool interrupted = false;
};

/// One run of one check as the kit sees it. The harness makes one per run, with the run's
/// settings and the check's name, and makes it current on the check's thread while the check
/// runs (ScopedCheckContext); the kit reads the settings and adds notes through it; once the
/// check has returned or stopped, the harness takes the notes into the check's result.
/// Outside a harness run there is none, and the kit keeps to its defaults.
class CheckContext {
 public:
  CheckContext(const RunSettings& settings, std::string_view check_name)
      : settings_(settings), check_name_(check_name) {}
  CheckContext(const CheckContext&) = delete;
  CheckContext& operator=(const CheckContext&) = delete;

  const RunSettings& settings() const { return settings_; }
  std::string_view check_name() const { return check_name_; }

  /// Notes `line` as the run of the program under test that reproduces the check's last one.
  void note_run(std::string line) { notes_.reproduce = std::move(line); }
  /// Notes a sandbox home left in place for the user to look into.
  void note_kept_sandbox(std::string home) { notes_.kept_sandboxes.push_back(std::move(home)); }
  /// Notes a golden file rewritten from what the program did.
  void note_blessed(std::string file) { notes_.blessed_files.push_back(std::move(file)); }
  /// Notes that an interrupt, not an expectation, stopped the check.
  void note_interrupted() { notes_.interrupted = true; }
  /// An interrupt, not an expectation, stopped the check.
  bool interrupted() const { return notes_.interrupted; }

  /// Hands over the notes; called by the harness once the check has ended.
  CheckNotes take_notes() { return std::move(notes_); }

 private:
  const RunSettings& settings_;
  std::string_view check_name_;
  CheckNotes notes_;
};

/// The context of the check on this thread, or null outside a harness run.
CheckContext* current_check();

/// Makes `context` the current one on this thread for the guard's lifetime.
class ScopedCheckContext {
 public:
  explicit ScopedCheckContext(CheckContext& context);
  ScopedCheckContext(const ScopedCheckContext&) = delete;
  ScopedCheckContext& operator=(const ScopedCheckContext&) = delete;
  ~ScopedCheckContext();

 private:
  CheckContext* previous_;
};

/// Writes one line to stderr in a single write, so lines from several threads never mix.
void notice(std::string_view line);

}  // namespace varoro
