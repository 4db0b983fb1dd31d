// Track evaluation over whole sequences: the node tree, refills and the
// parent combination, nested sequences (also ones that hold themselves),
// text switches, and audio tracks over a recording play handler.
#include <cmath>
#include <string>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Particle/Particle_Main.h"
#include "Particle/Particle_Structs.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Tables.h"
#include "Sound/Sound_BusStructs.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_Main.h"
#include "Sound/Sound_System.h"
#include "Time/Time_Frame.h"
#include "sequences/SequenceFixtures.h"
#include "support/CaptureConsoles.h"

namespace sequence_walk_test {
namespace {

class WalkTest : public sequencefixtures::RoomSequenceTest {
 protected:
  static CSequence* MakeSequence(float length, int32_t loopMode = 1, float speed = 30) {
    CSequence* q = SequenceManager_CreateSequence();
    q->m_length = length;
    q->m_loopMode = loopMode;
    q->m_playbackSpeed = speed;
    return q;
  }
  // Tracks in list order at the top of the sequence, or below a track.
  static void Top(CSequence* q, const std::vector<CSequenceBaseTrack*>& tracks) {
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) q->PushFrontTrack(*it);
  }
  static CSequenceBaseTrack* Under(CSequenceBaseTrack* parent, const std::vector<CSequenceBaseTrack*>& subs) {
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) parent->PushFrontSubTrack(*it);
    return parent;
  }
  // A real parameter track of one keyframe (from 0, 1000 frames) with one
  // value per channel.
  static CSequenceRealTrack* Param(int32_t id, const std::vector<float>& values) {
    auto* t = new CSequenceRealTrack();
    t->m_subType = id;
    auto* map = new ChannelMap(1);
    for (size_t c = 0; c < values.size(); ++c) {
      auto* key = new CRealTrackKey();
      key->m_channel = int32_t(c);
      key->m_value = values[c];
      map->Insert(int32_t(c), key);
    }
    t->m_pKeyframeStore->AddKeyframe(0, 1000, false, false, map);
    return t;
  }
  template <typename K>
  static K* AddKey(CKeyFrameStoreBase* store, float frame, float length, bool stretch = false) {
    auto* key = new K();
    auto* channels = new ChannelMap(1);
    channels->Insert(0, key);
    EXPECT_TRUE(store->AddKeyframe(frame, length, stretch, false, channels));
    return key;
  }
  static CSequenceSequenceTrack* Nest(CSequence* nested, float frame, float length, bool stretch = false) {
    auto* t = new CSequenceSequenceTrack();
    AddKey<CSequenceTrackKey>(t->m_pKeyframeStore, frame, length, stretch)->m_sequenceIndex = nested->m_index;
    return t;
  }

  static std::vector<TrackEvalNode*> Nodes(TrackEvalNode* first) {
    std::vector<TrackEvalNode*> nodes;
    for (TrackEvalNode* n = first; n; n = n->m_pNext) nodes.push_back(n);
    return nodes;
  }
};

// ---------------------------------------------------------------------------
// The node tree

TEST_F(WalkTest, NodesMirrorTheEvaluatedTracks) {
  CSequence* q = MakeSequence(60);
  auto* a = new CSequenceGraphicTrack();
  Under(a, {Param(SEQ_PARAM_POSITION, {3, 4})});
  auto* c = new CSequenceInstanceTrack();
  auto* b = Under(new CSequenceGroupTrack(), {c});
  auto* disabled = Under(new CSequenceGroupTrack(), {new CSequenceGroupTrack()});
  disabled->SetTag(new TagDisable());
  auto* invisible = new CSequenceGroupTrack();
  invisible->SetTag(new TagInvisible());
  Top(q, {a, b, disabled, invisible});
  CLayerSequenceElement* e = Place(q);
  SequenceManager_UpdateElement(e, false);

  CSequenceInstance* inst = InstanceOf(e);
  const std::vector<TrackEvalNode*> top = Nodes(inst->m_pActiveTracks);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0]->m_pTrack, a);
  EXPECT_EQ(top[1]->m_pTrack, b);
  EXPECT_EQ(top[2]->m_pTrack, invisible);
  EXPECT_EQ(top[0]->m_pActiveTracks, nullptr);  // parameter tracks get no node
  EXPECT_EQ(top[0]->m_values.posx, 3);
  EXPECT_EQ(top[0]->m_values.posy, 4);
  EXPECT_EQ(top[0]->m_values.matrix[12], 3);
  ASSERT_EQ(Nodes(top[1]->m_pActiveTracks).size(), 1u);
  EXPECT_EQ(top[1]->m_pActiveTracks->m_pTrack, c);
  EXPECT_EQ(top[1]->m_pActiveTracks->m_pParent, top[1]);
  EXPECT_EQ(top[1]->m_pActiveTracks->m_values.instanceID, -4);
  EXPECT_EQ(g_SequenceTrackPath.count, 0);

  // Disabling the first track reuses the nodes in order.
  a->SetTag(new TagDisable());
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(inst->m_pActiveTracks, top[0]);
  EXPECT_EQ(top[0]->m_pTrack, b);
  EXPECT_EQ(top[1]->m_pTrack, invisible);
}

