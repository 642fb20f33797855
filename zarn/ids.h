#ifndef ZARN_IDS_H_
#define ZARN_IDS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

inline constexpr std::size_t kMaxIdLength = 64;

/// Why `id` is not a plain id, as "invalid id '<id>': <reason>", or nullopt when it is one.
/// A plain id is 1..64 ASCII letters, digits, '-', '_' or '.', not starting with '.' and
/// without "..", so it can name a file inside a folder and nothing else.
std::optional<std::string> id_error(std::string_view id);

/// `text` with every byte outside printable ASCII written as \xNN, safe to show in a message.
std::string printable(std::string_view text);

}  // namespace zarn

#endif  // ZARN_IDS_H_
