// Where the suite finds its golden files and the program it runs by default: beside its own
// executable in an installed tree, in the project's source and build trees otherwise.
#pragma once

#include <filesystem>
#include <string>

namespace varoro {

/// Where one suite executable takes its defaults from.
struct Location {
  /// The executable sits in an installed tree (its `bin/` beside `share/varoro_veda/`).
  bool installed = false;
  std::filesystem::path golden_dir;
  std::filesystem::path default_zarn;
  /// Where the names of the checks that failed are kept between runs; none when empty.
  std::filesystem::path failed_record;
};

/// The location of a suite executable at `executable` (an absolute path). The record of
/// failed checks lies beside a build tree's executable; an installed tree belongs to its
/// package, so its record goes in `cache_home` (none when that is empty).
Location locate(const std::filesystem::path& executable,
                const std::filesystem::path& cache_home = {});

/// The location of this process's own executable, found at the first call; its cache home is
/// $XDG_CACHE_HOME, else $HOME/.cache.
const Location& own_location();

/// `ZARN_BINARY` when set to valid UTF-8 (even empty); the own location's program otherwise.
std::string zarn_binary();

/// Why blessing into `golden_dir_option` (empty: the location's own) must not run; empty when
/// it may. An installed tree's golden files belong to its package.
std::string bless_refusal(const Location& location, const std::filesystem::path& golden_dir_option);

/// What --version prints: the version, the program and the golden directory a run would use.
std::string version_text(const Location& location, const std::filesystem::path& golden_dir_option);

}  // namespace varoro
