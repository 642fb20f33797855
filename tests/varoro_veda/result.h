// What a run of checks produces and who hears of it. The harness fills these in and calls a
// Reporter; reporters read them and know nothing of how checks are selected or run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check.h"

namespace varoro {

/// How one run of a check ended.
enum class Outcome { passed, failed, interrupted };

/// One run of one check.
struct CheckResult {
  const CheckEntry* entry = nullptr;
  Outcome outcome = Outcome::passed;
  /// Which round of a repeated run, from 1.
  size_t round = 1;
  std::string message;    // the stop message; empty when passed
  std::string location;   // "file:line" of the stop; empty when passed
  std::string reproduce;  // the last run of the program under test as a shell line
  std::vector<std::string> kept_sandboxes;
  std::vector<std::string> blessed_files;
  double seconds = 0;
};

/// What reporters learn before the first check starts.
struct RunStart {
  size_t checks = 0;  // selected checks, one round's worth
  size_t rounds = 1;
  /// The seed the start order was drawn from; empty when the registry's order is kept.
  std::optional<uint64_t> seed;
  std::chrono::system_clock::time_point at;
};

/// Every run of one check folded into counts, so that memory stays flat however many rounds run.
struct CheckTally {
  /// At most this many distinct failure first lines are kept per check.
  static constexpr size_t kDistinctMessages = 8;

  const CheckEntry* entry = nullptr;
  size_t passed = 0;
  size_t failed = 0;
  size_t interrupted = 0;
  double seconds = 0;  // all runs together
  double slowest = 0;  // the slowest single run
  /// The first failed run in full, for the failure report.
  std::optional<CheckResult> first_failure;
  /// Distinct first lines of the failure messages with how often each came, in order of
  /// first appearance.
  std::vector<std::pair<std::string, size_t>> messages;
  /// Failures whose first line was not among the distinct ones kept.
  size_t other_messages = 0;

  size_t runs() const { return passed + failed; }
  /// Passed in some round and failed in another.
  bool flaky() const { return passed > 0 && failed > 0; }
};

/// Totals of a run, counted in runs of checks (a check in five rounds counts five times).
struct RunSummary {
  size_t passed = 0;
  size_t failed = 0;
  /// Runs ended by an interrupt while going.
  size_t interrupted = 0;
  /// Runs never started: after an interrupt, after the first failure with fail-fast, or
  /// after the harness itself failed.
  size_t not_run = 0;
  size_t filtered_out = 0;
  /// The signal that interrupted the run; 0 when none did.
  int interrupt_signal = 0;
  double seconds = 0;
  /// Why the harness itself failed during the run (a reporter that could not write, memory
  /// exhausted); empty when it did not.
  std::string harness_error;
  /// One tally per selected check, in registry order.
  std::vector<CheckTally> checks;
};

/// Receives a run's events; calls are serialised by the harness.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void started(const RunStart& start) = 0;
  /// Each run of a check that finished or was interrupted, as it ends.
  virtual void ended(const CheckResult& result) = 0;
  virtual void finished(const RunSummary& summary) = 0;
};

}  // namespace varoro
