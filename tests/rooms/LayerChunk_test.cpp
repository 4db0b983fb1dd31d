// The layer section of the room chunk, written with the room chunk writer
// and read through the runner's room reader: layer order, the elements of
// every layer type, effect descriptions, coded tilemaps; damaged sections
// refused with the byte offset; and a mutation pass over a whole chunk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Code/Code_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Tiles.h"
#include "support/RoomFixtures.h"

namespace {

using roomfixtures::BuildRoomFile;
using roomfixtures::LoadRoomFile;
using roomfixtures::LoadRooms;

// Turns room descriptions into file bytes, loads them through the reader and compares the
// resulting CRoom, its layer and element lists and its lookups with what was written. Layer and
// element ids come from globals, so SetUp resets them before a test counts on ids starting at 0;
// TearDown frees the rooms and the code table before resetting them again. One room with every
// layer type serves four tests: one checks it field by field, the others damage its bytes and
// expect a refusal that leaves nothing half built.
class LayerChunkTest : public ::testing::Test {
 protected:
  void SetUp() override { Layer_ResetGlobals(); }
  void TearDown() override {
    Room_FreeAll();
    Code_FreeTable();
    Layer_ResetGlobals();
  }
};

// Reads four bytes with the lowest first. The top byte is widened to unsigned before its shift,
// since 0x80 or more shifted by 24 would not fit a signed int. An offset outside the vector throws
// from at() instead of reading stray memory.
uint32_t ChunkWordAt(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
                               static_cast<uint32_t>(bytes.at(at + 3)) << 24);
}

// Counterpart of ChunkWordAt, lowest byte first: 0x01000000 is stored as 00 00 00 01. It
// overwrites in place, so the file keeps its size and every other offset stays valid.
void ChunkPutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Keeps the order of the room's own list, which is by depth and not by position in the file.
std::vector<CLayer*> ChunkLayersOf(const CRoom* room) {
  std::vector<CLayer*> out;
  for (CLayer* l = room->m_Layers.first; l; l = l->next) out.push_back(l);
  return out;
}

// Keeps the list order, so index 0 is the element that was read last from the file.
std::vector<CLayerElement*> ChunkElementsOf(const CLayer* layer) {
  std::vector<CLayerElement*> out;
  for (CLayerElement* e = layer->elements.first; e; e = e->next) out.push_back(e);
  return out;
}

// Gives the first layer of that name, or nullptr. Unnamed layers are passed over, because strcmp
// may not be given a null pointer.
CLayer* ChunkLayerNamed(const CRoom* room, const char* name) {
  for (CLayer* l : ChunkLayersOf(room)) {
    if (l->name && std::strcmp(l->name, name) == 0) return l;
  }
  return nullptr;
}

// One layer of every type the section carries, each with more than one
// element where the type allows it, and the room's sequence list.
RoomEntryFields ChunkEveryLayerType() {
  RoomEntryFields room;
  room.name = "rm_layers";
  room.layoutVersion = 3;
  // This list makes the reader add a layer of its own, so a room written with seven layers loads
  // with eight.
  room.sequences = {0, 5};
  room.instances = {RoomInstanceFields::Placed(0, 100001), RoomInstanceFields::Placed(0, 100002)};

  RoomLayerFields background = RoomLayerFields::OfType("Background", 4, 1, 300);
  background.background.sprite = 7;
  background.background.htiled = true;
  background.background.stretch = true;
  // The top byte becomes the alpha and the low 24 bits the blend colour: 0x80 gives 128/255 and
  // 0x563412 stays as the colour.
  background.background.colour = 0x80563412;
  background.background.imageIndex = 2.5f;
  background.background.imageSpeed = 0.5f;
  background.background.speedType = 1;

  RoomLayerFields instances = RoomLayerFields::Instances("Instances", 2, 100, {100001, 100002});

  RoomLayerFields assets = RoomLayerFields::OfType("Assets", 3, 3, 200);
  RoomTileFields tile;
  tile.x = 16;
  tile.y = 32;
  tile.background = 2;
  tile.left = 4;
  tile.top = 8;
  tile.width = 16;
  tile.height = 24;
  tile.xscale = 2;
  tile.colour = 0xFF00FF00;
  // Two equal tiles still have to become two elements with ids of their own.
  assets.tiles = {tile, tile};
  RoomSpriteAssetFields sprite;
  sprite.name = "spr_a";
  sprite.sprite = 3;
  sprite.x = -5;
  sprite.y = 6;
  sprite.xscale = 1.5f;
  sprite.colour = 0x40FFFFFF;
  sprite.imageSpeed = 2;
  sprite.speedType = 1;
  sprite.imageIndex = 3;
  sprite.angle = 90;
  RoomSpriteAssetFields sprite2 = sprite;
  sprite2.name = "spr_b";
  // The sprites differ only in name, so the names are what tells their order apart after loading.
  assets.sprites = {sprite, sprite2};
  RoomSequenceAssetFields sequence;
  sequence.name = "seq_a";
  sequence.sequence = 1;
  sequence.x = 10;
  sequence.headPosition = 4;
  sequence.speedType = 1;
  sequence.angle = 45;
  assets.sequences = {sequence};
  RoomParticleAssetFields particles;
  particles.name = "ps_a";
  particles.system = 2;
  particles.y = 12;
  particles.yscale = 3;
  particles.colour = 0xFF0000FF;
  particles.angle = 30;
  assets.particles = {particles};

  // Six cells for a 3 x 2 map: the four 9s are coded as one run, while 1 and 2 are copied as they
  // are.
  RoomLayerFields tilemap = RoomLayerFields::Tilemap("Tiles", 5, 50, 1, 3, 2, encodeTileRuns({9, 9, 9, 9, 1, 2}));
  RoomLayerFields effect = RoomLayerFields::OfType("Effect", 6, 6, 0);
  effect.effectType = "blur";
  effect.effectEnabled = true;
  // Kind 5 is none of the kinds that become parameters. It must be passed over without disturbing
  // the rest of the layer.
  effect.properties = {{0, "radius", "2"}, {1, "tint", "#FF0000FF"}, {2, "tex", "noise"}, {5, "odd", "1"}};
  RoomLayerFields unknown = RoomLayerFields::OfType("Unknown", 7, 9, 0);
  // Tileset -1 means no element is made, so the size of 1000000 x 1000000, whose product does not
  // fit 32 bits, must not lead to an allocation or a read of tile data.
  RoomLayerFields noTileset = RoomLayerFields::Tilemap("NoTileset", 8, 60, -1, 1000000, 1000000, {});
  room.layers = {background, instances, assets, tilemap, effect, unknown, noTileset};
  return room;
}

