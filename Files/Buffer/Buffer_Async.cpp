// Asynchronous buffer saves and loads (see Buffer_Async.h).
//
// Sections: the request record; the file work on a worker; the group and
// the requests; the built-ins.
#include "Buffer/Buffer_Async.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <map>
#include <set>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"

struct ASYNC_SAVE_LOAD_REQ_CONTEXT;

namespace {

// ---------------------------------------------------------------------------
// The request record

void FreeEntry(BufferFileEntry* e) {
  Mem_Free(e->fileName);
  MemoryManager_Free(e->data);
  std::free(e->path);
  MemoryManager_Free(e->loaded);
  if (e->held) BufferManager_Release(e->held);
  delete e;
}

void FreeEntries(BufferFileEntry* list) {
  while (list) {
    BufferFileEntry* next = list->next;
    FreeEntry(list);
    list = next;
  }
}

// Lets go of the loads' buffers once the request is done, so that its event
// handler may delete them.
void ReleaseHolds(BufferFileEntry* list) {
  for (BufferFileEntry* e = list; e; e = e->next) {
    if (e->held) BufferManager_Release(e->held);
    e->held = nullptr;
  }
}

// Requests finish in the order they were made: the sequence numbers of the
// requests not finished yet (main thread).
std::set<uint64_t> s_unfinished;
uint64_t s_nextSequence = 0;
// The requests whose file work has not gone out yet, by sequence: the pump
// meets the newest request first, and the work of the older ones must go out
// before its own.
std::map<uint64_t, ASYNC_SAVE_LOAD_REQ_CONTEXT*> s_unqueued;

void ProcessRequest(HTTP_REQ_CONTEXT* record);

}  // namespace

struct ASYNC_SAVE_LOAD_REQ_CONTEXT : HTTP_REQ_CONTEXT {
  ASYNC_SAVE_LOAD_REQ_CONTEXT(bool isSave, BufferFileEntry* entries, const char* groupName,
                              BufferAsyncCompletion completion)
      : HTTP_REQ_CONTEXT(nullptr, 0, completion ? completion : BufferAsync_Complete, nullptr,
                         entries ? entries->user : nullptr, false),
        m_entries(entries),
        m_groupName(String_Duplicate(groupName ? groupName : "")),
        m_isSave(isSave),
        m_nameIsEmpty(!groupName || !groupName[0]),
        m_sequence(s_nextSequence++) {
    m_serviceCallback = ProcessRequest;
    s_unfinished.insert(m_sequence);
    s_unqueued.emplace(m_sequence, this);
  }
  ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;

  BufferFileEntry* m_entries;
  char* m_groupName;
  bool m_isSave;
  int32_t m_status = kBufferAsync_Done;
  int32_t m_error = 0;
  bool m_nameIsEmpty;
  uint64_t m_sequence;
  bool m_workQueued = false;
  std::atomic<bool> m_workDone{false};
};

namespace {

// ---------------------------------------------------------------------------
// The file work on a worker
//
// Requests wait in s_work in the order they were queued. A job takes the
// oldest and does its files with s_runMutex held, so the work of two requests
// never overlaps and runs in queue order whichever worker takes it.

std::mutex s_runMutex;
std::mutex s_queueMutex;
std::deque<ASYNC_SAVE_LOAD_REQ_CONTEXT*> s_work;

// The whole file of a name: the save area's when it is there, else the
// bundle's.
void* ReadEither(const char* name, int* size) {
  if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, size);
  return LoadSave_ReadBundleFile(name, size);
}

void DoFiles(ASYNC_SAVE_LOAD_REQ_CONTEXT* r) {
  for (BufferFileEntry* e = r->m_entries; e; e = e->next) {
    if (r->m_isSave) {
      e->failed = !LoadSave_WriteSaveFile(e->path, e->data, e->size);
      continue;
    }
    int size = 0;
    void* data = ReadEither(e->path, &size);
    if (!data && std::strcmp(e->path, e->fileName) != 0) data = ReadEither(e->fileName, &size);
    e->failed = data == nullptr;
    e->loaded = static_cast<uint8_t*>(data);
    e->loadedSize = data ? size : 0;
  }
}

