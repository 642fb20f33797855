// Ways a faulty stand-in misbehaves that a runner must contain, shared by the stand-ins.
#pragma once

#include <string>

namespace varoro::fault {

/// Leaves a daemon behind: a grandchild in a session of its own, holding no standard
/// stream, that appends its process id and a newline to `file` every few milliseconds until
/// it is killed (creating the file again when it is removed). Returns once the first line
/// is written.
void leave_daemon(const std::string& file);

/// Writes to `fd` without end; returns only when a write fails.
void flood_forever(int fd);

}  // namespace varoro::fault