// Both out parameters are optional. The tests that damage the file use them to find words: chunk
// is where the chunk's data begins in the file, and the offsets in layout are counted from there.
std::vector<uint8_t> ChunkEveryLayerTypeFile(RoomChunkLayout* layout = nullptr, size_t* chunk = nullptr) {
  RoomChunkFields rooms;
  rooms.entries.emplace_back(ChunkEveryLayerType());
  return BuildRoomFile(rooms, {0}, 15, layout, chunk);
}

TEST_F(LayerChunkTest, LayersAscendByDepthWithEqualDepthsInFileOrder) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  RoomLayerFields first = RoomLayerFields::OfType("first", 10, 6, 100);
  first.xoffset = 1.5f;
  first.yoffset = -2;
  first.hspeed = 0.25f;
  first.vspeed = 3;
  first.visible = false;
  first.effectEnabled = true;
  // The depths are 100, 50, 100 in file order, so "front" moves ahead while the two layers at 100
  // must keep their order. The ids 10, 3, 12 do not ascend, so sorting by id would give another
  // result.
  a.layers = {first, RoomLayerFields::OfType("front", 3, 6, 50), RoomLayerFields::OfType("second", 12, 6, 100)};
  ASSERT_EQ(LoadRooms(rooms, {0}), "");
  const CRoom* r = Room_Get(0);

  std::vector<std::string> names;
  for (const CLayer* l : ChunkLayersOf(r)) names.push_back(l->name);
  EXPECT_EQ(names, (std::vector<std::string>{"front", "first", "second"}));
  EXPECT_EQ(r->m_Layers.count, 3);
  EXPECT_EQ(r->m_Layers.last->id, 12);

  const CLayer* l = ChunkLayerNamed(r, "first");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->id, 10);
  EXPECT_EQ(l->depth, 100);
  EXPECT_EQ(l->xoffset, 1.5f);
  EXPECT_EQ(l->yoffset, -2.0f);
  EXPECT_EQ(l->hspeed, 0.25f);
  EXPECT_EQ(l->vspeed, 3.0f);
  EXPECT_FALSE(l->visible);
  EXPECT_TRUE(l->effectEnabled);
  // The flag in the file sets both the current state and the one to be applied.
  EXPECT_TRUE(l->effectToBeEnabled);
  EXPECT_FALSE(l->ownsName);  // borrowed from the file image
  EXPECT_FALSE(ChunkLayerNamed(r, "front")->effectEnabled);
  EXPECT_EQ(l->effectInfo, nullptr);  // no effect type name
  // The lookup must lead to the very layer objects on the list, not to copies of them.
  for (const CLayer* each : ChunkLayersOf(r)) EXPECT_EQ(r->m_LayerLookup.Find(each->id), each) << each->name;
  // The largest of the ids 10, 3 and 12.
  EXPECT_EQ(g_MaxDataLayerID, 12);
}

