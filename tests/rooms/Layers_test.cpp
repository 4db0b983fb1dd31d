// The layer core: id counters, the target room, the record pools, layer
// order, element order and the room's id maps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "objects/InstanceFixtures.h"

namespace {

// A room of its own, with the layer globals at their start state.
class LayerCoreTest : public ::testing::Test {
 protected:
  // The pools start filled whatever an earlier test freed.
  void SetUp() override {
    // The id counters are globals that outlive a test, so the literal ids expected below, such as
    // element ids 0 and 1, hold only after this reset.
    Layer_ResetGlobals();
    Layer_InitPools();
  }
  // Tests leave the counters and the target room at odd values, for instance TargetRoomResolution
  // ends with the target at -7. The reset keeps those values from reaching a later test of another
  // fixture.
  void TearDown() override { Layer_ResetGlobals(); }

  // The ids of the room's layers in list order.
  std::vector<int32_t> LayerIds() const {
    std::vector<int32_t> ids;
    for (const CLayer* l = room.m_Layers.first; l; l = l->next) ids.push_back(l->id);
    return ids;
  }

  // gtest builds a new fixture object for each test, so this room starts without layers every
  // time. As a member it is destroyed only after TearDown has run.
  CRoom room;
};

// The ids of a layer's elements in list order.
std::vector<int32_t> ElementIdsOf(const CLayer* layer) {
  std::vector<int32_t> ids;
  for (const CLayerElement* e = layer->elements.first; e; e = e->next) ids.push_back(e->id);
  return ids;
}

// A run-time layer id is the larger of the two counters plus one, and it is written back to
// g_LastLayerID. With 5 and 10 the first layer gets 11, which then outranks the 10, so the second
// gets 12. Named and auto-created layers draw from the same counter.
TEST_F(LayerCoreTest, RunTimeLayerIdsFollowBothCounters) {
  struct Case {
    int32_t lastLayer, maxData;
    int32_t first, second;  // ids of two layers made one after the other
  } cases[] = {
      {0, 0, 1, 2},
      {0, 10, 11, 12},
      {20, 10, 21, 22},
      {5, 10, 11, 12},
  };
  for (const Case& c : cases) {
    // The room is not cleared between the cases, so 11 and 12 are handed out again while older
    // layers still hold them. Away from the largest id the counters alone decide, so the cases do
    // not disturb each other.
    g_LastLayerID = c.lastLayer;
    g_MaxDataLayerID = c.maxData;
    EXPECT_EQ(Layer_Create(&room, 0, nullptr)->id, c.first) << c.lastLayer << " " << c.maxData;
    EXPECT_EQ(Layer_CreateAutoLayer(&room, 0)->id, c.second) << c.lastLayer << " " << c.maxData;
    EXPECT_EQ(g_LastLayerID, c.second);
  }
  // The sequence system raises the data id past the last run-time id.
  g_LastLayerID = 0;
  // The first layer takes 11 and leaves g_LastLayerID at 11. Raising the data id to the same 11
  // makes a tie, and the next id must still be 12, not a second 11.
  g_MaxDataLayerID = 10;
  EXPECT_EQ(Layer_Create(&room, 0, nullptr)->id, 11);
  g_MaxDataLayerID = 11;
  EXPECT_EQ(Layer_Create(&room, 0, nullptr)->id, 12);
}

// Past the largest id the counter gives no more: a layer takes the lowest id
// no layer of its room has (a save's layer may hold the largest id).
TEST_F(LayerCoreTest, LayerIdsPastTheLargestTakeTheLowestTheRoomLeaves) {
  // The first case still has one regular id to give: INT32_MAX - 1 plus one. After that there is
  // no larger value, so the search from 0 takes over and finds 0, then 1. In the other two cases
  // one counter is at the limit from the start, whichever of the two it is.
  struct Case {
    int32_t lastLayer, maxData;
    std::vector<int32_t> ids;  // of layers made one after another
  } cases[] = {
      {INT32_MAX - 1, 0, {INT32_MAX, 0, 1}},
      {0, INT32_MAX, {0, 1, 2}},
      {INT32_MAX, 5, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    // The fallback looks at the ids present in the room, so each case needs an empty one. Layers
    // left over with ids 0 and 1 would push the next case's first id to 2.
    CRoom fresh;
    g_LastLayerID = c.lastLayer;
    g_MaxDataLayerID = c.maxData;
    std::vector<int32_t> ids;
    for (size_t k = 0; k < c.ids.size(); ++k) ids.push_back(Layer_Create(&fresh, 0, nullptr)->id);
    EXPECT_EQ(ids, c.ids) << c.lastLayer << " " << c.maxData;
    Layer_ClearRoom(&fresh);
  }
}

// The id returned is the value g_NextElementID had before the add, and the counter moves on by one
// whatever the element's type. One counter serves sprites and tiles alike.
TEST_F(LayerCoreTest, ElementIdsStartAtZeroAndCount) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  EXPECT_EQ(Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false), 0);
  EXPECT_EQ(Layer_AddElement(&room, layer, Layer_Take<CLayerTileElement>(), false), 1);
  EXPECT_EQ(g_NextElementID, 2);
  // Missing room, layer or element: -1 and no id taken.
  CLayerSpriteElement* refused = Layer_Take<CLayerSpriteElement>();
  EXPECT_EQ(Layer_AddElement(nullptr, layer, refused, false), -1);
  EXPECT_EQ(Layer_AddElement(&room, nullptr, refused, false), -1);
  EXPECT_EQ(Layer_AddElement(&room, layer, nullptr, false), -1);
  // A refused add leaves the record with the caller, who must give it back. A sprite record that
  // stayed out would keep its pool from being freed, and the pool size test further down would
  // then see wrong counts.
  Layer_Give(refused);
  EXPECT_EQ(g_NextElementID, 2);
}

TEST_F(LayerCoreTest, LayersAscendByDepthNewOnesAfterTheirDepth) {
  g_MaxDataLayerID = 10;
  const int32_t depths[] = {100, 200, 50, 100, 100, -5, 200};
  // The seven layers get 11 for 100, 12 for 200, 13 for 50, 14 and 15 for 100, 16 for -5 and 17
  // for 200. Sorted by depth, with equal depths in creation order, that reads 16, 13, then 11, 14,
  // 15, then 12, 17.
  for (int32_t d : depths) Layer_Create(&room, d, nullptr);
  // Ids 11..17 in creation order.
  EXPECT_EQ(LayerIds(), (std::vector<int32_t>{16, 13, 11, 14, 15, 12, 17}));
  EXPECT_EQ(room.m_Layers.count, 7);
  // The tail pointer is checked apart from the walk, which follows only the next links and would
  // not notice a stale last.
  EXPECT_EQ(room.m_Layers.last->id, 17);
}

