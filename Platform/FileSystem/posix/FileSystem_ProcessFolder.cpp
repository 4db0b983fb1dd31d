// Folders held for the life of the process (see FileSystem_ProcessFolder.h).
#include "FileSystem/FileSystem_ProcessFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "FileSystem/posix/FileSystem_TreeRemoval.h"

namespace {

// Removes the folder `name` of the folder at `parent` when it is still the
// folder open on `fd` (same device and inode), after emptying it.
bool RemoveFolderAt(int parent, const char* name, int fd, FileSystemTreeWalk& walk) {
  struct stat held;
  if (::fstat(fd, &held) != 0) return false;
  bool ok = FileSystem_EmptyTreeAt(fd, walk);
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
FileSystemTreeWalk s_exitWalk;  // the ways out's walk (only one slot's removal at a time takes it)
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
  auto walk = std::make_unique<FileSystemTreeWalk>();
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

// ---------------------------------------------------------------------------
// The sweep beside start-up.

namespace {

// Made once and never destroyed: the thread may still run while the
// process's static objects go.
struct SweepState {
  std::mutex mutex;
  std::condition_variable ended;
  bool running = false;
};
SweepState& Sweep() {
  static SweepState* state = new SweepState;
  return *state;
}

// The sweep's thread runs below everything else in the process, at the
// lowest processor priority and in the idle I/O class, so that the start-up
// beside it (and the game after it) never waits for its removals; and it
// takes no asynchronous signal, whose handlers run on the program's threads.
void SetUpSweepThread() {
  sigset_t set;
  sigfillset(&set);
  for (int kept : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&set, kept);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;  // linux/ioprio.h
  ::syscall(SYS_ioprio_set, kWhoProcess, tid, kClassIdle << kClassShift);
}

}  // namespace

bool FileSystem_StartSweep(const char* base, const char* prefix, int limit) {
  if (!base || !prefix || !*prefix || limit <= 0) return false;
  SweepState& sweep = Sweep();
  {
    std::lock_guard<std::mutex> lock(sweep.mutex);
    if (sweep.running) return false;
    sweep.running = true;
  }
  try {
    std::thread([&sweep, base = std::string(base), prefix = std::string(prefix), limit] {
      SetUpSweepThread();
      FileSystem_SweepAbandonedFolders(base.c_str(), prefix.c_str(), limit);
      std::lock_guard<std::mutex> lock(sweep.mutex);
      sweep.running = false;
      sweep.ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(sweep.mutex);
    sweep.running = false;
    return false;
  }
  return true;
}

bool FileSystem_SweepUnderWay() {
  SweepState& sweep = Sweep();
  std::lock_guard<std::mutex> lock(sweep.mutex);
  return sweep.running;
}

bool FileSystem_FinishSweep(int milliseconds) {
  SweepState& sweep = Sweep();
  std::unique_lock<std::mutex> lock(sweep.mutex);
  return sweep.ended.wait_for(lock, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0),
                              [&] { return !sweep.running; });
}