TEST_F(LayerChunkTest, EveryLayerTypeGivesItsElementsInReverseFileOrder) {
  ASSERT_EQ(LoadRoomFile(ChunkEveryLayerTypeFile(), {0}), "");
  const CRoom* r = Room_Get(0);
  // The room's sequence list makes an eighth layer, "Sequence": empty here,
  // since no sequence is loaded.
  ASSERT_EQ(r->m_Layers.count, 8);

  // Element ids are handed out in file order from 0: background 0,
  // instances 1-2, assets 3-8, tilemap 9.
  struct Expected {
    const char* layer;
    std::vector<int32_t> ids;  // list order: the file's order reversed
    std::vector<uint32_t> kinds;
  } expected[] = {
      {"Background", {0}, {LAYER_ELEMENT_BACKGROUND}},
      {"Instances", {2, 1}, {LAYER_ELEMENT_INSTANCE, LAYER_ELEMENT_INSTANCE}},
      {"Assets",
       {8, 7, 6, 5, 4, 3},
       {LAYER_ELEMENT_PARTICLE, LAYER_ELEMENT_SEQUENCE, LAYER_ELEMENT_SPRITE, LAYER_ELEMENT_SPRITE, LAYER_ELEMENT_TILE,
        LAYER_ELEMENT_TILE}},
      {"Tiles", {9}, {LAYER_ELEMENT_TILEMAP}},
      {"Effect", {}, {}},
      {"Unknown", {}, {}},
      {"NoTileset", {}, {}},
      {"Sequence", {}, {}},
  };
  // Ids and kinds are gathered in list order and compared as whole vectors, so a wrong order fails
  // as surely as a missing element. The kinds matter for what follows: the static_casts further
  // down are unchecked and rely on them.
  for (const Expected& e : expected) {
    const CLayer* layer = ChunkLayerNamed(r, e.layer);
    ASSERT_NE(layer, nullptr) << e.layer;
    std::vector<int32_t> ids;
    std::vector<uint32_t> kinds;
    for (CLayerElement* el : ChunkElementsOf(layer)) {
      ids.push_back(el->id);
      kinds.push_back(el->type);
      EXPECT_EQ(el->layer, layer) << e.layer;
      EXPECT_EQ(r->m_ElementLookup.Find(el->id), el) << e.layer;
      EXPECT_FALSE(el->initialised);
    }
    EXPECT_EQ(ids, e.ids) << e.layer;
    EXPECT_EQ(kinds, e.kinds) << e.layer;
    EXPECT_EQ(layer->elements.count, static_cast<int32_t>(e.ids.size())) << e.layer;
  }
  // One background, two instances, six assets and one tilemap took ids 0 to 9. Layers without
  // elements used none.
  EXPECT_EQ(g_NextElementID, 10);

  auto* bg = static_cast<CLayerBackgroundElement*>(ChunkLayerNamed(r, "Background")->elements.first);
  ASSERT_NE(bg->props, nullptr);
  // The layer's own name serves as the name of its background element, as it does for the tilemap
  // below.
  EXPECT_STREQ(bg->name, "Background");
  EXPECT_TRUE(bg->props->visible);
  EXPECT_FALSE(bg->props->foreground);
  EXPECT_EQ(bg->props->sprite_index, 7);
  EXPECT_TRUE(bg->props->htiled);
  EXPECT_FALSE(bg->props->vtiled);
  EXPECT_TRUE(bg->props->stretch);
  EXPECT_EQ(bg->props->xscale, 1.0f);
  EXPECT_EQ(bg->props->yscale, 1.0f);
  // 0x80563412 from the file, split in two: the low 24 bits here and the top byte, 128, as the
  // alpha on the next line.
  EXPECT_EQ(bg->props->blendColour, 0x563412u);
  EXPECT_FLOAT_EQ(bg->props->blendAlpha, 128.0f / 255.0f);
  EXPECT_EQ(bg->props->image_index, 2.5f);
  EXPECT_EQ(bg->props->image_speed, 0.5f);
  EXPECT_EQ(bg->props->speed_type, 1);

  const CLayer* instances = ChunkLayerNamed(r, "Instances");
  for (int32_t id : {100001, 100002}) {
    // This lookup is keyed by the room's instance id, not by the element id that m_ElementLookup
    // uses.
    CLayerInstanceElement* el = r->m_InstanceElementLookup.Find(id);
    ASSERT_NE(el, nullptr) << id;
    EXPECT_EQ(el->inst_id, id);
    // Loading the room data creates no instances, so the element holds only the id at this point.
    EXPECT_EQ(el->instance, nullptr);
    EXPECT_EQ(el->layer, instances);
  }

  // The list is reversed, so in assets the particle system is at 0, the sequence at 1, spr_b at 2,
  // spr_a at 3 and the tiles at 4 and 5. assets[5] is thus the first tile in the file.
  const std::vector<CLayerElement*> assets = ChunkElementsOf(ChunkLayerNamed(r, "Assets"));
  auto* tile = static_cast<CLayerTileElement*>(assets[5]);
  EXPECT_TRUE(tile->visible);
  // Tiles are written without a name, unlike the other three kinds of asset.
  EXPECT_EQ(tile->name, nullptr);
  EXPECT_EQ(tile->sprite_index, 2);
  EXPECT_EQ(tile->x, 16.0f);
  EXPECT_EQ(tile->y, 32.0f);
  EXPECT_EQ(tile->xo, 4);
  EXPECT_EQ(tile->yo, 8);
  EXPECT_EQ(tile->width, 16);
  EXPECT_EQ(tile->height, 24);
  EXPECT_EQ(tile->image_xscale, 2.0f);
  EXPECT_EQ(tile->image_yscale, 1.0f);
  // From 0xFF00FF00: the low 24 bits are the blend and the top byte 0xFF gives an alpha of exactly
  // 1.
  EXPECT_EQ(tile->image_blend, 0x00FF00u);
  EXPECT_EQ(tile->image_alpha, 1.0f);

  auto* sprite = static_cast<CLayerSpriteElement*>(assets[3]);
  EXPECT_STREQ(sprite->name, "spr_a");
  EXPECT_STREQ(assets[2]->name, "spr_b");
  EXPECT_EQ(sprite->sprite_index, 3);
  EXPECT_EQ(sprite->x, -5.0f);
  EXPECT_EQ(sprite->y, 6.0f);
  EXPECT_EQ(sprite->image_xscale, 1.5f);
  EXPECT_EQ(sprite->image_blend, 0xFFFFFFu);
  // The colour was 0x40FFFFFF, and 0x40 is 64.
  EXPECT_FLOAT_EQ(sprite->image_alpha, 64.0f / 255.0f);
  EXPECT_EQ(sprite->image_speed, 2.0f);
  EXPECT_EQ(sprite->speed_type, 1);
  EXPECT_EQ(sprite->image_index, 3.0f);
  // The image index of 3 is stored a second time as the starting head position.
  EXPECT_EQ(sprite->headPosition, 3.0f);
  EXPECT_EQ(sprite->image_angle, 90.0f);

  auto* sequence = static_cast<CLayerSequenceElement*>(assets[1]);
  EXPECT_STREQ(sequence->name, "seq_a");
  EXPECT_EQ(sequence->seq_id, 1);
  // seq_id names the sequence in the data; -1 here means that no running instance of it has been
  // made. The particle element's systemID below follows the same rule.
  EXPECT_EQ(sequence->instance_index, -1);
  EXPECT_EQ(sequence->x, 10.0f);
  EXPECT_EQ(sequence->head_position, 4.0f);
  EXPECT_EQ(sequence->speedType, 1);
  EXPECT_EQ(sequence->image_angle, 45.0f);
  EXPECT_EQ(sequence->image_speed, 1.0f);

  auto* ps = static_cast<CLayerParticleElement*>(assets[0]);
  EXPECT_STREQ(ps->name, "ps_a");
  EXPECT_EQ(ps->ps, 2);
  EXPECT_EQ(ps->systemID, -1);
  EXPECT_EQ(ps->y, 12.0f);
  EXPECT_EQ(ps->yscale, 3.0f);
  EXPECT_EQ(ps->blend, 0x0000FFu);
  EXPECT_EQ(ps->alpha, 1.0f);
  EXPECT_EQ(ps->angle, 30.0f);

  // The tilemap keeps its coded cells in the file image; decoding them gives
  // the cells the writer coded.
  auto* map = static_cast<CLayerTilemapElement*>(ChunkLayerNamed(r, "Tiles")->elements.first);
  EXPECT_EQ(map->tileset_index, 1);
  EXPECT_EQ(map->width, 3);
  EXPECT_EQ(map->height, 2);
  // No decoded cell array exists after loading; coded and codedSize are all the element has.
  EXPECT_EQ(map->tiles, nullptr);
  EXPECT_STREQ(map->name, "Tiles");
  ASSERT_NE(map->coded, nullptr);
  EXPECT_EQ(map->codedSize, 5u + 1u + 8u);  // one run of four, two copied words
  std::vector<uint32_t> cells(6);
  // The buffer must hold width times height cells, here six, and the return value is the number of
  // cells written.
  EXPECT_EQ(Layer_DecodeTileData(map->coded, map->codedSize, 3, 2, cells.data()), 6);
  EXPECT_EQ(cells, (std::vector<uint32_t>{9, 9, 9, 9, 1, 2}));

  // Only the effect layer's own description reaches beyond its layer.
  const CLayer* effect = ChunkLayerNamed(r, "Effect");
  ASSERT_NE(effect->effectInfo, nullptr);
  EXPECT_STREQ(effect->effectInfo->typeName, "blur");
  // An effect layer's description applies beyond the layer. The same flag is true for the instance
  // layer with an effect in EffectPropertiesBecomeParameters.
  EXPECT_FALSE(effect->effectInfo->singleLayerOnly);
}

