// Playing sequences: loop modes, the element update's head movement and
// finishing, the queues of met keyframes, and the delivery of messages,
// moments and the sequences' event methods.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Events.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Frame.h"
#include "sequences/SequenceFixtures.h"

namespace {

using sequencefixtures::SequenceTest;

// ---------------------------------------------------------------------------
// Loop modes

struct WrapCase {
  int32_t loopMode;
  float length, head, direction;
  float wantHead, wantDirection;
  bool wantFinished, wantWrapped;
};

class WrapTest : public SequenceTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(WrapTest, HeadDirectionAndFlags) {
  const WrapCase& c = GetParam();
  CSequence* q = SequenceManager_CreateSequence();
  q->m_loopMode = c.loopMode;
  q->m_length = c.length;
  float head = c.head, direction = c.direction;
  bool finished = true, wrapped = false;  // finished is cleared first
  CSequence::WrapHeadPosition(q, &head, &direction, &finished, &wrapped);
  EXPECT_FLOAT_EQ(head, c.wantHead);
  EXPECT_EQ(direction, c.wantDirection);
  EXPECT_EQ(finished, c.wantFinished);
  EXPECT_EQ(wrapped, c.wantWrapped);
}

INSTANTIATE_TEST_SUITE_P(
    LoopModes, WrapTest,
    ::testing::Values(
        // Play once: on an end, finished only when the direction points out.
        WrapCase{0, 60, 60.5f, 1, 60, 1, true, true}, WrapCase{0, 60, -0.5f, -1, 0, -1, true, true},
        WrapCase{0, 60, 61, -1, 60, -1, false, false}, WrapCase{0, 60, 60, 0, 60, 0, false, false},
        WrapCase{0, 60, 30, 1, 30, 1, false, false},
        // Loop.
        WrapCase{1, 60, 61.5f, 1, 1.5f, 1, false, true}, WrapCase{1, 60, -0.5f, 1, 59.5f, 1, false, true},
        WrapCase{1, 0, 5, 1, 5, 1, false, true},
        // Ping-pong: the direction follows the number of passes.
        WrapCase{2, 60, 61.5f, 1, 58.5f, -1, false, true}, WrapCase{2, 60, 121.5f, 1, 1.5f, 1, false, true},
        WrapCase{2, 60, -0.5f, -1, 0.5f, 1, false, true},
        // Length 0 in ping-pong makes no pass and no division fault.
        WrapCase{2, 0, 3, -1, 3, 1, false, true},
        // Unknown modes leave everything.
        WrapCase{7, 60, 99, 1, 99, 1, false, false}));

TEST_F(SequenceTest, WrapWithoutSequenceChangesNothing) {
  float head = 5, direction = 1;
  bool finished = true, wrapped = false;
  CSequence::WrapHeadPosition(nullptr, &head, &direction, &finished, &wrapped);
  EXPECT_EQ(head, 5);
  EXPECT_TRUE(finished);
}

// ---------------------------------------------------------------------------
// Element updates in a room of their own

// A recording of the calls a test method received.
struct Call {
  TGObjectBase* self;
  std::string message;  // event_data's "message" when a map was held
  int32_t map;
  std::string eventType;
};
std::vector<Call> g_calls;

RValue* RecordCall(CInstance* self, CInstance*, RValue* result, int32_t, RValue**) {
  Call call{reinterpret_cast<TGObjectBase*>(self), "", Event_GetDataMapIndex(), ""};
  if (call.map >= 0) {
    DsMutex_Lock();
    if (CDS_Map* map = DsMap_Get(call.map)) {
      const auto text = [map](const char* name) {
        RValue key;
        key.flags = 0;
        RValue_InitString(&key, name);
        const DsMapEntry* e = map->Find(&key);
        std::string value = e ? RValue_GetCString(&e->m_value) : "";
        RValue_Free(&key);
        return value;
      };
      call.message = text("message");
      call.eventType = text("event_type");
    }
    DsMutex_Unlock();
  }
  g_calls.push_back(call);
  return result;
}

class SequencePlayTest : public sequencefixtures::RoomSequenceTest {
 protected:
  void SetUp() override {
    RoomSequenceTest::SetUp();
    g_calls.clear();
    g_SequenceMessageQueue.count = g_SequenceMomentQueue.count = g_SpriteMessageQueue.count = 0;
  }
  void TearDown() override {
    g_calls.clear();
    RoomSequenceTest::TearDown();
  }

