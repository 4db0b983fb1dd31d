// Layer elements in live rooms: the copy of a definition's layers, the
// run-time parts made at room start and released at room end (with fake
// sequence and particle services), and the per-frame layer work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "MemoryManager/MemoryManager.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Run/Run_Services.h"
#include "Sequence/Sequence_Instance.h"
#include "Sprite/Sprite_Class.h"
#include "Timing/FrameTimer.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"
#include "support/FakeSequences.h"

namespace layerlive {

// A background's props as its owner frees them (a memory manager block).
CLayerBackgroundProps* NewProps() {
  auto* props = static_cast<CLayerBackgroundProps*>(MemAlloc(sizeof(CLayerBackgroundProps)));
  *props = CLayerBackgroundProps{};
  return props;
}

class LayerLiveTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Layer_ResetGlobals();
    ObjectChunkFields objects;
    objects.add("o_plain");
    LoadObjects(objects);
    Run_InstallServices();
    m_fake = std::make_unique<fakesequences::FakeSequences>();
    for (int k = 0; k < 4; ++k) m_fake->AddSequence(60);  // sequences 0 to 3
  }
  void TearDown() override {
    Layer_ClearRoom(&definition);
    Layer_ClearRoom(&room);
    m_fake.reset();
    Run_InstallServices();
    InstanceTest::TearDown();
  }

  // A definition layer as the room reader makes it: its id kept, each element
  // given the next element id and inserted without the append flag.
  CLayer* DefinitionLayer(int32_t id, int32_t depth, const char* name) {
    CLayer* layer = Layer_Take<CLayer>();
    layer->id = id;
    layer->depth = depth;
    layer->name = name;
    CLayer* at = definition.m_Layers.first;
    while (at && at->depth <= depth) at = at->next;
    definition.m_Layers.InsertBefore(at, layer);
    definition.m_LayerLookup.Insert(id, layer);
    return layer;
  }
  template <class T>
  T* Add(CRoom* r, CLayer* layer) {
    T* e = Layer_Take<T>();
    Layer_AddElement(r, layer, e, false);
    return e;
  }
  fakesequences::FakeSequences& Fake() { return *m_fake; }
  std::unique_ptr<fakesequences::FakeSequences> m_fake;

  static std::vector<int32_t> Ids(const CLayer* layer) {
    std::vector<int32_t> ids;
    for (const CLayerElement* e = layer->elements.first; e; e = e->next) ids.push_back(e->id);
    return ids;
  }

  CRoom definition;
};

