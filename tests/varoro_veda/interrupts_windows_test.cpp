/*
 * Checks on real Windows that a Ctrl-Break sent to the process group signals an InterruptWatch's
 * cancel handle and reports SIGINT. It also checks that a second Ctrl-Break is taken by the watch
 * rather than ending the test process.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "interrupts.h"

namespace varoro {
namespace {

// Wine's ntdll exports its version; Windows' does not.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(InterruptWatch, CtrlBreakCancelsAsSigintAndLaterEventsAreTakenWithoutEndingTheProcess) {
  if (under_wine())
    GTEST_SKIP() << "Wine does not deliver GenerateConsoleCtrlEvent to a process group's "
                    "console handlers as Windows does; proven only on real Windows";
  const InterruptWatch watch;
  ASSERT_GE(watch.cancel_fd(), 0);
  EXPECT_FALSE(watch.interrupted());
  // A zero process group sends the event to every process sharing this console; without a console
  // the call fails and the test skips.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
    GTEST_SKIP() << "no console to send Ctrl-Break through";
  ASSERT_EQ(::WaitForSingleObject(LongToHandle(watch.cancel_fd()), 60'000), WAIT_OBJECT_0);
  EXPECT_TRUE(watch.interrupted());
  EXPECT_EQ(watch.signal(), SIGINT);
  // The second event must reach the watch's handler as well; had it gone to the default console
  // handler, this process would end here.
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0));
  EXPECT_EQ(watch.signal(), SIGINT);
}

}  // namespace
}  // namespace varoro
