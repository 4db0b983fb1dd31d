// Emptying a folder's whole tree, of any depth, with a fixed block of memory
// and a fixed number of open folders, and with async-signal-safe calls only
// (openat, getdents64, unlinkat, renameat2, fchmod): the ways out of the
// process run it inside signal handlers and after a crash, and the normal
// removals share it (FileSystem_RemoveTree, the start-up sweep).
//
// - Links are removed as links, never followed; nothing outside the tree is
//   touched (every step is made relative to a folder the walk opened from
//   the top down; a name that turns into a link or a file between the listing
//   and the opening is unlinked as one).
// - A folder whose owner lacks read, write or search permission (0000, 0100,
//   0300) gets them from its owner before it is opened: the folder is taken
//   without following links (O_PATH) and its mode changed on that handle,
//   so the change never reaches what a link points at.
// - The walk holds one open folder and one read buffer per level down to
//   kTreeWalkLevels. A folder met below that depth is moved, whole, up to the
//   top of the tree (a new name there, never replacing one; its owner's
//   permissions given first, as the move needs write and search permission
//   on the folder moved) and emptied when
//   the walk meets it there: a tree of any depth goes, each folder moved at
//   most once per kTreeWalkLevels levels it lies below the top.
// - The work is bounded: at most kTreeWalkSteps entries looked at per call.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kTreeWalkLevels = 48;
constexpr size_t kTreeWalkBuffer = 2048;        // one getdents64 read per level
constexpr uint64_t kTreeWalkSteps = 1ull << 24;  // entries looked at in one call

// The walk's state, in a block the caller gives (a static one for the ways
// out, which may run on a small signal stack; about 100 KiB).
struct FileSystemTreeWalk {
  struct Level {
    int fd;
    size_t used;    // bytes of the buffer already handled
    size_t filled;  // bytes the last read gave
    alignas(8) char buffer[kTreeWalkBuffer];
  };
  Level levels[kTreeWalkLevels + 1];
  uint64_t movedUp = 0;  // folders moved up to the top (names made so far)
};

// Empties the folder open on `root` (left open; read from its start):
// everything below it goes. True when everything went.
bool FileSystem_EmptyTreeAt(int root, FileSystemTreeWalk& walk);

// Opens the folder `name` of the folder at `parent` for removal, without
// following a link: read-only, after its owner gave itself read, write and
// search permission where it lacked any (only a folder of this user). -1 with
// errno set when it cannot be opened (ENOTDIR or ELOOP: not a folder).
int FileSystem_OpenFolderForRemoval(int parent, const char* name);