// The coded cells as the data file holds them: 0x83 and a word stand for
// four cells, 0x02 for the two words after it.
TEST_F(LayerChunkTest, CodedTileRunsDecodeIntoTheirCells) {
  // W has four different bytes, so a wrong byte order shows: 44 33 22 11 in the file must read as
  // 0x11223344. B has its top bit set, which has to survive as part of the cell.
  const uint32_t W = 0x11223344, A = 5, B = 0x80000006;
  RoomChunkFields rooms;
  // In 0x83 the top bit marks a run and the other bits hold 3, one less than the four cells it
  // fills. 0x02 has no top bit, so its value is the number of words that follow.
  rooms.add("rm_a").layers = {RoomLayerFields::Tilemap(
      "tiles", 1, 0, 0, 3, 2, {0x83, 0x44, 0x33, 0x22, 0x11, 0x02, 5, 0, 0, 0, 6, 0, 0, 0x80})};
  ASSERT_EQ(LoadRooms(rooms, {0}), "");
  auto* map = static_cast<CLayerTilemapElement*>(Room_Get(0)->m_Layers.first->elements.first);
  ASSERT_NE(map, nullptr);
  std::vector<uint32_t> cells(6);
  Layer_DecodeTileData(map->coded, map->codedSize, 3, 2, cells.data());
  EXPECT_EQ(cells, (std::vector<uint32_t>{W, W, W, W, A, B}));

  // The writer's encoder: long runs split at 128 cells, copied words in
  // groups of up to 127, every grid decoded back to itself.
  std::vector<std::vector<uint32_t>> grids = {{}, {7}, {1, 2, 3}, {4, 4}, std::vector<uint32_t>(300, 8)};
  std::vector<uint32_t> mixed;
  // Eight stretches of 50 cells, each with 30 differing values and then twenty 99s, so the coding
  // has to switch between copied words and runs many times.
  for (uint32_t k = 0; k < 400; ++k) mixed.push_back(k % 50 < 30 ? k : 99);
  grids.push_back(mixed);
  for (const auto& grid : grids) {
    const std::vector<uint8_t> coded = encodeTileRuns(grid);
    // Sized to the grid, so for the empty grid the decoder has no room to write at all and must
    // return 0.
    std::vector<uint32_t> back(grid.size());
    const int32_t n = static_cast<int32_t>(grid.size());
    // Decoded as a single row, because the coding depends on the sequence of cells and not on the
    // map's shape.
    EXPECT_EQ(Layer_DecodeTileData(coded.data(), coded.size(), n, 1, back.data()), n);
    EXPECT_EQ(back, grid) << grid.size() << " cells";
  }
  // 129 equal cells exceed one run, so there are two, each a control byte and a four-byte word: 2
  // x 5 = 10.
  EXPECT_EQ(encodeTileRuns(std::vector<uint32_t>(129, 1)).size(), 10u);  // 128 + 1
}

