// The background, sprite and tile element built-ins called by name through
// the registry: creation defaults, setters and getters, what a missing or
// foreign element gives, the families' messages, frame wrapping, lookups by
// name, destruction of any kind and creation in a room that is not running.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "BuiltinFixture.h"
#include "Function/Function_Layer.h"
#include "Function/Function_LayerElements.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Sprite/Sprite_Class.h"
#include "support/RoomFixtures.h"
#include "FamilyRegistry.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace layer_element_test {

using builtintest::Value;

// The value is a slot number in the sprite table, not a frame count; SetUp puts m_four in this
// slot and TearDown empties it.
constexpr int32_t kFourFrames = 2;     // a sprite of 4 frames
constexpr int32_t kKeyedSprite = 3;    // 4 frames from its frame sequence's 4 keys
// Nothing here fills this slot, so it shows both that the setters take any sprite number and that
// a frame cannot be wrapped without a sprite.
constexpr int32_t kNoSprite = 99;      // an empty slot
// 2^32 - 1, all 32 bits set. A blend stored as -1 reads back as this number too, because the
// getters give the colour as unsigned.
constexpr double kWhite32 = 4294967295.0;

// May run before each test: it registers the three families once and returns early when they are
// already there.
void RegisterElementFamilies() {
  int32_t id = -1;
  // One name stands for all three families, so they have to be registered together; a family added
  // on its own elsewhere would be missed or doubled by this check.
  if (Function_Find("layer_background_get_id", &id)) return;
  LayerBackground_RegisterFunctions();
  LayerSprite_RegisterFunctions();
  LayerTile_RegisterFunctions();
}

// What a call gave: its result, the run-time errors it raised (output
// console) and the lines it left on the debug console.
using Outcome = builtintest::CallOutcome;

// Removes every layer (and its elements) of a room.
void ClearLayers(CRoom* room) {
  while (room->m_Layers.first) Layer_Destroy(room, room->m_Layers.first->id);
}

// Gives each test a room of its own as the current room, one named layer in it and two sprites in
// known slots. The globals it changes (current room, target room, sprite slots) outlive the test,
// so TearDown has to undo each of them.
class LayerElementTest : public ::testing::Test {
 public:
  void SetUp() override {
    RegisterElementFamilies();
    // Kept so that TearDown can hand back whatever room was current before the test, null
    // included.
    m_savedRoom = g_CurrentRoom;
    g_CurrentRoom = &m_room;
    // With -1 the built-ins work on the current room; a room number sends them to that room
    // instead, as the test with the far room shows.
    g_LayerTargetRoom = -1;
    // The capital letter matters: other tests look this layer up as "back", "BACK" and "Back" to
    // show that case is ignored.
    m_layer = Layer_Create(&m_room, 100, "Back");
    m_four.m_numb = 4;
    m_keyed.m_numb = 4;
    // Each pair is a key's start and length: the keys begin at 0, 10, 20 and 25, and the last one
    // ends at 30. The unequal lengths make a head position computed from a fixed frame length come
    // out wrong for keys 2 and 3.
    m_keyed.m_frameKeys = {{0, 10}, {10, 10}, {20, 5}, {25, 5}};
    // The slots are given the addresses of fixture members, so they must not stay filled after the
    // fixture is gone.
    Sprite_SetSlot(kFourFrames, &m_four);
    Sprite_SetSlot(kKeyedSprite, &m_keyed);
  }
  void TearDown() override {
    // Takes the elements away along with the layers, so m_layer and any element pointer a test
    // holds are dead from here on.
    ClearLayers(&m_room);
    g_CurrentRoom = m_savedRoom;
    g_LayerTargetRoom = -1;
    // m_four and m_keyed are destroyed with the fixture; a slot left filled would point at freed
    // memory in the next test.
    Sprite_SetSlot(kFourFrames, nullptr);
    Sprite_SetSlot(kKeyedSprite, nullptr);
  }

  // Static and public so that the free function ExpectReadings can use it. It checks nothing
  // itself, which makes it the one to use when an error, a console line or a result that is not a
  // number is expected.
  static Outcome Call(const char* name, const std::vector<Value>& args) {
    return builtintest::CallWithConsoles(name, args);
  }
  // For calls that must succeed: a run-time error or a result that is not a real fails the test,
  // but the value is still returned and the test goes on. Console lines are not looked at.
  static double Number(const char* name, const std::vector<Value>& args) {
    Outcome out = Call(name, args);
    EXPECT_EQ(out.errors, "") << name;
    EXPECT_EQ(out.result.Kind(), uint32_t(VALUE_REAL)) << name;
    return out.result.Number();
  }

  // Names the layer by its id, while NewSprite names it by text, so the two ways of giving a layer
  // are both in use throughout the tests.
  int32_t NewBackground(int32_t sprite = kFourFrames) {
    return int32_t(Number("layer_background_create", {m_layer->id, sprite}));
  }
  // The layer is "Back" and is asked for as "back", so every sprite made here also relies on the
  // lookup ignoring case. The position 12.5, -3 is what the tests on defaults and on foreign
  // elements read back.
  int32_t NewSprite(int32_t sprite = kFourFrames) {
    return int32_t(Number("layer_sprite_create", {"back", 12.5, -3, sprite}));
  }
  // Position 4, 5 and region 1, 2, 16, 8: all different numbers, so arguments stored in the wrong
  // order would show up in the getters.
  int32_t NewTile() { return int32_t(Number("layer_tile_create", {m_layer->id, 4, 5, kFourFrames, 1, 2, 16, 8})); }
  // An element as the room reader makes it: named, added straight to the layer.
  template <class T>
  T* AddNamed(const char* name) {
    // The caller keeps a plain pointer only; the element belongs to the layer once added and goes
    // away with it in ClearLayers.
    T* element = Layer_Take<T>();
    element->name = name;
    // Without this record the background built-ins would treat the element as another kind. The
    // branch is dropped at compile time for other types, so T needs no props member.
    if constexpr (std::is_same_v<T, CLayerBackgroundElement>) element->props = layer_elements::NewBackgroundProps();
    Layer_AddElement(&m_room, m_layer, element, true);
    return element;
  }
  // Searches m_room only, whatever g_LayerTargetRoom says, and gives null for an id that is not
  // there; an element of another room needs Layer_FindElement with that room.
  CLayerElement* Element(int32_t id) { return Layer_FindElement(&m_room, id, nullptr); }

