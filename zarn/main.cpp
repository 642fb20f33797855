// zarn: manages live agents and their saved psyche contexts.

#include <chrono>
#include <ctime>
#include <exception>
#include <iostream>
#include <thread>

#include "commands.h"
#include "files.h"
#include "paths.h"
#include "presence.h"

int main(int argc, char** argv) {
  zarn::use_binary_standard_streams();
  try {
    const zarn::Runtime runtime{
        std::cout,
        std::cerr,
        zarn::data_home(zarn::environment_path("KIV_HOME"), zarn::environment_path("HOME")),
        {},
        [] { return std::time(nullptr); },
        zarn::process_running,
        [](std::chrono::seconds period) { std::this_thread::sleep_for(period); },
    };
    const int status = zarn::run_zarn(zarn::program_arguments(argc, argv), runtime);
    // A full disk or closed pipe on stdout must not pass for success.
    if (!std::cout.flush()) {
      std::cerr << "error: cannot write to standard output\n";
      return zarn::kExitFailed;
    }
    return status;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return zarn::kExitFailed;
  }
}
