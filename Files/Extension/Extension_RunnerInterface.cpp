// The runner interface table for native extension libraries. Almost every
// slot forwards to an engine operation; the few with work of their own (the
// buffer copies, the struct member names, the checked Base64) are here.
#include "Extension/Extension_RunnerInterface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFile_Loaded.h"
#include "Extension/Extension_Main.h"
#include "Graphics/Graphics_Window.h"
#include "Mutex/Mutex.h"
#include "Network/Network_Main.h"
#include "Script/Script_Main.h"
#include "Sprite/Sprite_Runtime.h"
#include "Support/Support_Base64.h"
#include "Support/Support_Data_Structures.h"
#include "Timing/Timing.h"

// ===========================================================================
// Posted events

namespace {

// Payload of a record that carries an event and performs no request. The two post functions below
// allocate it with new, PostedEventDone reads it, and PostedEventCleanup deletes it.
struct PostedEvent {
  int32_t map;
  int32_t kind;
};

// Reports the stored map through mapIndex and returns the event kind. It leaves the payload alone,
// because freeing it is the job of PostedEventCleanup.
int32_t PostedEventDone(HTTP_REQ_CONTEXT*, void* payload, int32_t* mapIndex) {
  const auto* e = static_cast<const PostedEvent*>(payload);
  *mapIndex = e->map;
  return e->kind;
}

// The pointer is cleared after the delete, so running the cleanup again on the same record deletes
// null, which does nothing.
void PostedEventCleanup(HTTP_REQ_CONTEXT* record) {
  delete static_cast<PostedEvent*>(record->m_pPayload);
  record->m_pPayload = nullptr;
}

}  // namespace

// Queues an event with no transfer behind it: the record has no URL and goes straight to the
// finished state, since no download will ever complete it.
void AsyncEvent_PostMap(int32_t map, int32_t eventKind) {
  auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, PostedEventDone, PostedEventCleanup,
                                      new PostedEvent{map, eventKind}, true);
  // Set last, when the callbacks and the payload are already in place for whoever finds the record
  // finished.
  record->m_state = kAsyncState_Finished;
}

// The buffer rides along in the record's tag for the event's owner; the map
// is what async_load names.
void AsyncEvent_PostMapBuffer(int32_t map, int32_t buffer, int32_t eventKind) {
  auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, PostedEventDone, PostedEventCleanup,
                                      new PostedEvent{map, eventKind}, true);
  // No bytes were received here; the field carries the buffer index. It is written before the
  // state changes, so a record seen as finished already has it.
  record->m_bytesReceived = buffer;
  record->m_state = kAsyncState_Finished;
}

