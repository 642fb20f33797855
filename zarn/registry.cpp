/*
 * Turns registry text into entries in file order and refuses the whole file at its first fault.
 * Each refusal is a RegistryError that names the source and, for entries, the index as ids[i].
 * load_registry reads the file, treats a missing file as an empty registry, and passes any other
 * content to parse_registry.
 */
#include "registry.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "files.h"
#include "ids.h"
#include "utc_time.h"

namespace zarn {

using nlohmann::json;

std::vector<RegistryEntry> parse_registry(std::string_view text, std::string_view source) {
  // Builds the error without throwing it, so each check reads as a throw at its own call site.
  const auto refuse = [source](const std::string& fault) {
    return RegistryError("cannot use registry '" + std::string(source) + "': " + fault);
  };
  // The non-throwing parse returns a discarded value on malformed text, which is turned into a
  // RegistryError instead of a parser exception.
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    throw refuse("it is not valid JSON");
  }
  if (!doc.is_object()) {
    throw refuse("it is not a JSON object");
  }
  const auto ids = doc.find("ids");
  if (ids == doc.end() || !ids->is_array()) {
    throw refuse("\"ids\" is missing or not an array");
  }
  std::vector<RegistryEntry> entries;
  for (std::size_t i = 0; i < ids->size(); ++i) {
    const json& item = (*ids)[i];
    const std::string where = "ids[" + std::to_string(i) + "]";
    if (!item.is_object()) {
      throw refuse(where + " is not an object");
    }
    const auto id = item.find("id");
    if (id == item.end() || !id->is_string()) {
      throw refuse(where + ".id is missing or not a string");
    }
    const auto& id_text = id->get_ref<const std::string&>();
    if (const auto error = id_error(id_text)) {
      throw refuse(where + ": " + *error);
    }
    // A linear scan of the entries kept so far; the error names the index of the second
    // occurrence.
    const bool repeated = std::any_of(entries.begin(), entries.end(),
                                      [&](const RegistryEntry& e) { return e.id == id_text; });
    if (repeated) {
      throw refuse(std::string(where).append(": id '").append(id_text).append("' is listed twice"));
    }
    const auto active = item.find("last_active");
    // A missing key, a non-string value and a string parse_utc rejects all fall through to the
    // same nullopt and the same message.
    const auto when = active != item.end() && active->is_string()
                          ? parse_utc(active->get_ref<const std::string&>())
                          : std::nullopt;
    if (!when) {
      throw refuse(where + ".last_active is not a UTC time like \"2026-05-10T14:00:00Z\"");
    }
    entries.push_back({id_text, *when});
  }
  return entries;
}

std::vector<RegistryEntry> load_registry(const std::filesystem::path& path) {
  const auto text = read_file_if_exists(path);
  // Only a file that does not exist yields no entries; a file that exists but is empty goes to
  // parse_registry and is refused as invalid JSON.
  return text ? parse_registry(*text, path.string()) : std::vector<RegistryEntry>{};
}

}  // namespace zarn