TEST_F(LayerCoreTest, CreatorsWithoutRoomStillGiveALayer) {
  CLayer* named = Layer_Create(nullptr, 7, "Loose");
  CLayer* automatic = Layer_CreateAutoLayer(nullptr, 8);
  ASSERT_NE(named, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_STREQ(named->name, "Loose");
  EXPECT_FALSE(named->autoCreated);
  EXPECT_TRUE(automatic->autoCreated);
  EXPECT_EQ(automatic->name, nullptr);
  EXPECT_EQ(named->next, nullptr);
  // Without a room nothing links these layers or will clear them later, so the test owns both
  // records and has to return them to the pool itself.
  Layer_Give(named);
  Layer_Give(automatic);
}

TEST_F(LayerCoreTest, FindByNameIgnoresCaseAndUnnamedLayers) {
  // Both names match any spelling of the word, and the layer at depth 10 comes first in the list,
  // so it wins even when the search text equals the second name exactly. The unnamed layer at
  // depth 5 stands ahead of both, so each search has to step over a null name.
  CLayer* first = Layer_Create(&room, 10, "Instances");
  Layer_CreateAutoLayer(&room, 5);
  CLayer* second = Layer_Create(&room, 20, "instances");
  struct Case {
    const char* name;
    CLayer* expected;
  } cases[] = {
      {"INSTANCES", first}, {"instances", first}, {"Instance", nullptr}, {"Instancesx", nullptr},
      {"", nullptr},        {nullptr, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(Layer_FindByName(&room, c.name), c.expected) << (c.name ? c.name : "null");
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(Layer_FindByName(nullptr, "Instances"), nullptr);
  // The copied name is the layer's own.
  char buffer[] = "Temp";
  CLayer* copied = Layer_Create(&room, 0, buffer);
  buffer[0] = 'X';
  EXPECT_STREQ(copied->name, "Temp");
}

TEST_F(LayerCoreTest, FindAtDepthTakesTheFirstMatchAndStopsPastTheDepth) {
  // The named layer was made first and so precedes the automatic one at the same depth. A plain
  // search for 100 stops at it, while the autoOnly search has to go on past it to the second layer
  // of that depth.
  CLayer* named = Layer_Create(&room, 100, "N");
  CLayer* automatic = Layer_CreateAutoLayer(&room, 100);
  CLayer* deeper = Layer_CreateAutoLayer(&room, 300);
  struct Case {
    int32_t depth;
    bool autoOnly;
    CLayer* expected;
  } cases[] = {
      {100, false, named}, {100, true, automatic}, {300, true, deeper}, {200, false, nullptr}, {50, false, nullptr},
  };
  // Depth 200 falls between the layers at 100 and 300, and 50 lies before the first one, so the
  // misses cover a stop in the middle of the list as well as one at its head.
  for (const Case& c : cases) EXPECT_EQ(Layer_FindAtDepth(&room, c.depth, c.autoOnly), c.expected) << c.depth;
  EXPECT_EQ(Layer_FindByID(&room, automatic->id), automatic);
  EXPECT_EQ(Layer_FindByID(&room, 999), nullptr);
  EXPECT_EQ(Layer_FindAtDepth(nullptr, 100, false), nullptr);
}

TEST_F(LayerCoreTest, AddAtDepthUsesOrMakesTheLayerItIsAskedFor) {
  CLayer* named = Layer_Create(&room, 40, "N");
  // Any layer of the depth without the flag; none at an empty depth.
  EXPECT_EQ(Layer_AddElementAtDepth(&room, 40, Layer_Take<CLayerSpriteElement>(), false, false), 0);
  EXPECT_EQ(named->elements.count, 1);
  CLayerSpriteElement* refused = Layer_Take<CLayerSpriteElement>();
  // The last argument is false, so no layer is made at the empty depth 60 and the element stays
  // with the caller. The refusal uses up no id either: the next successful add returns 1.
  EXPECT_EQ(Layer_AddElementAtDepth(&room, 60, refused, false, false), -1);
  Layer_Give(refused);
  EXPECT_EQ(room.m_Layers.count, 1);
  // With the flag only auto-created layers count, and one is made.
  EXPECT_EQ(Layer_AddElementAtDepth(&room, 40, Layer_Take<CLayerSpriteElement>(), false, true), 1);
  // This is an ASSERT because the next lines read the last layer as the one just made. It is last
  // since it shares depth 40 with the named layer and was created after it.
  ASSERT_EQ(room.m_Layers.count, 2);
  CLayer* made = room.m_Layers.last;
  EXPECT_TRUE(made->autoCreated);
  EXPECT_EQ(made->depth, 40);
  // The second add with the flag finds the automatic layer made by the first and uses it, so the
  // room stays at two layers instead of gaining one per element.
  EXPECT_EQ(Layer_AddElementAtDepth(&room, 40, Layer_Take<CLayerSpriteElement>(), false, true), 2);
  EXPECT_EQ(made->elements.count, 2);
  EXPECT_EQ(room.m_Layers.count, 2);
}

TEST_F(LayerCoreTest, WithoutARoomNothingChanges) {
  CLayer* layer = Layer_Create(&room, 10, "L");
  const int32_t element = Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false);
  // The element's address is kept so that the same record can be looked for after all the calls
  // with a missing argument. Finding it again shows that it was neither removed nor replaced.
  CLayerElement* held = Layer_FindElement(&room, element, nullptr);
  CLayerTileElement* loose = Layer_Take<CLayerTileElement>();
  Layer_InsertElement(nullptr, layer, loose, false);
  EXPECT_EQ(loose->layer, nullptr);
  // The insert without a room did not link the element, which its null layer pointer shows, so the
  // record is still the test's to give back.
  Layer_Give(loose);
  Layer_ChangeDepth(nullptr, layer, 50, true);
  Layer_RemoveElement(nullptr, layer, held, true);
  Layer_DestroyElement(nullptr, element, true, true);
  Layer_Destroy(nullptr, layer->id);
  Layer_ChangeDepth(&room, nullptr, 50, true);
  Layer_RemoveElement(&room, nullptr, held, true);
  Layer_RemoveElement(&room, layer, nullptr, true);
  EXPECT_EQ(layer->depth, 10);
  EXPECT_EQ(layer->elements.count, 1);
  EXPECT_EQ(Layer_FindElement(&room, element, nullptr), held);
  EXPECT_EQ(Layer_FindByID(nullptr, layer->id), nullptr);
  // The element passed here already sits on a layer, which works only because the call is refused
  // before it links anything. With a room given, this would put one element into two lists.
  EXPECT_EQ(Layer_AddElementAtDepth(nullptr, 10, held, false, true), -1);
}

TEST_F(LayerCoreTest, FindElementKeepsTheLastHit) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  const int32_t a = Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false);
  const int32_t b = Layer_AddElement(&room, layer, Layer_Take<CLayerTileElement>(), false);
  CLayer* found = nullptr;
  CLayerElement* element = Layer_FindElement(&room, a, &found);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->type, LAYER_ELEMENT_SPRITE);
  EXPECT_EQ(found, layer);
  // The room remembers the element of the last successful lookup. Removal has to drop this pointer
  // when the element goes, which RemovalReleasesWhatTheElementOwns checks.
  EXPECT_EQ(room.m_pLastElementLookedUp, element);
  EXPECT_EQ(Layer_FindElement(&room, b, nullptr)->type, LAYER_ELEMENT_TILE);
  EXPECT_EQ(room.m_pLastElementLookedUp->id, b);
  // A miss keeps the cache and clears the out layer.
  EXPECT_EQ(Layer_FindElement(&room, 77, &found), nullptr);
  // found still held the layer from the first lookup, as the second passed no out pointer. Null
  // here therefore means that the miss wrote to it, so a caller cannot go on with the layer of an
  // earlier search.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(room.m_pLastElementLookedUp->id, b);
  EXPECT_EQ(Layer_FindElement(nullptr, a, nullptr), nullptr);
}

