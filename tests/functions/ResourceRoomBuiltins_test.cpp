// The room built-ins called by name through the registry, on room and object
// tables read from data files written by the data-file writer: the room
// table (add, duplicate, assign, exists, names, refused references), views
// and cameras, placed instances, and room_get_info's tree with its options,
// layers, elements and decoded tilemap cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "Function/Function_Resource.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Main.h"
#include "Variable/Variable_Accessors.h"
#include "objects/ObjectFixtures.h"
#include "support/RoomFixtures.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace resource_room_test {

using builtintest::Value;
using Outcome = builtintest::CallOutcome;

// The reference type expected from room_instance_add, both for a new instance and for the -1 it
// gives when the room is missing.
constexpr int32_t kInstanceRef = 0x4000001;

// A struct member as a value of its own; undefined when missing.
Value Member(const Value& s, const char* name) {
  // The member is assigned into a value of its own because callers often pass a temporary struct
  // straight from a call. A bare pointer to the member could dangle once that struct is released.
  Value out;
  if (s.Kind() != VALUE_OBJECT || !s.Raw()->pObj) return out;
  if (RValue* v = s.Raw()->pObj->FindVarByName(name)) RValue_Assign(out.Raw(), v);
  return out;
}

double Number(const Value& s, const char* name) { return RValue_ToReal(Member(s, name).Raw()); }

// The struct's member names, sorted.
std::vector<std::string> Keys(const Value& s) {
  std::vector<std::string> out;
  TGObjectBase* o = s.Kind() == VALUE_OBJECT ? s.Raw()->pObj : nullptr;
  if (!o || !o->m_pPropertyMap) return out;
  o->m_pPropertyMap->ForEach([&out](PropertyMap::Entry& e) { out.push_back(Variable_GetName(e.key)); });
  // Sorting makes the result independent of the map's order, so tests can compare it with
  // alphabetical lists. Expected lists must therefore be written in sorted order.
  std::sort(out.begin(), out.end());
  return out;
}

// Tells a missing member from one that is present but undefined, which Member returns alike.
bool HasKey(const Value& s, const char* name) {
  const std::vector<std::string> keys = Keys(s);
  return std::find(keys.begin(), keys.end(), name) != keys.end();
}

// Gives -1 for a value that is not an array, so an expected length of 0 also proves that the array
// itself is there.
int32_t Length(const Value& array) {
  return array.Kind() == VALUE_ARRAY && array.Raw()->pRefArray ? array.Raw()->pRefArray->Length() : -1;
}

// Past the end, or on a value that is no array, the result is undefined. A chain such as
// Member(Element(...)) then stays undefined to its end and does not crash. Indexes count from 0.
Value Element(const Value& array, int32_t i) {
  Value out;
  if (i < Length(array)) RValue_Assign(out.Raw(), array.Raw()->pRefArray->ElementAt(i));
  return out;
}

std::vector<double> Numbers(const Value& array) {
  std::vector<double> out;
  for (int32_t i = 0; i < Length(array); ++i) out.push_back(RValue_ToReal(Element(array, i).Raw()));
  return out;
}

// True when the call raised exactly one error whose text is `message`.
bool Raised(const Outcome& out, const std::string& message) {
  // The search for another "ERROR!!!" starts where the message was found, so a marker standing
  // before the message is not counted, while one after it means that a further error followed.
  const size_t at = out.errors.find(message);
  return at != std::string::npos && out.errors.find("ERROR!!!", at) == std::string::npos;
}

// The index is not checked, so tests can build references to empty slots, past the end of the
// table, or to -1.
Value RoomRef(int32_t index) {
  Value v;
  RValue_InitRef(v.Raw(), varaccess::kRefRoom, index);
  return v;
}

// The room and object tables are global, so a test loads what it needs and TearDown empties them
// for the next one. Only the registered functions are left in place.
class RoomBuiltinsTest : public ::testing::Test {
 public:
  void SetUp() override {
    int32_t id = -1;
    if (!Function_Find("room_add", &id)) ResourceRoom_RegisterFunctions();
    // Loading rooms and adding instances can move this counter, so its value is kept and put back
    // for other tests.
    m_savedLastId = g_LastInstanceID;
  }
  void TearDown() override {
    Room_FreeAll();
    ObjectLists_Free();
    Object_FreeAll();
    g_LastInstanceID = m_savedLastId;
  }