TEST_F(LayerLiveTest, TheCopyKeepsIdsLayerOrderAndGivesElementsBackTheirFileOrder) {
  CLayer* back = DefinitionLayer(20, 100, "Back");
  CLayer* front = DefinitionLayer(10, 50, "Front");
  // File order: background, sprite, tilemap; the definition holds them reversed.
  auto* bg = Add<CLayerBackgroundElement>(&definition, back);
  bg->props = NewProps();
  bg->props->sprite_index = 4;
  bg->props->blendColour = 0x123456;
  auto* sprite = Add<CLayerSpriteElement>(&definition, back);
  sprite->sprite_index = 7;
  sprite->x = 3;
  auto* tilemap = Add<CLayerTilemapElement>(&definition, back);
  // Runs 0x85 W, 0x00, 0x01 A over 7 cells: W six times, then A.
  static const uint8_t coded[] = {0x85, 0x11, 0, 0, 0, 0x00, 0x01, 0x22, 0, 0, 0};
  tilemap->width = 7;
  tilemap->height = 1;
  tilemap->tileset_index = 2;
  tilemap->coded = coded;
  tilemap->codedSize = sizeof coded;
  auto* noProps = Add<CLayerBackgroundElement>(&definition, front);  // left out of the copy
  auto* inst = Add<CLayerInstanceElement>(&definition, front);
  inst->inst_id = 100123;
  ASSERT_EQ(Ids(back), (std::vector<int32_t>{tilemap->id, sprite->id, bg->id}));

  CaptureConsoles consoles;
  Layer_CopyRoomLayers(&room, &definition);
  EXPECT_EQ(consoles.text, "");  // the tile runs fill the grid exactly

  ASSERT_EQ(room.m_Layers.count, 2);
  const CLayer* l0 = room.m_Layers.first;
  const CLayer* l1 = l0->next;
  EXPECT_EQ(l0->id, 10);
  EXPECT_EQ(l1->id, 20);
  EXPECT_NE(l0, front);
  EXPECT_STREQ(l1->name, "Back");
  EXPECT_EQ(Layer_FindByID(&room, 20), l1);
  EXPECT_EQ(Ids(l1), (std::vector<int32_t>{bg->id, sprite->id, tilemap->id}));  // file order, same ids
  EXPECT_EQ(Ids(l0), std::vector<int32_t>{inst->id});
  (void)noProps;

  CLayer* found = nullptr;
  auto* bgCopy = static_cast<CLayerBackgroundElement*>(Layer_FindElement(&room, bg->id, &found));
  ASSERT_NE(bgCopy, nullptr);
  EXPECT_EQ(found, l1);
  ASSERT_NE(bgCopy->props, bg->props);  // its own props
  EXPECT_EQ(bgCopy->props->sprite_index, 4);
  EXPECT_EQ(bgCopy->props->blendColour, 0x123456u);
  const auto* spriteCopy = static_cast<const CLayerSpriteElement*>(Layer_FindElement(&room, sprite->id, nullptr));
  EXPECT_EQ(spriteCopy->sprite_index, 7);
  EXPECT_EQ(spriteCopy->x, 3.0f);
  EXPECT_FALSE(spriteCopy->initialised);
  const auto* mapCopy = static_cast<const CLayerTilemapElement*>(Layer_FindElement(&room, tilemap->id, nullptr));
  ASSERT_NE(mapCopy->tiles, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(mapCopy->tiles, mapCopy->tiles + 7),
            (std::vector<uint32_t>{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x22}));
  EXPECT_EQ(mapCopy->coded, nullptr);
  EXPECT_EQ(room.m_InstanceElementLookup.Find(100123)->id, inst->id);
  EXPECT_EQ(Layer_GetInstanceLayerID(&room, 100123), 10);

  // A copy of a copy reverses the elements again (every copy takes its
  // source for a definition) and copies the cells the source holds.
  CRoom again;
  Layer_CopyRoomLayers(&again, &room);
  EXPECT_EQ(Ids(again.m_Layers.last), Ids(back));
  const auto* second = static_cast<const CLayerTilemapElement*>(Layer_FindElement(&again, tilemap->id, nullptr));
  ASSERT_NE(second->tiles, nullptr);
  EXPECT_NE(second->tiles, mapCopy->tiles);
  EXPECT_EQ(second->tiles[6], 0x22u);
  Layer_ClearRoom(&again);
}

TEST_F(LayerLiveTest, LegacyTilesConvertIntoBlocksOfThirtyTwo) {
  struct Case {
    int32_t tiles;
    std::vector<int32_t> used;  // per block
  } cases[] = {{33, {32, 1}}, {32, {32}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tiles);
    std::vector<std::vector<uint32_t>> stored(static_cast<size_t>(c.tiles), std::vector<uint32_t>(kStoredTileWords));
    std::vector<const uint32_t*> pointers;
    for (size_t i = 0; i < stored.size(); ++i) {
      stored[i][0] = static_cast<uint32_t>(i);  // x
      stored[i][7] = static_cast<uint32_t>(-5);  // depth
      const float scale = 2;
      std::memcpy(&stored[i][9], &scale, sizeof scale);
      stored[i][11] = 0x80FF0000;  // colour
      pointers.push_back(stored[i].data());
    }
    CLayerOldTilemapElement element;
    element.storedTiles = pointers.empty() ? nullptr : pointers.data();
    element.tileCount = c.tiles;
    CLayer layer;
    Layer_InitOldTilemap(&room, &layer, &element);
    std::vector<int32_t> used;
    for (const LegacyTileBlock* b = element.blocks.first; b; b = b->next) used.push_back(b->used);
    EXPECT_EQ(used, c.used);
    if (c.tiles > 0) {
      const LegacyTile& last = element.blocks.last->tiles[(c.tiles - 1) % kLegacyTilesPerBlock];
      EXPECT_EQ(last.x, static_cast<float>(c.tiles - 1));
      EXPECT_EQ(last.depth, -5.0f);
      EXPECT_EQ(last.xscale, 2.0f);
      EXPECT_EQ(last.blend, 0xFF0000u);
      EXPECT_EQ(last.alpha, 128.0f / 255.0f);
      EXPECT_TRUE(last.visible);
    }
    element.initialised = true;
    Layer_ShutdownElement(&room, &element);
    EXPECT_EQ(element.blocks.count, 0);
    EXPECT_FALSE(element.initialised);
  }
}

