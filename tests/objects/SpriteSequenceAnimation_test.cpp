// An instance whose sprite has a frame sequence of its own: the sequence's
// head moves instead of image_index, image_index follows the frames track,
// a script's image_index moves the head, met messages queue with the
// instance's id, and a play-once end fires Animation End.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "MemoryManager/MemoryManager.h"

#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Sprite/Sprite_Animation.h"
#include "Sprite/Sprite_Class.h"
#include "Time/Time_Frame.h"
#include "objects/InstanceFixtures.h"

namespace {

class SpriteSequenceTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Sequences_StaticInit();
    ObjectChunkFields f;
    f.add("o_anim").events = {objtest::Ev(kEvent_Other, kOther_AnimationEnd, 1)};
    LoadObjects(f);
    On(1, [this](CInstance*, CInstance*) { ++animationEnds; });
    // Four frames, one per keyframe of length 1; a message at frame 2.
    sequence = SequenceManager_CreateSequence();
    sequence->m_length = 4;
    sequence->m_playbackSpeed = 1;
    sequence->m_playbackSpeedType = 1;
    auto* track = static_cast<CSequenceSpriteFramesTrack*>(SequenceTrack_Create(SEQ_TRACK_SPRITEFRAMES));
    sequence->PushFrontTrack(track);
    for (int32_t i = 0; i < 4; ++i) {
      auto* key = new CSpriteFramesTrackKey();
      key->m_imageIndex = i;
      auto* channels = new ChannelMap(1);
      channels->Insert(0, key);
      track->m_pKeyframeStore->AddKeyframe(static_cast<float>(i), 1, false, false, channels);
    }
    auto* message = new CMessageEventKey();
    auto* channels = new ChannelMap(1);
    channels->Insert(0, message);
    sequence->m_pMessageEventKeyframes->AddKeyframe(2, 0, false, false, channels);
    sprite.m_numb = 4;
    sprite.m_pSequence = sequence;
    Sprite_SetSlot(0, &sprite);
    savedSpeed = g_RunFrameState.gameSpeed;
    g_RunFrameState.gameSpeed = 60;
    g_SpriteMessageQueue.count = 0;
  }
  void TearDown() override {
    sprite.m_pSequence = nullptr;
    g_SpriteMessageQueue.count = 0;
    g_RunFrameState.gameSpeed = savedSpeed;
    Sequence_FreeTables();
    InstanceTest::TearDown();
  }

  CSprite sprite;
  CSequence* sequence = nullptr;
  int32_t animationEnds = 0;
  int32_t savedSpeed = 60;
};

TEST_F(SpriteSequenceTest, HeadDrivesTheImageAndMessagesAndEnds) {
  for (int32_t loopMode : {1, 0}) {
    sequence->m_loopMode = loopMode;
    animationEnds = 0;
    g_SpriteMessageQueue.count = 0;
    CInstance* instance = Make(0);
    instance->sprite_index = 0;
    instance->image_speed = 0.5f;
    std::vector<float> images;
    for (int step = 0; step < 10; ++step) {
      Instance_AnimateSprite(instance);
      images.push_back(instance->image_index);
    }
    if (loopMode == 1) {
      EXPECT_EQ(images, (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 0, 0.5f, 1}));
      EXPECT_EQ(animationEnds, 0);
    } else {
      // The head stops on the end; the frames track covers nothing there,
      // so the last image stays.
      EXPECT_EQ(images, (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 3.5f, 3.5f, 3.5f}));
      EXPECT_EQ(animationEnds, 3);
    }
    ASSERT_GE(g_SpriteMessageQueue.count, 1);
    EXPECT_EQ(g_SpriteMessageQueue.entries[0].second, instance->id);
    EXPECT_EQ(g_SpriteMessageQueue.entries[0].keyframe, sequence->m_pMessageEventKeyframes->At(0));
  }
}

