// What the harness tells the fixture kit about the check running on this thread: the run's
// settings, and what the kit leaves behind for the failure report.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varoro {

/// Settings of one harness run, fixed before the first check starts.
struct RunSettings {
  /// Bound on one run of the program under test; zero means none.
  std::chrono::seconds timeout{600};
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

/// The check running on this thread, as the kit sees it.
struct CheckContext {
  const RunSettings* settings = nullptr;
  std::string_view check_name;
  /// The last run of the program under test, as one POSIX shell line.
  std::string reproduce;
  /// Sandbox homes left in place because the check failed and they were asked for.
  std::vector<std::string> kept_sandboxes;
  /// Golden files this check rewrote.
  std::vector<std::string> blessed_files;
  /// The check was ended by an interrupt rather than by its own expectations.
  bool interrupted = false;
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