  // GoogleTest builds a new fixture for each test, so the room starts without layers or elements
  // every time.
  CRoom m_room;
  CRoom* m_savedRoom = nullptr;
  CLayer* m_layer = nullptr;
  CSprite m_four;
  CSprite m_keyed;
};

// One row of a getter table: the built-in to call with an element's id and the number it must
// give.
struct Reading {
  const char* getter;
  double want;
};

// Calls each getter with the id alone and checks three things: no run-time error, a result of real
// kind and the value. The checks do not stop the test, so one run lists every wrong getter; the
// label tells which element or situation failed.
void ExpectReadings(const char* what, int32_t id, const std::vector<Reading>& readings) {
  for (const Reading& r : readings) {
    Outcome out = LayerElementTest::Call(r.getter, {id});
    EXPECT_EQ(out.errors, "") << what << " " << r.getter;
    EXPECT_EQ(out.result.Kind(), uint32_t(VALUE_REAL)) << what << " " << r.getter;
    EXPECT_DOUBLE_EQ(out.result.Number(), r.want) << what << " " << r.getter;
  }
}

// ---------------------------------------------------------------------------
// Creation

TEST_F(LayerElementTest, NewElementsReadBackTheirDefaultsAndArguments) {
  // The order of these three calls matters: the id checks at the end expect the sprite right after
  // the background and the tile right after the sprite.
  const int32_t background = NewBackground();
  const int32_t sprite = NewSprite();
  const int32_t tile = NewTile();
  ExpectReadings("background", background,
                 {{"layer_background_get_visible", 1}, {"layer_background_get_sprite", kFourFrames},
                  {"layer_background_get_htiled", 0}, {"layer_background_get_vtiled", 0},
                  {"layer_background_get_xscale", 1}, {"layer_background_get_yscale", 1},
                  {"layer_background_get_stretch", 0}, {"layer_background_get_blend", kWhite32},
                  {"layer_background_get_alpha", 1}, {"layer_background_get_index", 0},
                  {"layer_background_get_speed", 1}});
  ExpectReadings("sprite", sprite,
                 {{"layer_sprite_get_sprite", kFourFrames}, {"layer_sprite_get_index", 0},
                  {"layer_sprite_get_speed", 1}, {"layer_sprite_get_xscale", 1}, {"layer_sprite_get_yscale", 1},
                  {"layer_sprite_get_angle", 0}, {"layer_sprite_get_blend", kWhite32},
                  {"layer_sprite_get_alpha", 1}, {"layer_sprite_get_x", 12.5}, {"layer_sprite_get_y", -3}});
  ExpectReadings("tile", tile,
                 {{"layer_tile_get_sprite", kFourFrames}, {"layer_tile_get_xscale", 1},
                  {"layer_tile_get_yscale", 1}, {"layer_tile_get_blend", kWhite32}, {"layer_tile_get_alpha", 1},
                  {"layer_tile_get_x", 4}, {"layer_tile_get_y", 5}, {"layer_tile_get_visible", 1}});
  // Goes through Call because Number would fail on an array result.
  Outcome region = Call("layer_tile_get_region", {tile});
  // Has to stop the test on failure: the next line reads the value as an array pointer, which
  // would be meaningless for another kind.
  ASSERT_EQ(region.result.Kind(), uint32_t(VALUE_ARRAY));
  RefArray* array = region.result.Raw()->pRefArray;
  // Also fatal, since the loop below reads four entries without checking.
  ASSERT_EQ(array->Length(), 4);
  const double want[] = {1, 2, 16, 8};
  for (int32_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(array->ElementAt(i)->val, want[i]) << i;

  // Ids follow one counter; every element is on the layer, initialised in the
  // running room.
  EXPECT_EQ(sprite, background + 1);
  EXPECT_EQ(tile, sprite + 1);
  for (int32_t id : {background, sprite, tile}) {
    // Fatal, because the two checks after it go through the pointer.
    ASSERT_NE(Element(id), nullptr) << id;
    EXPECT_EQ(Element(id)->layer, m_layer) << id;
    EXPECT_TRUE(Element(id)->initialised) << id;
  }
}

TEST_F(LayerElementTest, CreationOnAMissingLayerFollowsEachFamily) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* error;    // run-time error, or ""
    const char* console;  // debug console line, or ""
  } cases[] = {
      {"layer_background_create", {"nowhere", kFourFrames},
       "layer_background_create() - could not find specified layer in current room", ""},
      {"layer_sprite_create", {12345, 0, 0, kFourFrames},
       "layer_sprite_create() - could not find specified layer in current room\n", ""},
      {"layer_tile_create", {"nowhere", 0, 0, kFourFrames, 0, 0, 8, 8}, "",
       "layer_tile_create() - could not find specified layer in current room\n"},
  };
  // In each case the result is -1, but the report differs: backgrounds and sprites raise a
  // run-time error, while tiles only leave a line on the debug console.
  for (const Case& c : cases) {
    Outcome out = Call(c.name, c.args);
    EXPECT_DOUBLE_EQ(out.result.Number(), -1) << c.name;
    if (*c.error) {
      // Looks for the message inside the error text instead of comparing the whole, so any text
      // around it does not matter; the console line below is compared exactly, its line break
      // included.
      EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.name << ": " << out.errors;
    } else {
      EXPECT_EQ(out.errors, "") << c.name;
    }
    EXPECT_EQ(out.console, c.console) << c.name;
  }
  // A failed creation must not fall back to the one layer that does exist.
  EXPECT_EQ(m_layer->elements.count, 0);
  // Without any room the creators fail the same way.
  g_CurrentRoom = nullptr;
  // The layer id is a valid one in m_room, so the failure can only come from there being no
  // current room.
  EXPECT_NE(Call("layer_background_create", {m_layer->id, 0}).errors.find("could not find specified layer"),
            std::string::npos);
  EXPECT_EQ(Call("layer_tile_create", {m_layer->id, 0, 0, 0, 0, 0, 8, 8}).console,
            "layer_tile_create() - could not find specified layer in current room\n");
  g_CurrentRoom = &m_room;
}

