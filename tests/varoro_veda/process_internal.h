// What the platform's process runners share; for process_posix.cpp and process_windows.cpp.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"

namespace varoro::process_internal {

using Clock = std::chrono::steady_clock;

// A program asked to end gets this long to do so before it is killed.
constexpr auto kTermGrace = std::chrono::milliseconds(500);
// After the program has exited, output still held open by what it started is read for this
// long; then the run ends and so do they.
constexpr auto kExitGrace = std::chrono::seconds(2);
// An exited program whose output is still held open gets a notice after this long.
constexpr auto kHeldOpenNotice = std::chrono::seconds(1);
constexpr std::string_view kHeldOpenText =
    "exited, but a process it started still holds its output open";

/// `start + after`, or nothing when `after` is zero or past what the clock can count.
std::optional<Clock::time_point> time_after(Clock::time_point start,
                                            std::chrono::milliseconds after);

/// The notice of a run still going after `after`.
std::string slow_run_notice(std::chrono::milliseconds after);

/// The earliest of `moments` that is set; nothing when none is.
std::optional<Clock::time_point> earliest(
    std::initializer_list<std::optional<Clock::time_point>> moments);

/// Gives `options.on_notice` each of the two notices that is due at `now`, and unsets it so
/// that it is given once.
void give_due_notices(const ProcessOptions& options, Clock::time_point now,
                      std::optional<Clock::time_point>& slow_notice,
                      std::optional<Clock::time_point>& held_open_notice);

/// Throws std::invalid_argument when `descendant_marker` is set and is not one of
/// `environment_changes` as it takes effect.
void check_descendant_marker(const ProcessOptions& options);

/// True when the inherited `NAME=value` entry is replaced or removed by `options`.
bool environment_replaces(const ProcessOptions& options, std::string_view entry);

/// The `NAME=value` entries `environment_changes` add; of two changes of one name the later
/// one wins.
std::vector<std::string> environment_changes_in_effect(const ProcessOptions& options);

/// How many bytes the next read into `buffer` may take: at least a good chunk, at most what
/// `limit` (0: none) leaves; 0 at the limit, where one byte more tells a stream that goes on
/// from one that ends there.
size_t read_room(const ByteBuffer& buffer, uint64_t limit);

}  // namespace varoro::process_internal