TEST_F(SpriteSequenceTest, AScriptsImageIndexMovesTheHead) {
  sequence->m_loopMode = 1;
  CInstance* instance = Make(0);
  instance->sprite_index = 0;
  instance->image_speed = 0.5f;
  Instance_AnimateSprite(instance);
  instance->image_index = 2.25f;  // as a script sets it
  Instance_AnimateSprite(instance);
  EXPECT_FLOAT_EQ(instance->m_sequenceHeadPosition, 2.75f);
  EXPECT_FLOAT_EQ(instance->image_index, 2.75f);
}

// An index or speed that names no ordinary frame (not a number, infinite,
// past every integer) from a script, in each loop mode: the head and the
// index stay within the sequence's four frames, a non-finite one going back
// to the start.
TEST_F(SpriteSequenceTest, AnIndexOrSpeedThatNamesNoFrameKeepsTheHeadOnTheSequence) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float hostile[] = {nan, inf, -inf, 3e9f, -3e9f, 3e38f, -3e38f};
  for (int32_t loopMode : {0, 1, 2}) {
    sequence->m_loopMode = loopMode;
    for (float value : hostile) {
      for (bool asSpeed : {false, true}) {
        SCOPED_TRACE(testing::Message() << "loop mode " << loopMode << (asSpeed ? ", speed " : ", index ") << value);
        CInstance* instance = Make(0);
        instance->sprite_index = 0;
        instance->image_speed = 0.5f;
        Instance_AnimateSprite(instance);
        (asSpeed ? instance->image_speed : instance->image_index) = value;
        for (int step = 0; step < 3; ++step) {
          Instance_AnimateSprite(instance);
          ASSERT_TRUE(instance->m_sequenceHeadPosition >= 0 && instance->m_sequenceHeadPosition <= 4)
              << instance->m_sequenceHeadPosition;
          ASSERT_TRUE(instance->image_index >= 0 && instance->image_index < 4) << instance->image_index;
        }
        g_SpriteMessageQueue.count = 0;
      }
    }
  }
}

// A game instance a sequence instance drives leaves the sequence when the
// instance pauses or a play-once sequence ends, and is bound again on demand.
TEST_F(SpriteSequenceTest, DrivenInstancesLeaveOnPauseAndAtTheEnd) {
  CInstance* driven = Make(0);
  CSequenceInstance* playing = SequenceManager_CreateInstance();
  playing->m_sequenceIndex = sequence->m_index;
  SequencePath path;
  path.count = 1;
  path.items = static_cast<void**>(MemoryManager_Alloc(sizeof(void*), __FILE__, __LINE__, true));
  path.items[0] = sequence;
  SequenceInstanceRecord record;
  record.instanceId = driven->id;
  playing->m_instanceTable.InsertPath(&path, record);
  const auto bound = [&] {
    return (driven->m_instFlags & INSTANCE_IN_SEQUENCE) != 0 && driven->m_pSequenceInstance == playing;
  };

  playing->BindTrackInstances(true);
  EXPECT_TRUE(bound());
  CSequenceInstance_Pause(playing);
  EXPECT_TRUE(playing->m_paused);
  EXPECT_FALSE(bound());
  CSequenceInstance_Play(playing);
  EXPECT_FALSE(playing->m_paused);
  EXPECT_FALSE(bound()) << "bound again by its track's evaluation, not by play";

  // Play once, 4 frames at 1 a step: the update reaching the end releases it.
  playing->BindTrackInstances(true);
  sequence->m_loopMode = 0;
  CLayerSequenceElement element;
  element.instance_index = playing->m_index;
  for (int step = 0; step < 3; ++step) SequenceManager_UpdateElement(&element, false);
  EXPECT_TRUE(bound());
  SequenceManager_UpdateElement(&element, false);
  EXPECT_TRUE(playing->m_finished);
  EXPECT_FALSE(bound());
}

}  // namespace