TEST_F(LayerElementTest, ElementsMadeForARoomThatIsNotRunningWaitForItsStart) {
  // The helper reports failure as text; an empty string means both rooms were loaded.
  ASSERT_EQ(roomfixtures::LoadPlainRooms(2, {0, 1}), "");
  CRoom* far = Room_Get(1);
  ASSERT_NE(far, nullptr);
  CLayer* farLayer = Layer_Create(far, 0, "Far");
  // From here the built-ins act on room 1 although m_room is still the current one, so "far" is
  // found there and not in the running room.
  g_LayerTargetRoom = 1;
  const int32_t ids[] = {
      int32_t(Number("layer_background_create", {"far", kFourFrames})),
      int32_t(Number("layer_sprite_create", {"far", 1, 2, kFourFrames})),
      int32_t(Number("layer_tile_create", {"far", 0, 0, kFourFrames, 0, 0, 8, 8})),
  };
  EXPECT_EQ(farLayer->elements.count, 3);
  for (int32_t id : ids) {
    // Element() would not do here, as it looks in m_room.
    CLayerElement* element = Layer_FindElement(far, id, nullptr);
    ASSERT_NE(element, nullptr) << id;
    // The counterpart of the check on new elements in the running room: there the flag is set at
    // once, here it stays off.
    EXPECT_FALSE(element->initialised) << id;
  }
  // The lookups follow the target room just as the creators do; the sprite's x of 1 below is the
  // value given at its creation.
  EXPECT_DOUBLE_EQ(Number("layer_background_exists", {"far", ids[0]}), 1);
  EXPECT_DOUBLE_EQ(Number("layer_sprite_get_x", {ids[1]}), 1);
  // Back on the running room, neither the layer nor its elements are there.
  g_LayerTargetRoom = -1;
  // Asking for a layer that is not in the room answers 0 without an error, which Number checks as
  // well.
  EXPECT_DOUBLE_EQ(Number("layer_background_exists", {"far", ids[0]}), 0);
  EXPECT_DOUBLE_EQ(Number("layer_sprite_get_x", {ids[1]}), 0);
  EXPECT_DOUBLE_EQ(Number("layer_tile_exists", {ids[2]}), 0);
  // The layers go first, while far is still a valid pointer; the table reset after it takes the
  // room away.
  ClearLayers(far);
  Room_ResetTable();
}

// ---------------------------------------------------------------------------
// Setters and getters

