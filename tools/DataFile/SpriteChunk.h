// The "SPRT" chunk writer, mirroring the runner's sprite reader
// (Files/Sprite/Sprite_Load.cpp).
//
//   SpriteChunkFields sprites;
//   SpriteEntryFields& ball = sprites.add("spr_ball");
//   ball.width = ball.height = 16;
//   ball.frames = {pageEntryLabel};           // a "TPAG" entry's label
//   ball.masks = {std::vector<uint8_t>(32, 0xFF)};
//   writeSpriteChunk(writer, sprites);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/SequenceChunk.h"

// How an entry is laid out after its header.
enum class SpriteLayout {
  // Frame count in the header (bitmap frames only).
  Plain,
  // Header frame count 0, the count in the next word.
  PlainCountWord,
  // Header frame count -1, then version, type, speed, speed kind and, by
  // version, a sequence offset (2 and up) and a nine-slice offset (3 and up).
  Versioned,
};

// The nine-slice block of a versioned entry (version 3 and up).
struct SpriteNineSliceFields {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool enabled = false;
  std::array<int32_t, 5> tileModes{};  // left, top, right, bottom edge, centre
};

struct SpriteEntryFields {
  std::optional<std::string> name;  // none: name offset 0
  int32_t width = 1;
  int32_t height = 1;
  // Inclusive box; written in the chunk's order left, right, bottom, top.
  int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
  bool transparent = true;
  bool smooth = false;
  bool preload = true;
  int32_t bboxMode = 0;
  int32_t collisionKind = 1;
  int32_t xOrigin = 0;
  int32_t yOrigin = 0;

  SpriteLayout layout = SpriteLayout::Versioned;
  int32_t version = 3;   // versioned layout only
  int32_t type = 0;      // 0 bitmap frames, 1 vector, 2 skeleton
  float speed = 30;
  int32_t speedKind = 0;
  // Versioned layout, version 2 and up: the internal sequence's record
  // (written as is, after the offset's target word); none: offset 0.
  std::optional<std::vector<uint8_t>> sequence;
  // The same record from its fields (written by the sequence chunk's record
  // writer); used when `sequence` is none.
  std::optional<SequenceRecordFields> sequenceRecord;
  // Version 3 and up; none: offset 0.
  std::optional<SpriteNineSliceFields> nineSlice;

  // Page entries of the frames (type 0), of the bitmap fills (type 1,
  // vector data version 8 and up) or of the atlas pages (type 2); none
  // writes offset 0 (the frame has no entry).
  std::vector<std::optional<DataFileLabel>> frames;
  // Type 0: the masks, each height x ((width + 7) / 8) bytes (the writer
  // writes what it is given, so tests can write wrong sizes on purpose).
  std::vector<std::vector<uint8_t>> masks;
  // Type 1: the vector data version (the page-entry list is written for 8 and
  // up) and the vector data that follows.
  int32_t vectorVersion = 8;
  // Type 2: the skeleton block that follows the page list, starting with its
  // version word (raw bytes, see SkeletonBlock below).
  std::vector<uint8_t> body;
};

// A skeleton block: version S, a reserved word, the JSON and atlas text
// lengths; then for S 0 and 1 the first page's value, width and height and
// the texts; for S 2 and 3 the page count, the texts and one record per page
// (width, height, value). The texts are written as given. Returns the bytes
// for SpriteEntryFields::body.
struct SkeletonPageFields {
  int32_t width = 0;
  int32_t height = 0;
  int32_t value = 0;
};
std::vector<uint8_t> makeSkeletonBlock(uint32_t version, const std::string& json, const std::string& atlas,
                                       const std::vector<SkeletonPageFields>& pages);

struct SpriteChunkFields {
  // Index i of the chunk; none leaves a hole (offset 0).
  std::vector<std::optional<SpriteEntryFields>> entries;

  SpriteEntryFields& add(std::string name) {
    entries.emplace_back(SpriteEntryFields{});
    entries.back()->name = std::move(name);
    return *entries.back();
  }
  void addHole() { entries.emplace_back(std::nullopt); }
};

// Where the writer put things, for tests that break a chunk on purpose:
// chunk-relative offsets of each entry (0 for holes) and of each entry's body
// (the type 0 frame count word, the vector version word or the skeleton page
// count).
struct SpriteChunkLayout {
  std::vector<size_t> entryAt;
  std::vector<size_t> bodyAt;
};

// Appends the "SPRT" chunk.
ChunkBuilder& writeSpriteChunk(DataFileWriter& writer, const SpriteChunkFields& fields,
                               SpriteChunkLayout* layout = nullptr);
