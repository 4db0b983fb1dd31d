// Zip archives for scripts (see Function_Zip.h).
//
// Sections: entry names and extraction; worker steps in the request list;
// zip_unzip and zip_unzip_async; the archive object and zip_save.
#include "Function/Function_Zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Buffer/Buffer_Async.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "JobManager/JobManager.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"

namespace {

// ---------------------------------------------------------------------------
// Entry names and extraction

constexpr uint64_t kDefaultExtractLimit = uint64_t(1) << 30;
// Atomic because an extraction may read it on a worker while Zip_SetExtractLimit stores a new
// value. ExtractAll loads it once, so a change affects later extractions and not one already under
// way.
std::atomic<uint64_t> s_extractLimit{kDefaultExtractLimit};

// The upper 16 bits of the external attributes hold the Unix file mode when the entry was made on
// Unix. Attributes 0xA1FF0000 give mode 0xA1FF, whose type bits 0xA000 are S_IFLNK, so the entry
// counts as a link. Entries from other systems, or whose attributes can't be read, count as
// ordinary ones.
bool IsSymbolicLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// One file of an archive, read in chunks: false (nothing kept) when it does
// not open, when it holds more bytes than its stored size, fewer, or more
// than the budget left.
bool ReadEntry(zip_t* archive, zip_uint64_t index, uint64_t* budget, std::string* out) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
  // Tested before the entry is opened, so an entry too big for the budget costs no inflating.
  if (st.size > *budget) return false;
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (!file) return false;
  out->clear();
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    Inflate_CountWork(n);
    // Checked before the append, so out never grows past the stored size. With a stored size of
    // 100000, chunks of 65536 and 34464 fill it exactly, and one more byte fails the entry.
    if (out->size() + uint64_t(n) > st.size) {
      ok = false;  // longer than it claims
      break;
    }
    out->append(chunk, size_t(n));
  }
  zip_fclose(file);
  if (ok && out->size() != st.size) ok = false;  // shorter than it claims
  if (!ok) {
    out->clear();
    return false;
  }
  *budget -= out->size();
  return true;
}

using ExtractedFile = ZipExtractedFile;

// The archive's files as (full path, bytes); entries of size 0 add nothing.
// The number of entries taken (skipped ones not counted). What the entries
// may inflate to, all together, is what inflating `archiveBytes` may give
// (Inflate_Allowance) within the extraction's limit: an entry whose stored
// size passes what is left is skipped before any of it is inflated, and one
// that holds more than its stored size is cut off at the first chunk past
// it, so a bomb costs no more than an honest archive of its size.
int32_t ExtractAll(zip_t* archive, uint64_t archiveBytes, const std::string& folder,
                   std::vector<ExtractedFile>* files) {
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  // The smaller of the configured limit and the allowance for this archive's size. The inner min
  // keeps the size within int64_t, the type Inflate_Allowance is given. All entries share this one
  // budget, and ReadEntry lowers it only for those it keeps.
  uint64_t budget = std::min<uint64_t>(s_extractLimit.load(std::memory_order_relaxed),
                                       uint64_t(Inflate_Allowance(int64_t(std::min<uint64_t>(archiveBytes, INT64_MAX)))));
  int32_t taken = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    // ZIP_FL_ENC_RAW returns the stored bytes unconverted, so the name that is checked is the same
    // one that goes into the path.
    const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    const std::string full = folder + "/" + (name ? name : "");
    // The null test comes first because the later checks use the name. The 1023 bound leaves room
    // for the terminator in a 1024-byte path buffer.
    if (!name || !Zip_IsSafeEntryName(name) || IsSymbolicLink(archive, zip_uint64_t(i)) || full.size() > 1023) {
      g_pDebugConsole->Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", full.c_str());
      continue;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size == 0) {
      ++taken;  // a folder, or an empty file: nothing to write
      continue;
    }
    ExtractedFile file{full, {}};
    if (!ReadEntry(archive, zip_uint64_t(i), &budget, &file.bytes)) {
      g_pDebugConsole->Output("UNZIP: zip entry %s is damaged or too large and will be ignored\n", full.c_str());
      // Neither taken nor the budget changes for a failed entry, so the entries after it can still
      // be extracted.
      continue;
    }
    files->push_back(std::move(file));
    ++taken;
  }
  return taken;
}

