// Growable text buffer. Storage comes from the C runtime heap; the text is
// kept zero-terminated after the used bytes.
#pragma once

#include <cstdint>

class PrintBuffer {
 public:
  char* m_pData = nullptr;
  int32_t m_capacity = 0;
  int32_t m_used = 0;

  PrintBuffer() = default;
  ~PrintBuffer();
  PrintBuffer(const PrintBuffer&) = delete;
  PrintBuffer& operator=(const PrintBuffer&) = delete;

  // Makes room for `needed` more bytes: the new capacity is one and a half
  // times the old one (or of `needed` when there is no storage yet), or one
  // and a half times used + needed when that is still too small. False (and
  // nothing changed) for a negative request, a size past 2 GB or no memory.
  bool Grow(int32_t needed);

  // Appends `length` bytes and keeps the terminator.
  bool Append(const char* text, int32_t length);
  bool Append(const char* text);

  const char* Text() const { return m_pData ? m_pData : ""; }
  int32_t Used() const { return m_used; }
  int32_t Capacity() const { return m_capacity; }

  // Empties the text, keeping the storage.
  void Reset();
  // Releases the storage.
  void Free();
};
