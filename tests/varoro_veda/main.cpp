// The suite's entry: hands the registry and the command line to the harness.
#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "check.h"
#include "harness.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return varoro::run_harness(arguments, varoro::registry(), std::cout, std::cerr,
                             ::isatty(STDOUT_FILENO) == 1);
}
