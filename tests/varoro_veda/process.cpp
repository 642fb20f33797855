// The parts of the process runner every platform shares.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string_view>

#include "process.h"
#include "process_internal.h"

namespace varoro {

// The moved-from buffer is left with no block and zero size and capacity, so its destructor frees
// nothing and it can be reused from empty.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  // The self-move check keeps the block from being freed and then taken back as a dangling
  // pointer.
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  std::free(data_);
}

char* ByteBuffer::prepare(size_t bytes) {
  // This subtraction stays non-negative only while commit never adds more than prepare made room
  // for.
  if (capacity_ - size_ < bytes) {
    // realloc moves large blocks by remapping pages rather than copying them, and pages
    // never written are never resident, so doubling costs address space, not memory.
    size_t capacity = capacity_ == 0 ? bytes : capacity_ * 2;
    if (capacity < size_ + bytes)
      capacity = size_ + bytes;
    void* grown = std::realloc(data_, capacity);
    // A failed realloc leaves the old block in data_, so the buffer stays whole when bad_alloc
    // propagates.
    if (grown == nullptr)
      throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  // Since realloc may move the block, a pointer from an earlier call must not be used after this
  // one.
  return data_ + size_;
}

namespace process_internal {

namespace {

// An exited program whose output is still held open gets a notice after this long.
constexpr auto kHeldOpenNotice = std::chrono::seconds(1);
constexpr std::string_view kHeldOpenText =
    "exited, but a process it started still holds its output open";

}  // namespace

std::optional<Clock::time_point> time_after(Clock::time_point start,
                                            std::chrono::milliseconds after) {
  // Max minus start is the time the clock can still count from start; a delay at or past it would
  // overflow, so it yields no moment, as zero or negative delays do.
  if (after.count() <= 0 || after >= std::chrono::duration_cast<std::chrono::milliseconds>(
                                         Clock::time_point::max() - start)) {
    return std::nullopt;
  }
  return start + after;
}

std::string slow_run_notice(std::chrono::milliseconds after) {
  // Whole seconds, truncated: a notice_after of 1500 ms reads "still running after 1 s".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(after);
  return "still running after " + std::to_string(seconds.count()) + " s";
}

std::optional<Clock::time_point> earliest(
    std::initializer_list<std::optional<Clock::time_point>> moments) {
  std::optional<Clock::time_point> first;
  for (const auto& moment : moments) {
    // Unset moments are skipped, and on a tie the first one given is kept.
    if (moment && (!first || *moment < *first))
      first = moment;
  }
  return first;
}

// Only a reference to options is kept, so they must outlive this object; with no callback, slow_
// stays unset and next() never reports it.
Notices::Notices(const ProcessOptions& options, Clock::time_point start) : options_(options) {
  if (options.on_notice)
    slow_ = time_after(start, options.notice_after);
}

void Notices::program_exited(Clock::time_point now, bool output_open) {
  if (options_.on_notice && output_open)
    held_open_ = now + kHeldOpenNotice;
}

void Notices::give_due(Clock::time_point now) {
  // Each due notice is reset once it has been given, so none repeats.
  if (slow_ && now >= *slow_) {
    options_.on_notice(slow_run_notice(options_.notice_after));
    slow_.reset();
  }
  if (held_open_ && now >= *held_open_) {
    options_.on_notice(kHeldOpenText);
    held_open_.reset();
  }
}

std::optional<Clock::time_point> Notices::next() const {
  return earliest({slow_, held_open_});
}

void check_descendant_marker(const ProcessOptions& options) {
  const std::string& marker = options.descendant_marker;
  if (marker.empty())
    return;
  // The search runs from the end because the last change of a name is the one in effect; with
  // changes A=1 then A=2, a marker of A=1 matches A=2 first and is rejected.
  const auto given =
      std::find_if(options.environment_changes.rbegin(), options.environment_changes.rend(),
                   [&](const auto& change) { return marker.starts_with(change.first + "="); });
  if (given == options.environment_changes.rend() || marker != given->first + "=" + given->second)
    throw std::invalid_argument("descendant_marker is not one of environment_changes");
}

bool environment_replaces(const ProcessOptions& options, std::string_view entry) {
  // An entry with no '=' is taken whole as its name.
  const std::string_view name = entry.substr(0, entry.find('='));
  for (const auto& [changed, value] : options.environment_changes) {
    if (changed == name)
      return true;
  }
  return std::find(options.environment_removals.begin(), options.environment_removals.end(),
                   name) != options.environment_removals.end();
}

std::vector<std::string> environment_changes_in_effect(const ProcessOptions& options) {
  std::vector<std::string> entries;
  for (size_t i = 0; i < options.environment_changes.size(); ++i) {
    const auto& [name, value] = options.environment_changes[i];
    bool superseded = false;
    for (size_t j = i + 1; j < options.environment_changes.size(); ++j) {
      // A change is kept only when no later change has the same name; A=1, B=2, A=3 gives B=2,
      // A=3.
      superseded = superseded || options.environment_changes[j].first == name;
    }
    if (!superseded) {
      std::string& entry = entries.emplace_back(name);
      entry += '=';
      entry += value;
    }
  }
  return entries;
}

size_t read_room(const ByteBuffer& buffer, uint64_t limit) {
  constexpr size_t kMinimumRead = size_t{64} * 1024;
  const size_t room = std::max(buffer.spare(), kMinimumRead);
  if (limit == 0)
    return room;
  // Example: a limit of 100 with 40 bytes held gives min(65536, 60), which is 60; once size
  // reaches the limit this gives 0.
  return static_cast<size_t>(std::min<uint64_t>(room, limit - buffer.size()));
}

}  // namespace process_internal

}  // namespace varoro
