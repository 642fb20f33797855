// What the suite needs of the system it runs on beyond the process runner and interrupts:
// where it lives, where temporary and cached files go, and whole-file reads and writes.
// platform_posix.cpp and platform_windows.cpp implement it; paths and texts are UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varoro {

/// The path of this process's executable; empty when the system does not say.
std::filesystem::path executable_path();

/// Where per-user cached files go: $XDG_CACHE_HOME, else $HOME/.cache (Windows: the local
/// application data folder); empty when none of them is set to an absolute path.
std::filesystem::path cache_home();

/// The directory sandbox homes go in: TMPDIR (made absolute) or /tmp (Windows: the temporary
/// directory the system names), so that every run names the same place from any directory.
std::filesystem::path temporary_directory();

/// True when this process may create files in `directory`.
bool directory_writable(const std::filesystem::path& directory);

/// Creates a directory in `parent` whose name is `prefix` and six characters no other has;
/// throws std::system_error when it cannot.
std::filesystem::path make_unique_directory(const std::filesystem::path& parent,
                                            std::string_view prefix);

/// The whole file; nothing, and the system's description in `error`, when it cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file, std::string& error);

/// Creates or truncates `file` and writes exactly `bytes`; returns the system's description
/// of what failed, empty on success.
std::string write_file_bytes(const std::filesystem::path& file, std::string_view bytes);

/// Replaces `file` with `bytes`: written to a new file beside it, then moved over it, so a
/// reader sees the old or the new contents whole. Returns why it could not, in the form
/// "cannot write <path>: <description>"; empty on success.
std::string replace_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace varoro