// The deepest tree the script writes and the data file allow: a node for
// every level, the bottom one the graphic track's.
TEST_F(WalkTest, ATreeAsDeepAsAllowedGetsANodePerLevel) {
  CSequence* q = MakeSequence(60);
  auto* leaf = new CSequenceGraphicTrack();
  CSequenceBaseTrack* top = leaf;
  for (int32_t level = 0; level < kSequenceMaxTrackDepth; ++level) top = Under(new CSequenceGroupTrack(), {top});
  Top(q, {top});
  CLayerSequenceElement* e = Place(q);
  SequenceManager_UpdateElement(e, false);
  int32_t levels = 0;
  const TrackEvalNode* last = nullptr;
  for (const TrackEvalNode* n = InstanceOf(e)->m_pActiveTracks; n; n = n->m_pActiveTracks) {
    ++levels;
    last = n;
  }
  EXPECT_EQ(levels, kSequenceMaxTrackDepth + 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->m_pTrack, leaf);
  EXPECT_EQ(g_SequenceTrackPath.count, 0);
}

// A chain of sequences each nesting the next, as a script can make with no
// bound on its length, is walked only as far as the path's bound: the walk
// neither runs out of stack nor leaves entries on the path.
TEST_F(WalkTest, AChainOfNestedSequencesStopsAtThePathsBound) {
  constexpr int32_t kChain = 40000;
  CSequence* inner = MakeSequence(60);
  Top(inner, {new CSequenceGraphicTrack()});
  for (int32_t i = 0; i < kChain; ++i) {
    CSequence* outer = MakeSequence(60);
    Top(outer, {Nest(inner, 0, 60)});
    inner = outer;
  }
  CLayerSequenceElement* e = Place(inner);
  SequenceManager_UpdateElement(e, false);
  SequenceManager_UpdateElement(e, true);
  EXPECT_NE(InstanceOf(e)->m_pActiveTracks, nullptr);
  EXPECT_EQ(g_SequenceTrackPath.count, 0);
}

TEST_F(WalkTest, ChildrenCombineWithTheirParent) {
  struct Case {
    const char* name;
    int32_t traits;
    float wantX, wantY;
  };
  const Case cases[] = {
      // The child is moved back by the parent's origin...
      {"parent origin applied", 0, 4 + 1, 4 + 2},
      // ...unless the parent track's trait says otherwise.
      {"trait bit 0 set", 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSequence* q = MakeSequence(60);
    auto* child = Under(new CSequenceGroupTrack(),
                        {Param(SEQ_PARAM_POSITION, {1, 2}), Param(SEQ_PARAM_GAIN, {0.5f}), Param(SEQ_PARAM_IMAGE_INDEX, {3})});
    auto* parent = Under(new CSequenceGroupTrack(), {Param(SEQ_PARAM_ORIGIN, {4, 4}), Param(SEQ_PARAM_GAIN, {0.5f}),
                                                     Param(SEQ_PARAM_PITCH, {2}), Param(SEQ_PARAM_IMAGE_INDEX, {2}), child});
    parent->m_traits = c.traits;
    Top(q, {parent});
    CLayerSequenceElement* e = Place(q);
    SequenceManager_UpdateElement(e, false);
    TrackEvalNode* p = InstanceOf(e)->m_pActiveTracks;
    ASSERT_NE(p, nullptr);
    TrackEvalNode* n = p->m_pActiveTracks;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->m_values.matrix[12], c.wantX);
    EXPECT_EQ(n->m_values.matrix[13], c.wantY);
    EXPECT_EQ(p->m_values.matrix[12], -4);  // the parent's origin goes to 0
    EXPECT_EQ(n->m_values.gain, 0.25f);     // both: multiplied
    EXPECT_EQ(n->m_values.pitch, 2);        // only the parent: copied
    EXPECT_EQ(n->m_values.imageindex, 5);   // added
    EXPECT_TRUE(n->m_values.Has(SEQ_PARAM_PITCH));
  }
}