// Where an archive named by a script is: the save area's file, else the
// bundle's, else the save-area path (which then fails to open).
std::string ResolveArchive(const char* name) {
  char path[1024];
  path[0] = '\0';
  if (LoadSave_SaveFileExists(name)) {
    LoadSave_ResolveSavePath(path, sizeof path, name);
  } else if (LoadSave_BundleFileExists(name)) {
    LoadSave_ResolveBundlePath(path, sizeof path, name);
  } else {
    LoadSave_ResolveSavePath(path, sizeof path, name);
  }
  return path;
}

// Unlike ResolveArchive this doesn't look in the bundle, because the folder is written to and so
// has to lie in the save area.
std::string ResolveFolder(const char* name) {
  char path[1024];
  path[0] = '\0';
  LoadSave_ResolveSavePath(path, sizeof path, name);
  return path;
}

// Ends an asynchronous request towards the script. The id is the number the built-in returned,
// which lets the script match event to call; status is 0 or -1.
void PostEvent(int32_t id, int32_t status) {
  const int32_t map = DsMap_CreateWithValues(2, "id", double(id), static_cast<const char*>(nullptr), "status",
                                             double(status), static_cast<const char*>(nullptr));
  CreateAsyncEventWithDSMap(map, kAsyncEvent_SaveLoad);
}

// ---------------------------------------------------------------------------
// Worker steps in the request list
//
// A step's work runs on a worker (or here without one); the pump pass that
// finds it done runs its continuation on the main thread, and the next pass
// removes the step (never in the pass that may have added requests).

struct WorkerStep : HTTP_REQ_CONTEXT {
  // The work and its end flag live apart from the record: a step deleted
  // before its job ran (shutdown) leaves the job something valid to run.
  struct Work {
    std::function<void()> run;
    std::atomic<bool> done{false};
  };

  // Callers create a step with new and keep no pointer to it: the request list services it and
  // later removes it. The work must not touch main-thread state, while `then` may, as Service
  // calls it from the pump.
  WorkerStep(std::function<void()> work, std::function<void()> then)
      : HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false),
        m_work(std::make_shared<Work>()),
        m_then(std::move(then)) {
    m_work->run = std::move(work);
    m_serviceCallback = Service;
  }

  // The argument is a heap-allocated shared_ptr that this call owns and deletes. It keeps Work
  // alive until the job ends, even when the step itself is already gone.
  static void Run(void* argument) {
    std::unique_ptr<std::shared_ptr<Work>> work(static_cast<std::shared_ptr<Work>*>(argument));
    (*work)->run();
    (*work)->done.store(true, std::memory_order_release);
  }

  // Called on each pump pass. One pass queues the work, a pass that sees done set runs the
  // continuation, and the pass after that marks the step finished. When the work runs inline,
  // queueing and continuation fall into the same pass.
  static void Service(HTTP_REQ_CONTEXT* record) {
    auto* step = static_cast<WorkerStep*>(record);
    if (step->m_ran) {
      step->m_state = kAsyncState_Finished;
      return;
    }
    if (!step->m_queued) {
      step->m_queued = true;
      auto* argument = new std::shared_ptr<Work>(step->m_work);
      // With no job manager, or when the job is refused, the work runs here and now. Run takes
      // over the argument either way, so it is freed exactly once.
      if (!g_pJobManager || g_pJobManager->AddJob(Run, 0, argument) < 0) Run(argument);
    }
    // The acquire pairs with the release store in Run: once done reads true, everything the worker
    // wrote is visible to the continuation.
    if (!step->m_work->done.load(std::memory_order_acquire)) return;
    // Set before the call, so a pass entered from within the continuation can't run it a second
    // time.
    step->m_ran = true;
    step->m_then();
  }

  std::shared_ptr<Work> m_work;
  std::function<void()> m_then;
  bool m_queued = false;
  bool m_ran = false;
};

// ---------------------------------------------------------------------------
// zip_unzip_async