namespace {

// ===========================================================================
// Slots

void PrintDebug(const char* format, ...) {
  // The text is cut to 1023 characters and the terminator; PrintOutput has no such limit.
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Printed through "%s" so that a percent sign in the finished text is not read as a format
  // again.
  g_pDebugConsole->Output("%s", text);
}

// Formats twice: the first pass only measures, the second writes into a block of exactly that
// length plus the terminator, so long texts come out whole.
void PrintOutput(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  // Measuring uses up an argument list, so it runs on a copy and leaves ap fresh for the second
  // pass.
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative length means the format could not be processed. Nothing is printed then, but ap is
  // still closed below.
  if (n >= 0) {
    auto* block = static_cast<char*>(Mem_Alloc(static_cast<size_t>(n) + 1));
    std::vsnprintf(block, static_cast<size_t>(n) + 1, format, ap);
    g_pOutputConsole->Output("%s", block);
    Mem_Free(block);
  }
  va_end(ap);
}

void ShowMessage(const char* text) { ShowMessageBox(text ? text : ""); }

// The message is built in a stack buffer, cut to 1023 characters, and the argument list is closed
// before the error is raised. Nothing is left to release, whether or not Runtime_Error returns.
void RaiseError(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  Runtime_Error("%s", text);
}

// The argument readers take the whole argument array and a position counted from zero, while the
// Value functions further down take a single value.
bool ArgBool(RValue* a, int i) { return Arg_GetBool(a, i); }
float ArgFloat(RValue* a, int i) { return Arg_GetFloat(a, i); }
double ArgReal(RValue* a, int i) { return Arg_GetReal(a, i); }
int32_t ArgInt32(RValue* a, int i) { return Arg_GetInt32(a, i); }
uint32_t ArgUInt32(RValue* a, int i) { return Arg_GetUInt32(a, i); }
int64_t ArgInt64(RValue* a, int i) { return Arg_GetInt64(a, i); }
void* ArgPointer(RValue* a, int i) { return Arg_GetPointer(a, i); }
int64_t ArgPtrOrNumber(RValue* a, int i) { return Arg_GetPtrOrNumber(a, i); }
const char* ArgText(RValue* a, int i) { return Arg_GetString(a, i); }

bool ValueBool(RValue* v) { return RValue_ToBool(v); }
// A value that is already a real is read directly; the other kinds go through the conversion.
double ValueReal(RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }
int64_t ValuePointer(RValue* v) { return reinterpret_cast<int64_t>(RValue_ToPointer(v)); }
int64_t ValueInt64(RValue* v) { return RValue_ToInt64(v); }
int32_t ValueInt32(RValue* v) { return RValue_ToInt32(v); }
int32_t ValueHash(RValue* v) { return RValue_Hash32(v); }

// The cast does not adjust the pointer, so this relies on the TGObjectBase part lying at the very
// start of CInstance. ArrayGet relies on the same.
void ArraySet(RValue* array, RValue* source, CInstance* self, int i) {
  Array_SetElement(array, source, reinterpret_cast<TGObjectBase*>(self), i);
}
bool ArrayGet(RValue* result, RValue* value, CInstance* self, int i, bool forWrite, bool grow) {
  return Array_GetElement(result, value, reinterpret_cast<TGObjectBase*>(self), i, forWrite, grow);
}

// The old content of the destination is released first. The destination must therefore hold an
// initialised value, not raw memory, and must not be the source itself, which would be gone before
// it is copied.
void ValueCopy(RValue* destination, RValue* source) {
  RValue_FreeChecked(destination);
  RValue_InitCopy(destination, source);
}
int32_t ValueKind(RValue* v) { return static_cast<int32_t>(RValue_GetKind(v)); }
// After the release the value is made undefined and its payload and flags are zeroed, so nothing
// of the old content can be reached through it and it can be filled again.
void ValueFree(RValue* v) {
  RValue_FreeChecked(v);
  RValue_InitUndefined(v);
  v->v64 = 0;
  v->flags = 0;
}
void ValueSetText(RValue* v, const char* text) { RValue_SetString(v, text); }
// A negative count is treated as zero: n = -3 asks for an array of no elements. As in ValueCopy, v
// must already be initialised because its old content is released.
void ValueMakeRealArray(RValue* v, int n, const double* numbers) {
  RValue_FreeChecked(v);
  Array_CreateFromReals(v, n > 0 ? n : 0, numbers);
}

int32_t ScriptFindId(const char* name) { return Script_FindId(name); }
bool FunctionFind(const char* name, int32_t* index) { return Function_Find(name, index); }

void HttpGet(const char* url, TGRequestDone done, TGRequestCleanup cleanup, void* payload) {
  Http_StartGet(url, done, cleanup, payload);
}
void HttpPost(const char* url, const char* body, TGRequestDone done, TGRequestCleanup cleanup, void* payload) {
  Http_StartPost(url, body, done, cleanup, payload);
}
// Extensions get the shared cookie store.
void HttpRequest(const char* url, const char* method, const char* headers, const void* body, TGRequestDone done,
                 TGRequestCleanup cleanup, void* payload, int bodyLength) {
  Http_StartRequest(url, method, headers, body, done, cleanup, payload, bodyLength, false);
}
// A sprite download an extension started with the payload SpriteForDownload
// gave: the bytes become the sprite's frames.
int32_t ImageDownloadDone(HTTP_REQ_CONTEXT* record, void* payload, int32_t* map) {
  *map = -1;
  // The map is already -1 at this point, so a missing record or payload answers 0 and names no
  // map.
  if (!record || !payload) return 0;
  // Here m_bytesReceived really is the length of m_pData, unlike in a record posted by
  // AsyncEvent_PostMapBuffer.
  return Sprite_OnURLLoaded(record->m_pUrl, record->m_httpStatus, record->m_pData, record->m_bytesReceived,
                            static_cast<const int32_t*>(payload), map);
}
// Releases the payload as an array of int32_t, so it fits the payload of SpriteForDownload and
// not, for example, a single object made with plain new.
void ImageDownloadCleanup(HTTP_REQ_CONTEXT* record) {
  if (!record) return;
  delete[] static_cast<int32_t*>(record->m_pPayload);
  record->m_pPayload = nullptr;
}
// A new empty sprite and the payload (its index, frames, origin and flags)
// for ImageDownloadDone.
void* SpriteForDownload(int32_t* sprite, float xOrigin, float yOrigin, int32_t count, int32_t flags) {
  // The origins lose their fraction toward zero: 7.9 becomes 7 and -0.5 becomes 0.
  return Sprite_AddForExtension(sprite, int32_t(xOrigin), int32_t(yOrigin), count, flags);
}

int64_t ClockMicroseconds() { return Clock_GetMicroseconds(); }
void SleepMicroseconds(int64_t us, bool precise) { Clock_SleepMicroseconds(us, precise); }

// The library sees the lock only as an untyped handle and owns it until it passes it to
// LockDestroy, which restores the type for the delete.
void* LockCreate(const char* name) { return new Mutex(name); }
void LockDestroy(void* lock) { delete static_cast<Mutex*>(lock); }
// A null handle answers false without locking anything, and LockLeave ignores null in the same
// way.
bool LockEnter(void* lock) { return lock && static_cast<Mutex*>(lock)->Lock(); }
void LockLeave(void* lock) {
  if (lock) static_cast<Mutex*>(lock)->Unlock();
}

// Gives the library its own copy of the used bytes, to be released with the table's MemFree. An
// empty buffer still answers true, with null data and size 0; false means that no such buffer
// exists, and then both outputs are left untouched.
bool BufferCopyOut(int32_t index, void** data, int32_t* size) {
  // Held until the return, so that the size read below still fits the data when it is copied, as
  // long as other users of the buffer take this mutex too.
  MutexGuard guard(g_pBufferMutex);
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) return false;
  const int32_t used = buffer->GetUsedSize();
  if (used > 0) {
    void* block = Mem_Alloc(static_cast<size_t>(used));
    std::memcpy(block, buffer->GetData(), static_cast<size_t>(used));
    *data = block;
    *size = used;
  } else {
    *data = nullptr;
    *size = 0;
  }
  return true;
}

