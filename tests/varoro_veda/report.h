// The reporters: a human-readable report, JSON events one a line, and a JUnit XML file.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace varoro {

/// A line per check as it ends, then each failure in full, then the summary line.
/// `color` marks outcomes with terminal colours.
std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, bool color = false);

/// One JSON object a line: started, passed or failed per check, finished.
std::unique_ptr<Reporter> make_json_reporter(std::ostream& out);

/// Writes a JUnit XML report to `file` when the run finishes; null with `error` set when
/// the file cannot be opened for writing.
std::unique_ptr<Reporter> make_junit_reporter(const std::string& file, std::string& error);

/// Passes every event to each of `reporters`, in order.
std::unique_ptr<Reporter> make_tee_reporter(std::vector<std::unique_ptr<Reporter>> reporters);

/// `text` escaped for XML character data and attributes; characters XML forbids are escaped
/// as visible text rather than dropped.
std::string xml_escape(std::string_view text);

}  // namespace varoro
