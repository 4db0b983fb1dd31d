// The tilemap and tile data word built-ins called by name through the
// registry: word arithmetic, creation and handles, cell reads and writes with
// the masks, the pixel-to-cell rule, resizing, refused sizes, messages, and a
// room definition's coded cells reached through the target room.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "BuiltinFixture.h"
#include "Function/Function_Layer.h"
#include "MemoryManager/MemoryManager.h"
#include "Room/Room_Class.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Tiles.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "support/RoomFixtures.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace layer_tilemap_test {

using builtintest::Value;

constexpr int32_t kTileset = 5;  // 16 x 16 pixel tiles, 16 of them
// The type part expected in references to tilemaps. RValue_RefType gives this part and
// RValue_RefIndex the element id, so the tests check the two separately.
constexpr int32_t kBackgroundRef = 0x1000004;

using Outcome = builtintest::CallOutcome;

// Runs before each test but registers once: finding tilemap_get stands for the whole set, so later
// calls leave the registry alone.
void RegisterTilemaps() {
  int32_t id = -1;
  if (!Function_Find("tilemap_get", &id)) LayerTilemap_RegisterFunctions();
}

class TilemapTest : public ::testing::Test {
 public:
  // Builds the smallest world the built-ins need: a current room with one layer, and a tileset in
  // its slot. The globals are set here as well as in TearDown, so a test does not depend on what
  // ran before it.
  void SetUp() override {
    RegisterTilemaps();
    m_savedRoom = g_CurrentRoom;
    g_CurrentRoom = &m_room;
    // With -1 the built-ins work on g_CurrentRoom. The last test sets 0 instead to reach a room
    // definition.
    g_LayerTargetRoom = -1;
    g_TileGlobalMask = 0x7FFFFFFF;
    m_layer = Layer_Create(&m_room, 100, "Ground");
    m_tileset.m_tileWidth = 16;
    m_tileset.m_tileHeight = 16;
    m_tileset.m_tileCount = 16;
    // The slot keeps the address of the fixture's own tileset, so a later change to m_tileset is
    // seen by the built-ins. It also means the slot must be cleared before the fixture goes away.
    Background_SetSlot(kTileset, &m_tileset);
  }
  // Destroying a layer takes it off the list, so the loop reads the head afresh until none is
  // left. The room, the masks and the tileset slot are global state that would otherwise leak into
  // the next test.
  void TearDown() override {
    while (m_room.m_Layers.first) Layer_Destroy(&m_room, m_room.m_Layers.first->id);
    g_CurrentRoom = m_savedRoom;
    g_LayerTargetRoom = -1;
    g_TileGlobalMask = 0x7FFFFFFF;
    Background_SetSlot(kTileset, nullptr);
  }

  static Outcome Call(const char* name, const std::vector<Value>& args) {
    return builtintest::CallWithConsoles(name, args);
  }
  // For calls that must succeed quietly: text on either the error or the console channel fails the
  // test, and so does a result that is not a real. Calls expected to print or to answer a bool go
  // through Call instead. The checks are EXPECTs, so the number is still returned after a failure.
  static double Number(const char* name, const std::vector<Value>& args) {
    Outcome out = Call(name, args);
    EXPECT_EQ(out.errors, "") << name;
    EXPECT_EQ(out.console, "") << name;
    EXPECT_EQ(out.result.Kind(), uint32_t(VALUE_REAL)) << name;
    return out.result.Number();
  }
  // A new tilemap on the layer; its element id.
  int32_t NewTilemap(double x, double y, int32_t width, int32_t height, int32_t tileset = kTileset) {
    // Argument order is layer, x, y, tileset, width, height, with the sizes in cells rather than
    // pixels.
    Outcome out = Call("layer_tilemap_create", {m_layer->id, x, y, tileset, width, height});
    EXPECT_EQ(out.errors + out.console, "");
    EXPECT_EQ(out.result.Kind(), uint32_t(VALUE_REF));
    EXPECT_EQ(RValue_RefType(out.result.Raw()), kBackgroundRef);
    return RValue_RefIndex(out.result.Raw());
  }
  // Looks in the fixture's room only. The type tag is checked before the cast because a layer's
  // list mixes element kinds; a missing id and an element of another kind both give nullptr.
  CLayerTilemapElement* Tilemap(int32_t id) {
    CLayerElement* e = Layer_FindElement(&m_room, id, nullptr);
    return e && e->type == LAYER_ELEMENT_TILEMAP ? static_cast<CLayerTilemapElement*>(e) : nullptr;
  }