struct UnzipRequest {
  // The request passes as a raw pointer from the load callback to the worker step to the save
  // callbacks. One party holds it at a time, and whichever step posts the final event deletes it.
  int32_t id = -1;
  std::string archivePath;
  std::string folder;
  std::string archive;  // the archive's bytes once loaded
  std::vector<ExtractedFile> files;
  // Tells an archive that did not open (status -1) from one that opened but had nothing to write
  // (status 0).
  bool opened = false;
  // Saves still outstanding; the one that brings it to 0 posts the event and deletes the request.
  int32_t pendingWrites = 0;
  int32_t status = 0;
};

int32_t Unzip_OnFileWritten(HTTP_REQ_CONTEXT* request, void* user, int32_t* mapIndex) {
  *mapIndex = -1;
  auto* unzip = static_cast<UnzipRequest*>(user);
  if (BufferAsync_GetStatus(request) != kBufferAsync_Done) {
    const BufferFileEntry* e = BufferAsync_GetEntries(request);
    g_pDebugConsole->Output("Couldn't write file: %s\n", e ? e->fileName : "");
    // A failure sticks: later successful writes leave the status at -1, so one bad file fails the
    // whole request. The files already written stay.
    unzip->status = -1;
  }
  if (--unzip->pendingWrites == 0) {
    PostEvent(unzip->id, unzip->status);
    delete unzip;
  }
  return 0;
}

// Main thread, after the extraction: one save per file, or the event now
// when there is nothing to write.
void Unzip_SaveFiles(UnzipRequest* unzip) {
  if (!unzip->opened) {
    g_pDebugConsole->Output("Unable to open %s for decompression\n", unzip->archivePath.c_str());
    unzip->status = -1;
  }
  // Moved into a local so that the loop walks a vector that doesn't belong to unzip, which may be
  // deleted during the last iteration.
  std::vector<ExtractedFile> files = std::move(unzip->files);
  if (files.empty()) {
    PostEvent(unzip->id, unzip->status);
    delete unzip;
    return;
  }
  // The full count is set before the first save starts. Counting up inside the loop could reach 0
  // after the first file and post the event too early.
  unzip->pendingWrites = int32_t(files.size());
  for (const ExtractedFile& f : files) {
    // The save takes its own copy of the bytes, so the buffer goes at once.
    const int32_t buffer = BufferManager_CreateFromMemory(const_cast<char*>(f.bytes.data()), int32_t(f.bytes.size()),
                                                          false, eBuffer_Fast, 1);
    const int32_t id = buffer < 0 ? -1
                                  : BufferManager_SaveAsync(buffer, f.path.c_str(), 0, -1, Unzip_OnFileWritten, unzip,
                                                            false, "");
    if (buffer >= 0) BufferManager_Delete(buffer);
    // A save that did not start brings no callback, so its share of the count is taken off here.
    // If it was the last one outstanding, the event is posted here too, and unzip must not be
    // touched afterwards.
    if (id < 0) {
      g_pDebugConsole->Output("Couldn't write file: %s\n", f.path.c_str());
      unzip->status = -1;
      if (--unzip->pendingWrites == 0) {
        PostEvent(unzip->id, unzip->status);
        delete unzip;
        return;
      }
    }
  }
}

// Runs on the worker. It works on the request alone, which the main thread leaves untouched until
// the step's continuation.
void Unzip_Extract(UnzipRequest* unzip) {
  unzip->opened =
      Zip_ExtractFromMemory(unzip->archive.data(), unzip->archive.size(), unzip->folder, &unzip->files, nullptr);
  // The packed bytes are not needed again, so they are dropped before the saves make their own
  // copies of the files.
  unzip->archive.clear();
}

