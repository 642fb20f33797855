/*
 * Works out where the suite finds its golden files, its default program and its record of failed
 * checks. locate decides from the executable's path: an absolute path with the installed data
 * directory beside it marks an installed tree, and the paths are taken relative to it. Any other
 * path falls back to the source and build paths fixed at build time. own_location does this once
 * for the running process, and zarn_binary, bless_refusal and version_text all build on a
 * Location, with a valid UTF-8 ZARN_BINARY taking the place of the program.
 */
#include "location.h"

#include <cstdlib>
#include <system_error>

#include "platform.h"
#include "text.h"

namespace varoro {

using std::filesystem::path;

namespace {

// ZARN_BINARY when it is set to valid UTF-8.
const char* zarn_override() {
  const char* value = std::getenv("ZARN_BINARY");
  // A value that is not valid UTF-8 is treated as unset, so the default program is used.
  return value != nullptr && is_valid_utf8(value) ? value : nullptr;
}

}  // namespace

Location locate(const path& executable, const path& cache_home) {
  // The installed layout, relative to the directory of the executable; the install rules
  // give the relative paths.
  const path bin = executable.parent_path();
  // lexically_normal folds any "." or ".." steps in the relative install path, so the resulting
  // paths compare and print in plain form.
  const path data = (bin / VARORO_INSTALLED_DATA_DIR).lexically_normal();
  std::error_code error;
  // The error_code overload keeps is_directory from throwing, so a path that cannot be read simply
  // counts as not installed.
  if (executable.is_absolute() && std::filesystem::is_directory(data, error)) {
    return {true, data / "golden/live", (bin / VARORO_INSTALLED_ZARN).lexically_normal(),
            cache_home.empty() ? path() : cache_home / "varoro_veda/last-failed"};
  }
  return {false, path(VARORO_PROJECT_ROOT) / "tests/golden/live", path(VARORO_BUILD_ZARN),
          executable.empty() ? path() : path(executable.string() + ".last-failed")};
}

const Location& own_location() {
  // A function-local static, so locate runs on the first call only and every later call returns
  // the same object.
  static const Location location = locate(executable_path(), cache_home());
  return location;
}

std::string zarn_binary() {
  const char* value = zarn_override();
  return value != nullptr ? value : own_location().default_zarn.string();
}

std::string bless_refusal(const Location& location, const path& golden_dir_option) {
  // With no --golden-dir, a build tree's own golden files may be rewritten, but an installed
  // tree's may not.
  if (golden_dir_option.empty()) {
    if (!location.installed)
      return {};
    return "--bless would rewrite " + location.golden_dir.string() +
           ", the golden files of the installed package; give --golden-dir a writable copy";
  }
  std::error_code error;
  // A missing path and a plain file both fail this test, and the error_code overload keeps either
  // case from throwing.
  if (!std::filesystem::is_directory(golden_dir_option, error) ||
      !directory_writable(golden_dir_option)) {
    return "--bless needs --golden-dir to name a writable directory, not " +
           golden_dir_option.string();
  }
  return {};
}

std::string version_text(const Location& location, const path& golden_dir_option) {
  const char* zarn = zarn_override();
  std::string text = std::string("varoro_veda " VARORO_VERSION "\n");
  text +=
      "zarn: " +
      (zarn != nullptr ? std::string(zarn) + " (ZARN_BINARY)" : location.default_zarn.string()) +
      "\n";
  text += "golden files: " +
          (golden_dir_option.empty() ? location.golden_dir.string()
                                     : golden_dir_option.string() + " (--golden-dir)") +
          "\n";
  return text;
}

}  // namespace varoro
