#ifndef ZARN_PSYCHES_H_
#define ZARN_PSYCHES_H_

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Every function here takes plain ids only (see id_error) and throws IoError when the
// file system fails.

/// Ids that have a context file, sorted; files not named "<plain id>.md" are skipped.
std::vector<std::string> list_psyches(const std::filesystem::path& home);

/// The bytes of `id`'s context file, or nullopt if it has none.
std::optional<std::string> load_context(const std::filesystem::path& home, std::string_view id);

/// Stores `summary` as `id`'s context, saved at `now`, and returns the file written.
std::filesystem::path save_context(const std::filesystem::path& home, std::string_view id,
                                   std::string_view summary, std::time_t now);

/// Removes `id`'s context; returns false if it had none.
bool clear_context(const std::filesystem::path& home, std::string_view id);

enum class ForkResult { kForked, kNoSource, kInvalidTarget, kTargetExists };

/// Copies the context of `source` byte for byte to `target`. Checks, in this order, that
/// `source` has a context, that `target` is a plain id and that `target` has no context.
ForkResult fork_context(const std::filesystem::path& home, std::string_view source,
                        std::string_view target);

}  // namespace zarn

#endif  // ZARN_PSYCHES_H_
