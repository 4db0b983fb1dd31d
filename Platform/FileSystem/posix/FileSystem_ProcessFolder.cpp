// Folders held for the life of the process (see FileSystem_ProcessFolder.h).
#include "FileSystem/FileSystem_ProcessFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// ---------------------------------------------------------------------------
// The tree walk: async-signal-safe, with its state in a block the caller
// gives (a static one for the ways out, which may run on a small signal
// stack).

constexpr int kWalkDepth = 48;           // folder levels below the removed folder's own
constexpr size_t kWalkBuffer = 2048;     // one getdents64 read per level
constexpr uint64_t kWalkSteps = 1u << 24;  // entries looked at, in all

struct TreeWalk {
  struct Level {
    int fd;
    size_t used;    // bytes of the buffer already handled
    size_t filled;  // bytes the last read gave
    alignas(8) char buffer[kWalkBuffer];
  };
  Level levels[kWalkDepth + 1];
};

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

// A folder whose owner lacks write or search permission keeps its entries:
// the owner gets them first (the folder goes anyway).
void LetOwnerEmpty(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
    ::fchmod(fd, (st.st_mode & 07777) | S_IRUSR | S_IWUSR | S_IXUSR);
}

// Empties the folder open on `root` (left open, read from its start): files,
// links and everything else are unlinked, folders emptied and removed, links
// never followed. True when everything went.
bool EmptyFolder(int root, TreeWalk& walk) {
  if (::lseek(root, 0, SEEK_SET) != 0) return false;
  LetOwnerEmpty(root);
  bool ok = true;
  int depth = 0;
  walk.levels[0].fd = root;
  walk.levels[0].used = walk.levels[0].filled = 0;
  uint64_t steps = 0;
  for (;;) {
    TreeWalk::Level& level = walk.levels[depth];
    if (level.used >= level.filled) {
      const ssize_t got = ::getdents64(level.fd, level.buffer, sizeof level.buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) ok = false;
        if (depth == 0) break;
        // This folder is empty (as far as it goes): back to its parent, whose
        // current entry names it.
        ::close(level.fd);
        --depth;
        TreeWalk::Level& parent = walk.levels[depth];
        const char* entry = parent.buffer + parent.used;
        if (::unlinkat(parent.fd, EntryName(entry), AT_REMOVEDIR) != 0) ok = false;
        parent.used += EntryLength(entry);
        continue;
      }
      level.filled = static_cast<size_t>(got);
      level.used = 0;
    }
    if (++steps > kWalkSteps) {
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
      const int child = depth < kWalkDepth ? ::openat(level.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (child >= 0) {
        LetOwnerEmpty(child);
        ++depth;
        walk.levels[depth].fd = child;
        walk.levels[depth].used = walk.levels[depth].filled = 0;
        continue;  // the parent's entry stays current until the child is done
      }
      // Replaced by a link or a file since it was listed: unlinked below as one.
      if (depth >= kWalkDepth || (errno != ENOTDIR && errno != ELOOP)) {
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

// Removes the folder `name` of the folder at `parent` when it is still the
// folder open on `fd` (same device and inode), after emptying it.
bool RemoveFolderAt(int parent, const char* name, int fd, TreeWalk& walk) {
  struct stat held;
  if (::fstat(fd, &held) != 0) return false;
  bool ok = EmptyFolder(fd, walk);
  struct stat named;
  if (::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
    return ok && errno == ENOENT;  // already gone
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return ok;  // another folder by that name now
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

// ---------------------------------------------------------------------------
// The held folders.

constexpr int kSlots = 8;
constexpr size_t kPathSize = 4096;

enum SlotState : int { kFree = 0, kFilling = 1, kHeld = 2, kRemoving = 3 };

struct Slot {
  std::atomic<int> state{kFree};
  pid_t owner = 0;
  int fd = -1;                  // the folder, open and locked
  char parent[kPathSize] = {};  // the folder it lies in
  char name[kPathSize] = {};    // its name there
};
static_assert(std::atomic<int>::is_always_lock_free, "read inside signal handlers");

Slot s_slots[kSlots];
TreeWalk s_exitWalk;  // the ways out's walk (only one slot's removal at a time takes it)
std::atomic<int> s_exitWalkBusy{0};

// Splits `path` (without trailing '/') into the slot's parent and name.
bool SplitPath(const char* path, Slot& slot) {
  size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  if (length == 0 || length >= kPathSize || path[0] != '/') return false;
  size_t cut = length;
  while (cut > 0 && path[cut - 1] != '/') --cut;
  const size_t nameLength = length - cut;
  if (nameLength == 0) return false;
  std::memcpy(slot.name, path + cut, nameLength);
  slot.name[nameLength] = '\0';
  const size_t parentLength = cut > 1 ? cut - 1 : 1;  // "/x" lies in "/"
  std::memcpy(slot.parent, path, parentLength);
  slot.parent[parentLength] = '\0';
  return true;
}

bool SameFolder(const Slot& slot, const char* path) {
  Slot probe;
  return SplitPath(path, probe) && std::strcmp(probe.parent, slot.parent) == 0 && std::strcmp(probe.name, slot.name) == 0;
}

void RemoveHeld(Slot& slot) {
  // Two ways out at once (a crash on one thread while another ends): the
  // second leaves the walk's block to the first.
  int idle = 0;
  if (s_exitWalkBusy.compare_exchange_strong(idle, 1)) {
    const int parent = ::open(slot.parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
      RemoveFolderAt(parent, slot.name, slot.fd, s_exitWalk);
      ::close(parent);
    }
    s_exitWalkBusy.store(0);
  }
  ::close(slot.fd);
  slot.fd = -1;
}

void RemoveAtExit() { FileSystem_RemoveProcessFolders(); }

// A name FileSystem_MakeTempDirectory gives for `prefix`.
bool IsTempName(const char* name, const char* prefix) {
  const size_t prefixLength = std::strlen(prefix);
  if (std::strncmp(name, prefix, prefixLength) != 0 || name[prefixLength] != '.') return false;
  const char* end = name + prefixLength + 1;
  for (int i = 0; i < 6; ++i) {
    const char c = end[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return end[6] == '\0';
}

constexpr mode_t kHeldMode = S_ISVTX | S_IRWXU;

bool LooksHeld(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == kHeldMode;
}

}  // namespace

bool FileSystem_HoldProcessFolder(const char* path) {
  if (!path) return false;
  Slot* slot = nullptr;
  for (Slot& s : s_slots) {
    int expected = kFree;
    if (s.state.compare_exchange_strong(expected, kFilling)) {
      slot = &s;
      break;
    }
  }
  if (!slot) return false;
  const int fd = SplitPath(path, *slot) ? ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != S_IRWXU) {
    if (fd >= 0) ::close(fd);
    slot->state.store(kFree);
    return false;
  }
  // The mark only follows the lock: a marked folder whose lock is free is
  // one nobody holds any more. Where locks are not kept (some network file
  // systems) the folder is not marked and no sweep takes it.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::fchmod(fd, kHeldMode);
  slot->fd = fd;
  slot->owner = ::getpid();
  static const bool registered = std::atexit(RemoveAtExit) == 0;
  (void)registered;
  slot->state.store(kHeld);
  return true;
}

void FileSystem_ReleaseProcessFolder(const char* path) {
  if (!path) return;
  const pid_t self = ::getpid();
  for (Slot& s : s_slots) {
    if (s.state.load() != kHeld || s.owner != self || !SameFolder(s, path)) continue;
    int expected = kHeld;
    if (!s.state.compare_exchange_strong(expected, kRemoving)) continue;
    // A folder kept after its release is no longer held: unmarked, no sweep
    // takes it.
    ::fchmod(s.fd, S_IRWXU);
    ::close(s.fd);
    s.fd = -1;
    s.state.store(kFree);
  }
}

void FileSystem_RemoveProcessFolders() {
  const int savedErrno = errno;
  const pid_t self = ::getpid();
  for (Slot& s : s_slots) {
    if (s.state.load() != kHeld || s.owner != self) continue;
    int expected = kHeld;
    if (!s.state.compare_exchange_strong(expected, kRemoving)) continue;
    RemoveHeld(s);
    s.state.store(kFree);
  }
  errno = savedErrno;
}

int FileSystem_SweepAbandonedFolders(const char* base, const char* prefix, int limit) {
  if (!base || !prefix || !*prefix || limit <= 0) return 0;
  const int folder = ::open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  const int listing = ::dup(folder);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    ::close(folder);
    return 0;
  }
  auto walk = std::make_unique<TreeWalk>();
  int removed = 0;
  for (int looked = 0; looked < 65536 && removed < limit; ++looked) {
    const struct dirent* entry = ::readdir(dir);
    if (!entry) break;
    const char* name = entry->d_name;
    if (!IsTempName(name, prefix)) continue;
    struct stat before;
    if (::fstatat(folder, name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !LooksHeld(before)) continue;
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat opened;
    // The lock first, then the look: a folder is marked only by the holder
    // of its lock, so marked and free means its holder has gone.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && LooksHeld(opened) &&
        opened.st_dev == before.st_dev && opened.st_ino == before.st_ino &&
        RemoveFolderAt(folder, name, fd, *walk)) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  ::close(folder);
  return removed;
}
