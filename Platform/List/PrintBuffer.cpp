/*
 * Collects text in one growing heap block that stays null-terminated after each successful append.
 * Append has Grow make room when needed, then copies. Reset keeps the block for reuse, while Free
 * gives it up.
 */
#include "List/PrintBuffer.h"

#include <cstdlib>
#include <cstring>

PrintBuffer::~PrintBuffer() { Free(); }

bool PrintBuffer::Grow(int32_t needed) {
  if (needed < 0) return false;
  const int64_t want = static_cast<int64_t>(m_used) + needed;
  // Grows by half, or to one and a half times the need: 11 bytes into an empty buffer give 16;
  // with 10 used, 21 more give 46, as 24 is below 31.
  int64_t capacity = static_cast<int64_t>(m_capacity != 0 ? m_capacity : needed) * 3 / 2;
  if (capacity < want) capacity = want * 3 / 2;
  if (want > INT32_MAX) return false;
  if (capacity > INT32_MAX) capacity = INT32_MAX;
  if (capacity <= m_capacity) return true;  // nothing asked for (needed 0 on an empty buffer)

  // The old block is freed only after this succeeds, so a failure loses no text.
  auto* data = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
  if (!data) return false;
  if (m_pData) {
    std::memcpy(data, m_pData, static_cast<size_t>(m_capacity));
    std::free(m_pData);
  }
  m_pData = data;
  m_capacity = static_cast<int32_t>(capacity);
  return true;
}

bool PrintBuffer::Append(const char* text, int32_t length) {
  if (length < 0 || (length > 0 && !text)) return false;
  if (static_cast<int64_t>(m_used) + length + 1 > m_capacity) {
    // Rejecting INT32_MAX keeps length + 1, the terminator's byte included, from overflowing.
    if (length == INT32_MAX || !Grow(length + 1)) return false;
  }
  if (length > 0) std::memcpy(m_pData + m_used, text, static_cast<size_t>(length));
  m_used += length;
  m_pData[m_used] = '\0';
  return true;
}

bool PrintBuffer::Append(const char* text) {
  if (!text) return false;
  const size_t length = std::strlen(text);
  if (length > static_cast<size_t>(INT32_MAX)) return false;
  return Append(text, static_cast<int32_t>(length));
}

void PrintBuffer::Reset() {
  m_used = 0;
  if (m_pData) m_pData[0] = '\0';
}

void PrintBuffer::Free() {
  std::free(m_pData);
  m_pData = nullptr;
  m_capacity = 0;
  m_used = 0;
}