// Effect properties: one row per list of properties and the parameters the
// layer's description ends with.
TEST_F(LayerChunkTest, EffectPropertiesBecomeParameters) {
  using P = RoomLayerFields::Property;
  // An expected parameter. Numbers and colours both end up as type 1, a number adding one float
  // and a colour four; texts end up as type 4. Only the vector that belongs to the type is
  // compared.
  struct Param {
    std::string name;
    int32_t type;
    std::vector<float> floats;  // for type 1
    std::vector<std::string> texts;  // for type 4
  };
  struct Case {
    const char* name;
    // Kind 0 is a number, 1 a colour and 2 a sampler text, while nullopt leaves out the name or
    // the value. Colours give their lowest byte first: #11223344 becomes 0x44, 0x33, 0x22, 0x11,
    // each over 255. In the overlong colour the digits 0102030405060 count, and their low 32 bits,
    // 0x30405060, give 0x60, 0x50, 0x40, 0x30.
    std::vector<P> properties;
    // Neighbouring properties share a parameter only if both name and type agree. So a, b, a makes
    // three parameters, and a number followed by a sampler of the same name makes two.
    std::vector<Param> params;
  } cases[] = {
      {"number, colour, sampler file left out",
       {{0, "a", "1.5"}, {1, "b", "#FF0000FF"}, {2, "c", "tex.png"}},
       {{"a", 1, {1.5f}, {}}, {"b", 1, {1, 0, 0, 1}, {}}}},
      {"consecutive properties of one name make one parameter", {{0, "a", "1"}, {0, "a", "2"}}, {{"a", 1, {1, 2}, {}}}},
      {"colour without # is four zeros", {{1, "c", "FF00FF"}}, {{"c", 1, {0, 0, 0, 0}, {}}}},
      {"colour bytes from the least significant", {{1, "c", "#11223344"}},
       {{"c", 1, {0x44 / 255.0f, 0x33 / 255.0f, 0x22 / 255.0f, 0x11 / 255.0f}, {}}}},
      {"colour text cut to 15 characters", {{1, "c", "#0102030405060708"}},
       {{"c", 1, {0x60 / 255.0f, 0x50 / 255.0f, 0x40 / 255.0f, 0x30 / 255.0f}, {}}}},
      {"a name coming back starts another parameter",
       {{0, "a", "1"}, {0, "b", "2"}, {0, "a", "3"}},
       {{"a", 1, {1}, {}}, {"b", 1, {2}, {}}, {"a", 1, {3}, {}}}},
      {"a name whose first value was left out", {{2, "a", "x.jpg"}, {0, "a", "5"}}, {{"a", 1, {5}, {}}}},
      {"other kinds, missing names and values left out",
       {{3, "k", "1"}, {0xFFFFFFFF, "k", "1"}, {0, std::nullopt, "1"}, {0, "v", std::nullopt}, {0, "b", "2"}},
       {{"b", 1, {2}, {}}}},
      {"samplers keep their texts", {{2, "s", "noise"}, {2, "s", "grain"}}, {{"s", 4, {}, {"noise", "grain"}}}},
      {"a sampler after numbers of its name", {{0, "a", "1"}, {2, "a", "t"}},
       {{"a", 1, {1}, {}}, {"a", 4, {}, {"t"}}}},
      {"a number that is no number", {{0, "a", "abc"}}, {{"a", 1, {0}, {}}}},
      {"numbers beyond the float range", {{0, "a", "1e300"}, {0, "a", "-1e300"}},
       {{"a", 1, {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}, {}}}},
      {"no properties", {}, {}},
  };
  for (const Case& c : cases) {
    RoomChunkFields rooms;
    // An instance layer is used because its type data comes straight after the properties. Had the
    // reader lost its place among them, the id 100001 would not come out.
    RoomLayerFields layer = RoomLayerFields::Instances("fx", 1, 0, {100001});
    layer.effectType = "shader";
    layer.properties = c.properties;
    rooms.add("rm_a").layers = {layer};
    ASSERT_EQ(LoadRooms(rooms, {0}), "") << c.name;
    const CLayer* l = Room_Get(0)->m_Layers.first;
    ASSERT_NE(l->effectInfo, nullptr) << c.name;
    const LayerEffectInfo& info = *l->effectInfo;
    EXPECT_STREQ(info.typeName, "shader") << c.name;
    EXPECT_TRUE(info.singleLayerOnly) << c.name;
    // Must stop the test on a mismatch, since the loop below indexes info.params by the expected
    // count.
    ASSERT_EQ(info.paramCount, static_cast<int32_t>(c.params.size())) << c.name;
    for (size_t k = 0; k < c.params.size(); ++k) {
      const LayerEffectParam& got = info.params[k];
      const Param& want = c.params[k];
      EXPECT_STREQ(got.name, want.name.c_str()) << c.name << " #" << k;
      EXPECT_EQ(got.type, want.type) << c.name << " #" << k;
      // got.values is untyped, and the parameter's type alone says whether it points to floats or
      // to an array of strings. Reading it the other way would be undefined, so the cast follows
      // the type checked just above.
      if (want.type == 1) {
        std::vector<float> floats(static_cast<const float*>(got.values), static_cast<const float*>(got.values) + got.count);
        // Exact comparison is fine here: the expected bytes over 255 are worked out in float, and
        // the infinities from 1e300 and -1e300 compare equal to themselves.
        EXPECT_EQ(floats, want.floats) << c.name << " #" << k;
      } else {
        std::vector<std::string> texts;
        for (int32_t v = 0; v < got.count; ++v) texts.emplace_back(static_cast<char* const*>(got.values)[v]);
        EXPECT_EQ(texts, want.texts) << c.name << " #" << k;
      }
    }
    // The type data after the properties is found whatever they hold.
    ASSERT_NE(l->elements.first, nullptr) << c.name;
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(l->elements.first)->inst_id, 100001) << c.name;
  }
}