TEST_F(WalkTest, NodesRefillOnlyWhenTheHeadMoves) {
  CSequence* q = MakeSequence(60);
  auto* g = Under(new CSequenceGroupTrack(), {Param(SEQ_PARAM_GAIN, {0.5f}), new CSequenceGroupTrack()});
  Top(q, {g});
  CLayerSequenceElement* e = Place(q);
  CSequenceInstance* inst = InstanceOf(e);
  SequenceManager_UpdateElement(e, false);
  TrackEvalNode* node = inst->m_pActiveTracks;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_values.fillTime, 0.5f);

  // Written values last while the head stands (paused, updated by a change).
  inst->m_paused = true;
  node->m_values.gain = 3;
  node->m_values.pitch = 4;
  node->m_pActiveTracks->m_values.falloff = 9;
  e->changed_flags = kSequenceChanged_Position;
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(node->m_values.gain, 3);
  EXPECT_EQ(node->m_pActiveTracks->m_values.falloff, 9);

  // Once the head moves the channel refills gain; pitch has no channel and
  // keeps the written number without its presence bit.
  node->m_values.SetPresent(SEQ_PARAM_PITCH);
  inst->m_paused = false;
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(node->m_values.gain, 0.5f);
  EXPECT_EQ(node->m_values.pitch, 4);
  EXPECT_FALSE(node->m_values.Has(SEQ_PARAM_PITCH));
}

// ---------------------------------------------------------------------------
// Nested sequences

