// Reading sequences and animation curves from the data file: records written
// by the chunk writers come back through the runner's readers; damaged
// records stop the load with the file and offset and leave the tables empty.
#include <cstring>
#include <functional>

#include "Asset/Asset_Main.h"
#include "DataFile/RoomChunk.h"
#include "Function/Function_Families.h"
#include "functions/BuiltinFixture.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "sequences/SequenceFixtures.h"
#include "support/RoomFixtures.h"

namespace sequence_load_test {
namespace {

using sequencefixtures::SequenceTest;

// Returns the frames in store order, not sorted here, so comparing them with a list checks the
// reader's ordering as well as which keyframes survived.
std::vector<float> Frames(const CKeyFrameStoreBase* store) {
  std::vector<float> frames;
  for (int32_t i = 0; i < store->m_count; ++i) frames.push_back(store->At(i)->m_frame);
  return frames;
}

// One keyframe with a single key on channel 0 that holds one message; the two zeros leave the
// stretch and disabled flags clear.
SequenceKeyframeFields MessageAt(float frame, float length, const std::string& text) {
  return {frame, length, 0, 0, {SequenceChannelFields::Messages(0, {text})}};
}

TEST_F(SequenceTest, SequenceRecordFieldsTracksAndEventKeyframes) {
  SequenceRecordFields r;
  r.name = "seq_a";
  r.loopMode = 2;
  r.playbackSpeed = 12.5f;
  r.playbackSpeedType = 1;
  // Snapping is measured against this length: 99.9999 is about 0.0001 short of 100 and becomes
  // 100, while 99.9997 is about 0.0003 short and keeps its own frame.
  r.length = 100;
  r.xOrigin = -7;
  r.yOrigin = 9;
  r.volume = 0.5f;
  // Near the end snaps to it (with length 0); further away stays; a later
  // keyframe at a frame already held is dropped with its keys.
  r.messages = {MessageAt(99.9999f, 5, "snapped"), MessageAt(99.9997f, 5, "kept"), MessageAt(100, 0, "dropped"),
                MessageAt(40, 2, "first")};
  r.tracks = {SequenceTrackFields{}, SequenceTrackFields{}, SequenceTrackFields{}};
  const char* names[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    r.tracks[size_t(i)].typeName = "GMGroupTrack";
    r.tracks[size_t(i)].name = names[i];
  }
  // Four entries, of which two have a usable name. The key -1 is no obstacle to being counted,
  // while an empty name and an absent one are both left out.
  r.events = {{3, "no_such_function"}, {-1, "counted"}, {5, std::string()}, {6, std::nullopt}};
  // The second moment has no name at all, to show that the keyframe is still stored and only its
  // name is null.
  r.moments = {{10, 0, 0, 0, {SequenceChannelFields::Moment(0, "fn_moment")}},
               {20, 0, 0, 0, {SequenceChannelFields::Moment(0, std::nullopt)}}};
  ASSERT_EQ(LoadOne(r), "");

  CSequence* s = SequenceManager_GetSequence(0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->m_pName, "seq_a");
  EXPECT_EQ(s->m_loopMode, 2);
  EXPECT_EQ(s->m_playbackSpeed, 12.5f);
  EXPECT_EQ(s->m_playbackSpeedType, 1);
  EXPECT_EQ(s->m_xOrigin, -7.0f);
  EXPECT_EQ(s->m_yOrigin, 9.0f);
  EXPECT_EQ(s->m_volume, 0.5f);
  EXPECT_TRUE(s->m_fromDataFile);
  EXPECT_EQ(s->m_index, 0);

  const CKeyFrameStoreBase* messages = s->m_pMessageEventKeyframes;
  // Four keyframes went in and three come out, sorted. The snap has to happen before the duplicate
  // check: only then does 99.9999 already hold frame 100 when the written 100 arrives and is
  // dropped.
  EXPECT_EQ(Frames(messages), (std::vector<float>{40, 99.9997f, 100}));
  // Holds for every message keyframe, not just the snapped one: the written lengths 5 and 2 of
  // "kept" and "first" are read back as 0 too.
  for (int32_t i = 0; i < messages->m_count; ++i) EXPECT_EQ(messages->At(i)->m_length, 0.0f);
  // Index 2 is frame 100 after sorting. Its text tells which of the two rivals for that frame won,
  // which the frame list alone cannot show.
  auto* snapped = static_cast<CMessageEventKey*>(messages->At(2)->GetFirstChannelKey());
  ASSERT_NE(snapped, nullptr);
  ASSERT_EQ(snapped->m_eventCount, 1);
  EXPECT_STREQ(snapped->m_ppEvents[0], "snapped");

  // Tracks A, B, C in the file list as C, B, A.
  const std::vector<const char*> order = TrackNames(s->m_pFirstTrack);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_STREQ(order[0], "C");
  EXPECT_STREQ(order[1], "B");
  EXPECT_STREQ(order[2], "A");
  // Each track read goes in at the head of the list, so the first one in the file ends up as the
  // tail.
  EXPECT_STREQ(s->m_pLastTrack->m_pName, "A");

  // Named entries count; unknown functions bind nothing.
  EXPECT_EQ(s->m_eventFunctionCount, 2);
  EXPECT_EQ(s->m_eventFunctions.Count(), 0);
  const CKeyFrameStoreBase* moments = s->m_pMomentKeyframes;
  ASSERT_EQ(moments->m_count, 2);
  EXPECT_STREQ(static_cast<CMomentEventKey*>(moments->At(0)->GetFirstChannelKey())->m_pEventName, "fn_moment");
  EXPECT_EQ(static_cast<CMomentEventKey*>(moments->At(1)->GetFirstChannelKey())->m_pEventName, nullptr);
  // Binding releases every name, found or not.
  Sequence_BindEventMethods();
  // The keyframe itself stays in the store after binding; only the name pointer is cleared, so a
  // name has to be read before the bind call.
  EXPECT_EQ(static_cast<CMomentEventKey*>(moments->At(0)->GetFirstChannelKey())->m_pEventName, nullptr);
}

// The first two characters are skipped whatever they are: "xxRealTrack" is matched as "RealTrack",
// while a plain "RealTrack" is reduced to "alTrack" and matches nothing.
TEST_F(SequenceTest, TypeNamesAreComparedFromTheirThirdCharacter) {
  struct Case {
    const char* typeName;
    int32_t type;  // 0: the load fails
  } cases[] = {
      {"xxRealTrack", SEQ_TRACK_REAL},         {"GMColourTrack", SEQ_TRACK_COLOUR},
      {"GMAudioEffectTrack", SEQ_TRACK_AUDIO_EFFECT}, {"GMClipMask_Subject", SEQ_TRACK_CLIPMASK_SUBJECT},
      {"GMSpriteFramesTrack", SEQ_TRACK_SPRITEFRAMES}, {"RealTrack", 0},
      {"GMNoSuchTrack", 0},
  };
  for (const Case& c : cases) {
    SequenceRecordFields r;
    r.addTrack(c.typeName, "t");
    const std::string error = LoadOne(r);
    if (c.type == 0) {
      EXPECT_NE(error.find("unknown track type name"), std::string::npos) << c.typeName << ": " << error;
      // Load frees the tables itself when a reader fails, so slot 0 must be empty here and this
      // branch has nothing left to release.
      EXPECT_EQ(SequenceManager_GetSequence(0), nullptr) << "tables emptied";
      continue;
    }
    ASSERT_EQ(error, "") << c.typeName;
    const CSequenceBaseTrack* t = SequenceManager_GetSequence(0)->m_pFirstTrack;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_type, c.type) << c.typeName;
    // A successful load leaves its sequence in the table, so it is emptied by hand; the next case
    // then starts from the same state as after a failed one.
    Sequence_FreeTables();
  }
}

TEST_F(SequenceTest, TrackTagsCurvesSubTracksAndKeyframes) {
  SequenceRecordFields r;
  r.length = 30;
  SequenceTrackFields& real = r.addTrack("GMRealTrack", "real");
  real.subType = 14;
  real.traits = 1;
  real.exclusive = 3;
  // Tag 0 links to a track id that does not exist; tags 1 and 2 with value 0 turn visibility and
  // enabling off. Kind 7 stands before kind 2, so the last tag comes out right only if the reader
  // consumes the dropped tag's bytes too.
  real.tags = {{0, 12345}, {1, 0}, {7, 0}, {2, 0}};
  // An empty curve record (8 bytes), another kind (4 bytes), and one
  // channel of three points (8 + 16 + 3 x 24 = 96 bytes).
  AnimCurveFields empty;
  AnimCurveFields three;
  three.channels = {{"x", 1, 4, {{0, 1, 0, 0, 0, 0}, {0.5f, 2, 0, 0, 0, 0}, {1, 3, 0, 0, 0, 0}}}};
  real.curves = {empty, std::nullopt, three};
  {
    // A throwaway writer used only for measuring, so nothing here reaches the loaded file. The
    // size accumulates: 8 bytes after the empty curve, then 8 + 96 = 104 after the second.
    DataFileWriter sizes;
    ChunkBuilder& c = sizes.addChunk("TEST");
    writeEmbeddedCurve(c, empty);
    EXPECT_EQ(c.size(), 8u);
    writeEmbeddedCurve(c, three);
    EXPECT_EQ(c.size(), 8u + 96u);
  }
  real.interpolation = 1;
  // The words of a real key are its value, whether it embeds a curve, and a curve number. With
  // 2.5, 0 and 7 the key refers to curve 7 by number and carries no record.
  SequenceChannelFields linked =
      SequenceChannelFields::Words(0, {SequenceWord::F(2.5f), SequenceWord::I(0), SequenceWord::I(7)});
  // Here the middle word is 1, so the key carries its own curve record, set below, and the curve
  // number is -1.
  SequenceChannelFields own =
      SequenceChannelFields::Words(1, {SequenceWord::F(0), SequenceWord::I(1), SequenceWord::I(-1)});
  own.embeddedCurve = three;
  // Frames 10, 0, 5 come out in order; a second 5 is dropped with its keys;
  // two keys of one channel keep the second.
  real.keyframes = {{10, 1, 1, 1, {linked, own}},
                    {0, 2, 0, 0, {}},
                    {5,
                     3,
                     0,
                     0,
                     {SequenceChannelFields::Words(0, {SequenceWord::F(1), SequenceWord::I(0), SequenceWord::I(-1)}),
                      SequenceChannelFields::Words(0, {SequenceWord::F(2), SequenceWord::I(0), SequenceWord::I(-1)})}},
                    {5, 9, 0, 0, {}}};
  SequenceTrackFields group;
  group.typeName = "GMGroupTrack";
  group.name = "group";
  for (const char* name : {"X", "Y", "Z"}) {
    SequenceTrackFields sub;
    sub.typeName = "GMBoolTrack";
    sub.name = name;
    // 256 is 0x100, whose low byte is 0, and it reads as false; 2 has a non-zero low byte and
    // reads as true. A plain test of the whole word against zero would get the first one wrong.
    sub.keyframes = {{0, 1, 0, 0, {IntChannel(0, 256)}}, {1, 1, 0, 0, {IntChannel(0, 2)}}};
    group.subTracks.push_back(sub);
  }
  r.tracks.push_back(group);
  SequenceTrackFields& text = r.addTrack("GMTextTrack", "text");
  text.keyframes = {{0,
                     1,
                     0,
                     0,
                     {SequenceChannelFields::Words(0, {SequenceWord::T("hello"), SequenceWord::I(2),
                                                       SequenceWord::I(0x102), SequenceWord::I(4)})}}};
  // Must be taken before the load: track ids are handed out from this counter while reading, and
  // "real", first in the file, gets the value it holds now.
  const int32_t firstId = g_TrackIdCounter;
  ASSERT_EQ(LoadOne(r), "");

  CSequence* s = SequenceManager_GetSequence(0);
  // The file order real, group, text is listed as text, group, real, so "real" is the tail and the
  // group is reached through its previous pointer.
  auto* t = static_cast<CSequenceRealTrack*>(s->m_pLastTrack);
  ASSERT_EQ(t->m_type, SEQ_TRACK_REAL);
  EXPECT_EQ(t->m_trackId, firstId);
  EXPECT_EQ(t->m_subType, 14);
  EXPECT_EQ(t->m_traits, 1);
  EXPECT_TRUE(t->m_creationFlag);
  EXPECT_TRUE(t->HasTag(0));
  EXPECT_FALSE(t->IsVisible());
  EXPECT_FALSE(t->IsEnabled());
  EXPECT_EQ(t->m_pTags->Count(), 3) << "the type 7 tag is read and dropped";
  EXPECT_EQ(t->GetLinkedTrack(), nullptr) << "no track 12345: its own store";
  EXPECT_EQ(t->m_interpolation, 1);
  // The middle record, of another kind, takes no slot: three were written, two are owned, and the
  // three-point curve sits at index 1 instead of 2.
  ASSERT_EQ(t->m_ownedCurveCount, 2);
  EXPECT_EQ(t->m_ppOwnedCurves[0]->m_channelCount, 0);
  EXPECT_EQ(t->m_ppOwnedCurves[1]->m_ppChannels[0]->m_pointCount, 3);
  // Curves owned by a track are registered with the curve manager, unlike the curve embedded in a
  // key, which is checked further down to have index -1 and no entry there.
  EXPECT_TRUE(AnimCurveManager_Contains(t->m_ppOwnedCurves[1]));

  CKeyFrameStoreBase* store = t->GetKeyframeStore();
  EXPECT_EQ(Frames(store), (std::vector<float>{0, 5, 10}));
  // Two duplicate rules point opposite ways. For keyframes at one frame the first wins, so the
  // length is 3 and not 9; for keys of one channel within a keyframe the last wins, so the value
  // is 2 and not 1.
  EXPECT_EQ(store->At(1)->m_length, 3.0f);
  EXPECT_EQ(static_cast<CRealTrackKey*>(store->At(1)->m_pChannels->Find(0))->m_value, 2.0f);
  EXPECT_TRUE(store->At(2)->m_stretch);
  EXPECT_TRUE(store->At(2)->m_disabled);
  auto* byIndex = static_cast<CRealTrackKey*>(store->At(2)->m_pChannels->Find(0));
  EXPECT_EQ(byIndex->m_value, 2.5f);
  EXPECT_EQ(byIndex->m_curveIndex, 7);
  auto* embedded = static_cast<CRealTrackKey*>(store->At(2)->m_pChannels->Find(1));
  ASSERT_NE(embedded->m_pEmbeddedCurve, nullptr);
  EXPECT_EQ(embedded->m_pEmbeddedCurve->m_index, -1);
  EXPECT_FALSE(AnimCurveManager_Contains(embedded->m_pEmbeddedCurve));
  // The keyframe at frame 0 was written without channels; it is kept, with an empty channel map.
  EXPECT_EQ(store->At(0)->m_pChannels->Count(), 0);

  // Sub-tracks X, Y, Z list as Z, Y, X and are numbered after their parent.
  const CSequenceBaseTrack* g = t->m_pPrev;
  ASSERT_EQ(g->m_type, SEQ_TRACK_GROUP);
  const std::vector<const char*> subs = TrackNames(g->m_pFirstSubTrack);
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_STREQ(subs[0], "Z");
  EXPECT_STREQ(subs[2], "X");
  EXPECT_EQ(g->m_pFirstSubTrack->m_pParent, g);
  // X was read first, so it is the last sub-track in the list but has the lowest id of the three,
  // one above the group's.
  EXPECT_EQ(g->m_pLastSubTrack->m_trackId, g->m_trackId + 1);
  const CKeyFrameStoreBase* bools = g->m_pFirstSubTrack->GetKeyframeStore();
  EXPECT_FALSE(static_cast<CBoolTrackKey*>(bools->At(0)->GetFirstChannelKey())->m_value) << "word 256";
  EXPECT_TRUE(static_cast<CBoolTrackKey*>(bools->At(1)->GetFirstChannelKey())->m_value) << "word 2";

  auto* textKey = static_cast<CTextTrackKey*>(s->m_pFirstTrack->GetKeyframeStore()->At(0)->GetFirstChannelKey());
  EXPECT_STREQ(textKey->m_pText, "hello");
  // The same word 2 that makes a bool key true leaves the wrap flag false, so the two fields must
  // not share one conversion.
  EXPECT_FALSE(textKey->m_wrap) << "wrap word 2";
  EXPECT_EQ(textKey->m_alignment, 0x102);
  EXPECT_EQ(textKey->m_fontIndex, 4);
}

// Builds the chain linker to middle to target. Ids follow file order, so the three tracks get
// first, first + 1 and first + 2, and the link tags can be written before anything is loaded.
TEST_F(SequenceTest, LinkedTracksFillTheStoreAtTheEndOfTheirChain) {
  SequenceRecordFields r;
  const int32_t first = g_TrackIdCounter;
  SequenceTrackFields& target = r.addTrack("GMGraphicTrack", "target");
  target.keyframes = {{0, 1, 0, 0, {IntChannel(0, 4)}}};
  SequenceTrackFields& middle = r.addTrack("GMGraphicTrack", "middle");
  middle.tags = {{0, first}};
  SequenceTrackFields& linker = r.addTrack("GMGraphicTrack", "linker");
  linker.tags = {{0, first + 1}};
  // This keyframe belongs to the linker in the file, but loading places it in the target's store,
  // beside the target's own keyframe at 0.
  linker.keyframes = {{7, 1, 0, 0, {IntChannel(0, 9)}}};
  ASSERT_EQ(LoadOne(r), "");
  CSequenceBaseTrack* a = SequenceManager_GetSequence(0)->m_pFirstTrack;  // linker
  CSequenceBaseTrack* b = a->m_pNext;
  CSequenceBaseTrack* c = b->m_pNext;
  // The linked track is one step along the chain, while the linked store is the one at its very
  // end, past "middle".
  EXPECT_EQ(a->GetLinkedTrack(), b);
  EXPECT_EQ(a->GetLinkedKeyframeStore(), c->GetKeyframeStore());
  // The count follows the link and gives 2, but GetKeyframeStore returns the track's own store,
  // which has none. Code that walks the keyframes of a linked track needs the linked store.
  EXPECT_EQ(a->GetKeyframeCount(), 2);
  EXPECT_EQ(a->GetKeyframeStore()->m_count, 0) << "the linking track's own store stays empty";
  EXPECT_EQ(Frames(c->GetKeyframeStore()), (std::vector<float>{0, 7}));
}

TEST_F(SequenceTest, DamagedRecordsStopTheLoadAndEmptyTheTables) {
  struct Case {
    const char* name;
    // A function rather than a ready record, because the link cases read g_TrackIdCounter when
    // they run: just before the load, it equals the id the case's first track will get, whatever
    // earlier cases used up.
    std::function<void(SequenceRecordFields&)> damage;
    const char* expected;
  } cases[] = {
      {"a link to a group track",
       [](SequenceRecordFields& r) {
         r.addTrack("GMGroupTrack", "group");
         r.addTrack("GMRealTrack", "linker").tags = {{0, g_TrackIdCounter}};
       },
       "links to a track without keyframes"},
      {"a link to a track of another kind",
       [](SequenceRecordFields& r) {
         r.addTrack("GMBoolTrack", "bools");
         r.addTrack("GMRealTrack", "linker").tags = {{0, g_TrackIdCounter}};
       },
       "links to a track of another kind"},
      {"iterations past the cap",
       [](SequenceRecordFields& r) {
         AnimCurveFields curve;
         // 1 << 20 is 1,048,576 iterations on a channel of only two points. The record stays tiny,
         // so the load has to be stopped by the number of points to evaluate, not by the size of
         // the data.
         curve.channels = {{"c", 2, 1 << 20, {{0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}}}};
         r.addTrack("GMRealTrack", "t").curves = {curve};
       },
       "evaluated points"},
      {"sub-tracks nested too deep",
       [](SequenceRecordFields& r) {
         SequenceTrackFields nest;
         nest.typeName = "GMGroupTrack";
         // Each pass wraps the whole nest in one more group, giving 71 levels with the innermost
         // one.
         for (int i = 0; i < 70; ++i) {
           SequenceTrackFields outer;
           outer.typeName = "GMGroupTrack";
           outer.subTracks.push_back(nest);
           nest = outer;
         }
         r.tracks.push_back(nest);
       },
       "nested deeper"},
  };
  for (const Case& c : cases) {
    SequenceRecordFields r;
    c.damage(r);
    const std::string error = LoadOne(r);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find("sequences.win"), std::string::npos) << c.name;
    // Both managers are checked, since curves owned by a track may already be registered when a
    // later part of the same record fails.
    EXPECT_EQ(g_SequenceManager.m_sequenceCount, 0) << c.name;
    EXPECT_EQ(g_AnimCurveManager.m_count, 0) << c.name;
  }
}

