/*
 * Probes a pid with signal 0, counting EPERM as a running process.
 */
#include <signal.h>

#include <cerrno>

#include "presence.h"

namespace zarn {

bool process_running(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace zarn