  CRoom m_room;
  // Whatever room was current before the test, put back by TearDown; it is not owned here.
  CRoom* m_savedRoom = nullptr;
  CLayer* m_layer = nullptr;
  CBackground m_tileset;
};

// ---------------------------------------------------------------------------
// Tile data words

TEST_F(TilemapTest, TileWordsAreSetAndReadAsSigned32BitWords) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    double want;
  };
  // The rows show the layout: 0x10000000 is mirror, 0x20000000 flip, 0x40000000 rotate, and the
  // low bits are the index. Setting index 7 in 0x30000005 keeps both flags and gives 0x30000007;
  // emptying it leaves 0x30000000, which is 805306368. For the signed answers, 2147483649 is
  // 0x80000001; adding flip makes 0xA0000001, read as -1610612735. A switch is on only above 0.5,
  // so 0.5 and -3 both clear the bit.
  const Case cases[] = {
      {"tile_set_index", {0x30000005, 7}, 0x30000007},
      {"tile_set_empty", {0x30000005}, 805306368},
      {"tile_get_index", {0x30000005}, 5},
      {"tile_get_mirror", {0x30000005}, 1},
      {"tile_get_flip", {0x30000005}, 1},
      {"tile_get_rotate", {0x30000005}, 0},
      {"tile_get_empty", {0x30000005}, 0},
      {"tile_get_empty", {0x30000000}, 1},
      // The index is not masked: bit 19 set, index 0, an empty tile.
      {"tile_set_index", {0, 0x80000}, 0x80000},
      {"tile_get_empty", {0x80000}, 1},
      // Bit 31 kept: the setters answer signed numbers.
      {"tile_set_flip", {2147483649.0, 1}, -1610612735.0},
      {"tile_set_empty", {2147483649.0}, -2147483648.0},
      {"tile_set_mirror", {0x10000005, 0.5}, 5},
      {"tile_set_mirror", {5, 0.51}, 0x10000005},
      {"tile_set_rotate", {5, 1}, 0x40000005},
      {"tile_set_rotate", {0x40000005, 0}, 5},
      {"tile_set_flip", {0x20000005, -3}, 5},
      {"tile_get_rotate", {0x40000000}, 1},
  };
  for (const Case& c : cases) {
    // Several rows share a built-in name, so the word is printed too, to tell which one failed.
    EXPECT_EQ(Number(c.name, c.args), c.want) << c.name << " " << c.args[0].Number();
  }
}