// Writes library memory into the buffer at offset while holding the buffer mutex. Answers -1 when
// the index names no buffer, otherwise the result of the copy itself.
int32_t BufferCopyIn(int32_t index, int32_t offset, const void* source, int32_t size, bool grow, bool wrap) {
  MutexGuard guard(g_pBufferMutex);
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) return -1;
  return IBuffer_CopyFromMemory(buffer, source, size, 0, size, offset, grow, wrap, false);
}

volatile bool s_idleFlag = false;  // never set: a library reads false

void MapPutList(int32_t map, const char* key, int32_t list) { DsMap_AddListIndex(map, key, list); }
bool BundleHas(const char* name) { return LoadSave_BundleFileExists(name); }
// A negative size is turned into 0 before the conversion, because as a size_t it would become a
// huge capacity. The resolver's 0 for success becomes true; SavePath works the same way.
bool BundlePath(char* out, int size, const char* name) {
  return LoadSave_ResolveBundlePath(out, static_cast<size_t>(size > 0 ? size : 0), name) == 0;
}
bool SaveHas(const char* name) { return LoadSave_SaveFileExists(name); }
bool SavePath(char* out, int size, const char* name) {
  return LoadSave_ResolveSavePath(out, static_cast<size_t>(size > 0 ? size : 0), name) == 0;
}

