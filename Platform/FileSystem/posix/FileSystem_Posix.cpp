// POSIX back end of the platform file layer.
#include "FileSystem/FileSystem.h"

#include <dirent.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "FileSystem/posix/FileSystem_TreeRemoval.h"

namespace {

// Links followed in one resolution before it is taken for a loop (as the
// system's own limit).
constexpr int kMaxLinks = 40;

FileSystemFaultHook s_faultHook = nullptr;

std::atomic<uint64_t> s_systemCalls{0};
std::atomic<uint64_t> s_bytesRead{0};

// Counts the system call about to be made through the function it hands back:
// Counted(::read)(fd, p, n).
template <class Function>
Function Counted(Function function) {
  s_systemCalls.fetch_add(1, std::memory_order_relaxed);
  return function;
}

int InjectedFault(FileSystemStep step) { return s_faultHook ? s_faultHook(step) : 0; }

void SplitComponents(const std::string& path, std::deque<std::string>& out) {
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.emplace_back(path, i, j - i);
    i = j + 1;
  }
}

void DropLastComponent(std::string& path) {
  size_t slash = path.rfind('/');
  path.resize(slash == std::string::npos ? 0 : slash);
}

std::string AbsoluteText(const char* name, const std::string& base) {
  std::string text = name ? name : "";
  for (char& c : text)
    if (c == '\\') c = '/';
  if (!text.empty() && text[0] == '/') return text;
  std::string root = base.empty() ? FileSystem_GetCurrentDirectory() : base;
  for (char& c : root)
    if (c == '\\') c = '/';
  if (root.empty() || root[0] != '/') root = "/" + root;
  return root + "/" + text;
}

