// The suite's entry: hands the registry, the command line and where it runs to the harness.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>
#include <vector>

#include "check.h"
#include "cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  varoro::Surroundings surroundings;
  surroundings.out_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  // The record of failed checks lives beside this build of the suite, never in the sources.
  std::error_code unknown;
  const std::filesystem::path suite = std::filesystem::read_symlink("/proc/self/exe", unknown);
  if (!unknown)
    surroundings.failed_record = suite.string() + ".last-failed";
  return varoro::run_cli(arguments, varoro::registry(), std::cout, std::cerr, surroundings);
}