TEST_F(TilemapTest, WrongArgumentCountsNameTheBuiltInAndKeepThePreset) {
  struct Case {
    const char* name;
    int32_t argc;
    const char* error;
    uint32_t kind;  // of the preset: a number, false, or a reference with index -1
    double number;
  };
  // The error text does not always carry the registered name: tile_get_empty, tile_get_index and
  // tile_get_rotate report themselves as tilemap_tile_get_ and the rest. The preset differs as
  // well: the setters of cells answer false, layer_tilemap_exists the real 0, and the built-ins
  // that return a handle a reference with index -1.
  const Case cases[] = {
      {"tile_set_index", 1, "tile_set_index() - wrong number of arguments", VALUE_REAL, -1},
      {"tile_get_empty", 2, "tilemap_tile_get_empty() - wrong number of arguments", VALUE_REAL, -1},
      {"tile_get_index", 0, "tilemap_tile_get_index() - wrong number of arguments", VALUE_REAL, -1},
      {"tile_get_rotate", 2, "tilemap_tile_get_rotate() - wrong number of arguments", VALUE_REAL, -1},
      {"tilemap_get", 2, "tilemap_get() - wrong number of arguments", VALUE_REAL, -1},
      {"tilemap_set", 3, "tilemap_set() - wrong number of arguments\n", VALUE_BOOL, 0},
      {"tilemap_set_at_pixel", 3, "tilemap_set_at_pixel() - wrong number of arguments", VALUE_BOOL, 0},
      // Registered with one argument, needs two.
      {"tilemap_set_width", 1, "tilemap_set_width() - wrong number of arguments", VALUE_REAL, -1},
      {"tilemap_set_height", 1, "tilemap_set_height() - wrong number of arguments", VALUE_REAL, -1},
      {"tilemap_get_global_mask", 1, "tilemap_get_global_mask() - wrong number of arguments", VALUE_REAL, -1},
      {"layer_tilemap_exists", 1, "layer_tilemap_exists() - wrong number of arguments", VALUE_REAL, 0},
      {"layer_tilemap_get_id", 2, "layer_tilemap_get_id() - wrong number of arguments", VALUE_REF, -1},
      {"layer_tilemap_create", 5, "layer_tilemap_create() - wrong number of arguments", VALUE_REF, -1},
  };
  const int32_t id = NewTilemap(0, 0, 4, 4);
  for (const Case& c : cases) {
    // The first argument is the id of a live tilemap, so a built-in that went on despite the wrong
    // count would have a real map to act on.
    std::vector<Value> args(size_t(c.argc), Value(0));
    if (c.argc > 0) args[0] = Value(id);
    Outcome out = Call(c.name, args);
    EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.name << ": " << out.errors;
    // Fatal on purpose: the kind decides whether the result is read as a reference or as a number
    // below.
    ASSERT_EQ(out.result.Kind(), c.kind) << c.name;
    if (c.kind == VALUE_REF) {
      EXPECT_EQ(RValue_RefType(out.result.Raw()), kBackgroundRef) << c.name;
      EXPECT_EQ(RValue_RefIndex(out.result.Raw()), -1) << c.name;
    } else {
      EXPECT_EQ(out.result.Number(), c.number) << c.name;
    }
  }
  // The one-argument tilemap_set_width call above named this map, so its width shows that the
  // refused call changed nothing.
  EXPECT_EQ(Tilemap(id)->width, 4);
}

// ---------------------------------------------------------------------------
// Creation, handles, cells