TEST_F(LayerLiveTest, RoomStartBindsPlacesPrunesAndOrdersTheInstances) {
  CLayer* layer = Layer_Create(&room, 10, "Instances");
  CInstance* bound = Make(0);
  CInstance* loose = Make(0);  // no element names it: to the auto layer of its depth
  loose->depth = 33.9f;
  CInstance* asleep = Make(0);
  auto* sprite = Add<CLayerSpriteElement>(&room, layer);
  auto* forBound = Add<CLayerInstanceElement>(&room, layer);
  forBound->inst_id = bound->id;
  auto* forAsleep = Add<CLayerInstanceElement>(&room, layer);
  forAsleep->inst_id = asleep->id;
  auto* orphan = Add<CLayerInstanceElement>(&room, layer);
  orphan->inst_id = 100999;  // never made
  // An unbound element alone on an auto-created layer: the layer goes with it.
  CLayer* autoLayer = Layer_CreateAutoLayer(&room, 70);
  const int32_t autoId = autoLayer->id;
  auto* orphan2 = Add<CLayerInstanceElement>(&room, autoLayer);
  orphan2->inst_id = 100998;
  asleep->Deactivate();
  room.ApplyActivation();

  Layer_InitRoomElements(&room);

  EXPECT_EQ(bound->layer, layer->id);
  EXPECT_EQ(forBound->instance, bound);
  EXPECT_TRUE(bound->m_instFlags & INSTANCE_ON_LAYER);
  EXPECT_TRUE(sprite->initialised);
  EXPECT_EQ(Layer_FindElement(&room, orphan->id, nullptr), nullptr);
  EXPECT_EQ(Layer_FindByID(&room, autoId), nullptr);
  const CLayer* looseLayer = Layer_FindByID(&room, loose->layer);
  ASSERT_NE(looseLayer, nullptr);
  EXPECT_TRUE(looseLayer->autoCreated);
  EXPECT_EQ(looseLayer->depth, 33);
  // Active instance first, then the sprite, then the deactivated instance.
  EXPECT_EQ(Ids(layer), (std::vector<int32_t>{forBound->id, sprite->id, forAsleep->id}));

  // Room end: the bindings go, the instances are off their layers.
  Layer_ShutdownRoomElements(&room);
  EXPECT_EQ(forBound->instance, nullptr);
  EXPECT_FALSE(forBound->initialised);
  EXPECT_FALSE(bound->m_instFlags & INSTANCE_ON_LAYER);
  EXPECT_EQ(bound->layer, -1);
}

TEST_F(LayerLiveTest, ParticleAndSequenceElementsGetTheirPartsOnceAndGiveThemBack) {
  CLayer* layer = Layer_Create(&room, 0, "Effects");
  auto* particles = Add<CLayerParticleElement>(&room, layer);
  particles->ps = 2;
  auto* none = Add<CLayerParticleElement>(&room, layer);  // no resource: nothing made
  auto* seq = Add<CLayerSequenceElement>(&room, layer);
  seq->seq_id = 3;
  seq->image_speed = 0.5f;
  seq->head_position = 12;

  Layer_InitRoomElements(&room);
  EXPECT_EQ(particles->systemID, 42);
  EXPECT_EQ(none->systemID, -1);
  EXPECT_TRUE(none->initialised);
  EXPECT_EQ(Fake().log, std::vector<std::string>{"create 0"});
  ASSERT_EQ(seq->instance_index, 0);
  const CSequenceInstance* instance = Fake().Instance(0);
  EXPECT_EQ(instance->m_sequenceIndex, 3);
  EXPECT_EQ(instance->m_headPosition, 12.0f);
  EXPECT_EQ(instance->m_speedScale, 0.5f);
  EXPECT_EQ(room.m_SeqElements, std::vector<int32_t>{seq->id});

  Layer_ShutdownRoomElements(&room);
  EXPECT_EQ(Fake().log, (std::vector<std::string>{"create 0", "clean_up 0", "free 0"}));
  EXPECT_TRUE(room.m_SeqElements.empty());
  EXPECT_EQ(seq->instance_index, -1);
  EXPECT_EQ(particles->systemID, 42);  // the system is kept

  // The next room start: the particle system is not made again; the sequence
  // gets a new instance (in the freed slot) and one more create event.
  Layer_InitRoomElements(&room);
  EXPECT_EQ(Fake().particleSystemsMade, 1);
  EXPECT_EQ(Fake().log.size(), 4u);
  EXPECT_EQ(Fake().log.back(), "create 0");
  Layer_ShutdownRoomElements(&room);
  EXPECT_EQ(Fake().log.back(), "free 0");
}

