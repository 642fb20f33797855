#ifndef ZARN_TEST_SUPPORT_H_
#define ZARN_TEST_SUPPORT_H_

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zarn::testing {

/// The clock the tests run at: 2026-05-10T14:00:00Z.
inline constexpr std::time_t kNow = 1778421600;

/// A fresh private directory, removed with all it holds when this goes out of scope.
class TempDir {
 public:
  TempDir() {
    // A name drawn until one is free: create_directory reports a name already taken.
    std::random_device draw;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("zarn-test-" + std::to_string(draw()));
      if (std::filesystem::create_directory(path_)) {
        return;
      }
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Writes `text` to `path`, creating missing folders.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

/// The bytes of the file at `path`.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Every path under `root`, relative to it, with a file's bytes appended so a changed
/// file shows as a changed tree.
inline std::set<std::string> snapshot(const std::filesystem::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string line = entry.path().lexically_relative(root).string();
    if (entry.is_regular_file()) {
      // Appended in place, as in files_posix.cpp: GCC 12 at -O3 warns of a false overlap otherwise.
      line.append("=").append(read_text(entry.path()));
    }
    entries.insert(line);
  }
  return entries;
}

}  // namespace zarn::testing

#endif  // ZARN_TEST_SUPPORT_H_