TEST_F(TilemapTest, ANewTilemapIsAZeroGridFoundThroughItsHandle) {
  // Creation order matters here. A new element goes to the front of the list, so the older tilemap
  // ends up last, where layer_tilemap_get_id finds it.
  const int32_t first = NewTilemap(10, 20, 3, 2);
  const int32_t last = NewTilemap(0, 0, 1, 1);
  for (const auto& [getter, want] : std::vector<std::pair<const char*, double>>{
           {"tilemap_get_tileset", kTileset}, {"tilemap_get_x", 10}, {"tilemap_get_y", 20},
           {"tilemap_get_width", 3}, {"tilemap_get_height", 2}, {"tilemap_get_tile_width", 16},
           {"tilemap_get_tile_height", 16}, {"tilemap_get_mask", 0x7FFFFFFF}, {"tilemap_get_frame", 0},
           {"tilemap_get", 0}}) {
    std::vector<Value> args{first};
    // The cell read takes coordinates as well; 2, 1 is the far corner of the 3 by 2 grid.
    if (std::strcmp(getter, "tilemap_get") == 0) args = {first, 2, 1};
    EXPECT_EQ(Number(getter, args), want) << getter;
  }
  // The handle a built-in gives is accepted back. get_id is the tilemap last
  // in the layer's list, where a new element goes ahead of older ones; an
  // element of another kind behind it is passed over.
  ASSERT_EQ(m_layer->elements.last->id, first);
  // Put at the tail by hand, since the usual way of adding would place it in front, where it would
  // not stand between the search and the tilemap.
  auto* sprite = Layer_Take<CLayerSpriteElement>();
  m_layer->elements.Append(sprite);
  sprite->layer = m_layer;
  // The layer was created as "Ground", so this also shows that layer names are matched without
  // regard to case.
  Outcome handle = Call("layer_tilemap_get_id", {"GROUND"});
  // Unlink comes before the give-back, so the list never holds an element that has been returned.
  m_layer->elements.Unlink(sprite);
  Layer_Give(sprite);
  ASSERT_EQ(handle.result.Kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(RValue_RefIndex(handle.result.Raw()), first);
  // Passes the whole reference back, not just its index: built-ins take either form.
  EXPECT_EQ(Number("tilemap_get_width", {handle.result}), 3);
  EXPECT_EQ(Number("layer_tilemap_exists", {m_layer->id, first}), 1);
  EXPECT_EQ(Number("layer_tilemap_exists", {m_layer->id, 999}), 0);

  Number("layer_tilemap_destroy", {first});
  EXPECT_EQ(Tilemap(first), nullptr);
  EXPECT_EQ(Number("tilemap_get_width", {last}), 1);
  Number("layer_tilemap_destroy", {last});
  // The layer is still there but holds no tilemap now, which gives a reference with index -1.
  Outcome none = Call("layer_tilemap_get_id", {m_layer->id});
  EXPECT_EQ(RValue_RefIndex(none.result.Raw()), -1);
}

TEST_F(TilemapTest, MissingLayersAndTilemapsAreErrorsOrConsoleLinesByBuiltIn) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* errors;
    const char* console;
  };
  // Which channel a miss uses depends on the built-in. Only creation raises an error here; most
  // others write a console line, while tilemap_get_width and tilemap_clear say nothing at all.
  const Case cases[] = {
      {"layer_tilemap_create", {"nowhere", 0, 0, kTileset, 2, 2},
       "layer_tilemap_create() - could not find specified layer in current room\n", ""},
      {"layer_tilemap_exists", {"nowhere", 1}, "", "layer_tilemap_exists() - specified tilemap not found\n"},
      {"layer_tilemap_get_id", {"nowhere"}, "", "layer_tilemap_get_id() - specified tilemap not found\n"},
      {"tilemap_get", {999, 0, 0}, "", "tilemap_get() - couldn't find specified tilemap\n"},
      {"tilemap_set", {999, 1, 0, 0}, "", "tilemap_set() - couldn't find specified tilemap\n"},
      {"tilemap_get_cell_x_at_pixel", {999, 0, 0}, "", "tilemap_get_cell_x_at_pixel() - couldn't find specified tilemap\n"},
      {"tilemap_get_mask", {999}, "", "tilemap_get_mask() - couldn't find specified tilemap\n"},
      {"tilemap_get_frame", {999}, "", "tilemap_get_frame() - couldn't find specified tilemap\n"},
      {"tilemap_get_width", {999}, "", ""},
      {"tilemap_clear", {999, 1}, "", ""},
  };
  for (const Case& c : cases) {
    Outcome out = Call(c.name, c.args);
    EXPECT_NE(out.errors.find(c.errors), std::string::npos) << c.name << ": " << out.errors;
    // Searching for an empty string always succeeds, so rows that expect no error need this exact
    // comparison.
    if (!*c.errors) {
      EXPECT_EQ(out.errors, "") << c.name;
    }
    EXPECT_EQ(out.console, c.console) << c.name;
  }
}

