// The room chunk read through the runner's reader: fields, defaults, layers
// and the placed-instance lists; and broken chunks refused with the byte
// offset of the fault, never read past.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Timing/FrameTimer.h"
#include "support/RoomFixtures.h"

namespace {

using roomfixtures::BuildRoomFile;
using roomfixtures::LoadRoomFile;
using roomfixtures::LoadRooms;

// Each test builds its own file and loads it into the global room table, so no SetUp is needed and
// the tests can run in any order.
class RoomChunkTest : public ::testing::Test {
 protected:
  // Room and code tables are global. Both are emptied here so that counts, name searches and code
  // numbers of one test do not carry over into the next.
  void TearDown() override {
    Room_FreeAll();
    Code_FreeTable();
  }
};

// Sentinel with all bits set, which no offset into these small files can equal. A case that
// carries it has its message checked but not its offset.
constexpr uint64_t kAnyOffset = ~0ull;

// Overwrites four bytes with v, low byte first: 1000 (0x3E8) is stored as E8 03 00 00. The checked
// at() throws if a computed position lies outside the file, so a wrong position cannot silently
// write elsewhere.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Room 0 sets nearly every field away from its default, index 1 is a hole and room 2 sets only its
// name. Stored values and defaults are thus told apart within one load.
TEST_F(RoomChunkTest, EntriesFillTheRoomsAndHolesStayEmpty) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  a.caption = "Caption A";
  a.width = 800;
  a.height = 600;
  a.speed = 45;
  a.persistent = true;
  a.colour = 0x123456;
  a.showColour = false;
  a.flags = 1 | 4;  // views on, display buffer kept
  RoomBackgroundFields b;
  b.visible = true;
  b.index = 3;
  b.x = 7;
  b.hspeed = -2;
  a.backgrounds = {b};
  RoomViewFields v;
  v.visible = true;
  v.wview = 320;
  v.object = 4;
  a.views = {v, v, v};
  a.physicsWorld = true;
  a.gravityX = 1.9f;
  a.gravityY = -9.8f;
  rooms.addHole();
  rooms.add("rm_c");
  ASSERT_EQ(LoadRooms(rooms, {0, 2}), "");

  // A hole keeps its index, so the table counts 3 slots while Room_CountNamed gives 2, and rm_c
  // stays at index 2 instead of moving down.
  EXPECT_EQ(Room_Count(), 3);
  EXPECT_TRUE(Room_Exists(0));
  EXPECT_FALSE(Room_Exists(1));  // a hole
  EXPECT_FALSE(Room_Exists(3));
  EXPECT_STREQ(Room_GetName(1), "<undefined>");
  EXPECT_STREQ(Room_GetName(-1), "<undefined>");
  EXPECT_STREQ(Room_GetName(2), "rm_c");
  EXPECT_EQ(Room_FindByName("rm_c"), 2);
  EXPECT_EQ(Room_FindByName("rm_b"), -1);
  EXPECT_EQ(Room_CountNamed(), 2);

