// The buffer table and the buffer built-ins.
#include "Buffer/Buffer_Manager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>
#include <utility>

#include <sys/mman.h>

#include "Base/Base_Console.h"
#include "Base/Base_EngineServices.h"
#include "Buffer/Buffer_Async.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Draw/Draw_VertexBuffer.h"
#include "MemoryManager/MemoryManager.h"
#include "Mutex/Mutex.h"

// Keeps buffer objects in a global table addressed by index and exposes them to scripts as
// built-in functions. Creating one reserves a slot under the allocation lock, builds the object
// with the lock released, then stores it in the slot; lookups only do atomic loads. Removal and
// the job hold counts share that same lock, which decides whether the deleter or the last holder
// frees the object. The built-ins turn script arguments into a buffer, report bad ones, and pass
// the work to the buffer's own methods. Buffer_RegisterFunctions has to run first, since it
// creates the frame mutex and the CRC table and publishes the names.
Mutex* g_pBufferMutex = nullptr;

Mutex* Buffer_GetFrameMutex() { return g_pBufferMutex; }

// ---------------------------------------------------------------------------
// The table: chunks of slots that never move once made. Chunk 0 holds slots
// 0 .. 31 and chunk k >= 1 the slots from 16 << k (32, 64, 128, ...), so the
// table's length goes 32, 64, 128, ... as each chunk is added.

namespace {

// SlotAt and GrowTable have this 32 built into their shifts (>> 5, and 16 << chunk as half of it
// doubled), so a different first size means changing those too.
constexpr int32_t kFirstChunkSlots = 32;
constexpr int kMaxChunks = 26;  // up to 2^30 slots

using Slot = std::atomic<IBuffer*>;

// Each entry goes from null to its array once and is not replaced afterwards, which is why a
// slot's address can be used without a lock.
std::atomic<Slot*> g_chunks[kMaxChunks];
// Counts only slots whose chunk is already in g_chunks; an index below it can be passed to SlotAt.
std::atomic<int32_t> g_tableLength{0};

// What a reserved slot holds until its buffer is stored; never dereferenced.
char g_placeholderTag;
// The address of a private static object can equal neither null nor a real buffer, so one pointer
// value tells free, reserved and filled slots apart.
IBuffer* const kPlaceholder = reinterpret_cast<IBuffer*>(&g_placeholderTag);

// A function-local static is built on the first call, and C++ makes that construction thread-safe,
// so the lock exists whenever someone asks for it.
Mutex& AllocMutex() {
  static Mutex mutex("Buffer_Alloc");
  return mutex;
}

// The index must already be known to lie below g_tableLength; there is no check here, and the
// chunk of a larger index may still be null.
Slot* SlotAt(int32_t index) {
  int chunk = 0;
  int32_t offset = index;
  if (index >= kFirstChunkSlots) {
    // Index 100 gives 100 >> 5 = 3, whose bit width is 2, so it lies in chunk 2 at offset 100 - 64
    // = 36. Index 32 gives chunk 1, offset 0.
    chunk = std::bit_width(uint32_t(index) >> 5);
    offset = index - (16 << chunk);
  }
  return g_chunks[chunk].load(std::memory_order_acquire) + offset;
}

// With the alloc lock held: one more chunk. False when the table is full.
bool GrowTable() {
  const int32_t length = g_tableLength.load(std::memory_order_relaxed);
  // The current length is also the first index of the next chunk, so the same shift finds it:
  // length 64 gives 64 >> 5 = 2, bit width 2, hence chunk 2 with 16 << 2 = 64 slots and a new
  // length of 128.
  const int chunk = length == 0 ? 0 : std::bit_width(uint32_t(length) >> 5);
  if (chunk >= kMaxChunks) return false;
  const int32_t slots = chunk == 0 ? kFirstChunkSlots : (16 << chunk);
  // The trailing parentheses value-initialize the array, so each new slot starts null, which means
  // free.
  g_chunks[chunk].store(new Slot[size_t(slots)](), std::memory_order_release);
  // Stored after the chunk pointer and with release order: a reader that sees the new length
  // through an acquire load also sees the chunk behind it. Swapping the two stores would let a
  // lookup follow a null chunk.
  g_tableLength.store(length + slots, std::memory_order_release);
  return true;
}

// Takes the buffer out of its slot. It is freed here unless a job still
// holds it (then the last release frees it). Returns the holds it had.
int32_t RemoveFromTable(int32_t index, bool onlyWhenUnused) {
  IBuffer* buffer = nullptr;
  int32_t holds = 0;
  {
    // The hold count is read and the slot cleared under one lock, the one AddRef and Release take,
    // so no hold can appear or vanish between the test and the removal.
    MutexGuard lock(&AllocMutex());
    if (index < 0 || index >= g_tableLength.load(std::memory_order_acquire)) return 0;
    Slot* slot = SlotAt(index);
    buffer = slot->load(std::memory_order_acquire);
    // A reserved slot is left alone, because the thread that reserved it is still going to store
    // its buffer there.
    if (!buffer || buffer == kPlaceholder) return 0;
    holds = buffer->m_RefCount.load(std::memory_order_acquire);
    // The refusing mode changes nothing: the buffer stays in the table and the caller gets the
    // number of holds to report.
    if (holds > 0 && onlyWhenUnused) return holds;
    slot->store(nullptr, std::memory_order_release);
    if (holds > 0) {
      // Set under the lock so that the final BufferManager_Release sees it and does the freeing;
      // from here on the table no longer leads to the buffer.
      buffer->m_DeletePending = true;
      return holds;
    }
  }
  // Runs after the lock is released, so the destructor does not hold up other threads' slot work.
  // The slot is already null, so no new lookup can find the object.
  delete buffer;
  return 0;
}

}  // namespace

