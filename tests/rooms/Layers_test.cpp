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
#include "Run/Run_Room.h"
#include "objects/InstanceFixtures.h"

namespace {

// A room of its own, with the layer globals at their start state.
class LayerCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Layer_ResetGlobals(); }
  void TearDown() override { Layer_ResetGlobals(); }

  // The ids of the room's layers in list order.
  std::vector<int32_t> LayerIds() const {
    std::vector<int32_t> ids;
    for (const CLayer* l = room.m_Layers.first; l; l = l->next) ids.push_back(l->id);
    return ids;
  }

  CRoom room;
};

// The ids of a layer's elements in list order.
std::vector<int32_t> ElementIds(const CLayer* layer) {
  std::vector<int32_t> ids;
  for (const CLayerElement* e = layer->elements.first; e; e = e->next) ids.push_back(e->id);
  return ids;
}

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
    g_LastLayerID = c.lastLayer;
    g_MaxDataLayerID = c.maxData;
    EXPECT_EQ(Layer_Create(&room, 0, nullptr)->id, c.first) << c.lastLayer << " " << c.maxData;
    EXPECT_EQ(Layer_CreateAutoLayer(&room, 0)->id, c.second) << c.lastLayer << " " << c.maxData;
    EXPECT_EQ(g_LastLayerID, c.second);
  }
  // The sequence system raises the data id past the last run-time id.
  g_LastLayerID = 0;
  g_MaxDataLayerID = 10;
  EXPECT_EQ(Layer_Create(&room, 0, nullptr)->id, 11);
  g_MaxDataLayerID = 11;
  EXPECT_EQ(Layer_Create(&room, 0, nullptr)->id, 12);
}

TEST_F(LayerCoreTest, ElementIdsStartAtZeroAndCount) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  EXPECT_EQ(Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false), 0);
  EXPECT_EQ(Layer_AddElement(&room, layer, Layer_Take<CLayerTileElement>(), false), 1);
  EXPECT_EQ(g_NextElementID, 2);
  // Missing room, layer or element: -1 and no id taken.
  EXPECT_EQ(Layer_AddElement(nullptr, layer, Layer_Take<CLayerSpriteElement>(), false), -1);
  EXPECT_EQ(Layer_AddElement(&room, nullptr, Layer_Take<CLayerSpriteElement>(), false), -1);
  EXPECT_EQ(Layer_AddElement(&room, layer, nullptr, false), -1);
  EXPECT_EQ(g_NextElementID, 2);
}

TEST_F(LayerCoreTest, LayersAscendByDepthNewOnesAfterTheirDepth) {
  g_MaxDataLayerID = 10;
  const int32_t depths[] = {100, 200, 50, 100, 100, -5, 200};
  for (int32_t d : depths) Layer_Create(&room, d, nullptr);
  // Ids 11..17 in creation order.
  EXPECT_EQ(LayerIds(), (std::vector<int32_t>{16, 13, 11, 14, 15, 12, 17}));
  EXPECT_EQ(room.m_Layers.count, 7);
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
  Layer_Give(named);
  Layer_Give(automatic);
}

TEST_F(LayerCoreTest, FindByNameIgnoresCaseAndUnnamedLayers) {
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
  EXPECT_EQ(Layer_AddElementAtDepth(&room, 60, refused, false, false), -1);
  Layer_Give(refused);
  EXPECT_EQ(room.m_Layers.count, 1);
  // With the flag only auto-created layers count, and one is made.
  EXPECT_EQ(Layer_AddElementAtDepth(&room, 40, Layer_Take<CLayerSpriteElement>(), false, true), 1);
  ASSERT_EQ(room.m_Layers.count, 2);
  CLayer* made = room.m_Layers.last;
  EXPECT_TRUE(made->autoCreated);
  EXPECT_EQ(made->depth, 40);
  EXPECT_EQ(Layer_AddElementAtDepth(&room, 40, Layer_Take<CLayerSpriteElement>(), false, true), 2);
  EXPECT_EQ(made->elements.count, 2);
  EXPECT_EQ(room.m_Layers.count, 2);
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
  EXPECT_EQ(room.m_pLastElementLookedUp, element);
  EXPECT_EQ(Layer_FindElement(&room, b, nullptr)->type, LAYER_ELEMENT_TILE);
  EXPECT_EQ(room.m_pLastElementLookedUp->id, b);
  // A miss keeps the cache and clears the out layer.
  EXPECT_EQ(Layer_FindElement(&room, 77, &found), nullptr);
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
  for (int32_t id = 0; id < 6; ++id) EXPECT_NE(Layer_FindElement(&room, id, nullptr), nullptr) << id;
}

// The id whose hash, with bit 31 cleared, is 0 (the id that a map taking
// hash 0 for empty would never find): k * 0x9E3779B1 + 1 = 0 (mod 2^31).
int32_t IdWithHashZero() {
  uint32_t inverse = 1;  // of 0x9E3779B1 mod 2^32, by Newton's iteration
  for (int k = 0; k < 5; ++k) inverse *= 2u - 0x9E3779B1u * inverse;
  return static_cast<int32_t>(0u - inverse);
}

TEST_F(LayerCoreTest, IdsWithEqualHashesStayApart) {
  ASSERT_EQ(Hash_IntKey(IdWithHashZero()) & 0x7FFFFFFFu, 0u);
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
  g_LastLayerID = g_MaxDataLayerID;
  CLayer* layer = Layer_Create(&room, 0, nullptr);
  EXPECT_EQ(Layer_FindByID(&room, IdWithHashZero()), layer);
}

