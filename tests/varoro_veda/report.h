// The reporters: a human-readable report, JSON events one a line, TAP, and a JUnit XML file.
// They know the run only through result.h.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace varoro {

/// A line per check as it ends, then each failure in full, flaky checks, the slowest
/// `durations` checks when asked for (0: all), and the summary line last. `color` marks
/// outcomes with terminal colours.
std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, bool color = false,
                                               std::optional<size_t> durations = std::nullopt);

/// One JSON object a line: started, passed or failed per run of a check, finished.
std::unique_ptr<Reporter> make_json_reporter(std::ostream& out);

/// TAP (version 13, which TAP 14 readers also take): a test point per run of a check as it
/// ends, failures with a YAML diagnostic block, the plan line last.
std::unique_ptr<Reporter> make_tap_reporter(std::ostream& out);

/// Writes a JUnit XML report to `file` when the run finishes, one testcase per check with
/// its rounds folded in; null with `error` set when the file cannot be opened for writing.
std::unique_ptr<Reporter> make_junit_reporter(const std::string& file, std::string& error);

/// Passes every event to each of `reporters`, in order.
std::unique_ptr<Reporter> make_tee_reporter(std::vector<std::unique_ptr<Reporter>> reporters);

/// `text` escaped for XML character data and attributes. Bytes and characters XML 1.0
/// forbids (control bytes, bytes that are not UTF-8, U+FFFE and U+FFFF) become visible
/// `\xNN` or `\uNNNN` escapes, so the document stays well-formed and nothing is dropped.
std::string xml_escape(std::string_view text);

}  // namespace varoro
