// The buffer table and the buffer built-ins.
//
// Scripts and most subsystems hold an index into one global table of
// buffers; scripts see it as a reference of type "buffer" (0x8000001).
// Slots are reused lowest first; the table grows to 32 slots, then doubles,
// and its slots never move, so lookups (BufferManager_Get) take no lock even
// while a worker thread grows the table.
//
// Locks: "Buffer_Alloc" guards reserving, clearing and releasing slots;
// "g_pBufferMutex" is held by the main loop around each frame pass and by
// native extensions' buffer access (no built-in takes it).
//
// A buffer in use by an asynchronous job carries a reference
// (BufferManager_AddRef). While it has one it is never freed: buffer_delete
// refuses it, and BufferManager_Delete / BufferManager_FreeAll take it out of
// the table and leave the freeing to the job's last BufferManager_Release.
#pragma once

#include <cstdint>

#include "Buffer/IBuffer.h"

class Mutex;

// Reference type code of buffer handles.
constexpr int32_t REFTYPE_BUFFER = 0x8000001;

extern Mutex* g_pBufferMutex;
// The frame's buffer lock (g_pBufferMutex); null until the built-ins are
// registered.
Mutex* Buffer_GetFrameMutex();

// Reserves the lowest free slot (growing the table when there is none); the
// slot holds a placeholder until BufferManager_StoreBuffer. -1 when the table
// cannot grow.
int32_t BufferManager_AllocSlot();
// Puts a buffer into a reserved slot (null clears the reservation).
void BufferManager_StoreBuffer(int32_t index, IBuffer* buffer);
// A new buffer in a free slot: kinds 0, 1, 2, 4 as Buffer_Standard, 3 as
// Buffer_Fast. Another kind is reported and gives -1.
int32_t BufferManager_CreateBuffer(int32_t size, int32_t kind, int32_t alignment);
// A table buffer holding the data with used size = size. A fast buffer gets a
// copy (its position at the end; the caller keeps data); every other kind
// wraps the data itself and owns it when `owns` is set.
int32_t BufferManager_CreateFromMemory(void* data, int32_t size, bool owns, int32_t kind, int32_t alignment);
// BufferManager_CreateBuffer(size, fixed, 1) for a buffer rewritten whole
// many times (video_draw's frame): from 2 MiB on, its bytes start on a block
// of whole 2 MiB pages that the system is asked to back with large pages,
// which spares the processor most of the page-table walks of each pass.
int32_t BufferManager_CreateLargePageBuffer(int32_t size);
// The buffer of an index, or null (outside the table, empty or reserved).
IBuffer* BufferManager_Get(int32_t index);
// The number of slots.
int32_t BufferManager_GetTableLength();
// Takes the buffer out of its slot and frees it (once no job holds it).
void BufferManager_Delete(int32_t index);
// BufferManager_Delete of every slot (shutdown, game change).
void BufferManager_FreeAll();
// IBuffer::Write / IBuffer::WriteBlock(1, ...) on a table buffer; "Illegal
// Buffer Index %d" and -1 for an index without one.
int32_t BufferManager_Write(int32_t index, int32_t type, RValue* value);
int32_t BufferManager_WriteRaw(int32_t index, const void* data, int32_t size);
// Live buffers; *lastIndex = the highest index with one (or -1), *tableLength
// the number of slots.
int32_t BufferManager_CountUsed(int32_t* lastIndex, int32_t* tableLength);

// A job's hold on a buffer: the buffer stays allocated until the matching
// release, even when it is deleted from the table meanwhile.
void BufferManager_AddRef(IBuffer* buffer);
// Drops a hold; frees the buffer when it was deleted and this was the last.
void BufferManager_Release(IBuffer* buffer);

// Creates the two locks and registers the buffer built-ins.
void Buffer_RegisterFunctions();