// Layers that have no elements: the effect type name 0 still has its three
// properties stepped over before the type data.
TEST_F(LayerChunkTest, LayersWithoutElementsOrEffect) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  RoomLayerFields noEffect = RoomLayerFields::Instances("noEffect", 1, 0, {100005});
  // There is no effect type, so no description is made. These entries still lie between the
  // layer's fixed words and its instance count.
  noEffect.properties = {{0, "a", "1"}, {1, "b", "#FFFFFFFF"}, {2, "c", "s"}};
  RoomLayerFields emptyAssets = RoomLayerFields::OfType("emptyAssets", 2, 3, 0);
  RoomLayerFields noTileset = RoomLayerFields::Tilemap("noTileset", 3, 0, -1, 50, 50, {});
  RoomLayerFields effectWithout = RoomLayerFields::OfType("effect", 4, 6, 0);
  a.layers = {noEffect, emptyAssets, noTileset, effectWithout, RoomLayerFields::Instances("none", 5, 0, {})};
  ASSERT_EQ(LoadRooms(rooms, {0}), "");
  const CRoom* r = Room_Get(0);
  ASSERT_EQ(r->m_Layers.count, 5);
  const CLayer* first = ChunkLayerNamed(r, "noEffect");
  EXPECT_EQ(first->effectInfo, nullptr);
  ASSERT_EQ(first->elements.count, 1);
  // Had the three properties not been stepped over, their words would have been taken for the
  // instance count and ids.
  EXPECT_EQ(static_cast<CLayerInstanceElement*>(first->elements.first)->inst_id, 100005);
  for (const char* name : {"emptyAssets", "noTileset", "effect", "none"}) {
    EXPECT_EQ(ChunkLayerNamed(r, name)->elements.count, 0) << name;
    EXPECT_EQ(ChunkLayerNamed(r, name)->effectInfo, nullptr) << name;
  }
  // Only the single instance took an element id; the four empty layers left the counter alone.
  EXPECT_EQ(g_NextElementID, 1);
}

TEST_F(LayerChunkTest, OnlyLayoutTwoAndLaterHaveLayers) {
  RoomChunkFields rooms;
  RoomEntryFields& old = rooms.add("rm_old");
  old.layoutVersion = 1;
  old.layers = {RoomLayerFields::Instances("ignored", 1, 0, {})};  // not even written
  RoomEntryFields& two = rooms.add("rm_two");
  // layoutVersion is not set here, so the test leans on the writer's default being a layout that
  // has layers.
  two.layers = {RoomLayerFields::Instances("kept", 2, 0, {})};
  ASSERT_EQ(LoadRooms(rooms, {0, 1}), "");
  EXPECT_EQ(Room_Get(0)->m_Layers.count, 0);
  EXPECT_EQ(Room_Get(1)->m_Layers.count, 1);
}