TEST_F(LayerElementTest, SettersStoreWhatTheGettersReadBack) {
  const int32_t background = NewBackground();
  const int32_t sprite = NewSprite();
  const int32_t tile = NewTile();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One setter call followed by one getter call. All cases share the same three elements, but each
  // value is read straight after it is set, so earlier cases do not affect later ones.
  struct Case {
    int32_t id;
    const char* setter;
    Value value;
    const char* getter;
    double want;
  } cases[] = {
      // Flags: the background's read as booleans (above 0.5), the tile's as
      // "not zero".
      {background, "layer_background_visible", 0.25, "layer_background_get_visible", 0},
      {background, "layer_background_htiled", 1, "layer_background_get_htiled", 1},
      {background, "layer_background_vtiled", Value::Bool(true), "layer_background_get_vtiled", 1},
      {background, "layer_background_stretch", 0.75, "layer_background_get_stretch", 1},
      {tile, "layer_tile_visible", 0, "layer_tile_get_visible", 0},
      {tile, "layer_tile_visible", 0.25, "layer_tile_get_visible", 1},
      {tile, "layer_tile_visible", nan, "layer_tile_get_visible", 1},
      // Numbers are single precision and not clamped.
      {background, "layer_background_xscale", 0.1, "layer_background_get_xscale", double(0.1f)},
      {background, "layer_background_yscale", -2, "layer_background_get_yscale", -2},
      {background, "layer_background_alpha", 2.5, "layer_background_get_alpha", 2.5},
      {background, "layer_background_speed", -0.5, "layer_background_get_speed", -0.5},
      {sprite, "layer_sprite_speed", 3, "layer_sprite_get_speed", 3},
      {sprite, "layer_sprite_xscale", -1, "layer_sprite_get_xscale", -1},
      {sprite, "layer_sprite_yscale", 4, "layer_sprite_get_yscale", 4},
      {sprite, "layer_sprite_angle", 370, "layer_sprite_get_angle", 370},
      {sprite, "layer_sprite_alpha", -1, "layer_sprite_get_alpha", -1},
      {sprite, "layer_sprite_x", 1e9, "layer_sprite_get_x", 1e9},
      {sprite, "layer_sprite_y", -7.25, "layer_sprite_get_y", -7.25},
      {tile, "layer_tile_xscale", 2, "layer_tile_get_xscale", 2},
      {tile, "layer_tile_yscale", 0.5, "layer_tile_get_yscale", 0.5},
      {tile, "layer_tile_alpha", 3, "layer_tile_get_alpha", 3},
      {tile, "layer_tile_x", -4, "layer_tile_get_x", -4},
      {tile, "layer_tile_y", 9.5, "layer_tile_get_y", 9.5},
      // Colours keep all 32 bits and read back unsigned.
      {background, "layer_background_blend", 4294967295.0, "layer_background_get_blend", kWhite32},
      {sprite, "layer_sprite_blend", -1, "layer_sprite_get_blend", kWhite32},
      {tile, "layer_tile_blend", double(0x80FF0000u), "layer_tile_get_blend", double(0x80FF0000u)},
      // Sprites are not checked.
      {background, "layer_background_sprite", kNoSprite, "layer_background_get_sprite", kNoSprite},
      {background, "layer_background_change", 5, "layer_background_get_sprite", 5},
      {sprite, "layer_sprite_change", -4, "layer_sprite_get_sprite", -4},
      {tile, "layer_tile_change", kNoSprite, "layer_tile_get_sprite", kNoSprite},
  };
  for (const Case& c : cases) {
    // Every setter in the table returns -1 on success too, so the result cannot tell a stored
    // value from an ignored one; only the getter can.
    EXPECT_DOUBLE_EQ(Number(c.setter, {c.id, c.value}), -1) << c.setter;
    // Examples of the conversion: 0.1 comes back as the nearest float widened to double, not as
    // 0.1, while 1e9 fits a float exactly. The tile flag set to 0.25 gives 1, and the background
    // flag with the same value gives 0.
    EXPECT_DOUBLE_EQ(Number(c.getter, {c.id}), c.want) << c.setter << "(" << c.value.Number() << ")";
  }
}

