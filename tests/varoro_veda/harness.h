// Runs registered checks on worker threads, concurrently by default, and reports each one.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "context.h"

namespace varoro {

enum class ReportFormat { pretty, json };

/// Which share of the selected checks this process runs: those at index % total == index.
struct Shard {
  size_t index = 0;
  size_t total = 1;
};

/// The harness's command line, parsed.
struct HarnessOptions {
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skips;
  bool list = false;
  bool help = false;
  size_t threads = 0;  // 0: the machine's hardware concurrency
  ReportFormat format = ReportFormat::pretty;
  std::optional<std::string> junit_path;
  std::optional<Shard> shard;
  RunSettings settings;
};

/// Parsed options, or the one-line reason they are not usable.
struct ParsedOptions {
  HarnessOptions options;
  std::string error;
};

/// Parses the arguments after the program name.
ParsedOptions parse_options(std::span<const std::string_view> arguments);

/// Completes `options` from the environment CI systems set (sharding, report file, filter,
/// CI itself); returns the one-line reason when that makes them unusable.
std::string apply_environment(HarnessOptions& options);

/// The entries of `checks` the filters and the shard select, in registry order.
std::vector<const CheckEntry*> select_checks(const std::vector<CheckEntry>& checks,
                                             const HarnessOptions& options);

/// The outcome of one check.
struct CheckResult {
  const CheckEntry* entry = nullptr;
  bool passed = false;
  /// Ended by an interrupt: neither passed nor failed.
  bool interrupted = false;
  std::string message;    // the stop message; empty when passed
  std::string location;   // "file:line" of the stop; empty when passed
  std::string reproduce;  // the last run of the program under test as a shell line
  std::vector<std::string> kept_sandboxes;
  std::vector<std::string> blessed_files;
  double seconds = 0;
};

/// Totals of one run.
struct RunSummary {
  size_t passed = 0;
  size_t failed = 0;
  size_t filtered_out = 0;
  size_t interrupted = 0;
  /// The signal that interrupted the run; 0 when none did.
  int interrupt_signal = 0;
  double seconds = 0;
};

/// Receives a run's events; calls are serialised by the harness.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void started(size_t checks) = 0;
  virtual void ended(const CheckResult& result) = 0;
  virtual void finished(const RunSummary& summary, const std::vector<CheckResult>& results) = 0;
};

/// Runs one check on the calling thread and returns its outcome; never throws.
CheckResult run_check(const CheckEntry& entry, const RunSettings& settings = {});

/// Runs `selected` on `threads` workers, reporting each as it ends, and starts no new check
/// once `stop_starting` is set; results in registry order.
std::vector<CheckResult> run_checks(const std::vector<const CheckEntry*>& selected, size_t threads,
                                    Reporter& reporter, const RunSettings& settings = {},
                                    const std::atomic<bool>* stop_starting = nullptr);

/// The whole command line: parses, selects, runs, reports; returns the exit status.
/// `out_is_terminal` allows colour in the pretty report.
int run_harness(std::span<const std::string_view> arguments, const std::vector<CheckEntry>& checks,
                std::ostream& out, std::ostream& err, bool out_is_terminal = false);

}  // namespace varoro