int32_t BufferManager_AllocSlot() {
  MutexGuard lock(&AllocMutex());
  const int32_t length = g_tableLength.load(std::memory_order_acquire);
  // A linear scan from 0 gives the lowest free index, so handles of deleted buffers are soon
  // reused and an old index may come to name a different buffer.
  for (int32_t i = 0; i < length; ++i) {
    Slot* slot = SlotAt(i);
    if (!slot->load(std::memory_order_acquire)) {
      // Marking the slot before the lock is dropped keeps a second caller from being given the
      // same index while the first is still building its buffer.
      slot->store(kPlaceholder, std::memory_order_release);
      return i;
    }
  }
  if (!GrowTable()) return -1;
  // The old length is the first slot of the chunk just added, and so is free: a full table of 32
  // slots grows to 64 and returns 32.
  SlotAt(length)->store(kPlaceholder, std::memory_order_release);
  return length;
}

// Takes no lock, relying on the caller having reserved the slot. Whatever the slot held is
// overwritten, not freed.
void BufferManager_StoreBuffer(int32_t index, IBuffer* buffer) {
  if (index < 0 || index >= g_tableLength.load(std::memory_order_acquire)) return;
  // The release store pairs with the acquire load in BufferManager_Get, so a thread that finds the
  // pointer also sees the finished object.
  SlotAt(index)->store(buffer, std::memory_order_release);
}

// Takes no hold: the pointer is good only until the buffer is deleted. Work that outlasts the call
// needs BufferManager_AddRef.
IBuffer* BufferManager_Get(int32_t index) {
  if (index < 0 || index >= g_tableLength.load(std::memory_order_acquire)) return nullptr;
  IBuffer* buffer = SlotAt(index)->load(std::memory_order_acquire);
  return buffer == kPlaceholder ? nullptr : buffer;
}

int32_t BufferManager_GetTableLength() { return g_tableLength.load(std::memory_order_acquire); }

namespace {

// A new, empty buffer object of a kind; null for an unknown kind.
IBuffer* NewBuffer(int32_t size, int32_t kind, int32_t alignment) {
  switch (kind) {
    case eBuffer_Fixed:
    case eBuffer_Grow:
    case eBuffer_Wrap:
    case eBuffer_VBuffer: return new Buffer_Standard(size, kind, alignment);
    case eBuffer_Fast: return new Buffer_Fast(size, kind, alignment);
    default: return nullptr;
  }
}

// Stores a buffer made outside the table in a free slot; its index, or -1
// (and the buffer freed) when the table is full.
int32_t AdoptBuffer(IBuffer* buffer) {
  // The index is taken only after the buffer is complete, so the slot is merely reserved for the
  // moment between these two calls.
  const int32_t index = BufferManager_AllocSlot();
  if (index < 0) {
    delete buffer;
    return -1;
  }
  BufferManager_StoreBuffer(index, buffer);
  return index;
}

}  // namespace

int32_t BufferManager_CreateBuffer(int32_t size, int32_t kind, int32_t alignment) {
  // The slot is reserved before the buffer is built, so a full table is found out before any
  // memory is allocated for the data.
  const int32_t index = BufferManager_AllocSlot();
  if (index < 0) return -1;
  IBuffer* buffer = nullptr;
  try {
    buffer = NewBuffer(size, kind, alignment);
  } catch (...) {
    // Without this a failed allocation would leave the placeholder behind and the slot would be
    // lost for good.
    BufferManager_StoreBuffer(index, nullptr);
    throw;
  }
  // For an unknown kind this stores null, which gives the reservation back before the error is
  // reported.
  BufferManager_StoreBuffer(index, buffer);
  if (!buffer) {
    Runtime_Error(
        "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
    return -1;
  }
  return index;
}

int32_t BufferManager_CreateFromMemory(void* data, int32_t size, bool owns, int32_t kind, int32_t alignment) {
  IBuffer* buffer = nullptr;
  // A fast buffer is made at full size and filled by an ordinary block write, so data still
  // belongs to the caller afterwards; SetFromBlock depends on this.
  if (kind == eBuffer_Fast) {
    buffer = new Buffer_Fast(size, kind, alignment);
    buffer->WriteBlock(eBuffer_U8, data, size);
  } else {
    buffer = new Buffer_Standard(data, size, kind, alignment, owns);
  }
  // An alignment that is already a power of two is kept as it is (512 would
  // otherwise round to 1).
  if (alignment >= 1 && alignment <= 512 && std::has_single_bit(uint32_t(alignment))) buffer->m_Alignment = alignment;
  // The memory handed in counts as fully written, whichever of the two branches built the buffer.
  buffer->m_UsedSize = buffer->m_Size;
  return AdoptBuffer(buffer);
}

int32_t BufferManager_CreateLargePageBuffer(int32_t size) {
  constexpr size_t kLargePage = size_t{2} << 20;
  // Below one large page there is nothing to gain. The upper limit keeps the rounding below from
  // passing the 32-bit range.
  if (size < int32_t(kLargePage) || size > INT32_MAX - int32_t(kLargePage)) {
    return BufferManager_CreateBuffer(size, eBuffer_Fixed, 1);
  }
  // Rounds up to whole 2 MiB pages: 3,000,000 bytes become 4,194,304. The buffer itself is still
  // given the size asked for.
  const size_t rounded = (size_t(size) + kLargePage - 1) & ~(kLargePage - 1);
  void* block = MemoryManager_AllocAligned(rounded, kLargePage, __FILE__, __LINE__, false);
  if (!block) return BufferManager_CreateBuffer(size, eBuffer_Fixed, 1);
  // Asked before the first touch, so that the pages come large from their
  // first fault; refused or not, the block works the same.
  madvise(block, rounded, MADV_HUGEPAGE);
  // Clears just the bytes the buffer will expose; the rounded-up tail is not touched.
  std::memset(block, 0, size_t(size));
  const int32_t index = BufferManager_CreateFromMemory(block, size, true, eBuffer_Fixed, 1);
  if (index >= 0) BufferManager_Get(index)->m_UsedSize = 0;  // nothing written yet, as a new buffer
  return index;
}

void BufferManager_Delete(int32_t index) { RemoveFromTable(index, false); }

void BufferManager_FreeAll() {
  const int32_t length = BufferManager_GetTableLength();
  // The length is read once, so slots added by another thread during the loop are not visited.
  // Buffers held by jobs leave the table here but live until their last release.
  for (int32_t i = 0; i < length; ++i) RemoveFromTable(i, false);
}

int32_t BufferManager_Write(int32_t index, int32_t type, RValue* value) {
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) {
    Runtime_Error("Illegal Buffer Index %d", index);
    return -1;
  }
  return buffer->Write(type, value);
}