TEST_F(LayerLiveTest, ASequenceInstanceThatCannotBeMadeLeavesTheElementToTryAgain) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  auto* seq = Add<CLayerSequenceElement>(&room, layer);
  Fake().refuseCreate = true;
  CaptureConsoles consoles;
  Layer_InitElement(&room, layer, seq);
  EXPECT_EQ(consoles.text, "Couldn't create new sequence instance for layer element\n");
  EXPECT_FALSE(seq->initialised);
  EXPECT_TRUE(room.m_SeqElements.empty());
  Fake().refuseCreate = false;
  Layer_InitElement(&room, layer, seq);
  EXPECT_TRUE(seq->initialised);
  EXPECT_EQ(Fake().log, std::vector<std::string>{"create 0"});
}

// A create event whose script removes elements and layers while room start
// walks them: every element still in the room is initialised once, and
// nothing that went back to its pool is followed (ASan watches).
TEST_F(LayerLiveTest, ScriptsInCreateEventsMayRemoveWhatTheWalkHoldsNext) {
  CLayer* first = Layer_Create(&room, 0, "First");
  CLayer* second = Layer_Create(&room, 10, "Second");
  CLayer* third = Layer_Create(&room, 20, "Third");
  auto* seqA = Add<CLayerSequenceElement>(&room, first);   // after the sprite below
  auto* victim = Add<CLayerSpriteElement>(&room, first);   // first in the list
  auto* seqB = Add<CLayerSequenceElement>(&room, second);
  auto* survivor = Add<CLayerSpriteElement>(&room, third);
  ASSERT_EQ(first->elements.first, victim);
  const int32_t victimId = victim->id, secondId = second->id, seqBId = seqB->id;
  // The first create event takes the element before it away (already done)
  // and destroys the next layer, with its sequence element.
  Fake().onEvent = [&](CSequenceInstance* instance, int32_t type) {
    if (type != kSequenceEvent_Create || instance->m_index != 0) return;
    Layer_DestroyElement(&room, victimId, false, false);
    Layer_Destroy(&room, secondId);
  };
  Layer_InitRoomElements(&room);
  EXPECT_TRUE(seqA->initialised);
  EXPECT_TRUE(survivor->initialised);
  EXPECT_EQ(Layer_FindElement(&room, seqBId, nullptr), nullptr);
  EXPECT_EQ(Layer_FindByID(&room, secondId), nullptr);
  // seqB never started: only one create event.
  EXPECT_EQ(Fake().log, std::vector<std::string>{"create 0"});
  (void)third;
}

// Room end with a clean-up event that destroys the next sequence element's
// layer: every sequence instance still in the room is cleaned up once.
TEST_F(LayerLiveTest, ScriptsInCleanUpEventsMayRemoveWhatTheWalkHoldsNext) {
  CLayer* first = Layer_Create(&room, 0, "First");
  CLayer* second = Layer_Create(&room, 10, "Second");
  Add<CLayerSequenceElement>(&room, first);
  Add<CLayerSequenceElement>(&room, second);
  Add<CLayerSequenceElement>(&room, second);
  Layer_InitRoomElements(&room);
  ASSERT_EQ(Fake().log, (std::vector<std::string>{"create 0", "create 1", "create 2"}));
  const int32_t secondId = second->id;
  Fake().onEvent = [&](CSequenceInstance* instance, int32_t type) {
    if (type == kSequenceEvent_CleanUp && instance->m_index == 0) Layer_Destroy(&room, secondId);  // shuts both of its elements down first
  };
  Fake().log.clear();
  Layer_ShutdownRoomElements(&room);
  Fake().onEvent = nullptr;
  std::vector<std::string> cleaned;
  for (const std::string& line : Fake().log) {
    if (line.rfind("clean_up", 0) == 0) cleaned.push_back(line);
  }
  std::sort(cleaned.begin(), cleaned.end());
  EXPECT_EQ(cleaned, (std::vector<std::string>{"clean_up 0", "clean_up 1", "clean_up 2"}));
  EXPECT_EQ(Layer_FindByID(&room, secondId), nullptr);
  EXPECT_TRUE(room.m_SeqElements.empty());
}