int32_t Unzip_OnArchiveLoaded(HTTP_REQ_CONTEXT* request, void* user, int32_t* mapIndex) {
  *mapIndex = -1;
  auto* unzip = static_cast<UnzipRequest*>(user);
  const BufferFileEntry* entry = BufferAsync_GetEntries(request);
  const int32_t bufferIndex = entry ? entry->buffer : -1;
  IBuffer* buffer = BufferManager_Get(bufferIndex);
  // The buffer is looked up again by index because it may have been deleted while the load was
  // running.
  if (BufferAsync_GetStatus(request) != kBufferAsync_Done || !buffer) {
    if (!buffer) {
      g_pDebugConsole->Output("Couldn't load zip file: %s, as buffer %d no longer exists\n",
                              unzip->archivePath.c_str(), bufferIndex);
    } else {
      g_pDebugConsole->Output("Couldn't load zip file: %s\n", unzip->archivePath.c_str());
    }
    BufferManager_Delete(bufferIndex);
    PostEvent(unzip->id, -1);
    delete unzip;
    return 0;
  }
  // The bytes are copied into the request because the buffer is deleted on the next line, before
  // the worker reads them.
  unzip->archive.assign(reinterpret_cast<const char*>(buffer->GetData()), size_t(buffer->GetUsedSize()));
  BufferManager_Delete(bufferIndex);
  new WorkerStep([unzip] { Unzip_Extract(unzip); }, [unzip] { Unzip_SaveFiles(unzip); });
  return 0;
}

// ---------------------------------------------------------------------------
// The archive object and zip_save

struct ZipEntry {
  std::string name;
  std::string source;
  int32_t extra = 0;
  // Index of the buffer the source file is loaded into during a save; -1 outside of one.
  int32_t buffer = -1;
};

// The script-visible archive: a list of names and source paths, with nothing read until zip_save.
// During a save the object is a collector root, since the load and write callbacks hold it as a
// bare pointer.
class TGZipFile : public TGObjectBase {
 public:
  TGZipFile() : TGObjectBase(0, VALUE_UNSET) { RegisterWithCollector(OBJECT_KIND_ZIP_FILE); }
  ~TGZipFile() override {
    DeleteEntryBuffers();
    if (m_slot >= 0) {
      // The collector's queue and remembered set have to let go of the object before its table
      // slot is freed, or they would keep a pointer to a deleted object.
      if (m_flags & OBJFLAG_QUEUED) GC_UnqueueObject(this);
      if (m_flags & OBJFLAG_REMEMBERED) GC_ForgetObject(this);
      GCObjectTable_FreeSlot(m_slot);
      m_slot = -1;
    }
  }
  void FreeNow() override {
    FreeProps(nullptr);
    delete this;
  }
  void FreeDeferred(GCDeferredList* list) override {
    FreeProps(list);
    delete this;
  }
  void DeleteEntryBuffers() {
    for (ZipEntry& e : m_entries) {
      if (e.buffer >= 0) BufferManager_Delete(e.buffer);
      // Resetting the index makes a second call harmless, which matters because both the end of a
      // save and the destructor call this.
      e.buffer = -1;
    }
  }
  // The save is over: the object may be collected again.
  void EndSave(int32_t status) {
    // Status 0 posts nothing: ZipSave_OnWritten has already posted its event when it passes 0. The
    // failure paths pass -1 and get their event from here.
    if (status != 0) PostEvent(m_requestId, status);
    DeleteEntryBuffers();
    m_saving.store(false);
    // Comes last, because from here on the collector may free the object. Callers must not use it
    // after EndSave returns.
    GC_RemoveFromRoot(this);
  }

  // Id of the first load that started. zip_save returns it and the closing event carries it.
  int32_t m_requestId = -1;
  int32_t m_level = 0;
  std::atomic<int32_t> m_pendingLoads{0};
  std::atomic<bool> m_saving{false};
  std::string m_outputPath;
  int32_t m_status = 0;
  std::vector<ZipEntry> m_entries;
};

// The kind is compared before the cast, so any other object, or a value that is no object, gives
// null.
TGZipFile* ZipArg(const RValue* args, int32_t i) {
  TGObjectBase* object = RValue_GetObject(&args[i]);
  return object && object->m_kind == OBJECT_KIND_ZIP_FILE ? static_cast<TGZipFile*>(object) : nullptr;
}