TEST_F(WalkTest, NestedSequenceTime) {
  struct Case {
    float head;
    float wantNested;
  };
  // A stretched last key at 20 in a sequence of 100; the nested sequence
  // (60 frames, played once) runs from the key's start and holds its end.
  const Case cases[] = {{50, 30}, {95, 60}, {10, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    CSequence* nested = MakeSequence(60, 0);
    Top(nested, {new CSequenceGroupTrack()});
    CSequence* q = MakeSequence(100, 0);
    Top(q, {Nest(nested, 20, 1, true)});
    CLayerSequenceElement* e = Place(q);
    CSequenceInstance* inst = InstanceOf(e);
    inst->m_headPosition = c.head;
    inst->m_paused = true;
    e->changed_flags = kSequenceChanged_HeadPosition;
    SequenceManager_UpdateElement(e, false);
    TrackEvalNode* node = inst->m_pActiveTracks;
    ASSERT_NE(node, nullptr);
    if (c.wantNested < 0) {
      EXPECT_EQ(node->m_values.sequenceID, -1);
      EXPECT_EQ(node->m_pActiveTracks, nullptr);
      continue;
    }
    EXPECT_EQ(node->m_values.sequenceID, nested->m_index);
    EXPECT_EQ(node->m_values.sequence, nested);
    ASSERT_NE(node->m_pActiveTracks, nullptr);
    EXPECT_EQ(node->m_pActiveTracks->m_values.fillTime, c.wantNested);
  }
}

TEST_F(WalkTest, SequencesThatHoldThemselvesAreNotEnteredAgain) {
  // A holds itself; B and C hold each other.
  CSequence* a = MakeSequence(60);
  Top(a, {Nest(a, 0, 60)});
  CSequence* b = MakeSequence(60);
  CSequence* c = MakeSequence(60);
  Top(b, {Nest(c, 0, 60)});
  Top(c, {Nest(b, 0, 60)});
  CLayerSequenceElement* ea = Place(a);
  CLayerSequenceElement* eb = Place(b);
  for (int32_t step = 0; step < 3; ++step) {
    SequenceManager_UpdateElement(ea, false);
    SequenceManager_UpdateElement(eb, false);
  }
  EXPECT_EQ(g_SequenceTrackPath.count, 0);
  TrackEvalNode* na = InstanceOf(ea)->m_pActiveTracks;
  ASSERT_NE(na, nullptr);
  EXPECT_EQ(na->m_values.sequenceID, -1);
  EXPECT_EQ(na->m_pActiveTracks, nullptr);
  TrackEvalNode* nb = InstanceOf(eb)->m_pActiveTracks;
  ASSERT_NE(nb, nullptr);
  EXPECT_EQ(nb->m_values.sequence, c);
  ASSERT_NE(nb->m_pActiveTracks, nullptr);  // C's track node, which does not enter B
  EXPECT_EQ(nb->m_pActiveTracks->m_values.sequenceID, -1);
}

// ---------------------------------------------------------------------------
// Graphic tracks

TEST_F(WalkTest, GraphicKeysShowTheirSpriteAndQueueItsMessages) {
  // Sprite 0: origin (16, 16). Sprite 1: four frames and a sequence of its
  // own (one frame a step, looping) with a message at frame 2.
  SpriteChunkFields sprites;
  SpriteEntryFields& plain = sprites.add("spr_plain");
  plain.xOrigin = plain.yOrigin = 16;
  plain.frames = {std::nullopt};
  SpriteEntryFields& framed = sprites.add("spr_framed");
  framed.frames = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  SequenceRecordFields own;
  own.loopMode = 1;
  own.length = 4;
  own.playbackSpeed = 1;
  own.playbackSpeedType = 1;
  own.messages = {{2, 0, 0, 0, {SequenceChannelFields::Messages(0, {"ping"})}}};
  SequenceTrackFields& frames = own.addTrack("GMSpriteFramesTrack", "frames");
  for (int32_t i = 0; i < 4; ++i)
    frames.keyframes.push_back({float(i), 1, 0, 0, {SequenceChannelFields::Words(0, {SequenceWord::I(i)})}});
  framed.sequenceRecord = own;
  ASSERT_EQ(Load(Build(nullptr, nullptr, &sprites)), "");

  // One frame a step: the plain sprite's key, then the framed one's from 10.
  CSequence* q = MakeSequence(60, 1, 60);
  auto* graphic = new CSequenceGraphicTrack();
  AddKey<CGraphicTrackKey>(graphic->m_pKeyframeStore, 0, 10)->m_spriteIndex = 0;
  AddKey<CGraphicTrackKey>(graphic->m_pKeyframeStore, 10, 10)->m_spriteIndex = 1;
  Top(q, {Under(graphic, {Param(SEQ_PARAM_ORIGIN, {1, 2})})});
  CLayerSequenceElement* e = Place(q);
  CSequenceInstance* inst = InstanceOf(e);
  SequenceManager_UpdateElement(e, false);
  TrackEvalNode* node = inst->m_pActiveTracks;
  EXPECT_EQ(node->m_values.spriteIndex, 0);
  EXPECT_EQ(node->m_values.xorigin, 17);  // the origin channel plus the sprite's
  EXPECT_EQ(node->m_values.yorigin, 18);
  EXPECT_EQ(node->m_values.matrix[12], -17);

  g_SpriteMessageQueue.count = 0;
  inst->m_headPosition = 10;
  for (int32_t step = 0; step < 3; ++step) SequenceManager_UpdateElement(e, false);  // 11, 12, 13
  EXPECT_EQ(node->m_values.spriteIndex, 1);
  ASSERT_EQ(g_SpriteMessageQueue.count, 1);
  EXPECT_EQ(g_SpriteMessageQueue.entries[0].second, e->id);

  // An image index given by a channel stops the sprite's messages.
  g_SpriteMessageQueue.count = 0;
  graphic->PushFrontSubTrack(Param(SEQ_PARAM_IMAGE_INDEX, {0}));
  inst->m_headPosition = 10;
  for (int32_t step = 0; step < 3; ++step) SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(g_SpriteMessageQueue.count, 0);
}

// ---------------------------------------------------------------------------
// Particle tracks

TEST_F(WalkTest, ParticleTracksPlaceTheirSystemWhichGoesWithTheInstance) {
  Particle_Reset();
  CSequence* q = MakeSequence(60);
  auto* track = new CSequenceParticleTrack();
  AddKey<CParticleTrackKey>(track->m_pKeyframeStore, 0, 60);
  Top(q, {Under(track, {Param(SEQ_PARAM_POSITION, {5, 6})})});
  CLayerSequenceElement* e = Place(q);
  e->x = 100;
  CSequenceInstance* inst = InstanceOf(e);
  const int32_t system = ParticleSystem_CreateOnLayer(m_layer->id, false);
  ASSERT_GE(system, 0);
  inst->m_particleTable.Insert(track->m_trackId, system);
  SequenceManager_UpdateElement(e, false);
  const ParticleSystem* s = ParticleSystem_Get(system);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->matrix[12], 105);
  EXPECT_EQ(s->matrix[13], 6);
  SequenceManager_DestroyInstance(inst);
  e->instance_index = -1;
  EXPECT_FALSE(ParticleSystem_Exists(system));
  Particle_Reset();
}

