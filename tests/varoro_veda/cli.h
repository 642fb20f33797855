// The suite's command line end to end: parses the options, wires the reporters they ask for,
// runs the harness while watching for interrupts, keeps the record of failed checks, and
// gives the exit status. The only place that knows both the harness and the reporters.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "check.h"

namespace varoro {

/// What the process entry knows about where the suite runs.
struct Surroundings {
  /// Standard output is a terminal, so the pretty report may use colour.
  bool out_is_terminal = false;
  /// Where the names of the checks that failed are kept between runs; none when empty.
  std::filesystem::path failed_record;
};

/// The whole command line: parses, selects, runs, reports; returns the exit status, which is
/// 128 + N when signal N interrupted the run.
int run_cli(std::span<const std::string_view> arguments, const std::vector<CheckEntry>& checks,
            std::ostream& out, std::ostream& err, const Surroundings& surroundings = {});

}  // namespace varoro
