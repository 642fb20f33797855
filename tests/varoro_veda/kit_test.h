// Test support for the fixture kit's tests.
#pragma once

#include <string>

#include "check.h"

namespace varoro {

/// The message `step` stops its check with; "(no stop)" when it returns.
inline std::string failure_message(auto step) {
  try {
    step();
  } catch (const CheckFailure& failure) {
    return failure.message();
  }
  return "(no stop)";
}

}  // namespace varoro
