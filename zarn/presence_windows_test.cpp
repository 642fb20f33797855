#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "presence.h"

namespace zarn {
namespace {

TEST(ProcessRunning, TellsLiveProcessesFromExitedOnes) {
  EXPECT_TRUE(process_running(static_cast<pid_t>(::GetCurrentProcessId())));
  EXPECT_FALSE(process_running(0));
  EXPECT_FALSE(process_running(-1));
  // This test program, started again to list its tests and exit.
  wchar_t self[MAX_PATH];
  ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command_line = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &child));
  ::CloseHandle(child.hThread);
  ASSERT_EQ(::WaitForSingleObject(child.hProcess, INFINITE), WAIT_OBJECT_0);
  // Still held open here, so its id cannot have gone to another process.
  EXPECT_FALSE(process_running(static_cast<pid_t>(child.dwProcessId)));
  ::CloseHandle(child.hProcess);
}

}  // namespace
}  // namespace zarn
