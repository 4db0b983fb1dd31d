// Parameter tracks: rows built from constant and curve keys, the value,
// colour and area lookups, the audio-effect defaults, parameter ids from
// names, and the application of parameter sub-tracks to a node.
#include <cmath>
#include <vector>

#include "Code/Code_GC.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Tables.h"
#include "sequences/SequenceFixtures.h"

namespace sequence_param_test {
namespace {

using sequencefixtures::SequenceTest;

struct Key {
  float frame, length;
  bool stretch;
  float value;
};

class ParamTest : public SequenceTest {
 protected:
  template <typename Track>
  Track* Rooted(Track* t) {
    GC_AddToRoot(t);
    return t;
  }

  // A real (or audio-effect) track with one key per keyframe on each of
  // `channels` channels; channel c's value is the key's value + 100 c.
  template <typename Track = CSequenceRealTrack>
  Track* ValueTrack(const std::vector<Key>& keys, int32_t interpolation, int32_t channels = 1) {
    auto* t = Rooted(new Track());
    t->m_interpolation = interpolation;
    for (const Key& k : keys) {
      auto* map = new ChannelMap(1);
      for (int32_t c = 0; c < channels; ++c) {
        using KeyClass = typename std::remove_pointer_t<decltype(t->m_pKeyframeStore)>::KeyClass;
        auto* key = new KeyClass();
        key->m_channel = c;
        key->m_value = k.value + 100.0f * float(c);
        map->Insert(c, key);
      }
      EXPECT_TRUE(t->m_pKeyframeStore->AddKeyframe(k.frame, k.length, k.stretch, false, map));
    }
    return t;
  }

  CSequenceColorTrack* ColourTrack(const std::vector<std::pair<float, uint32_t>>& keys, float length,
                                   int32_t interpolation) {
    auto* t = Rooted(new CSequenceColorTrack());
    t->m_interpolation = interpolation;
    for (const auto& [frame, colour] : keys) {
      auto* map = new ChannelMap(1);
      for (int32_t c = 0; c < 4; ++c) {
        auto* key = new CColorTrackKey();
        key->m_colour = colour;
        map->Insert(c, key);
      }
      EXPECT_TRUE(t->m_pKeyframeStore->AddKeyframe(frame, length, false, false, map));
    }
    return t;
  }

  // A curve in the table whose channels are straight lines from (0, from)
  // to (1, to).
  static CAnimCurve* LineCurve(const std::vector<std::pair<float, float>>& lines) {
    CAnimCurve* curve = AnimCurve_Create();
    std::vector<CAnimCurveChannel*> channels;
    for (const auto& [from, to] : lines) {
      auto* ch = new CAnimCurveChannel();
      CCurvePoint* points[2] = {new CCurvePoint(), new CCurvePoint()};
      points[0]->m_value = from;
      points[1]->m_posx = 1;
      points[1]->m_value = to;
      ch->SetPoints(points, 2);
      channels.push_back(ch);
    }
    curve->SetChannels(channels.data(), int32_t(channels.size()));
    return curve;
  }