// Any word of a good chunk set to a huge count or a wild offset loads or
// fails with an error, never reading outside the image (the sanitizer build
// catches a stray read).
TEST_F(SequenceTest, EveryWordSetHugeLoadsOrFailsCleanly) {
  // A small record with a message, an owned curve, a keyed track, an event and a moment, so the
  // damaged words below fall on counts and offsets of many kinds.
  SequenceChunkFields f;
  SequenceRecordFields& r = f.add("seq");
  r.messages = {MessageAt(1, 0, "m")};
  SequenceTrackFields& t = r.addTrack("GMRealTrack", "t");
  AnimCurveFields curve;
  curve.channels = {{"c", 0, 1, {{0, 0, 0, 0, 0, 0}}}};
  t.curves = {curve};
  t.keyframes = {
      {0, 1, 0, 0, {SequenceChannelFields::Words(0, {SequenceWord::F(1), SequenceWord::I(0), SequenceWord::I(-1)})}}};
  r.events = {{0, "f"}};
  r.moments = {{2, 0, 0, 0, {SequenceChannelFields::Moment(0, "g")}}};
  // The file is assembled here instead of through Build because the writer is needed afterwards to
  // find where the chunk begins and ends.
  DataFileWriter w;
  writeSequenceChunk(w, f);
  w.addStringTable();
  const std::vector<uint8_t> good = w.build();
  const size_t data = w.chunkDataOffset("SEQN");
  const size_t strings = w.chunkOffset("STRG");
  // The undamaged file has to load first; otherwise every damaged copy could fail for the same
  // unrelated reason and the loop would show nothing.
  ASSERT_EQ(Load(good), "");
  Sequence_FreeTables();
  // Every word of the chunk set to a huge count (or a wild offset): loads or
  // fails, never reads outside.
  for (size_t at = data; at + 4 <= strings; at += 4) {
    // The largest and the smallest signed 32-bit values, and one that is -16 when signed but close
    // to 4 GB when unsigned, so both readings of a word are pushed to their limits.
    for (uint32_t value : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u}) {
      // A fresh copy each time, so exactly one word differs from the good file.
      std::vector<uint8_t> bytes = good;
      std::memcpy(&bytes[at], &value, 4);
      Load(bytes);
      // The result of the load is ignored as either outcome is allowed, but a load that succeeds
      // leaves entries behind, which must go before the next round.
      Sequence_FreeTables();
    }
  }
}

