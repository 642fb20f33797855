// Runs registered checks on worker threads, concurrently by default, and reports each one.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"

namespace varoro {

enum class ReportFormat { pretty, json };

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
};

/// Parsed options, or the one-line reason they are not usable.
struct ParsedOptions {
  HarnessOptions options;
  std::string error;
};

/// Parses the arguments after the program name.
ParsedOptions parse_options(std::span<const std::string_view> arguments);

/// The entries of `checks` the filters select, in registry order.
std::vector<const CheckEntry*> select_checks(const std::vector<CheckEntry>& checks,
                                             const HarnessOptions& options);

/// The outcome of one check.
struct CheckResult {
  const CheckEntry* entry = nullptr;
  bool passed = false;
  std::string message;   // the stop message; empty when passed
  std::string location;  // "file:line" of the stop; empty when passed
  double seconds = 0;
};

/// Totals of one run.
struct RunSummary {
  size_t passed = 0;
  size_t failed = 0;
  size_t filtered_out = 0;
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
CheckResult run_check(const CheckEntry& entry);

/// Runs `selected` on `threads` workers, reporting each as it ends; results in registry order.
std::vector<CheckResult> run_checks(const std::vector<const CheckEntry*>& selected, size_t threads,
                                    Reporter& reporter);

/// The whole command line: parses, selects, runs, reports; returns the exit status.
int run_harness(std::span<const std::string_view> arguments, const std::vector<CheckEntry>& checks,
                std::ostream& out, std::ostream& err);

}  // namespace varoro