// Two layers of one room under one id (a damaged data file's): room start
// and room end visit every element once and end.
TEST_F(LayerLiveTest, LayersSharingAnIdAreWalkedOnce) {
  for (int32_t depth : {0, 10}) {
    CLayer* layer = Layer_Take<CLayer>();
    layer->id = 7;
    layer->depth = depth;
    room.m_Layers.Append(layer);
    room.m_LayerLookup.Insert(7, layer);
    Add<CLayerSequenceElement>(&room, layer);
    Add<CLayerSequenceElement>(&room, layer);
  }
  Layer_InitRoomElements(&room);
  EXPECT_EQ(Fake().log, (std::vector<std::string>{"create 0", "create 1", "create 2", "create 3"}));
  Fake().log.clear();
  Layer_ShutdownRoomElements(&room);
  EXPECT_EQ(std::count_if(Fake().log.begin(), Fake().log.end(),
                          [](const std::string& line) { return line.rfind("clean_up", 0) == 0; }),
            4);
  EXPECT_TRUE(room.m_SeqElements.empty());
}

// ---------------------------------------------------------------------------
// The per-frame work

class LayerUpdateTest : public LayerLiveTest {
 protected:
  void SetUp() override {
    LayerLiveTest::SetUp();
    savedFps = FrameTimer::GetFPS();
    FrameTimer::SetFPS(30);
    fourFrames.m_numb = 4;
    fourFrames.m_playbackSpeed = 15;  // frames per second
    fourFrames.m_playbackSpeedType = 0;
    Sprite_SetSlot(0, &fourFrames);
  }
  void TearDown() override {
    Sprite_SetSlot(0, nullptr);
    FrameTimer::SetFPS(savedFps);
    LayerLiveTest::TearDown();
  }
  CSprite fourFrames;
  double savedFps = 30;
};