// The sprite chunk is first in the file and its sequence owns a curve. Load reads sprites'
// sequences last, after the curve chunk, which keeps that curve from taking a low slot.
TEST_F(SequenceTest, CurveChunkSlotsAreEntryNumbersWhatEverSpritesHold) {
  AnimCurveChunkFields curves;
  curves.curves = {{"curve_a", {{"x", 0, 16, {{0, 0, 0, 0, 0, 0}, {1, 10, 0, 0, 0, 0}}}}}, {"curve_b", {}}};
  SequenceChunkFields sequences;
  AnimCurveFields owned;
  owned.channels = {{"o", 0, 16, {}}};
  sequences.add("seq").addTrack("GMRealTrack", "t").curves = {owned};
  SpriteChunkFields sprites;
  SpriteEntryFields& s = sprites.add("spr");
  s.xOrigin = 1;
  s.yOrigin = 2;
  SequenceRecordFields own;
  own.xOrigin = 5;
  own.yOrigin = -3;
  own.playbackSpeed = 8;
  own.playbackSpeedType = 1;
  own.messages = {MessageAt(3, 0, "hit")};
  own.addTrack("GMRealTrack", "sprite curve").curves = {owned};
  // Last in the file, so it heads the track list: the sprite's frame keys.
  SequenceTrackFields& frames = own.addTrack("GMSpriteFramesTrack", "frames");
  frames.keyframes = {{0, 2, 0, 0, {IntChannel(0, 0)}}, {2, 3, 0, 0, {IntChannel(0, 1)}}};
  s.sequenceRecord = own;
  ASSERT_EQ(Load(Build(&sequences, &curves, &sprites)), "");

  // The chunk's curves keep slots 0 and 1 although the sprites come first.
  EXPECT_STREQ(AnimCurve_GetName(0), "curve_a");
  EXPECT_STREQ(AnimCurve_GetName(1), "curve_b");
  EXPECT_EQ(AnimCurve_Get(0)->m_index, 0);
  EXPECT_TRUE(AnimCurve_Get(0)->m_fromDataFile);
  EXPECT_EQ(AnimCurve_FindByName("curve_b"), 1);
  // Names are matched with case, and a miss gives -1 rather than an error.
  EXPECT_EQ(AnimCurve_FindByName("Curve_b"), -1);
  EXPECT_EQ(g_AnimCurveManager.m_count, 4) << "two chunk curves, two owned by tracks";
  // The channel runs straight from 0 at position 0 to 10 at position 1, so a quarter of the way
  // gives 2.5.
  EXPECT_NEAR(AnimCurve_Get(0)->m_ppChannels[0]->Evaluate(0.25f), 2.5f, 1e-6);

  CSprite* sprite = Sprite_Get(0);
  ASSERT_NE(sprite->m_pSequence, nullptr);
  EXPECT_FALSE(SequenceManager_ContainsSequence(sprite->m_pSequence)) << "in no table";
  // The sequence's origin 5, -3 replaces the 1, 2 written in the sprite's own entry.
  EXPECT_EQ(sprite->m_xOrigin, 5);
  EXPECT_EQ(sprite->m_yOrigin, -3);
  EXPECT_TRUE(sprite->m_hasFrameTrack);
  // The frame track's two keyframes are copied to the sprite: the first covers 0 up to 2, the
  // second starts at 2 and lasts 3.
  ASSERT_EQ(sprite->m_frameKeys.size(), 2u);
  EXPECT_EQ(sprite->m_frameKeys[1].position, 2.0f);
  EXPECT_EQ(sprite->m_frameKeys[1].length, 3.0f);
  EXPECT_EQ(sprite->m_firstFrameKeyStart, 0.0f);
  EXPECT_EQ(g_SequenceManager.m_sequenceCount, 1);

  // Table members and the sprite's own sequence outlive a full collection.
  GC_CollectAll();
  EXPECT_EQ(AnimCurve_Get(1)->m_index, 1);
  EXPECT_EQ(sprite->m_pSequence->m_pMessageEventKeyframes->m_count, 1);
}