TEST_F(LayerCoreTest, IdMapsDoubleAtTheSixthEntry) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  for (int k = 0; k < 5; ++k) Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false);
  EXPECT_EQ(room.m_ElementLookup.Capacity(), 8);
  Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false);
  EXPECT_EQ(room.m_ElementLookup.Capacity(), 16);
  EXPECT_EQ(room.m_ElementLookup.Count(), 6);
  // Doubling has to place the entries anew, since an entry's slot depends on the capacity. Looking
  // up all six ids shows that the five older ones survived the move.
  for (int32_t id = 0; id < 6; ++id) EXPECT_NE(Layer_FindElement(&room, id, nullptr), nullptr) << id;
}

// The id whose hash, with bit 31 cleared, is 0 (the id that a map taking
// hash 0 for empty would never find): k * 0x9E3779B1 + 1 = 0 (mod 2^31).
int32_t IdWithHashZero() {
  uint32_t inverse = 1;  // of 0x9E3779B1 mod 2^32, by Newton's iteration
  // Each step doubles the number of correct low bits. For an odd number 1 is its own inverse in at
  // least the lowest bit, so five steps give 2, 4, 8, 16 and then 32 correct bits. The unsigned
  // arithmetic wraps at 2^32, which is the modulus wanted.
  for (int k = 0; k < 5; ++k) inverse *= 2u - 0x9E3779B1u * inverse;
  // Multiplying the negated inverse by the constant gives -1, and the added 1 brings the hash to
  // 0. The subtraction is done unsigned so that it wraps instead of overflowing.
  return static_cast<int32_t>(0u - inverse);
}

TEST_F(LayerCoreTest, IdsWithEqualHashesStayApart) {
  // The id is computed from the hash formula as written in this test. If Hash_IntKey changes, this
  // stops the test here, before the cases below lose their meaning.
  ASSERT_EQ(Hash_IntKey(IdWithHashZero()) & 0x7FFFFFFFu, 0u);
  // Two ids 2^31 apart differ in the hash only in bit 31, because the multiplier is odd and 2^31
  // times an odd number is 2^31 modulo 2^32. Clearing that bit makes the hashes equal, so the map
  // must compare the ids themselves to tell such entries apart.
  struct Case {
    int32_t a, b;  // two element ids, both to be found
  } cases[] = {
      {5, static_cast<int32_t>(5u + 0x80000000u)},  // 2^31 apart: the same 31-bit hash
      {0, INT32_MIN},
      {IdWithHashZero(), 12},
  };
  for (const Case& c : cases) {
    CRoom r;
    CLayer* layer = Layer_Create(&r, 0, "L");
    // Layer_AddElement hands out the counter's present value, so setting the counter is the way to
    // give an element a chosen id, negative ones included.
    g_NextElementID = c.a;
    Layer_AddElement(&r, layer, Layer_Take<CLayerSpriteElement>(), false);
    g_NextElementID = c.b;
    Layer_AddElement(&r, layer, Layer_Take<CLayerTileElement>(), false);
    // Through the map, not the last-hit cache.
    r.m_pLastElementLookedUp = nullptr;
    CLayerElement* a = Layer_FindElement(&r, c.a, nullptr);
    r.m_pLastElementLookedUp = nullptr;
    CLayerElement* b = Layer_FindElement(&r, c.b, nullptr);
    ASSERT_NE(a, nullptr) << c.a;
    ASSERT_NE(b, nullptr) << c.b;
    EXPECT_EQ(a->type, LAYER_ELEMENT_SPRITE) << c.a;
    EXPECT_EQ(b->type, LAYER_ELEMENT_TILE) << c.b;
  }
  // Layer ids too.
  g_MaxDataLayerID = IdWithHashZero() - 1;
  // Both counters are set one below the wanted id, so the larger of them plus one is that id.
  // Leaving the last-layer counter at what the cases made of it could let it win instead.
  g_LastLayerID = g_MaxDataLayerID;
  CLayer* layer = Layer_Create(&room, 0, nullptr);
  EXPECT_EQ(Layer_FindByID(&room, IdWithHashZero()), layer);
}