  static float Value(CSequenceParameterTrack* t, float at, float length = 100, int32_t channel = 0) {
    float out = -999;
    EXPECT_TRUE(t->Evaluate(channel, at, length, &out)) << "at " << at;
    return out;
  }
};

// ---------------------------------------------------------------------------
// Values from constant keys

TEST_F(ParamTest, RealTrackValues) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    int32_t interpolation;
    float length;
    std::vector<std::pair<float, float>> want;  // head -> value
  };
  const Case cases[] = {
      {"linear between two keys", {{0, 1, false, 0}, {10, 1, false, 10}}, 1, 100, {{5, 5}, {-3, 0}, {20, 10}}},
      {"step between two keys", {{0, 1, false, 0}, {10, 1, false, 10}}, 0, 100, {{9.99f, 0}, {10, 10}}},
      // The first key holds over its length, then ramps to the next.
      {"held over a key's length", {{0, 4, false, 0}, {10, 1, false, 10}}, 1, 100, {{4, 0}, {7, 5}, {10, 10}}},
      // A stretched last key holds to one frame past the sequence's end.
      {"stretched last key", {{0, 1, false, 0}, {50, 1, true, 6}}, 1, 60, {{50, 6}, {61, 6}, {30, 3.6f}}},
      // A stretched key holds up to the next key's start.
      {"stretched key before another", {{0, 1, true, 2}, {10, 1, false, 4}}, 1, 100, {{9.5f, 2}, {10, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSequenceRealTrack* t = ValueTrack(c.keys, c.interpolation);
    for (const auto& [at, want] : c.want) EXPECT_NEAR(Value(t, at, c.length), want, 1e-5) << "at " << at;
  }
}

TEST_F(ParamTest, ColourHoldEndsOneFrameEarly) {
  // Red from 0 to 255: channel 1 ramps from frame 3 (not 4) to 10.
  CSequenceColorTrack* t = ColourTrack({{0, 0xFF000000u}, {10, 0xFF0000FFu}}, 4, 1);
  EXPECT_EQ(Value(t, 3, 100, 1), 0.0f);
  EXPECT_NEAR(Value(t, 6.5f, 100, 1), 0.5f, 1e-6);
  EXPECT_EQ(Value(t, 6.5f, 100, 0), 1.0f);  // alpha stays
}

TEST_F(ParamTest, EvaluatingAChannelBuildsEveryRowBelowIt) {
  CSequenceRealTrack* t = ValueTrack({{0, 1, false, 1}}, 0, 4);
  EXPECT_EQ(Value(t, 0, 100, 3), 301);
  ASSERT_EQ(t->m_cacheRowCount, 4);
  for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(t->m_pCacheRowLengths[c], 1) << c;
}

TEST_F(ParamTest, GateAndMissingPoints) {
  float out = 7;
  CSequenceRealTrack* empty = ValueTrack({}, 1);
  EXPECT_FALSE(empty->Evaluate(0, 0, 100, &out));
  CSequenceRealTrack* t = ValueTrack({{0, 1, false, 1}}, 1);
  EXPECT_FALSE(t->Evaluate(1, 0, 100, &out));  // no key on channel 1
  t->SetTag(new TagDisable());
  EXPECT_FALSE(t->Evaluate(0, 0, 100, &out));
  EXPECT_EQ(out, 7);
}

// ---------------------------------------------------------------------------
// Rebuilds

TEST_F(ParamTest, RowsFollowKeyChangesAndTheSequenceLength) {
  CSequenceRealTrack* t = ValueTrack({{0, 1, false, 0}, {50, 1, true, 6}}, 1);
  EXPECT_EQ(Value(t, 61, 60), 6);
  // Another length moves the hold of the stretched last key.
  EXPECT_EQ(Value(t, 61, 100), 6);
  int32_t n = 0;
  const CSequenceParameterTrack::Point* row = t->Row(0, &n);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row[n - 1].frame, 101);
  // A changed key value is seen once its keyframe is stamped.
  auto* key = static_cast<CRealTrackKey*>(t->m_pKeyframeStore->At(0)->GetFirstChannelKey());
  key->m_value = 20;
  t->m_pKeyframeStore->At(0)->MarkChanged();
  EXPECT_EQ(Value(t, 0, 100), 20);
}

// ---------------------------------------------------------------------------
// Curve keys

TEST_F(ParamTest, CurveKeysStretchOverTheirKeyframe) {
  CAnimCurve* line = LineCurve({{0, 1}});
  CSequenceRealTrack* t = ValueTrack({{20, 10, false, 0}}, 1);
  auto* key = static_cast<CRealTrackKey*>(t->m_pKeyframeStore->At(0)->GetFirstChannelKey());
  key->m_curveIndex = line->m_index;
  EXPECT_NEAR(Value(t, 25), 0.5f, 1e-6);
  EXPECT_EQ(Value(t, 40), 1);
}

TEST_F(ParamTest, ColourPacking) {
  // One curve channel per colour channel, each constant: alpha 1, red 1.2,
  // green -0.1, blue 0.5.
  CAnimCurve* curve = LineCurve({{1, 1}, {1.2f, 1.2f}, {-0.1f, -0.1f}, {0.5f, 0.5f}});
  CSequenceColorTrack* t = ColourTrack({{0, 0}}, 10, 1);
  for (int32_t c = 0; c < 4; ++c) {
    auto* key = static_cast<CColorTrackKey*>(t->m_pKeyframeStore->At(0)->m_pChannels->Find(c));
    key->m_curveIndex = curve->m_index;
  }
  uint32_t out = 0;
  ASSERT_TRUE(t->EvaluateColour(5, 100, &out));
  EXPECT_EQ(out, 0xFF7FFFFFu);

  // A one-channel curve on the first key drives every channel.
  CAnimCurve* grey = LineCurve({{0.5f, 0.5f}});
  CSequenceColorTrack* single = Rooted(new CSequenceColorTrack());
  auto* map = new ChannelMap(1);
  auto* key = new CColorTrackKey();
  key->m_curveIndex = grey->m_index;
  map->Insert(0, key);
  single->m_pKeyframeStore->AddKeyframe(0, 10, false, false, map);
  ASSERT_TRUE(single->EvaluateColour(5, 100, &out));
  EXPECT_EQ(out, 0x7F7F7F7Fu);
}

TEST_F(ParamTest, MissingCurveIsReported) {
  CSequenceRealTrack* t = ValueTrack({{0, 10, false, 0}}, 1);
  static_cast<CRealTrackKey*>(t->m_pKeyframeStore->At(0)->GetFirstChannelKey())->m_curveIndex = 77;
  float out = 3;
  EXPECT_FALSE(t->Evaluate(0, 5, 100, &out));
  EXPECT_TRUE(m_debug.Contains("Could not find anim curve.\n"));
}

// ---------------------------------------------------------------------------
// Audio-effect defaults

TEST_F(ParamTest, AudioEffectChannelsStartFromTheirDefault) {
  // Bitcrusher: channel 2 "factor", default 20, whole numbers.
  auto* t = ValueTrack<CSequenceAudioEffectTrack>({{10, 1, false, 40}, {20, 1, false, 60}}, 1, 3);
  t->m_subType = 35;
  // Channel 2 holds 240 and 260 (value + 200).
  EXPECT_EQ(Value(t, 5, 100, 2), 130);  // halfway from 20 at frame 0 to 240
  EXPECT_EQ(Value(t, 15, 100, 2), 250);
  EXPECT_EQ(Value(t, 12.7f, 100, 2), 245);  // 245.4 floored
  // Channel 1 ("gain", not whole) is not floored.
  EXPECT_NEAR(Value(t, 12.7f, 100, 1), 145.4f, 1e-4);
  // Channel 0 (bypass) never ramps: the default until the key.
  EXPECT_EQ(Value(t, 5, 100, 0), 0);
  EXPECT_EQ(Value(t, 10, 100, 0), 40);
  EXPECT_EQ(Value(t, 15, 100, 0), 40);

  auto* single = ValueTrack<CSequenceAudioEffectTrack>({{10, 1, false, 40}}, 1, 3);
  single->m_subType = 35;
  EXPECT_EQ(Value(single, 5, 100, 2), 20);
  single->m_interpolation = 0;
  EXPECT_EQ(Value(single, 5, 100, 2), 20);
  EXPECT_EQ(Value(single, 10, 100, 2), 240);
}

// ---------------------------------------------------------------------------
// Areas

TEST_F(ParamTest, IntegrateChannel) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    int32_t interpolation;
    float from, to, want;
  };
  const Case cases[] = {
      {"one point", {{0, 1, false, 0.5f}}, 1, 2, 6, 2},
      {"backwards", {{0, 1, false, 0.5f}}, 1, 6, 2, 0},
      // Points (0, 0) and (10, 10): the triangle up to 4 is 8.
      {"under a ramp", {{0, 1, false, 0}, {10, 1, false, 10}}, 1, 0, 4, 8},
      {"steps", {{0, 1, false, 1}, {10, 1, false, 3}}, 0, 5, 15, 5 + 15},
      {"before and after the points", {{5, 1, false, 2}, {6, 1, false, 2}}, 1, 0, 10, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSequenceRealTrack* t = ValueTrack(c.keys, c.interpolation);
    float area = -1;
    Value(t, 0);  // rows are built by evaluation only
    ASSERT_TRUE(t->IntegrateChannel(0, c.from, c.to, &area));
    EXPECT_NEAR(area, c.want, 1e-4);
  }
}

// ---------------------------------------------------------------------------
// Parameter ids

TEST_F(ParamTest, SubTypeFromName) {
  const std::pair<const char*, int32_t> cases[] = {
      {"position", 14}, {"PoSiTiOn", 14},  {"image_angle", 8},   {"rotation", 8},
      {"frame_size", 20}, {"frameSize", 20}, {"audioEffect_tremolo", 45}, {"TEXTEFFECT_GLOWEND", 27},
      {"positions", 0},   {"", 0},
  };
  for (const auto& [name, id] : cases) {
    CSequenceRealTrack* t = Rooted(new CSequenceRealTrack());
    t->m_pName = Sequence_CopyText(name);
    t->m_subType = -5;
    t->SetSubTypeFromName();
    EXPECT_EQ(t->m_subType, id) << name;
  }
  CSequenceRealTrack* unnamed = Rooted(new CSequenceRealTrack());
  unnamed->m_subType = 3;
  unnamed->SetSubTypeFromName();
  EXPECT_EQ(unnamed->m_subType, 0);
}

// ---------------------------------------------------------------------------
// Application to a node

class ApplyTest : public ParamTest {
 protected:
  void SetUp() override {
    ParamTest::SetUp();
    parent = Rooted(new CSequenceGraphicTrack());
    node = Rooted(new TrackEvalNode());
  }
  // Sub-tracks in list order.
  void Subtracks(const std::vector<CSequenceBaseTrack*>& subs) {
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) parent->PushFrontSubTrack(*it);
  }
  CSequenceRealTrack* Real(int32_t id, float value, bool creation = false, int32_t channels = 1) {
    CSequenceRealTrack* t = ValueTrack({{0, 100, false, value}}, 0, channels);
    t->m_subType = id;
    t->m_creationFlag = creation;
    return t;
  }
  void Apply(float head = 5, uint32_t mask = 0xFFFFFFFFu) {
    Sequence_ApplyParameterTracks(parent, head, 100, node, mask);
  }
  CSequenceGraphicTrack* parent = nullptr;
  TrackEvalNode* node = nullptr;
};

