// Vertex buffers (see Draw_VertexBuffer.h).
//
// Sections: the table; sizes; building and the checked element write;
// freezing; drawing; copies.
#include "Draw/Draw_VertexBuffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// A vertex buffer's bytes are one block: within what one block a script
// sizes may take, as vertex_create_buffer_ext's size is.
constexpr uint64_t kVBMaxBytes = kMemoryManager_ScriptBlockBound;
constexpr int32_t kVBFirstTableSize = 32;

std::vector<VertexBufferRecord*> s_vertexBuffers;

// The table's storage changed: the inline lookup reads it through these.
void VBPublishTable() {
  g_VertexBuffers = s_vertexBuffers.data();
  g_VertexBufferCount = int32_t(s_vertexBuffers.size());
}

void VBFreeDevice(VertexBufferRecord* record) {
  if (!record->m_pGPU) return;
  record->m_pGPU->Release();
  delete record->m_pGPU;
  record->m_pGPU = nullptr;
}

}  // namespace

VertexBufferRecord** g_VertexBuffers = nullptr;
int32_t g_VertexBufferCount = 0;

// ---------------------------------------------------------------------------
// The table.

int32_t VertexBuffer_Create(uint32_t size) {
  auto* record = new VertexBufferRecord;
  if (size > 0) {
    record->m_pData = static_cast<uint8_t*>(MemoryManager_Alloc(size, __FILE__, __LINE__, true));
    if (!record->m_pData) {
      delete record;
      return -1;
    }
  }
  record->m_Capacity = size;
  auto free = std::find(s_vertexBuffers.begin(), s_vertexBuffers.end(), nullptr);
  if (free == s_vertexBuffers.end()) {
    const size_t old = s_vertexBuffers.size();
    s_vertexBuffers.resize(old == 0 ? size_t(kVBFirstTableSize) : old * 2, nullptr);
    free = s_vertexBuffers.begin() + ptrdiff_t(old);
    VBPublishTable();
  }
  *free = record;
  return int32_t(free - s_vertexBuffers.begin());
}

int32_t VertexBuffer_TableSize() { return int32_t(s_vertexBuffers.size()); }

void VertexBuffer_Delete(int32_t index) {
  VertexBufferRecord* record = VertexBuffer_Get(index);
  if (!record) return;
  VBFreeDevice(record);
  MemoryManager_Free(record->m_pData);
  delete record;
  s_vertexBuffers[size_t(index)] = nullptr;
}

void VertexBuffer_FreeAll() {
  for (size_t i = 0; i < s_vertexBuffers.size(); ++i) VertexBuffer_Delete(int32_t(i));
  s_vertexBuffers.clear();
  s_vertexBuffers.shrink_to_fit();
  VBPublishTable();
}

void VertexBuffer_ReleaseDeviceBuffers() {
  for (VertexBufferRecord* record : s_vertexBuffers)
    if (record) VBFreeDevice(record);
}

// ---------------------------------------------------------------------------
// Sizes.

bool VertexBuffer_Resize(VertexBufferRecord* record, uint64_t size) {
  if (size == record->m_Capacity) return true;
  if (size > kVBMaxBytes) return false;
  if (size == 0) {
    MemoryManager_Free(record->m_pData);
    record->m_pData = nullptr;
    record->m_Capacity = 0;
    return true;
  }
  void* block = MemoryManager_Realloc(record->m_pData, size_t(size), __FILE__, __LINE__);
  if (!block) return false;
  record->m_pData = static_cast<uint8_t*>(block);
  record->m_Capacity = uint32_t(size);
  return true;
}