int32_t BufferManager_WriteRaw(int32_t index, const void* data, int32_t size) {
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) {
    Runtime_Error("Illegal Buffer Index %d", index);
    return -1;
  }
  return buffer->WriteBlock(eBuffer_U8, data, size);
}

int32_t BufferManager_CountUsed(int32_t* lastIndex, int32_t* tableLength) {
  const int32_t length = BufferManager_GetTableLength();
  int32_t count = 0;
  int32_t last = -1;
  for (int32_t i = 0; i < length; ++i) {
    // Reserved slots read as null and are not counted. With buffers in slots 0 and 5 of a 32-slot
    // table the answers are 2, last index 5 and length 32.
    if (BufferManager_Get(i)) {
      ++count;
      last = i;
    }
  }
  if (lastIndex) *lastIndex = last;
  if (tableLength) *tableLength = length;
  return count;
}

void BufferManager_AddRef(IBuffer* buffer) {
  if (!buffer) return;
  // The count is atomic, yet the lock is still needed: it keeps RemoveFromTable from reading zero
  // holds and freeing the buffer while one is being added.
  MutexGuard lock(&AllocMutex());
  buffer->m_RefCount.fetch_add(1, std::memory_order_acq_rel);
}

void BufferManager_Release(IBuffer* buffer) {
  if (!buffer) return;
  {
    MutexGuard lock(&AllocMutex());
    // fetch_sub gives the count before the subtraction, so 1 means this was the last hold. With
    // two holds on a deleted buffer the first release sees 2 and leaves; the second sees 1 and
    // goes on to free it.
    if (buffer->m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1 || !buffer->m_DeletePending) return;
  }
  // No lock is needed any more: the slot was cleared when the deletion was marked, and the last
  // hold is gone.
  delete buffer;
}

// ---------------------------------------------------------------------------
// Text values read from a buffer.

int64_t ReadTextAt(const IBuffer* b, int64_t offset, RValue* result) {
  static constexpr uint8_t kNoText[1] = {0};
  // An offset at or past the end gives no room and so an empty text. The offset must not be
  // negative, as only the upper end is tested here.
  const int64_t room = b->m_Size - offset;
  const uint8_t* start = room > 0 ? b->m_pData + offset : kNoText;
  const void* nul = room > 0 ? std::memchr(start, 0, size_t(room)) : nullptr;
  // Text without a terminator ends with the buffer. From offset 4 of a 10-byte buffer, "ab" and a
  // NUL give 2, while six bytes without a NUL give 6. The NUL is not part of the length.
  const int64_t length = nul ? static_cast<const uint8_t*>(nul) - start : std::max<int64_t>(room, 0);
  Builtin_SetText(result, reinterpret_cast<const char*>(start), length);
  return length;
}

// ---------------------------------------------------------------------------
// Built-ins.