TEST_F(TilemapTest, CellsHoldWholeWordsAndTheIndexCheckUsesTheMasks) {
  const int32_t id = NewTilemap(0, 0, 4, 3);
  // Bit 31 is stored as given and read back unsigned.
  EXPECT_EQ(Call("tilemap_set", {id, 2147483649.0, 1, 2}).result.Number(), 1);
  // 2147483649 is 0x80000001. A cell read gives it back as a positive number, unlike the tile_set
  // built-ins, which would answer it as negative.
  EXPECT_EQ(Number("tilemap_get", {id, 1, 2}), 2147483649.0);
  // Outside the grid: nothing, -1, no message.
  for (const auto& [cx, cy] : std::vector<std::pair<int, int>>{{4, 0}, {-1, 0}, {0, 3}}) {
    // The grid is 4 by 3, so valid cells run from 0 to 3 across and 0 to 2 down; each pair steps
    // just outside one edge.
    Outcome set = Call("tilemap_set", {id, 3, cx, cy});
    EXPECT_EQ(set.result.Number(), 0);
    EXPECT_EQ(set.console, "");
    EXPECT_EQ(Number("tilemap_get", {id, cx, cy}), -1);
  }

  Number("tilemap_set_mask", {id, 0x7FFFFFF0});
  EXPECT_EQ(Number("tilemap_get_mask", {id}), 0x7FFFFFF0);
  struct Case {
    double data;
    bool stored;
  };
  // 16 tiles: masked index 0x10 is refused, 0x0F masks to 0 and is stored
  // unmasked; with the default mask 16 itself is refused.
  for (const Case& c : {Case{0x15, false}, Case{0x0F, true}}) {
    Outcome out = Call("tilemap_set", {id, c.data, 0, 0});
    EXPECT_EQ(out.result.Number(), c.stored ? 1 : 0) << c.data;
    EXPECT_EQ(out.console, c.stored ? "" : "tilemap_set() - tile index outside tile set size\n") << c.data;
  }
  // The mask serves the check only: the stored word is the 0x0F that was passed, not the masked 0.
  EXPECT_EQ(Number("tilemap_get", {id, 0, 0}), 0x0F);
  // With the map's own mask full again, only the global mask can change the outcome of the 0x1F
  // writes below.
  Number("tilemap_set_mask", {id, 0x7FFFFFFF});
  EXPECT_EQ(Call("tilemap_set", {id, 16, 0, 0}).console, "tilemap_set() - tile index outside tile set size\n");
  // The global mask takes part too, and reads back unsigned: 0x1F is refused
  // until bit 4 is masked away.
  EXPECT_EQ(Call("tilemap_set", {id, 0x1F, 0, 0}).result.Number(), 0);
  // 4294967279 is 0xFFFFFFEF, every bit but bit 4. It turns 0x1F (31, past the 16 tiles) into 0x0F
  // (15, accepted), and the cell still receives 0x1F.
  Number("tilemap_set_global_mask", {4294967279.0});
  EXPECT_EQ(Number("tilemap_get_global_mask", {}), 4294967279.0);
  EXPECT_EQ(Call("tilemap_set", {id, 0x1F, 0, 0}).result.Number(), 1);
  EXPECT_EQ(Number("tilemap_get", {id, 0, 0}), 0x1F);
  // No tileset: no index check.
  Number("tilemap_tileset", {id, 77});
  // Back to the default, so the next write passes only because slot 77 holds no tileset; index
  // 0x7FFFF is far beyond 16 tiles.
  g_TileGlobalMask = 0x7FFFFFFF;
  EXPECT_EQ(Call("tilemap_set", {id, 0x7FFFF, 3, 0}).result.Number(), 1);

  Number("tilemap_clear", {id, 2147483649.0});
  for (int cy = 0; cy < 3; ++cy) {
    for (int cx = 0; cx < 4; ++cx) EXPECT_EQ(Number("tilemap_get", {id, cx, cy}), 2147483649.0);
  }
}

// ---------------------------------------------------------------------------
// Pixels