// ---------------------------------------------------------------------------
// Text tracks

TEST_F(WalkTest, TextSwitchesFollowTheKeyUnderTheHead) {
  CSequence* q = MakeSequence(60);
  auto* text = new CSequenceTextTrack();
  AddKey<CTextTrackKey>(text->m_pKeyframeStore, 0, 60);
  auto* glowColour = new CSequenceColorTrack();
  glowColour->m_subType = SEQ_PARAM_GLOW_COLOUR;
  auto* map = new ChannelMap(1);
  map->Insert(0, new CColorTrackKey());
  glowColour->m_pKeyframeStore->AddKeyframe(0, 60, false, false, map);
  Top(q, {Under(text, {glowColour, Param(SEQ_PARAM_OUTLINE_DIST, {2})})});
  CLayerSequenceElement* e = Place(q);
  SequenceManager_UpdateElement(e, false);
  const TextEffectValues* fx = InstanceOf(e)->m_pActiveTracks->m_values.textEffects.get();
  EXPECT_TRUE(fx->effectsEnabled);
  EXPECT_TRUE(fx->outlineEnabled);
  EXPECT_FALSE(fx->glowEnabled);
}

// ---------------------------------------------------------------------------
// Delivery while methods change the sequence

int g_moments = 0;
CSequence* g_emptied = nullptr;

// Takes every moment keyframe out of the sequence and collects: the entries
// still queued must stay readable.
RValue* EmptyAndCollect(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  ++g_moments;
  if (g_emptied) {
    g_emptied->m_pMomentKeyframes->SetKeyframes(nullptr, 0);
    g_emptied = nullptr;
    GC_CollectAll();
  }
  return result;
}

TEST_F(WalkTest, QueuedKeyframesOutliveAMethodThatDropsThem) {
  CSequence* q = MakeSequence(60, 1, 60 * 4);  // 4 frames a step
  for (float frame : {1.0f, 2.0f, 3.0f}) {
    CMomentEventKey* key = AddKey<CMomentEventKey>(q->m_pMomentKeyframes, frame, 0);
    RValue method;
    method.flags = 0;
    RValue_InitUndefined(&method);
    RValue_InitMethod(&method, EmptyAndCollect, nullptr);
    key->SetProp("event", &method, 0);
    RValue_Free(&method);
  }
  Place(q);
  g_moments = 0;
  g_emptied = q;
  SequenceManager_UpdateAll(&m_room);
  // All three were met in the step and are delivered although the first
  // took them out of the sequence.
  EXPECT_EQ(g_moments, 3);
  EXPECT_EQ(q->m_pMomentKeyframes->m_count, 0);
}

// ---------------------------------------------------------------------------
// Audio tracks