TEST_F(LayerCoreTest, PoolsHandOutTheLastReturnedRecordWithItsDefaults) {
  CLayerSpriteElement* sprite = Layer_Take<CLayerSpriteElement>();
  sprite->sprite_index = 4;
  sprite->image_alpha = 0.25f;
  sprite->id = 9;
  const int32_t free = Layer_PoolFreeCount<CLayerSpriteElement>();
  Layer_Give(sprite);
  EXPECT_EQ(Layer_PoolFreeCount<CLayerSpriteElement>(), free + 1);
  CLayerSpriteElement* again = Layer_Take<CLayerSpriteElement>();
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
  const int32_t grow = Layer_PoolGrowCount<LegacyTileBlock>();
  taken.push_back(Layer_Take<LegacyTileBlock>());
  EXPECT_EQ(Layer_PoolFreeCount<LegacyTileBlock>(), grow - 1);
  EXPECT_EQ(Layer_PoolGrowCount<LegacyTileBlock>(), grow * 2);
  for (int32_t k = 0; k < grow; ++k) taken.push_back(Layer_Take<LegacyTileBlock>());
  EXPECT_EQ(Layer_PoolFreeCount<LegacyTileBlock>(), grow * 2 - 1);
  EXPECT_EQ(Layer_PoolGrowCount<LegacyTileBlock>(), grow * 4);
  for (LegacyTileBlock* b : taken) Layer_Give(b);
}

TEST_F(LayerCoreTest, RoomListsOfSequenceElementsAndEffectLayers) {
  for (int32_t id : {4, 7, 9, 7}) room.AddSequenceElement(id);
  room.RemoveSequenceElement(4);  // the last item fills the hole
  EXPECT_EQ(room.m_SeqElements, (std::vector<int32_t>{7, 7, 9}));
  room.RemoveSequenceElement(7);  // the first occurrence only
  EXPECT_EQ(room.m_SeqElements, (std::vector<int32_t>{9, 7}));
  room.RemoveSequenceElement(3);
  EXPECT_EQ(room.m_SeqElements.size(), 2u);

  for (int32_t id : {2, 5, 2, 8}) room.AddEffectLayer(id);  // an id enters once
  EXPECT_EQ(room.m_EffectLayerIDs, (std::vector<int32_t>{2, 5, 8}));
  room.RemoveEffectLayer(2);
  EXPECT_EQ(room.m_EffectLayerIDs, (std::vector<int32_t>{8, 5}));
}

TEST_F(LayerCoreTest, TargetRoomResolution) {
  CRoom* const current = g_CurrentRoom;
  g_CurrentRoom = &room;
  const int32_t index = Room_Add();
  CRoom* definition = Room_Get(index);
  ASSERT_NE(definition, nullptr);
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
  for (const Case& c : cases) {
    g_LayerTargetRoom = c.target;
    copy->m_persistent = c.persistent;
    EXPECT_EQ(Layer_GetTargetRoom(), c.expected) << c.target << " " << c.persistent;
  }
  Room_FreeAll();
  g_CurrentRoom = current;
}

// Element order against instance state: active instance elements first,
// deactivated ones last.
class LayerInstanceOrderTest : public objtest::InstanceTest {
 protected:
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
    if (deactivated) instance->m_instFlags |= INSTANCE_DEACTIVATED | INSTANCE_ON_DEACTIVATED_LIST;
    CLayerInstanceElement* element = Layer_Take<CLayerInstanceElement>();
    element->inst_id = instance->id;
    element->instance = instance;
    return element;
  }
};

TEST_F(LayerInstanceOrderTest, NewElementsKeepActiveInstancesFirst) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  // Built with appends: A1, A2, S, D.
  CLayerInstanceElement* a1 = Bound(false);
  CLayerInstanceElement* a2 = Bound(false);
  CLayerSpriteElement* s = Layer_Take<CLayerSpriteElement>();
  CLayerInstanceElement* d = Bound(true);
  int32_t id = 0;
  for (CLayerElement* e : std::initializer_list<CLayerElement*>{a1, a2, s, d}) {
    e->id = id++;
    Layer_InsertElement(&room, layer, e, true);
  }
  const int32_t sprite = Layer_AddElement(&room, layer, Layer_Take<CLayerSpriteElement>(), false);
  EXPECT_EQ(ElementIds(layer), (std::vector<int32_t>{0, 1, sprite, 2, 3}));
  const int32_t instance = Layer_AddElement(&room, layer, Bound(false), false);
  EXPECT_EQ(ElementIds(layer), (std::vector<int32_t>{instance, 0, 1, sprite, 2, 3}));
  EXPECT_EQ(layer->elements.count, 6);
  for (const CLayerElement* e = layer->elements.first; e; e = e->next) EXPECT_EQ(e->layer, layer);

  // Only deactivated instances ahead: a new sprite goes first.
  CLayer* other = Layer_Create(&room, 1, "M");
  Layer_AddElement(&room, other, Bound(true), false);
  const int32_t front = Layer_AddElement(&room, other, Layer_Take<CLayerSpriteElement>(), false);
  EXPECT_EQ(other->elements.first->id, front);
}

TEST_F(LayerInstanceOrderTest, TheInstanceMapFollowsTheNewestElement) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  CLayerInstanceElement* older = Bound(false);
  const int32_t instanceId = older->inst_id;
  Layer_AddElement(&room, layer, older, false);
  EXPECT_EQ(room.m_InstanceElementLookup.Find(instanceId), older);
  CLayerInstanceElement* newer = Layer_Take<CLayerInstanceElement>();
  newer->inst_id = instanceId;
  Layer_AddElement(&room, layer, newer, false);
  EXPECT_EQ(room.m_InstanceElementLookup.Find(instanceId), newer);
  EXPECT_EQ(room.m_InstanceElementLookup.Count(), 1);
}

}  // namespace
