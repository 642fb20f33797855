/*
 * Manages one context file per id under tracked_dir, with every path built through context_file.
 * Listing scans that folder for regular "<plain id>.md" files. Saving writes a heading with the id
 * and the UTC save time, a blank line, then the summary, and replaces the file atomically. Forking
 * copies the source bytes unchanged and never overwrites an existing target.
 */
#include "psyches.h"

#include <algorithm>
#include <system_error>

#include "files.h"
#include "ids.h"
#include "paths.h"
#include "utc_time.h"

namespace zarn {

namespace fs = std::filesystem;

std::vector<std::string> list_psyches(const fs::path& home) {
  std::vector<std::string> ids;
  for (const auto& entry : directory_entries(tracked_dir(home))) {
    const fs::path name = entry.path().filename();
    std::error_code error;
    // The error_code overload means an entry whose type cannot be read is skipped rather than
    // throwing.
    if (name.extension() != ".md" || !entry.is_regular_file(error)) {
      continue;
    }
    // stem strips only the last ".md", so "ok.md.md" lists as "ok.md".
    std::string id = name.stem().string();
    if (!id_error(id)) {
      ids.push_back(std::move(id));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<std::string> load_context(const fs::path& home, std::string_view id) {
  return read_file_if_exists(context_file(home, id));
}

fs::path save_context(const fs::path& home, std::string_view id, std::string_view summary,
                      std::time_t now) {
  fs::path file = context_file(home, id);
  std::string document = "# Context for " + std::string(id) + "\nsaved: " + format_utc(now) +
                         "\n\n" + std::string(summary);
  // A summary that already ends in a newline gets no second one; the document is never empty, so
  // back() is always valid.
  if (document.back() != '\n') {
    document += '\n';
  }
  make_directories(file.parent_path());
  write_file_atomic(file, document);
  return file;
}

bool clear_context(const fs::path& home, std::string_view id) {
  return remove_file_if_exists(context_file(home, id));
}

ForkResult fork_context(const fs::path& home, std::string_view source, std::string_view target) {
  const auto context = load_context(home, source);
  if (!context) {
    return ForkResult::kNoSource;
  }
  // The target is judged only after the source is known to exist; the source id itself is not
  // checked here.
  if (id_error(target)) {
    return ForkResult::kInvalidTarget;
  }
  // create_file_atomic returns false when the target already exists, which also covers forking an
  // id onto itself.
  return create_file_atomic(context_file(home, target), *context) ? ForkResult::kForked
                                                                  : ForkResult::kTargetExists;
}

}  // namespace zarn