  const CRoom* r = Room_Get(0);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->m_pCaption, "Caption A");
  EXPECT_EQ(r->m_width, 800);
  EXPECT_EQ(r->m_speed, 45);
  EXPECT_TRUE(r->m_persistent);
  EXPECT_EQ(r->m_colour, 0x123456u);
  EXPECT_FALSE(r->m_showColour);
  // Flags are 1 | 4 = 5. Bit 1 turns the views on, but bit 4 works the other way round: setting it
  // makes m_clearDisplayBuffer false. Room 2, which sets no flags, has it true.
  EXPECT_TRUE(r->m_enableViews);
  EXPECT_FALSE(r->m_clearViewportBackground);
  EXPECT_FALSE(r->m_clearDisplayBuffer);
  EXPECT_TRUE(r->m_pBackgrounds[0]->visible);
  EXPECT_EQ(r->m_pBackgrounds[0]->index, 3);
  EXPECT_EQ(r->m_pBackgrounds[0]->x, 7.0f);
  EXPECT_EQ(r->m_pBackgrounds[0]->hspeed, -2.0f);
  EXPECT_EQ(r->m_pBackgrounds[1]->index, -1);  // untouched: defaults
  EXPECT_TRUE(r->m_pBackgrounds[1]->htiled);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(r->m_pViews[k]->visible);
    EXPECT_EQ(r->m_pViews[k]->wview, 320.0f);
    EXPECT_EQ(r->m_pViews[k]->object, 4);
  }
  // Three views were stored, so slot 3 is the first one left alone. Its view object still exists
  // and holds defaults, among them -1 for no camera.
  EXPECT_FALSE(r->m_pViews[3]->visible);
  EXPECT_EQ(r->m_pViews[3]->hborder, 32);
  EXPECT_EQ(r->m_pViews[3]->cameraID, -1);
  EXPECT_TRUE(r->m_physicsWorld);
  // The two values rule out other conversions: rounding would turn 1.9 into 2, and flooring would
  // turn -9.8 into -10.
  EXPECT_EQ(r->m_physicsGravityX, 1);  // truncated toward zero
  EXPECT_EQ(r->m_physicsGravityY, -9);

  const CRoom* c = Room_Get(2);
  // An absent caption is a null pointer while an absent creation text is an empty string, so code
  // that reads the caption has to check for null first.
  EXPECT_EQ(c->m_pCaption, nullptr);
  EXPECT_EQ(c->m_width, 640);
  EXPECT_TRUE(c->m_clearDisplayBuffer);
  EXPECT_STREQ(c->m_pCreationText, "");
  EXPECT_EQ(c->m_pCreationCode, nullptr);
}

TEST_F(RoomChunkTest, OlderDataVersionsHaveNoPhysicsAndLayoutOneHasNoLayers) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  a.physicsWorld = true;
  a.layoutVersion = 1;  // no layer offset written: the reader must not look for one
  // The version is passed twice because the builder and the loader must agree on it. At version 5
  // the physics flag set above has no effect on the loaded room.
  ASSERT_EQ(LoadRoomFile(BuildRoomFile(rooms, {0}, 5), {0}, 5), "");
  EXPECT_FALSE(Room_Get(0)->m_physicsWorld);
  EXPECT_EQ(Room_Get(0)->m_Layers.count, 0);
}

// The header's game speed is any number the file holds; a physics room takes
// it as a whole number of steps, clamped rather than converted out of range
// (a conversion that clang's undefined-behaviour checks report; the fuzz
// seeds carry such a file too).
TEST_F(RoomChunkTest, PhysicsRoomsTakeAnyGameSpeed) {
  // The frame rate is global and TearDown does not reset it, so it is put back by hand at the end.
  // The loop uses EXPECT rather than ASSERT, which would return early and skip that step.
  const double saved = FrameTimer::GetFPS();
  RoomChunkFields rooms;
  rooms.add("rm_a").physicsWorld = true;
  const std::vector<uint8_t> file = BuildRoomFile(rooms, {0});
  // The first two speeds exceed even a 64-bit integer and NaN has no integer value at all; 60 is
  // the ordinary case. The same file bytes serve all four loads.
  for (double speed : {1.8e28, -1e30, std::nan(""), 60.0}) {
    FrameTimer::SetFPS(speed);
    EXPECT_EQ(LoadRoomFile(file, {0}), "") << speed;
    EXPECT_TRUE(Room_Get(0)->m_physicsWorld) << speed;
  }
  FrameTimer::SetFPS(saved);
}

