/*
 * Checks on the POSIX build that the first signal readies cancel_fd and sets signal(), that later
 * signals and a write to a closed pipe never end the process, that the mask comes back as it was,
 * and that end_by_signal kills a forked child by that signal.
 */
#include "interrupts.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace varoro {
namespace {

sigset_t blocked_now() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

bool readable_within_seconds(int fd, int seconds) {
  pollfd watched = {fd, POLLIN, 0};
  return ::poll(&watched, 1, seconds * 1000) == 1;
}

TEST(InterruptWatch, TheFirstSignalCancelsAndLaterOnesAreTakenWithoutEndingTheProcess) {
  // Each pair puts a different signal first, so each of the three is checked both as the first
  // signal and as a later one.
  for (const auto& [first, second] :
       {std::pair{SIGINT, SIGTERM}, std::pair{SIGTERM, SIGHUP}, std::pair{SIGHUP, SIGINT}}) {
    const sigset_t before = blocked_now();
    {
      const InterruptWatch watch;
      ASSERT_GE(watch.cancel_fd(), 0);
      EXPECT_FALSE(watch.interrupted());
      ::kill(::getpid(), first);
      // The sixty seconds only bound a hang; the watcher writes as soon as it reads the signal.
      ASSERT_TRUE(readable_within_seconds(watch.cancel_fd(), 60));
      EXPECT_TRUE(watch.interrupted());
      EXPECT_EQ(watch.signal(), first);
      // Sent during shutdown: the watcher or the destructor takes it, never its default action.
      ::kill(::getpid(), second);
      ::kill(::getpid(), first);
      // The later signals may still be unread at this point, but none of them can replace the
      // first.
      EXPECT_EQ(watch.signal(), first);
    }
    sigset_t pending;
    sigpending(&pending);
    // The destructor drained both signals, so nothing waits to be delivered once the mask is
    // restored.
    EXPECT_FALSE(sigismember(&pending, first) || sigismember(&pending, second));
    const sigset_t after = blocked_now();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
      EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
  }
}

TEST(InterruptWatch, AWriteToAClosedPipeFailsInsteadOfEndingTheProcess) {
  {
    const InterruptWatch watch;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    int worker_error = 0;
    // A thread started while the watch lives, as a worker is.
    std::thread([&] { worker_error = ::write(ends[1], "x", 1) < 0 ? errno : 0; }).join();
    EXPECT_EQ(worker_error, EPIPE);
    EXPECT_EQ(::write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
  }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(EndBySignal, TheParentSeesDeathByTheSignalEvenWhenItWasBlockedAndIgnored) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child blocks and ignores the signal, so only end_by_signal's own reset of the
    // disposition and mask can let the signal kill it.
    if (child == 0) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, signal);
      pthread_sigmask(SIG_BLOCK, &only, nullptr);
      (void)::signal(signal, SIG_IGN);
      end_by_signal(signal);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
  }
}

}  // namespace
}  // namespace varoro