  static Outcome Call(const char* name, const std::vector<Value>& args) {
    return builtintest::CallWithConsoles(name, args);
  }
  // A call that must raise nothing and print nothing.
  static Value Quiet(const char* name, const std::vector<Value>& args) {
    Outcome out = Call(name, args);
    EXPECT_EQ(out.errors + out.console, "") << name;
    return out.result;
  }

  // Objects "o_ball" (0) and "o_bat" (1).
  void LoadObjects() {
    // The order of the add calls decides the indexes, and the instance tests rely on it: object 0
    // must be named "o_ball" and object 1 "o_bat".
    ObjectChunkFields objects;
    objects.add("o_ball");
    objects.add("o_bat");
    ASSERT_TRUE(m_objects.Load(objtest::BuildObjectFile(objects, 15), 15)) << m_objects.Error();
  }

 private:
  // A member and not a local of LoadObjects, so that it lasts for the whole test body.
  objtest::LoadedObjects m_objects;
  int32_t m_savedLastId = 0;
};

// ---------------------------------------------------------------------------
// The room table

TEST_F(RoomBuiltinsTest, AddDuplicateAssignAndNames) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  a.width = 800;
  a.instances.push_back(RoomInstanceFields::Placed(0, 100001, 16, 32));
  // The hole makes slot 1 exist but stay empty. The table then has length 2, and the tests can
  // tell an empty slot from an index past the end.
  rooms.addHole();
  // LoadRooms returns its error text, so an empty string means success.
  ASSERT_EQ(roomfixtures::LoadRooms(rooms, {0}), "");

  // The new room goes to the end, at index 2, and does not reuse the empty slot 1. Its default
  // name is built from that index.
  EXPECT_EQ(Quiet("room_add", {}).Number(), 2);
  EXPECT_EQ(Quiet("room_get_name", {RoomRef(2)}).Text(), "__newroom2");

  const double copy = Quiet("room_duplicate", {RoomRef(0)}).Number();
  EXPECT_EQ(copy, 3);
  EXPECT_EQ(Quiet("room_get_name", {RoomRef(3)}).Text(), "__newroom3");
  EXPECT_EQ(Number(Quiet("room_get_info", {RoomRef(3)}), "width"), 800);
  EXPECT_EQ(Length(Member(Quiet("room_get_info", {RoomRef(3)}), "instances")), 1);
  // Duplicating an empty slot quietly gives -1, whereas room_assign below raises an error for an
  // empty slot on either side.
  EXPECT_EQ(Quiet("room_duplicate", {RoomRef(1)}).Number(), -1) << "an empty slot";

  // The new room 2 becomes a copy of room 0 and keeps its name.
  Quiet("room_assign", {RoomRef(2), RoomRef(0)});
  EXPECT_EQ(Number(Quiet("room_get_info", {RoomRef(2)}), "width"), 800);
  EXPECT_EQ(Quiet("room_get_name", {RoomRef(2)}).Text(), "__newroom2");
  // Both directions are tried, an empty target and then an empty source, since they raise the same
  // text.
  EXPECT_TRUE(Raised(Call("room_assign", {RoomRef(1), RoomRef(0)}), "Error assigning a room."));
  EXPECT_TRUE(Raised(Call("room_assign", {RoomRef(0), RoomRef(1)}), "Error assigning a room."));

  struct Case {
    Value room;
    double exists;
  };
  // The table has four slots by now, so 9 is past its end. That index, the plain number -1 and a
  // room's name given as a string all answer 0 without an error; the name is not looked up.
  const Case cases[] = {{RoomRef(0), 1}, {RoomRef(1), 0}, {RoomRef(9), 0}, {Value(-1), 0}, {Value("rm_a"), 0}};
  for (const Case& c : cases) EXPECT_EQ(Quiet("room_exists", {c.room}).Number(), c.exists);
  EXPECT_EQ(Quiet("room_get_name", {RoomRef(1)}).Text(), "<undefined>");
  EXPECT_EQ(Quiet("room_get_name", {RoomRef(50)}).Text(), "<undefined>") << "no range check";
}

