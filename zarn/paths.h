#ifndef ZARN_PATHS_H_
#define ZARN_PATHS_H_

#include <filesystem>
#include <optional>
#include <string_view>

namespace zarn {

/// The data home: `kiv_home` if set, else `home`/.kiv; nullopt when neither is set.
/// Empty values count as unset, as an empty path would silently mean the working directory.
std::optional<std::filesystem::path> data_home(const std::optional<std::filesystem::path>& kiv_home,
                                               const std::optional<std::filesystem::path>& home);

/// Folder of the psyche context files.
std::filesystem::path tracked_dir(const std::filesystem::path& home);

/// Context file of `id`. Throws std::invalid_argument unless `id` is a plain id.
std::filesystem::path context_file(const std::filesystem::path& home, std::string_view id);

/// Folder holding one presence record per agent.
std::filesystem::path zarnery_dir(const std::filesystem::path& home);

/// Presence record folder of `id`. Throws std::invalid_argument unless `id` is a plain id.
std::filesystem::path presence_dir(const std::filesystem::path& home, std::string_view id);

/// The agent-id registry kept in a working directory.
std::filesystem::path registry_file(const std::filesystem::path& workdir);

}  // namespace zarn

#endif  // ZARN_PATHS_H_