namespace {

constexpr int32_t REFTYPE_VERTEX_BUFFER = 0x8000002;
constexpr int32_t REFTYPE_SURFACE = 0x8000004;

void SetHandle(RValue* result, int32_t index) {
  // The result may already hold a value, such as the -1 set in advance; it is released before the
  // fields are overwritten.
  RValue_Free(result);
  result->flags = 0;
  RValue_InitRef(result, REFTYPE_BUFFER, index);
}

// The handle of a new table buffer, or -1.
void SetHandleOrFail(RValue* result, int32_t index) {
  if (index >= 0) {
    SetHandle(result, index);
  } else {
    RValue_SetReal(result, -1.0);
  }
}

// An empty grow buffer filled by `fill` goes into the table and the result
// becomes its handle; when fill fails the buffer is freed and the result is
// -1. Whether fill succeeded.
template <typename Fill>
bool SetNewFilledBuffer(RValue* result, Fill fill) {
  RValue_SetReal(result, -1.0);
  // Filled while still outside the table, so a failed load or decode takes no slot and no script
  // can see a half-filled buffer.
  IBuffer* buffer = new Buffer_Standard();
  if (!fill(buffer)) {
    delete buffer;
    return false;
  }
  SetHandleOrFail(result, AdoptBuffer(buffer));
  return true;
}

// Buffer argument i, or null after reporting `missing` (format with the
// index).
IBuffer* ArgBuffer(const RValue* args, int32_t i, const char* missing = "Illegal Buffer Index %d",
                   int32_t* indexOut = nullptr) {
  const int32_t index =
      Arg_GetRefInRange(args, i, REFTYPE_BUFFER, BufferManager_GetTableLength(), nullptr, false, false);
  // Handed out before the lookup, so the caller has the index even when it names no buffer.
  if (indexOut) *indexOut = index;
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) Runtime_Error(missing, index);
  return buffer;
}

// The index a value names for the quiet queries, or -1 for values that are
// not numbers, strings, int32, int64, booleans or buffer references.
int32_t QuietBufferIndex(const RValue* v) {
  // Reports nothing for a value it cannot use; the -1 makes BufferManager_Get return null, so the
  // queries can answer "no such buffer" without stopping the script.
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_TruncToInt32(v->val);
    case VALUE_INT32: return v->v32;
    // Tested before narrowing: 4294967296 cut to 32 bits would become 0 and wrongly name the
    // buffer in slot 0.
    case VALUE_INT64: return v->v64 >= INT32_MIN && v->v64 <= INT32_MAX ? int32_t(v->v64) : -1;
    case VALUE_REF: return RValue_RefType(v) == REFTYPE_BUFFER ? RValue_RefIndex(v) : -1;
    case VALUE_STRING: {
      double x = 0.0;
      return String_ParseNumber(RValue_GetCString(v), &x) ? Double_TruncToInt32(x) : -1;
    }
    default: return -1;
  }
}

}  // namespace

// A buffer argument for the buffer methods bound with F_Call: null (after
// "Illegal Buffer Index") when it names no buffer.
template <>
IBuffer* BuiltinArgConvert::Read<IBuffer*>(RValue* args, int32_t, int32_t i) {
  return ArgBuffer(args, i);
}

namespace {

// Buffer methods as built-ins (F_Call): the buffer argument 0 names, then
// the method's parameters; nothing is called when the buffer does not exist,
// and the method's own answer is not the built-in's result.
template <auto Method>
constexpr TBuiltinFunction F_BufferCall = F_Call<Method, BuiltinArgConvert, BuiltinResult::Ignore>;

void F_BufferCreate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // Set first so that each refusal below can simply return and the script still gets -1.
  RValue_SetReal(result, -1.0);
  const int32_t size = Arg_GetInt32(args, 0);
  const int32_t kind = Arg_GetInt32(args, 1);
  const int32_t alignment = Arg_GetInt32(args, 2);
  if (size < 0) {
    Runtime_Error("buffer_create: Illegal size %d", size);
    return;
  }
  if (size > kBuffer_MaxSize) {
    Runtime_Error("buffer_create: a buffer of %d bytes needs more memory than a buffer may take", size);
    return;
  }
  if (alignment < 1 || alignment > 1024) {
    Runtime_Error("buffer_create: Illegal alignment size %d", alignment);
    return;
  }
  const int32_t index = BufferManager_CreateBuffer(size, kind, alignment);
  // The kind is not checked here; BufferManager_CreateBuffer reports an unknown one, and the -1
  // from above stands.
  if (index >= 0) SetHandle(result, index);
}

// A size past what a buffer may take is refused before anything is
// allocated; a negative one leaves the buffer as it is.
void F_BufferResize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const int32_t size = Arg_GetInt32(args, 1);
  if (size > kBuffer_MaxSize) {
    Runtime_Error("buffer_resize: a buffer of %d bytes needs more memory than a buffer may take", size);
    return;
  }
  buffer->Resize(size);
}

void F_BufferDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t index =
      Arg_GetRefInRange(args, 0, REFTYPE_BUFFER, BufferManager_GetTableLength(), nullptr, false, false);
  // Unlike BufferManager_Delete this refuses a buffer that jobs hold. An index without a buffer
  // gives 0 holds and so passes silently.
  const int32_t holds = RemoveFromTable(index, true);
  if (holds > 0) Runtime_Error("Cannot delete buffer, it's in use by %d others", holds);
}

void F_BufferWrite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, -1.0);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const int32_t type = Arg_GetInt32(args, 1);
  RValue_SetReal(result, buffer->Write(type, &args[2]));
}

void F_BufferRead(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, 0.0);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const int32_t type = Arg_GetInt32(args, 1);
  const int32_t status = buffer->Read(type, result);
  // Both tests matter: a stored -3.0 read successfully comes with a status that is not negative
  // and must reach the script unchanged. Other negative statuses leave the result as Read set it.
  if (status < 0 && RValue_GetKind(result) == VALUE_REAL && result->val == -3.0) {
    RValue_SetReal(result, 0.0);
    Runtime_Error("Attempting to read from outside the buffer, returning 0");
  }
}

