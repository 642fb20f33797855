#include <windows.h>

#include "presence.h"

namespace zarn {

bool process_running(pid_t pid) {
  if (pid <= 0 || pid > static_cast<pid_t>(MAXDWORD)) {
    return false;
  }
  // A process this user may not open is running all the same.
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    return ::GetLastError() == ERROR_ACCESS_DENIED;
  }
  // An exited process stays open to its holders; only one still going has no exit code yet.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

}  // namespace zarn
