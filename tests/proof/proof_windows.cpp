// What the proofs ask of Windows. A process's environment is read where the system keeps it,
// in the process parameters its PEB points at, since no API hands out another's environment.
#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <cstddef>
#include <string>
#include <system_error>

#include "proof.h"
#include "wide_text.h"

namespace varoro::proof {

namespace {

using QueryInformation = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// Where the 64-bit PEB keeps the process parameters, and they the environment block.
constexpr size_t kParametersInPeb = 0x20;
constexpr size_t kEnvironmentInParameters = 0x80;

template <typename Value>
bool read_value(HANDLE process, const void* address, Value& value) {
  SIZE_T got = 0;
  return ::ReadProcessMemory(process, address, &value, sizeof value, &got) && got == sizeof value;
}

// The environment block of `process`, "NAME=value" entries each ending in a NUL; empty when
// it cannot be read.
std::wstring environment_of(HANDLE process) {
  static const auto query = reinterpret_cast<QueryInformation>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  if (query == nullptr ||
      query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) {
    return {};
  }
  const auto* peb = static_cast<const std::byte*>(static_cast<void*>(basic.PebBaseAddress));
  const std::byte* parameters = nullptr;
  const wchar_t* environment = nullptr;
  if (!read_value(process, peb + kParametersInPeb, parameters) ||
      !read_value(process, parameters + kEnvironmentInParameters, environment)) {
    return {};
  }
  // Page by page up to the empty entry that ends the block.
  std::wstring block;
  constexpr size_t kPage = 4096 / sizeof(wchar_t);
  constexpr size_t kMost = 64 * kPage;
  while (block.size() < kMost) {
    wchar_t page[kPage];
    SIZE_T got = 0;
    if (!::ReadProcessMemory(process, environment + block.size(), page, sizeof page, &got) ||
        got == 0) {
      break;
    }
    block.append(page, got / sizeof(wchar_t));
    if (block.find(std::wstring_view(L"\0\0", 2)) != std::wstring::npos)
      break;
  }
  return block;
}

}  // namespace

std::vector<int> processes_bearing(std::string_view entry) {
  const std::wstring wanted = to_wide(entry);
  std::vector<int> found;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return found;
  PROCESSENTRY32W listed{};
  listed.dwSize = sizeof listed;
  for (bool more = ::Process32FirstW(snapshot, &listed); more;
       more = ::Process32NextW(snapshot, &listed)) {
    if (listed.th32ProcessID == ::GetCurrentProcessId())
      continue;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE,
                                   listed.th32ProcessID);
    if (process == nullptr)
      continue;
    // An exited process that someone still holds open is not running.
    if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
      const std::wstring environment = environment_of(process);
      for (size_t at = 0; at < environment.size() && environment[at] != L'\0';) {
        const size_t end = environment.find(L'\0', at);
        if (environment.compare(at, end - at, wanted) == 0) {
          found.push_back(static_cast<int>(listed.th32ProcessID));
          break;
        }
        at = end + 1;
      }
    }
    ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return found;
}

void end_process(int pid) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr)
    return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}

std::string missing_program_error(const std::string& program) {
  const bool has_directory = program.find_first_of("/\\") != std::string::npos;
  return std::system_category().message(has_directory ? ERROR_PATH_NOT_FOUND
                                                      : ERROR_FILE_NOT_FOUND);
}

std::string not_a_program_error() {
  return std::system_category().message(ERROR_BAD_EXE_FORMAT);
}

}  // namespace varoro::proof