std::string JoinComponents(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

int WriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  // The write step is asked once even for an empty file.
  do {
    if (int fault = InjectedFault(FileSystemStep::Write)) return fault;
    if (length == 0) break;
    ssize_t n = Counted(::write)(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    length -= static_cast<size_t>(n);
  } while (length > 0);
  return 0;
}

// Walks the entries of the folder open on fd (taken over and closed), "."
// and ".." left out: visit(folder fd, name) for each until it returns false.
// True when every entry was visited.
template <class Visit>
bool ForEachEntry(int fd, Visit visit) {
  DIR* dir = Counted(::fdopendir)(fd);
  if (!dir) {
    Counted(::close)(fd);
    return false;
  }
  bool ok = true;
  for (;;) {
    errno = 0;
    struct dirent* entry = Counted(::readdir)(dir);
    if (!entry) {
      if (errno != 0) ok = false;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!visit(::dirfd(dir), name)) {
      ok = false;
      break;
    }
  }
  Counted(::closedir)(dir);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths

std::string FileSystem_NormalisePath(const char* name, const std::string& base) {
  std::deque<std::string> parts;
  SplitComponents(AbsoluteText(name, base), parts);
  std::vector<std::string> kept;
  for (const std::string& p : parts) {
    if (p == ".") continue;
    if (p == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(p);
  }
  return JoinComponents(kept);
}

namespace {

// Walks the pending components onto `resolved` ("" stands for the root; never
// ends with '/'), replacing each link by its target.
std::string WalkComponents(std::string resolved, std::deque<std::string>& pending) {
  bool missing = false;  // once a component is missing, the rest is lexical
  int links = 0;
  std::vector<char> target(4096);
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      DropLastComponent(resolved);
      continue;
    }
    std::string candidate = resolved + "/" + part;
    if (missing) {
      resolved = std::move(candidate);
      continue;
    }
    struct stat st;
    if (Counted(::lstat)(candidate.c_str(), &st) != 0) {
      // Nothing there (or not reachable): what follows cannot be a link.
      missing = true;
      resolved = std::move(candidate);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      resolved = std::move(candidate);
      continue;
    }
    if (++links > kMaxLinks) return std::string();
    ssize_t n;
    for (;;) {
      n = Counted(::readlink)(candidate.c_str(), target.data(), target.size());
      if (n < 0) return std::string();
      if (static_cast<size_t>(n) < target.size()) break;
      target.resize(target.size() * 2);
    }
    std::string linkText(target.data(), static_cast<size_t>(n));
    if (!linkText.empty() && linkText[0] == '/') resolved.clear();
    std::deque<std::string> linkParts;
    SplitComponents(linkText, linkParts);
    pending.insert(pending.begin(), linkParts.begin(), linkParts.end());
  }
  return resolved.empty() ? std::string("/") : resolved;
}

}  // namespace

std::string FileSystem_ResolvePath(const char* name, const std::string& base) {
  // Fold lexically first (the form a caller means), then walk the result
  // component by component.
  std::deque<std::string> pending;
  SplitComponents(FileSystem_NormalisePath(name, base), pending);
  return WalkComponents(std::string(), pending);
}

std::string FileSystem_ResolvePathBelow(const char* name, const std::string& resolvedBase) {
  const std::string lexical = FileSystem_NormalisePath(name, resolvedBase);
  if (resolvedBase.empty() || resolvedBase[0] != '/' || !FileSystem_IsInside(lexical, resolvedBase)) {
    return FileSystem_ResolvePath(name, resolvedBase);
  }
  // The walk from the root would find resolvedBase's components again, each
  // there and no link (or missing, and then all that follows is lexical, as
  // it is from here too): it starts below them instead.
  const bool atRoot = resolvedBase == "/";
  std::deque<std::string> pending;
  SplitComponents(lexical.substr(atRoot ? 0 : resolvedBase.size()), pending);
  return WalkComponents(atRoot ? std::string() : resolvedBase, pending);
}

bool FileSystem_IsInside(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.empty()) return false;
  if (folder == "/") return path[0] == '/';
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string FileSystem_GetCurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (Counted(::getcwd)(buffer.data(), buffer.size())) return std::string(buffer.data());
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string FileSystem_GetExecutablePath() {
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t n = Counted(::readlink)("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string FileSystem_GetHomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

namespace {
std::string XdgFolder(const char* variable, const char* fallbackBelowHome) {
  // An XDG variable holding a relative path is invalid and ignored.
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  std::string home = FileSystem_GetHomeDirectory();
  if (home.empty()) return std::string();
  return home + fallbackBelowHome;
}
}  // namespace

std::string FileSystem_GetDataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string FileSystem_GetCacheHome() { return XdgFolder("XDG_CACHE_HOME", "/.cache"); }

std::string FileSystem_GetTempBase() {
  const char* value = std::getenv("TMPDIR");
  if (value && value[0] == '/') return value;
  return "/tmp";
}

// ---------------------------------------------------------------------------
// Folders

bool FileSystem_IsDirectory(const char* path) {
  struct stat st;
  return path && path[0] && Counted(::stat)(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int FileSystem_MakeDirectory(const char* path, unsigned mode) {
  if (!path || !path[0]) return ENOENT;
  return Counted(::mkdir)(path, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int FileSystem_MakeTempDirectory(std::string& pattern) {
  if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "XXXXXX") != 0) return EINVAL;
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  if (!Counted(::mkdtemp)(text.data())) return errno;
  pattern.assign(text.data());
  return 0;
}

bool FileSystem_RemoveTree(const char* path) {
  if (!path || !path[0]) return false;
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const int fd = Counted(FileSystem_OpenFolderForRemoval)(AT_FDCWD, folder.c_str());
  if (fd < 0) return false;
  auto walk = std::make_unique<FileSystemTreeWalk>();
  const bool emptied = FileSystem_EmptyTreeAt(fd, *walk);
  Counted(::close)(fd);
  return emptied && Counted(::rmdir)(folder.c_str()) == 0;
}

// ---------------------------------------------------------------------------
// Files

int FileSystem_OpenRead(const char* path, int64_t* size) {
  if (!path || !path[0]) return -1;
  // Non-blocking so that naming a pipe cannot hang the open; only regular
  // files are taken.
  int fd = Counted(::open)(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (Counted(::fstat)(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Counted(::close)(fd);
    errno = EISDIR;
    return -1;
  }
  int flags = Counted(::fcntl)(fd, F_GETFL);
  if (flags >= 0) Counted(::fcntl)(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (size) *size = static_cast<int64_t>(st.st_size);
  return fd;
}

FILE* FileSystem_OpenRegularStream(const char* path, const char* mode, std::string* problem) {
  auto fail = [&](const char* why) -> FILE* {
    if (problem) *problem = why;
    return nullptr;
  };
  if (!path || !path[0] || !mode) return fail(std::strerror(ENOENT));
  int flags = 0;
  const bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': flags = update ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return fail(std::strerror(EINVAL));
  }
  // Looked at first, so that a pipe without a reader is named for what it
  // is (its non-blocking open for writing would fail with "no such device").
  struct stat st;
  if (Counted(::stat)(path, &st) == 0 && !S_ISREG(st.st_mode)) return fail("not a regular file");
  const int fd = Counted(::open)(path, flags | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  // And on the descriptor: the name may have changed hands since.
  if (Counted(::fstat)(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Counted(::close)(fd);
    return fail("not a regular file");
  }
  const int now = Counted(::fcntl)(fd, F_GETFL);
  if (now >= 0) Counted(::fcntl)(fd, F_SETFL, now & ~O_NONBLOCK);
  FILE* stream = ::fdopen(fd, mode);
  if (!stream) {
    const int e = errno;
    Counted(::close)(fd);
    return fail(std::strerror(e));
  }
  return stream;
}

bool FileSystem_IsReadableFile(const char* path) {
  // FileSystem_OpenRead's test without its switch back to blocking reads:
  // the descriptor is closed at once.
  if (!path || !path[0]) return false;
  int fd = Counted(::open)(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = Counted(::fstat)(fd, &st) == 0 && S_ISREG(st.st_mode);
  Counted(::close)(fd);
  return regular;
}

namespace {

// Up to n bytes through `read(p, wanted, done)` (the bytes read, or -1 with
// errno), retrying short and interrupted reads; the number of bytes read.
template <class Read>
size_t ReadRetrying(void* buffer, size_t n, Read read) {
  char* p = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < n) {
    ssize_t got = read(p + total, n - total, total);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  s_bytesRead.fetch_add(total, std::memory_order_relaxed);
  return total;
}

}  // namespace

size_t FileSystem_ReadFull(int fd, void* buffer, size_t n) {
  return ReadRetrying(buffer, n, [fd](char* p, size_t wanted, size_t) { return Counted(::read)(fd, p, wanted); });
}

size_t FileSystem_ReadFullAt(int fd, int64_t offset, void* buffer, size_t n) {
  if (offset < 0) return 0;
  return ReadRetrying(buffer, n, [fd, offset](char* p, size_t wanted, size_t done) {
    return Counted(::pread)(fd, p, wanted, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

void FileSystem_Close(int fd) {
  if (fd >= 0) Counted(::close)(fd);
}

int FileSystem_WriteFileAtomic(const char* path, const void* data, size_t length) {
  if (!path || !path[0]) return ENOENT;
  if (length > 0 && !data) return EINVAL;
  std::string target = path;
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
  if (slash + 1 == target.size()) return EISDIR;

  struct stat old;
  bool keepMode = false;
  if (Counted(::stat)(path, &old) == 0) {
    if (S_ISDIR(old.st_mode)) return EISDIR;
    keepMode = S_ISREG(old.st_mode);
  }

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    if (int fault = InjectedFault(FileSystemStep::CreateTemp)) return fault;
    temp = folder + "/.corvid." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    fd = Counted(::open)(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;

  auto fail = [&](int error) {
    if (fd >= 0) Counted(::close)(fd);
    Counted(::unlink)(temp.c_str());
    return error;
  };
  if (int error = WriteAll(fd, data, length)) return fail(error);
  if (keepMode) Counted(::fchmod)(fd, old.st_mode & 07777);
  if (int fault = InjectedFault(FileSystemStep::Sync)) return fail(fault);
  if (Counted(::fsync)(fd) != 0) return fail(errno);
  int closeResult = Counted(::close)(fd);
  fd = -1;
  if (closeResult != 0) return fail(errno);
  if (int fault = InjectedFault(FileSystemStep::Rename)) return fail(fault);
  if (Counted(::rename)(temp.c_str(), path) != 0) return fail(errno);
  // Make the new name itself durable; file systems that cannot sync a
  // folder have already made the rename visible, so errors are not fatal.
  int dirFd = Counted(::open)(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    Counted(::fsync)(dirFd);
    Counted(::close)(dirFd);
  }
  return 0;
}

int FileSystem_DeleteFile(const char* path) {
  if (!path || !path[0]) return ENOENT;
  return Counted(::unlink)(path) == 0 ? 0 : errno;
}

int FileSystem_Rename(const char* from, const char* to) {
  if (!from || !from[0] || !to || !to[0]) return ENOENT;
  return Counted(::rename)(from, to) == 0 ? 0 : errno;
}

namespace {

uint32_t AttributesOf(const struct stat& st, const char* name) {
  uint32_t bits = 0;
  if (S_ISDIR(st.st_mode))
    bits |= kFileAttribute_Directory;
  else if (S_ISREG(st.st_mode))
    bits |= kFileAttribute_Archive;
  else
    bits |= kFileAttribute_Device;
  if ((st.st_mode & 0222) == 0) bits |= kFileAttribute_ReadOnly;
  if (name && name[0] == '.') bits |= kFileAttribute_Hidden;
  return bits;
}

const char* BareName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

bool FileSystem_GetAttributes(const char* path, uint32_t* bits) {
  struct stat st;
  if (!path || !path[0] || Counted(::stat)(path, &st) != 0) return false;
  if (bits) *bits = AttributesOf(st, BareName(path));
  return true;
}

bool FileSystem_ListDirectory(const char* folder, const char* pattern, std::vector<FileSystemEntry>& entries) {
  if (!folder || !folder[0] || !pattern) return false;
  // "*.*" is the everything mask of old file systems, where every name has
  // an extension part, even an empty one.
  std::string mask = std::strcmp(pattern, "*.*") == 0 ? std::string("*") : std::string(pattern);
  int fd = Counted(::open)(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  return ForEachEntry(fd, [&](int dir, const char* name) {
    if (::fnmatch(mask.c_str(), name, FNM_CASEFOLD | FNM_NOESCAPE) != 0) return true;
    struct stat st;
    uint32_t bits = 0;
    // A link shows what it leads to; a broken one shows itself.
    if (Counted(::fstatat)(dir, name, &st, 0) == 0 || Counted(::fstatat)(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      bits = AttributesOf(st, name);
    entries.push_back(FileSystemEntry{name, bits});
    return true;
  });
}

uint64_t FileSystem_GetSystemCallCount() { return s_systemCalls.load(std::memory_order_relaxed); }
uint64_t FileSystem_GetBytesRead() { return s_bytesRead.load(std::memory_order_relaxed); }

void FileSystem_SetFaultHook(FileSystemFaultHook hook) { s_faultHook = hook; }