void F_BufferPeek(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const int32_t offset = Arg_GetInt32(args, 1);
  const int32_t type = Arg_GetInt32(args, 2);
  buffer->Peek(offset, type, result);
}

void F_BufferSeek(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, -1.0);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const int32_t base = Arg_GetInt32(args, 1);
  const int32_t offset = Arg_GetInt32(args, 2);
  RValue_SetReal(result, buffer->Seek(base, offset));
}

// buffer_save answers 0 when the file was written and -1 when it was not.
void F_BufferSave(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, -1.0);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  if (buffer->Save(Arg_GetString(args, 1), 0, -1)) RValue_SetReal(result, 0.0);
}

void F_BufferLoad(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* name = Arg_GetString(args, 0);
  // A failure is written to the console and answered with -1; it does not raise a script error.
  if (!SetNewFilledBuffer(result, [name](IBuffer* b) { return b->Load(name, 0, -1, 0); }))
    g_pDebugConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
}

void F_BufferLoadExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const char* name = Arg_GetString(args, 1);
  buffer->Load(name, 0, -1, Arg_GetInt32(args, 2));
}

void F_BufferCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  RValue_SetReal(result, 0.0);
  int32_t sourceIndex = -1;
  int32_t destIndex = -1;
  IBuffer* source = ArgBuffer(args, 0, "Illegal Source Buffer Index %d", &sourceIndex);
  if (!source) return;
  IBuffer* dest = ArgBuffer(args, 3, "Illegal Destination Buffer Index %d", &destIndex);
  if (!dest) return;
  // Compared by index as resolved by ArgBuffer, so a plain number and a reference to the same
  // buffer are recognized as the same.
  if (sourceIndex == destIndex) {
    Runtime_Error("Source and Destination buffers can't be the same");
    return;
  }
  const int32_t sourceOffset = Arg_GetInt32(args, 1);
  const int32_t size = Arg_GetInt32(args, 2);
  const int32_t destOffset = Arg_GetInt32(args, 4);
  source->Copy(sourceOffset, size, dest, destOffset);
}

// A byte offset of a stride copy inside a buffer: wrapped into it for a wrap
// buffer, else -1 when it lies outside.
inline int64_t StrideByte(const IBuffer* b, int64_t at) {
  // For a wrap buffer of 10 bytes, 12 becomes 2 and -3 becomes 7; adding the size before the
  // second remainder fixes the negative remainder C++ gives. The size must not be 0, which the
  // caller ensures.
  if (at >= 0 && at < b->m_Size) return at;
  if (b->m_Type != eBuffer_Wrap) return -1;
  return (at % b->m_Size + b->m_Size) % b->m_Size;
}

void F_BufferCopyStride(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  RValue_SetReal(result, 0.0);
  const int32_t sourceIndex = Arg_GetInt32(args, 0);
  // The offsets are 64-bit so that count times stride, both full 32-bit values, cannot overflow
  // when added to them.
  int64_t sourceOffset = Arg_GetInt32(args, 1);
  const int32_t size = Arg_GetInt32(args, 2);
  const int32_t sourceStride = Arg_GetInt32(args, 3);
  const int32_t count = Arg_GetInt32(args, 4);
  const int32_t destIndex = Arg_GetInt32(args, 5);
  int64_t destOffset = Arg_GetInt32(args, 6);
  const int32_t destStride = Arg_GetInt32(args, 7);
  IBuffer* source = BufferManager_Get(sourceIndex);
  if (!source) {
    Runtime_Error("Illegal Source Buffer Index %d", sourceIndex);
    return;
  }
  // A negative offset counts back from the end, whatever the buffer's kind: -4 in a 100-byte
  // buffer means 96.
  if (sourceOffset < 0 && source->m_Size > 0)
    sourceOffset = (sourceOffset % source->m_Size + source->m_Size) % source->m_Size;
  if (size < 0) {
    Runtime_Error("Size cannot be a negative number");
    return;
  }
  if (count < 0) {
    Runtime_Error("Count cannot be a negative number");
    return;
  }
  IBuffer* dest = BufferManager_Get(destIndex);
  if (!dest) {
    Runtime_Error("Illegal Destination Buffer Index %d", destIndex);
    return;
  }
  if (destIndex == sourceIndex) {
    Runtime_Error("Source and Destination buffers can't be the same");
    return;
  }
  // Comes after the handle checks, so bad buffers are reported even when there is nothing to copy.
  if (size == 0 || count == 0) return;
  // Must precede the growth below, since a negative offset is relative to the size the destination
  // has now.
  if (destOffset < 0 && dest->m_Size > 0) destOffset = (destOffset % dest->m_Size + dest->m_Size) % dest->m_Size;
  if (dest->m_Type == eBuffer_Grow) {
    // The furthest block is the last one for a positive stride and the first for a negative one.
    // Offset 10, 4 blocks of 4 bytes and stride 8 need 10 + 24 + 4 = 38 bytes; with stride -8 only
    // 14.
    const int64_t needed = std::max(destOffset, destOffset + int64_t(count - 1) * destStride) + size;
    if (needed > dest->m_Size && needed <= INT32_MAX) dest->Resize(int32_t(needed));
  }
  // Wrapping takes a remainder by the size, so an empty buffer has to be turned away before the
  // loop.
  if (source->m_Size == 0 || dest->m_Size == 0) return;
  for (int64_t i = 0; i < count; ++i) {
    for (int64_t j = 0; j < size; ++j) {
      const int64_t s = StrideByte(source, sourceOffset + i * sourceStride + j);
      const int64_t d = StrideByte(dest, destOffset + i * destStride + j);
      // The first byte outside either buffer ends the whole copy, not just its block; bytes
      // already copied stay.
      if (s < 0 || d < 0) return;
      dest->m_pData[d] = source->m_pData[s];
      // The used size only rises here, to one past the highest byte written, and is kept current
      // even if the copy stops early.
      if (d + 1 > dest->m_UsedSize) dest->m_UsedSize = int32_t(d + 1);
    }
  }
}