// Worker: the archive's bytes built from the files' bytes; empty on failure.
std::string BuildArchive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  zip_error_t error;
  zip_error_init(&error);
  // Null data with length 0 makes an empty in-memory source, which libzip writes the finished
  // archive into.
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = target ? zip_open_from_source(target, ZIP_TRUNCATE, &error) : nullptr;
  if (!archive) {
    // A failed open leaves the source with the caller; on success the archive owns it.
    if (target) zip_source_free(target);
    zip_error_fini(&error);
    return out;
  }
  // zip_close releases the archive's own reference to the source. This extra one keeps the written
  // bytes readable afterwards and is given back by the zip_source_free at the end.
  zip_source_keep(target);
  for (const auto& [name, bytes] : files) {
    // The source points into `bytes` without copying. libzip reads it during zip_close, so `files`
    // must stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    // zip_file_add takes the source over only when it succeeds; after a failure it must be freed
    // here.
    if (s && zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(s);
  }
  // A failed zip_close leaves the archive open, so it still has to be discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
  } else if (zip_source_open(target) == 0) {
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    if (size > 0) {
      out.resize(size_t(size));
      // A short read empties the result, which the caller treats as a failed build, so no
      // truncated archive gets saved.
      if (zip_source_read(target, out.data(), zip_uint64_t(size)) != size) out.clear();
    }
    zip_source_close(target);
  }
  zip_source_free(target);
  zip_error_fini(&error);
  return out;
}

int32_t ZipSave_OnWritten(HTTP_REQ_CONTEXT* request, void* user, int32_t* mapIndex) {
  *mapIndex = -1;
  auto* zip = static_cast<TGZipFile*>(user);
  if (BufferAsync_GetStatus(request) != kBufferAsync_Done) {
    g_pDebugConsole->Output("Couldn't write file: %s\n", zip->m_outputPath.c_str());
    zip->m_status = -1;
  }
  PostEvent(zip->m_requestId, zip->m_status);
  zip->EndSave(0);
  return 0;
}

int32_t ZipSave_OnFileLoaded(HTTP_REQ_CONTEXT* request, void* user, int32_t* mapIndex) {
  *mapIndex = -1;
  auto* zip = static_cast<TGZipFile*>(user);
  const BufferFileEntry* entry = BufferAsync_GetEntries(request);
  if (BufferAsync_GetStatus(request) != kBufferAsync_Done || !entry || !BufferManager_Get(entry->buffer)) {
    g_pDebugConsole->Output("Couldn't load file: %s to add to zip: %s\n", entry ? entry->fileName : "<unknown>",
                            zip->m_outputPath.c_str());
    zip->m_status = -1;
  }
  // fetch_sub returns the value before the subtraction. With three loads pending the callbacks see
  // 3, 2 and 1, and the one that sees 1 goes on to build the archive.
  if (zip->m_pendingLoads.fetch_sub(1) != 1) return 0;
  // The last load: any failure ends the save here.
  if (zip->m_status != 0) {
    zip->EndSave(-1);
    return 0;
  }
  // The worker gets copies of names and bytes and never sees the object, so no script or collector
  // activity can disturb it. `built` is shared by both lambdas and carries the result back to the
  // main thread.
  auto files = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  for (const ZipEntry& e : zip->m_entries) {
    IBuffer* b = BufferManager_Get(e.buffer);
    if (!b) continue;
    files->emplace_back(e.name, std::string(reinterpret_cast<const char*>(b->GetData()), size_t(b->GetUsedSize())));
  }
  zip->DeleteEntryBuffers();
  auto built = std::make_shared<std::string>();
  new WorkerStep([files, built] { *built = BuildArchive(*files); },
                 [zip, built] {
                   // An empty string is how BuildArchive reports failure. No file is written then,
                   // and EndSave posts the -1 event.
                   if (built->empty()) {
                     g_pDebugConsole->Output("Couldn't finish creation of zip: %s\n", zip->m_outputPath.c_str());
                     zip->EndSave(-1);
                     return;
                   }
                   const int32_t buffer = BufferManager_CreateFromMemory(built->data(), int32_t(built->size()), false,
                                                                         eBuffer_Fast, 1);
                   const int32_t id = buffer < 0 ? -1
                                                 : BufferManager_SaveAsync(buffer, zip->m_outputPath.c_str(), 0, -1,
                                                                           ZipSave_OnWritten, zip, false, "");
                   if (buffer >= 0) BufferManager_Delete(buffer);
                   // Without a started write, ZipSave_OnWritten will not be called, so the save
                   // has to be ended here; otherwise m_saving and the collector root would stay
                   // set for good.
                   if (id < 0) {
                     g_pDebugConsole->Output("Unable to start job to write zip file %s\n", zip->m_outputPath.c_str());
                     zip->EndSave(-1);
                   }
                 });
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry names and the synchronous extraction

bool Zip_IsSafeEntryName(const char* name) {
  if (!name || !name[0]) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  const char* part = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      // Compares whole components, so "a/../b" and "a\\.." are refused while "..a" or "a..b" pass.
      if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
      // The end of the string is tested after the component check, so that the last component is
      // checked as well.
      if (*p == '\0') break;
      part = p + 1;
    }
  }
  return true;
}