// Encodes only when the destination has room for four characters per started group of three bytes,
// plus four more. For length 10 there are (10 + 2) / 3 = 4 groups, so size 20 passes (20 / 4 - 1 =
// 4) and size 19 fails (4 - 1 = 3). The test for size < 4 comes first because the unsigned
// subtraction would otherwise wrap around.
bool Base64EncodeChecked(const void* source, size_t length, char* destination, size_t size) {
  if (size < 4 || size / 4 - 1 < (length + 2) / 3) return false;
  base64_encode(source, static_cast<int32_t>(length), destination, static_cast<int32_t>(size));
  return true;
}

// Adds the directory only when the list does not cover it yet, so repeated requests do not add it
// again. The list is passed by address because adding may change its head.
void AllowDirectory(FileSandboxEntry** list, const char* path) {
  if (!FileSandbox_HasDirectory(*list, path)) FileSandbox_AddPath(list, path, true);
}
// Asks whether the file is allowed by the list in whatever way, and adds an entry of its own only
// when it is not.
void AllowFile(FileSandboxEntry** list, const char* path) {
  if (!FileSandbox_IsAllowed(*list, path)) FileSandbox_AddPath(list, path, false);
}
void BundleAllowDirectory(const char* p) { AllowDirectory(&FileSandbox_BundleList, p); }
void BundleAllowFile(const char* p) { AllowFile(&FileSandbox_BundleList, p); }
void SaveAllowDirectory(const char* p) { AllowDirectory(&FileSandbox_SaveList, p); }
void SaveAllowFile(const char* p) { AllowFile(&FileSandbox_SaveList, p); }
bool BundleCovers(const char* p) { return FileSandbox_HasDirectory(FileSandbox_BundleList, p); }
bool SaveAllows(const char* p) { return FileSandbox_IsAllowed(FileSandbox_SaveList, p); }
// Adds without first asking whether the path is covered, unlike the Allow functions above; dir
// chooses between a directory and a file entry.
void BundleListAdd(const char* p, bool dir) { FileSandbox_AddPath(&FileSandbox_BundleList, p, dir); }

const char* ValueKindName(RValue* v) { return RValue_KindName(v); }

void MapPutBool(int32_t map, const char* key, bool value) {
  DsMutexGuard lock;
  DsMap_AddBool(map, key, value);
}
// Does nothing for a null key or an unknown map. The lock is taken before the lookup, so
// MapDestroy, which takes the same lock, cannot remove the map between the check and the addition.
void MapPutValue(int32_t map, const char* key, RValue* value) {
  if (!key) return;
  DsMutexGuard lock;
  if (!DsMap_Get(map)) return;
  DsMap_AddValueLocked(map, key, value);
}
void MapDestroy(int32_t map) {
  DsMutexGuard lock;
  DsMap_Destroy(map);
}

// The struct functions below reach their object through this. When it gives null, the setters do
// nothing and raise no error.
TGObjectBase* StructOf(RValue* v) { return v ? RValue_GetObject(v) : nullptr; }
// Releases the old content before building the new struct, so v must be an initialised value.
void StructMake(RValue* v) {
  RValue_FreeChecked(v);
  RValue_InitStruct(v);
  Struct_InitObject(v);
}
void StructSetBool(RValue* s, const char* k, bool x) {
  if (TGObjectBase* o = StructOf(s)) o->SetPropBool(k, x, 0);
}
void StructSetReal(RValue* s, const char* k, double x) {
  if (TGObjectBase* o = StructOf(s)) o->SetPropReal(k, x, 0);
}
void StructSetInt(RValue* s, const char* k, int32_t x) {
  if (TGObjectBase* o = StructOf(s)) o->SetPropInt(k, x, 0);
}
void StructSetValue(RValue* s, const char* k, RValue* x) {
  if (TGObjectBase* o = StructOf(s)) o->SetProp(k, x, 0);
}
void StructSetText(RValue* s, const char* k, const char* x) {
  if (TGObjectBase* o = StructOf(s)) o->SetPropString(k, x, 0);
}
void StructSetInt64(RValue* s, const char* k, int64_t x) {
  if (TGObjectBase* o = StructOf(s)) o->SetPropInt64(k, x, 0);
}
// Null when the value gives no object; otherwise the answer of the lookup by name.
RValue* StructFindMember(RValue* s, const char* k) {
  TGObjectBase* o = StructOf(s);
  return o ? o->FindVarByName(k) : nullptr;
}

