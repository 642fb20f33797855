// Runs one program to completion, capturing both output streams, and ends everything it
// started when the run ends. The interface is the same on every platform; the build picks
// process_posix.cpp or process_windows.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varoro {

/// Growable byte storage that reads straight into its tail; grows in place where it can.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }
  /// Room for at least `bytes` more bytes after the end; valid until the next call.
  char* prepare(size_t bytes);
  /// Marks `bytes` of the prepared room as filled.
  void commit(size_t bytes) { size_ += bytes; }
  size_t spare() const { return capacity_ - size_; }
  /// Gives the memory under the first `bytes` bytes back to the system; what they read
  /// afterwards is unspecified. A reader that has copied them out keeps memory flat this way.
  void release_front(size_t bytes);

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

/// One of a program's two output streams.
enum class OutputStream { standard_output, standard_error };

/// One run of a program: what to start, with which environment changes and where.
struct ProcessOptions {
  std::string program;
  std::vector<std::string> arguments;
  /// Applied over the suite's environment; a name here replaces the inherited one.
  std::vector<std::pair<std::string, std::string>> environment_changes;
  /// Inherited names left out of the environment altogether.
  std::vector<std::string> environment_removals;
  std::optional<std::string> working_directory;
  /// Ends the program and all it started after this long; zero means no limit.
  std::chrono::milliseconds timeout{0};
  /// Called with a one-line notice when the run is slow or its output is held open by a
  /// process it started; may be empty.
  std::function<void(std::string_view)> on_notice;
  /// How long a run may go before `on_notice` hears of it; zero means never.
  std::chrono::milliseconds notice_after{0};
  /// When this descriptor becomes readable the run is ended as by a time limit; -1: none.
  int cancel_fd = -1;
  /// Bytes kept of each output stream; a program that prints more on either is ended as by
  /// a time limit. Zero means no limit.
  uint64_t max_output = 0;
  /// What tells the processes this run started from those of other runs once they have left
  /// its process group and their parent has gone: an entry `NAME=value` of the environment
  /// given through `environment_changes`, which no other run going at the same time has.
  /// When set, the run returns only after every process it started has been ended: the
  /// program, its group, and whatever it left behind, daemons included (on Linux the runner
  /// becomes a child subreaper and, from then on, reaps every child of this process that no
  /// run owns). Empty: the run ends the program and its process group only.
  std::string descendant_marker;
};

/// What a finished run left: its status and everything it printed.
struct ProcessResult {
  /// Present when the program exited; absent when a signal ended it.
  std::optional<int32_t> exit_code;
  /// The signal that ended the program, when one did.
  std::optional<int> signal;
  bool timed_out = false;
  bool cancelled = false;
  /// The stream that passed `max_output` first; the run was then ended.
  std::optional<OutputStream> output_exceeded;
  ByteBuffer stdout_bytes;
  ByteBuffer stderr_bytes;
};

/// Starts the program and reads both streams until it has exited and been reaped and its
/// streams are at end of input (or a short grace after its exit is over), within the time
/// limit; a run ended early gets SIGTERM, then SIGKILL. Throws std::system_error when the
/// program cannot be started or awaited, std::invalid_argument when `descendant_marker` is
/// not among `environment_changes`.
ProcessResult run_process(const ProcessOptions& options);

/// The suite's own environment as it was at the first call, `NAME=value` entries.
const std::vector<std::string>& inherited_environment();

}  // namespace varoro
