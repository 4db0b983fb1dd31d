// The room chunk's reader (private to Files/Room): bounds-checked reads of one
// room entry and of what it points to. Room_Class.cpp reads the entry itself,
// Room_LayerChunk.cpp its layer section.
//
// Every count, offset and string is checked against the image before it is
// used; a failure fills the error with "room N: <what>" and the byte offset of
// the fault, and the caller gives up on the whole chunk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DataFile/DataFile_EntryReader.h"
#include "Room/Room_Class.h"

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
// The fixed part of a layer entry; its effect properties follow, 12 bytes each.
constexpr uint64_t kLayerFixedSize = 48;
constexpr uint64_t kLayerPropertySize = 12;
// Asset lists of an asset layer: legacy tiles, sprites, sequences, particle systems.
constexpr uint64_t kAssetEntrySize[4] = {48, 44, 44, 32};
constexpr bool kAssetHasName[4] = {false, true, true, true};

class RoomReader : public GameEntryReader {
 public:
  RoomReader(const GameImage& image, int32_t room, GameFileError* error)
      : GameEntryReader(image, error, GameFile_Format("room %d: ", room)) {}
  // A reader whose messages start with `prefix`.
  RoomReader(const GameImage& image, std::string prefix, GameFileError* error)
      : GameEntryReader(image, error, std::move(prefix)) {}

  const GameImage& Image() const { return m_image; }

  // The text a string offset names (the field at `fieldAt` holds it); null
  // for offset 0; false with the error set when it lies outside the file.
  bool Text(uint64_t fieldAt, const char* what, const char** out) {
    const uint32_t offset = U32(fieldAt);
    *out = nullptr;
    if (offset == 0) return true;
    *out = m_image.StringAt(offset);
    if (!*out) return Fail(fieldAt, GameFile_Format("the %s text at offset %u lies outside the file", what, offset));
    return true;
  }
  // A pointer list whose offset the field at `fieldAt` holds (0: empty).
  bool List(uint64_t fieldAt, const char* what, uint32_t maxCount, uint64_t entrySize, std::vector<uint32_t>* out) {
    return ListAt(U32(fieldAt), what, maxCount, entrySize, out);
  }
  // The pointer list at `at` (0: empty): a count and that many entry offsets,
  // each entry `entrySize` bytes (null offsets allowed; they name no entry).
  bool ListAt(uint64_t at, const char* what, uint32_t maxCount, uint64_t entrySize, std::vector<uint32_t>* out) {
    out->clear();
    if (at == 0) return true;
    if (!Need(at, 4, what)) return false;
    const uint32_t count = U32(at);
    if (count > maxCount) return Fail(at, GameFile_Format("%s lists %u entries, at most %u are allowed", what, count, maxCount));
    if (!Need(at + 4ull, 4ull * count, what)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t entry = U32(at + 4ull + 4ull * i);
      if (entry != 0 && !Need(entry, entrySize, what)) return false;
      out->push_back(entry);
    }
    return true;
  }

  // A count and that many 32-bit ids from `at`; `negative` words the error
  // for a count below zero.
  template <class Negative>
  bool IdList(uint64_t at, const char* countWhat, const char* idsWhat, Negative negative, std::vector<int32_t>* out) {
    if (!Need(at, 4, countWhat)) return false;
    const int32_t count = S32(at);
    if (count < 0) return Fail(at, negative(count));
    if (!Need(at + 4, 4ull * static_cast<uint64_t>(count), idsWhat)) return false;
    for (int32_t i = 0; i < count; ++i) out->push_back(S32(at + 4 + 4ull * i));
    return true;
  }

  // The run-length coded cells of a width x height tilemap from `at` (width
  // and height at `at - 8` and `at - 4`): every run lies inside the file and
  // the runs cover the cells. `size` (when given) receives the bytes the runs
  // take.
  bool TileData(uint64_t at, int32_t width, int32_t height, uint64_t* size = nullptr);

  // The layer section: the list of layer entries at `listOffset` (0: none)
  // becomes the room's layers and elements (Room_LayerChunk.cpp). On failure
  // the room is left without layers.
  bool LayerSection(CRoom* room, uint64_t listOffset);

 private:
  // The element of a checked entry of asset list `list` (0 legacy tiles,
  // 1 sprites, 2 sequences, 3 particle systems) at `at`.
  CLayerElement* ReadAsset(int list, uint64_t at, const char* name);
};