// A sprite with its own sequence plays at the sequence's speed, and
// sprite_get_info reports the sequence's messages.
TEST_F(SequenceTest, SpriteSpeedAndInfoComeFromItsOwnSequence) {
  int32_t id = -1;
  // Registers the functions only when the lookup misses, as another test in the same process may
  // have done it already; the id itself is not used.
  if (!Function_Find("sprite_get_speed", &id)) Resource_RegisterFunctions();
  if (!Function_Find("sprite_get_info", &id)) Graphics_RegisterFunctions();
  SpriteChunkFields sprites;
  SpriteEntryFields& s = sprites.add("spr");
  // Deliberately at odds with the sequence's speed 8 of type 1 below, so the checks can tell which
  // of the two is in effect.
  s.speed = 30;
  s.speedKind = 0;
  SequenceRecordFields own;
  own.playbackSpeed = 8;
  own.playbackSpeedType = 1;
  own.messages = {{3, 0, 0, 0, {SequenceChannelFields::Messages(0, {"hit", "miss"})}}};
  s.sequenceRecord = own;
  ASSERT_EQ(Load(Build(nullptr, nullptr, &sprites)), "");
  builtintest::Value sprite;
  Asset_SetRef(sprite.Raw(), 0, kAsset_Sprite);

  EXPECT_EQ(Sprite_Get(0)->m_playbackSpeed, 8.0f) << "the sprite's own animation takes it too";
  EXPECT_EQ(builtintest::Call("sprite_get_speed", {sprite}).result.Number(), 8);
  EXPECT_EQ(builtintest::Call("sprite_get_speed_type", {sprite}).result.Number(), 1);
  // The setter writes through to the sequence: both its speed and its speed type change, from 8
  // and 1 to 12 and 0. The info check further down depends on this call.
  builtintest::Call("sprite_set_speed", {sprite, 12, 0});
  EXPECT_EQ(Sprite_Get(0)->m_pSequence->m_playbackSpeed, 12.0f);
  EXPECT_EQ(Sprite_Get(0)->m_pSequence->m_playbackSpeedType, 0);

  builtintest::CallResult info = builtintest::Call("sprite_get_info", {sprite});
  ASSERT_EQ(info.errors, "");
  TGObjectBase* out = RValue_GetObject(info.result.Raw());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->FindVarByName("frame_speed")->val, 12);
  const RValue* messages = out->FindVarByName("messages");
  ASSERT_EQ(RValue_GetKind(messages), VALUE_ARRAY);
  // One keyframe with two texts gives two entries, each with its own message; the second still
  // reports the shared frame 3.
  ASSERT_EQ(messages->pRefArray->m_length, 2);
  TGObjectBase* second = messages->pRefArray->m_pElements[1].pObj;
  EXPECT_EQ(second->FindVarByName("frame")->val, 3);
  EXPECT_STREQ(RValue_GetCString(second->FindVarByName("message")), "miss");
}