struct Played {
  int32_t sound;
  int32_t emitter;
  bool loop;
  double offset;
};
std::vector<Played> g_played;
int32_t g_nextVoice = 0;

int32_t RecordPlay(const AudioPlayParams& p) {
  g_played.push_back({p.sound, p.emitter, p.loop, p.offset});
  return g_nextVoice++;
}

class AudioWalkTest : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    m_savedNoAudio = g_NoAudio;
    g_NoAudio = false;
    Audio_InitInterface();
    ASSERT_TRUE(Audio_IsInitialised());
    g_played.clear();
    g_nextVoice = 500000;
    Audio_SetPlayHandler(RecordPlay);
  }
  void TearDown() override {
    Audio_SetPlayHandler(nullptr);
    WalkTest::TearDown();  // the instances free their emitters first
    Audio_Shutdown();
    g_NoAudio = m_savedNoAudio;
  }
  bool m_savedNoAudio = false;
};

TEST_F(AudioWalkTest, KeySoundsFollowTheHead) {
  // 30 frames a second at 60 steps: 0.5 a step. Keys at 1 (looped) and 5.
  CSequence* q = MakeSequence(10, 0);
  auto* track = new CSequenceAudioTrack();
  auto* first = AddKey<CAudioTrackKey>(track->m_pKeyframeStore, 1, 4);
  first->m_soundIndex = 7;
  auto* second = AddKey<CAudioTrackKey>(track->m_pKeyframeStore, 5, 4);
  second->m_soundIndex = 8;
  second->m_playbackMode = 1;
  Top(q, {track});
  CLayerSequenceElement* e = Place(q);
  CSequenceInstance* inst = InstanceOf(e);
  inst->m_headPosition = 1;
  SequenceManager_UpdateElement(e, false);  // head 1.5
  ASSERT_EQ(g_played.size(), 1u);
  EXPECT_EQ(g_played[0].sound, 7);
  EXPECT_TRUE(g_played[0].loop);
  EXPECT_NEAR(g_played[0].offset, 0.5 / 30, 1e-7);  // 0.5 frames at 30 frames a second
  TrackEvalNode* node = inst->m_pActiveTracks;
  EXPECT_EQ(node->m_values.soundIndex, 500000);
  EXPECT_EQ(node->m_values.emitterIndex, g_played[0].emitter);
  EXPECT_TRUE(Audio_EmitterExists(g_played[0].emitter));

  SequenceManager_UpdateElement(e, false);  // head 2: plays on
  EXPECT_EQ(g_played.size(), 1u);

  // The head stands (paused, changed by a script): stopped and started again
  // at the same offset.
  inst->m_speedScale = 0;
  SequenceManager_UpdateElement(e, false);
  ASSERT_EQ(g_played.size(), 2u);
  EXPECT_EQ(g_played[1].sound, 7);
  EXPECT_DOUBLE_EQ(g_played[1].offset, 1.0);  // a rate of 0: the offset in frames
  inst->m_speedScale = 1;

  // Into the second key: the first stops, the second starts once.
  inst->m_headPosition = 4.75f;
  SequenceManager_UpdateElement(e, false);  // 5.25
  ASSERT_EQ(g_played.size(), 3u);
  EXPECT_EQ(g_played[2].sound, 8);
  EXPECT_FALSE(g_played[2].loop);
  EXPECT_NE(g_played[2].emitter, g_played[0].emitter);
  int32_t playing = 0;
  for (auto& entry : inst->m_audioTable) {
    if (entry.value.soundHandle == -1) continue;
    ++playing;
    EXPECT_EQ(entry.value.emitter, g_played[2].emitter);  // the first key's voice stopped
  }
  EXPECT_EQ(playing, 1);

  // Backwards into the first key: the second stops, the first starts from
  // the far end of its key (length - 1 + start - head frames).
  inst->m_headDirection = -1;
  inst->m_headPosition = 2.5f;
  SequenceManager_UpdateElement(e, false);  // 2
  ASSERT_EQ(g_played.size(), 4u);
  EXPECT_EQ(g_played[3].sound, 7);
  EXPECT_NEAR(g_played[3].offset, 2 / 30.0, 1e-7);

  // Paused: every sound of the track stops, the node reports none.
  inst->m_paused = true;
  e->changed_flags = kSequenceChanged_Position;
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(inst->m_pActiveTracks->m_values.soundIndex, -1);
  for (auto& entry : inst->m_audioTable) EXPECT_EQ(entry.value.soundHandle, -1);
}

