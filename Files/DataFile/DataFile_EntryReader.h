// Bounds-checked reads of a loaded data file for the readers of one kind of
// entry (rooms, objects). Offsets count from the start of the file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "DataFile/DataFile_GameFile.h"

// A failure fills the error (when given) with the image's name, the offset
// and a description that starts with the reader's prefix ("room 3: ").
class GameEntryReader {
 public:
  GameEntryReader(const GameImage& image, GameFileError* error, std::string prefix = std::string())
      : m_image(image), m_error(error), m_prefix(std::move(prefix)) {}

  // Fills the error with the prefix and `what`; always false.
  bool Fail(uint64_t offset, const std::string& what);
  // The n bytes from `offset` lie inside the image; else fails naming `what`.
  bool Need(uint64_t offset, uint64_t n, const char* what);
  // The text whose offset is stored at `at` (already checked with Need) into
  // *name: null for offset 0; fails when the offset points outside the file.
  bool OptionalName(uint64_t at, const char** name);

  // Reads of bytes already checked with Need.
  uint32_t U32(uint64_t at) const { return m_image.U32(static_cast<size_t>(at)); }
  int32_t S32(uint64_t at) const { return static_cast<int32_t>(U32(at)); }
  float F32(uint64_t at) const;

 protected:
  const GameImage& m_image;

 private:
  GameFileError* m_error;
  std::string m_prefix;
};