// One job: the oldest queued request's files.
void FileJob(void*) {
  std::lock_guard<std::mutex> run(s_runMutex);
  ASYNC_SAVE_LOAD_REQ_CONTEXT* r = nullptr;
  {
    std::lock_guard<std::mutex> queue(s_queueMutex);
    if (s_work.empty()) return;
    r = s_work.front();
    s_work.pop_front();
  }
  DoFiles(r);
  r->m_workDone.store(true, std::memory_order_release);
}

// Queues the request's file work on a worker; without one (no job manager,
// or it refuses the job) the work runs here, after the work queued before it.
void QueueFiles(ASYNC_SAVE_LOAD_REQ_CONTEXT* r) {
  {
    std::lock_guard<std::mutex> queue(s_queueMutex);
    s_work.push_back(r);
  }
  r->m_workQueued = true;
  if (g_pJobManager && g_pJobManager->AddJob(FileJob, 0, nullptr) >= 0) return;
  while (!r->m_workDone.load(std::memory_order_acquire)) FileJob(nullptr);
}

bool IsAbsoluteName(const char* name) {
  const size_t n = std::strlen(name);
  if (n > 2 && name[1] == ':' && (name[2] == '\\' || name[2] == '/')) return true;
  if (name[0] == '\\' || name[0] == '/') return true;
  return std::strncmp(name, "\\\\?\\", 4) == 0;
}

// Each entry's path: the group's folder (saves: in the save area; loads: the
// group name, which the reads resolve) followed by the file name, or the
// file name alone when it is absolute or there is no folder.
void ResolvePaths(ASYNC_SAVE_LOAD_REQ_CONTEXT* r) {
  std::string dir;
  if (r->m_isSave) {
    char resolved[1024];
    resolved[0] = '\0';
    LoadSave_ResolveSavePath(resolved, sizeof resolved, r->m_groupName);
    dir = resolved;
  } else {
    dir = r->m_groupName;
  }
  for (BufferFileEntry* e = r->m_entries; e; e = e->next) {
    const char* name = e->fileName;
    std::string path = (IsAbsoluteName(name) || dir.empty() || r->m_nameIsEmpty) ? std::string(name)
                                                                                   : dir + "/" + name;
    e->path = strdup(path.c_str());
  }
}

// The pump's pass over a request: the file work goes out on the first pass;
// once it is back, and every older request has finished, loaded bytes go into
// their buffers and the request finishes (the pump then fires its event).
void ProcessRequest(HTTP_REQ_CONTEXT* record) {
  auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(record);
  if (r->m_state == kAsyncState_Finished) return;
  while (!r->m_workQueued && !s_unqueued.empty()) {
    ASYNC_SAVE_LOAD_REQ_CONTEXT* older = s_unqueued.begin()->second;
    s_unqueued.erase(s_unqueued.begin());
    ResolvePaths(older);
    QueueFiles(older);
  }
  if (!r->m_workDone.load(std::memory_order_acquire)) return;
  if (s_unfinished.empty() || *s_unfinished.begin() != r->m_sequence) return;
  for (BufferFileEntry* e = r->m_entries; e; e = e->next) {
    if (e->failed) r->m_status = kBufferAsync_Failed;
    if (r->m_isSave || e->failed) continue;
    // A buffer deleted meanwhile (or its slot reused) drops the bytes.
    IBuffer* buffer = BufferManager_Get(e->buffer);
    if (buffer && buffer == e->held) {
      IBuffer_CopyFromMemory(buffer, e->loaded, e->loadedSize, 0, e->size, e->offset, true, false, false);
    }
    MemoryManager_Free(e->loaded);
    e->loaded = nullptr;
  }
  ReleaseHolds(r->m_entries);
  s_unfinished.erase(r->m_sequence);
  r->m_state = kAsyncState_Finished;
}

}  // namespace

ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
  // Work still queued is taken back; work running is waited for (a job
  // holds s_runMutex while it works).
  if (m_workQueued) {
    std::lock_guard<std::mutex> run(s_runMutex);
    std::lock_guard<std::mutex> queue(s_queueMutex);
    s_work.erase(std::remove(s_work.begin(), s_work.end(), this), s_work.end());
  }
  s_unfinished.erase(m_sequence);
  s_unqueued.erase(m_sequence);
  FreeEntries(m_entries);
  Mem_Free(m_groupName);
}