// A damaged layer section: each case changes one word of a good file (where
// the section's own words say) and names the fault the reader reports.
TEST_F(LayerChunkTest, DamagedSectionsAreRefusedWithTheOffset) {
  RoomChunkLayout layout;
  size_t chunk = 0;
  const std::vector<uint8_t> good = ChunkEveryLayerTypeFile(&layout, &chunk);
  ASSERT_EQ(LoadRoomFile(good, {0}), "");
  // Offsets in layout are relative to the chunk's data, so chunk is added. Pointers read from the
  // file's own words are already file offsets and are used as they are.
  const size_t entry = chunk + layout.entryAt[0];
  const size_t list = chunk + layout.layerListAt[0];
  // Seven and not eight: the "Sequence" layer is added by the reader and has no entry in the file.
  // The indexes below rely on the writer keeping the order of room.layers.
  ASSERT_EQ(ChunkWordAt(good, list), 7u);
  auto layerAt = [&](int k) { return static_cast<size_t>(ChunkWordAt(good, list + 4 + 4 * k)); };
  const size_t background = layerAt(0), instances = layerAt(1), assets = layerAt(2), tilemap = layerAt(3),
               effect = layerAt(4);
  // A layer has its effect type at +40, its property count at +44 and its properties from +48.
  // Each property takes 12 bytes for kind, name and value, so the second one's value is at 48 + 12
  // + 8.
  const size_t effectProps = effect + 48;      // four properties
  // With a property count of 0 the type data begins right at +48; here its first word is the
  // instance count.
  const size_t instanceData = instances + 48;  // no properties
  const size_t assetLists = assets + 48;
  // The asset lists are pointers in a row, tiles first and sprites second, hence the + 4. A list
  // is a count followed by pointers to its entries.
  const size_t spriteList = ChunkWordAt(good, assetLists + 4);
  const size_t firstSprite = ChunkWordAt(good, spriteList + 4);
  // Tileset index, then width at +4 and height at +8, with the coded cells after them.
  const size_t tilemapData = tilemap + 48;
  const size_t sequenceList = ChunkWordAt(good, entry + 92);
  // Beyond the end of the file, so a pointer with this value can never lead to valid data.
  const uint32_t past = static_cast<uint32_t>(good.size() + 16);
  // Marks cases where only the message is compared and the offset is left open.
  constexpr uint64_t kAny = ~0ull;

  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    // A part of the message, searched for in the full text, which also begins with the room's
    // index.
    const char* message;
    // Which place is reported depends on the fault. A wrong count, id or name pointer is reported
    // at its own word, a list pointer at the place it leads to, and a count too large for the file
    // at the start of the entries it announces, for example list + 4.
    uint64_t offset;
  } cases[] = {
      {"layer list past the file", entry + 88, past, "the layer list", past},
      {"layer count past the file", list, 0x01000000, "the layer list", list + 4},
      {"layer entry past the file", list + 4, past, "the layer list", past},
      {"layer entry cut by the file's end", list + 4, static_cast<uint32_t>(good.size() - 20), "the layer list", kAny},
      {"layer name outside the file", background, past, "the layer name text", background},
      {"two layers with one id", instances + 4, 4, "layer id 4 is used by two layers", instances + 4},
      {"the last layer id", instances + 4, 0x7FFFFFFF, "layer id 2147483647 leaves no id for new layers",
       instances + 4},
      {"effect type outside the file", effect + 40, past, "the layer effect type text", effect + 40},
      {"negative property count", effect + 44, 0xFFFFFFFF, "has -1 effect properties", effect + 44},
      {"property count past the file", effect + 44, 0x10000000, "the layer's effect properties", effectProps},
      {"property name outside the file", effectProps + 4, past, "the effect property name text", effectProps + 4},
      {"property value outside the file", effectProps + 12 + 8, past, "the effect property value text",
       effectProps + 20},
      {"negative instance count", instanceData, 0x80000000, "lists -2147483648 instances", instanceData},
      {"instance count past the file", instanceData, 0x10000000, "the instance layer's ids", instanceData + 4},
      {"asset list outside the file", assetLists + 4, past, "an asset list", past},
      {"asset count past the file", spriteList, 0x20000000, "an asset list", spriteList + 4},
      {"asset entry outside the file", spriteList + 4, past, "an asset list", past},
      {"asset name outside the file", firstSprite, past, "the asset name text", firstSprite},
      {"negative tilemap width", tilemapData + 4, 0xFFFFFFFF, "tilemap of -1 x 2 cells", tilemapData + 4},
      {"tile runs past the file", tilemapData + 8, 0x01000000, "the tilemap's tile data", kAny},
      {"negative sequence count", sequenceList, 0xFFFFFFFF, "the sequence list has -1 entries", sequenceList},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so exactly one word is wrong and the fault reported must come
    // from it.
    std::vector<uint8_t> bytes = good;
    ChunkPutWord(bytes, c.at, c.value);
    uint64_t offset = 0;
    const std::string error = LoadRoomFile(bytes, {0}, 15, &offset);
    EXPECT_NE(error.find("room 0: "), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    if (c.offset != kAny) {
      EXPECT_EQ(offset, c.offset) << c.name << ": " << error;
    }
    EXPECT_EQ(Room_Count(), 0) << c.name << ": a refused chunk leaves no rooms";
  }
}