TEST_F(AudioWalkTest, EachPathHasItsOwnVoice) {
  // One sound key in a sequence placed twice by two sequence tracks.
  CSequence* inner = MakeSequence(60);
  auto* track = new CSequenceAudioTrack();
  AddKey<CAudioTrackKey>(track->m_pKeyframeStore, 0, 60)->m_soundIndex = 3;
  Top(inner, {track});
  CSequence* q = MakeSequence(60);
  Top(q, {Nest(inner, 0, 60), Nest(inner, 0, 60)});
  CLayerSequenceElement* e = Place(q);
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(InstanceOf(e)->m_audioTable.Count(), 2);
  ASSERT_EQ(g_played.size(), 2u);
  EXPECT_NE(g_played[0].emitter, g_played[1].emitter);
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(g_played.size(), 2u);  // both play on
}

int64_t CountNodes(const TrackEvalNode* n) {
  int64_t count = 0;
  for (; n; n = n->m_pNext) count += 1 + CountNodes(n->m_pActiveTracks);
  return count;
}

int32_t Occurrences(const std::string& text, const char* what) {
  int32_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Sequences that share their sub-sequences (each holding the next twice, not
// a loop) reach twice as many paths a level. A nesting whose paths fit the
// walk's bound gets every node, emitter and sound it always had; a deeper
// one is walked, each step and in the set-up, only up to the bound, told
// once.
TEST_F(AudioWalkTest, SequencesThatShareSubSequencesAreWalkedUpToTheBound) {
  struct Case {
    int32_t depth;
    int64_t nodes;  // 2^(d+1) - 2 sequence tracks, 2^d sound tracks
    int32_t sounds;
    bool cut;
  } cases[] = {
      {1, 4, 2, false},
      {4, 46, 16, false},
      {12, 12286, 4096, false},
      {13, kSequenceMaxTracksPerWalk, -1, true},
      {18, kSequenceMaxTracksPerWalk, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    g_played.clear();
    CSequence* inner = MakeSequence(60);
    auto* track = new CSequenceAudioTrack();
    AddKey<CAudioTrackKey>(track->m_pKeyframeStore, 0, 60)->m_soundIndex = 3;
    Top(inner, {track});
    for (int32_t level = 0; level < c.depth; ++level) {
      CSequence* outer = MakeSequence(60);
      Top(outer, {Nest(inner, 0, 60), Nest(inner, 0, 60)});
      inner = outer;
    }
    CLayerSequenceElement* e = Place(inner);
    CaptureConsoles capture;
    for (int32_t step = 0; step < 3; ++step) {
      SequenceManager_UpdateElement(e, false);
      EXPECT_EQ(CountNodes(InstanceOf(e)->m_pActiveTracks), c.nodes) << step;
      EXPECT_EQ(g_SequenceTrackPath.count, 0);
    }
    // The set-up walk takes tracks of every kind, parameter tracks too.
    const int32_t emitters = InstanceOf(e)->m_audioTable.Count();
    if (c.sounds >= 0) {
      EXPECT_EQ(emitters, c.sounds);
      EXPECT_EQ(int32_t(g_played.size()), c.sounds);
    } else {
      EXPECT_GT(emitters, 0);
      EXPECT_LE(emitters, kSequenceMaxTracksPerWalk);
      EXPECT_LE(int32_t(g_played.size()), kSequenceMaxTracksPerWalk);
    }
    EXPECT_EQ(Occurrences(capture.text, "the rest are not evaluated"), c.cut ? 1 : 0) << capture.text;
    // The sounds stop and the emitters go with the instance.
    InstanceOf(e)->ReleaseAudio();
  }
}

TEST_F(AudioWalkTest, ClipMaskSoundsGetOneEmitterEach) {
  // A sound under the mask and one under the subject: the set-up walks the
  // mask's and the subject's lists and then the clip mask's sub-tracks, and
  // meets each key more than once; each path gets one emitter all the same.
  const auto soundTrack = [](int32_t sound) {
    auto* track = new CSequenceAudioTrack();
    AddKey<CAudioTrackKey>(track->m_pKeyframeStore, 0, 60)->m_soundIndex = sound;
    return track;
  };
  CSequence* q = MakeSequence(60);
  Top(q, {Under(new CSequenceClipMaskTrack(), {Under(new CSequenceClipMask_MaskTrack(), {soundTrack(3)}),
                                               Under(new CSequenceClipMask_SubjectTrack(), {soundTrack(4)})})});
  int32_t last = 0, allocated = 0;
  const int32_t before = Audio_CountEmitters(&last, &allocated);
  CLayerSequenceElement* e = Place(q);
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(InstanceOf(e)->m_audioTable.Count(), 2);
  EXPECT_EQ(Audio_CountEmitters(&last, &allocated), before + 2);
  EXPECT_EQ(g_SequenceTrackPath.count, 0);
}

TEST_F(AudioWalkTest, EffectSubTrackOutsideAnAudioTrackIsSkipped) {
  CSequence* q = MakeSequence(60);
  auto* fx = new CSequenceAudioEffectTrack();
  fx->m_subType = SEQ_PARAM_AUDIO_EFFECT_FIRST;
  Top(q, {Under(new CSequenceGroupTrack(), {fx})});
  SequenceManager_UpdateElement(Place(q), false);
  EXPECT_EQ(fx->m_pEffect, nullptr);
}

TEST_F(AudioWalkTest, EffectSubTracksSitInSlotsFromSevenDown) {
  CSequence* q = MakeSequence(60);
  auto* track = new CSequenceAudioTrack();
  AddKey<CAudioTrackKey>(track->m_pKeyframeStore, 0, 60)->m_soundIndex = 1;
  std::vector<CSequenceBaseTrack*> effects;
  for (int32_t id : {SEQ_PARAM_AUDIO_EFFECT_FIRST + 3, SEQ_PARAM_AUDIO_EFFECT_FIRST + 1, 44}) {
    auto* fx = new CSequenceAudioEffectTrack();
    fx->m_subType = id;
    effects.push_back(fx);
  }
  Top(q, {Under(track, effects)});
  CLayerSequenceElement* e = Place(q);
  SequenceManager_UpdateElement(e, false);
  auto* bus = dynamic_cast<AudioBusStruct*>(track->m_pBus);
  ASSERT_NE(bus, nullptr);
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(bus->GetEffect(7 - i), static_cast<CSequenceAudioEffectTrack*>(effects[size_t(i)])->m_pEffect) << i;
  for (int32_t s = 0; s <= 4; ++s) EXPECT_EQ(bus->GetEffect(s), nullptr) << s;

  // Without the first, the others move up and slot 5 empties.
  track->m_pFirstSubTrack = effects[1];
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(bus->GetEffect(7), static_cast<CSequenceAudioEffectTrack*>(effects[1])->m_pEffect);
  EXPECT_EQ(bus->GetEffect(6), static_cast<CSequenceAudioEffectTrack*>(effects[2])->m_pEffect);
  EXPECT_EQ(bus->GetEffect(5), nullptr);
}

TEST_F(WalkTest, AudioOffMakesNoEmittersAndNoBus) {
  const bool saved = g_NoAudio;
  g_NoAudio = true;
  CSequence* q = MakeSequence(60);
  auto* track = new CSequenceAudioTrack();
  AddKey<CAudioTrackKey>(track->m_pKeyframeStore, 0, 60)->m_soundIndex = 1;
  auto* fx = new CSequenceAudioEffectTrack();
  fx->m_subType = SEQ_PARAM_AUDIO_BUS;
  Top(q, {Under(track, {fx})});
  CLayerSequenceElement* e = Place(q);
  SequenceManager_UpdateElement(e, false);
  EXPECT_EQ(InstanceOf(e)->m_audioTable.Count(), 0);
  EXPECT_EQ(InstanceOf(e)->m_pActiveTracks->m_values.soundIndex, -1);
  g_NoAudio = saved;
}

}  // namespace
}  // namespace sequence_walk_test