TEST_F(TilemapTest, PixelsMapToCellsFromTheTilemapPlusTheLayerOffset) {
  // The grid starts at 10 + 4 = 14 across and 20 + 2 = 22 down. With 16-pixel tiles its columns
  // begin at 14, 30 and 46 and end before 62; its rows begin at 22 and 38 and end before 54.
  m_layer->xoffset = 4;
  m_layer->yoffset = 2;
  const int32_t id = NewTilemap(10, 20, 3, 2);
  struct Case {
    double px;
    double want;
  };
  // The start of a cell belongs to it and the end does not: 61.99 is 47.99 from the origin, cell
  // 2, while 62 is 48, cell 3, outside. 13.9 must give -1; cutting -0.1 / 16 toward zero would
  // wrongly give cell 0.
  for (const Case& c : {Case{14, 0}, Case{29.99, 0}, Case{30, 1}, Case{13.9, -1}, Case{61.99, 2}, Case{62, -1}}) {
    EXPECT_EQ(Number("tilemap_get_cell_x_at_pixel", {id, c.px, 30}), c.want) << c.px;
  }
  for (const Case& c : {Case{21.9, -1}, Case{22, 0}, Case{38, 1}, Case{54, -1}}) {
    EXPECT_EQ(Number("tilemap_get_cell_y_at_pixel", {id, 20, c.px}), c.want) << c.px;
  }
  // 47 - 14 = 33 gives column 2 and 40 - 22 = 18 gives row 1. The read at 46, 38 below hits the
  // top left pixel of that same cell.
  EXPECT_EQ(Call("tilemap_set_at_pixel", {id, 7, 47, 40}).result.Number(), 1);
  EXPECT_EQ(Number("tilemap_get", {id, 2, 1}), 7);
  EXPECT_EQ(Number("tilemap_get_at_pixel", {id, 46, 38}), 7);
  EXPECT_EQ(Number("tilemap_get_at_pixel", {id, 0, 0}), -1);
  Outcome outside = Call("tilemap_set_at_pixel", {id, 7, 0, 0});
  EXPECT_EQ(outside.result.Number(), 0);
  // Pixel 14, 22 is the first pixel of cell 0, 0, so the position is good and only index 16 is
  // refused. The message ends in "count" where tilemap_set says "size".
  Outcome refused = Call("tilemap_set_at_pixel", {id, 16, 14, 22});
  EXPECT_EQ(refused.result.Number(), 0);
  EXPECT_EQ(refused.console, "tilemap_set_at_pixel() - tile index outside tile set count\n");
}

