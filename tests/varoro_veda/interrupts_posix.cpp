/*
 * Turns SIGINT, SIGTERM and SIGHUP into reads on a signalfd that one watcher thread polls, and
 * keeps SIGPIPE blocked. The watcher records only the first signal and writes a byte to the cancel
 * pipe. The destructor wakes it through the stop pipe, joins it, closes the descriptors, takes any
 * signal still pending and only then restores the mask.
 */
#include "interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <ctime>

namespace varoro {

namespace {

sigset_t interrupting_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  const sigset_t interrupting = interrupting_signals();
  sigset_t blocked = interrupting;
  sigaddset(&blocked, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask_);
  // The signalfd reports these signals only while they stay blocked; SIGPIPE is left out of it, so
  // a SIGPIPE just stays pending until drain takes it.
  signal_fd_ = ::signalfd(-1, &interrupting, SFD_CLOEXEC | SFD_NONBLOCK);
  if (::pipe2(cancel_, O_CLOEXEC) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0 || signal_fd_ < 0)
    return;
  watcher_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  if (watcher_.joinable()) {
    const char wake = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(stop_[1], &wake, 1);
    watcher_.join();
  }
  for (const int fd : {signal_fd_, cancel_[0], cancel_[1], stop_[0], stop_[1]}) {
    if (fd >= 0)
      ::close(fd);
  }
  // A signal still waiting would be delivered the moment the mask is given back, and end
  // the process with its default action before the caller has finished.
  drain();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void InterruptWatch::watch() {
  pollfd watched[2] = {{signal_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0)
      continue;
    signalfd_siginfo info;
    // The descriptor is non-blocking, so this loop takes every queued signal and stops once none
    // is left.
    while (::read(signal_fd_, &info, sizeof info) == sizeof info) {
      int none = 0;
      // Only the signal that replaces 0 wins; every later one is read and dropped here.
      if (!signal_.compare_exchange_strong(none, static_cast<int>(info.ssi_signo)))
        continue;
      interrupted_ = true;
      const char wake = 0;
      [[maybe_unused]] const ssize_t ignored = ::write(cancel_[1], &wake, 1);
    }
    if (watched[1].revents != 0)
      return;
  }
}

void InterruptWatch::drain() {
  sigset_t taken = interrupting_signals();
  sigaddset(&taken, SIGPIPE);
  const timespec now = {0, 0};
  // A zero timeout makes sigtimedwait return at once when none of these signals is pending.
  while (::sigtimedwait(&taken, nullptr, &now) > 0) {
  }
}

void end_by_signal(int signal) {
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // raise would not end the process while the signal is ignored or blocked, so both are undone
  // first.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(signal);
  // Reached only for a signal whose default action is not to end the process.
  ::_exit(128 + signal);
}

}  // namespace varoro
