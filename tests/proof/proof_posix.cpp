/*
 * On POSIX, processes are found by reading each /proc/<pid>/environ as NUL-separated entries and
 * looking for an exact match. They are ended with SIGKILL, and the expected error texts are the
 * generic errno messages.
 */
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "proof.h"

namespace varoro::proof {

std::vector<int> processes_bearing(std::string_view entry) {
  std::vector<int> found;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    // Non-numeric entries such as "self" are not processes. An environ file that cannot be opened
    // reads as empty, and its process is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream environment(process.path() / "environ");
    for (std::string variable; std::getline(environment, variable, '\0');) {
      if (variable == entry) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

void end_process(int pid) {
  ::kill(pid, SIGKILL);
}

// The message for ENOENT does not depend on whether the program's directory exists, so the program
// name is not used.
std::string missing_program_error(const std::string& /*program*/) {
  return std::make_error_code(std::errc::no_such_file_or_directory).message();
}

std::string not_a_program_error() {
  return std::make_error_code(std::errc::permission_denied).message();
}

}  // namespace varoro::proof
