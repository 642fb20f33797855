// A stand-in for the suite that leaves one thing behind, so that the stress driver can be seen
// to count it (the suite itself ends whatever a program under test leaves). It exits 0 after
// the fault VARORO_STRESS_FAULT picks:
//   fail      none: it exits 1, as a suite with a failed check does
//   tmpfile   leave a file behind in TMPDIR
//   orphan    leave a child behind, outside its process group, that outlives this program
//   zombie    leave a child behind that has ended but was never waited for
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

int main() {
  const char* fault = std::getenv("VARORO_STRESS_FAULT");
  const std::string_view mode = fault != nullptr ? fault : "";
  if (mode == "fail")
    return 1;
  if (mode == "tmpfile") {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string name = std::string(tmpdir != nullptr ? tmpdir : "/tmp") + "/stress_fault-XXXXXX";
    if (::mkstemp(name.data()) < 0)
      return 4;
  } else if (mode == "orphan" || mode == "zombie") {
    const pid_t child = ::fork();
    if (child < 0)
      return 5;
    if (child == 0) {
      if (mode == "zombie")
        ::_exit(0);
      // In a session of its own and holding no stream open, it is not ended with this
      // program's process group and cannot keep the driver waiting; only a count finds it.
      ::setsid();
      for (int fd = 0; fd <= 2; ++fd)
        ::close(fd);
      std::this_thread::sleep_for(std::chrono::minutes(10));
      ::_exit(0);
    }
    // Waits for the end without reaping, so that the zombie exists before this one exits.
    siginfo_t info;
    if (mode == "zombie" &&
        ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
      return 6;
    }
  }
  return 0;
}
