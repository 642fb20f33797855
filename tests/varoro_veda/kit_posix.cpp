// The fixture kit's file system walks over POSIX descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kit.h"

namespace varoro {

namespace {

std::string os_error(int error) {
  return std::generic_category().message(error);
}

// With O_NOFOLLOW a link at the name makes the open fail (ELOOP or ENOTDIR), so the walk never
// enters a directory through a link.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// lstat does not follow a link at the root: a missing root ends the walk with no trouble, and a
// link or file is unlinked in place. A directory becomes the first pending subdirectory under its
// full path.
TreeRemoval::TreeRemoval(path root) : root_(std::move(root)) {
  struct stat info;
  if (::lstat(root_.c_str(), &info) != 0) {
    if (errno != ENOENT)
      give_up("cannot remove " + root_.string() + ": " + os_error(errno));
    over_ = true;
  } else if (!S_ISDIR(info.st_mode)) {
    if (::unlink(root_.c_str()) != 0 && errno != ENOENT)
      give_up("cannot remove " + root_.string() + ": " + os_error(errno));
    over_ = true;
  } else {
    next_ = Subdirectory{root_.string(), info.st_mode};
  }
}

TreeRemoval::~TreeRemoval() {
  if (fd_ >= 0)
    ::close(fd_);
}

void TreeRemoval::go_down(const Subdirectory& next) {
  // The root is opened by its full path; every deeper level is opened by name from the current
  // directory's descriptor.
  const int parent = levels_.empty() ? AT_FDCWD : fd_;
  // Owner access lets the directory be listed and emptied. Without following links: a link
  // put in its place since it was picked must not pass the change on to what it points at.
  if ((next.mode & S_IRWXU) != S_IRWXU)
    ::fchmodat(parent, next.name.c_str(), (next.mode | S_IRWXU) & 07777, AT_SYMLINK_NOFOLLOW);
  const int child = ::openat(parent, next.name.c_str(), kDirectoryFlags);
  struct stat info;
  if (child < 0 || ::fstat(child, &info) != 0) {
    const int error = errno;
    if (child >= 0)
      ::close(child);
    // Gone, or no longer a directory since it was picked: the next listing sees what is there.
    const bool replaced = error == ENOENT || error == ENOTDIR || error == ELOOP;
    if (!levels_.empty()) {
      if (!replaced)
        note_stuck(next.name, error);
    } else if (error != ENOENT) {
      give_up("cannot remove " + root_.string() + ": " + os_error(error));
    } else {
      over_ = true;
    }
    return;
  }
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = child;
  // The root's level keeps an empty name; where() starts from index 1 and skips it.
  levels_.push_back(
      Level{levels_.empty() ? std::string() : next.name, info.st_dev, info.st_ino, {}});
}

void TreeRemoval::clear_files() {
  // closedir closes the descriptor it was given, so the listing gets a duplicate and fd_ stays
  // open for the walk.
  const int listing_fd = ::dup(fd_);
  DIR* directory = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (directory == nullptr) {
    if (listing_fd >= 0)
      ::close(listing_fd);
    return;
  }
  // The copy shares the position of the walk's descriptor, which may have listed before.
  ::rewinddir(directory);
  // Stuck names are skipped; otherwise a subdirectory that cannot be opened would be picked again
  // on every step and the walk would never climb.
  const std::set<std::string>& stuck = levels_.back().stuck;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || stuck.contains(name))
      continue;
    struct stat info;
    if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (!S_ISDIR(info.st_mode)) {
      if (::unlinkat(fd_, name.c_str(), 0) != 0)
        note_stuck(name, errno);
    } else if (!next_) {
      next_ = Subdirectory{name, info.st_mode};
    }
  }
  ::closedir(directory);
}

void TreeRemoval::climb() {
  if (levels_.size() == 1) {
    finish();
    return;
  }
  // ".." reached from the open descriptor must be the very directory walked down from, matched by
  // device and inode, or the walk stops.
  const Level& above = levels_[levels_.size() - 2];
  const int parent = ::openat(fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat reached;
  if (parent < 0 || ::fstat(parent, &reached) != 0 || reached.st_dev != above.device ||
      reached.st_ino != above.inode) {
    if (parent >= 0)
      ::close(parent);
    give_up("stopped removing " + root_.string() + ": " + where().string() +
            " was moved during removal");
    return;
  }
  ::close(fd_);
  fd_ = parent;
  const std::string name = std::move(levels_.back().name);
  levels_.pop_back();
  // A directory that still holds stuck entries cannot be removed; its name is then noted as stuck
  // in the parent, so the walk passes over it.
  if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0)
    note_stuck(name, errno);
}

void TreeRemoval::finish() {
  ::close(fd_);
  fd_ = -1;
  struct stat info;
  const Level& root = levels_.front();
  // The root is checked by its path: a different directory put there since the walk began is not
  // removed.
  if (::lstat(root_.c_str(), &info) != 0 || info.st_dev != root.device ||
      info.st_ino != root.inode) {
    give_up("stopped removing " + root_.string() + ": it was moved during removal");
  } else if (::rmdir(root_.c_str()) != 0) {
    // The first entry that could not be removed is reported in preference to the root's own rmdir
    // error.
    give_up(!first_stuck_.empty() ? first_stuck_
                                  : "cannot remove " + root_.string() + ": " + os_error(errno));
  } else {
    over_ = true;
  }
}

void TreeRemoval::note_stuck(const std::string& name, int error) {
  levels_.back().stuck.insert(name);
  if (first_stuck_.empty())
    first_stuck_ = "cannot remove " + (where() / name).string() + ": " + os_error(error);
}

// Example: root /t with levels "", "a", "b" gives /t/a/b.
path TreeRemoval::where() const {
  path here = root_;
  for (size_t i = 1; i < levels_.size(); ++i)
    here /= levels_[i].name;
  return here;
}

// lstat makes a dangling link count as existing.
bool path_exists(const path& file) {
  struct stat info;
  return ::lstat(file.c_str(), &info) == 0;
}

}  // namespace varoro