// On entry count holds the capacity of names, on return the number written; the result is the
// total number of members. With 5 members and a capacity of 3, three names are written, count
// becomes 3 and the result is 5. A null count or null names writes no names and still gives the
// total, so a caller can ask for the size first.
int32_t StructMemberNames(RValue* s, const char** names, int32_t* count) {
  const int32_t capacity = count ? *count : 0;
  int32_t written = 0;
  TGObjectBase* o = StructOf(s);
  PropertyMap* map = o ? o->m_pPropertyMap : nullptr;
  int32_t members = 0;
  if (map) {
    map->ForEach([&](PropertyMap::Entry& entry) {
      // Counted before the capacity test, so members that do not fit are still part of the total.
      ++members;
      if (written < capacity && names) names[written++] = Variable_GetName(entry.key);
    });
  }
  if (count) *count = written;
  return members;
}

// Returns the address of the argument itself, not a copy. Any other kind raises an error that
// names the running built-in and counts positions from one, so i = 0 is reported as argument 1.
RValue* ArgStruct(RValue* args, int i) {
  if (RValue_GetKind(&args[i]) == VALUE_OBJECT) return &args[i];
  // The pointer may be null, in which case the message uses a general name.
  const char* name = g_pCurrentBuiltin ? g_pCurrentBuiltin->name : "Unknown Function";
  Runtime_Error("%s argument %d incorrect type (%s) expecting a struct (object)", name, i + 1,
                RValue_KindName(&args[i]));
  // Callers get null if the error call comes back.
  return nullptr;
}

// The mask is bit 16 counted from zero: flags of 0x18000 answer true, 0x8000 false.
bool HeaderBit16() { return (g_GameHeader.infoFlags & 0x10000u) != 0; }
int32_t ArrayLength(RValue* v) { return Array_LengthOf(v); }

// This and BufferData take the object that the BufferObject slot hands out, not an index, and
// accept null.
int32_t BufferPosition(IBuffer* b) { return b ? b->GetPosition() : 0; }
// Gives the buffer's own storage, not a copy as BufferCopyOut does, so the library must not free
// it.
void* BufferData(IBuffer* b) { return b ? b->GetData() : nullptr; }

}  // namespace

