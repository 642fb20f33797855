// Test support for the runner's tests: the probe program, run with arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "process.h"

namespace varoro {

inline ProcessResult probe(std::vector<std::string> arguments, ProcessOptions options = {}) {
  options.program = PROCESS_PROBE;
  options.arguments = std::move(arguments);
  return run_process(options);
}

inline bool follows_pattern(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != static_cast<char>('a' + i % 26))
      return false;
  }
  return true;
}

}  // namespace varoro
