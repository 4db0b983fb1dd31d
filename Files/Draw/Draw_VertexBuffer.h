// Vertex buffers: vertices scripts build once in a vertex format of their own
// and draw many times, either copied into the vertex builder's pending batch
// or, once frozen, straight from a static device buffer of their own.
//
// A buffer is created (format -1), built between vertex_begin and vertex_end
// (the format it was ended with stays drawable while it is rebuilt), or filled
// by a copy from a binary buffer or another vertex buffer; freezing moves the
// vertices to the device for good (the CPU bytes go).
//
// Invariant kept by every writer: vertex count x the format's stride never
// exceeds the capacity, so readers of the bytes (submits, copies, the buffer
// built-ins that copy out) stay inside the data.
//
// Sizes are computed in 64 bits; a buffer past 2^31 bytes, or an allocation
// that fails, is refused with a run-time error rather than wrapped.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Renderer/Renderer_VertexFormat.h"

struct GPUVertexBuffer;

struct VertexBufferRecord {
  uint8_t* m_pData = nullptr;      // the CPU bytes (zero-filled growth); null once frozen
  uint32_t m_Capacity = 0;         // bytes allocated (still reported after a freeze)
  uint32_t m_WritePos = 0;         // bytes used: the start of the vertex being written
  uint32_t m_ElementCursor = 0;    // elements of the current vertex written by the unchecked writers
  uint32_t m_ElementsPerVertex = 0;
  uint32_t m_WrittenMask = 0;      // bits of the elements of the current vertex written (checked writers)
  int32_t m_VertexCount = 0;       // complete vertices
  bool m_Frozen = false;           // the vertices live only in the device copy
  int32_t m_BuildingFormat = -1;   // format id given to vertex_begin; -1 when not building
  int32_t m_FormatId = -1;         // format of the data; -1 until ended or copied
  uint32_t m_BuildingStride = 0;   // stride of the building format, kept for the unchecked writers
  GPUVertexBuffer* m_pGPU = nullptr;  // made by a freeze
};

// Type codes of the scripts' typed references.
constexpr int32_t kRefType_VertexBuffer = 0x8000002;
constexpr int32_t kRefType_VertexFormat = 0x8000003;

// The table. Create takes the first empty slot (the table grows to 32, then
// doubles) and gives its index; -1 when the bytes cannot be had.
int32_t VertexBuffer_Create(uint32_t size);
// The table: record pointers by buffer index (null: an empty slot).
extern VertexBufferRecord** g_VertexBuffers;
extern int32_t g_VertexBufferCount;
// The record of an index, or null (outside the table, or an empty slot).
inline VertexBufferRecord* VertexBuffer_Get(int32_t index) {
  return uint32_t(index) < uint32_t(g_VertexBufferCount) ? g_VertexBuffers[index] : nullptr;
}
int32_t VertexBuffer_TableSize();
// Frees the data, the device copy and the record; the slot is reused.
void VertexBuffer_Delete(int32_t index);
// Every buffer (engine shutdown).
void VertexBuffer_FreeAll();
// Releases every device copy (graphics shutdown, device loss); records, data
// and frozen flags stay.
void VertexBuffer_ReleaseDeviceBuffers();

// Sets the capacity to exactly `size` bytes (new bytes zero). False, with the
// record unchanged, when the size is past 2^31 or the allocation fails.
bool VertexBuffer_Resize(VertexBufferRecord* record, uint64_t size);
// Makes room for `bytes` more at the write position, growing by half the
// capacity plus one stride (stride at least `bytes`). False after a run-time
// error when the buffer cannot grow.
bool VertexBuffer_Reserve(VertexBufferRecord* record, uint32_t stride, uint32_t bytes);

// Building.
void VertexBuffer_Begin(VertexBufferRecord* record, const VertexFormatRecord* format);
void VertexBuffer_End(VertexBufferRecord* record);

// The checked element write: the address of the element of `usage` and
// `type` (usage 0: any usage, type alone) in the current vertex, or null
// after a run-time error naming `name`. Marks it written; a completed vertex
// advances the buffer.
uint8_t* VertexBuffer_WriteElement(VertexBufferRecord* record, uint32_t usage, uint32_t type, const char* name);

// Freezes into a static device buffer: 0, or -1 when none could be made.
int32_t VertexBuffer_Freeze(VertexBufferRecord* record);

// Draws `count` vertices (negative: all) from `first`. `texture` is a script
// texture value: -1 none, a texture slot index, or a live page-entry handle.
// Reports the errors of the draw itself (see the built-ins).
void VertexBuffer_Submit(int32_t index, int32_t primitive, int64_t texture, int32_t first, int32_t count);

// Copies. Each leaves the target ended with a format (any building ends).
// The bytes of a binary buffer a copy reads.
struct VertexCopySource {
  const uint8_t* data;
  int32_t size;      // storage the script sees
  int32_t usedSize;  // high-water mark of written bytes
  bool wrap;         // a wrap buffer
  // The binary buffers' copy of a byte range between two plain blocks
  // (Buffer_CopyMemoryRange, Buffer/IBuffer.h), which the ranged fill uses.
  int32_t (*copyRange)(void* dest, int32_t destLength, const void* source, int32_t sourceLength,
                       int32_t sourceOffset, int32_t count, int32_t destOffset, bool destWrap, bool sourceWrap);
};
// Fills a buffer from a binary buffer: all of its used bytes (offset 0 and a
// negative count; a partial vertex stays as bytes) or `count` vertices from
// `offset` (a negative count there: the whole vertices left after it).
// False after a run-time error naming `name` when the size cannot be had.
bool VertexBuffer_FillFromBuffer(VertexBufferRecord* record, const VertexCopySource& source,
                                 const VertexFormatRecord* format, int32_t offset, int32_t count, const char* name);
// Whether byte `offset` of a vertex lies inside an element on a 4-byte step
// from the element's start.
bool VertexFormat_IsElementAligned(const VertexFormatRecord* format, uint32_t offset);
// Copies `bytes` to byte `destOffset` (growing the data to the end when
// needed) and raises the write position and vertex count to cover them.
bool VertexBuffer_CopyIn(VertexBufferRecord* record, const VertexFormatRecord* format, uint32_t destOffset,
                         const uint8_t* bytes, uint32_t count, const char* name);
