// Ways a faulty stand-in misbehaves that a runner must contain, shared by the stand-ins, and
// what the stand-ins do the host's own way. misbehaviour_posix.cpp and misbehaviour_windows.cpp
// implement it.
#pragma once

#include <string>
#include <string_view>

namespace varoro::fault {

/// Leaves a daemon behind: a grandchild in a session of its own, holding no standard
/// stream, that appends its process id and a newline to `file` every few milliseconds until
/// it is killed (creating the file again when it is removed). Returns once the first line
/// is written.
void leave_daemon(const std::string& file);

/// Writes to `fd` without end; returns only when a write fails.
void flood_forever(int fd);

/// Call first in main: readies the standard streams to carry bytes as written (Windows: no
/// CR LF), and in a process that leave_daemon started, becomes that daemon and never returns.
void start_program(int argc, char** argv);

/// The id of the process that started this one.
long parent_process_id();

/// Leaves the process group this process was started in. Windows has none to leave: what
/// holds a process there is its job, which allows no breakaway.
void leave_process_group();

/// Appends `bytes` to `file` (created when missing) in one write, so that processes
/// appending at once never mix their lines; false when it cannot.
bool append_once(const std::string& file, std::string_view bytes);

/// Raises signal `number` in this process. Windows has no signals: the process is terminated,
/// with the status the suite then reads as kSignalledExitCode.
void raise_signal(int number);

/// The exit code the suite reads of a program ended as by a signal: none (-1) on POSIX, the
/// status it was terminated with on Windows.
extern const int kSignalledExitCode;

/// Runs `program` with `argv` in place of this one: the same process on POSIX; on Windows a
/// process of its own with this one's standard streams, whose exit status this one exits with.
/// Returns only when the program cannot be started.
void run_instead(const char* program, char** argv);

}  // namespace varoro::fault