// ---------------------------------------------------------------------------
// The group and the requests

namespace {

struct GroupOptions {
  std::string subtitle, slotTitle, ps4TitleId, ps4Fingerprint, ps5TitleId, ps5Fingerprint;
  bool showDialog = false, ps5NoSpaceDialog = false, ps5RetryWhenNoSpace = false;
  int32_t savePadIndex = 0, saveSlotSize = 0, outOfSpaceMessage = 0, accountIndex = 0, createBackup = 0;
};

bool s_groupOpen = false;
std::string s_groupName;
BufferFileEntry* s_pendingLoads = nullptr;
BufferFileEntry* s_pendingSaves = nullptr;
GroupOptions s_options;

BufferFileEntry* Detach(BufferFileEntry** list) {
  BufferFileEntry* head = *list;
  *list = nullptr;
  return head;
}

int32_t MakeSaveRequest(BufferFileEntry* entries, const char* groupName, BufferAsyncCompletion completion) {
  auto* r = new ASYNC_SAVE_LOAD_REQ_CONTEXT(true, entries, groupName ? groupName : "default", completion);
  return r->m_id;
}

// The buffer of a save or load, or null after the message: a group holds
// saves or loads, never both (`otherKind`: the group's pending entries of the
// other kind), and the index must name a buffer.
IBuffer* AsyncBufferOrReport(int32_t index, bool groupMode, const BufferFileEntry* otherKind) {
  if (groupMode && otherKind) {
    Runtime_Error("mixing async save and loads in the same group");
    return nullptr;
  }
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) Runtime_Error("Illegal Buffer Index %d", index);
  return buffer;
}

// A new entry for the buffer and file; the caller fills in what it moves.
BufferFileEntry* NewEntry(int32_t index, const char* fileName, void* user) {
  auto* e = new BufferFileEntry;
  e->buffer = index;
  e->fileName = String_Duplicate(fileName ? fileName : "");
  e->user = user;
  return e;
}

// Puts an entry at the head of a group's pending list; true while the group
// is open (its request is made when the group ends).
bool QueueInGroup(BufferFileEntry** pending, BufferFileEntry* e) {
  e->next = *pending;
  *pending = e;
  return s_groupOpen;
}

}  // namespace

bool BufferManager_IsGroupOpen() { return s_groupOpen; }

int32_t BufferManager_StartAsyncRequest(bool isSave, BufferFileEntry* entries, const char* groupName,
                                        BufferAsyncCompletion completion, bool clearPending) {
  if (clearPending) {
    // The caller has taken the list it passes; whatever else waits goes.
    if (s_pendingLoads != entries) FreeEntries(Detach(&s_pendingLoads));
    if (s_pendingSaves != entries) FreeEntries(Detach(&s_pendingSaves));
    s_pendingLoads = s_pendingSaves = nullptr;
  }
  if (!isSave) {
    int32_t count = 0;
    for (BufferFileEntry* e = entries; e; e = e->next) ++count;
    int32_t inBundle = 0;
    if (count > 1) {
      for (BufferFileEntry* e = entries; e && !inBundle; e = e->next) {
        g_pDebugConsole->Output("LOAD: checking file %s\n", e->fileName);
        if (LoadSave_BundleFileExists(e->fileName)) inBundle = 1;
      }
    }
    g_pDebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, inBundle);
    if (inBundle) {
      // Nothing runs: the entries go and their buffers are let go.
      FreeEntries(entries);
      Runtime_Error("Do not mix buffer loads from bundle and savedata in one group.");
      return -1;
    }
  }
  auto* r = new ASYNC_SAVE_LOAD_REQ_CONTEXT(isSave, entries, groupName, completion);
  return r->m_id;
}