TEST_F(LayerElementTest, ChangingTheSpriteKeepsTheFrameAndTheRegion) {
  const int32_t background = NewBackground();
  const int32_t sprite = NewSprite();
  const int32_t tile = NewTile();
  // Frame 3 is a valid frame of the old sprite, so it is stored unwrapped; the change to an empty
  // slot must then leave it alone and not reset it to 0.
  Number("layer_background_index", {background, 3});
  Number("layer_background_sprite", {background, kNoSprite});
  EXPECT_DOUBLE_EQ(Number("layer_background_get_index", {background}), 3);
  Number("layer_sprite_index", {sprite, 3.5});
  Number("layer_sprite_change", {sprite, kNoSprite});
  EXPECT_DOUBLE_EQ(Number("layer_sprite_get_index", {sprite}), 3.5);
  // Region numbers are taken as given: negative, zero and larger than 16 bits, none of them
  // checked against the sprite's size.
  Number("layer_tile_region", {tile, -1, 3, 0, 70000});
  // Only the sprite number may change here; recomputing the region for the new sprite would break
  // the comparison below.
  Number("layer_tile_change", {tile, 7});
  Outcome region = Call("layer_tile_get_region", {tile});
  ASSERT_EQ(region.result.Kind(), uint32_t(VALUE_ARRAY));
  const double want[] = {-1, 3, 0, 70000};
  for (int32_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(region.result.Raw()->pRefArray->ElementAt(i)->val, want[i]);
}

TEST_F(LayerElementTest, MissingAndForeignElementsGiveTheDefaultsAndStayUnchanged) {
  const int32_t background = NewBackground();
  const int32_t sprite = NewSprite();
  const int32_t tile = NewTile();
  // A background without its properties record counts as another kind.
  auto* bareElement = Layer_Take<CLayerBackgroundElement>();
  // The returned id is the only way the built-ins can be pointed at this element, as it has no
  // name.
  const int32_t bare = Layer_AddElement(&m_room, m_layer, bareElement, true);
  // For each family: ids of other kinds plus 424242, which no element has; what its getters must
  // answer for them; and the setters that must leave them alone. The defaults are not those of a
  // new element: blend and alpha give 0 here but white and 1 after creation.
  struct Family {
    std::vector<int32_t> foreign;  // ids the family must not see
    std::vector<Reading> getters;
    std::vector<const char*> setters;
  } families[] = {
      {{tile, sprite, bare, 424242},
       {{"layer_background_get_visible", 1}, {"layer_background_get_sprite", -1},
        {"layer_background_get_htiled", 0}, {"layer_background_get_vtiled", 0},
        {"layer_background_get_xscale", 1}, {"layer_background_get_yscale", 1},
        {"layer_background_get_stretch", 0}, {"layer_background_get_blend", 0},
        {"layer_background_get_alpha", 0}, {"layer_background_get_index", -1},
        {"layer_background_get_speed", 0}},
       {"layer_background_visible", "layer_background_htiled", "layer_background_vtiled",
        "layer_background_xscale", "layer_background_yscale", "layer_background_stretch",
        "layer_background_blend", "layer_background_alpha", "layer_background_index", "layer_background_speed",
        "layer_background_sprite", "layer_background_change"}},
      {{background, tile, 424242},
       {{"layer_sprite_get_sprite", -1}, {"layer_sprite_get_index", -1}, {"layer_sprite_get_speed", 0},
        {"layer_sprite_get_xscale", 1}, {"layer_sprite_get_yscale", 1}, {"layer_sprite_get_angle", 0},
        {"layer_sprite_get_blend", 0}, {"layer_sprite_get_alpha", 0}, {"layer_sprite_get_x", 0},
        {"layer_sprite_get_y", 0}},
       {"layer_sprite_change", "layer_sprite_speed", "layer_sprite_xscale", "layer_sprite_yscale",
        "layer_sprite_angle", "layer_sprite_blend", "layer_sprite_alpha", "layer_sprite_x", "layer_sprite_y"}},
      {{background, sprite, 424242},
       {{"layer_tile_get_sprite", -1}, {"layer_tile_get_xscale", 1}, {"layer_tile_get_yscale", 1},
        {"layer_tile_get_blend", 0}, {"layer_tile_get_alpha", 0}, {"layer_tile_get_x", 0},
        {"layer_tile_get_y", 0}, {"layer_tile_get_region", -1}, {"layer_tile_get_visible", 0}},
       {"layer_tile_change", "layer_tile_xscale", "layer_tile_yscale", "layer_tile_blend", "layer_tile_alpha",
        "layer_tile_x", "layer_tile_y", "layer_tile_visible"}},
  };
  for (const Family& f : families) {
    for (int32_t id : f.foreign) {
      // The getters must stay silent as well: ExpectReadings fails on any run-time error.
      ExpectReadings("foreign", id, f.getters);
      for (const char* setter : f.setters) {
        // Zero differs from several values the elements hold, such as the sprite's x of 12.5 and
        // the tile's x of 4, so a setter that did write to a foreign element is caught by the
        // readings after the loop.
        Outcome out = Call(setter, {id, 0});
        EXPECT_DOUBLE_EQ(out.result.Number(), -1) << setter << " on " << id;
        // Joining the two texts checks in one go that neither an error nor a console line was
        // produced.
        EXPECT_EQ(out.errors + out.console, "") << setter << " on " << id;
      }
    }
  }
  // layer_sprite_index gives 0 either way; layer_tile_region -1.
  EXPECT_DOUBLE_EQ(Number("layer_sprite_index", {tile, 2}), 0);
  EXPECT_DOUBLE_EQ(Number("layer_tile_region", {sprite, 0, 0, 0, 0}), -1);
  // The foreign elements kept their values (the sprite and the tile share
  // property names).
  ExpectReadings("sprite", sprite,
                 {{"layer_sprite_get_x", 12.5}, {"layer_sprite_get_index", 0}, {"layer_sprite_get_xscale", 1}});
  // Both values would be 0 if a sprite or background setter of the loop above had reached the
  // tile.
  ExpectReadings("tile", tile, {{"layer_tile_get_x", 4}, {"layer_tile_get_visible", 1}});
  ExpectReadings("background", background, {{"layer_background_get_visible", 1}});
  // Without any room every getter gives its default.
  g_CurrentRoom = nullptr;
  // The background still exists in m_room; the defaults come from having no room to search. A real
  // reading would give white for the blend, not 0.
  ExpectReadings("no room", background, {{"layer_background_get_xscale", 1}, {"layer_background_get_blend", 0}});
  EXPECT_DOUBLE_EQ(Number("layer_tile_exists", {tile}), 0);
  g_CurrentRoom = &m_room;
}

TEST_F(LayerElementTest, ValuesAreReadOnlyForAnElementOfTheFamily) {
  // Three targets for the same bad value: an element of another kind, an unknown id and a real
  // sprite. Only the last may complain, so the lookup has to come before the conversion of the
  // value.
  const int32_t sprite = NewSprite();
  const int32_t tile = NewTile();
  // A text that is no number is reported only once the element is found.
  EXPECT_EQ(Call("layer_sprite_x", {tile, "left"}).errors, "");
  EXPECT_EQ(Call("layer_sprite_x", {424242, "left"}).errors, "");
  EXPECT_NE(Call("layer_sprite_x", {sprite, "left"}).errors.find("expecting a Number"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Messages

TEST_F(LayerElementTest, WrongArgumentCountsAreRunTimeErrorsNamingTheBuiltIn) {
  // Gives the calls below a real element they could damage; the count at the end must still be
  // exactly 1.
  const int32_t tile = NewTile();
  // The result column matters as much as the message: it is what the caller receives when a call
  // is refused, 0 for the exists built-ins and layer_sprite_index and -1 for the rest of the
  // table.
  struct Case {
    const char* name;
    int32_t argc;
    const char* message;
    double result;
  } cases[] = {
      {"layer_background_alpha", 1, "layer_background_alpha() - wrong number of arguments", -1},
      {"layer_background_exists", 1, "layer_background_exists() - wrong number of arguments", 0},
      // The second name reports under the first.
      {"layer_background_change", 3, "layer_background_sprite() - wrong number of arguments", -1},
      // Getters still hold the preset -1, not their default.
      {"layer_background_get_visible", 0, "layer_background_get_visible() - wrong number of arguments", -1},
      {"layer_sprite_get_xscale", 2, "layer_sprite_get_xscale() - wrong number of arguments", -1},
      {"layer_sprite_index", 1, "layer_sprite_index() - wrong number of arguments", 0},
      {"layer_sprite_create", 3, "layer_sprite_create() - wrong number of arguments", -1},
      // Most tile members quote their name.
      {"layer_tile_alpha", 0, "\"layer_tile_alpha\"() - wrong number of arguments", -1},
      {"layer_tile_get_visible", 2, "\"layer_tile_get_visible\"() - wrong number of arguments", -1},
      {"layer_tile_region", 4, "layer_tile_region() - wrong number of arguments", -1},
      {"layer_tile_get_region", 2, "layer_tile_get_region() - wrong number of arguments", -1},
      {"layer_tile_create", 7, "layer_tile_create() - wrong number of arguments", -1},
      {"layer_tile_destroy", 2, "layer_tile_destroy() - wrong number of arguments", -1},
      {"layer_tile_exists", 3, "layer_tile_exists() - takes one or two parameters", 0},
      {"layer_tile_exists", 0, "layer_tile_exists() - takes one or two parameters", 0},
  };
  for (const Case& c : cases) {
    std::vector<Value> args;
    // The first argument is the layer's id and the others are the tile's id, so the arguments are
    // usable numbers and the count alone is wrong.
    for (int32_t i = 0; i < c.argc; ++i) args.push_back(i == 0 ? Value(m_layer->id) : Value(tile));
    Outcome out = Call(c.name, args);
    EXPECT_NE(out.errors.find(c.message), std::string::npos) << c.name << ": " << out.errors;
    // The quoted form is the only one with a quotation mark before the name.
    if (c.message[0] != '"') {
      // Needed because the search above would also accept the plain message when it stands inside
      // the quoted form's text.
      EXPECT_EQ(out.errors.find(std::string("\"") + c.name), std::string::npos) << c.name;
    }
    EXPECT_DOUBLE_EQ(out.result.Number(), c.result) << c.name;
  }
  // Nothing was made or destroyed.
  EXPECT_EQ(m_layer->elements.count, 1);
}

// ---------------------------------------------------------------------------
// Frames

TEST_F(LayerElementTest, BackgroundFramesWrapIntoTheSpritesFrames) {
  // Two backgrounds, one with 4 frames and one on an empty slot, to set wrapping against no
  // wrapping.
  const int32_t background = NewBackground();
  const int32_t orphan = NewBackground(kNoSprite);
  // Wrapping adds or takes away whole multiples of 4 and keeps the fraction: 9.5 - 8 = 1.5, -8.5 +
  // 12 = 3.5, and 4 itself becomes 0, so the result is at least 0 and below 4.
  struct Case {
    int32_t id;
    double frame;
    double want;
  } cases[] = {
      {background, -1, 3},     {background, 9.5, 1.5}, {background, 3.75, 3.75},
      {background, 4, 0},      {background, -8.5, 3.5},
      {orphan, -7.25, -7.25},  {orphan, 40, 40},  // no sprite: kept as given
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Number("layer_background_index", {c.id, c.frame}), -1);
    EXPECT_DOUBLE_EQ(Number("layer_background_get_index", {c.id}), c.want) << c.frame;
  }
}

TEST_F(LayerElementTest, SpriteFramesMoveTheHeadOnlyForSpritesDrivenByTheirSequence) {
  const int32_t plain = NewSprite(kFourFrames);
  const int32_t keyed = NewSprite(kKeyedSprite);
  const int32_t missing = NewSprite(kNoSprite);
  // The cast is not checked at run time; it holds because this id came from layer_sprite_create.
  auto* keyedElement = static_cast<CLayerSpriteElement*>(Element(keyed));
  // The head is compared for the keyed sprite only; the 0 in the other rows is a filler that the
  // loop does not read.
  struct Case {
    int32_t id;
    double frame;
    double wantIndex;
    double wantHead;  // of the keyed element
  } cases[] = {
      // An ordinary sprite stores the frame as given; the step wraps it later.
      {plain, 9.5, 9.5, 0},
      {missing, -2, -2, 0},
      // Keys (0, 10), (10, 10), (20, 5), (25, 5): 9.5 is half-way into key 1.
      {keyed, 9.5, 1.5, 15},
      {keyed, -0.5, 3.5, 27.5},
      {keyed, 2, 2, 20},
      {keyed, 0.25, 0.25, 2.5},
  };
  // For the keyed sprite the frame is first wrapped to 4 frames, then the head is the key's start
  // plus the fraction of its length: 9.5 wraps to 1.5 and gives 10 + 0.5 * 10 = 15; -0.5 wraps to
  // 3.5 and gives 25 + 0.5 * 5 = 27.5.
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Number("layer_sprite_index", {c.id, c.frame}), 0) << c.frame;
    EXPECT_DOUBLE_EQ(Number("layer_sprite_get_index", {c.id}), c.wantIndex) << c.frame;
    if (c.id == keyed) {
      EXPECT_FLOAT_EQ(keyedElement->headPosition, float(c.wantHead)) << c.frame;
    }
  }
  // A frame that is no number lands on no key: the head stays.
  Number("layer_sprite_index", {keyed, std::numeric_limits<double>::infinity()});
  // 2.5 is what the last keyed case, frame 0.25, left behind; adding a keyed case after it changes
  // the number expected here.
  EXPECT_FLOAT_EQ(keyedElement->headPosition, 2.5f);
  // The plain sprite was set to frame 9.5 above, yet its head has not moved from the start.
  EXPECT_FLOAT_EQ(static_cast<CLayerSpriteElement*>(Element(plain))->headPosition, 0);
}

// ---------------------------------------------------------------------------
// Lookups by layer and name

TEST_F(LayerElementTest, ExistsLooksOnTheLayerOrAnywhereInTheRoom) {
  const int32_t background = NewBackground();
  const int32_t sprite = NewSprite();
  const int32_t tile = NewTile();
  // A second, empty layer: a lookup there must answer 0 even though the element exists elsewhere
  // in the room.
  CLayer* other = Layer_Create(&m_room, 50, "Other");
  // With two arguments the element must be of the family and on the named layer; with one, which
  // only layer_tile_exists takes, being in the room is enough.
  struct Case {
    const char* name;
    std::vector<Value> args;
    double want;
  } cases[] = {
      {"layer_background_exists", {"BACK", background}, 1},
      {"layer_background_exists", {m_layer->id, sprite}, 0},
      {"layer_background_exists", {other->id, background}, 0},
      {"layer_background_exists", {"nowhere", background}, 0},
      {"layer_sprite_exists", {m_layer->id, sprite}, 1},
      {"layer_sprite_exists", {m_layer->id, tile}, 0},
      {"layer_sprite_exists", {"Other", sprite}, 0},
      {"layer_tile_exists", {m_layer->id, tile}, 1},
      {"layer_tile_exists", {m_layer->id, sprite}, 0},
      {"layer_tile_exists", {"nowhere", tile}, 0},
      // With one argument: any element of the room, whatever its kind.
      {"layer_tile_exists", {tile}, 1},
      {"layer_tile_exists", {sprite}, 1},
      {"layer_tile_exists", {background}, 1},
      {"layer_tile_exists", {424242}, 0},
  };
  for (const Case& c : cases) {
    Outcome out = Call(c.name, c.args);
    EXPECT_DOUBLE_EQ(out.result.Number(), c.want) << c.name << " " << c.args[0].Text();
    // An unknown layer such as "nowhere" simply means 0 here, unlike in the creators, where it is
    // reported.
    EXPECT_EQ(out.errors + out.console, "") << c.name;
  }
}

TEST_F(LayerElementTest, NamedLookupsStopAtTheFirstElementOfThatName) {
  // Each element goes in front of the older ones, so the list is read from
  // the last one added.
  NewBackground();  // unnamed: never found by name
  // Two names that differ only in case, on different kinds of element, set up the clash: "Hero" is
  // added later and therefore stands before "hero".
  auto* heroSprite = AddNamed<CLayerSpriteElement>("hero");
  auto* heroBackground = AddNamed<CLayerBackgroundElement>("Hero");
  auto* numbered = AddNamed<CLayerSpriteElement>("7");
  // The unnamed background is on this layer but does not count, since the lookup goes by the
  // layer's own name.
  EXPECT_DOUBLE_EQ(Number("layer_background_get_id", {m_layer->id}), -1);  // none named after the layer
  auto* own = AddNamed<CLayerBackgroundElement>("back");
  // The background built-in takes only a layer and searches it for an element with that layer's
  // name, so "back" matches the layer "Back".
  EXPECT_DOUBLE_EQ(Number("layer_background_get_id", {"Back"}), own->id);
  auto* shadow = AddNamed<CLayerSpriteElement>("BACK");
  // The search does not go on to the background "back" behind the sprite: the first name match
  // decides, and a wrong kind there means -1.
  EXPECT_DOUBLE_EQ(Number("layer_background_get_id", {"Back"}), -1);  // the first match is a sprite
  // The list now reads, from the front: "BACK" (sprite), "back" (background), "7", "Hero"
  // (background), "hero" (sprite), then the unnamed background.
  struct Case {
    std::vector<Value> args;
    double want;
  } cases[] = {
      {{"Back", "HERO"}, -1},  // the background "Hero" comes before the sprite "hero"
      {{"Back", 7}, double(numbered->id)},  // a number is matched by its text
      {{"Back", "back"}, double(shadow->id)},
      {{"Back", "nobody"}, -1},
      {{"nowhere", "7"}, -1},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Number("layer_sprite_get_id", c.args), c.want) << c.args[1].Text();
  // Renaming the element in front uncovers the sprite behind it, which proves that the -1 above
  // came from the clash and not from the sprite being out of reach.
  heroBackground->name = "other";
  EXPECT_DOUBLE_EQ(Number("layer_sprite_get_id", {"Back", "hero"}), heroSprite->id);
  // An unnamed layer has no background of its own.
  CLayer* unnamed = Layer_CreateAutoLayer(&m_room, 5);
  // The layer's missing name must not match elements that have no name either.
  EXPECT_DOUBLE_EQ(Number("layer_background_get_id", {unnamed->id}), -1);
}

// ---------------------------------------------------------------------------
// Destruction

TEST_F(LayerElementTest, DestroyRemovesAnyKindAndAnEmptiedAutoLayer) {
  // Each destroyer is paired with an element of a different family. The lambdas capture nothing,
  // so they convert to plain function pointers and receive the fixture as an argument.
  struct Case {
    const char* destroyer;
    int (*make)(LayerElementTest*);
  } cases[] = {
      {"layer_background_destroy", [](LayerElementTest* t) { return t->NewSprite(); }},
      {"layer_sprite_destroy", [](LayerElementTest* t) { return t->NewBackground(); }},
      {"layer_tile_destroy", [](LayerElementTest* t) { return t->NewSprite(); }},
      {"layer_sprite_destroy", [](LayerElementTest* t) { return t->NewTile(); }},
  };
  for (const Case& c : cases) {
    const int32_t id = c.make(this);
    EXPECT_DOUBLE_EQ(Number(c.destroyer, {id}), -1) << c.destroyer;
    EXPECT_EQ(Element(id), nullptr) << c.destroyer;
    // An unknown id does nothing.
    EXPECT_DOUBLE_EQ(Number(c.destroyer, {id}), -1) << c.destroyer;
  }
  EXPECT_EQ(m_layer->elements.count, 0);
  EXPECT_EQ(Layer_FindByID(&m_room, m_layer->id), m_layer);  // a named layer stays when emptied

  CLayer* automatic = Layer_CreateAutoLayer(&m_room, 300);
  // Copied now because the layer is destroyed along with its last element, after which automatic
  // must not be read.
  const int32_t automaticId = automatic->id;
  // Two elements are needed: removing the first must leave the layer in place, and only removing
  // the second may take it away.
  const int32_t first = int32_t(Number("layer_tile_create", {automaticId, 0, 0, 0, 0, 0, 8, 8}));
  const int32_t second = int32_t(Number("layer_sprite_create", {automaticId, 0, 0, 0}));
  Number("layer_tile_destroy", {first});
  EXPECT_NE(Layer_FindByID(&m_room, automaticId), nullptr);
  // A sprite removed through the background built-in, so the clean-up of an emptied layer does not
  // depend on the kind either.
  Number("layer_background_destroy", {second});
  EXPECT_EQ(Layer_FindByID(&m_room, automaticId), nullptr);
}

// ---------------------------------------------------------------------------
// Registration

// The three families in the order compiled code indexes them, each name with
// its registered argument count.
TEST(LayerElementRegistry, FamiliesRegisterTheirNamesInOrderWithTheirCounts) {
  // The position in this list is the index each name must get, so a name inserted in the middle
  // shifts all those after it. layer_tile_exists is listed with 2 although it also accepts one
  // argument.
  const std::vector<std::pair<const char*, int32_t>> want = {
      {"layer_background_get_id", 1}, {"layer_background_exists", 2}, {"layer_background_create", 2},
      {"layer_background_destroy", 1}, {"layer_background_visible", 2}, {"layer_background_htiled", 2},
      {"layer_background_vtiled", 2}, {"layer_background_xscale", 2}, {"layer_background_yscale", 2},
      {"layer_background_stretch", 2}, {"layer_background_blend", 2}, {"layer_background_alpha", 2},
      {"layer_background_index", 2}, {"layer_background_speed", 2}, {"layer_background_sprite", 2},
      {"layer_background_change", 2}, {"layer_background_get_visible", 1}, {"layer_background_get_sprite", 1},
      {"layer_background_get_htiled", 1}, {"layer_background_get_vtiled", 1}, {"layer_background_get_xscale", 1},
      {"layer_background_get_yscale", 1}, {"layer_background_get_stretch", 1}, {"layer_background_get_blend", 1},
      {"layer_background_get_alpha", 1}, {"layer_background_get_index", 1}, {"layer_background_get_speed", 1},
      {"layer_sprite_get_id", 2}, {"layer_sprite_exists", 2}, {"layer_sprite_create", 4},
      {"layer_sprite_destroy", 1}, {"layer_sprite_change", 2}, {"layer_sprite_index", 2},
      {"layer_sprite_speed", 2}, {"layer_sprite_xscale", 2}, {"layer_sprite_yscale", 2},
      {"layer_sprite_angle", 2}, {"layer_sprite_blend", 2}, {"layer_sprite_alpha", 2}, {"layer_sprite_x", 2},
      {"layer_sprite_y", 2}, {"layer_sprite_get_sprite", 1}, {"layer_sprite_get_index", 1},
      {"layer_sprite_get_speed", 1}, {"layer_sprite_get_xscale", 1}, {"layer_sprite_get_yscale", 1},
      {"layer_sprite_get_angle", 1}, {"layer_sprite_get_blend", 1}, {"layer_sprite_get_alpha", 1},
      {"layer_sprite_get_x", 1}, {"layer_sprite_get_y", 1},
      {"layer_tile_exists", 2}, {"layer_tile_create", 8}, {"layer_tile_destroy", 1}, {"layer_tile_change", 2},
      {"layer_tile_xscale", 2}, {"layer_tile_yscale", 2}, {"layer_tile_blend", 2}, {"layer_tile_alpha", 2},
      {"layer_tile_x", 2}, {"layer_tile_y", 2}, {"layer_tile_region", 5}, {"layer_tile_visible", 2},
      {"layer_tile_get_sprite", 1}, {"layer_tile_get_xscale", 1}, {"layer_tile_get_yscale", 1},
      {"layer_tile_get_blend", 1}, {"layer_tile_get_alpha", 1}, {"layer_tile_get_x", 1},
      {"layer_tile_get_y", 1}, {"layer_tile_get_region", 1}, {"layer_tile_get_visible", 1},
  };
  // 27 background, 24 sprite and 21 tile names, 72 in all; it guards the table itself against a
  // lost or doubled row before the registry is compared with it.
  ASSERT_EQ(want.size(), 27u + 24u + 21u);
  std::vector<familyregistry::FamilyEntry> family;
  for (const auto& [name, argc] : want) family.push_back({name, argc});
  // On an empty registry, putting the program's own back afterwards.
  familyregistry::SavedRegistry registry;
  // The order of these three calls fixes the indices: backgrounds from 0, sprites from 27, tiles
  // from 51.
  LayerBackground_RegisterFunctions();
  LayerSprite_RegisterFunctions();
  LayerTile_RegisterFunctions();
  // With the registry empty beforehand, an equal count means the families add no name that is
  // absent from the list.
  ASSERT_EQ(Function_GetCount(), static_cast<int32_t>(want.size()));
  familyregistry::ExpectFamilyContiguous(family.data(), family.size());
  // The second name shares the first's function.
  TBuiltinFunction sprite = nullptr;
  TBuiltinFunction change = nullptr;
  // Indices 14 and 15 are layer_background_sprite and layer_background_change; they hold only
  // because the registry was empty and the backgrounds were registered first.
  Function_GetInfo(14, nullptr, &sprite, nullptr);
  Function_GetInfo(15, nullptr, &change, nullptr);
  EXPECT_EQ(sprite, change);
}

}  // namespace layer_element_test
