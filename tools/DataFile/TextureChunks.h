// Writers of the texture chunks: "TXTR" (texture pages), "TPAG" (page
// entries), "EMBI" (embedded images) and "TGIN" (texture groups). Each takes
// a struct mirroring what its reader reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

// ---------------------------------------------------------------------------
// TXTR: u32 count, offsets, then per page {flags, mip levels, image size,
// width, height, group file number, image offset} and the images.

struct TextureFields {
  uint32_t flags = 0;       // bit 0: apply the global texture scale
  uint32_t mipLevels = 0;
  uint16_t width = 1, height = 1;
  uint32_t groupFileNumber = 0;
  std::optional<std::vector<uint8_t>> bytes;  // the stored page image; none: not inside the data file
};
ChunkBuilder& writeTextures(DataFileWriter& writer, const std::vector<TextureFields>& textures);

// ---------------------------------------------------------------------------
// TPAG: u32 count, offsets, then 22-byte entries, in the order of the
// reader's TexturePageEntry.

struct TexturePageFields {
  int16_t x = 0, y = 0, width = 0, height = 0;  // source rectangle on the page
  int16_t xOffset = 0, yOffset = 0;             // target rectangle in the untrimmed image
  int16_t cropWidth = 0, cropHeight = 0;
  int16_t untrimmedWidth = 0, untrimmedHeight = 0;
  int16_t texture = 0;  // page number
};
// A page entry for a whole untrimmed image of w x h at (x, y) on `page`.
TexturePageFields texturePageFor(int16_t x, int16_t y, int16_t w, int16_t h, int16_t page);
// Returns the labels of the entries (for references from other chunks and
// for reading the texture numbers back).
ChunkBuilder& writeTexturePages(DataFileWriter& writer, const std::vector<TexturePageFields>& pages,
                                std::vector<DataFileLabel>* entryLabels = nullptr);

// ---------------------------------------------------------------------------
// EMBI: u32 version (1), u32 count, then {name offset, entry offset} pairs.

struct EmbeddedImageFields {
  std::string name;
  DataFileLabel entry;  // a label from writeTexturePages
};
ChunkBuilder& writeEmbeddedImages(DataFileWriter& writer, const std::vector<EmbeddedImageFields>& images,
                                  uint32_t version = 1);

// ---------------------------------------------------------------------------
// TGIN: u32 version (1), u32 count, offsets, then per group {name, directory
// or 0, extension, type, texture list, sprite list, font list, tileset list},
// each list u32 n and n values.

struct TextureGroupFields {
  std::string name;
  std::optional<std::string> directory;
  std::string extension = ".png";
  int32_t type = 0;  // 0 default, 1 dynamic
  std::vector<int32_t> textures;  // page numbers
  std::vector<int32_t> sprites, fonts, tilesets;
};
ChunkBuilder& writeTextureGroups(DataFileWriter& writer, const std::vector<TextureGroupFields>& groups,
                                 uint32_t version = 1);
