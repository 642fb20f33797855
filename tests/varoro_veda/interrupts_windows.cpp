// Windows has no signals: Ctrl-C and Ctrl-Break come as console events (taken as SIGINT), a
// closed console window as CTRL_CLOSE_EVENT (SIGHUP), and a logoff or shutdown as SIGTERM.
// A console handler runs on a thread the system makes and can reach no object, so it hands
// the event to the watch's thread through the one event it sets.
#include <windows.h>

#include <cstdlib>

#include "interrupts.h"

namespace varoro {

namespace {

std::atomic<HANDLE> console_event{nullptr};
std::atomic<int> console_signal{0};

BOOL WINAPI on_console_event(DWORD type) {
  const int signal = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? SIGINT
                     : type == CTRL_CLOSE_EVENT                       ? SIGHUP
                                                                      : SIGTERM;
  int none = 0;
  console_signal.compare_exchange_strong(none, signal);
  HANDLE event = console_event.load();
  if (event != nullptr)
    ::SetEvent(event);
  // Handled: the suite ends its runs and reports, then ends itself.
  return TRUE;
}

HANDLE as_handle(int value) {
  return LongToHandle(value);
}

}  // namespace

// The descriptors of the POSIX watch are events here, held as HandleToLong gives them (a
// kernel handle's significant bits fit an int): signal_fd_ is set by the console handler,
// cancel_[0] is what runs watch, stop_[0] ends the watch's thread.
InterruptWatch::InterruptWatch() {
  HANDLE events[3] = {::CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      ::CreateEventW(nullptr, TRUE, FALSE, nullptr),
                      ::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  signal_fd_ = events[0] == nullptr ? -1 : HandleToLong(events[0]);
  cancel_[0] = events[1] == nullptr ? -1 : HandleToLong(events[1]);
  stop_[0] = events[2] == nullptr ? -1 : HandleToLong(events[2]);
  if (signal_fd_ < 0 || cancel_[0] < 0 || stop_[0] < 0)
    return;
  console_signal = 0;
  console_event = events[0];
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE))
    return;
  watcher_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  if (watcher_.joinable()) {
    ::SetEvent(as_handle(stop_[0]));
    watcher_.join();
  }
  // Events that come from now on end the process the system's way again.
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  console_event = nullptr;
  for (const int handle : {signal_fd_, cancel_[0], stop_[0]}) {
    if (handle >= 0)
      ::CloseHandle(as_handle(handle));
  }
}

void InterruptWatch::watch() {
  HANDLE watched[2] = {as_handle(signal_fd_), as_handle(stop_[0])};
  for (;;) {
    const DWORD woken = ::WaitForMultipleObjects(2, watched, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) {
      int none = 0;
      if (signal_.compare_exchange_strong(none, console_signal.load())) {
        interrupted_ = true;
        ::SetEvent(as_handle(cancel_[0]));
      }
    } else {
      return;
    }
  }
}

void InterruptWatch::drain() {}

void end_by_signal(int /*signal*/) {
  // What a console program ended by Ctrl-C exits with, which shells and CI runners know.
  std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

}  // namespace varoro