TEST_F(SequenceTest, RoomSequenceListMakesOneLayerOfTheKnownSequences) {
  SequenceChunkFields sequences;
  for (const char* name : {"s0", "s1", "s2"}) sequences.add(name);
  ASSERT_EQ(Load(Build(&sequences)), "");
  RoomChunkFields rooms;
  RoomEntryFields& room = rooms.add("rm");
  room.layoutVersion = 3;
  // Sequences 0 to 2 are loaded, so 99 names none of them and is skipped without failing the room;
  // one element remains.
  room.sequences = {0, 99};
  // The sequences have to be loaded before the room, since its list is checked against the
  // sequence table.
  ASSERT_EQ(roomfixtures::LoadRooms(rooms, {0}), "");
  const CRoom* r = Room_Get(0);
  int layers = 0;
  const CLayer* sequenceLayer = nullptr;
  for (const CLayer* l = r->m_Layers.first; l; l = l->next) {
    ++layers;
    if (l->name && std::strcmp(l->name, "Sequence") == 0) sequenceLayer = l;
  }
  EXPECT_EQ(layers, 1);
  ASSERT_NE(sequenceLayer, nullptr);
  EXPECT_EQ(sequenceLayer->depth, 0);
  ASSERT_EQ(sequenceLayer->elements.count, 1);
  const auto* e = static_cast<const CLayerSequenceElement*>(sequenceLayer->elements.first);
  EXPECT_EQ(e->seq_id, 0);
  // Loading the room only records which sequence to show; no instance exists yet.
  EXPECT_EQ(e->instance_index, -1);
  // SequenceTest's TearDown does not reset the room table, so the room is removed here.
  Room_ResetTable();
}

}  // namespace
}  // namespace sequence_load_test
