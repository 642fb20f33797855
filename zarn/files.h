#ifndef ZARN_FILES_H_
#define ZARN_FILES_H_

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zarn {

/// A file system operation failed; the message names the path and the cause.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The IoError of `action` on `path` failing with `error`: "cannot <action> '<path>': <why>".
IoError io_error(std::string_view action, const std::filesystem::path& path,
                 const std::error_code& error);

/// Makes standard output and standard error carry bytes as written (on Windows the C runtime
/// would otherwise turn each line feed into CR LF).
void use_binary_standard_streams();

/// The arguments that follow the program name, as UTF-8 text. On Windows they are read from
/// the UTF-16 command line: `argv` holds them in the ANSI code page, which may lose characters.
std::vector<std::string> program_arguments(int argc, char** argv);

/// The value of the environment variable `name` as a path, read without loss as above;
/// nullopt when it is not set.
std::optional<std::filesystem::path> environment_path(const char* name);

/// The bytes of the file at `path`, or nullopt if nothing is there. Throws IoError.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

/// Replaces the file at `path` with `data` so readers see the old or the new bytes, never
/// a mix. The folder must exist. Throws IoError.
void write_file_atomic(const std::filesystem::path& path, std::string_view data);

/// Creates the file at `path` holding `data`, as atomically as write_file_atomic; returns
/// false and leaves `path` alone if something is already there. Throws IoError.
bool create_file_atomic(const std::filesystem::path& path, std::string_view data);

/// Removes the file at `path`; returns false if there was none. Throws IoError.
bool remove_file_if_exists(const std::filesystem::path& path);

/// Creates `dir` and any missing parents. Throws IoError.
void make_directories(const std::filesystem::path& dir);

/// The entries of `dir`, none if it does not exist. Throws IoError.
std::vector<std::filesystem::directory_entry> directory_entries(const std::filesystem::path& dir);

}  // namespace zarn

#endif  // ZARN_FILES_H_
