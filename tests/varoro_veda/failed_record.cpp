/*
 * Reads and writes a list of check names, one per line, and narrows a selection of checks to the
 * names in such a list. Writing builds the whole text first and hands it to replace_file, passing
 * back that call's string as the reason for failure.
 */
#include "failed_record.h"

#include <algorithm>
#include <fstream>

#include "platform.h"

namespace varoro {

std::vector<std::string> read_failed_record(const std::filesystem::path& file) {
  std::vector<std::string> names;
  std::ifstream in(file);
  // A missing or unreadable file leaves the stream failed, so the loop never runs and the result
  // is empty. Blank lines are dropped, so an empty record reads back as no names.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty())
      names.push_back(std::move(line));
  }
  return names;
}

std::string write_failed_record(const std::filesystem::path& file,
                                const std::vector<std::string_view>& names) {
  std::string text;
  for (const std::string_view name : names)
    text.append(name).push_back('\n');
  return replace_file(file, text);
}

std::vector<const CheckEntry*> only_failed(const std::vector<const CheckEntry*>& selected,
                                           const std::vector<std::string>& failed) {
  std::vector<const CheckEntry*> kept;
  for (const CheckEntry* entry : selected) {
    if (std::find(failed.begin(), failed.end(), entry->name) != failed.end())
      kept.push_back(entry);
  }
  // Order follows `selected`, not `failed`.
  return kept.empty() ? selected : kept;
}

}  // namespace varoro
