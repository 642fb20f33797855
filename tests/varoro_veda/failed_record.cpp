#include "failed_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace varoro {

std::vector<std::string> read_failed_record(const std::filesystem::path& file) {
  std::vector<std::string> names;
  std::ifstream in(file);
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
  std::string staged = file.string() + ".XXXXXX";
  const int fd = ::mkostemp(staged.data(), O_CLOEXEC);
  if (fd < 0)
    return "cannot write " + staged + ": " + std::generic_category().message(errno);
  std::string_view rest = text;
  int error = 0;
  while (!rest.empty() && error == 0) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno != EINTR)
      error = errno;
    if (written > 0)
      rest.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(fd) != 0 && error == 0)
    error = errno;
  if (error == 0 && ::rename(staged.c_str(), file.c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(staged.c_str());
    return "cannot write " + file.string() + ": " + std::generic_category().message(error);
  }
  return {};
}

std::vector<const CheckEntry*> only_failed(const std::vector<const CheckEntry*>& selected,
                                           const std::vector<std::string>& failed) {
  std::vector<const CheckEntry*> kept;
  for (const CheckEntry* entry : selected) {
    if (std::find(failed.begin(), failed.end(), entry->name) != failed.end())
      kept.push_back(entry);
  }
  return kept.empty() ? selected : kept;
}

}  // namespace varoro
