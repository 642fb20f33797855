// The file operations that read the same on every platform; files_posix.cpp and
// files_windows.cpp hold the rest.
#include "files.h"

namespace zarn {

namespace fs = std::filesystem;

// Joins the pieces as "cannot <action> '<path>': <message>", so every IoError thrown in this
// namespace reads the same way.
IoError io_error(std::string_view action, const fs::path& path, const std::error_code& error) {
  return IoError{"cannot " + std::string(action) + " '" + path.string() + "': " + error.message()};
}

void make_directories(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    throw io_error("create directory", dir, error);
  }
}

std::vector<fs::directory_entry> directory_entries(const fs::path& dir) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  // A missing folder reads as empty rather than as a failure; any other error from opening skips
  // the loop and is thrown below.
  if (error == std::errc::no_such_file_or_directory) {
    return {};
  }
  std::vector<fs::directory_entry> entries;
  // increment reports failure through `error` instead of throwing, and that ends the loop; the
  // throw below then drops the entries gathered so far.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    entries.push_back(*it);
  }
  if (error) {
    throw io_error("list", dir, error);
  }
  return entries;
}

}  // namespace zarn
