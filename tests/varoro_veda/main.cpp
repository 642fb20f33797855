// The suite's entry: hands the registry, the command line and where it runs to the harness.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>
#include <vector>

#include "check.h"
#include "cli.h"
#include "interrupts.h"
#include "location.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  varoro::Surroundings surroundings;
  surroundings.out_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  // Never in the sources, nor in an installed tree, which belongs to its package.
  surroundings.failed_record = varoro::own_location().failed_record;
  if (!surroundings.failed_record.empty()) {
    std::error_code unwritable;  // then writing the record says why
    std::filesystem::create_directories(surroundings.failed_record.parent_path(), unwritable);
  }
  const int status =
      varoro::run_cli(arguments, varoro::registry(), std::cout, std::cerr, surroundings);
  // An interrupted suite dies of its signal once it has cleaned up and reported, so that a
  // calling shell or make stops as it would for any other program.
  if (status > 128)
    varoro::end_by_signal(status - 128);
  return status;
}
