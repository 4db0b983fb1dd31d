// The "ROOM" chunk writer, mirroring the runner's room reader
// (Files/Room/Room_Class.cpp, CRoom::LoadFromChunk).
//
//   RoomChunkFields rooms;
//   RoomEntryFields& title = rooms.add("rm_title");
//   title.creationCode = codeIndexOf(table, "csl_Room_rm_title_Create");
//   title.instances.push_back({64, 64, 0, 100001});      // object 0, id 100001
//   title.layers.push_back(RoomLayerFields::Instances("Instances", 1, 0, {100001}));
//   writeRoomChunk(writer, rooms, 15);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

// A background entry (10 words).
struct RoomBackgroundFields {
  bool visible = false, foreground = false;
  int32_t index = -1;
  int32_t x = 0, y = 0;
  bool htiled = true, vtiled = true;
  int32_t hspeed = 0, vspeed = 0;
  bool stretch = false;
};

// A view entry (14 words).
struct RoomViewFields {
  bool visible = false;
  int32_t xview = 0, yview = 0, wview = 640, hview = 480;
  int32_t xport = 0, yport = 0, wport = 640, hport = 480;
  int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1;
  int32_t object = -1;
};

// A placed instance (48 bytes); the two code fields are code indices (-1 none).
struct RoomInstanceFields {
  int32_t x = 0, y = 0;
  int32_t object = -1;
  int32_t id = 0;
  int32_t creationCode = -1;
  float xscale = 1, yscale = 1;
  float imageSpeed = 1;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFF;
  float angle = 0;
  int32_t preCreationCode = -1;

  // An instance of `object` numbered `id` at (x, y), the rest at the defaults.
  static RoomInstanceFields Placed(int32_t object, int32_t id, int32_t x = 0, int32_t y = 0) {
    RoomInstanceFields p;
    p.x = x;
    p.y = y;
    p.object = object;
    p.id = id;
    return p;
  }
};

// A legacy tile (48 bytes).
struct RoomTileFields {
  int32_t x = 0, y = 0, background = -1;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t depth = 0, id = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFF;
};

// An asset layer's sprite (11 words).
struct RoomSpriteAssetFields {
  std::string name;
  int32_t sprite = -1;
  int32_t x = 0, y = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFF;
  float imageSpeed = 1;
  int32_t speedType = 0;
  float imageIndex = 0;
  float angle = 0;
};

// An asset layer's sequence (11 words).
struct RoomSequenceAssetFields {
  std::string name;
  int32_t sequence = -1;
  int32_t x = 0, y = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFF;
  float imageSpeed = 1;
  int32_t speedType = 0;
  float headPosition = 0;
  float angle = 0;
};

// An asset layer's particle system (8 words).
struct RoomParticleAssetFields {
  std::string name;
  int32_t system = -1;
  int32_t x = 0, y = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFF;
  float angle = 0;
};

// A background layer's data (10 words).
struct RoomLayerBackgroundFields {
  bool visible = true, foreground = false;
  int32_t sprite = -1;
  bool htiled = false, vtiled = false, stretch = false;
  uint32_t colour = 0xFFFFFFFF;  // low 24 bits blend, top byte alpha x 255
  float imageIndex = 0, imageSpeed = 1;
  int32_t speedType = 0;
};

// One layer entry of the layer section: the fixed part, the effect
// properties and the data of its type (1 background, 2 instances, 3 assets,
// 4 tilemap, 6 effect; other types are written without data). An asset list
// that is empty is written as offset 0.
struct RoomLayerFields {
  std::string name;
  int32_t id = 0;
  int32_t type = 2;
  int32_t depth = 0;
  float xoffset = 0, yoffset = 0, hspeed = 0, vspeed = 0;
  bool visible = true;
  bool effectEnabled = false;
  std::optional<std::string> effectType;  // none: offset 0
  // kind 0 number, 1 colour, 2 sampler (any other value is written as it is);
  // a missing name or value is written as offset 0.
  struct Property {
    uint32_t kind = 0;
    std::optional<std::string> name, value;
  };
  std::vector<Property> properties;
  RoomLayerBackgroundFields background;           // type 1
  std::vector<int32_t> instanceIds;               // type 2
  std::vector<RoomTileFields> tiles;              // type 3: legacy tiles
  std::vector<RoomSpriteAssetFields> sprites;     // type 3
  std::vector<RoomSequenceAssetFields> sequences; // type 3
  std::vector<RoomParticleAssetFields> particles; // type 3
  int32_t tileset = -1;                           // type 4
  int32_t tilemapWidth = 0, tilemapHeight = 0;
  std::vector<uint8_t> codedTiles;                // type 4: run-length coded tile words