int32_t BufferManager_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                                BufferAsyncCompletion completion, void* user, bool groupMode, const char* groupName) {
  IBuffer* buffer = AsyncBufferOrReport(index, groupMode, s_pendingSaves);
  if (!buffer) return -1;
  BufferManager_AddRef(buffer);
  BufferFileEntry* e = NewEntry(index, fileName, user);
  e->size = size;
  e->offset = offset;
  e->held = buffer;
  const char* group = groupName ? groupName : (s_groupOpen ? s_groupName.c_str() : "default");
  if (groupMode) {
    if (QueueInGroup(&s_pendingLoads, e)) return -1;
    return BufferManager_StartAsyncRequest(false, Detach(&s_pendingLoads), group, completion, true);
  }
  return BufferManager_StartAsyncRequest(false, e, group, completion, false);
}

int32_t BufferManager_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                                BufferAsyncCompletion completion, void* user, bool groupMode, const char* groupName) {
  IBuffer* buffer = AsyncBufferOrReport(index, groupMode, s_pendingLoads);
  if (!buffer) return -1;
  const int32_t used = buffer->GetUsedSize();
  const int32_t o = std::clamp(offset, 0, used);
  const int32_t n = (size < 0 || int64_t(o) + size > used) ? used - o : size;
  auto* data = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(n > 0 ? n : 1), __FILE__, __LINE__, false));
  if (n > 0) std::memcpy(data, buffer->GetData() + o, size_t(n));
  BufferFileEntry* e = NewEntry(index, fileName, user);
  e->data = data;
  e->size = n;
  e->offset = o;
  if (groupMode) {
    if (QueueInGroup(&s_pendingSaves, e)) return -1;
    FreeEntries(Detach(&s_pendingLoads));
    return MakeSaveRequest(Detach(&s_pendingSaves), groupName, completion);
  }
  return MakeSaveRequest(e, groupName, completion);
}

int32_t BufferAsync_GetStatus(const HTTP_REQ_CONTEXT* request) {
  return static_cast<const ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request)->m_status;
}

const BufferFileEntry* BufferAsync_GetEntries(const HTTP_REQ_CONTEXT* request) {
  return static_cast<const ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request)->m_entries;
}

int32_t BufferAsync_Complete(HTTP_REQ_CONTEXT* request, void*, int32_t* mapIndex) {
  auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
  *mapIndex = DsMap_CreateWithValues(3, "id", double(r->m_id), static_cast<const char*>(nullptr), "status",
                                     double(r->m_status), static_cast<const char*>(nullptr), "error",
                                     double(r->m_error), static_cast<const char*>(nullptr));
  return kAsyncEvent_SaveLoad;
}

void BufferAsync_Reset() {
  FreeEntries(Detach(&s_pendingLoads));
  FreeEntries(Detach(&s_pendingSaves));
  s_groupOpen = false;
  s_groupName.clear();
  s_options = GroupOptions();
}

// ---------------------------------------------------------------------------
// The built-ins

namespace {

int32_t BufferArg(const RValue* args, int32_t i) { return Arg_GetRef(args, i, REFTYPE_BUFFER, false); }

}  // namespace

namespace {

// buffer_save_async and buffer_load_async: buffer, file name, offset and
// size, in the open group if there is one; the request's id, or -1.
using AsyncTransfer = int32_t (*)(int32_t, const char*, int32_t, int32_t, BufferAsyncCompletion, void*, bool,
                                  const char*);
void StartTransfer(RValue* result, const RValue* args, AsyncTransfer transfer) {
  RValue_SetReal(result, -1.0);
  const int32_t index = BufferArg(args, 0);
  const char* name = Arg_GetString(args, 1);
  const int32_t offset = Arg_GetInt32(args, 2);
  const int32_t size = Arg_GetInt32(args, 3);
  const bool group = s_groupOpen;
  RValue_SetReal(result, transfer(index, name, offset, size, nullptr, nullptr, group,
                                  group ? s_groupName.c_str() : nullptr));
}

}  // namespace

void F_BufferSaveAsync(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  StartTransfer(result, args, BufferManager_SaveAsync);
}

void F_BufferLoadAsync(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  StartTransfer(result, args, BufferManager_LoadAsync);
}