// Fills the table a library calls through. A slot's place is set by the TGRunnerInterface
// declaration, not by the order of these assignments, and compiled libraries depend on that place
// and on each slot's signature.
void RunnerInterface_Fill(TGRunnerInterface* t) {
  // Clears the table first, so a slot that is not assigned below reads as null instead of leftover
  // memory.
  std::memset(t, 0, sizeof *t);
  t->PrintDebug = PrintDebug;
  t->PrintOutput = PrintOutput;
  t->ShowMessageBox = ShowMessage;
  t->RaiseError = RaiseError;
  // The same allocator serves BufferCopyOut, which is why a library can release those blocks
  // through MemFree.
  t->MemAlloc = Mem_Alloc;
  t->MemRealloc = Mem_Realloc;
  t->MemFree = Mem_Free;
  t->DuplicateText = String_Duplicate;
  t->ArgBool = ArgBool;
  t->ArgFloat = ArgFloat;
  t->ArgReal = ArgReal;
  t->ArgInt32 = ArgInt32;
  t->ArgUInt32 = ArgUInt32;
  t->ArgInt64 = ArgInt64;
  t->ArgPointer = ArgPointer;
  t->ArgPointerOrNumber = ArgPtrOrNumber;
  t->ArgText = ArgText;
  t->ValueBool = ValueBool;
  t->ValueReal = ValueReal;
  t->ValuePointer = ValuePointer;
  t->ValueInt64 = ValueInt64;
  t->ValueInt32 = ValueInt32;
  t->ValueHash = ValueHash;
  t->ArraySetElement = ArraySet;
  t->ArrayGetElement = ArrayGet;
  t->ValueCopy = ValueCopy;
  t->ValueKind = ValueKind;
  t->ValueFree = ValueFree;
  t->ValueSetText = ValueSetText;
  t->ValueMakeRealArray = ValueMakeRealArray;
  t->ScriptFindId = ScriptFindId;
  // Keeps its place in the table, so the slots after it do not move.
  t->Reserved31 = nullptr;
  t->FunctionFind = FunctionFind;
  t->HttpGet = HttpGet;
  t->HttpPost = HttpPost;
  t->HttpRequest = HttpRequest;
  // These two are handed out as pointers for the library to pass back to an HTTP slot, together
  // with the payload from SpriteForDownload.
  t->ImageDownloadDone = ImageDownloadDone;
  t->ImageDownloadCleanup = ImageDownloadCleanup;
  t->SpriteForDownload = SpriteForDownload;
  t->ClockMicroseconds = ClockMicroseconds;
  t->SleepMicroseconds = SleepMicroseconds;
  t->LockCreate = LockCreate;
  t->LockDestroy = LockDestroy;
  t->LockEnter = LockEnter;
  t->LockLeave = LockLeave;
  t->PostAsyncMap = AsyncEvent_PostMap;
  t->PostAsyncMapBuffer = AsyncEvent_PostMapBuffer;
  t->MapCreateWith = DsMap_CreateWithValues;
  t->MapPutReal = DsMap_AddRealLocked;
  t->MapPutText = DsMap_AddStringLocked;
  t->MapPutInt64 = DsMap_AddInt64Locked;
  t->BufferCopyOut = BufferCopyOut;
  t->BufferCopyIn = BufferCopyIn;
  t->BufferCreate = BufferManager_CreateBuffer;
  // The library gets the address, not the value, and can read it at any time; the flag has static
  // storage, so the address stays valid.
  t->IdleFlag = &s_idleFlag;
  // Also an address, so the library works on the runner's own counter and not on a copy.
  t->RequestIdCounter = &g_AsyncRequestIdCounter;
  t->ListCreate = DsList_Create;
  t->MapPutList = MapPutList;
  t->ListPushMap = DsList_AddMapLocked;
  t->MapClear = DsMap_ClearLocked;
  t->ListClear = DsList_ClearLocked;
  t->BundleHasFile = BundleHas;
  t->BundleFilePath = BundlePath;
  t->SaveHasFile = SaveHas;
  t->SaveFilePath = SavePath;
  t->Base64EncodeChecked = Base64EncodeChecked;
  t->ListPushInt64 = DsList_AddInt64;
  t->BundleAllowDirectory = BundleAllowDirectory;
  t->BundleAllowFile = BundleAllowFile;
  t->SaveAllowDirectory = SaveAllowDirectory;
  t->SaveAllowFile = SaveAllowFile;
  t->ValueKindName = ValueKindName;
  t->MapPutBool = MapPutBool;
  t->MapPutValue = MapPutValue;
  t->MapDestroy = MapDestroy;
  t->StructMake = StructMake;
  t->StructSetBool = StructSetBool;
  t->StructSetReal = StructSetReal;
  t->StructSetInt = StructSetInt;
  t->StructSetValue = StructSetValue;
  t->StructSetText = StructSetText;
  t->BundleListCoversDirectory = BundleCovers;
  t->SaveListAllows = SaveAllows;
  t->BundleListAdd = BundleListAdd;
  t->DirectoryExists = File_DirectoryExists;
  t->BufferObject = BufferManager_Get;
  t->BufferPosition = BufferPosition;
  t->BufferData = BufferData;
  t->SavePrefix = GetSavePrePend;
  // Shares its function with StructSetInt, so both slots behave alike.
  t->StructSetInt32 = StructSetInt;
  t->StructSetInt64 = StructSetInt64;
  t->StructFindMember = StructFindMember;
  t->StructMemberNames = StructMemberNames;
  t->ArgStruct = ArgStruct;
  t->OptionValue = Extension_GetOptionValueByName;
  t->OptionText = Extension_GetOptionText;
  t->OptionReal = Extension_GetOptionReal;
  t->HeaderBit16 = HeaderBit16;
  t->ArrayLength = ArrayLength;
  t->PackageVersionText = Extension_GetVersionText;
}
