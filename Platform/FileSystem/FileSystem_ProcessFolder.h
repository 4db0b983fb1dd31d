// Folders that live exactly as long as the process that made them (the
// runner's temporary folder).
//
// A held folder stays open and locked (flock) while its process lives, and
// is marked as held (the sticky bit beside its 0700 mode) once the lock is
// taken. The process removes it on its normal end; every way out that skips
// that end (a fatal error, a crash handler, a lost display, a quit signal
// during start-up or a second one, exit()) calls
// FileSystem_RemoveProcessFolders, which removes it there and then. A process
// that is killed outright cannot: its folder stays marked, and with the
// process gone nothing holds its lock any more, so a later process's sweep
// can tell it is abandoned and remove it.
//
// Only the process that took a folder removes it: a forked child (a message
// box, a test's child) shares the folder's lock but never removes it. The
// removal is the tree removal of posix/FileSystem_TreeRemoval.h: async-signal-
// safe calls alone, no allocation, trees of any depth in a fixed block,
// folders whose owner cannot read them included, a bounded number of steps,
// and symbolic links removed as links, never followed.
#pragma once

// Takes `path`, a folder this process has just made with mode 0700 (a
// trailing '/' is allowed), as one of the process's folders: opens it, locks
// it and marks it. The process holds up to 8 at once; false when the folder
// cannot be held (it is then removed on the normal end only).
bool FileSystem_HoldProcessFolder(const char* path);

// Lets go of a held folder after its normal removal (or to keep it): the lock
// is released and no way out removes it any more. Nothing happens for a path
// this process does not hold.
void FileSystem_ReleaseProcessFolder(const char* path);

// Removes every folder this process holds, with everything in it, once.
// Async-signal-safe: called inside signal handlers and after a crash. In a
// forked child it does nothing.
void FileSystem_RemoveProcessFolders();

// The sweep: in folder `base`, removes at most `limit` folders that earlier
// processes held and left behind, named `prefix`, '.' and six letters
// or digits (as FileSystem_MakeTempDirectory ends them), owned by this user,
// marked as held (mode 0700 with the sticky bit), not links, and whose lock
// can be taken (no living process holds it). At most 65,536 entries of `base`
// are looked at. Gives the number removed.
int FileSystem_SweepAbandonedFolders(const char* base, const char* prefix, int limit);

// The same sweep on a thread of its own, at the lowest priority, so that
// start-up does not wait for it (a folder of 300,000 files takes seconds).
// The process's end waits for it a bounded time only (FileSystem_FinishSweep):
// a folder it had not finished stays marked and its lock goes with the
// process, so a later sweep finishes it. One sweep at a time: false when one
// is under way (or no thread could be made), true when this call started it.
bool FileSystem_StartSweep(const char* base, const char* prefix, int limit);
// True while a sweep started above runs.
bool FileSystem_SweepUnderWay();
// Waits at most `milliseconds` for a sweep under way to end; true when none
// runs any more.
bool FileSystem_FinishSweep(int milliseconds);
