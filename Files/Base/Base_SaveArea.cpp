// The save area, the bundle, paths and the file sandbox.
#include "Base/Base_SaveArea.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "Base/Base_Console.h"
#include "FileSystem/FileSystem.h"
#include "FileSystem/FileSystem_ProcessFolder.h"
#include "MemoryManager/MemoryManager.h"

FileSandboxEntry* FileSandbox_BundleList = nullptr;
FileSandboxEntry* FileSandbox_SaveList = nullptr;
bool FileSandbox_Disabled = false;

namespace {

// Abandoned temporary folders removed at one start, at most (beside
// start-up, never in its way): one run's removals stay bounded however many
// earlier runs were killed.
constexpr int kTempSweepLimit = 32;
// How long the normal end waits for that sweep, at most.
constexpr int kTempSweepFinishMilliseconds = 2000;

struct SaveAreaState {
  std::string projectName;
  bool roaming = false;
  bool savePrePendBuilt = false;
  std::string savePrePend;
  bool bundleBuilt = false;
  std::string gameFileName;
  std::string bundleFolder;
  bool workingDirectorySet = false;
  std::string workingDirectory;
  bool programDirectoryBuilt = false;
  std::string programDirectory;
  bool tempMade = false;
  std::string tempDirectory;
  bool cacheMade = false;
  std::string cacheDirectory;
};

SaveAreaState& State() {
  static SaveAreaState state;
  return state;
}

LoadSave_JobSubmitter s_jobSubmitter = nullptr;

// A folder path with exactly one trailing '/'.
std::string WithTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder != "/") folder += '/';
  return folder;
}

// The project name as one folder name: separators cannot take it elsewhere
// and "." or ".." cannot name the parent folders.
std::string SafeFolderName(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '/' || c == '\\') c = '_';
  if (out == "." || out == "..") out.insert(0, "_");
  return out;
}

// The folder part of a path (up to its last '/' or '\'), without that separator.
std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string CurrentDirectory() {
  std::string cwd = FileSystem_GetCurrentDirectory();
  return cwd.empty() ? std::string() : FileSystem_ResolvePath(cwd.c_str(), "/");
}

// The part of path after folder (without the separator); path must lie inside folder.
std::string RestAfter(const std::string& path, const std::string& folder) {
  size_t skip = folder == "/" ? 1 : folder.size() + 1;
  return skip >= path.size() ? std::string() : path.substr(skip);
}

// The part of full after the current folder or, failing that, after the
// working folder; false when full lies under neither.
bool RestUnderCurrentOrWorkingFolder(const std::string& full, const std::string& cwd, std::string& rest) {
  if (!cwd.empty() && FileSystem_IsInside(full, cwd)) {
    rest = RestAfter(full, cwd);
    return true;
  }
  if (const char* wd = LoadSave_GetWorkingDirectory()) {
    std::string wdPath = FileSystem_ResolvePath(wd, "/");
    if (!wdPath.empty() && FileSystem_IsInside(full, wdPath)) {
      rest = RestAfter(full, wdPath);
      return true;
    }
  }
  return false;
}