  // A sequence of the length, loop mode and speed (frames per second unless
  // perStep).
  static CSequence* MakeSequence(float length, int32_t loopMode, float speed, bool perStep = false) {
    CSequence* q = SequenceManager_CreateSequence();
    q->m_length = length;
    q->m_loopMode = loopMode;
    q->m_playbackSpeed = speed;
    q->m_playbackSpeedType = perStep ? 1 : 0;
    return q;
  }

  // A keyframe (of no length) of one key of the store's class at `frame`;
  // the key is returned for its fields.
  template <typename K>
  static K* AddKey(CKeyFrameStoreBase* store, float frame) {
    auto* key = new K();
    auto* channels = new ChannelMap(1);
    channels->Insert(0, key);
    EXPECT_TRUE(store->AddKeyframe(frame, 0, false, false, channels));
    return key;
  }
  static void SetTexts(CMessageEventKey* key, std::vector<const char*> texts) {
    key->m_eventCount = static_cast<int32_t>(texts.size());
    key->m_ppEvents = static_cast<char**>(MemoryManager_Alloc(sizeof(char*) * texts.size(), __FILE__, __LINE__, true));
    for (size_t i = 0; i < texts.size(); ++i) key->m_ppEvents[i] = Sequence_CopyText(texts[i]);
  }
  // A method recording its calls, bound to `bound` (or unbound), in the
  // object's property.
  static void SetMethod(TGObjectBase* holder, const char* name, TGObjectBase* bound = nullptr) {
    RValue method;
    method.flags = 0;
    RValue_InitUndefined(&method);
    RValue_InitMethod(&method, RecordCall, bound);
    holder->SetProp(name, &method, 0);
    RValue_Free(&method);
  }

};

TEST_F(SequencePlayTest, PlayOnceHeadMovesByTheRateAndFinishesOnItsEnd) {
  struct Case {
    float speed;
    bool perStep;
    float direction;
    int32_t finishingUpdate;
    float end;
  } cases[] = {
      {30, false, 1, 120, 60},  // 30 frames per second at 60 steps per second: 0.5 a step
      {30, true, 1, 2, 60},     // 30 frames per step
      {30, false, -1, 1, 0},    // backwards from 0: finished at once
  };
  for (const Case& c : cases) {
    CSequence* q = MakeSequence(60, 0, c.speed, c.perStep);
    CLayerSequenceElement* e = Place(q);
    CSequenceInstance* instance = InstanceOf(e);
    instance->m_headDirection = c.direction;
    int32_t finishedAt = 0;
    for (int32_t step = 1; step <= 200 && !finishedAt; ++step) {
      SequenceManager_UpdateElement(e, false);
      if (step == 1 && !c.perStep && c.direction > 0) {
        EXPECT_FLOAT_EQ(instance->m_headPosition, 0.5f);
      }
      if (instance->m_finished) finishedAt = step;
    }
    EXPECT_EQ(finishedAt, c.finishingUpdate) << c.speed << " " << c.perStep << " " << c.direction;
    EXPECT_EQ(instance->m_headPosition, c.end);
    // A finished instance is left alone until a script changes its element.
    instance->m_headPosition = 30;
    SequenceManager_UpdateElement(e, false);
    EXPECT_EQ(instance->m_headPosition, 30);
    EXPECT_TRUE(instance->m_finished);
    // A set head plays on from there.
    e->changed_flags = kSequenceChanged_HeadPosition;
    SequenceManager_UpdateElement(e, false);
    EXPECT_FALSE(instance->m_finished);
    EXPECT_EQ(e->changed_flags, 0u);
  }
}

TEST_F(SequencePlayTest, PausedDrawOnlyAndStillHeadsDoNotMove) {
  CSequence* q = MakeSequence(60, 1, 60);
  CLayerSequenceElement* e = Place(q);
  CSequenceInstance* instance = InstanceOf(e);
  instance->m_headPosition = 10;

  SequenceManager_UpdateElement(e, true);  // draw only, unchanged: nothing
  EXPECT_FALSE(instance->m_setUp);
  instance->m_paused = true;
  SequenceManager_UpdateElement(e, false);  // paused but not set up: once
  EXPECT_TRUE(instance->m_setUp);
  EXPECT_EQ(instance->m_headPosition, 10);
  instance->m_lastHeadPosition = -1;
  SequenceManager_UpdateElement(e, false);  // paused and set up: nothing
  EXPECT_EQ(instance->m_lastHeadPosition, -1);
  e->changed_flags = kSequenceChanged_Position;  // a script moved it: updated, head still
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(instance->m_lastHeadPosition, 10);
  EXPECT_EQ(instance->m_headPosition, 10);

  instance->m_paused = false;
  instance->m_speedScale = 0;
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(instance->m_headPosition, 10);
  instance->m_speedScale = -2;  // backwards at twice the rate
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(instance->m_headPosition, 8);
}

TEST_F(SequencePlayTest, MetMessagesAreQueuedInTheOrderTheHeadMetThem) {
  CSequence* q = MakeSequence(60, 1, 60);  // 1 frame per step
  CKeyFrameStoreBase* store = q->m_pMessageEventKeyframes;
  AddKey<CMessageEventKey>(store, 0);
  AddKey<CMessageEventKey>(store, 30);
  AddKey<CMessageEventKey>(store, 60);
  CLayerSequenceElement* e = Place(q);
  CSequenceInstance* instance = InstanceOf(e);
  instance->m_headPosition = 59.5f;
  SequenceManager_UpdateElement(e, false);  // wraps to 0.5
  EXPECT_FLOAT_EQ(instance->m_headPosition, 0.5f);
  EXPECT_TRUE(instance->m_wrapped);
  ASSERT_EQ(g_SequenceMessageQueue.count, 2);
  EXPECT_EQ(g_SequenceMessageQueue.entries[0].keyframe, store->At(2));
  EXPECT_EQ(g_SequenceMessageQueue.entries[1].keyframe, store->At(0));
  EXPECT_EQ(g_SequenceMessageQueue.entries[0].second, e->id);

  // Paused: evaluated again after a change, but nothing met.
  g_SequenceMessageQueue.count = 0;
  instance->m_paused = true;
  instance->m_headPosition = 29.5f;
  e->changed_flags = kSequenceChanged_Angle;
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(g_SequenceMessageQueue.count, 0);
}

TEST_F(SequencePlayTest, MessagesReachTheSequenceOncePerTextWithAFreshMap) {
  CSequence* q = MakeSequence(60, 1, 60);
  SetTexts(AddKey<CMessageEventKey>(q->m_pMessageEventKeyframes, 1), {"a", "b", "c"});
  AddKey<CMessageEventKey>(q->m_pMessageEventKeyframes, 3);  // no texts: no delivery
  SetMethod(q, "event_broadcast_message", q);  // bound elsewhere: unbound before the call
  CLayerSequenceElement* e = Place(q);
  CSequenceInstance* instance = InstanceOf(e);
  instance->m_headPosition = 0.5f;
  for (int step = 0; step < 3; ++step) SequenceManager_UpdateAll(&m_room);

  ASSERT_EQ(g_calls.size(), 3u);
  const char* want[] = {"a", "b", "c"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_calls[i].self, instance);
    EXPECT_EQ(g_calls[i].message, want[i]);
    EXPECT_GE(g_calls[i].map, 0);
    DsMutex_Lock();
    EXPECT_EQ(DsMap_Get(g_calls[i].map), nullptr) << "freed after its delivery";
    DsMutex_Unlock();
  }
  EXPECT_EQ(g_calls[0].eventType, "sequence event");
  EXPECT_EQ(Event_GetDataMapIndex(), -1);
  // Nothing is kept for the next step.
  EXPECT_EQ(g_SequenceMessageQueue.count, 0);

