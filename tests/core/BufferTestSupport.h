// Buffers over given bytes for the tests of the value layer's binary forms.
#pragma once

#include <cstring>
#include <vector>

#include "Buffer/IBuffer.h"

// A fixed buffer holding a copy of the bytes, all of them counted as used.
class BytesBuffer : public Buffer_Standard {
 public:
  explicit BytesBuffer(const std::vector<uint8_t>& bytes) : Buffer_Standard(int32_t(bytes.size()), eBuffer_Fixed, 1) {
    if (!bytes.empty()) std::memcpy(m_pData, bytes.data(), bytes.size());
    m_UsedSize = m_Size;
  }
};
