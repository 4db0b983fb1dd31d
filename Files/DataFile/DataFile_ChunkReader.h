// Bounds-checked reads of one chunk's data. Every position is relative to the
// chunk's data start; every read is checked against the chunk, every text
// offset against the whole file (texts live in the string table). A failed
// read fills the error with the chunk's tag, what was being read and the
// file offset, and answers false.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "DataFile/DataFile_GameFile.h"

// What a chunk reader made of its chunk: read, refused as a whole (a version
// it does not know: it says so and the load goes on), or damaged (the error
// says where; the load fails).
enum class ChunkResult { Ok, Rejected, Damaged };

class ChunkReader {
 public:
  ChunkReader(const GameImage& image, const GameChunk& chunk, GameFileError* error)
      : m_image(image), m_chunk(chunk), m_error(error) {}

  const GameImage& Image() const { return m_image; }
  const GameChunk& Chunk() const { return m_chunk; }
  uint32_t Size() const { return m_chunk.size; }
  // File offset of a chunk position.
  uint64_t FileOffset(uint64_t at) const { return m_chunk.dataOffset + at; }

  // The n bytes from `at` lie inside the chunk.
  bool Has(uint64_t at, uint64_t n) const { return at <= m_chunk.size && n <= m_chunk.size - at; }

  bool U32(uint64_t at, uint32_t* out, const char* what) {
    if (!Has(at, 4)) return Fail(at, "%s at chunk byte %llu runs past the end of the chunk (%u bytes)", what,
                                 static_cast<unsigned long long>(at), m_chunk.size);
    *out = GameFile_ReadU32(m_chunk.data + at);
    return true;
  }
  bool I32(uint64_t at, int32_t* out, const char* what) {
    uint32_t v = 0;
    if (!U32(at, &v, what)) return false;
    *out = static_cast<int32_t>(v);
    return true;
  }
  // A count of entries of `entrySize` bytes starting at `at` that must fit the chunk.
  bool Count(uint64_t at, uint32_t* out, uint64_t entrySize, const char* what) {
    if (!U32(at, out, what)) return false;
    if (static_cast<uint64_t>(*out) * entrySize > m_chunk.size - (at + 4)) {
      return Fail(at, "%s of %u entries does not fit the chunk (%u bytes)", what, *out, m_chunk.size);
    }
    return true;
  }
  // The zero-terminated text at a file offset; 0 gives null when `allowNone`.
  bool Text(uint64_t at, uint32_t fileOffset, const char** out, const char* what, bool allowNone) {
    if (fileOffset == 0 && allowNone) {
      *out = nullptr;
      return true;
    }
    const char* text = m_image.StringAt(fileOffset);
    if (!text || fileOffset == 0) {
      return Fail(at, "%s points at file offset %u, which holds no terminated text inside the file (%zu bytes)",
                  what, fileOffset, m_image.Size());
    }
    *out = text;
    return true;
  }
  // Reads a text offset word at `at` and resolves it.
  bool TextAt(uint64_t at, const char** out, const char* what, bool allowNone) {
    uint32_t offset = 0;
    return U32(at, &offset, what) && Text(at, offset, out, what, allowNone);
  }

  // A 32-bit word at an absolute file offset (tables that offsets lead to).
  bool FileU32(uint64_t fileOffset, uint32_t* out, const char* what) {
    if (!m_image.Has(fileOffset, 4)) {
      return FailAtFile(fileOffset, "%s at file offset %llu lies outside the file (%zu bytes)", what,
                        static_cast<unsigned long long>(fileOffset), m_image.Size());
    }
    *out = m_image.U32(static_cast<size_t>(fileOffset));
    return true;
  }

  bool FailAtFile(uint64_t fileOffset, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (m_error) {
      char text[512];
      va_list ap;
      va_start(ap, format);
      std::vsnprintf(text, sizeof text, format, ap);
      va_end(ap);
      m_error->file = m_image.Name();
      m_error->offset = fileOffset;
      m_error->what = std::string("chunk \"") + m_chunk.PrintableTag() + "\": " + text;
    }
    return false;
  }

  bool Fail(uint64_t at, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (m_error) {
      char text[512];
      va_list ap;
      va_start(ap, format);
      std::vsnprintf(text, sizeof text, format, ap);
      va_end(ap);
      m_error->file = m_image.Name();
      m_error->offset = FileOffset(at);
      m_error->what = std::string("chunk \"") + m_chunk.PrintableTag() + "\": " + text;
    }
    return false;
  }

 private:
  const GameImage& m_image;
  const GameChunk& m_chunk;
  GameFileError* m_error;
};

// The image is the loader's own block: the link steps rewrite words in place.
inline void GameImage_Write32(const GameImage& image, uint64_t offset, uint32_t v) {
  uint8_t* p = const_cast<uint8_t*>(image.Base()) + offset;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