TEST_F(LayerCoreTest, PoolsHandOutTheLastReturnedRecordWithItsDefaults) {
  CLayerSpriteElement* sprite = Layer_Take<CLayerSpriteElement>();
  sprite->sprite_index = 4;
  sprite->image_alpha = 0.25f;
  sprite->id = 9;
  // The count is taken while the sprite is out, so giving it back must raise the figure by exactly
  // one.
  const int32_t free = Layer_PoolFreeCount<CLayerSpriteElement>();
  Layer_Give(sprite);
  EXPECT_EQ(Layer_PoolFreeCount<CLayerSpriteElement>(), free + 1);
  CLayerSpriteElement* again = Layer_Take<CLayerSpriteElement>();
  // The pool works as a stack, so the record just returned comes out next. The same address
  // matters here: the fields changed above are the ones being read, and the defaults can only come
  // from a reset.
  EXPECT_EQ(again, sprite);
  EXPECT_EQ(again->type, LAYER_ELEMENT_SPRITE);
  EXPECT_EQ(again->id, -1);
  EXPECT_EQ(again->sprite_index, -1);
  EXPECT_EQ(again->image_alpha, 1.0f);
  EXPECT_EQ(again->image_blend, 0xFFFFFFFFu);
  Layer_Give(again);

  CLayer* layer = Layer_Take<CLayer>();
  layer->depth = 5;
  layer->visible = false;
  layer->destroying = true;
  Layer_Give(layer);
  CLayer* fresh = Layer_Take<CLayer>();
  // The same check for layers: depth, visible and destroying were all moved off their defaults
  // before the return. A destroying flag that survived would mark a brand-new layer as one already
  // being torn down.
  EXPECT_EQ(fresh, layer);
  EXPECT_EQ(fresh->id, -1);
  EXPECT_EQ(fresh->depth, 0);
  EXPECT_TRUE(fresh->visible);
  EXPECT_FALSE(fresh->destroying);
  EXPECT_EQ(fresh->beginScript.kind, static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(fresh->beginScript.val, -1.0);
  EXPECT_EQ(fresh->shaderID, -1);
  Layer_Give(fresh);
}

TEST_F(LayerCoreTest, AnEmptyPoolGrowsByDoublingBatches) {
  // Drain the block pool, then watch two refills.
  std::vector<LegacyTileBlock*> taken;
  while (Layer_PoolFreeCount<LegacyTileBlock>() > 0) taken.push_back(Layer_Take<LegacyTileBlock>());
  // The grow count is read, not assumed, since earlier tests may have made this pool grow. All
  // later figures are relative to it.
  const int32_t grow = Layer_PoolGrowCount<LegacyTileBlock>();
  taken.push_back(Layer_Take<LegacyTileBlock>());
  EXPECT_EQ(Layer_PoolFreeCount<LegacyTileBlock>(), grow - 1);
  EXPECT_EQ(Layer_PoolGrowCount<LegacyTileBlock>(), grow * 2);
  // With a grow count of 32 the take above added 32 records and left 31. These 32 takes use up the
  // 31, and the last one finds the pool empty, adds 64 and leaves 63, with 128 as the next batch.
  for (int32_t k = 0; k < grow; ++k) taken.push_back(Layer_Take<LegacyTileBlock>());
  EXPECT_EQ(Layer_PoolFreeCount<LegacyTileBlock>(), grow * 2 - 1);
  EXPECT_EQ(Layer_PoolGrowCount<LegacyTileBlock>(), grow * 4);
  for (LegacyTileBlock* b : taken) Layer_Give(b);
}

TEST_F(LayerCoreTest, RoomListsOfSequenceElementsAndEffectLayers) {
  for (int32_t id : {4, 7, 9, 7}) room.AddSequenceElement(id);
  room.RemoveSequenceElement(4);  // the last item fills the hole
  EXPECT_EQ(room.m_SeqElements, (std::vector<int32_t>{7, 7, 9}));
  // Removal does not keep the order. From 7, 7, 9 the 7 at the front goes and the last item, 9,
  // moves into its place, which leaves 9, 7.
  room.RemoveSequenceElement(7);  // the first occurrence only
  EXPECT_EQ(room.m_SeqElements, (std::vector<int32_t>{9, 7}));
  room.RemoveSequenceElement(3);
  EXPECT_EQ(room.m_SeqElements.size(), 2u);

  for (int32_t id : {2, 5, 2, 8}) room.AddEffectLayer(id);  // an id enters once
  EXPECT_EQ(room.m_EffectLayerIDs, (std::vector<int32_t>{2, 5, 8}));
  // Effect layers are removed in the same way: 8 moves from the end into the slot of 2. One
  // removal is enough to be rid of the id because adding it twice stored it once.
  room.RemoveEffectLayer(2);
  EXPECT_EQ(room.m_EffectLayerIDs, (std::vector<int32_t>{8, 5}));
}

TEST_F(LayerCoreTest, TargetRoomResolution) {
  // The current room is a program-wide pointer, so it is saved here and put back at the end of the
  // test.
  CRoom* const current = g_CurrentRoom;
  g_CurrentRoom = &room;
  const int32_t index = Room_Add();
  CRoom* definition = Room_Get(index);
  ASSERT_NE(definition, nullptr);
  // The slot for the live copy has to exist before the table is written at this index below.
  Room_EnsureLiveSlot(index);
  auto* copy = new CRoom();
  g_RoomCopies[static_cast<size_t>(index)] = copy;
  struct Case {
    int32_t target;
    bool persistent;
    CRoom* expected;
  } cases[] = {
      {-1, true, &room},
      {index, true, copy},             // a kept persistent copy
      {index, false, definition},      // a copy that is not persistent: the definition
      {index + 5, true, &room},        // no such room
      {-7, true, &room},
  };
  // Only an index that names a room leads away from the current room. For such an index the copy's
  // persistent flag picks between the copy and the definition. Both -1 and -7 give the current
  // room, so the fallback is not tied to the one value -1.
  for (const Case& c : cases) {
    g_LayerTargetRoom = c.target;
    copy->m_persistent = c.persistent;
    EXPECT_EQ(Layer_GetTargetRoom(), c.expected) << c.target << " " << c.persistent;
  }
  Room_FreeAll();
  // Left as it was, the global would point at the fixture's room after that room is destroyed.
  g_CurrentRoom = current;
}

// Element order against instance state: active instance elements first,
// deactivated ones last.
class LayerCoreInstanceTest : public objtest::InstanceTest {
 protected:
  // The base fixture has to be up before an object can be loaded. o_thing is the only object
  // added, so it is the object 0 that Bound asks Make for.
  void SetUp() override {
    InstanceTest::SetUp();
    Layer_ResetGlobals();
    ObjectChunkFields objects;
    objects.add("o_thing");
    LoadObjects(objects);
  }
  void TearDown() override {
    Layer_ResetGlobals();
    InstanceTest::TearDown();
  }

  // An instance element bound to a new instance.
  CLayerInstanceElement* Bound(bool deactivated) {
    CInstance* instance = Make(0);
    // The flags are set by hand, and nothing here moves the instance to another list. That is
    // enough for these tests, which look only at how elements are ordered by the state of their
    // instances.
    if (deactivated) instance->m_instFlags |= INSTANCE_DEACTIVATED | INSTANCE_ON_DEACTIVATED_LIST;
    CLayerInstanceElement* element = Layer_Take<CLayerInstanceElement>();
    element->inst_id = instance->id;
    // Both the id and the pointer are filled in. The pointer is what binds the element to the
    // instance: with the id alone, destroying the layer leaves the instance untouched, as
    // AnUnboundElementDestroysNoInstance shows.
    element->instance = instance;
    return element;
  }
};

TEST_F(LayerCoreInstanceTest, NewElementsKeepActiveInstancesFirst) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  // Built with appends: A1, A2, S, D.
  CLayerInstanceElement* a1 = Bound(false);
  CLayerInstanceElement* a2 = Bound(false);
  CLayerSpriteElement* s = Layer_Take<CLayerSpriteElement>();
  CLayerInstanceElement* d = Bound(true);
  int32_t id = 0;
  // The list type is spelled out because the four pointers have different types, from which the
  // compiler could not deduce one. Layer_InsertElement is given elements that already carry an id,
  // and its last argument, true, appends them in the order written.
  for (CLayerElement* e : std::initializer_list<CLayerElement*>{a1, a2, s, d}) {
    e->id = id++;
    Layer_InsertElement(&room, layer, e, true);
  }
  // Without the append flag the place depends on the kind of element. The sprite goes behind the
  // leading active instances A1 and A2 but ahead of S, while the active instance added next goes
  // to the very head of the list.
  const int32_t sprite = Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false);
  EXPECT_EQ(ElementIdsOf(layer), (std::vector<int32_t>{0, 1, sprite, 2, 3}));
  const int32_t instance = Layer_AddElement(&room, layer, Bound(false), false);
  EXPECT_EQ(ElementIdsOf(layer), (std::vector<int32_t>{instance, 0, 1, sprite, 2, 3}));
  EXPECT_EQ(layer->elements.count, 6);
  for (const CLayerElement* e = layer->elements.first; e; e = e->next) EXPECT_EQ(e->layer, layer);

  // Only deactivated instances ahead: a new sprite goes first.
  CLayer* other = Layer_Create(&room, 1, "M");
  Layer_AddElement(&room, other, Bound(true), false);
  // The bound instance on this layer is deactivated, so it does not count among the leading active
  // ones, and the new sprite has nothing to step over.
  const int32_t front = Layer_AddElement(&room, other, Layer_Take<CLayerSpriteElement>(), false);
  EXPECT_EQ(other->elements.first->id, front);
}

TEST_F(LayerCoreInstanceTest, TheInstanceMapFollowsTheNewestElement) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  CLayerInstanceElement* older = Bound(false);
  const int32_t instanceId = older->inst_id;
  Layer_AddElement(&room, layer, older, false);
  EXPECT_EQ(room.m_InstanceElementLookup.Find(instanceId), older);
  // The second element carries only the instance id and no pointer. The map goes by that id, so
  // the entry is taken over by the newer element rather than added a second time, and the count
  // stays 1.
  CLayerInstanceElement* newer = Layer_Take<CLayerInstanceElement>();
  newer->inst_id = instanceId;
  Layer_AddElement(&room, layer, newer, false);
  EXPECT_EQ(room.m_InstanceElementLookup.Find(instanceId), newer);
  EXPECT_EQ(room.m_InstanceElementLookup.Count(), 1);
}