TEST_F(ApplyTest, ValuesAndPresence) {
  Subtracks({Real(SEQ_PARAM_POSITION, 3, false, 2), Real(SEQ_PARAM_ROTATION, 45), Real(SEQ_PARAM_GAIN, 0.5f),
             Real(SEQ_PARAM_IMAGE_INDEX, 2)});
  node->m_values.xorigin = 9;
  node->m_values.overrideFlags = EVAL_OVERRIDE_XORIGIN;
  Apply();
  const TrackEvalValues& v = node->m_values;
  EXPECT_EQ(v.posx, 3);
  EXPECT_EQ(v.posy, 103);
  EXPECT_EQ(v.rotation, 45);
  EXPECT_EQ(v.gain, 0.5f);
  EXPECT_EQ(v.imageindex, 2);
  EXPECT_EQ(v.xorigin, 0);  // reset by every application
  EXPECT_EQ(v.overrideFlags, EVAL_OVERRIDE_IMAGE_INDEX);
  EXPECT_EQ(v.paramsSet, SequenceParamBit(14) | SequenceParamBit(8) | SequenceParamBit(5) | SequenceParamBit(18));
}

TEST_F(ApplyTest, ColourWithoutKeysGivesItsDefault) {
  auto* add = Rooted(new CSequenceColorTrack());
  add->m_subType = SEQ_PARAM_COLOUR_ADD;
  auto* mul = Rooted(new CSequenceColorTrack());
  mul->m_subType = SEQ_PARAM_COLOUR_MULTIPLY;
  Subtracks({add, mul});
  TrackEvalValues& v = node->m_values;
  for (int32_t i = 0; i < 4; ++i) v.colourAdd[i] = 0.3f, v.colourMultiply[i] = 0.3f;
  Apply();
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v.colourAdd[i], 0);
    EXPECT_EQ(v.colourMultiply[i], 1);
  }
  EXPECT_TRUE(v.Has(SEQ_PARAM_COLOUR_ADD));
  EXPECT_TRUE(v.Has(SEQ_PARAM_COLOUR_MULTIPLY));
}