  // The sprite queue delivers the same way, as sprite events.
  g_calls.clear();
  Sprite_QueueBroadcastMessages(q, 9, 60, 0, 1, 0.5f, 1.5f);
  Sprite_DispatchMessageEvents();
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[2].message, "c");
  EXPECT_EQ(g_calls[2].eventType, "sprite event");
  EXPECT_EQ(Event_GetDataMapIndex(), -1);
}

// A message whose delivery would reach no one (no object has the event, no
// playing sequence of the room holds a method for it) makes no event map:
// 10,000 of them in a step make none. Whoever
// listens gets every message, each with its map.
TEST_F(SequencePlayTest, MessagesNoOneListensToMakeNoEventMap) {
  struct Case {
    const char* what;
    bool method;
    bool paused;
    size_t calls;
  } cases[] = {{"no one listens", false, false, 0}, {"the sequence listens", true, false, 3},
               {"its instance is paused", true, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_calls.clear();
    CSequence* q = MakeSequence(60, 1, 60);
    SetTexts(AddKey<CMessageEventKey>(q->m_pMessageEventKeyframes, 1), {"a", "b", "c"});
    if (c.method) SetMethod(q, "event_broadcast_message", q);
    CLayerSequenceElement* e = Place(q);
    InstanceOf(e)->m_paused = c.paused;
    // Every slot of the map table taken: a map made would add one.
    std::vector<int32_t> fillers;
    for (int32_t made = -1; made != g_DsMapTable.m_count - 1;) fillers.push_back(made = DsMap_Create());
    const int32_t slots = g_DsMapTable.m_count;
    g_SequenceMessageQueue.count = 0;
    for (int32_t i = 0; i < 10000; ++i) g_SequenceMessageQueue.Append(q->m_pMessageEventKeyframes->At(0), e->id);
    g_SequenceMessageQueue.count = c.calls > 0 ? 1 : 10000;
    Sequence_DispatchMessageEvents();
    g_SequenceMessageQueue.count = 0;
    EXPECT_EQ(g_calls.size(), c.calls);
    EXPECT_EQ(g_DsMapTable.m_count, c.calls > 0 ? slots + 1 : slots);
    for (int32_t m : fillers) DsMap_Destroy(m);
    m_room.m_SeqElements.clear();  // the next case's element plays alone
  }
}

TEST_F(SequencePlayTest, MomentsCallTheirKeysMethodOnTheInstance) {
  CSequence* q = MakeSequence(60, 1, 60);
  auto* key = AddKey<CMomentEventKey>(q->m_pMomentKeyframes, 2);
  SetMethod(key, "event");
  AddKey<CMomentEventKey>(q->m_pMomentKeyframes, 4);  // "event" is -1: no call
  CLayerSequenceElement* e = Place(q);
  for (int step = 0; step < 6; ++step) SequenceManager_UpdateAll(&m_room);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].self, InstanceOf(e));
}

