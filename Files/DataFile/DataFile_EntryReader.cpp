// Bounds-checked reads for the entry readers.
#include "DataFile/DataFile_EntryReader.h"

#include <cstring>

// Checks ranges and reads floats and optional names from the game image, turning a failure into
// false plus an error that carries the file name, the offset and the reader's prefix.
bool GameEntryReader::Fail(uint64_t offset, const std::string& what) {
  if (m_error) {
    m_error->file = m_image.Name();
    m_error->offset = offset;
    m_error->what = m_prefix + what;
  }
  return false;
}

bool GameEntryReader::Need(uint64_t offset, uint64_t n, const char* what) {
  if (m_image.Has(offset, n)) return true;
  return Fail(offset, GameFile_Format("%s (%llu bytes at offset %llu) lies outside the file of %zu bytes", what,
                                      static_cast<unsigned long long>(n), static_cast<unsigned long long>(offset),
                                      m_image.Size()));
}

// Copies the bit pattern without a numeric conversion: the word 0x3F800000 becomes 1.0.
float GameEntryReader::F32(uint64_t at) const {
  const uint32_t bits = U32(at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

bool GameEntryReader::OptionalName(uint64_t at, const char** name) {
  const uint32_t nameOffset = U32(at);
  *name = nullptr;
  // Offset 0 means no name and still succeeds, so callers must expect null after true.
  if (nameOffset == 0) return true;
  *name = m_image.StringAt(nameOffset);
  // The error gives the position of the offset word, not the place it points to.
  return *name ? true : Fail(at, GameFile_Format("its name offset %u points outside the file", nameOffset));
}