TEST_F(ApplyTest, WrongKindsAndDisabledTracksAreSkipped) {
  auto* colourGain = Rooted(new CSequenceColorTrack());
  colourGain->m_subType = SEQ_PARAM_GAIN;
  CSequenceRealTrack* disabled = Real(SEQ_PARAM_PITCH, 3);
  disabled->SetTag(new TagDisable());
  CSequenceRealTrack* empty = ValueTrack({}, 0);
  empty->m_subType = SEQ_PARAM_FALLOFF;
  Subtracks({colourGain, disabled, empty, Real(SEQ_PARAM_PARAGRAPH_SPACING, 4)});
  node->m_values.falloff = 0.25f;
  node->m_values.TextEffects()->thickness = 7;
  Apply();
  const TrackEvalValues& v = node->m_values;
  EXPECT_FALSE(v.Has(SEQ_PARAM_GAIN));
  EXPECT_FALSE(v.Has(SEQ_PARAM_PITCH));
  EXPECT_EQ(v.pitch, 1);
  // A track without keys counts as evaluated; the value stays.
  EXPECT_TRUE(v.Has(SEQ_PARAM_FALLOFF));
  EXPECT_EQ(v.falloff, 0.25f);
  EXPECT_EQ(v.paragraphSpacing, 4);
  EXPECT_EQ(v.textEffects->thickness, 7);
}