// Layer order after depth changes. Four layers: 0 (E), 100 (A), 100 (B),
// 300 (C), ids 1 to 4 in that list order.
TEST_F(LayerCoreTest, DepthChangesLandBeforeOrAfterTheLayersOfTheNewDepth) {
  struct Case {
    int32_t layer;  // id of the layer moved
    int32_t depth;
    std::vector<int32_t> order;
  } cases[] = {
      {4, 100, {1, 4, 2, 3}},  // 300 -> 100: in front of both 100s
      {1, 100, {2, 3, 1, 4}},  // 0 -> 100: after both
      {4, -10, {4, 1, 2, 3}},  // to the front
      {1, 500, {2, 3, 4, 1}},  // to the end
      {2, 50, {1, 2, 3, 4}},   // already in place
      {3, 200, {1, 2, 3, 4}},
      {3, 100, {1, 2, 3, 4}},  // same depth: nothing
  };
  for (const Case& c : cases) {
    CRoom r;
    // The expected orders name the layers as 1 to 4, so the id counters have to start over for
    // every case, just as the room does.
    Layer_ResetGlobals();
    for (int32_t d : {0, 100, 100, 300}) Layer_Create(&r, d, nullptr);
    Layer_ChangeDepth(&r, Layer_FindByID(&r, c.layer), c.depth, false);
    std::vector<int32_t> order;
    for (const CLayer* l = r.m_Layers.first; l; l = l->next) order.push_back(l->id);
    EXPECT_EQ(order, c.order) << c.layer << " -> " << c.depth;
    // The lookup by id shows that the move left the layer's map entry in place, and the count of
    // four that nothing was lost or doubled when it was relinked.
    EXPECT_EQ(Layer_FindByID(&r, c.layer)->depth, c.depth);
    EXPECT_EQ(r.m_Layers.count, 4);
  }
}

TEST_F(LayerCoreTest, MergeNeedsTheFlagAndTwoAutoCreatedLayers) {
  struct Case {
    bool moverAuto, targetAuto, merge;
    int32_t from;  // the mover's depth; the target is at 110
    bool merged;
  } cases[] = {
      {true, true, true, 100, true},    {true, true, true, 120, true},    {true, true, false, 100, false},
      {false, true, true, 100, false},  {true, false, true, 100, false},  {true, false, true, 120, false},
  };
  for (const Case& c : cases) {
    CRoom r;
    CLayer* mover = c.moverAuto ? Layer_CreateAutoLayer(&r, c.from) : Layer_Create(&r, c.from, "M");
    CLayer* target = c.targetAuto ? Layer_CreateAutoLayer(&r, 110) : Layer_Create(&r, 110, "T");
    // The id is copied before the move, since a merge does away with the mover and its record can
    // no longer be asked for it.
    const int32_t moverId = mover->id;
    const int32_t element = Layer_AddElement(&r, mover, Layer_Take<CLayerSpriteElement>(), false);
    Layer_ChangeDepth(&r, mover, 110, c.merge);
    // An element keeps its id through a merge, and the lookup reports the layer that now holds it.
    // This tells a real merge from one that merely dropped the mover together with its elements.
    CLayer* holder = nullptr;
    ASSERT_NE(Layer_FindElement(&r, element, &holder), nullptr);
    if (c.merged) {
      EXPECT_EQ(Layer_FindByID(&r, moverId), nullptr);
      EXPECT_EQ(r.m_Layers.count, 1);
      EXPECT_EQ(holder, target);
    } else {
      EXPECT_EQ(r.m_Layers.count, 2);
      EXPECT_EQ(holder, mover);
      // After the layer of its new depth from above, in front of it from below.
      EXPECT_EQ(c.from < 110 ? r.m_Layers.last : r.m_Layers.first, mover);
    }
  }
}

TEST_F(LayerCoreTest, ResizeKeepsTheOverlap) {
  struct Case {
    int32_t w, h;        // from
    int32_t toW, toH;    // asked
    // A width or height below 1 is raised to 1, so asking for 0 x 5 gives 1 x 5 and -4 x 1 gives 1
    // x 1. The tilemap never ends up without cells.
    int32_t newW, newH;  // got
  } cases[] = {
      {10, 10, 0, 5, 1, 5}, {3, 2, 5, 4, 5, 4}, {4, 4, 2, 2, 2, 2}, {2, 3, -4, 1, 1, 1}, {4, 4, 4, 4, 4, 4},
  };
  for (const Case& c : cases) {
    CLayerTilemapElement* t = Layer_Take<CLayerTilemapElement>();
    t->width = c.w;
    t->height = c.h;
    // The buffer comes from MemAlloc because it passes into the element's ownership: the element
    // releases it later, so an array of the test's own would not do.
    t->tiles = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * static_cast<size_t>(c.w * c.h)));
    for (int32_t y = 0; y < c.h; ++y) {
      // Each cell gets a value of its own, unique while the width stays below 100, and none is 0,
      // since 0 marks the cells that a larger size adds.
      for (int32_t x = 0; x < c.w; ++x) t->tiles[y * c.w + x] = static_cast<uint32_t>(100 * y + x + 1);
    }
    // When the size asked for equals the present one, the buffer must stay the same, and this
    // pointer is what shows it.
    const uint32_t* before = t->tiles;
    t->Resize(c.toW, c.toH);
    ASSERT_EQ(t->width, c.newW);
    ASSERT_EQ(t->height, c.newH);
    if (c.w == c.toW && c.h == c.toH) {
      EXPECT_EQ(t->tiles, before);
    }
    for (int32_t y = 0; y < c.newH; ++y) {
      for (int32_t x = 0; x < c.newW; ++x) {
        // The cells have to move when the row length changes. Going from 3 x 2 to 5 x 4, the cell
        // at x 1, y 1 holds 102 and moves from index 4 to index 6, while x 3, y 0 is new and reads
        // 0.
        const uint32_t expected = (x < c.w && y < c.h) ? static_cast<uint32_t>(100 * y + x + 1) : 0u;
        EXPECT_EQ(t->tiles[y * c.newW + x], expected) << c.w << "x" << c.h << " -> " << x << "," << y;
      }
    }
    Layer_Give(t);
  }
}

