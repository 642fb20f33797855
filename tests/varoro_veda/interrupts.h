// How the suite hears of SIGINT, SIGTERM and SIGHUP, survives a closed output, and ends so
// that its caller sees the signal that stopped it.
#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

namespace varoro {

/// For as long as it lives: SIGINT, SIGTERM and SIGHUP become a readable descriptor that
/// running programs watch, and SIGPIPE is held off, so that writing to a closed output is a
/// write error and not a death. Make it before any worker thread starts: threads inherit the
/// blocked signals, so only the watcher receives them. Signals after the first are taken and
/// dropped, up to and including the destructor, which gives the thread its mask back.
class InterruptWatch {
 public:
  InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch();

  /// Readable once the first signal has come; -1 when the watch could not be set up.
  int cancel_fd() const { return cancel_[0]; }
  /// Set once the first signal has come.
  const std::atomic<bool>& interrupted() const { return interrupted_; }
  /// The first signal that came; 0 while none has.
  int signal() const { return signal_.load(); }

 private:
  void watch();
  // Takes every signal waiting for this thread or the process, without delivering any.
  static void drain();

  // The Windows watch has no signal mask to give back.
  [[maybe_unused]] sigset_t previous_mask_;
  int signal_fd_ = -1;
  int cancel_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::atomic<bool> interrupted_{false};
  std::atomic<int> signal_{0};
  std::thread watcher_;
};

/// Ends the process as `signal`'s default action does, whatever its disposition or mask, so
/// that the parent sees a death by that signal.
[[noreturn]] void end_by_signal(int signal);

}  // namespace varoro