TEST_F(TilemapTest, PixelBuiltInsNeedCellsAndATilesetAndNeverDivideByAZeroTileSize) {
  // Two different ways to be unusable: this map has no cells, while the next has cells but names
  // slot 77, which holds no tileset.
  const int32_t empty = NewTilemap(0, 0, 0, 0);
  const int32_t orphan = NewTilemap(0, 0, 2, 2, 77);
  for (const char* name : {"tilemap_get_at_pixel", "tilemap_get_cell_x_at_pixel", "tilemap_get_cell_y_at_pixel"}) {
    Outcome corrupted = Call(name, {empty, 1, 1});
    EXPECT_EQ(corrupted.errors.find(std::string(name) + "() - tilemap element corrupted") != std::string::npos, true)
        << corrupted.errors;
    Outcome noTileset = Call(name, {orphan, 1, 1});
    EXPECT_NE(noTileset.errors.find(std::string(name) + "() - could not find tileset for this map"), std::string::npos)
        << noTileset.errors;
    EXPECT_EQ(noTileset.result.Number(), -1);
  }
  EXPECT_NE(Call("tilemap_set_at_pixel", {empty, 1, 1, 1}).errors.find("tilemap element corrupted\n"), std::string::npos);
  EXPECT_NE(Call("tilemap_set_at_pixel", {orphan, 1, 1, 1}).errors.find("could not find tileset for this map\n"),
            std::string::npos);
  // For the same empty map tilemap_set only writes a console line, where the pixel built-ins and
  // tilemap_clear raise an error.
  EXPECT_EQ(Call("tilemap_set", {empty, 1, 0, 0}).console, "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
  EXPECT_NE(Call("tilemap_clear", {empty, 1}).errors.find("tilemap_clear() - tilemap element corrupted"),
            std::string::npos);
  EXPECT_NE(Call("tilemap_get_tile_width", {orphan}).errors.find("tilemap_get_tile_width() - could not find tileset"),
            std::string::npos);

  // A tileset of zero-sized tiles has no point inside.
  const int32_t id = NewTilemap(0, 0, 2, 2);
  // Changed after the map was made; the built-ins read the tile size at each call. Pixel 0, 0 is
  // the map's own origin, so for tiles of a real size it would be inside.
  m_tileset.m_tileWidth = 0;
  m_tileset.m_tileHeight = 0;
  EXPECT_EQ(Number("tilemap_get_cell_x_at_pixel", {id, 0, 0}), -1);
  EXPECT_EQ(Number("tilemap_get_at_pixel", {id, 0, 0}), -1);
  EXPECT_EQ(Call("tilemap_set_at_pixel", {id, 1, 0, 0}).result.Number(), 0);
}

// ---------------------------------------------------------------------------
// Sizes

TEST_F(TilemapTest, ResizingKeepsTheOverlapAndCountsSmallSizesAsOne) {
  const int32_t id = NewTilemap(0, 0, 10, 10);
  // Column 0 gets 1 to 10 from top to bottom, all below the tile count of 16, so each kept row can
  // be recognised by its value.
  for (int cy = 0; cy < 10; ++cy) Call("tilemap_set", {id, cy + 1, 0, cy});
  Call("tilemap_set", {id, 9, 5, 0});
  // Width 0 with height 5: 1 x 5, column 0 kept.
  Number("tilemap_set_width", {id, 0});
  Number("tilemap_set_height", {id, 5});
  EXPECT_EQ(Number("tilemap_get_width", {id}), 1);
  EXPECT_EQ(Number("tilemap_get_height", {id}), 5);
  // Cells lie row by row, so a change of width has to move them: row 1 goes from word 10 to word
  // 1. Keeping just the first five words of the old block would give 1, 0, 0, 0, 0.
  for (int cy = 0; cy < 5; ++cy) EXPECT_EQ(Number("tilemap_get", {id, 0, cy}), cy + 1) << cy;
  // Growing again keeps column 0 and fills the new columns with zero.
  Number("tilemap_set_width", {id, 3});
  EXPECT_EQ(Number("tilemap_get", {id, 0, 4}), 5);
  EXPECT_EQ(Number("tilemap_get", {id, 2, 4}), 0);
  // Resizing raises a negative size to 1, whereas creation counts it as 0.
  Number("tilemap_set_height", {id, -7});
  EXPECT_EQ(Number("tilemap_get_height", {id}), 1);
}

// The largest block the memory manager's large path took while `run` ran,
// above what was in use before: 0 when its peak did not move.
template <class F>
int64_t LargestTaken(F&& run) {
  int64_t inUse = 0, peak = 0, after = 0, peakAfter = 0;
  int32_t blocks = 0;
  MemoryManager_GetLargeStats(&inUse, &peak, &blocks);
  run();
  MemoryManager_GetLargeStats(&after, &peakAfter, &blocks);
  // The peak only rises, so a block that fits under an earlier peak reads as 0. With 10 in use and
  // a peak of 50, taking 20 gives 0 and taking 60 gives 70 - 10 = 60. If several blocks are held
  // at once, the figure is their sum.
  return peakAfter > peak ? peakAfter - inUse : 0;
}

// Grids whose cells pass what one block a script sizes may take (4 bytes a
// cell, 2^28 cells) are refused with the built-in's error before anything
// is allocated: no element is made, a resized tilemap keeps its cells. A
// grid from one bad number (2^31-1 cells reserved 8 GiB) is among them.
TEST_F(TilemapTest, NegativeSizesCountAsZeroAndGridsTooBigAreRefused) {
  const int32_t negative = NewTilemap(0, 0, -4, 3);
  EXPECT_EQ(Number("tilemap_get_width", {negative}), 0);
  EXPECT_EQ(Number("tilemap_get_height", {negative}), 3);
  // The text says 0 by 0 though this map is 0 by 3: one zero side is enough, and the wording is
  // fixed.
  EXPECT_EQ(Call("tilemap_set", {negative, 1, 0, 0}).console, "tilemap_set() - tilemap is 0 by 0, not setting anything\n");

  // Each product is above 2^28 = 268435456 cells. 16384 x 16385 is the close one, 16384 cells over
  // the bound. The last needs almost 2^64 bytes, more than a signed 64-bit size can hold.
  struct Case {
    int32_t width, height;
  } const cases[] = {{1, 2147483647}, {2147483647, 1}, {100000, 100000}, {16384, 16385}, {2147483647, 2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string cells = std::to_string(c.width) + " by " + std::to_string(c.height) + " cells";
    const int32_t elements = m_layer->elements.count;
    Outcome made;
    // One MiB leaves room for small allocations, while even the smallest of these grids would take
    // over 1 GiB.
    EXPECT_LT(LargestTaken([&] {
                made = Call("layer_tilemap_create", {m_layer->id, 0, 0, kTileset, c.width, c.height});
              }),
              1 << 20);
    EXPECT_EQ(RValue_RefIndex(made.result.Raw()), -1);
    EXPECT_NE(made.errors.find("layer_tilemap_create() - a tilemap of " + cells +
                               " needs more memory than a tilemap may take"),
              std::string::npos)
        << made.errors;
    EXPECT_EQ(m_layer->elements.count, elements);

    // Starts at 1 where the case has a 1 and at 2 elsewhere, so the resizes below head for the
    // case's size from a small valid grid.
    const int32_t id = NewTilemap(0, 0, c.width == 1 ? 1 : 2, c.height == 1 ? 1 : 2);
    Call("tilemap_set", {id, 3, 0, 0});
    Outcome wide, tall;
    EXPECT_LT(LargestTaken([&] {
                // The first step may be allowed: 100000 by 2 is 800000 bytes, still under the
                // limit checked here, and the height is then refused. With 2147483647 across, the
                // width is refused at once.
                wide = Call("tilemap_set_width", {id, c.width});
                tall = Call("tilemap_set_height", {id, c.height});
              }),
              1 << 20);
    // Which of the two calls refuses depends on the case, so their errors are searched together.
    EXPECT_NE((wide.errors + tall.errors).find("a tilemap of"), std::string::npos);
    EXPECT_EQ(Number("tilemap_get", {id, 0, 0}), 3);
  }
  // Within the bound the grid is made.
  const int32_t big = NewTilemap(0, 0, 2048, 1024);
  EXPECT_EQ(Number("tilemap_get_width", {big}), 2048);
}

// ---------------------------------------------------------------------------
// A room definition's tilemap

TEST_F(TilemapTest, ADefinitionsCodedCellsAreDecodedBeforeAnyReadOrWrite) {
  ASSERT_EQ(roomfixtures::LoadPlainRooms(1, {0}), "");
  CRoom* definition = Room_Get(0);
  ASSERT_NE(definition, nullptr);
  CLayer* layer = Layer_Create(definition, 10, "Map");
  // Two literal words then a run of two 9s: cells 1, 2, 9, 9.
  const uint8_t coded[] = {0x02, 1, 0, 0, 0, 2, 0, 0, 0, 0x81, 9, 0, 0, 0};
  uint8_t kept[sizeof coded];
  std::memcpy(kept, coded, sizeof coded);
  auto* t = Layer_Take<CLayerTilemapElement>();
  t->tileset_index = kTileset;
  t->width = 2;
  t->height = 2;
  // The element only points at this local array, so the array has to outlive the definition;
  // Room_FreeAll runs while it is still in scope.
  t->coded = coded;
  t->codedSize = sizeof coded;
  const int32_t id = Layer_AddElement(definition, layer, t, false);

  // Points the built-ins at definition 0 while the fixture's room stays the current one.
  g_LayerTargetRoom = 0;
  EXPECT_EQ(Number("tilemap_get", {id, 1, 0}), 2);
  EXPECT_EQ(Number("tilemap_get", {id, 0, 1}), 9);
  EXPECT_EQ(Call("tilemap_set", {id, 7, 1, 1}).result.Number(), 1);
  // The write went to decoded cells. The coded bytes are input only and must stay as they were.
  EXPECT_EQ(std::memcmp(coded, kept, sizeof coded), 0);
  g_LayerTargetRoom = -1;

  // The room made from the definition starts with the written cell.
  CRoom* live = Room_BuildObject(0);
  ASSERT_NE(live, nullptr);
  // The element in the built room has the same id as the one in the definition.
  CLayerElement* copy = Layer_FindElement(live, id, nullptr);
  ASSERT_NE(copy, nullptr);
  const auto* cells = static_cast<CLayerTilemapElement*>(copy)->tiles;
  ASSERT_NE(cells, nullptr);
  // Row by row, cell 1, 1 of a grid 2 wide is word 1 * 2 + 1 = 3, so the second 9 has become 7 and
  // the rest is as decoded.
  EXPECT_EQ(std::vector<uint32_t>(cells, cells + 4), (std::vector<uint32_t>{1, 2, 9, 7}));
  // TearDown clears only the fixture's own room, so the built room and then the loaded definitions
  // are released here.
  Room_FreeObject(live);
  Room_FreeAll();
}

}  // namespace layer_tilemap_test
