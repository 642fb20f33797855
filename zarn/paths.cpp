/*
 * Builds the data home and every path under it, plus the registry path in a working directory. The
 * data home comes from two optional values, with the explicit one first. Each path that includes
 * an id goes through checked_id, which throws std::invalid_argument with id_error's message, so an
 * id cannot bring in a separator or "..".
 */
#include "paths.h"

#include <stdexcept>
#include <string>

#include "ids.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Every path built from an id passes here, so a caller that forgot to validate cannot
// escape the data home.
std::string checked_id(std::string_view id) {
  if (const auto error = id_error(id)) {
    throw std::invalid_argument(*error);
  }
  return std::string(id);
}

bool is_set(const std::optional<fs::path>& value) {
  // A null or empty path both count as unset, so a KIV_HOME set to empty falls back to HOME.
  return value && !value->empty();
}

}  // namespace

std::optional<fs::path> data_home(const std::optional<fs::path>& kiv_home,
                                  const std::optional<fs::path>& home) {
  if (is_set(kiv_home)) {
    return *kiv_home;
  }
  if (is_set(home)) {
    return *home / ".kiv";
  }
  return std::nullopt;
}

fs::path tracked_dir(const fs::path& home) {
  return home / "psyches" / "tracked";
}

fs::path context_file(const fs::path& home, std::string_view id) {
  return tracked_dir(home) / (checked_id(id) + ".md");
}

fs::path zarnery_dir(const fs::path& home) {
  return home / "zarnery";
}

fs::path presence_dir(const fs::path& home, std::string_view id) {
  return zarnery_dir(home) / checked_id(id);
}

fs::path registry_file(const fs::path& workdir) {
  return workdir / ".claude" / "LIVE_AGENT_IDS.json";
}

}  // namespace zarn