// The reader on its own leaves a room it could not read without layers.
TEST_F(LayerChunkTest, AFailedSectionLeavesTheRoomWithoutLayers) {
  RoomChunkLayout layout;
  size_t chunk = 0;
  std::vector<uint8_t> bytes = ChunkEveryLayerTypeFile(&layout, &chunk);
  const size_t list = chunk + layout.layerListAt[0];
  // The last layer's name points outside the file: six layers are read first.
  const size_t last = ChunkWordAt(bytes, list + 4 + 4 * 6);
  ChunkPutWord(bytes, last, static_cast<uint32_t>(bytes.size() + 1));
  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "layers.win", &error));
  // A bare room that is in no room table. The reader can therefore name it in the error only by
  // m_name, set on the next line.
  CRoom room;
  room.m_name = "rm_layers";
  EXPECT_FALSE(Layer_LoadFromChunk(&room, image, list, &error));
  EXPECT_NE(error.Text().find("room rm_layers: the layer name text"), std::string::npos) << error.Text();
  // The name pointer is the first word of a layer entry, so the entry's own offset is the one
  // reported.
  EXPECT_EQ(error.offset, last);
  EXPECT_EQ(room.m_Layers.count, 0);
  EXPECT_EQ(room.m_Layers.first, nullptr);
  // The layers read before the failure had elements and ids. Lookups that kept them would point to
  // objects the room no longer has.
  EXPECT_EQ(room.m_ElementLookup.Count(), 0);
  EXPECT_EQ(room.m_LayerLookup.Count(), 0);

  // A list offset of 0 means the room has no layer list, which is a success and not a fault; a
  // null room is accepted in the same way.
  EXPECT_TRUE(Layer_LoadFromChunk(&room, image, 0, &error));  // no list: nothing
  EXPECT_TRUE(Layer_LoadFromChunk(nullptr, image, list, &error));
  EXPECT_EQ(room.m_Layers.count, 0);
}

// Every byte of a room chunk holding every layer type, changed in turn
// (bits flipped, set to 0x00, 0xFF, 0x7F) and the chunk cut at every length:
// each load either succeeds or fails with a reason, and never reads or
// writes outside what it was given (the sanitizer build checks that).
TEST_F(LayerChunkTest, MutatedChunksLoadOrFailCleanly) {
  RoomChunkLayout layout;
  size_t chunkData = 0;
  const std::vector<uint8_t> good = ChunkEveryLayerTypeFile(&layout, &chunkData);
  // The chunk's size is the word just before its data, after the four-byte tag; that is why the
  // header begins at chunkData - 8.
  const size_t chunkSize = ChunkWordAt(good, chunkData - 4);
  ASSERT_EQ(LoadRoomFile(good, {0}), "");

  GameImage image;
  GameFileError error;
  int loaded = 0, refused = 0;
  // Loads one variant and frees it again, so thousands of loads do not build on each other. Bytes
  // that the image itself refuses count neither as loaded nor as refused.
  auto load = [&](const std::vector<uint8_t>& bytes, uint32_t size) {
    // The chunk is handed over as the chunk walker would: its data and size.
    if (!image.LoadBytes(bytes.data(), bytes.size(), "mutated.win", &error)) return;
    GameChunk chunk;
    std::memcpy(chunk.tag, "ROOM", 4);
    chunk.offset = chunkData - 8;
    chunk.dataOffset = chunkData;
    chunk.size = size;
    chunk.data = image.Base() + chunkData;
    // Room_LoadChunk is called directly here, so the table has to be put back to its empty state
    // before each load.
    Room_ResetTable();
    // Cleared so that a reason left by an earlier refusal cannot satisfy the check for a non-empty
    // one.
    error = GameFileError{};
    if (Room_LoadChunk(image, chunk, 15, &error)) {
      ++loaded;
    } else {
      ++refused;
      EXPECT_FALSE(error.what.empty());
      // A damaged 32-bit pointer may be reported as it stands, far beyond the file, so the limit
      // allows 2^32 on top of the file size.
      EXPECT_LE(error.offset, bytes.size() + 0x100000000ull);
    }
    // Runs after refusals too, so freeing has to cope with whatever a failed load leaves behind.
    Room_FreeAll();
    Code_FreeTable();
  };
  const uint8_t values[] = {0x00, 0xFF, 0x7F};
  // Only bytes of the chunk's data are changed, each leading to twelve loads: eight flipped bits,
  // three fixed values and one cut.
  for (size_t at = chunkData; at < chunkData + chunkSize; ++at) {
    std::vector<uint8_t> bytes = good;
    for (int bit = 0; bit < 8; ++bit) {
      // Computed from good and not from bytes, so one flip never adds to the one before it.
      bytes[at] = static_cast<uint8_t>(good[at] ^ (1u << bit));
      load(bytes, static_cast<uint32_t>(chunkSize));
    }
    for (uint8_t v : values) {
      bytes[at] = v;
      load(bytes, static_cast<uint32_t>(chunkSize));
    }
    // Cut: the file ends at this byte.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at));
    // The size is shortened along with the file, so the chunk ends exactly where the bytes do,
    // starting with a chunk of size 0.
    load(cut, static_cast<uint32_t>(at - chunkData));
  }
  // Both outcomes must occur, or the loop would pass without having tried the reader's success and
  // failure paths.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