void F_BufferExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetBool(result, BufferManager_Get(QuietBufferIndex(&args[0])) != nullptr);
}

void F_BufferGetType(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  IBuffer* buffer = BufferManager_Get(QuietBufferIndex(&args[0]));
  RValue_SetReal(result, buffer ? buffer->m_Type : -1);
}

void F_BufferGetAlignment(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  IBuffer* buffer = BufferManager_Get(QuietBufferIndex(&args[0]));
  RValue_SetReal(result, buffer ? buffer->m_Alignment : -1);
}

void F_BufferFill(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const int32_t offset = Arg_GetInt32(args, 1);
  const int32_t type = Arg_GetInt32(args, 2);
  const int32_t size = Arg_GetInt32(args, 4);
  // The script order is offset, type, value, size, while Fill takes the size second and the value
  // fourth.
  buffer->Fill(offset, size, type, &args[3], -1, true);
}

void F_BufferGetSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1.0);
  if (IBuffer* buffer = ArgBuffer(args, 0)) RValue_SetReal(result, buffer->m_Size);
}

void F_BufferTell(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1.0);
  if (IBuffer* buffer = ArgBuffer(args, 0)) RValue_SetReal(result, buffer->m_Position);
}

// The digest built-ins: buffer, offset, size.
template <void (IBuffer::*Digest)(RValue*, int32_t, int32_t)>
void F_BufferDigest(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // Base64Encode is bound through this template as well, because it has the same parameters as the
  // digests; each method writes its own result.
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const int32_t offset = Arg_GetInt32(args, 1);
  const int32_t size = Arg_GetInt32(args, 2);
  (buffer->*Digest)(result, offset, size);
}

void F_BufferBase64Decode(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* text = Arg_GetString(args, 0);
  SetNewFilledBuffer(result, [text](IBuffer* b) { return b->Base64Decode(text, 0, -1); });
}

void F_BufferBase64DecodeExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const char* text = Arg_GetString(args, 1);
  buffer->Base64Decode(text, Arg_GetInt32(args, 2), -1);
}

void F_BufferSizeof(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Buffer_SizeOfType(Arg_GetInt32(args, 0)));
}

void F_BufferGetAddress(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  // The fields below are set directly, so the old value must be released first. The pointer
  // carries no hold on the buffer and does not keep it alive.
  RValue_Free(result);
  result->ptr = buffer->m_pData;
  result->flags = 0;
  result->kind = VALUE_PTR;
}

// The surface argument i, or -1 after "surface does not exist %d".
int32_t ArgSurface(const RValue* args, int32_t i) {
  const int32_t surface = Arg_GetRefValidated(args, i, REFTYPE_SURFACE, nullptr, true, false);
  if (Run_Services().Surface_Exists(surface)) return surface;
  Runtime_Error("surface does not exist %d", surface);
  return -1;
}

void F_BufferGetSurface(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const int32_t surface = ArgSurface(args, 1);
  if (surface < 0) return;
  // GetSurface is given no offset, so the position is moved to it beforehand; SetSurface below
  // takes its offset as an argument instead.
  buffer->Seek(eBufferSeek_Start, Arg_GetInt32(args, 2));
  buffer->GetSurface(surface);
}

void F_BufferSetSurface(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const int32_t surface = ArgSurface(args, 1);
  if (surface < 0) return;
  buffer->SetSurface(surface, Arg_GetInt32(args, 2));
}

void F_BufferSetUsedSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  IBuffer* buffer = ArgBuffer(args, 0);
  if (!buffer) return;
  const int32_t size = Arg_GetInt32(args, 1);
  if (size < 0) {
    Runtime_Error("Illegal size passed to buffer_set_used_size %d", size);
    return;
  }
  // Can raise the used size but not lower it, and stops at the buffer's size. With 50 used of 100
  // bytes, asking for 20 leaves 50, 80 gives 80 and 200 gives 100.
  buffer->m_UsedSize = std::min(std::max(buffer->m_UsedSize, size), buffer->m_Size);
}

// The vertex buffer and format behind argument 0 of the vertex-buffer
// built-ins, checked in the built-ins' order. Null after a report.
struct VertexSource {
  VertexBufferRecord* buffer;
  // Bytes per vertex, filled in by CheckVertexRange from the format; not valid before that.
  int32_t vertexSize;
  int32_t start;
  // Vertices to copy; CheckVertexRange cuts it down to what the vertex buffer holds from start on.
  int32_t count;
};