TEST_F(SequencePlayTest, EventMethodsByTypeAndPlayingState) {
  CSequence* q = MakeSequence(60, 1, 60);
  SetMethod(q, "event_step");
  SetMethod(q, "event_create", q);
  SetMethod(q, "event_async_system");
  CLayerSequenceElement* playing = Place(q);
  CLayerSequenceElement* paused = Place(q);
  CLayerSequenceElement* finished = Place(q);
  InstanceOf(paused)->m_paused = true;
  InstanceOf(finished)->m_finished = true;

  struct Case {
    int32_t type, subtype;
    size_t calls;
  } cases[] = {{3, 0, 1}, {3, 1, 0}, {3, 3, 0}, {7, 75, 1}, {7, 4, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    g_calls.clear();
    SequenceManager_PerformRoomEvent(&m_room, c.type, c.subtype);
    EXPECT_EQ(g_calls.size(), c.calls) << c.type << "/" << c.subtype;
    if (!g_calls.empty()) {
      EXPECT_EQ(g_calls[0].self, InstanceOf(playing));
    }
  }

  struct InstanceCase {
    int32_t type, subtype;
    size_t calls;
  } instanceCases[] = {{0, 0, 1}, {1, 0, 0}, {3, 0, 1}, {3, 3, 0}, {7, 75, 0}};
  for (const InstanceCase& c : instanceCases) {
    g_calls.clear();
    SequenceManager_PerformInstanceEvent(InstanceOf(paused), c.type, c.subtype);
    EXPECT_EQ(g_calls.size(), c.calls) << c.type << "/" << c.subtype;
    if (!g_calls.empty()) {
      EXPECT_EQ(g_calls[0].self, InstanceOf(paused));
    }
  }
  // A number in the property is no method.
  q->SetPropReal("event_step", 3, 0);
  g_calls.clear();
  SequenceManager_PerformRoomEvent(&m_room, 3, 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(SequencePlayTest, SpriteMessagesQueueWithTheirIdAndClear) {
  CSequence* q = MakeSequence(10, 1, 1, true);
  AddKey<CMessageEventKey>(q->m_pMessageEventKeyframes, 2);
  AddKey<CMessageEventKey>(q->m_pMessageEventKeyframes, 3);
  Sprite_QueueBroadcastMessages(q, 42, 60, 0, 1, 1.5f, 3.5f);
  ASSERT_EQ(g_SpriteMessageQueue.count, 2);
  EXPECT_EQ(g_SpriteMessageQueue.entries[1].second, 42);
  // A negative speed factor runs the other way.
  g_SpriteMessageQueue.count = 0;
  Sprite_QueueBroadcastMessages(q, 7, 60, -1, 1, 3.5f, 1.5f);
  ASSERT_EQ(g_SpriteMessageQueue.count, 2);
  EXPECT_EQ(g_SpriteMessageQueue.entries[0].keyframe, q->m_pMessageEventKeyframes->At(1));
  Sprite_ClearMessageQueue();
  EXPECT_EQ(g_SpriteMessageQueue.count, 0);
}

TEST_F(SequencePlayTest, SpriteElementsFollowTheirSpritesFrameSequence) {
  // Frames 0..3 at one keyframe each; a message at 2; play once.
  CSequence* q = MakeSequence(4, 0, 1, true);
  auto* track = static_cast<CSequenceSpriteFramesTrack*>(SequenceTrack_Create(SEQ_TRACK_SPRITEFRAMES));
  q->PushFrontTrack(track);
  for (int32_t i = 0; i < 4; ++i) AddKey<CSpriteFramesTrackKey>(track->m_pKeyframeStore, i)->m_imageIndex = 10 + i;
  for (int32_t i = 0; i < 4; ++i) track->m_pKeyframeStore->At(i)->m_length = 1;
  AddKey<CMessageEventKey>(q->m_pMessageEventKeyframes, 2);
  CSprite sprite;
  sprite.m_numb = 4;
  sprite.m_playbackSpeed = 1;
  sprite.m_playbackSpeedType = 1;
  sprite.m_pSequence = q;
  Sprite_SetSlot(0, &sprite);
  auto* e = Layer_Take<CLayerSpriteElement>();
  Layer_AddElement(&m_room, m_layer, e, false);
  e->sprite_index = 0;
  std::vector<float> images;
  for (int step = 0; step < 5; ++step) {
    m_room.UpdateLayers();
    images.push_back(e->image_index);
  }
  // The head stops on the end, where the last keyframe still holds it.
  EXPECT_EQ(images, (std::vector<float>{11, 12, 13, 13, 13}));
  EXPECT_EQ(e->headPosition, 4);
  ASSERT_EQ(g_SpriteMessageQueue.count, 1);
  EXPECT_EQ(g_SpriteMessageQueue.entries[0].second, e->id);
  sprite.m_pSequence = nullptr;
  Sprite_SetSlot(0, nullptr);
}

// ---------------------------------------------------------------------------
// Sprite-frames image index

struct FramesKey {
  float frame, length;
  bool stretch;
  int32_t image;  // -1: the keyframe holds no key
};
struct ImageIndexCase {
  std::vector<FramesKey> keys;
  float x, want;
};

TEST_F(SequenceTest, SpriteFramesImageIndexFollowsTheCoveringKeyframe) {
  const std::vector<FramesKey> three = {{0, 1, false, 0}, {1, 1, false, 1}, {2, 1, false, 2}};
  const std::vector<FramesKey> stretched = {{0, 1, false, 0}, {2, 0, true, 5}, {6, 1, false, 20}};
  const ImageIndexCase cases[] = {
      {{}, 0, -1},
      {three, 0.5f, 0.5f},
      {three, 1.25f, 1.25f},
      {three, 2.5f, 2.5f},
      {three, 3, -1},
      {three, -0.5f, -1},
      {stretched, 4, 12.5f},
      {stretched, 6.5f, 20.5f},
      {stretched, 1.5f, -1},
      {{{0, 0, false, 3}}, 0, -1},           // no length, no stretch: covers nothing
      {{{0, 0, true, 3}}, 0.25f, 3.25f},     // a stretched last keyframe runs on
      {{{0, 2, false, -1}, {1, 1, false, 7}}, 0.5f, 7},  // K without key: N's image
      // Two keyframes on one frame: K's own span, no division by zero.
      {{{0, 1, false, 0}, {1, 1, false, 1}, {2, 2, false, 4}, {2, 1, false, 9}}, 2.5f, 4.25f},
  };
  for (const ImageIndexCase& c : cases) {
    auto* track = new CSequenceSpriteFramesTrack();
    GC_AddToRoot(track);
    for (const FramesKey& f : c.keys) {
      auto* channels = new ChannelMap(1);
      if (f.image >= 0) {
        auto* key = new CSpriteFramesTrackKey();
        key->m_imageIndex = f.image;
        channels->Insert(0, key);
      }
      // Equal frames are refused by the store: written straight in.
      if (!track->m_pKeyframeStore->AddKeyframe(f.frame, f.length, f.stretch, false, channels)) {
        CKeyframeBase* frames[4] = {};
        int32_t count = 0;
        for (int32_t i = 0; i < track->m_pKeyframeStore->m_count; ++i) frames[count++] = track->m_pKeyframeStore->At(i);
        CKeyframeBase* extra = Keyframe_Create(SEQ_TRACK_SPRITEFRAMES);
        extra->m_frame = f.frame;
        extra->m_length = f.length;
        extra->AdoptChannels(channels);
        frames[count++] = extra;
        track->m_pKeyframeStore->SetKeyframes(frames, count);
      }
    }
    EXPECT_FLOAT_EQ(track->GetImageIndex(c.x), c.want) << c.keys.size() << " keyframes, x " << c.x;
    GC_RemoveFromRoot(track);
  }
}

// ---------------------------------------------------------------------------
// Keyframes under the head

TEST_F(SequenceTest, KeyframeAtAHeadAndKeyframeLengths) {
  struct Frame {
    float frame, length;
    bool stretch;
  };
  const std::vector<Frame> plain = {{0, 10, false}, {10, 10, false}};
  const std::vector<Frame> stretched = {{10, 0, true}, {20, 0, true}, {30, 0, true}};
  const auto storeOf = [](const std::vector<Frame>& frames) {
    CKeyFrameStoreBase* store = KeyframeStore_Create(SEQ_TRACK_INSTANCE);
    GC_AddToRoot(store);
    for (const Frame& f : frames) store->AddKeyframe(f.frame, f.length, f.stretch, false, new ChannelMap(1));
    return store;
  };
  struct AtCase {
    const std::vector<Frame>* frames;
    float head, length;
    int32_t want;
  } atCases[] = {
      {&plain, 9.5f, 20, 0},  {&plain, 10, 20, 1},    {&plain, 20, 20, 1},     {&plain, 20, 30, -1},
      {&plain, -1, 20, -1},   {&stretched, 25, 60, 1}, {&stretched, 35, 60, 2}, {&stretched, 1000, 60, 2},
      {&stretched, 5, 60, -1},
  };
  for (const AtCase& c : atCases) {
    CKeyFrameStoreBase* store = storeOf(*c.frames);
    EXPECT_EQ(store->FindKeyframeAt(c.head, c.length), c.want) << c.frames->size() << " keyframes, head " << c.head;
    GC_RemoveFromRoot(store);
  }
  EXPECT_EQ(storeOf({})->FindKeyframeAt(0, 10), -1);

  CKeyFrameStoreBase* store = storeOf({{10, 0, true}, {30, 0, true}, {40, 5, false}});
  CKeyFrameStoreBase* last = storeOf({{10, 0, true}});
  EXPECT_EQ(store->GetKeyframeLength(0, 60), 19);
  EXPECT_EQ(store->GetKeyframeLength(2, 60), 5);
  EXPECT_EQ(last->GetKeyframeLength(0, 60), 49);
  EXPECT_EQ(store->GetKeyframeLength(3, 60), 0);
  EXPECT_EQ(store->GetKeyframeLength(-1, 60), 0);
}

}  // namespace