TEST_F(RoomBuiltinsTest, AReferencePastTheTableIsAnErrorAndChangesNothing) {
  ASSERT_EQ(roomfixtures::LoadPlainRooms(2, {0, 1}), "");
  Outcome out = Call("room_duplicate", {RoomRef(7)});
  // The maximum in the message is the number of rooms and not the highest index: with two rooms it
  // says 2, although 1 is the last index.
  EXPECT_TRUE(Raised(out, "room_duplicate argument 1 invalid reference to (room) - requested 7 max is 2"));
  // The count is unchanged, so the reference was refused before a slot was added for the copy.
  EXPECT_EQ(Room_Count(), 2);
  EXPECT_NE(Call("room_set_width", {RoomRef(-1), 10}).errors, "");
}

// ---------------------------------------------------------------------------
// Settings, views and cameras

TEST_F(RoomBuiltinsTest, SettingsViewportsAndCameras) {
  ASSERT_EQ(roomfixtures::LoadPlainRooms(1, {0}), "");
  const Value r = RoomRef(0);
  Quiet("room_set_width", {r, 1024});
  // The fraction is cut off, not rounded: 768.9 is stored as 768.
  Quiet("room_set_height", {r, 768.9});
  Quiet("room_set_persistent", {r, Value::Bool(true)});
  Quiet("room_set_background_color", {r, 0x112233, Value::Bool(false)});
  Quiet("room_set_view_enabled", {r, 1});
  // Points at the live room in the table, so the checks after the later calls see new values
  // without fetching it again.
  const CRoom* room = Room_Get(0);
  EXPECT_EQ(room->m_width, 1024);
  EXPECT_EQ(room->m_height, 768);
  EXPECT_TRUE(room->m_persistent);
  EXPECT_EQ(room->m_colour, 0x112233u);
  EXPECT_FALSE(room->m_showColour);
  EXPECT_TRUE(room->m_enableViews);
  Quiet("room_set_background_colour", {r, 0x445566, Value::Bool(true)});
  EXPECT_EQ(room->m_colour, 0x445566u);
  EXPECT_TRUE(room->m_showColour);

  // View 7 is the last of the eight, so this and the next line test both sides of the limit.
  Quiet("room_set_viewport", {r, 7, Value::Bool(true), 10, 20, 300, 200});
  Quiet("room_set_viewport", {r, 8, Value::Bool(true), 1, 1, 1, 1});  // no view 8: nothing
  // The array repeats the setter's order: the visible flag as 1, then x, y, width and height.
  EXPECT_EQ(Numbers(Quiet("room_get_viewport", {r, 7})), (std::vector<double>{1, 10, 20, 300, 200}));
  // A view outside 0 to 7 still gives five elements, all zero, so a script can index the result
  // without checking its length.
  for (const Value& view : {Value(8), Value(-1)}) {
    EXPECT_EQ(Numbers(Quiet("room_get_viewport", {r, view})), (std::vector<double>{0, 0, 0, 0, 0}));
  }

  Quiet("room_set_camera", {r, 3, 42});
  EXPECT_EQ(Quiet("room_get_camera", {r, 3}).Number(), 42);
  // A view without a camera and a view that does not exist both give -1, so the number alone does
  // not tell them apart.
  EXPECT_EQ(Quiet("room_get_camera", {r, 0}).Number(), -1);
  EXPECT_EQ(Quiet("room_get_camera", {r, -1}).Number(), -1);
  EXPECT_EQ(Quiet("room_get_camera", {r, 8}).Number(), -1);
}

// ---------------------------------------------------------------------------
// Placed instances

