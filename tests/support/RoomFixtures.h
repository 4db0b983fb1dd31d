// Test support: room tables written with the room chunk writer and read
// through the runner's room reader, and the room order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/RoomChunk.h"
#include "Room/Room_Main.h"

namespace roomfixtures {

// A data file holding a header with the room order, the room chunk and the
// string table.
inline std::vector<uint8_t> BuildRoomFile(const RoomChunkFields& rooms, const std::vector<int32_t>& order,
                                          int dataVersion = 15, RoomChunkLayout* layout = nullptr,
                                          size_t* chunkDataOffset = nullptr) {
  DataFileWriter w;
  GameHeaderFields h;
  h.dataVersion = static_cast<uint8_t>(dataVersion < 8 ? 8 : dataVersion);
  h.roomOrder = order;
  writeGameHeader(w, h);
  writeRoomChunk(w, rooms, dataVersion, layout);
  w.addStringTable();
  if (chunkDataOffset) *chunkDataOffset = w.chunkDataOffset("ROOM");
  return w.build();
}

// The image of the last file loaded: room definitions borrow texts and coded
// tile data from it, as they do from the game's image in the runner, so it
// stays until the next load replaces the rooms.
inline GameImage& LoadedRoomImage() {
  static GameImage image;
  return image;
}

// Reads the file's room chunk into the room table and takes the order.
// Empty text on success, else the reader's error.
inline std::string LoadRoomFile(const std::vector<uint8_t>& bytes, const std::vector<int32_t>& order,
                                int dataVersion = 15, uint64_t* errorOffset = nullptr) {
  GameImage image;
  GameFileError error;
  if (!image.LoadBytes(bytes.data(), bytes.size(), "rooms.win", &error)) return error.Text();
  GameChunkWalker walker(image);
  GameChunk chunk;
  while (walker.Next(&chunk)) {
    if (!chunk.Is("ROOM")) continue;
    Room_ResetTable();
    const bool loaded = Room_LoadChunk(image, chunk, dataVersion, &error);
    LoadedRoomImage() = std::move(image);  // the block moves, its address stays
    if (!loaded) {
      if (errorOffset) *errorOffset = error.offset;
      return error.Text();
    }
    Room_LoadOrder(order.data(), static_cast<int32_t>(order.size()));
    return "";
  }
  return "no ROOM chunk";
}

inline std::string LoadRooms(const RoomChunkFields& rooms, const std::vector<int32_t>& order) {
  return LoadRoomFile(BuildRoomFile(rooms, order), order);
}

// `count` empty rooms named "r0", "r1", ... and the order.
inline std::string LoadPlainRooms(int32_t count, const std::vector<int32_t>& order) {
  RoomChunkFields rooms;
  for (int32_t i = 0; i < count; ++i) rooms.add("r" + std::to_string(i));
  return LoadRooms(rooms, order);
}

}  // namespace roomfixtures