// Messages of the checks that vertex-buffer copies share; each takes the
// built-in's name except where the text is whole.
struct VertexMessages {
  const char* name;
  const char* missing;
  const char* frozen;
  const char* empty;
};

// First of two steps: it fills in only the buffer pointer. The caller then sets start and count
// and calls CheckVertexRange, which completes the rest, so argument errors are reported in a fixed
// order.
bool ReadVertexSource(const RValue* args, const VertexMessages& m, VertexSource* out) {
  const int32_t index = Arg_GetRefValidated(args, 0, REFTYPE_VERTEX_BUFFER, nullptr, true, false);
  out->buffer = Run_Services().VertexBuffer_Get(index);
  if (!out->buffer) {
    Runtime_Error(m.missing, m.name);
    return false;
  }
  if (out->buffer->m_Frozen) {
    Runtime_Error(m.frozen, m.name);
    return false;
  }
  // A vertex buffer without a format is reported with the same message as one without vertices.
  if (out->buffer->m_VertexCount <= 0 || out->buffer->m_FormatId == -1) {
    Runtime_Error(m.empty, m.name);
    return false;
  }
  return true;
}

// The range checks and format lookup after the built-in's own arguments.
bool CheckVertexRange(const char* name, VertexSource* src, bool ranged) {
  // An unranged copy starts at 0 and takes the whole vertex count, which ReadVertexSource has
  // already found to be above zero.
  if (ranged) {
    if (src->count <= 0) {
      Runtime_Error("%s: Specified number of verts invalid.", name);
      return false;
    }
    if (src->start < 0 || src->start >= src->buffer->m_VertexCount) {
      Runtime_Error("%s: Specified start vertex out of range.", name);
      return false;
    }
  }
  const VertexFormatRecord* format = VertexFormat_Find(src->buffer->m_FormatId);
  if (!format || format->m_ByteSize <= 0) {
    Runtime_Error("%s: vertex format is invalid.", name);
    return false;
  }
  src->vertexSize = format->m_ByteSize;
  // Asking for too many vertices is not an error: start 90 and count 100 in a buffer of 120 copies
  // 30.
  src->count = std::min(src->count, src->buffer->m_VertexCount - src->start);
  // Computed in 64 bits and refused above INT32_MAX. As start and count both lie within the vertex
  // count, the callers' 32-bit products with the vertex size then cannot overflow.
  const int64_t total = int64_t(src->vertexSize) * src->buffer->m_VertexCount;
  if (total > INT32_MAX) {
    Runtime_Error("%s: vertex format is invalid.", name);
    return false;
  }
  return true;
}

void CreateFromVertexBuffer(RValue* result, RValue* args, bool ranged) {
  const char* name = ranged ? "buffer_create_from_vertex_buffer_ext" : "buffer_create_from_vertex_buffer";
  RValue_SetReal(result, -1.0);
  VertexSource src{};
  if (!ReadVertexSource(args,
                        {name, "%s: Specified vertex buffer doesn't exist.",
                         "%s: Can't create buffer from frozen vertex buffer.",
                         "%s: Can't create buffer from empty vertex buffer."},
                        &src))
    return;
  const int32_t kind = Arg_GetInt32(args, 1);
  const int32_t alignment = Arg_GetInt32(args, 2);
  if (alignment < 1 || alignment > 1024) {
    Runtime_Error("%s: Illegal alignment size", name);
    return;
  }
  src.start = ranged ? Arg_GetInt32(args, 3) : 0;
  src.count = ranged ? Arg_GetInt32(args, 4) : src.buffer->m_VertexCount;
  if (!CheckVertexRange(name, &src, ranged)) return;
  const int32_t bytes = src.vertexSize * src.count;
  const int32_t index = BufferManager_CreateBuffer(bytes, kind, alignment);
  // A failed creation gives -1, for which the lookup returns null, so this one test covers a full
  // table and an unknown kind.
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) {
    Runtime_Error("%s: Error occurred created buffer", name);
    return;
  }
  SetHandle(result, index);
  // The source size passed is that of the whole vertex buffer, with the start given separately in
  // bytes. The new buffer was requested at exactly the length copied, so writing begins at 0.
  IBuffer_CopyFromMemory(buffer, src.buffer->m_pData, src.vertexSize * src.buffer->m_VertexCount,
                         src.start * src.vertexSize, bytes, 0, false, false, false);
}

void F_BufferCreateFromVertexBuffer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  CreateFromVertexBuffer(result, args, false);
}

void F_BufferCreateFromVertexBufferExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  CreateFromVertexBuffer(result, args, true);
}

void F_BufferCopyFromVertexBuffer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const char* name = "buffer_copy_from_vertex_buffer";
  VertexSource src{};
  if (!ReadVertexSource(args,
                        {name, "%s: Illegal Vertex Buffer Index", "%s: Can't copy from frozen vertex buffer.",
                         "%s: Can't copy from empty vertex buffer."},
                        &src))
    return;
  src.start = Arg_GetInt32(args, 1);
  src.count = Arg_GetInt32(args, 2);
  if (!CheckVertexRange(name, &src, true)) return;
  // The destination is looked up after the vertex checks, so with several bad arguments the vertex
  // error is the one reported.
  IBuffer* dest = ArgBuffer(args, 3, "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
  if (!dest) return;
  IBuffer_CopyFromMemory(dest, src.buffer->m_pData, src.vertexSize * src.buffer->m_VertexCount,
                         src.start * src.vertexSize, src.count * src.vertexSize, Arg_GetInt32(args, 4),
                         dest->m_Type == eBuffer_Grow || dest->m_Size == 0, dest->m_Type == eBuffer_Wrap, false);
}

