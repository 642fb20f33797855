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

/// `start + after`, or nothing when `after` is zero or past what the clock can count.
std::optional<Clock::time_point> time_after(Clock::time_point start,
                                            std::chrono::milliseconds after);

/// The notice of a run still going after `after`.
std::string slow_run_notice(std::chrono::milliseconds after);

/// The earliest of `moments` that is set; nothing when none is.
std::optional<Clock::time_point> earliest(
    std::initializer_list<std::optional<Clock::time_point>> moments);

/// The two notices a run gives `options.on_notice`, when it is set, each at most once: that
/// the run is still going after `notice_after`, and that its program has exited while
/// something it started holds the output open.
class Notices {
 public:
  Notices(const ProcessOptions& options, Clock::time_point start);

  /// The program exited at `now`, with its output still open when `output_open`.
  void program_exited(Clock::time_point now, bool output_open);
  /// The output is closed: nothing holds it open any more.
  void output_closed() { held_open_.reset(); }
  /// Gives each notice that is due at `now`.
  void give_due(Clock::time_point now);
  /// When the next notice is due; nothing when none is to come.
  std::optional<Clock::time_point> next() const;

 private:
  const ProcessOptions& options_;
  std::optional<Clock::time_point> slow_;
  std::optional<Clock::time_point> held_open_;
};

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
