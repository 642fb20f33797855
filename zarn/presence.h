#ifndef ZARN_PRESENCE_H_
#define ZARN_PRESENCE_H_

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

/// What a live agent's presence record says about it.
struct Presence {
  pid_t pid;
  std::string started;  // as the record gives it; empty if it gives none
};

/// Tells whether a process with this pid is running.
using ProcessProbe = std::function<bool(pid_t)>;

/// Whether a process with this pid is running, even one this user may not signal.
bool process_running(pid_t pid);

/// The presence of `id` if it is live: its record folder holds a regular file "ready" and
/// an info.json whose "state" is "live" and whose "pid" is a positive integer that
/// `running` accepts. A missing, unreadable or garbled record means not live.
std::optional<Presence> live_presence(const std::filesystem::path& home, std::string_view id,
                                      const ProcessProbe& running);

/// Ids that have a presence record folder, sorted; folders not named by a plain id are
/// skipped. Throws IoError.
std::vector<std::string> presence_ids(const std::filesystem::path& home);

/// "live (pid 1234, since 2026-05-10T14:00:00Z)", or without "since" if no start is known.
std::string describe_live(const Presence& presence);

}  // namespace zarn

#endif  // ZARN_PRESENCE_H_