  static RoomLayerFields Instances(std::string name, int32_t id, int32_t depth, std::vector<int32_t> ids) {
    RoomLayerFields l;
    l.name = std::move(name);
    l.id = id;
    l.depth = depth;
    l.instanceIds = std::move(ids);
    return l;
  }
  // A tilemap layer of width x height cells and the coded tile data.
  static RoomLayerFields Tilemap(std::string name, int32_t id, int32_t depth, int32_t tileset, int32_t width,
                                 int32_t height, std::vector<uint8_t> coded) {
    RoomLayerFields l;
    l.name = std::move(name);
    l.id = id;
    l.type = 4;
    l.depth = depth;
    l.tileset = tileset;
    l.tilemapWidth = width;
    l.tilemapHeight = height;
    l.codedTiles = std::move(coded);
    return l;
  }
  // A layer of another type without data (effect 6, or an unknown type).
  static RoomLayerFields OfType(std::string name, int32_t id, int32_t type, int32_t depth) {
    RoomLayerFields l;
    l.name = std::move(name);
    l.id = id;
    l.type = type;
    l.depth = depth;
    return l;
  }
};

// The run-length code of a tilemap's cell words, as the room reader decodes
// it: runs of two or more equal words as one control byte 0x80 | (n - 1)
// (n up to 128) and the word; other words copied in groups of up to 127
// after a control byte holding their number.
std::vector<uint8_t> encodeTileRuns(const std::vector<uint32_t>& cells);

struct RoomEntryFields {
  std::optional<std::string> name;
  std::optional<std::string> caption;
  int32_t width = 640, height = 480, speed = 30;
  bool persistent = false;
  uint32_t colour = 0xC0C0C0;
  bool showColour = true;
  int32_t creationCode = -1;
  uint16_t flags = 0;          // bit 0 views, bit 1 clear viewports, bit 2 keep the display buffer
  int16_t layoutVersion = 2;   // 2: layer section; 3: also the sequence list
  std::vector<RoomBackgroundFields> backgrounds;
  std::vector<RoomViewFields> views;
  std::vector<RoomInstanceFields> instances;
  std::vector<RoomTileFields> tiles;
  bool physicsWorld = false;
  float gravityX = 0, gravityY = 10, pixToMeters = 0.1f;
  std::vector<RoomLayerFields> layers;
  std::vector<int32_t> sequences;
};

struct RoomChunkFields {
  // Index i of the chunk; none leaves a hole (offset 0).
  std::vector<std::optional<RoomEntryFields>> entries;

  RoomEntryFields& add(std::string name) {
    entries.emplace_back(RoomEntryFields{});
    entries.back()->name = std::move(name);
    return *entries.back();
  }
  void addHole() { entries.emplace_back(std::nullopt); }
};

// Where the writer put things, for tests that break a chunk on purpose:
// chunk-relative offsets of each room entry (0 for holes) and of each room's
// placed-instance list and layer list (0 when none).
struct RoomChunkLayout {
  std::vector<size_t> entryAt;
  std::vector<size_t> instanceListAt;
  std::vector<size_t> layerListAt;
};

// Appends the "ROOM" chunk.
ChunkBuilder& writeRoomChunk(DataFileWriter& writer, const RoomChunkFields& fields, int dataVersion,
                             RoomChunkLayout* layout = nullptr);
