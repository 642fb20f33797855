// The fixture kit's file system walks over the Windows API. Links (symbolic links and
// junctions, both reparse points) are removed as links and never walked into.
#include <windows.h>

#include <system_error>

#include "kit.h"
#include "wide_text.h"

namespace varoro {

namespace {

// Turns a Win32 error code into the system's own text for it, through the system error category.
std::string os_error(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// Symbolic links and junctions both carry the reparse-point attribute, so this one test catches
// either kind.
bool is_link(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_directory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Either code means the entry is already gone, which the callers treat as done rather than as a
// failure.
bool is_gone(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The volume and file index of the directory at `where` itself, a link not followed;
// nothing when it is not a directory any more.
std::optional<std::pair<uint64_t, uint64_t>> directory_identity(const path& where) {
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all. FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link itself instead of its target, so a link is never taken for the directory it
  // points to.
  HANDLE handle = ::CreateFileW(
      where.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known || !is_directory(info.dwFileAttributes) || is_link(info.dwFileAttributes))
    return std::nullopt;
  // The 64-bit file index is joined from its two 32-bit halves. Together with the volume serial
  // number, it lets later steps tell whether a directory was swapped out during the walk.
  return std::pair<uint64_t, uint64_t>{info.dwVolumeSerialNumber,
                                       (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Removes the file or link at `where` (a link to a directory is a directory entry of its
// own); a read-only file is made writable first. Returns 0 or the error.
DWORD remove_entry(const path& where, DWORD attributes) {
  // Deleting a read-only entry fails, so the flag is cleared first. If clearing fails, the
  // removal's own error reports it.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(where.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  const BOOL removed =
      is_directory(attributes) ? ::RemoveDirectoryW(where.c_str()) : ::DeleteFileW(where.c_str());
  return removed ? 0 : ::GetLastError();
}

}  // namespace

// The root is settled in one of three ways. If it is already gone, the removal ends at once. A
// file or link is removed by itself with nothing walked. A real directory becomes the first
// subdirectory to enter.
TreeRemoval::TreeRemoval(path root) : root_(std::move(root)) {
  const DWORD attributes = ::GetFileAttributesW(root_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (!is_gone(error))
      give_up("cannot remove " + path_utf8(root_) + ": " + os_error(error));
    // A root that is missing counts as already removed, not as an error.
    over_ = true;
  } else if (!is_directory(attributes) || is_link(attributes)) {
    const DWORD error = remove_entry(root_, attributes);
    if (error != 0 && !is_gone(error))
      give_up("cannot remove " + path_utf8(root_) + ": " + os_error(error));
    over_ = true;
  } else {
    // The name queued here is never used to build a path: go_down uses root_ for the first level.
    next_ = Subdirectory{path_utf8(root_), attributes};
  }
}

TreeRemoval::~TreeRemoval() = default;

// Records the volume and file index of each directory it enters, so that climb and finish can
// later check that the same directory is still at that path.
void TreeRemoval::go_down(const Subdirectory& next) {
  const path target = levels_.empty() ? root_ : where() / utf8_path(next.name);
  // Emptied and removed, a read-only directory must first be made writable.
  if ((next.mode & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(target.c_str(), next.mode & ~DWORD{FILE_ATTRIBUTE_READONLY});
  const std::optional<std::pair<uint64_t, uint64_t>> identity = directory_identity(target);
  if (!identity) {
    // Gone, or no longer a directory since it was picked: the next listing sees what is there.
    if (levels_.empty())
      over_ = true;
    return;
  }
  levels_.push_back(
      Level{levels_.empty() ? std::string() : next.name, identity->first, identity->second, {}});
}

// Removes every file and link in the current directory, and remembers the first real subdirectory
// it meets as next_. Entries already noted as stuck are skipped, so listing the same directory
// again does not retry them.
void TreeRemoval::clear_files() {
  const path here = where();
  WIN32_FIND_DATAW entry;
  HANDLE listing = ::FindFirstFileExW((here / L"*").c_str(), FindExInfoBasic, &entry,
                                      FindExSearchNameMatch, nullptr, 0);
  // A directory that cannot be listed gives nothing to remove at this step.
  if (listing == INVALID_HANDLE_VALUE)
    return;
  const std::set<std::string>& stuck = levels_.back().stuck;
  do {
    const std::wstring_view wide_name = entry.cFileName;
    if (wide_name == L"." || wide_name == L"..")
      continue;
    const std::string name = to_utf8(wide_name);
    if (stuck.contains(name))
      continue;
    // Only real directories are walked into. A link to a directory also carries the directory
    // attribute, but it goes to remove_entry, which removes the link itself with RemoveDirectoryW.
    if (is_directory(entry.dwFileAttributes) && !is_link(entry.dwFileAttributes)) {
      if (!next_)
        next_ = Subdirectory{name, entry.dwFileAttributes};
    } else if (const DWORD error = remove_entry(here / wide_name, entry.dwFileAttributes);
               error != 0 && !is_gone(error)) {
      // Any failure other than "gone" marks the name as stuck at this level, so later listings
      // skip it.
      note_stuck(name, static_cast<int>(error));
    }
  } while (::FindNextFileW(listing, &entry));
  ::FindClose(listing);
}

// Leaves the current directory for its parent and removes it. At the root level the work passes to
// finish instead.
void TreeRemoval::climb() {
  if (levels_.size() == 1) {
    finish();
    return;
  }
  const path here = where();
  const Level& level = levels_.back();
  const Level& above = levels_[levels_.size() - 2];
  const auto same = [](const auto& identity, const Level& known) {
    return identity && identity->first == known.device && identity->second == known.inode;
  };
  // Both the current directory and its parent must still have the identities recorded on the way
  // down. Otherwise the names in where() may lead somewhere other than the tree being removed, so
  // the removal stops.
  if (!same(directory_identity(here), level) ||
      !same(directory_identity(here.parent_path()), above)) {
    give_up("stopped removing " + path_utf8(root_) + ": " + path_utf8(here) +
            " was moved during removal");
    return;
  }
  const std::string name = level.name;
  // The level is popped before the removal, so a failure is recorded as stuck in the parent's set,
  // and the parent's next listing skips it.
  levels_.pop_back();
  if (!::RemoveDirectoryW(here.c_str()))
    note_stuck(name, static_cast<int>(::GetLastError()));
}

void TreeRemoval::finish() {
  const Level& root = levels_.front();
  const std::optional<std::pair<uint64_t, uint64_t>> identity = directory_identity(root_);
  // The root gets the same identity check before it is finally removed.
  if (!identity || identity->first != root.device || identity->second != root.inode) {
    give_up("stopped removing " + path_utf8(root_) + ": it was moved during removal");
  } else if (!::RemoveDirectoryW(root_.c_str())) {
    // When something below could not be removed, the first stuck entry's message is given in place
    // of the root's own error.
    give_up(!first_stuck_.empty()
                ? first_stuck_
                : "cannot remove " + path_utf8(root_) + ": " + os_error(::GetLastError()));
  } else {
    over_ = true;
  }
}

void TreeRemoval::note_stuck(const std::string& name, int error) {
  levels_.back().stuck.insert(name);
  // Only the first failure's message is kept for the report; every stuck name is still recorded.
  if (first_stuck_.empty()) {
    first_stuck_ = "cannot remove " + path_utf8(where() / utf8_path(name)) + ": " +
                   os_error(static_cast<DWORD>(error));
  }
}

// Rebuilds the current path from root_ and the names of every level after the first.
path TreeRemoval::where() const {
  path here = root_;
  for (size_t i = 1; i < levels_.size(); ++i)
    here /= utf8_path(levels_[i].name);
  return here;
}

// Any failure to read the attributes counts as "does not exist", not only a missing file.
bool path_exists(const path& file) {
  return ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace varoro