// A table buffer of the source's kind and alignment holding a block from
// Compress or Decompress; -1 for no block.
void SetFromBlock(RValue* result, const IBuffer* source, uint8_t* block, int32_t n) {
  // Takes over the block in every case. Here it is freed and the script gets -1, also when there
  // is a block but its length is 0.
  if (!block || n <= 0) {
    MemoryManager_Free(block);
    RValue_SetReal(result, -1.0);
    return;
  }
  const bool fast = source->m_Type == eBuffer_Fast;
  const int32_t index = BufferManager_CreateFromMemory(block, n, true, source->m_Type, source->m_Alignment);
  // BufferManager_CreateFromMemory copies into a fast buffer, leaving the block to be freed here.
  // The other kinds wrap it and own it, so freeing it for them would pull the data from under the
  // new buffer.
  if (fast) MemoryManager_Free(block);
  SetHandleOrFail(result, index);
}

void F_BufferCompress(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, -1.0);
  IBuffer* buffer = ArgBuffer(args, 0, "Error in buffer_compress(): Illegal Buffer Index");
  if (!buffer) return;
  const int32_t offset = Arg_GetInt32(args, 1);
  const int32_t size = Arg_GetInt32(args, 2);
  int32_t n = 0;
  uint8_t* block = buffer->Compress(offset, size, &n);
  // Passes ownership of the block along, so nothing is freed here; the source is needed only for
  // its kind and alignment.
  SetFromBlock(result, buffer, block, n);
}

void F_BufferDecompress(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1.0);
  IBuffer* buffer = ArgBuffer(args, 0, "Error in buffer_decompress(): Illegal Buffer Index");
  if (!buffer) return;
  int32_t n = 0;
  uint8_t* block = buffer->Decompress(&n);
  SetFromBlock(result, buffer, block, n);
}

}  // namespace

// Each row gives the script name, the function and its argument count, which must agree with
// BUILTIN_ARGS in the function. For F_BufferCall rows it is the method's parameters plus one for
// the buffer: Save takes 3, so buffer_save_ext has 4.
static const BuiltinFunctionEntry kBuiltins[] = {
    {"buffer_create", F_BufferCreate, 3},
    {"buffer_delete", F_BufferDelete, 1},
    {"buffer_write", F_BufferWrite, 3},
    {"buffer_read", F_BufferRead, 2},
    {"buffer_poke", F_BufferCall<&IBuffer::Poke>, 4},
    {"buffer_peek", F_BufferPeek, 3},
    {"buffer_seek", F_BufferSeek, 3},
    {"buffer_save", F_BufferSave, 2},
    {"buffer_save_ext", F_BufferCall<&IBuffer::Save>, 4},
    {"buffer_load", F_BufferLoad, 1},
    {"buffer_load_ext", F_BufferLoadExt, 3},
    {"buffer_load_partial", F_BufferCall<&IBuffer::Load>, 5},
    {"buffer_save_async", F_BufferSaveAsync, 4},
    {"buffer_load_async", F_BufferLoadAsync, 4},
    {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
    {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
    {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
    {"buffer_copy", F_BufferCopy, 5},
    {"buffer_copy_stride", F_BufferCopyStride, 8},
    {"buffer_exists", F_BufferExists, 1},
    {"buffer_get_type", F_BufferGetType, 1},
    {"buffer_get_alignment", F_BufferGetAlignment, 1},
    {"buffer_fill", F_BufferFill, 5},
    {"buffer_get_size", F_BufferGetSize, 1},
    {"buffer_tell", F_BufferTell, 1},
    {"buffer_resize", F_BufferResize, 2},
    {"buffer_md5", F_BufferDigest<&IBuffer::MD5>, 3},
    {"buffer_sha1", F_BufferDigest<&IBuffer::SHA1>, 3},
    {"buffer_crc32", F_BufferDigest<&IBuffer::CRC32>, 3},
    {"buffer_base64_encode", F_BufferDigest<&IBuffer::Base64Encode>, 3},
    {"buffer_base64_decode", F_BufferBase64Decode, 1},
    {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
    {"buffer_sizeof", F_BufferSizeof, 1},
    {"buffer_get_address", F_BufferGetAddress, 1},
    {"buffer_get_surface", F_BufferGetSurface, 3},
    {"buffer_set_surface", F_BufferSetSurface, 3},
    {"buffer_set_used_size", F_BufferSetUsedSize, 2},
    {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
    {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
    {"buffer_compress", F_BufferCompress, 3},
    {"buffer_decompress", F_BufferDecompress, 1},
};

void Buffer_RegisterFunctions() {
  // A repeated call keeps the existing mutex, so pointers already handed out by
  // Buffer_GetFrameMutex stay valid.
  if (!g_pBufferMutex) g_pBufferMutex = new Mutex("g_pBufferMutex");
  // Called only to construct the static lock now instead of at the first allocation.
  AllocMutex();
  // Done before the names are published, so the table is ready by the time a script can call
  // buffer_crc32.
  Hash_InitCRC32Table();
  Function_AddTable(kBuiltins);
}