TEST_F(LayerCoreTest, ResizingADefinitionTilemapDecodesItsCodedCells) {
  // 3 x 2 cells: a run of five 7s, then one literal 9.
  const uint8_t coded[] = {0x84, 7, 0, 0, 0, 0x01, 9, 0, 0, 0};
  CLayerTilemapElement* t = Layer_Take<CLayerTilemapElement>();
  t->width = 3;
  t->height = 2;
  // The coded cells are only borrowed: they lie in an array of this function. Resize writes the
  // result to a buffer of the element's own and lets go of this pointer.
  t->coded = coded;
  t->codedSize = sizeof coded;
  // Decoded by the old width, the rows are 7, 7, 7 and 7, 7, 9. Cutting to two columns drops the
  // 9, and the third row is new, so the result is four 7s and two zeros. Reading the run by the
  // new width would wrongly keep a fifth 7.
  t->Resize(2, 3);
  ASSERT_NE(t->tiles, nullptr);
  EXPECT_EQ(t->coded, nullptr);
  const uint32_t expected[] = {7, 7, 7, 7, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(t->tiles[k], expected[k]) << k;
  Layer_Give(t);
}

TEST_F(LayerCoreTest, RemovalReleasesWhatTheElementOwns) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  auto* background = Layer_Take<CLayerBackgroundElement>();
  background->props = static_cast<CLayerBackgroundProps*>(MemAlloc(sizeof(CLayerBackgroundProps)));
  auto* tilemap = Layer_Take<CLayerTilemapElement>();
  tilemap->tiles = static_cast<uint32_t*>(MemAlloc(64));
  auto* old = Layer_Take<CLayerOldTilemapElement>();
  old->blocks.Append(Layer_Take<LegacyTileBlock>());
  old->blocks.Append(Layer_Take<LegacyTileBlock>());
  // The count of used tiles is set so that the block goes back in a state other than that of a
  // fresh record.
  old->blocks.first->used = 3;
  // Counted once the records are out: a take from an empty pool refills it.
  const int32_t blocksFree = Layer_PoolFreeCount<LegacyTileBlock>();
  for (CLayerElement* e : std::initializer_list<CLayerElement*>{background, tilemap, old}) {
    Layer_AddElement(&room, layer, e, false);
  }
  auto* spriteElement = Layer_Take<CLayerSpriteElement>();
  const int32_t spritesFree = Layer_PoolFreeCount<CLayerSpriteElement>();
  const int32_t sprite = Layer_AddElement(&room, layer, spriteElement, false);
  ASSERT_NE(Layer_FindElement(&room, sprite, nullptr), nullptr);  // now the cached one
  while (CLayerElement* e = layer->elements.first) Layer_RemoveElement(&room, layer, e, false);
  EXPECT_EQ(layer->elements.count, 0);
  EXPECT_EQ(room.m_ElementLookup.Count(), 0);
  EXPECT_EQ(room.m_pLastElementLookedUp, nullptr);
  // The two blocks return to their own pool although only the old tilemap that held them was
  // removed. The sprite pool grows by one in the same way.
  EXPECT_EQ(Layer_PoolFreeCount<LegacyTileBlock>(), blocksFree + 2);
  EXPECT_EQ(Layer_PoolFreeCount<CLayerSpriteElement>(), spritesFree + 1);
  EXPECT_EQ(Layer_FindElement(&room, sprite, nullptr), nullptr);
  // The records came back with their defaults.
  EXPECT_EQ(background->props, nullptr);
  // These records are read after they were given back. The pool keeps their memory, and nothing
  // has taken them out again, so what shows here is the state the return left them in.
  EXPECT_EQ(tilemap->tiles, nullptr);
  EXPECT_EQ(old->blocks.count, 0);
  // An element that is not on the layer named is left alone.
  CLayer* other = Layer_Create(&room, 1, "M");
  const int32_t kept = Layer_AddElement(&room, other, Layer_Take<CLayerSpriteElement>(), false);
  // The call names a layer that does not hold the element. Going ahead would unlink it from one
  // list while changing the other's count, so both the list and the map entry must stay as they
  // are.
  Layer_RemoveElement(&room, layer, Layer_FindElement(&room, kept, nullptr), false);
  EXPECT_EQ(other->elements.count, 1);
  EXPECT_NE(Layer_FindElement(&room, kept, nullptr), nullptr);
}

TEST_F(LayerCoreTest, DestroyElementTakesAnEmptiedAutoLayerWhenAsked) {
  struct Case {
    bool autoCreated, flag, otherElement;
    bool layerGone;
  } cases[] = {
      {true, true, false, true},   {true, false, false, false}, {false, true, false, false},
      {true, true, true, false},
  };
  for (const Case& c : cases) {
    CRoom r;
    CLayer* layer = c.autoCreated ? Layer_CreateAutoLayer(&r, 5) : Layer_Create(&r, 5, "N");
    // The layer may be gone after the call below, so its id is kept for the lookup.
    const int32_t layerId = layer->id;
    const int32_t element = Layer_AddElement(&r, layer, Layer_Take<CLayerSpriteElement>(), false);
    if (c.otherElement) Layer_AddElement(&r, layer, Layer_Take<CLayerTileElement>(), false);
    Layer_DestroyElement(&r, element, c.flag, false);
    EXPECT_EQ(Layer_FindElement(&r, element, nullptr), nullptr);
    // The element disappears in every case, but the layer goes only when it was auto-created, the
    // flag is set and no other element is left on it. The rows fail these three conditions one at
    // a time.
    EXPECT_EQ(Layer_FindByID(&r, layerId) == nullptr, c.layerGone);
  }
  Layer_DestroyElement(&room, 12345, true, true);  // unknown: nothing
  Layer_DestroyElement(nullptr, 0, true, true);
}

TEST_F(LayerCoreTest, ClearRoomEmptiesTheRoomAndItsMaps) {
  const int32_t layersFree = Layer_PoolFreeCount<CLayer>();
  const int32_t spritesFree = Layer_PoolFreeCount<CLayerSpriteElement>();
  for (int32_t d : {10, 20, 30}) {
    CLayer* layer = Layer_Create(&room, d, "L");
    for (int k = 0; k < 4; ++k) Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false);
  }
  // This lookup fills the room's last-hit pointer, so that the null expected after the clear means
  // something.
  Layer_FindElement(&room, 3, nullptr);
  room.AddSequenceElement(3);
  // Three layers with four sprites each make 12 entries, for which the map has doubled twice from
  // its first capacity of 8.
  EXPECT_EQ(room.m_ElementLookup.Capacity(), 32);
  Layer_ClearRoom(&room);
  EXPECT_EQ(room.m_Layers.count, 0);
  EXPECT_EQ(room.m_Layers.first, nullptr);
  EXPECT_EQ(room.m_pLastElementLookedUp, nullptr);
  EXPECT_TRUE(room.m_SeqElements.empty());
  // The maps must give up their entry arrays, not just drop to a count of 0, which is why the
  // pointers are checked.
  EXPECT_EQ(room.m_LayerLookup.m_entries, nullptr);
  EXPECT_EQ(room.m_ElementLookup.m_entries, nullptr);
  EXPECT_EQ(room.m_InstanceElementLookup.m_entries, nullptr);
  EXPECT_EQ(Layer_PoolFreeCount<CLayer>(), layersFree);
  EXPECT_EQ(Layer_PoolFreeCount<CLayerSpriteElement>(), spritesFree);
  // The room takes layers again, its maps starting over at capacity 8.
  CLayer* again = Layer_Create(&room, 0, "Again");
  EXPECT_EQ(Layer_FindByID(&room, again->id), again);
  EXPECT_EQ(room.m_LayerLookup.Capacity(), 8);
  Layer_ClearRoom(nullptr);
}