bool VertexBuffer_Reserve(VertexBufferRecord* record, uint32_t stride, uint32_t bytes) {
  const uint64_t need = uint64_t(record->m_WritePos) + std::max(stride, bytes);
  if (need <= record->m_Capacity) return true;
  const uint64_t capacity = record->m_Capacity;
  // The half-again growth stops at the largest size rather than refusing a
  // vertex that still fits below it.
  uint64_t grown = std::max(capacity + capacity / 2 + stride, need);
  if (grown > kVBMaxBytes && need <= kVBMaxBytes) grown = kVBMaxBytes;
  if (!VertexBuffer_Resize(record, grown)) {
    Runtime_Error("VERTEX BUILDER: out of memory growing a vertex buffer to %llu bytes",
                  static_cast<unsigned long long>(grown));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Building and the checked element write.

void VertexBuffer_Begin(VertexBufferRecord* record, const VertexFormatRecord* format) {
  record->m_WrittenMask = 0;
  record->m_BuildingFormat = format->m_Id;
  record->m_BuildingStride = uint32_t(format->m_ByteSize);
  record->m_WritePos = 0;
  record->m_VertexCount = 0;
  record->m_ElementCursor = 0;
  record->m_ElementsPerVertex = uint32_t(format->ElementCount());
}

void VertexBuffer_End(VertexBufferRecord* record) {
  record->m_FormatId = record->m_BuildingFormat;
  record->m_BuildingFormat = -1;
  record->m_WrittenMask = 0;
  record->m_BuildingStride = 0;
}

uint8_t* VertexBuffer_WriteElement(VertexBufferRecord* record, uint32_t usage, uint32_t type, const char* name) {
  const VertexFormatRecord* format = VertexFormat_Find(record->m_BuildingFormat);
  if (!format) {
    Runtime_Error("VERTEX BUILDER: vertex format invalid\n\n");
    return nullptr;
  }
  const uint32_t stride = uint32_t(format->m_ByteSize);
  // Room for the whole vertex at the write position. One comparison; tested
  // on every element, not only when a vertex begins, so that unchecked writes
  // in between (a release-mode switch mid-vertex) cannot leave it short.
  if (!VertexBuffer_Reserve(record, stride, stride)) return nullptr;
  bool written = false;
  for (const VertexFormatElement& e : format->m_Elements) {
    if (e.type != type || (usage != 0 && e.usage != usage)) continue;
    if (record->m_WrittenMask & e.bit) {
      written = true;
      continue;
    }
    record->m_WrittenMask |= e.bit;
    // Usage 0 is the typed writers' call, which says nothing of the order.
    if (usage != 0) {
      for (uint32_t lower = 1; lower != 0 && lower < e.bit; lower <<= 1) {
        if (!(record->m_WrittenMask & lower))
          g_pOutputConsole->Output(
              "warning - %s - vertex buffer is being filled out of order, should be filled in same order as "
              "format declaration\n",
              name);
      }
    }
    uint8_t* address = record->m_pData + record->m_WritePos + e.offset;
    if (record->m_WrittenMask == format->m_FullMask) {
      record->m_WrittenMask = 0;
      record->m_WritePos += stride;
      ++record->m_VertexCount;
    }
    return address;
  }
  Runtime_Error(written ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                        : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
  return nullptr;
}

// ---------------------------------------------------------------------------
// Freezing.

int32_t VertexBuffer_Freeze(VertexBufferRecord* record) {
  // Without a format there is no stride to size the device copy by.
  const VertexFormatRecord* format = VertexFormat_Find(record->m_FormatId);
  if (!format) return -1;
  const uint64_t bytes = uint64_t(std::max(record->m_VertexCount, 0)) * uint32_t(format->m_ByteSize);
  if (bytes > kVBMaxBytes) return -1;
  if (bytes == 0) {
    // Nothing to draw: no device object is needed.
    VBFreeDevice(record);
    record->m_Frozen = true;
    MemoryManager_Free(record->m_pData);
    record->m_pData = nullptr;
    return 0;
  }
  auto* gpu = new GPUVertexBuffer;
  if (!gpu->Create(record->m_FormatId, record->m_VertexCount, 0)) {
    delete gpu;
    return -1;
  }
  gpu->Update(record->m_pData, std::min<uint32_t>(record->m_WritePos, record->m_Capacity));
  VBFreeDevice(record);
  record->m_pGPU = gpu;
  record->m_Frozen = true;
  MemoryManager_Free(record->m_pData);
  record->m_pData = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Drawing.

namespace {

// The texture a submit draws with; false after the error.
bool VBResolveTexture(int64_t value, D3DTexture** texture) {
  *texture = nullptr;
  if (value < 0) return true;
  if (value < g_TextureCount) {
    const int32_t index = int32_t(value);
    if (!Texture_EnsureLoaded(index, false, false, false, true)) {
      Runtime_Error("vertex_submit: trying to use a texture that does not exist");
      return false;
    }
    if (const CTexture* t = Texture_GetForDraw(index)) *texture = t->texture;
    return true;
  }
  // Only a live page entry is taken; no value is ever read as an address.
  if (!GR_Texture_ResolveScriptValue(value, texture, nullptr)) {
    Runtime_Error("vertex_submit: trying to use a texture that does not exist");
    return false;
  }
  return true;
}

// Vertices per split chunk of a list type: 1, 2 or 3; 0 when it cannot split.
uint32_t VBSplitUnit(int32_t primitive) {
  switch (primitive) {
    case ePrim_PointList: return 1;
    case ePrim_LineList: return 2;
    case ePrim_TriangleList: return 3;
    default: return 0;
  }
}

}  // namespace

void VertexBuffer_Submit(int32_t index, int32_t primitive, int64_t textureValue, int32_t first, int32_t count) {
  VertexBufferRecord* record = VertexBuffer_Get(index);
  if (!record) {
    Runtime_Error("Vertex Submit being passed an invalid buffer index");
    return;
  }
  // The vertices the data really holds.
  const VertexFormatRecord* format = VertexFormat_Find(record->m_FormatId);
  const uint32_t stride = format ? uint32_t(format->m_ByteSize) : 0;
  int64_t available = std::max(record->m_VertexCount, 0);
  if (!record->m_Frozen && stride > 0) available = std::min<int64_t>(available, record->m_Capacity / stride);
  if (first < 0) first = 0;
  int64_t n = count < 0 ? available : count;
  if (int64_t(first) + n > available) n = available - first;
  if (n <= 0 || primitive < ePrim_PointList || primitive > ePrim_TriangleFan) return;

  D3DTexture* texture = nullptr;
  if (!VBResolveTexture(textureValue, &texture)) return;
  if (!format) {
    Runtime_Error("vertex_submit: vertex format invalid");
    return;
  }

  if (record->m_Frozen && VertexBuilder_CanDrawFrozen(primitive)) {
    VertexBuilder_Flush();
    // Lists go to the device in runs of at most the builder's batch size
    // (whole primitives): drivers that process a draw's vertices in one
    // block (llvmpipe) allocate and fault in memory for all of them at once,
    // which made one 100,000-vertex draw slower than the copied batches.
    const uint32_t unit = VBSplitUnit(primitive);
    const int64_t run = unit ? int64_t(uint32_t(VertexBuilder_MaxVerts()) / unit * unit) : n;
    for (int64_t done = 0; done < n; done += run) {
      VertexBuilder_SubmitBuffer(primitive, int(std::min(run, n - done)), uint32_t(first + done) * stride,
                                 record->m_FormatId, texture, record->m_pGPU);
    }
    return;
  }
  if (!record->m_pData || stride == 0) return;  // frozen fans have no CPU bytes to copy
  if (!g_CurrentShader && !VertexBuilder_HasPositionAndColour(format->m_UsageMask)) {
    Runtime_Error(
        "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and "
        "colour)");
    return;
  }
  const uint8_t* source = record->m_pData + size_t(first) * stride;
  const uint64_t bytes = uint64_t(n) * stride;
  const uint32_t maxVerts = uint32_t(VertexBuilder_MaxVerts());
  const uint32_t maxBytes = uint32_t(VertexBuilder_MinBufferSize());
  if (bytes < maxBytes && n < maxVerts) {
    uint8_t* out = VertexBuilder_AllocVerts(primitive, texture, record->m_FormatId, int(n));
    if (out) std::memcpy(out, source, size_t(bytes));
    return;
  }
  const uint32_t unit = VBSplitUnit(primitive);
  uint32_t chunk = unit ? std::min(maxVerts, maxBytes / stride) / unit * unit : 0;
  if (chunk == 0) {
    g_pDebugConsole->Output("vertex_submit()::size exceeds maximum allowable size\n");
    return;
  }
  for (int64_t done = 0; done < n;) {
    const uint32_t part = uint32_t(std::min<int64_t>(chunk, n - done));
    uint8_t* out = VertexBuilder_AllocVerts(primitive, texture, record->m_FormatId, int(part));
    if (out) std::memcpy(out, source + size_t(done) * stride, size_t(part) * stride);
    done += part;
  }
}

// ---------------------------------------------------------------------------
// Copies.

namespace {

// The bookkeeping after a copy: ended, with the format's element count.
void VBEndAfterCopy(VertexBufferRecord* record, const VertexFormatRecord* format) {
  record->m_WrittenMask = 0;
  record->m_ElementCursor = 0;
  record->m_BuildingFormat = -1;
  record->m_BuildingStride = 0;
  record->m_ElementsPerVertex = uint32_t(format->ElementCount());
}

}  // namespace

bool VertexBuffer_FillFromBuffer(VertexBufferRecord* record, const VertexCopySource& source,
                                 const VertexFormatRecord* format, int32_t offset, int32_t count, const char* name) {
  const uint32_t stride = uint32_t(format->m_ByteSize);
  uint64_t bytes = 0;
  int64_t vertices = 0;
  if (offset == 0 && count < 0) {
    bytes = uint64_t(std::max(source.usedSize, 0));
    vertices = int64_t(bytes / stride);
  } else {
    // A negative count from an offset: the whole vertices left after it.
    vertices = count >= 0 ? count : std::max<int64_t>(int64_t(source.usedSize) - offset, 0) / stride;
    bytes = uint64_t(vertices) * stride;
  }
  if (bytes > kVBMaxBytes || !VertexBuffer_Resize(record, bytes)) {
    Runtime_Error("%s: could not create vertex buffer", name);
    return false;
  }
  if (bytes > 0 && source.data && source.size > 0) {
    if (offset == 0 && count < 0) {
      std::memcpy(record->m_pData, source.data, size_t(std::min<uint64_t>(bytes, uint64_t(source.size))));
    } else {
      source.copyRange(record->m_pData, int32_t(bytes), source.data, source.size, offset, int32_t(bytes), 0, false,
                       source.wrap);
    }
  }
  record->m_VertexCount = int32_t(vertices);
  record->m_WritePos = uint32_t(bytes);
  record->m_FormatId = format->m_Id;
  VBEndAfterCopy(record, format);
  return true;
}

bool VertexFormat_IsElementAligned(const VertexFormatRecord* format, uint32_t offset) {
  for (const VertexFormatElement& e : format->m_Elements) {
    const uint32_t size = uint32_t(VertexFormat_ElementSize(e.type));
    if (offset >= e.offset && offset < e.offset + size) return (offset - e.offset) % 4 == 0;
  }
  return false;
}

bool VertexBuffer_CopyIn(VertexBufferRecord* record, const VertexFormatRecord* format, uint32_t destOffset,
                         const uint8_t* bytes, uint32_t count, const char* name) {
  const uint32_t stride = uint32_t(format->m_ByteSize);
  const uint64_t end = uint64_t(destOffset) + count;
  if (end > record->m_Capacity && (end > kVBMaxBytes || !VertexBuffer_Resize(record, end))) {
    Runtime_Error("%s: could not grow the vertex buffer to %llu bytes", name, static_cast<unsigned long long>(end));
    return false;
  }
  std::memmove(record->m_pData + destOffset, bytes, count);
  record->m_WritePos = std::max(record->m_WritePos, uint32_t(end));
  record->m_VertexCount = std::max<int32_t>(record->m_VertexCount, int32_t(end / stride));
  VBEndAfterCopy(record, format);
  return true;
}