TEST_F(LayerUpdateTest, BackgroundsAnimateByTheirSpeedTypeAndWrapOnce) {
  struct Case {
    const char* name;
    float speed;
    int32_t speedType;
    std::vector<float> frames;  // after each step
  } cases[] = {
      {"per game frame", 1, 1, {1, 2, 3, 0, 1}},
      {"per game frame, backwards", -1, 1, {3, 2, 1, 0, 3}},
      {"per second at 30 frames per second", 15, 0, {0.5f, 1, 1.5f, 2, 2.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer_ClearRoom(&room);
    room.m_LayerLookup.Init(kRoomIdMapCapacity);
    room.m_ElementLookup.Init(kRoomIdMapCapacity);
    room.m_InstanceElementLookup.Init(kRoomIdMapCapacity);
    CLayer* layer = Layer_Create(&room, 0, "Background");
    layer->hspeed = 2;
    auto* bg = Add<CLayerBackgroundElement>(&room, layer);
    bg->props = NewProps();
    bg->props->sprite_index = 0;
    bg->props->image_speed = c.speed;
    bg->props->speed_type = c.speedType;
    std::vector<float> frames;
    for (size_t k = 0; k < c.frames.size(); ++k) {
      room.UpdateLayers();
      frames.push_back(bg->props->image_index);
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(layer->xoffset, 2.0f * static_cast<float>(c.frames.size()));
  }
}

TEST_F(LayerUpdateTest, SpriteElementsAnimateByTheirSpritesPlaybackSpeed) {
  CLayer* layer = Layer_Create(&room, 0, "Sprites");
  auto* sprite = Add<CLayerSpriteElement>(&room, layer);
  sprite->sprite_index = 0;
  sprite->image_speed = 2;
  auto* missing = Add<CLayerSpriteElement>(&room, layer);
  missing->sprite_index = 9;  // no such sprite: still
  std::vector<float> frames;
  for (int k = 0; k < 5; ++k) {
    room.UpdateLayers();
    frames.push_back(sprite->image_index);
  }
  // 15 frames a second at 30 game frames a second, twice as fast: one a step.
  EXPECT_EQ(frames, (std::vector<float>{1, 2, 3, 0, 1}));
  EXPECT_EQ(missing->image_index, 0.0f);

  fourFrames.m_playbackSpeedType = 1;  // frames per game frame
  fourFrames.m_playbackSpeed = 0.5f;
  sprite->image_index = 0;
  room.UpdateLayers();
  EXPECT_EQ(sprite->image_index, 1.0f);
}

TEST_F(LayerUpdateTest, ADeactivatedFirstInstanceStopsTheWalkButNotTheOffset) {
  CLayer* layer = Layer_Create(&room, 0, "L");
  layer->vspeed = -1;
  auto* sprite = Add<CLayerSpriteElement>(&room, layer);
  sprite->sprite_index = 0;
  CInstance* asleep = Make(0);
  Layer_AddInstance(&room, layer, asleep);  // in front of the sprite
  asleep->m_instFlags |= INSTANCE_DEACTIVATED;
  ASSERT_EQ(layer->elements.first->type, LAYER_ELEMENT_INSTANCE);
  room.UpdateLayers();
  EXPECT_EQ(sprite->image_index, 0.0f);
  EXPECT_EQ(layer->yoffset, -1.0f);
  asleep->m_instFlags &= ~INSTANCE_DEACTIVATED;
  room.UpdateLayers();
  EXPECT_EQ(sprite->image_index, 0.5f);
}

TEST_F(LayerUpdateTest, TilemapFramesAdvanceByTheTilesetsFrameLengthAndWrapAtItsFrameCount) {
  struct Case {
    const char* name;
    uint64_t frameLength;  // microseconds
    int32_t frameCount;
    double fps;
    std::vector<float> frames;  // after each step
  } cases[] = {
      {"4 frames a second at 8 game frames", 250000, 4, 8, {0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 0, 0.5f}},
      {"16 frames a second at 8 game frames, 3 frames", 62500, 3, 8, {2, 1, 0, 2}},
      // 1,000,000 / 300,000 / 10 in double is 0.333..., rounded to a float
      // before it is added.
      {"a step that is not exact", 300000, 2, 10, {1 / 3.0f, 1 / 3.0f + 1 / 3.0f}},
      // Would divide by zero: the frame stays 0, whatever it held.
      {"no frame length", 0, 4, 8, {0, 0}},
      {"no frames", 250000, 0, 8, {0, 0}},
  };
  CBackground tileset;
  Background_SetSlot(3, &tileset);
  CLayer* layer = Layer_Create(&room, 0, "Tiles");
  auto* tilemap = Add<CLayerTilemapElement>(&room, layer);
  auto* orphan = Add<CLayerTilemapElement>(&room, layer);
  orphan->tileset_index = 4;  // no such tileset: never animated
  orphan->frame = 1.5f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tileset.m_frameLength = c.frameLength;
    tileset.m_frameCount = c.frameCount;
    FrameTimer::SetFPS(c.fps);
    tilemap->tileset_index = 3;
    tilemap->frame = c.frameLength == 0 || c.frameCount == 0 ? 2.5f : 0.0f;
    std::vector<float> frames;
    for (size_t k = 0; k < c.frames.size(); ++k) {
      room.UpdateLayers();
      frames.push_back(tilemap->frame);
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(orphan->frame, 1.5f);
  }
  Background_SetSlot(3, nullptr);
}

TEST(LayerSpriteFrames, CountsFramesOfBitmapAndSkeletalSprites) {
  CSprite bitmap;
  bitmap.m_numb = 6;
  CSprite skeleton;
  skeleton.m_type = SPRITE_TYPE_SKELETON;
  Sprite_SetSlot(0, &bitmap);
  Sprite_SetSlot(1, &skeleton);
  EXPECT_EQ(Layer_GetSpriteFrameCount(0), 6);
  EXPECT_EQ(Layer_GetSpriteFrameCount(1), 1);  // no skeleton data
  EXPECT_EQ(Layer_GetSpriteFrameCount(2), 0);
  EXPECT_EQ(Layer_GetSpriteFrameCount(-1), 0);
  Sprite_ClearSlots();
}

}  // namespace layerlive