TEST_F(ApplyTest, CreationTracks) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, float>> subs;  // creation flag, value (rotation)
    std::vector<float> wantAfter;              // rotation after each of two applications (value reset to -1 between)
  };
  const Case cases[] = {
      {"alone: applied once", {{true, 10}}, {10, -1}},
      {"two plain ones: the later wins", {{false, 10}, {false, 20}}, {20, 20}},
      // The plain track takes the id out of the set again.
      {"creation then plain", {{true, 10}, {false, 20}}, {20, 20}},
      {"plain then creation", {{false, 20}, {true, 10}}, {20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parent = Rooted(new CSequenceGraphicTrack());
    node = Rooted(new TrackEvalNode());
    std::vector<CSequenceBaseTrack*> subs;
    for (const auto& [creation, value] : c.subs) subs.push_back(Real(SEQ_PARAM_ROTATION, value, creation));
    Subtracks(subs);
    for (float want : c.wantAfter) {
      node->m_values.rotation = -1;
      Apply();
      EXPECT_EQ(node->m_values.rotation, want);
    }
  }
}

TEST_F(ApplyTest, CreationOriginAppliesEveryTime) {
  Subtracks({Real(SEQ_PARAM_ORIGIN, 4, true, 2), Real(SEQ_PARAM_SCALE, 2, true, 2)});
  Apply();
  node->m_values.scalex = -1;
  Apply();
  EXPECT_EQ(node->m_values.xorigin, 4);
  EXPECT_EQ(node->m_values.scalex, -1);
  // A parent that evaluated the id with a plain track (mask without the bit)
  // lets the creation track apply again.
  Apply(5, ~uint32_t(SequenceParamBit(SEQ_PARAM_SCALE)));
  EXPECT_EQ(node->m_values.scalex, 2);
}

TEST_F(ApplyTest, TextEffectColoursAndImageSpeed) {
  CSequenceColorTrack* core = ColourTrack({{0, 0x800000FFu}}, 50, 0);
  core->m_subType = SEQ_PARAM_CORE_COLOUR;
  // Image speed 2 over a graphic keyframe from 0: position at head 5 is 10.
  CSequenceRealTrack* speed = Real(SEQ_PARAM_IMAGE_SPEED, 2);
  auto* map = new ChannelMap(1);
  map->Insert(0, new CGraphicTrackKey());
  parent->m_pKeyframeStore->AddKeyframe(0, 50, false, false, map);
  Subtracks({core, speed});
  Apply();
  const TrackEvalValues& v = node->m_values;
  EXPECT_EQ(v.textEffects->coreColour, 0x800000FFu);
  EXPECT_NEAR(v.textEffects->coreAlpha, 128.0f / 255.0f, 1e-6);
  EXPECT_EQ(v.imagespeed, 2);
  EXPECT_EQ(v.overrideFlags, EVAL_OVERRIDE_IMAGE_SPEED);
  EXPECT_EQ(v.imageSpeedPosition, 10);
}

}  // namespace
}  // namespace sequence_param_test
