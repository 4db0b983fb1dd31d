// The platform file layer: paths, folders and whole files, as the engine's
// file code needs them. Texts are UTF-8 throughout and paths use '/'.
//
// Path forms:
//  - FileSystem_NormalisePath folds a name lexically: '\' becomes '/', a
//    relative name is joined to a base folder, "." and empty components go,
//    ".." removes the component before it (never climbing above the root).
//  - FileSystem_ResolvePath goes further: every component that exists is
//    followed through symbolic links, so the result names the object the
//    system would actually open; components that do not exist yet are kept
//    as the lexical form gives them.
// Both give an absolute path without a trailing '/' (the root is "/").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Paths

std::string FileSystem_NormalisePath(const char* name, const std::string& base);
// Empty when the path cannot be resolved (a loop of links, an unreadable link).
std::string FileSystem_ResolvePath(const char* name, const std::string& base);
// The same for a base that FileSystem_ResolvePath gave: a name that folds to
// a path below it is walked from there (the base's own components are not
// looked at again), anything else as above.
std::string FileSystem_ResolvePathBelow(const char* name, const std::string& resolvedBase);
// True when path is folder itself or lies below it; both must be absolute
// paths in the form the two functions above give. Whole components are
// compared, so "/a/bc" is not inside "/a/b".
bool FileSystem_IsInside(const std::string& path, const std::string& folder);

// The process's current folder (empty when the system cannot tell).
std::string FileSystem_GetCurrentDirectory();
// Full path of the running executable, from /proc/self/exe (empty when unknown).
std::string FileSystem_GetExecutablePath();
// The user's home folder: $HOME, else the password database; empty when unknown.
std::string FileSystem_GetHomeDirectory();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string FileSystem_GetDataHome();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::string FileSystem_GetCacheHome();
// $TMPDIR when it is an absolute path, else "/tmp".
std::string FileSystem_GetTempBase();

// ---------------------------------------------------------------------------
// Folders

bool FileSystem_IsDirectory(const char* path);
// Creates one folder level; errno-style code: 0 on success, else the error.
int FileSystem_MakeDirectory(const char* path, unsigned mode);
// Makes a new folder named by pattern, whose last six characters must be
// "XXXXXX": they are replaced by characters the system picks so that the name
// is new (mkdtemp; mode 0700). On success pattern holds the folder's name.
// Errno-style result: 0 on success.
int FileSystem_MakeTempDirectory(std::string& pattern);
// Deletes a folder and everything below it, at any depth (folders whose owner
// cannot read them are opened to the owner first; posix/FileSystem_TreeRemoval.h).
// Symbolic links inside are removed as links; what they point at is never
// touched. False when any part could not be removed (the rest is).
bool FileSystem_RemoveTree(const char* path);

// ---------------------------------------------------------------------------
// Files

// True when path names a regular file that can be opened for reading.
bool FileSystem_IsReadableFile(const char* path);
// Opens a regular file for reading and gives its size; -1 when it does not
// open or is not a regular file (folders, devices and pipes are refused).
int FileSystem_OpenRead(const char* path, int64_t* size);
// Opens a file as a C stream in one of fopen's modes ("r", "w", "a", each
// with "+" and "b" as fopen takes them) only when it is a regular file, or,
// for "w" and "a", when nothing of that name exists yet and the open creates
// one. The open does not block and what was opened is checked on its
// descriptor, so a pipe, a device or a folder named there is refused at once
// instead of holding the open, or the first read or write, for ever. Null on
// failure, with *problem (when given) set to "not a regular file" or the
// system's reason.
FILE* FileSystem_OpenRegularStream(const char* path, const char* mode, std::string* problem = nullptr);
// Reads up to n bytes, retrying short reads; the number of bytes read.
size_t FileSystem_ReadFull(int fd, void* buffer, size_t n);
// The same from the file's offset, without moving the descriptor's own.
size_t FileSystem_ReadFullAt(int fd, int64_t offset, void* buffer, size_t n);
void FileSystem_Close(int fd);

// Replaces the file at path with the given bytes: they go to a new file in
// the same folder, which is flushed to the disk and then renamed over path,
// so the old contents stay whole when anything fails. An existing file's
// permission bits are kept. Errno-style result: 0 on success.
int FileSystem_WriteFileAtomic(const char* path, const void* data, size_t length);

// Removes one file (not a folder); errno-style result.
int FileSystem_DeleteFile(const char* path);

// Gives a file or folder a new name (replacing a file already there);
// errno-style result.
int FileSystem_Rename(const char* from, const char* to);

// ---------------------------------------------------------------------------
// Attributes and folder listings, in the bit form games know.
enum : uint32_t {
  kFileAttribute_ReadOnly = 1,    // no write permission bit set
  kFileAttribute_Hidden = 2,      // the name begins with '.'
  kFileAttribute_System = 4,      // never set here
  kFileAttribute_Directory = 16,
  kFileAttribute_Archive = 32,    // every regular file
  kFileAttribute_Device = 64,     // devices, pipes and sockets
};

// The attribute bits of what path names (links followed); false when it
// cannot be read.
bool FileSystem_GetAttributes(const char* path, uint32_t* bits);

struct FileSystemEntry {
  std::string name;     // the bare name, without the folder
  uint32_t attributes;  // as FileSystem_GetAttributes gives them (0 when unreadable)
};
// The entries of folder whose names match pattern ('*' any run of
// characters, '?' one character, letters in either case; "*.*" matches every
// name), in the order the system lists them; "." and ".." are left out.
// False when the folder cannot be listed.
bool FileSystem_ListDirectory(const char* folder, const char* pattern, std::vector<FileSystemEntry>& entries);

// ---------------------------------------------------------------------------
// Counting: the number of system calls this layer has made since the process
// started (all threads), and the bytes its reads have given. Benchmarks and
// tests take differences.
uint64_t FileSystem_GetSystemCallCount();
uint64_t FileSystem_GetBytesRead();

// ---------------------------------------------------------------------------
// Fault injection for tests of the write path: when a hook is set, each step
// of FileSystem_WriteFileAtomic asks it first; a non-zero answer is taken as
// that step failing with that errno value.
enum class FileSystemStep { CreateTemp, Write, Sync, Rename };
using FileSystemFaultHook = int (*)(FileSystemStep step);
void FileSystem_SetFaultHook(FileSystemFaultHook hook);