void F_BufferAsyncGroupBegin(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* name = Arg_GetString(args, 0);
  if (s_groupOpen) {
    Runtime_Error("only one buffer group at a time");
    return;
  }
  if (std::strpbrk(name, " \t\r\n\\/")) {
    Runtime_Error("Group name should not contain whitespace or slash characters.");
    return;
  }
  // The group is a folder of the save area: "." and ".." would put its files
  // in the save area itself or above it.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    Runtime_Error("Group name should not be \".\" or \"..\".");
    return;
  }
  s_groupOpen = true;
  s_groupName = name;
}

void F_BufferAsyncGroupEnd(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1.0);
  if (!s_groupOpen) {
    Runtime_Error("no matching buffer_group_begin");
    return;
  }
  if (!s_pendingLoads && !s_pendingSaves) {
    Runtime_Error("no content in group to save");
    return;
  }
  // The group closes before the request starts: a refused group of loads
  // reports an error and does not come back here.
  const std::string group = s_groupName;
  s_groupOpen = false;
  s_groupName.clear();
  s_options.accountIndex = -1;
  int32_t id = -1;
  if (s_pendingLoads) {
    id = BufferManager_StartAsyncRequest(false, Detach(&s_pendingLoads), group.c_str(), nullptr, true);
  } else {
    id = MakeSaveRequest(Detach(&s_pendingSaves), group.c_str(), nullptr);
  }
  RValue_SetReal(result, id);
}

void F_BufferAsyncGroupOption(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, 0.0);
  const std::string option = Arg_GetString(args, 0);
  if (RValue_GetKind(&args[1]) == VALUE_UNDEFINED || RValue_GetKind(&args[1]) == VALUE_UNSET) return;
  struct TextOption {
    const char* name;
    std::string GroupOptions::*field;
  };
  static const TextOption kTexts[] = {
      {"subtitle", &GroupOptions::subtitle},         {"slottitle", &GroupOptions::slotTitle},
      {"ps4_titleid", &GroupOptions::ps4TitleId},    {"ps4_fingerprint", &GroupOptions::ps4Fingerprint},
      {"ps5_titleid", &GroupOptions::ps5TitleId},    {"ps5_fingerprint", &GroupOptions::ps5Fingerprint},
  };
  for (const TextOption& t : kTexts) {
    if (option == t.name) {
      s_options.*t.field = Arg_GetString(args, 1);
      RValue_SetReal(result, 1.0);
      return;
    }
  }
  if (option == "showdialog") {
    s_options.showDialog = Arg_GetBool(args, 1);
    RValue_SetReal(result, 1.0);
    return;
  }
  if (option == "temprloc") {
    // Only a folder inside the save area is let through: anything else would
    // open the whole disk to the save functions.
    const char* folder = Arg_GetString(args, 1);
    char resolved[1024];
    resolved[0] = '\0';
    LoadSave_ResolveSavePath(resolved, sizeof resolved, folder);
    const char* area = GetSavePrePend();
    if (resolved[0] && area[0] && std::strncmp(resolved, area, std::strlen(area)) == 0) {
      FileSandbox_AddPath(&FileSandbox_SaveList, resolved, true);
    } else {
      g_pDebugConsole->Output("buffer_async_group_option: temprloc folder %s is outside the save area\n", folder);
    }
    return;
  }
  struct IntOption {
    const char* name;
    int32_t GroupOptions::*field;
  };
  static const IntOption kInts[] = {
      {"savepadindex", &GroupOptions::savePadIndex},
      {"saveslotsize", &GroupOptions::saveSlotSize},
      {"vita_outofspace_msg", &GroupOptions::outOfSpaceMessage},
      {"accountindex", &GroupOptions::accountIndex},
      {"ps_create_backup", &GroupOptions::createBackup},
  };
  for (const IntOption& t : kInts) {
    if (option == t.name) {
      s_options.*t.field = Arg_GetInt32(args, 1);
      return;
    }
  }
  if (option == "ps5_nospace_dialog") {
    s_options.ps5NoSpaceDialog = Arg_GetInt32(args, 1) != 0;
    return;
  }
  if (option == "ps5_retrysavewhennospace") {
    s_options.ps5RetryWhenNoSpace = Arg_GetInt32(args, 1) != 0;
    return;
  }
  g_pDebugConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option.c_str());
}