TEST_F(RoomBuiltinsTest, InstanceAddTakesTheNextIdAndInfoNamesTheObject) {
  LoadObjects();
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  // The first argument is the object index, so this instance must report "o_bat". The one below
  // names index 7, past the two loaded objects, to test a name that cannot be found.
  a.instances.push_back(RoomInstanceFields::Placed(1, 100001, 8, 9));
  a.instances.push_back(RoomInstanceFields::Placed(7, 100002));  // no object 7
  rooms.addHole();
  ASSERT_EQ(roomfixtures::LoadRooms(rooms, {0}), "");
  // Set after the load, so the expected id depends on this line alone: the next instance must get
  // 100010 + 1 = 100011.
  g_LastInstanceID = 100010;

  // The coordinates have fractions of both signs to show how they are cut: 40.7 becomes 40 and
  // -3.2 becomes -3, towards zero. Rounding down would have given -4.
  Value added = Quiet("room_instance_add", {RoomRef(0), 40.7, -3.2, 0});
  EXPECT_EQ(added.Kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(RValue_RefType(added.Raw()), kInstanceRef);
  EXPECT_EQ(RValue_RefIndex(added.Raw()), 100011);
  EXPECT_EQ(g_LastInstanceID, 100011);

  // A missing room: a reference holding -1 and no id taken.
  Value none = Quiet("room_instance_add", {RoomRef(1), 0, 0, 0});
  EXPECT_EQ(RValue_RefType(none.Raw()), kInstanceRef);
  EXPECT_EQ(RValue_RefIndex(none.Raw()), -1);
  // The counter has not moved, so the room is checked before an id is used up.
  EXPECT_EQ(g_LastInstanceID, 100011);

  const Value instances = Member(Quiet("room_get_info", {RoomRef(0)}), "instances");
  ASSERT_EQ(Length(instances), 3);
  EXPECT_EQ(Member(Element(instances, 0), "object_index").Text(), "o_bat");
  EXPECT_EQ(Member(Element(instances, 1), "object_index").Text(), "") << "an object that does not exist";
  // The kind is checked as well as the text, to show that the member is present as a string and
  // not left undefined.
  EXPECT_EQ(Member(Element(instances, 1), "object_index").Kind(), uint32_t(VALUE_STRING));
  // Added instances follow the two that came from the file, so the new one is at index 2.
  const Value last = Element(instances, 2);
  EXPECT_EQ(Member(last, "object_index").Text(), "o_ball");
  struct Key {
    const char* name;
    double value;
  };
  // Eleven numeric members. With object_index, checked above, they make the 12 keys counted below,
  // so a member added to the tree must be entered here and in the count. Only x, y and id come
  // from the call or the counter; the others are the values a new instance starts with.
  const Key keys[] = {{"x", 40},     {"y", -3},          {"id", 100011},        {"creation_code", -1},
                      {"xscale", 1}, {"yscale", 1},      {"image_speed", 1},    {"pre_creation_code", -1},
                      {"angle", 0},  {"image_index", 0}, {"colour", -1}};
  for (const Key& k : keys) EXPECT_EQ(Number(last, k.name), k.value) << k.name;
  EXPECT_EQ(Keys(last).size(), 12u);

  Quiet("room_instance_clear", {RoomRef(0)});
  // Length 0 and not -1: the cleared room still reports an instances array, now empty.
  EXPECT_EQ(Length(Member(Quiet("room_get_info", {RoomRef(0)}), "instances")), 0);
}

// ---------------------------------------------------------------------------
// room_get_info

TEST_F(RoomBuiltinsTest, InfoWithoutOptionsHasOnlyTheScalarKeys) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  a.width = 320;
  a.height = 200;
  a.persistent = true;
  a.colour = 0x0000FF;
  a.flags = 1;
  a.physicsWorld = true;
  a.gravityX = 2;
  a.gravityY = -4;
  a.pixToMeters = 0.25f;
  // The layer is there on purpose: without it, a missing "layers" key could not be put down to the
  // option being off.
  a.layers.push_back(RoomLayerFields::Instances("Instances", 1, 0, {}));
  rooms.addHole();
  ASSERT_EQ(roomfixtures::LoadRooms(rooms, {0}), "");

  // The three options after the room cover the views, layers and instances. All are off here, and
  // the key list must match exactly, so an added scalar key has to be entered in the list.
  const Value info = Quiet("room_get_info", {RoomRef(0), Value::Bool(false), Value::Bool(false), Value::Bool(false)});
  EXPECT_EQ(Keys(info), (std::vector<std::string>{"clearDisplayBuffer", "clearViewportBackground", "colour",
                                                  "creationCode", "enableViews", "height", "persistent",
                                                  "physicsGravityX", "physicsGravityY", "physicsPixToMeters",
                                                  "physicsWorld", "width"}));
  EXPECT_EQ(Number(info, "width"), 320);
  EXPECT_EQ(Number(info, "height"), 200);
  EXPECT_EQ(Member(info, "persistent").Kind(), uint32_t(VALUE_BOOL));
  EXPECT_EQ(Number(info, "persistent"), 1);
  EXPECT_EQ(Number(info, "colour"), 0xFF);
  EXPECT_EQ(Number(info, "creationCode"), -1);
  EXPECT_EQ(Number(info, "enableViews"), 1);
  EXPECT_EQ(Number(info, "physicsWorld"), 1);
  // 0.25 has an exact binary form, so passing through a float does not change it and an exact
  // comparison holds. A value such as 0.1 would not survive this.
  EXPECT_EQ(Number(info, "physicsPixToMeters"), 0.25);

  // Every option on: views, layers and instances are there.
  const Value full = Quiet("room_get_info", {RoomRef(0)});
  EXPECT_EQ(Length(Member(full, "views")), 8);
  EXPECT_EQ(Length(Member(full, "layers")), 1);
  // The room has no placed instances, but the array must still be present; a missing key would
  // give -1.
  EXPECT_EQ(Length(Member(full, "instances")), 0);
  EXPECT_EQ(Number(Element(Member(full, "views"), 0), "wport"), 640);
  EXPECT_EQ(Keys(Element(Member(full, "views"), 0)).size(), 15u);

  // An empty slot gives undefined, not a struct of defaults, and raises no error.
  EXPECT_EQ(Quiet("room_get_info", {RoomRef(1)}).Kind(), uint32_t(VALUE_UNDEFINED)) << "an empty slot";
}

