// Instances on layers: placement on auto-created layers by depth, depth
// changes, removal, the order of a layer's instance elements under
// activation, and the integrity messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Room/Room_Class.h"
#include "Object/Object_Events.h"
#include "Room/Room_Layer.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"

namespace layerinstances {

class LayerInstancesTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Layer_ResetGlobals();
    ObjectChunkFields objects;
    objects.add("o_plain");
    LoadObjects(objects);
  }
  void TearDown() override {
    Layer_ClearRoom(&room);
    InstanceTest::TearDown();
  }

  // An instance of the given depth, placed on a layer.
  CInstance* Placed(float depth) {
    CInstance* i = Make(0);
    i->depth = depth;
    Layer_PlaceInstance(&room, i);
    return i;
  }
  CLayer* LayerOf(const CInstance* i) { return Layer_FindByID(&room, i->layer); }
  // The instance ids of a layer's elements, in list order.
  static std::vector<int32_t> ElementInstances(const CLayer* layer) {
    std::vector<int32_t> ids;
    for (const CLayerElement* e = layer->elements.first; e; e = e->next) {
      ids.push_back(e->type == LAYER_ELEMENT_INSTANCE ? static_cast<const CLayerInstanceElement*>(e)->inst_id : -1);
    }
    return ids;
  }
  int32_t LayerCount() const { return room.m_Layers.count; }
};

TEST_F(LayerInstancesTest, AnInstanceGoesOnTheAutoCreatedLayerOfItsTruncatedDepth) {
  struct Case {
    float depth;
    int32_t layerDepth;
  } cases[] = {{12.7f, 12}, {-3.5f, -3}, {50, 50}, {-0.5f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    CInstance* i = Placed(c.depth);
    ASSERT_TRUE(i->m_instFlags & INSTANCE_ON_LAYER);
    const CLayer* layer = LayerOf(i);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->autoCreated);
    EXPECT_EQ(layer->name, nullptr);
    EXPECT_EQ(layer->depth, c.layerDepth);
    EXPECT_EQ(i->depth, static_cast<float>(c.layerDepth));  // takes the layer's depth
    EXPECT_EQ(Layer_GetInstanceLayerID(&room, i->id), layer->id);
    EXPECT_EQ(ElementInstances(layer), std::vector<int32_t>{i->id});
  }
}

TEST_F(LayerInstancesTest, InstancesOfOneDepthShareAnAutoLayerThatGoesWithTheLastOfThem) {
  CInstance* a = Placed(50);
  CInstance* b = Placed(50);
  ASSERT_EQ(a->layer, b->layer);
  const int32_t shared = a->layer;
  EXPECT_EQ(LayerCount(), 1);
  EXPECT_EQ(ElementInstances(LayerOf(a)), (std::vector<int32_t>{b->id, a->id}));  // new elements go first

  Layer_RemoveInstance(&room, a);
  EXPECT_FALSE(a->m_instFlags & INSTANCE_ON_LAYER);
  EXPECT_EQ(a->layer, -1);
  ASSERT_NE(Layer_FindByID(&room, shared), nullptr);
  Layer_RemoveInstance(&room, b);
  EXPECT_EQ(Layer_FindByID(&room, shared), nullptr);
  EXPECT_EQ(LayerCount(), 0);
  EXPECT_EQ(Layer_GetInstanceLayerID(&room, b->id), -1);
}

TEST_F(LayerInstancesTest, ANamedLayerStaysWhenItsLastInstanceLeaves) {
  CLayer* named = Layer_Create(&room, 100, "Instances");
  CInstance* i = Make(0);
  Layer_AddInstance(&room, named, i);
  EXPECT_EQ(i->layer, named->id);
  EXPECT_EQ(i->depth, 100.0f);
  Layer_RemoveInstance(&room, i);
  EXPECT_EQ(Layer_FindByID(&room, named->id), named);
  EXPECT_EQ(named->elements.count, 0);
}

// Depth changes through Layer_UpdateInstanceDepth, each from an instance
// alone on an auto-created layer of depth 100 (unless the case says named).
TEST_F(LayerInstancesTest, ADepthChangeMovesTheLayerMergesOrMovesTheInstance) {
  struct Case {
    const char* name;
    float newDepth;
    bool otherAt110;   // an auto-created layer of depth 110 holds another instance
    bool sharedStart;  // a second instance shares the start layer
    bool namedStart;   // the instance starts on a named layer of depth 100
    bool keepsLayer;   // the instance is still on its first layer
    int32_t layerDepth;
    bool startLayerGone;
  } cases[] = {
      {"100 to 110 alone: the layer moves", 110, false, false, false, true, 110, false},
      {"100 to 110 meets another 110: merged", 110, true, false, false, false, 110, true},
      {"100 to 130: too far, a new layer", 130, false, false, false, false, 130, true},
      {"100 to 100.5: nothing moves", 100.5f, false, false, false, true, 100, false},
      {"100 to 110 sharing: the instance moves", 110, false, true, false, false, 110, false},
      {"named 100 to 110: onto an auto layer", 110, false, false, true, false, 110, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer_ClearRoom(&room);
    room.m_LayerLookup.Init(kRoomIdMapCapacity);
    room.m_ElementLookup.Init(kRoomIdMapCapacity);
    room.m_InstanceElementLookup.Init(kRoomIdMapCapacity);
    CInstance* i = Make(0);
    CLayer* start = c.namedStart ? Layer_Create(&room, 100, "Named") : nullptr;
    if (start) {
      Layer_AddInstance(&room, start, i);
    } else {
      i->depth = 100;
      Layer_PlaceInstance(&room, i);
      start = LayerOf(i);
    }
    const int32_t startId = start->id;
    if (c.sharedStart) Placed(100);
    CInstance* other = c.otherAt110 ? Placed(110) : nullptr;

    i->depth = c.newDepth;
    Layer_UpdateInstanceDepth(&room, i);

    const CLayer* now = LayerOf(i);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->id == startId, c.keepsLayer);
    EXPECT_EQ(now->depth, c.layerDepth);
    EXPECT_EQ(Layer_FindByID(&room, startId) == nullptr, c.startLayerGone);
    EXPECT_EQ(Layer_GetInstanceLayerID(&room, i->id), now->id);
    if (other) {
      EXPECT_EQ(other->layer, now->id);
      EXPECT_EQ(now->elements.count, 2);
    }
    if (c.namedStart) {
      EXPECT_TRUE(now->autoCreated);
      EXPECT_NE(Layer_FindByID(&room, startId), nullptr);
    }
    // The room's layers stay sorted by depth.
    for (const CLayer* l = room.m_Layers.first; l && l->next; l = l->next) EXPECT_LE(l->depth, l->next->depth);
  }
}

