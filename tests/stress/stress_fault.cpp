// A zarn that misbehaves in one of the ways the stress driver must count, then runs the
// bundled zarn so that the checks themselves still pass. VARORO_STRESS_FAULT picks the way:
//   fail      exit 3 at once, so that checks fail
//   tmpfile   leave a file behind in TMPDIR
//   orphan    leave a child behind that outlives this program
//   zombie    leave a child behind that has ended but was never waited for
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

int main(int, char** argv) {
  const char* fault = std::getenv("VARORO_STRESS_FAULT");
  const std::string_view mode = fault != nullptr ? fault : "";
  if (mode == "fail")
    return 3;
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
      // Holding no stream open, it cannot keep the suite waiting; only a count finds it.
      for (int fd = 0; fd <= 2; ++fd)
        ::close(fd);
      ::sleep(600);
      ::_exit(0);
    }
    // Waits for the end without reaping, so the zombie exists before zarn even starts.
    siginfo_t info;
    if (mode == "zombie" &&
        ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
      return 6;
    }
  }
  argv[0] = const_cast<char*>(BUNDLED_ZARN);
  ::execv(BUNDLED_ZARN, argv);
  std::fprintf(stderr, "stress_fault: cannot run %s: %s\n", BUNDLED_ZARN, std::strerror(errno));
  return 127;
}
