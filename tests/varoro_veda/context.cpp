/*
 * Keeps a per-thread pointer to the running check's CheckContext, which ScopedCheckContext sets
 * and restores, and writes harness notices to stderr.
 */
#include "context.h"

#include <unistd.h>

namespace varoro {

namespace {
// thread_local, so checks running on different harness threads each see their own context.
thread_local CheckContext* current = nullptr;
}  // namespace

CheckContext* current_check() {
  return current;
}

// Saving the previous pointer lets guards nest; each destructor restores the one before it.
ScopedCheckContext::ScopedCheckContext(CheckContext& context) : previous_(current) {
  current = &context;
}

ScopedCheckContext::~ScopedCheckContext() {
  current = previous_;
}

void notice(std::string_view line) {
  std::string text = "varoro_veda: ";
  text.append(line).push_back('\n');
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(2, rest.data(), rest.size());
    // A failed or zero-length write drops the rest of the line silently; after a partial write the
    // loop continues from where it stopped.
    if (written <= 0)
      return;
    rest.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace varoro
