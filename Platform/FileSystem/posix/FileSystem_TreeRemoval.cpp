// The tree removal shared by every folder removal (see FileSystem_TreeRemoval.h).
#include "FileSystem/posix/FileSystem_TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// An entry of a getdents64 buffer, read by its fields' offsets (a record is
// shorter than the whole struct, whose name field has the longest name's size).
unsigned short EntryLength(const char* entry) {
  unsigned short length;
  std::memcpy(&length, entry + offsetof(struct dirent64, d_reclen), sizeof length);
  return length;
}
unsigned char EntryType(const char* entry) {
  unsigned char type;
  std::memcpy(&type, entry + offsetof(struct dirent64, d_type), sizeof type);
  return type;
}
const char* EntryName(const char* entry) { return entry + offsetof(struct dirent64, d_name); }

bool IsDotOrDotDot(const char* name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

// Writes the decimal digits of `value` at `out` (room for 20 and the zero).
void WriteNumber(char* out, uint64_t value) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

// A folder whose owner lacks write or search permission keeps its entries:
// the owner gets them first (the folder goes anyway).
void LetOwnerEmpty(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
    ::fchmod(fd, (st.st_mode & 07777) | S_IRUSR | S_IWUSR | S_IXUSR);
}

// Gives the owner read, write and search permission on the folder held by
// the O_PATH handle `handle` (mode `mode`), named `name` in `parent`: through
// the handle's entry in /proc, which names that very folder; where /proc is
// not mounted, by its name (the caller then checks that the folder it opens
// is still this one).
bool GiveOwnerAll(int handle, int parent, const char* name, mode_t mode) {
  const mode_t wanted = (mode & 07777) | S_IRWXU;
  char path[48] = "/proc/self/fd/";
  WriteNumber(path + std::strlen(path), static_cast<uint64_t>(handle));
  if (::chmod(path, wanted) == 0) return true;
  if (errno != ENOENT) return false;
  return ::fchmodat(parent, name, wanted, 0) == 0;
}

// Moves the folder `name` of `folder` up to the top of the tree (`root`) under
// a name of the walk's that is not taken there. False when it cannot move.
bool MoveToTop(int folder, const char* name, int root, FileSystemTreeWalk& walk) {
  char moved[48] = ".corvid-removing-";
  char* number = moved + std::strlen(moved);
  for (int tries = 0; tries < 64; ++tries) {
    WriteNumber(number, walk.movedUp++);
    if (::renameat2(folder, name, root, moved, RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: the name is looked at first.
    struct stat st;
    if (::fstatat(root, moved, &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    return ::renameat(folder, name, root, moved) == 0;
  }
  return false;
}

}  // namespace

int FileSystem_OpenFolderForRemoval(int parent, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name, kFlags);
  if (fd >= 0) {
    LetOwnerEmpty(fd);
    return fd;
  }
  if (errno != EACCES) return -1;
  // Not readable by its owner (0000, 0100, 0300): the owner's permissions
  // first, on the folder itself, never through a link.
  const int handle = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) return -1;
  struct stat held;
  if (::fstat(handle, &held) != 0 || !S_ISDIR(held.st_mode) || held.st_uid != ::geteuid() ||
      !GiveOwnerAll(handle, parent, name, held.st_mode)) {
    ::close(handle);
    errno = EACCES;
    return -1;
  }
  fd = ::openat(parent, name, kFlags);
  struct stat opened;
  if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != held.st_dev || opened.st_ino != held.st_ino)) {
    ::close(fd);  // another folder by that name now
    fd = -1;
    errno = EACCES;
  }
  const int savedErrno = errno;
  ::close(handle);
  errno = savedErrno;
  return fd;
}

bool FileSystem_EmptyTreeAt(int root, FileSystemTreeWalk& walk) {
  if (::lseek(root, 0, SEEK_SET) != 0) return false;
  LetOwnerEmpty(root);
  bool ok = true;
  bool movedThisPass = false;  // the top's listing is read again once it ends
  int depth = 0;
  walk.levels[0].fd = root;
  walk.levels[0].used = walk.levels[0].filled = 0;
  uint64_t steps = 0;
  for (;;) {
    FileSystemTreeWalk::Level& level = walk.levels[depth];
    if (level.used >= level.filled) {
      const ssize_t got = ::getdents64(level.fd, level.buffer, sizeof level.buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) ok = false;
        if (depth == 0) {
          // Folders moved up during this pass may lie before where the
          // listing stood: once more from the start.
          if (got == 0 && movedThisPass && ::lseek(root, 0, SEEK_SET) == 0) {
            movedThisPass = false;
            level.used = level.filled = 0;
            continue;
          }
          break;
        }
        // This folder is empty (as far as it goes): back to its parent, whose
        // current entry names it.
        ::close(level.fd);
        --depth;
        FileSystemTreeWalk::Level& parent = walk.levels[depth];
        const char* entry = parent.buffer + parent.used;
        if (::unlinkat(parent.fd, EntryName(entry), AT_REMOVEDIR) != 0) ok = false;
        parent.used += EntryLength(entry);
        continue;
      }
      level.filled = static_cast<size_t>(got);
      level.used = 0;
    }
    if (++steps > kTreeWalkSteps) {
      ok = false;
      break;
    }
    const char* entry = level.buffer + level.used;
    const unsigned short length = EntryLength(entry);
    if (length == 0) {  // never from the system; a stop instead of a loop
      ok = false;
      break;
    }
    const char* name = EntryName(entry);
    if (IsDotOrDotDot(name)) {
      level.used += length;
      continue;
    }
    unsigned char type = EntryType(entry);
    if (type == DT_UNKNOWN) {
      struct stat st;
      type = ::fstatat(level.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      if (depth == kTreeWalkLevels) {
        // No level left below this one: the folder goes up to the top,
        // where the walk meets it again. Moving a folder to another parent
        // rewrites its ".." entry, which needs its owner's write and search
        // permission on it: a folder left without them (0000, 0100) gets
        // them first, as one the walk opens does.
        const int held = FileSystem_OpenFolderForRemoval(level.fd, name);
        if (held >= 0) ::close(held);
        if (MoveToTop(level.fd, name, root, walk)) {
          movedThisPass = true;
        } else {
          ok = false;
        }
        level.used += length;
        continue;
      }
      const int child = FileSystem_OpenFolderForRemoval(level.fd, name);
      if (child >= 0) {
        ++depth;
        walk.levels[depth].fd = child;
        walk.levels[depth].used = walk.levels[depth].filled = 0;
        continue;  // the parent's entry stays current until the child is done
      }
      // Replaced by a link or a file since it was listed: unlinked below as one.
      if (errno != ENOTDIR && errno != ELOOP) {
        ok = false;
        level.used += length;
        continue;
      }
    }
    if (::unlinkat(level.fd, name, 0) != 0) ok = false;
    level.used += length;
  }
  for (; depth > 0; --depth) ::close(walk.levels[depth].fd);
  return ok;
}
