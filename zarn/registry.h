#ifndef ZARN_REGISTRY_H_
#define ZARN_REGISTRY_H_

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

/// One agent the registry knows.
struct RegistryEntry {
  std::string id;  // a plain id
  std::time_t last_active;
};

/// The registry exists but cannot be used; the message names the file and the fault.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The entries of registry text {"ids":[{"id":...,"last_active":...},...],...} in file
/// order. Throws RegistryError, naming `source`, for bad JSON, wrong types, ids that are
/// not plain, repeated ids or malformed time stamps.
std::vector<RegistryEntry> parse_registry(std::string_view text, std::string_view source);

/// The entries of the registry file at `path`, none if there is no file. Throws
/// RegistryError or IoError.
std::vector<RegistryEntry> load_registry(const std::filesystem::path& path);

}  // namespace zarn

#endif  // ZARN_REGISTRY_H_