TEST_F(RoomBuiltinsTest, LayersElementsAndDecodedTiles) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  // 4 x 2 cells: one run of 8 copies; and 3 literal words, then 5 copies.
  a.layers.push_back(RoomLayerFields::Tilemap("Runs", 5, 100, 2, 4, 2, {0x87, 9, 0, 0, 0}));
  a.layers.push_back(
      RoomLayerFields::Tilemap("Mixed", 6, 200, 2, 4, 2, {0x03, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x84, 4, 0, 0, 0}));
  // The layer lists an instance by id, and the instance placed on the next line carries that same
  // id. The element checked near the end must report it as inst_id.
  a.layers.push_back(RoomLayerFields::Instances("Things", 7, 300, {100001}));
  a.instances.push_back(RoomInstanceFields::Placed(0, 100001));
  ASSERT_EQ(roomfixtures::LoadRooms(rooms, {0}), "");

  const Value layers = Member(Quiet("room_get_info", {RoomRef(0)}), "layers");
  ASSERT_EQ(Length(layers), 3);
  // The layers come in the order they were added to the file, which lets the checks pick them by
  // position.
  const Value runs = Element(layers, 0);
  EXPECT_EQ(Member(runs, "name").Text(), "Runs");
  EXPECT_EQ(Number(runs, "id"), 5);
  EXPECT_EQ(Number(runs, "depth"), 100);
  EXPECT_EQ(Number(runs, "beginScript"), -1);
  EXPECT_EQ(Number(runs, "effect"), -1);
  // A layer without an effect has "effect" at -1 and no "effectInfo" key at all, so scripts must
  // test for the key before reading it.
  EXPECT_FALSE(HasKey(runs, "effectInfo"));

  struct Case {
    int32_t layer;
    std::vector<double> tiles;
  };
  // Both layers have 4 x 2 = 8 cells, returned as one flat list. The second shows the switch from
  // literals to a run: 1, 2, 3 as they stand, then 4 five times, and 3 + 5 = 8.
  const Case cases[] = {{0, {9, 9, 9, 9, 9, 9, 9, 9}}, {1, {1, 2, 3, 4, 4, 4, 4, 4}}};
  for (const Case& c : cases) {
    const Value tilemap = Element(Member(Element(layers, c.layer), "elements"), 0);
    EXPECT_EQ(Number(tilemap, "type"), 5);
    EXPECT_EQ(Number(tilemap, "width"), 4);
    EXPECT_EQ(Number(tilemap, "tileset_index"), 2);
    const Value tiles = Member(tilemap, "tiles");
    // The kind is checked separately because Numbers converts the cells to reals and would hide
    // it.
    EXPECT_EQ(Element(tiles, 0).Kind(), uint32_t(VALUE_INT64));
    EXPECT_EQ(Numbers(tiles), c.tiles) << "layer " << c.layer;
  }
  const Value holder = Element(Member(Element(layers, 2), "elements"), 0);
  // The element type separates the two kinds met in this test: 5 for a tilemap and 2 for an
  // element that holds an instance.
  EXPECT_EQ(Number(holder, "type"), 2);
  EXPECT_EQ(Number(holder, "inst_id"), 100001);

  // Without elements: no elements key; with elements but no tiles: no tiles key.
  const Value bare = Member(Quiet("room_get_info", {RoomRef(0), Value::Bool(true), Value::Bool(true),
                                                    Value::Bool(true), Value::Bool(false)}),
                            "layers");
  EXPECT_FALSE(HasKey(Element(bare, 0), "elements"));
  const Value noTiles = Member(Quiet("room_get_info", {RoomRef(0), Value::Bool(true), Value::Bool(true),
                                                       Value::Bool(true), Value::Bool(true), Value::Bool(false)}),
                               "layers");
  const Value tilemap = Element(Member(Element(noTiles, 0), "elements"), 0);
  // data_mask is still there, so turning the tiles off drops only the cell list and not the
  // tilemap's other settings.
  EXPECT_TRUE(HasKey(tilemap, "data_mask"));
  EXPECT_FALSE(HasKey(tilemap, "tiles"));
}