bool Zip_ExtractFromMemory(const void* data, size_t size, const std::string& folder,
                           std::vector<ZipExtractedFile>* files, int32_t* taken) {
  zip_error_t error;
  zip_error_init(&error);
  // The source reads `data` in place, so the caller's memory has to stay valid until zip_discard
  // below.
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!archive) {
    if (source) zip_source_free(source);
    return false;
  }
  const int32_t n = ExtractAll(archive, size, folder, files);
  if (taken) *taken = n;
  // Nothing was changed, so the archive is discarded rather than closed. This also frees the
  // source.
  zip_discard(archive);
  return true;
}

void Zip_SetExtractLimit(uint64_t bytes) { s_extractLimit.store(bytes ? bytes : kDefaultExtractLimit); }

int32_t Unzip_ExtractFiles(const char* archivePath, const char* folder) {
  int error = 0;
  // An empty folder is treated like an archive that doesn't open, because entry paths would
  // otherwise begin with "/".
  zip_t* archive = folder && folder[0] ? zip_open(archivePath, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    g_pDebugConsole->Output("Unable to open %s for decompression\n", archivePath);
    return 0;
  }
  struct stat st {};
  // The file's size sets how much its entries may inflate to. If stat fails, the allowance is
  // computed for 0 bytes.
  const uint64_t archiveBytes = ::stat(archivePath, &st) == 0 ? uint64_t(st.st_size) : 0;
  std::vector<ExtractedFile> files;
  int32_t taken = ExtractAll(archive, archiveBytes, folder, &files);
  zip_discard(archive);
  for (const ExtractedFile& f : files) {
    if (!LoadSave_WriteSaveFile(f.path.c_str(), f.bytes.data(), int(f.bytes.size()))) {
      g_pDebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
      // Only files that reached the disk count: of 5 entries taken, one failed write leaves 4.
      --taken;
    }
  }
  return taken;
}

// ---------------------------------------------------------------------------
// The built-ins

void F_ZipUnzip(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const std::string archive = ResolveArchive(Arg_GetString(args, 0));
  const std::string folder = ResolveFolder(Arg_GetString(args, 1));
  RValue_SetReal(result, Unzip_ExtractFiles(archive.c_str(), folder.c_str()));
}

