/*
 * Tests the Windows readers of the command line and environment with text that no single ANSI code
 * page holds, checking that nothing is lost: arguments come split after the program name as UTF-8,
 * and environment values come back as paths.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_line_windows.h"
#include "files.h"

namespace zarn {
namespace {

// Characters no ANSI code page holds all of: one beyond the BMP among them.
const std::wstring kWide = L"caf\u00e9 \u4e2d \U0001D11E";
const std::string kUtf8 = "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9d\x84\x9e";

TEST(CommandLineArguments, AreSplitAfterTheProgramAndComeAsUtf8) {
  // Quoted parts keep their spaces, and backslashes that do not come before a quote pass through
  // as written.
  const std::wstring line =
      L"\"C:\\Program Files\\zarn.exe\" live context-save doyle \"" + kWide + L"\" a\\\\b";
  EXPECT_EQ(command_line_arguments(line.c_str()),
            (std::vector<std::string>{"live", "context-save", "doyle", kUtf8, "a\\\\b"}));
  EXPECT_EQ(command_line_arguments(L"zarn.exe"), std::vector<std::string>{});
}

TEST(EnvironmentPath, ReadsTheUtf16ValueWithoutLoss) {
  const wchar_t* const name = L"ZARN_ENVIRONMENT_PATH_TEST";
  for (const std::wstring& value :
       {L"C:\\Users\\" + kWide, L"C:\\" + std::wstring(300, L'd') + L"\\.kiv", std::wstring()}) {
    ASSERT_TRUE(::SetEnvironmentVariableW(name, value.c_str()));
    EXPECT_EQ(environment_path("ZARN_ENVIRONMENT_PATH_TEST"), std::filesystem::path(value));
  }
  ASSERT_TRUE(::SetEnvironmentVariableW(name, nullptr));
  EXPECT_EQ(environment_path("ZARN_ENVIRONMENT_PATH_TEST"), std::nullopt);
}

}  // namespace
}  // namespace zarn