TEST_F(RoomBuiltinsTest, EachElementKindReportsItsKeys) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  RoomLayerFields sky = RoomLayerFields::OfType("Sky", 1, 1, 100);
  sky.background.sprite = 3;
  a.layers.push_back(sky);
  // One layer carries three kinds of asset, while the background needs a layer of its own.
  // Together they give the four element types checked below.
  RoomLayerFields assets = RoomLayerFields::OfType("Assets", 2, 3, 200);
  RoomSpriteAssetFields sprite;
  sprite.name = "tree";
  sprite.sprite = 4;
  sprite.x = 12;
  assets.sprites.push_back(sprite);
  RoomSequenceAssetFields sequence;
  sequence.name = "intro";
  // A position with a fraction, to show that head_position is reported as a whole number: 2.75
  // must come out as 2, where rounding would give 3.
  sequence.headPosition = 2.75f;
  assets.sequences.push_back(sequence);
  RoomParticleAssetFields particles;
  particles.name = "smoke";
  particles.system = 1;
  assets.particles.push_back(particles);
  a.layers.push_back(assets);
  ASSERT_EQ(roomfixtures::LoadRooms(rooms, {0}), "");

  const Value layers = Member(Quiet("room_get_info", {RoomRef(0)}), "layers");
  ASSERT_EQ(Length(layers), 2);
  // The elements of both layers are gathered into one list and then found by type, so the test
  // does not depend on their order within a layer.
  std::vector<Value> elements;
  for (int32_t l = 0; l < 2; ++l) {
    const Value list = Member(Element(layers, l), "elements");
    for (int32_t i = 0; i < Length(list); ++i) elements.push_back(Element(list, i));
  }
  using Names = std::vector<std::string>;
  struct Case {
    double type;
    Names keys;
  };
  // The full key set for an element type, in sorted order as Keys returns it. Names must match
  // letter for letter: the sequence has speedType where the sprite has speed_type.
  const Case cases[] = {
      {1, {"blendAlpha", "blendColour", "htiled", "id", "image_index", "image_speed", "speed_type", "sprite_index",
           "stretch", "type", "visible", "vtiled", "xscale", "yscale"}},
      {4, {"id", "image_alpha", "image_angle", "image_blend", "image_index", "image_speed", "image_xscale",
           "image_yscale", "name", "speed_type", "sprite_index", "type", "x", "y"}},
      {6, {"alpha", "angle", "blend", "id", "name", "ps", "type", "x", "xscale", "y", "yscale"}},
      {8, {"head_position", "id", "image_alpha", "image_angle", "image_blend", "image_speed", "image_xscale",
           "image_yscale", "name", "seq_id", "speedType", "type", "x", "y"}},
  };
  for (const Case& c : cases) {
    // Points into elements, which must not grow while the pointer is in use; the list is complete
    // before this loop.
    const Value* found = nullptr;
    for (const Value& e : elements) {
      if (Number(e, "type") == c.type) found = &e;
    }
    // Fatal, because found is dereferenced next. The type is printed so that a missing kind can be
    // told from a wrong key set.
    ASSERT_NE(found, nullptr) << "type " << c.type;
    Names keys = Keys(*found);
    if (c.type == 1) keys.erase(std::remove(keys.begin(), keys.end(), "name"), keys.end());  // named or not
    EXPECT_EQ(keys, c.keys) << "type " << c.type;
  }
  for (const Value& e : elements) {
    if (Number(e, "type") == 4) {
      EXPECT_EQ(Member(e, "name").Text(), "tree");
      EXPECT_EQ(Number(e, "sprite_index"), 4);
      EXPECT_EQ(Number(e, "x"), 12);
    }
    if (Number(e, "type") == 8) {
      EXPECT_EQ(Number(e, "head_position"), 2) << "truncated";
    }
  }
}