// A physics room whose world the built-ins would refuse (every position
// NaN at a scale of 0, bodies flung by a huge gravity) is refused with the
// file, naming the value; a room without physics is not looked at.
TEST_F(RoomChunkTest, PhysicsRoomsOutsideTheWorldsRangeAreRefused) {
  struct Case {
    float scale, gravityY;
    bool physics;
    // Part of the expected error text. For a bad scale it includes the value as printed, so 1e7f
    // has to appear as 1e+07.
    const char* message;  // null: loads
  };
  // The last two rows mark what must still load: a scale of 0 when physics is off, and the small
  // scale 1e-6 with a gravity of -1e6, both far milder than the refused 1e-30 and 1e30.
  const Case cases[] = {
      {0, 10, true, "physics scale of 0"},        {-0.1f, 10, true, "physics scale of -0.1"},
      {1e-30f, 10, true, "physics scale of 1e-30"}, {NAN, 10, true, "physics scale of nan"},
      {1e7f, 10, true, "physics scale of 1e+07"}, {0.1f, 1e30f, true, "physics gravity"},
      {0, 10, false, nullptr},                    {1e-6f, -1e6f, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", gravity " << c.gravityY);
    RoomChunkFields rooms;
    RoomEntryFields& a = rooms.add("rm_a");
    a.physicsWorld = c.physics;
    a.pixToMeters = c.scale;
    a.gravityY = c.gravityY;
    const std::string error = LoadRooms(rooms, {0});
    if (c.message) {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      EXPECT_EQ(Room_Count(), 0);
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

TEST_F(RoomChunkTest, PlacedInstancesAreCopiedWithTheirCodeAsCodeTableNumbers) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  RoomInstanceFields p = RoomInstanceFields::Placed(2, 100007, 10, 20);
  p.xscale = 2;
  p.colour = 0x80FF0000;
  a.instances = {p, p};
  // Only the id differs between the two entries, so the different code slots checked below cannot
  // come from different input.
  a.instances[1].id = 100008;
  rooms.add("rm_empty");
  ASSERT_EQ(LoadRooms(rooms, {0, 1}), "");
  const CRoom* r = Room_Get(0);
  ASSERT_EQ(r->m_instanceEntries.size(), 2u);
  const RoomInstanceEntry& e = r->m_instanceEntries[0];
  EXPECT_EQ(e.x, 10);
  EXPECT_EQ(e.object_index, 2);
  EXPECT_EQ(e.id, 100007);
  EXPECT_EQ(e.xscale, 2.0f);
  // The top bit of this colour is set, so the check also shows that all 32 bits arrive unchanged.
  EXPECT_EQ(e.colour, 0x80FF0000u);
  // Two entries without code get two different slots, both empty.
  EXPECT_NE(r->m_instanceEntries[0].creation_code, r->m_instanceEntries[1].creation_code);
  // An entry holds a number into the code table, not a pointer. A slot without code gives null,
  // which a caller must expect before running it.
  EXPECT_EQ(Code_Get(r->m_instanceEntries[0].creation_code), nullptr);
  EXPECT_EQ(Code_Get(r->m_instanceEntries[1].pre_creation_code), nullptr);
  EXPECT_TRUE(Room_Get(1)->m_instanceEntries.empty());
  EXPECT_FALSE(Room_Get(1)->m_hasInstanceEntries);
}

// The layers are given out of depth order, with two pairs of equal depth, to show both the sorting
// and how ties are settled.
TEST_F(RoomChunkTest, LayersAreOrderedByDepthAndListTheirInstances) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  RoomLayerFields first = RoomLayerFields::Instances("first", 10, 100, {100001});
  RoomLayerFields second = RoomLayerFields::Instances("second", 11, 100, {100002, 100003});
  RoomLayerFields front = RoomLayerFields::Instances("front", 12, 50, {});
  front.effectType = "fx";
  front.properties = {{0, "a", "1"}, {1, "b", "#FF0000FF"}, {2, "c", "x.png"}};  // skipped by the room
  // The runs cover 4 + 1 + 1 = 6 cells, exactly the 3 x 2 map.
  RoomLayerFields tiles =
      RoomLayerFields::Tilemap("tiles", 13, 200, 0, 3, 2, {0x83, 1, 0, 0, 0, 0x02, 2, 0, 0, 0, 3, 0, 0, 0});  // W x4, A, B
  RoomLayerFields noTileset = tiles;
  noTileset.id = 14;
  noTileset.tileset = -1;  // no tilemap: the data is not read, whatever its size
  noTileset.tilemapWidth = 1000000;
  noTileset.codedTiles.clear();
  RoomLayerFields assets;
  assets.name = "assets";
  assets.id = 15;
  assets.type = 3;
  assets.tiles = {RoomTileFields{}};
  a.layers = {first, second, front, tiles, noTileset, assets};
  ASSERT_EQ(LoadRooms(rooms, {0}), "");
  CRoom* room = Room_Get(0);
  std::vector<std::string> names;
  // A layer's name can be null, and building a std::string from null is undefined, so it is
  // replaced by an empty string.
  for (const CLayer* l = room->m_Layers.first; l; l = l->next) names.push_back(l->name ? l->name : "");
  // The list runs from the smallest depth to the largest: front (50), first and second (100), then
  // both tiles layers (200). Layers of equal depth keep their file order, as first and second
  // show. The layer without a tileset is still listed.
  EXPECT_EQ(names, (std::vector<std::string>{"assets", "front", "first", "second", "tiles", "tiles"}));
  // The search goes by instance id through the layers' own lists: 100003 is listed by layer 11,
  // and an id that no layer lists gives -1.
  EXPECT_EQ(Layer_GetInstanceLayerID(room, 100003), 11);
  EXPECT_EQ(Layer_GetInstanceLayerID(room, 100004), -1);
  ASSERT_NE(Layer_FindByID(room, 13), nullptr);
  EXPECT_EQ(Layer_FindByID(room, 13)->elements.first->type, LAYER_ELEMENT_TILEMAP);
}

// Broken chunks: each case changes one word of a good file and names the
// fault the reader must report.
TEST_F(RoomChunkTest, BrokenEntriesAreRefusedWithTheOffset) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  a.instances = {RoomInstanceFields::Placed(0, 100001)};
  a.layers = {RoomLayerFields::Instances("Instances", 1, 0, {100001}),
              RoomLayerFields::Tilemap("tiles", 2, 0, 0, 2, 2, {0x83, 1, 0, 0, 0})};
  RoomChunkLayout layout;
  size_t chunk = 0;
  const std::vector<uint8_t> good = BuildRoomFile(rooms, {0}, 15, &layout, &chunk);
  // The unchanged file has to load first; otherwise a refusal below could not be put down to the
  // one changed word.
  ASSERT_EQ(LoadRoomFile(good, {0}), "");
  // The layout counts from the start of the chunk, while patches and reported offsets count from
  // the start of the file, so the chunk's position is added to each.
  const size_t entry = chunk + layout.entryAt[0];
  const size_t instances = chunk + layout.instanceListAt[0];
  const size_t layers = chunk + layout.layerListAt[0];
  const uint32_t past = static_cast<uint32_t>(good.size() + 16);

  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    const char* message;
    // File offset the reader must report, which is often not the place that was patched. A bad
    // list or entry offset is reported as the target it points to, a bad name as the field holding
    // it, and an excessive instance count as the first byte after the count.
    uint64_t offset;
  } cases[] = {
      {"room count past the chunk", chunk, 1000, "room chunk lists 1000 rooms", chunk},
      {"entry offset past the file", chunk + 4, past, "the room entry", past},
      {"name outside the file", entry, past, "the room name text", entry},
      {"instance list offset past the file", entry + 48, past, "the placed-instance list", past},
      {"instance count past the file", instances, 0x10000000, "the placed-instance list", instances + 4},
      {"background count above eight", entry + 92, 9, "lists 9 entries, at most 8", entry + 92},
      {"layer list past the file", entry + 88, past, "the layer list", past},
      {"negative instance count on a layer", 0, 0xFFFFFFFF, "lists -1 instances", 0},
      {"tile data past the file", 0, 0x10000, "the tilemap's tile data", 0},
  };
  // Where the instance layer's count and the tilemap's height sit.
  std::vector<uint8_t> probe = good;
  // Reads a word low byte first, the reverse of Put32. Indexing is unchecked, so it is only used
  // on positions known to lie inside the good file.
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(probe[at] | probe[at + 1] << 8 | probe[at + 2] << 16 | probe[at + 3] << 24);
  };
  // The layer list is a count followed by one file offset per layer, so the first offset is at +4
  // and the second at +8.
  const uint32_t firstLayer = word(layers + 4);
  const uint32_t secondLayer = word(layers + 8);
  // The last two cases have 0 as a placeholder until the layer offsets are known. They are reached
  // by index, so a row inserted before them means changing 7 and 8 here.
  cases[7].at = cases[7].offset = firstLayer + 48;
  // With the height raised to 0x10000 the map needs 2 x 65536 = 131072 cells, while its data was
  // written for 4.
  cases[8].at = secondLayer + 48 + 8;
  cases[8].offset = kAnyOffset;  // the runs go on into whatever follows until the file ends

  for (const Case& c : cases) {
    // A fresh copy for each case keeps earlier damage out, so only one word is wrong at a time.
    std::vector<uint8_t> bytes = good;
    Put32(bytes, c.at, c.value);
    uint64_t offset = 0;
    const std::string error = LoadRoomFile(bytes, {0}, 15, &offset);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    if (c.offset != kAnyOffset) {
      EXPECT_EQ(offset, c.offset) << c.name << ": " << error;
    }
    EXPECT_EQ(Room_Count(), 0) << c.name << ": a refused chunk leaves no rooms";
  }

  // A chunk too short for its count.
  DataFileWriter w;
  writeGameHeader(w, GameHeaderFields{});
  // Two bytes cannot hold the four-byte room count, so the reader has to check the chunk's size
  // before it reads the count.
  w.addChunk("ROOM").u16(1);
  w.addStringTable();
  EXPECT_NE(LoadRoomFile(w.build(), {}).find("has no room for its count"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(RoomChunkTest, RoomsMadeAtRunTimeJoinTheTable) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  a.width = 999;
  a.instances = {RoomInstanceFields::Placed(0, 100001)};
  rooms.addHole();
  ASSERT_EQ(LoadRooms(rooms, {0}), "");

  // A new room is appended after the last slot and does not fill the hole at 1. Its generated name
  // ends in its index.
  EXPECT_EQ(Room_Add(), 2);
  EXPECT_STREQ(Room_GetName(2), "__newroom2");
  EXPECT_EQ(Room_Get(2)->m_width, 640);
  EXPECT_EQ(Room_Duplicate(0), 3);
  EXPECT_STREQ(Room_GetName(3), "__newroom3");
  EXPECT_EQ(Room_FindByName("__newroom3"), 3);
  EXPECT_EQ(Room_Get(3)->m_width, 999);
  // The copy takes over the placed instances as well as the plain fields.
  ASSERT_EQ(Room_Get(3)->m_instanceEntries.size(), 1u);
  EXPECT_EQ(Room_Duplicate(1), -1);  // empty slot
  EXPECT_EQ(Room_Duplicate(-1), -1);

  // The first argument is the room written to, the second the room copied from.
  EXPECT_TRUE(Room_Assign(2, 0));
  EXPECT_STREQ(Room_GetName(2), "__newroom2");  // keeps its name
  EXPECT_EQ(Room_Get(2)->m_width, 999);
  // Both ends must be existing rooms: slot 1 is a hole and cannot be written to, and index 7 is
  // past the table and cannot be copied from.
  EXPECT_FALSE(Room_Assign(1, 0));
  EXPECT_FALSE(Room_Assign(0, 7));
}

}  // namespace