// Needs every record of the program home: a room that was never cleared, or
// a record taken and never given back, keeps its pool from being freed.
TEST_F(LayerCoreTest, TilePoolServesItsFirstSizeThenRefillsByDoubling) {
  // Earlier tests may have filled or grown the pools, so they are taken down first. The exact
  // sizes below hold only for pools built from nothing.
  Layer_FreePools();
  ASSERT_EQ(Layer_PoolFreeCount<CLayerTileElement>(), 0) << "tile elements are still held somewhere";
  ASSERT_EQ(Layer_PoolGrowCount<CLayerTileElement>(), 1024) << "tile elements are still held somewhere";
  Layer_InitPools();
  EXPECT_EQ(Layer_PoolFreeCount<CLayerTileElement>(), 1024);
  // The first filling does not double the grow count: the first refill is again 1024, and only
  // after it does the count become 2048.
  EXPECT_EQ(Layer_PoolGrowCount<CLayerTileElement>(), 1024);
  struct FirstSize {
    int32_t free;
    const char* pool;
  } firstSizes[] = {
      {Layer_PoolFreeCount<CLayer>(), "layers"},
      {Layer_PoolFreeCount<CLayerBackgroundElement>(), "backgrounds"},
      {Layer_PoolFreeCount<CLayerInstanceElement>(), "instances"},
      {Layer_PoolFreeCount<CLayerOldTilemapElement>(), "old tilemaps"},
      {Layer_PoolFreeCount<CLayerSpriteElement>(), "sprites"},
      {Layer_PoolFreeCount<CLayerTilemapElement>(), "tilemaps"},
      {Layer_PoolFreeCount<CLayerParticleElement>(), "particle systems"},
      {Layer_PoolFreeCount<CLayerSequenceElement>(), "sequences"},
      {Layer_PoolFreeCount<LegacyTileBlock>(), "blocks"},
  };
  const int32_t expected[] = {32, 32, 256, 32, 64, 32, 32, 32, 32};
  for (size_t k = 0; k < std::size(firstSizes); ++k) EXPECT_EQ(firstSizes[k].free, expected[k]) << firstSizes[k].pool;

  std::vector<CLayerTileElement*> tiles;
  for (int k = 0; k < 1024; ++k) tiles.push_back(Layer_Take<CLayerTileElement>());
  EXPECT_EQ(Layer_PoolFreeCount<CLayerTileElement>(), 0);
  // The 1025th take finds the pool empty. It adds 1024 records and hands one out, which leaves
  // 1023.
  tiles.push_back(Layer_Take<CLayerTileElement>());
  EXPECT_EQ(Layer_PoolFreeCount<CLayerTileElement>(), 1023);
  EXPECT_EQ(Layer_PoolGrowCount<CLayerTileElement>(), 2048);
  // The first 1023 of these takes empty the pool and the last one adds 2048, leaving 2047. By now
  // 1024 + 1024 + 2048 = 4096 records exist, the number that is free once all are returned.
  for (int k = 0; k < 1024; ++k) tiles.push_back(Layer_Take<CLayerTileElement>());
  EXPECT_EQ(Layer_PoolFreeCount<CLayerTileElement>(), 2047);
  EXPECT_EQ(Layer_PoolGrowCount<CLayerTileElement>(), 4096);
  // A pool with records out is not freed under them.
  Layer_FreePools();
  // The free count is unchanged because 2049 tiles are still out. Freeing the pool now would leave
  // the pointers in tiles dangling, and the loop below would return records that no longer exist.
  EXPECT_EQ(Layer_PoolFreeCount<CLayerTileElement>(), 2047);
  for (CLayerTileElement* t : tiles) Layer_Give(t);
  EXPECT_EQ(Layer_PoolFreeCount<CLayerTileElement>(), 4096);
  Layer_FreePools();
  EXPECT_EQ(Layer_PoolFreeCount<CLayerTileElement>(), 0);
  // Freeing also puts the grow count back to its first value, so a pool built again starts with a
  // batch of 1024 and not the 4096 it had reached.
  EXPECT_EQ(Layer_PoolGrowCount<CLayerTileElement>(), 1024);
}

// Layers whose elements hold instances with Destroy events.
class LayerCoreDestroyTest : public LayerCoreInstanceTest {
 protected:
  void SetUp() override {
    // This goes straight to InstanceTest, past the SetUp of the direct base, because that one
    // would load o_thing without events. Object 0 has to be the version with the two events.
    InstanceTest::SetUp();
    Layer_ResetGlobals();
    ObjectChunkFields objects;
    objects.add("o_thing").events = {objtest::Ev(EVENT_DESTROY, 0, 0), objtest::Ev(EVENT_CLEANUP, 0, 1)};
    LoadObjects(objects);
    // The number given to On matches the last argument of Ev above: 0 for the Destroy event, 1 for
    // Clean Up. The log entry is written before the hook runs, so whatever the hook destroys is
    // logged after the instance whose event it is.
    On(0, [this](CInstance* self, CInstance*) {
      log.push_back("Destroy " + std::to_string(self->id - firstId));
      if (onDestroy) onDestroy(self);
    });
    On(1, [this](CInstance* self, CInstance*) { log.push_back("Clean Up " + std::to_string(self->id - firstId)); });
  }

  // A layer of three new instances (logged as 0, 1, 2; elements in that
  // order) and a sprite element; the ids of the instance elements in
  // `elements`.
  CLayer* MakeLayer(bool autoCreated) {
    // The id the next instance will get is noted before any is made. The log subtracts it, so
    // every layer made here logs 0, 1 and 2 however many instances came before.
    firstId = nextId;
    CLayer* layer = autoCreated ? Layer_CreateAutoLayer(&room, 7) : Layer_Create(&room, 7, "Things");
    for (int k = 0; k < 3; ++k) {
      CLayerInstanceElement* e = Bound(false);
      // The elements are numbered by hand and appended because Layer_AddElement would put each new
      // active instance at the head, which would turn the order into 2, 1, 0.
      e->id = g_NextElementID++;
      Layer_InsertElement(&room, layer, e, true);
      // The instance is marked as standing on the layer here, as inserting the element is not
      // relied on to do so. The tests later check that this flag and the layer id are cleared
      // again.
      e->instance->m_instFlags |= INSTANCE_ON_LAYER;
      e->instance->layer = layer->id;
      elements.push_back(e->id);
    }
    sprite = Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false);
    return layer;
  }

  // Called from each Destroy event when set, which lets a test act in the middle of a layer's
  // destruction.
  std::function<void(CInstance*)> onDestroy;
  std::vector<std::string> log;
  std::vector<int32_t> elements;
  int32_t sprite = -1;
  int32_t firstId = 0;
};

TEST_F(LayerCoreDestroyTest, DestroyingALayerDestroysItsInstancesOnce) {
  CLayer* layer = MakeLayer(false);
  const int32_t id = layer->id;
  Layer_Destroy(&room, id);
  EXPECT_EQ(log, (std::vector<std::string>{"Destroy 0", "Clean Up 0", "Destroy 1", "Clean Up 1",
                                           "Destroy 2", "Clean Up 2"}));
  EXPECT_EQ(Layer_FindByID(&room, id), nullptr);
  EXPECT_EQ(room.m_Layers.count, 0);
  EXPECT_EQ(room.m_ElementLookup.Count(), 0);
  EXPECT_EQ(room.m_InstanceElementLookup.Count(), 0);
  // The instances are still in the room's active list afterwards, marked as destroyed. They must
  // no longer refer to the layer, whose record is back in the pool and may come out again as
  // another layer.
  for (CInstance* i = room.m_Active.m_pFirst; i; i = i->m_pNext) {
    EXPECT_TRUE(i->m_instFlags & INSTANCE_DESTROYED) << i->id;
    EXPECT_FALSE(i->m_instFlags & INSTANCE_ON_LAYER) << i->id;
    EXPECT_EQ(i->layer, -1) << i->id;
  }
  Layer_Destroy(&room, id);  // gone: nothing
  EXPECT_EQ(log.size(), 6u);
}

// What a Destroy event run from a layer walk may reach.
struct DestroyScene {
  CRoom* room;
  std::vector<int32_t> elements;  // the instance elements
  int32_t sprite;
  int32_t layerId;
};

