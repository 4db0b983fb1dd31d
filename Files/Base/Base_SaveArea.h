// The save area, the bundle, paths and the file sandbox.
//
// Every file the engine opens by a name that a game, a script or the game
// data supplies is resolved here. A name lives either in the bundle (the
// folder of the game data file, read-only by convention) or in the save area
// (a per-game folder under the user's data folder); any other location is
// refused unless one of the two allow-lists of the sandbox covers it.
//
// Names and paths are UTF-8 texts. Names from games may use '\' as a folder
// separator (data written for other systems does); it is read as '/'. Paths
// this layer gives back are absolute, use '/', hold no "." or ".." and no
// symbolic link in the part that exists, so the checked path is the path
// that gets opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class IniFile;

// Size of the path buffers of the whole-file operations.
constexpr size_t kLoadSave_PathSize = 2048;

// ---------------------------------------------------------------------------
// Where things are

// The game's project name from the data file header and its "roaming save
// folder" info flag. The save area, the temporary folder and the cache
// folder are named after the project. The roaming flag is accepted for data
// files that set it; there is one user data folder here, so it picks the
// same folder.
void LoadSave_SetProjectName(const char* name, bool roaming);
const char* LoadSave_GetProjectName();

// The save-area prefix: the user data folder ($XDG_DATA_HOME, else
// ~/.local/share), '/', the project name, '/'. Built once, when the project
// name is known (logged "SavePrePend = %s\n" on the quiet console); the
// empty text before that. Scripts see it as game_save_id.
const char* GetSavePrePend();
// Puts the save area somewhere else (the folder gets a trailing '/'); null
// forgets the prefix so that the next GetSavePrePend builds it again.
void LoadSave_SetSavePrePend(const char* folder);

// The bundle folder: the folder of the game data file followed by '/'.
// Taken from LoadSave_SetGameFileName when given, else the executable's
// folder; computed once.
const char* Runner_GetBundleFolder();
void LoadSave_SetGameFileName(const char* path);
// Sets the bundle folder directly; null forgets it.
void LoadSave_SetBundleFolder(const char* folder);

// The working-directory text (working_directory for scripts: the game data
// file's folder with its trailing separator); null when unset.
void LoadSave_SetWorkingDirectory(const char* text);
const char* LoadSave_GetWorkingDirectory();

// The folder of the executable with a trailing '/' (program_directory).
const char* LoadSave_GetProgramDirectory();

// ---------------------------------------------------------------------------
// The file sandbox

struct FileSandboxEntry {
  FileSandboxEntry* next;
  char* path;         // the entry's own copy
  bool is_directory;  // true: a folder and everything below it; false: one file
};

// Allow-lists, newest entry first: one consulted for bundle names, one for
// save-area names.
extern FileSandboxEntry* FileSandbox_BundleList;
extern FileSandboxEntry* FileSandbox_SaveList;
// The game option that turns the sandbox off.
extern bool FileSandbox_Disabled;

// Pushes a copy of path at the head of the list; returns the copy.
const char* FileSandbox_AddPath(FileSandboxEntry** list, const char* path, bool is_directory);
// True when an entry covers path: a folder entry covers itself and every
// path below it, a file entry exactly its own path. Both sides are made
// absolute and followed through links before they are compared, and folders
// are compared by whole components (an entry "/tmp/G" does not cover
// "/tmp/Game/x").
bool FileSandbox_IsAllowed(const FileSandboxEntry* list, const char* path);
// The folder rule only; file entries are ignored.
bool FileSandbox_HasDirectory(const FileSandboxEntry* list, const char* path);
// Frees every entry of a list (shutdown and tests).
void FileSandbox_FreeList(FileSandboxEntry** list);

// ---------------------------------------------------------------------------
// Resolution. out receives the NUL-terminated full path, or the empty text
// when the sandbox refuses the name (or the path does not fit in size bytes).
// The result is 0 when a path was produced or refused, -1 when the name was
// missing (null; for the save area also empty).

int LoadSave_ResolveBundlePath(char* out, size_t size, const char* name);
int LoadSave_ResolveSavePath(char* out, size_t size, const char* name);

// ---------------------------------------------------------------------------
// Whole-file operations

// True when path names a regular file that opens for reading.
bool LoadSave_FileExists(const char* path);
bool LoadSave_BundleFileExists(const char* name);
bool LoadSave_SaveFileExists(const char* name);
// A new block (MemoryManager) holding the whole file followed by one zero
// byte; *size gets the number of bytes read. Null when the file does not open
// or is 1 GiB or larger (the file and its zero byte past the bound of one
// block, kMemoryManager_ScriptBlockBound: refused before anything is
// allocated or read). The caller frees the block with MemoryManager_Free.
void* LoadSave_ReadFile(const char* path, int* size);
void* LoadSave_ReadBundleFile(const char* name, int* size);
void* LoadSave_ReadSaveFile(const char* name, int* size);

// Callback of an asynchronous read: the block (null when the file did not
// open; the callback owns it), its size, the caller's value.
using LoadSave_ReadCallback = void (*)(void* data, int size, void* user);
// Resolves the name in the bundle on the calling thread and reads the file on
// a worker; false when the name or callback is missing or no job was queued.
bool LoadSave_ReadBundleFileAsync(const char* name, LoadSave_ReadCallback callback, void* user);
// How read jobs are queued: returns true when job(argument) will run. Until
// the job manager takes this over, each job gets a thread of its own.
using LoadSave_JobSubmitter = bool (*)(void (*job)(void*), void* argument);
void LoadSave_SetJobSubmitter(LoadSave_JobSubmitter submitter);

// Writes a whole file into the save area (folders created first). The old
// file is replaced only once the new contents are safely on disk; true only
// when every byte was written and the file is in place.
bool LoadSave_WriteSaveFile(const char* name, const void* data, int length);
// True when the save-area file of that name was deleted.
bool LoadSave_DeleteSaveFile(const char* name);
// A C stream on a full path (no resolution) that names a regular file (see
// FileSystem_OpenRegularStream: pipes, devices and folders are refused
// without blocking); null on failure, with *problem (when given) saying why.
FILE* LoadSave_OpenFile(const char* path, const char* mode, std::string* problem = nullptr);
// Called once at load after the options file was read; nothing to do here.
void LoadSave_ApplyOptionsFile(IniFile* options);

// ---------------------------------------------------------------------------
// Folders

bool File_DirectoryExists(const char* path);
// One folder level.
bool File_MakeDirectory(const char* path);
// A folder and every missing parent; true when it exists afterwards.
bool File_CreateDirectory(const char* path);
// The folders of a file path: everything before its last separator.
void File_CreatePathDirectories(const char* path);
// Deletes a folder with everything in it; links inside are removed, never
// followed.
bool File_RemoveDirectoryTree(const char* path);

// The per-run temporary folder: made at start-up (a fresh folder under
// $TMPDIR or /tmp named after the project with a system-picked ending,
// made with mkdtemp, readable by this user only), deleted at shutdown. It is
// held for the life of the process (FileSystem_ProcessFolder.h): every other
// way out of the process removes it too, and the folders of earlier runs that
// were killed outright are removed when the next one is made.
void File_CreateTempDirectory();
const char* File_GetTempDirectory();
void File_DeleteTempDirectory();
// The cache folder ($XDG_CACHE_HOME, else ~/.cache, '/', the project name,
// '/'), made on first use and kept between runs; null when the project name
// is unknown or the folder cannot be made.
const char* File_GetCacheDirectory();

// Forgets every setting and folder of this layer and empties the allow-lists
// (tests; a game change).
void LoadSave_Reset();
