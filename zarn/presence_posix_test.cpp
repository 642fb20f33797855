/*
 * Checks process_running on this process, on 0 and -1, and on a forked child once it has been
 * reaped.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "presence.h"

namespace zarn {
namespace {

TEST(ProcessRunning, TellsLiveProcessesFromReapedOnes) {
  EXPECT_TRUE(process_running(::getpid()));
  EXPECT_FALSE(process_running(0));
  EXPECT_FALSE(process_running(-1));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::_exit(0);
  }
  // Reaping removes the child, so kill then fails without EPERM.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(process_running(child));
}

}  // namespace
}  // namespace zarn