TEST_F(LayerInstancesTest, AddingAnInstanceIdTwiceSaysSoOnceAndKeepsOneElement) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  CInstance* i = Make(0);
  Layer_AddInstance(&room, layer, i);
  CaptureConsoles consoles;
  Layer_AddInstance(&room, layer, i);  // already on a layer: nothing to say
  // A second record of the same id (a carried twin) finds the element taken.
  auto* twin = new CInstance(0, 0, i->id, 0, false);
  Layer_AddInstance(&room, layer, twin);
  EXPECT_EQ(consoles.text, "Attempting to add instance " + std::to_string(i->id) + " multiple times to a layer\n");
  EXPECT_EQ(layer->elements.count, 1);
  EXPECT_FALSE(twin->m_instFlags & INSTANCE_ON_LAYER);
  EXPECT_EQ(static_cast<CLayerInstanceElement*>(layer->elements.first)->instance, i);
  delete twin;
}

TEST_F(LayerInstancesTest, RemovingThroughTheWrongLayerSaysSoAndChangesNothing) {
  CLayer* home = Layer_Create(&room, 0, "Home");
  CLayer* other = Layer_Create(&room, 5, "Other");
  CInstance* i = Make(0);
  Layer_AddInstance(&room, home, i);
  CaptureConsoles consoles;
  Layer_RemoveInstanceElement(&room, other, i);
  EXPECT_EQ(consoles.text, "Layer system integrity compromised, instance " + std::to_string(i->id) + " not on layer " +
                               std::to_string(other->id) + "\n");
  EXPECT_EQ(i->layer, home->id);
  EXPECT_EQ(home->elements.count, 1);

  // A layer that is gone: only the instance's own record is cleared.
  i->layer = 12345;
  Layer_RemoveInstance(&room, i);
  EXPECT_FALSE(i->m_instFlags & INSTANCE_ON_LAYER);
  EXPECT_EQ(i->layer, -1);
}

TEST_F(LayerInstancesTest, ADeactivatedInstancesElementGoesLastAndBackFirstWhenReactivated) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  CInstance* a = Make(0);
  CInstance* b = Make(0);
  CInstance* c = Make(0);
  for (CInstance* i : {c, b, a}) Layer_AddInstance(&room, layer, i);
  auto* sprite = Layer_Take<CLayerSpriteElement>();
  Layer_AddElement(&room, layer, sprite, false);
  ASSERT_EQ(ElementInstances(layer), (std::vector<int32_t>{a->id, b->id, c->id, -1}));

  a->Deactivate();
  room.ApplyActivation();
  EXPECT_EQ(ElementInstances(layer), (std::vector<int32_t>{b->id, c->id, -1, a->id}));
  a->Activate();
  room.ApplyActivation();
  EXPECT_EQ(ElementInstances(layer), (std::vector<int32_t>{a->id, b->id, c->id, -1}));

  // An instance added while on the deactivated list goes in at the end.
  CInstance* d = Make(0);
  d->Deactivate();
  room.ApplyActivation();
  ASSERT_TRUE(d->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST);
  Layer_AddInstance(&room, layer, d);
  EXPECT_EQ(layer->elements.last, room.m_InstanceElementLookup.Find(d->id));
}

// A Destroy event run while its auto-created layer is destroyed makes a new
// instance at the same depth: it goes on a fresh layer of that depth, not on
// the one being destroyed, and survives.
TEST_F(LayerInstancesTest, AnInstanceMadeWhileItsDepthsLayerIsDestroyedGetsAFreshLayer) {
  ObjectChunkFields objects;
  objects.add("o_spawner").events = {objtest::Ev(EVENT_DESTROY, 0, 0)};
  LoadObjects(objects);
  CInstance* made = nullptr;
  On(0, [&](CInstance*, CInstance*) {
    if (!made) made = Room_CreateInstanceAtDepth(&room, 0, 0, 100, 0);
  });
  CInstance* spawner = Make(0);
  spawner->depth = 100;
  Layer_PlaceInstance(&room, spawner);
  const int32_t doomed = spawner->layer;
  Layer_Destroy(&room, doomed);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Layer_FindByID(&room, doomed), nullptr);
  const CLayer* fresh = Layer_FindByID(&room, made->layer);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->depth, 100);
  EXPECT_FALSE(made->m_instFlags & INSTANCE_DESTROYED);
  EXPECT_TRUE(spawner->m_instFlags & INSTANCE_DESTROYED);
}

}  // namespace layerinstances
