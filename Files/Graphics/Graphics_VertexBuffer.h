// Vertex buffers and vertex formats as the buffer built-ins reach them.
// Stand-ins (Graphics_Stubs.cpp) until the renderer's vertex buffers exist: no vertex buffer
// exists, so the built-ins that copy from one report it missing.
#pragma once

#include <cstdint>

struct VertexBufferRecord {
  uint8_t* m_pData;       // the CPU copy of the vertices
  int32_t m_VertexCount;
  bool m_Frozen;          // moved to the graphics device; no CPU copy kept
  int32_t m_FormatId;     // -1 when no format was set
};

struct VertexFormatRecord {
  int32_t m_ByteSize;     // bytes of one vertex
};

// The vertex buffer of an index, or null.
VertexBufferRecord* VertexBuffer_Get(int32_t index);
// The format record of an id, or null.
VertexFormatRecord* VertexFormat_Find(int32_t id);

// ---------------------------------------------------------------------------
void VertexBuffer_FreeAll();
