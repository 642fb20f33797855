// Selects registered checks and runs them on worker threads, in rounds, reporting each run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "context.h"
#include "result.h"

namespace varoro {

enum class ReportFormat { pretty, json, tap };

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
  bool version = false;
  size_t threads = 0;  // 0: the machine's hardware concurrency
  ReportFormat format = ReportFormat::pretty;
  std::optional<std::string> junit_path;
  std::optional<Shard> shard;
  size_t rounds = 1;
  bool fail_fast = false;
  bool shuffle = false;
  /// The shuffle's seed; drawn at random when shuffling without one.
  std::optional<uint32_t> seed;
  bool last_failed = false;
  /// How many of the slowest checks to list; 0 lists all of them.
  std::optional<size_t> durations;
  RunSettings settings;
};

/// Parsed options, or the one-line reason they are not usable.
struct ParsedOptions {
  HarnessOptions options;
  std::string error;
};

/// Parses the arguments after the program name.
ParsedOptions parse_options(std::span<const std::string_view> arguments);

/// The usage text --help prints.
std::string_view usage();

/// Completes `options` from the environment CI systems set (sharding, report file, filter,
/// CI itself) and from where the suite is installed; returns the one-line reason when that
/// makes them unusable.
std::string apply_environment(HarnessOptions& options);

/// The entries of `checks` the filters and the shard select, in registry order.
std::vector<const CheckEntry*> select_checks(const std::vector<CheckEntry>& checks,
                                             const HarnessOptions& options);

/// How the selected checks are run.
struct RunPlan {
  std::vector<const CheckEntry*> checks;  // in registry order
  size_t rounds = 1;
  /// Each round starts the checks in an order drawn from this seed; registry order when empty.
  std::optional<uint64_t> seed;
  /// No new check starts after the first failure.
  bool fail_fast = false;
  size_t threads = 1;
};

/// Runs one check on the calling thread and returns its outcome; never throws.
CheckResult run_check(const CheckEntry& entry, const RunSettings& settings = {});

/// Runs the plan, reporting each run as it ends, and starts no new check once `stop_starting`
/// is set; returns the counts and the tallies (leaving `filtered_out` and `interrupt_signal`
/// to the caller). An exception that escapes a worker (the reporter's own, or an allocation
/// failure) stops new checks and is returned in `harness_error`, never thrown.
RunSummary run_checks(const RunPlan& plan, Reporter& reporter, const RunSettings& settings = {},
                      const std::atomic<bool>* stop_starting = nullptr);

}  // namespace varoro