bool CopyOut(char* out, size_t size, const std::string& path) {
  if (!out || size == 0) return false;
  if (path.size() + 1 > size) {
    // A cut path would name some other file: refuse the name instead.
    out[0] = '\0';
    if (!path.empty())
      g_pDebugConsole->Output("Error! file name too long (%zu bytes, at most %zu): '%s'\n", path.size(), size - 1,
                              path.c_str());
    return false;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

bool EntryMatches(const FileSandboxEntry* entry, const std::string& path, const std::string& cwd, bool directoriesOnly) {
  if (!entry->path || !entry->path[0]) return false;
  if (directoriesOnly && !entry->is_directory) return false;
  std::string entryPath = FileSystem_ResolvePath(entry->path, cwd);
  if (entryPath.empty()) return false;
  if (entry->is_directory) return FileSystem_IsInside(path, entryPath);
  return path == entryPath;
}

bool ListCovers(const FileSandboxEntry* list, const char* path, bool directoriesOnly) {
  if (!list || !path || !path[0]) return false;
  std::string cwd = CurrentDirectory();
  std::string full = FileSystem_ResolvePath(path, cwd);
  if (full.empty()) return false;
  for (const FileSandboxEntry* entry = list; entry; entry = entry->next)
    if (EntryMatches(entry, full, cwd, directoriesOnly)) return true;
  return false;
}

std::string ResolveInBundle(const char* name) {
  std::string cwd = CurrentDirectory();
  std::string full = FileSystem_ResolvePathBelow(name, cwd);
  if (full.empty()) return std::string();
  std::string bundle = Runner_GetBundleFolder();
  std::string root = bundle.empty() ? std::string() : FileSystem_ResolvePath(bundle.c_str(), "/");
  if (!root.empty() && FileSystem_IsInside(full, root)) return full;
  if (FileSandbox_Disabled || FileSandbox_IsAllowed(FileSandbox_BundleList, full.c_str())) {
    // Allowed paths stay; with the sandbox off only names under the current
    // or working folder are still taken into the bundle.
    std::string rest;
    if (FileSandbox_Disabled && !root.empty() && RestUnderCurrentOrWorkingFolder(full, cwd, rest))
      return FileSystem_ResolvePathBelow((root + "/" + rest).c_str(), root);
    return full;
  }
  // Names under the current folder or the working folder are taken as names
  // inside the bundle; links below the bundle must not lead out of it.
  std::string rest;
  if (root.empty() || !RestUnderCurrentOrWorkingFolder(full, cwd, rest)) return std::string();
  std::string path = FileSystem_ResolvePathBelow((root + "/" + rest).c_str(), root);
  if (FileSystem_IsInside(path, root) || FileSandbox_IsAllowed(FileSandbox_BundleList, path.c_str())) return path;
  return std::string();
}

std::string ResolveInSaveArea(const char* name) {
  std::string save = GetSavePrePend();
  std::string root = save.empty() ? std::string() : FileSystem_ResolvePath(save.c_str(), "/");
  // Relative names are taken inside the save area (the walk starts below the
  // root just resolved).
  std::string full = root.empty() ? std::string() : FileSystem_ResolvePathBelow(name, root);
  if (full.empty()) {
    // No save area yet (every name would land in some other folder), or a
    // name that cannot be resolved.
    g_pDebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", name);
    return std::string();
  }
  if (FileSandbox_Disabled) return full;
  if (FileSystem_IsInside(full, root)) return full;
  if (FileSandbox_IsAllowed(FileSandbox_SaveList, full.c_str())) return full;

  // Names under the current folder or the working folder are redirected
  // into the save area; links below it must not lead out of it.
  std::string rest;
  if (RestUnderCurrentOrWorkingFolder(full, CurrentDirectory(), rest)) {
    full = FileSystem_ResolvePathBelow((root + "/" + rest).c_str(), root);
    if (FileSystem_IsInside(full, root) || FileSandbox_IsAllowed(FileSandbox_SaveList, full.c_str())) {
      g_pDebugConsole->Output("Warning! Save location - redirected to: '%s'\n", full.c_str());
      return full;
    }
  }
  g_pDebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
  return std::string();
}

struct ReadJob {
  char* path;
  LoadSave_ReadCallback callback;
  void* user;
};

void RunReadJob(void* argument) {
  ReadJob* job = static_cast<ReadJob*>(argument);
  int size = 0;
  void* block = LoadSave_ReadFile(job->path, &size);
  job->callback(block, size, job->user);
  MemoryManager_Free(job->path);
  delete job;
}

bool ThreadPerJob(void (*job)(void*), void* argument) {
  try {
    std::thread(job, argument).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

char* DuplicateText(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager_Alloc(n, "LoadSave", __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// Where things are

void LoadSave_SetProjectName(const char* name, bool roaming) {
  SaveAreaState& s = State();
  s.projectName = name ? name : "";
  s.roaming = roaming;
}

const char* LoadSave_GetProjectName() { return State().projectName.c_str(); }

const char* GetSavePrePend() {
  SaveAreaState& s = State();
  if (s.savePrePendBuilt || s.projectName.empty()) return s.savePrePend.c_str();
  // The roaming choice of the header has no separate folder here.
  std::string dataHome = FileSystem_GetDataHome();
  if (dataHome.empty()) return s.savePrePend.c_str();
  s.savePrePend = WithTrailingSlash(FileSystem_NormalisePath(dataHome.c_str(), "/")) + SafeFolderName(s.projectName) + "/";
  s.savePrePendBuilt = true;
  g_pQuietConsole->Output("SavePrePend = %s\n", s.savePrePend.c_str());
  return s.savePrePend.c_str();
}

void LoadSave_SetSavePrePend(const char* folder) {
  SaveAreaState& s = State();
  if (!folder || !folder[0]) {
    s.savePrePend.clear();
    s.savePrePendBuilt = false;
    return;
  }
  s.savePrePend = WithTrailingSlash(FileSystem_NormalisePath(folder, FileSystem_GetCurrentDirectory()));
  s.savePrePendBuilt = true;
}

const char* Runner_GetBundleFolder() {
  SaveAreaState& s = State();
  if (!s.bundleBuilt) {
    std::string cwd = FileSystem_GetCurrentDirectory();
    std::string folder;
    if (!s.gameFileName.empty()) {
      size_t cut = s.gameFileName.find_last_of("/\\");
      if (cut == std::string::npos)
        folder = cwd;  // a bare file name lies in the current folder
      else
        folder = cut == 0 ? std::string("/") : s.gameFileName.substr(0, cut);
    } else {
      folder = DirectoryOf(FileSystem_GetExecutablePath());
    }
    if (!folder.empty()) s.bundleFolder = WithTrailingSlash(FileSystem_NormalisePath(folder.c_str(), cwd));
    s.bundleBuilt = true;
  }
  return s.bundleFolder.c_str();
}

void LoadSave_SetGameFileName(const char* path) {
  SaveAreaState& s = State();
  s.gameFileName = path ? path : "";
  s.bundleBuilt = false;
  s.bundleFolder.clear();
}

void LoadSave_SetBundleFolder(const char* folder) {
  SaveAreaState& s = State();
  if (!folder || !folder[0]) {
    s.bundleBuilt = false;
    s.bundleFolder.clear();
    return;
  }
  s.bundleFolder = WithTrailingSlash(FileSystem_NormalisePath(folder, FileSystem_GetCurrentDirectory()));
  s.bundleBuilt = true;
}

void LoadSave_SetWorkingDirectory(const char* text) {
  SaveAreaState& s = State();
  s.workingDirectorySet = text != nullptr;
  s.workingDirectory = text ? text : "";
}

const char* LoadSave_GetWorkingDirectory() {
  const SaveAreaState& s = State();
  return s.workingDirectorySet && !s.workingDirectory.empty() ? s.workingDirectory.c_str() : nullptr;
}

const char* LoadSave_GetProgramDirectory() {
  SaveAreaState& s = State();
  if (!s.programDirectoryBuilt) {
    std::string folder = DirectoryOf(FileSystem_GetExecutablePath());
    s.programDirectory = folder.empty() ? std::string() : WithTrailingSlash(folder);
    s.programDirectoryBuilt = true;
  }
  return s.programDirectory.c_str();
}

// ---------------------------------------------------------------------------
// The file sandbox

const char* FileSandbox_AddPath(FileSandboxEntry** list, const char* path, bool is_directory) {
  if (!list || !path) return nullptr;
  FileSandboxEntry* entry = new FileSandboxEntry{*list, DuplicateText(path), is_directory};
  *list = entry;
  return entry->path;
}

bool FileSandbox_IsAllowed(const FileSandboxEntry* list, const char* path) { return ListCovers(list, path, false); }

bool FileSandbox_HasDirectory(const FileSandboxEntry* list, const char* path) { return ListCovers(list, path, true); }

void FileSandbox_FreeList(FileSandboxEntry** list) {
  if (!list) return;
  while (FileSandboxEntry* entry = *list) {
    *list = entry->next;
    MemoryManager_Free(entry->path);
    delete entry;
  }
}

// ---------------------------------------------------------------------------
// Resolution

int LoadSave_ResolveBundlePath(char* out, size_t size, const char* name) {
  if (out && size > 0) out[0] = '\0';
  if (!name) return -1;
  if (!name[0]) return 0;
  CopyOut(out, size, ResolveInBundle(name));
  return 0;
}

int LoadSave_ResolveSavePath(char* out, size_t size, const char* name) {
  if (out && size > 0) out[0] = '\0';
  if (!name || !name[0]) return -1;
  CopyOut(out, size, ResolveInSaveArea(name));
  return 0;
}

// ---------------------------------------------------------------------------
// Whole-file operations

bool LoadSave_FileExists(const char* path) { return FileSystem_IsReadableFile(path); }

bool LoadSave_BundleFileExists(const char* name) {
  char path[kLoadSave_PathSize];
  LoadSave_ResolveBundlePath(path, sizeof path, name);
  return LoadSave_FileExists(path);
}

bool LoadSave_SaveFileExists(const char* name) {
  char path[kLoadSave_PathSize];
  LoadSave_ResolveSavePath(path, sizeof path, name);
  return LoadSave_FileExists(path);
}

void* LoadSave_ReadFile(const char* path, int* size) {
  int64_t fileSize = 0;
  int fd = FileSystem_OpenRead(path, &fileSize);
  if (fd < 0) return nullptr;
  // The file and its terminating zero are one block: past what one block a
  // script names may take (the ds containers' bound), the file is refused
  // before anything is allocated or read.
  if (fileSize < 0 || !MemoryManager_FitsScriptBound(fileSize + 1, 1)) {
    FileSystem_Close(fd);
    g_pDebugConsole->Output(
        "Error! file too large to load: '%s' (%lld bytes; a file read whole must be smaller than %llu)\n", path,
        static_cast<long long>(fileSize), static_cast<unsigned long long>(kMemoryManager_ScriptBlockBound));
    return nullptr;
  }
  size_t wanted = static_cast<size_t>(fileSize);
  char* block = static_cast<char*>(MemoryManager_Alloc(wanted + 1, "LoadSave", __LINE__, false));
  if (!block) {
    FileSystem_Close(fd);
    return nullptr;
  }
  // A file that shrank while it was read gives the bytes that were there;
  // the size says how many, so no unread bytes are handed out.
  size_t got = FileSystem_ReadFull(fd, block, wanted);
  FileSystem_Close(fd);
  block[got] = '\0';
  if (size) *size = static_cast<int>(got);
  return block;
}

void* LoadSave_ReadBundleFile(const char* name, int* size) {
  char path[kLoadSave_PathSize];
  LoadSave_ResolveBundlePath(path, sizeof path, name);
  return LoadSave_ReadFile(path, size);
}

void* LoadSave_ReadSaveFile(const char* name, int* size) {
  char path[kLoadSave_PathSize];
  LoadSave_ResolveSavePath(path, sizeof path, name);
  return LoadSave_ReadFile(path, size);
}

bool LoadSave_ReadBundleFileAsync(const char* name, LoadSave_ReadCallback callback, void* user) {
  if (!name || !callback) return false;
  char path[kLoadSave_PathSize];
  LoadSave_ResolveBundlePath(path, sizeof path, name);
  ReadJob* job = new ReadJob{DuplicateText(path), callback, user};
  LoadSave_JobSubmitter submit = s_jobSubmitter ? s_jobSubmitter : ThreadPerJob;
  if (!submit(RunReadJob, job)) {
    MemoryManager_Free(job->path);
    delete job;
    return false;
  }
  return true;
}

void LoadSave_SetJobSubmitter(LoadSave_JobSubmitter submitter) { s_jobSubmitter = submitter; }

bool LoadSave_WriteSaveFile(const char* name, const void* data, int length) {
  if (length < 0 || (length > 0 && !data)) return false;
  char path[kLoadSave_PathSize];
  LoadSave_ResolveSavePath(path, sizeof path, name);
  if (!path[0]) return false;
  File_CreatePathDirectories(path);
  int error = FileSystem_WriteFileAtomic(path, data, static_cast<size_t>(length));
  if (error != 0) {
    g_pDebugConsole->Output("Error! unable to write file '%s' (%s)\n", path, std::strerror(error));
    return false;
  }
  return true;
}

bool LoadSave_DeleteSaveFile(const char* name) {
  char path[kLoadSave_PathSize];
  LoadSave_ResolveSavePath(path, sizeof path, name);
  return path[0] && FileSystem_DeleteFile(path) == 0;
}

FILE* LoadSave_OpenFile(const char* path, const char* mode, std::string* problem) {
  if (!path || !path[0] || !mode) return nullptr;
  return FileSystem_OpenRegularStream(path, mode, problem);
}

void LoadSave_ApplyOptionsFile(IniFile*) {}

// ---------------------------------------------------------------------------
// Folders

bool File_DirectoryExists(const char* path) { return FileSystem_IsDirectory(path); }

bool File_MakeDirectory(const char* path) { return FileSystem_MakeDirectory(path, 0777) == 0; }

bool File_CreateDirectory(const char* path) {
  if (!path || !path[0]) return false;
  if (File_DirectoryExists(path)) return true;
  std::string parent = DirectoryOf(path);
  if (!parent.empty() && !File_CreateDirectory(parent.c_str())) return false;
  if (File_DirectoryExists(path)) return true;
  if (File_MakeDirectory(path)) return true;
  g_pDebugConsole->Output("Error creating directory %s\n", path);
  return false;
}

void File_CreatePathDirectories(const char* path) {
  if (!path) return;
  std::string folder = DirectoryOf(path);
  if (!folder.empty()) File_CreateDirectory(folder.c_str());
}

bool File_RemoveDirectoryTree(const char* path) { return FileSystem_RemoveTree(path); }

void File_CreateTempDirectory() {
  SaveAreaState& s = State();
  if (s.tempMade) return;
  std::string base = WithTrailingSlash(FileSystem_GetTempBase());
  std::string name = s.projectName.empty() ? std::string("Corvid") : SafeFolderName(s.projectName);
  // The system picks the end of the name so that the folder is new and made
  // by this call alone (readable by this user only): nobody can have put a
  // folder or a link there first, as they could for a name counted from the
  // clock.
  std::string folder = base + name + ".XXXXXX";
  // Folders of earlier runs that were killed outright (nothing removes a
  // folder then) go beside start-up, on a thread of their own, a bounded
  // number per start: start-up never waits for them.
  FileSystem_StartSweep(base.c_str(), name.c_str(), kTempSweepLimit);
  int error = FileSystem_MakeTempDirectory(folder);
  if (error != 0) {
    g_pDebugConsole->Output("Unable to create temporary directory %s (%u)\n", folder.c_str(),
                            static_cast<unsigned>(error));
    return;
  }
  // Held for the life of the process: every way out that skips the normal
  // end (a fatal error, a crash, a lost display, a forced quit) removes it.
  FileSystem_HoldProcessFolder(folder.c_str());
  s.tempDirectory = folder + "/";
  s.tempMade = true;
  FileSandbox_AddPath(&FileSandbox_BundleList, s.tempDirectory.c_str(), true);
  FileSandbox_AddPath(&FileSandbox_SaveList, s.tempDirectory.c_str(), true);
}

const char* File_GetTempDirectory() {
  const SaveAreaState& s = State();
  return s.tempMade ? s.tempDirectory.c_str() : nullptr;
}

void File_DeleteTempDirectory() {
  SaveAreaState& s = State();
  // The sweep of abandoned folders gets a moment to finish (a short run's
  // end would otherwise leave them all to the next start).
  FileSystem_FinishSweep(kTempSweepFinishMilliseconds);
  if (!s.tempMade) return;
  // A folder that did not all go stays held, and so marked: the process's
  // last removal tries again, and what is left then goes with a later
  // start's sweep.
  if (File_RemoveDirectoryTree(s.tempDirectory.c_str())) FileSystem_ReleaseProcessFolder(s.tempDirectory.c_str());
  s.tempMade = false;
  s.tempDirectory.clear();
}

const char* File_GetCacheDirectory() {
  SaveAreaState& s = State();
  if (s.cacheMade) return s.cacheDirectory.c_str();
  if (s.projectName.empty()) return nullptr;
  std::string cacheHome = FileSystem_GetCacheHome();
  if (cacheHome.empty()) return nullptr;
  std::string folder = WithTrailingSlash(cacheHome) + SafeFolderName(s.projectName) + "/";
  if (!File_CreateDirectory(folder.c_str())) {
    unsigned error = static_cast<unsigned>(errno);
    g_pDebugConsole->Output("Unable to create cache directory %s (%u)\n", folder.c_str(), error);
    return nullptr;
  }
  s.cacheDirectory = folder;
  FileSandbox_AddPath(&FileSandbox_BundleList, folder.c_str(), true);
  FileSandbox_AddPath(&FileSandbox_SaveList, folder.c_str(), true);
  s.cacheMade = true;
  return s.cacheDirectory.c_str();
}

void LoadSave_Reset() {
  State() = SaveAreaState();
  FileSandbox_FreeList(&FileSandbox_BundleList);
  FileSandbox_FreeList(&FileSandbox_SaveList);
  FileSandbox_Disabled = false;
  s_jobSubmitter = nullptr;
}