// Destroy events that reach into the layer being destroyed.
TEST_F(LayerCoreDestroyTest, DestroyEventsMayRemoveWhatTheLayerWalkIsOn) {
  struct Case {
    const char* what;
    std::function<void(const DestroyScene&)> act;  // in the first Destroy event
    std::vector<std::string> log;
    int32_t layersLeft;  // layers the room has afterwards (made by the event)
  } cases[] = {
      {"the next element, its instance kept",
       [](const DestroyScene& t) { Layer_DestroyElement(t.room, t.elements[1], false, false); },
       {"Destroy 0", "Clean Up 0", "Destroy 2", "Clean Up 2"}, 0},
      {"the next element with its instance",
       [](const DestroyScene& t) { Layer_DestroyElement(t.room, t.elements[1], true, true); },
       {"Destroy 0", "Destroy 1", "Clean Up 1", "Clean Up 0", "Destroy 2",
        "Clean Up 2"}, 0},
      {"every other element",
       [](const DestroyScene& t) {
         // The instances of elements 1 and 2 are kept by the last argument, so only instance 0 is
         // logged. The flag before it asks for an emptied auto layer to go too, which must not
         // pull the layer away from the walk that is destroying it.
         for (int32_t e : {t.sprite, t.elements[2], t.elements[1]}) Layer_DestroyElement(t.room, e, true, false);
       },
       {"Destroy 0", "Clean Up 0"}, 0},
      {"the layer itself",
       [](const DestroyScene& t) { Layer_Destroy(t.room, t.layerId); },
       {"Destroy 0", "Clean Up 0", "Destroy 1", "Clean Up 1", "Destroy 2",
        "Clean Up 2"}, 0},
      {"its depth, with a merge",
       [](const DestroyScene& t) {
         // The event makes an automatic layer at depth 9 and asks for a merge into it, with both
         // layers auto-created as a merge requires. All three instances must still be destroyed,
         // the old layer must go and only the new one may remain.
         Layer_CreateAutoLayer(t.room, 9);
         Layer_ChangeDepth(t.room, Layer_FindByID(t.room, t.layerId), 9, true);
       },
       {"Destroy 0", "Clean Up 0", "Destroy 1", "Clean Up 1", "Destroy 2",
        "Clean Up 2"}, 1},
      {"a new element at its depth",
       [](const DestroyScene& t) {
         // The layer being destroyed is itself an automatic one at depth 7, so an ordinary search
         // would offer it. The new element has to end up on another layer of that depth, the one
         // left over at the end.
         Layer_AddElementAtDepth(t.room, 7, Layer_Take<CLayerSpriteElement>(), false, true);
       },
       {"Destroy 0", "Clean Up 0", "Destroy 1", "Clean Up 1", "Destroy 2",
        "Clean Up 2"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last two cases each leave a layer behind, which would spoil the next count of layers.
    // The clear runs no events, and the hook is unset by then.
    Layer_ClearRoom(&room);
    log.clear();
    elements.clear();
    CLayer* layer = MakeLayer(true);
    const int32_t layerId = layer->id;
    const DestroyScene scene{&room, elements, sprite, layerId};
    bool first = true;
    onDestroy = [&](CInstance*) {
      if (!first) return;
      // The mark is cleared before the act runs. An act that destroys another instance sets off
      // that one's Destroy event and so comes back into this hook, which must then do nothing.
      first = false;
      c.act(scene);
    };
    Layer_Destroy(&room, layerId);
    // The hook refers to first, scene and c, which end with this pass of the loop, so it must not
    // outlive them.
    onDestroy = nullptr;
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(Layer_FindByID(&room, layerId), nullptr);
    for (int32_t e : elements) EXPECT_EQ(Layer_FindElement(&room, e, nullptr), nullptr) << e;
    // Whatever is left is consistent: every listed element is in the map
    // under its id and points at its layer.
    int32_t listed = 0;
    for (CLayer* l = room.m_Layers.first; l; l = l->next) {
      EXPECT_FALSE(l->destroying);
      for (CLayerElement* e = l->elements.first; e; e = e->next, ++listed) {
        EXPECT_EQ(e->layer, l);
        EXPECT_EQ(room.m_ElementLookup.Find(e->id), e);
      }
    }
    // Each listed element was found in the map above. Equal counts add the other direction: the
    // map holds no entry for an element that is gone.
    EXPECT_EQ(listed, room.m_ElementLookup.Count());
    EXPECT_EQ(room.m_Layers.count, c.layersLeft);
  }
}

// An element that only names an instance (a room definition's, reached as
// the target room) does not take the live instance of that id with it.
TEST_F(LayerCoreDestroyTest, AnUnboundElementDestroysNoInstance) {
  CInstance* live = Make(0);
  CLayer* layer = Layer_Create(&room, 3, "Definition");
  CLayerInstanceElement* named = Layer_Take<CLayerInstanceElement>();
  // Only the id is filled in and the instance pointer is left at its default, unlike in Bound. The
  // id matches a live instance on purpose, since looking the instance up by id would destroy it.
  named->inst_id = live->id;
  Layer_AddElement(&room, layer, named, false);
  Layer_Destroy(&room, layer->id);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(live->m_instFlags & INSTANCE_DESTROYED);
  EXPECT_EQ(room.m_Layers.count, 0);
}

TEST_F(LayerCoreDestroyTest, ClearingTheRoomKeepsTheInstances) {
  MakeLayer(false);
  Layer_ClearRoom(&room);
  EXPECT_TRUE(log.empty());
  for (CInstance* i = room.m_Active.m_pFirst; i; i = i->m_pNext) {
    EXPECT_FALSE(i->m_instFlags & INSTANCE_DESTROYED) << i->id;
    // Clearing detaches the instances without running their events. They live on, so the flag and
    // the layer id must be reset or they would refer to a layer that no longer exists.
    EXPECT_FALSE(i->m_instFlags & INSTANCE_ON_LAYER) << i->id;
    EXPECT_EQ(i->layer, -1) << i->id;
  }
}

TEST_F(LayerCoreDestroyTest, MergedElementsKeepTheOrderRule) {
  // Mover: A1 (active), S1, D1 (deactivated); target: B1 (active), S2, D2.
  CLayer* mover = Layer_CreateAutoLayer(&room, 100);
  CLayer* target = Layer_CreateAutoLayer(&room, 110);
  auto add = [&](CLayer* layer, CLayerElement* e) {
    e->id = g_NextElementID++;
    Layer_InsertElement(&room, layer, e, true);
    // Each instance is told its layer by hand, so that the check at the end can see the merge
    // change it for A1 and D1 from the mover's id to the target's.
    if (e->type == LAYER_ELEMENT_INSTANCE) static_cast<CLayerInstanceElement*>(e)->instance->layer = layer->id;
    return e->id;
  };
  const int32_t a1 = add(mover, Bound(false)), s1 = add(mover, Layer_Take<CLayerSpriteElement>()),
                d1 = add(mover, Bound(true));
  const int32_t b1 = add(target, Bound(false)), s2 = add(target, Layer_Take<CLayerSpriteElement>()),
                d2 = add(target, Bound(true));
  // The mover's elements enter the target by the rule for new ones. A1 goes to the head before B1,
  // S1 goes behind the active instances and before S2, and D1 goes behind both sprites and before
  // D2. Simply joining the two lists would leave a deactivated instance in the middle.
  Layer_ChangeDepth(&room, mover, 110, true);
  EXPECT_EQ(ElementIdsOf(target), (std::vector<int32_t>{a1, b1, s1, s2, d1, d2}));
  EXPECT_EQ(target->elements.count, 6);
  EXPECT_EQ(room.m_Layers.count, 1);
  for (const CLayerElement* e = target->elements.first; e; e = e->next) {
    EXPECT_EQ(e->layer, target);
    if (e->type == LAYER_ELEMENT_INSTANCE) {
      EXPECT_EQ(static_cast<const CLayerInstanceElement*>(e)->instance->layer, target->id);
    }
  }
}

}  // namespace