TEST_F(RoomBuiltinsTest, LayerEffectDescriptionAndScriptValues) {
  RoomChunkFields rooms;
  RoomEntryFields& a = rooms.add("rm_a");
  // The effect is given only as data in the room file, with no effect instance created by the
  // test. The description checked below therefore comes from the layer's stored type and
  // properties.
  RoomLayerFields water = RoomLayerFields::Instances("Water", 3, 0, {});
  water.effectType = "_filter_waves";
  // Property values are written as text in the file. This one must read back as the number 0.5,
  // while the one below, of another kind, must keep its text "spr_noise".
  water.properties.push_back({0, std::string("g_Amount"), std::string("0.5")});
  water.properties.push_back({2, std::string("g_Noise"), std::string("spr_noise")});
  a.layers.push_back(water);
  ASSERT_EQ(roomfixtures::LoadRooms(rooms, {0}), "");
  // A begin script given as a plain script index is no method: -1.
  CLayer* layer = Room_Get(0)->m_Layers.first;
  ASSERT_NE(layer, nullptr);
  // Written straight into the loaded layer after the load. The result is the same -1 as for
  // endScript, which the test leaves alone, so a script cannot tell a plain index from no script.
  RValue_InitReal(&layer->beginScript, 100002);

  const Value info = Element(Member(Quiet("room_get_info", {RoomRef(0)}), "layers"), 0);
  EXPECT_EQ(Number(info, "beginScript"), -1);
  EXPECT_EQ(Number(info, "endScript"), -1);
  const Value effect = Member(info, "effectInfo");
  EXPECT_EQ(Member(effect, "name").Text(), "_filter_waves");
  EXPECT_EQ(Member(effect, "singleLayerOnly").Kind(), uint32_t(VALUE_BOOL));
  const Value params = Member(effect, "effectParams");
  // Fatal, since the checks below take the parameters by position. They must come in the order in
  // which the properties were added.
  ASSERT_EQ(Length(params), 2);
  EXPECT_EQ(Member(Element(params, 0), "name").Text(), "g_Amount");
  // A parameter's values are an array even when there is just one, so scripts can read them all in
  // the same way.
  EXPECT_EQ(Numbers(Member(Element(params, 0), "values")), (std::vector<double>{0.5}));
  EXPECT_EQ(Member(Element(params, 1), "name").Text(), "g_Noise");
  EXPECT_EQ(Element(Member(Element(params, 1), "values"), 0).Text(), "spr_noise");
}

}  // namespace resource_room_test