void F_ZipUnzipAsync(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // Set first so that the early returns below all report -1.
  RValue_SetReal(result, -1.0);
  if (BufferManager_IsGroupOpen()) {
    Runtime_Error("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    return;
  }
  auto* unzip = new UnzipRequest;
  unzip->archivePath = ResolveArchive(Arg_GetString(args, 0));
  unzip->folder = ResolveFolder(Arg_GetString(args, 1));
  // Unzip_OnArchiveLoaded deletes this buffer once it has copied the bytes; this function deletes
  // it only when the load did not start.
  const int32_t buffer = BufferManager_CreateBuffer(0, eBuffer_Grow, 1);
  const int32_t id = buffer < 0 ? -1
                                : BufferManager_LoadAsync(buffer, unzip->archivePath.c_str(), 0, -1,
                                                          Unzip_OnArchiveLoaded, unzip, false, "");
  if (id < 0) {
    if (buffer >= 0) BufferManager_Delete(buffer);
    // No callback will come for a load that did not start, so the request is still owned here.
    delete unzip;
    return;
  }
  unzip->id = id;
  RValue_SetReal(result, id);
}

void F_ZipCreate(BUILTIN_PARAMS) {
  int32_t level = 0;
  if (argc > 0) {
    level = Arg_GetInt32(args, 0);
    if (level < 0 || level > 9) {
      g_pDebugConsole->Output(
          "zip_create() - compression level must be between 0 and 9 but specified value was %d - reverting to "
          "default\n",
          level);
      level = 0;
    }
  }
  auto* zip = new TGZipFile;
  zip->m_level = level;
  RValue_InitObject(result, zip);
}

void F_ZipAddFile(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1.0);
  if (argc < 3) {
    Runtime_Error("zip_add_file() - wrong number of arguments passed to function");
    return;
  }
  TGZipFile* zip = ZipArg(args, 0);
  if (!zip) {
    Runtime_Error("zip_add_file() - first argument should be zip file object");
    return;
  }
  if (RValue_GetKind(&args[1]) != VALUE_STRING) {
    Runtime_Error("zip_add_file() - second argument should be path to destination location in zip file");
    return;
  }
  if (RValue_GetKind(&args[2]) != VALUE_STRING) {
    Runtime_Error("zip_add_file() - third argument should be path to source file");
    return;
  }
  // A save in progress walks m_entries and finds its loaded buffers there, so the list must not
  // change until EndSave.
  if (zip->m_saving.load()) {
    Runtime_Error("zip_add_file() - can't add new file as specified zip file is currently being saved");
    return;
  }
  ZipEntry e;
  e.name = RValue_GetCString(&args[1]) ? RValue_GetCString(&args[1]) : "";
  e.source = RValue_GetCString(&args[2]) ? RValue_GetCString(&args[2]) : "";
  e.extra = argc > 3 ? Arg_GetInt32(args, 3) : 0;
  zip->m_entries.push_back(std::move(e));
  RValue_SetReal(result, 0.0);
}

void F_ZipSave(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1.0);
  if (BufferManager_IsGroupOpen()) {
    Runtime_Error("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    return;
  }
  if (argc != 2) {
    Runtime_Error("zip_save() - wrong number of arguments passed to function");
    return;
  }
  TGZipFile* zip = ZipArg(args, 0);
  if (!zip) {
    Runtime_Error("zip_save() - first argument should be zip file object");
    return;
  }
  if (RValue_GetKind(&args[1]) != VALUE_STRING) {
    Runtime_Error("zip_save() - second argument should be output path");
    return;
  }
  if (zip->m_saving.load()) {
    Runtime_Error("zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
    return;
  }
  zip->m_status = 0;
  zip->m_requestId = -1;
  // Rooted before the first load starts: the script may drop its last reference while callbacks
  // still hold the pointer. EndSave, or the failure path below, removes the root.
  GC_AddToRoot(zip);
  zip->m_outputPath = RValue_GetCString(&args[1]) ? RValue_GetCString(&args[1]) : "";
  zip->m_saving.store(true);
  zip->DeleteEntryBuffers();
  // Every load is counted before the first can finish.
  zip->m_pendingLoads.store(int32_t(zip->m_entries.size()));
  for (ZipEntry& e : zip->m_entries) {
    e.buffer = BufferManager_CreateBuffer(0, eBuffer_Grow, 1);
    const int32_t id = e.buffer < 0 ? -1
                                    : BufferManager_LoadAsync(e.buffer, e.source.c_str(), 0, -1, ZipSave_OnFileLoaded,
                                                              zip, false, "");
    if (id < 0) {
      zip->m_pendingLoads.fetch_sub(1);
      if (e.buffer >= 0) BufferManager_Delete(e.buffer);
      e.buffer = -1;
    } else if (zip->m_requestId < 0) {
      // The first load that starts names the whole request.
      zip->m_requestId = id;
    }
  }
  // No load started, which is also the case for an archive without entries. No callback will come,
  // so the state set above is undone here and the result stays -1.
  if (zip->m_requestId < 0) {
    zip->m_saving.store(false);
    GC_RemoveFromRoot(zip);
    return;
  }
  RValue_SetReal(result, zip->m_requestId);
}
