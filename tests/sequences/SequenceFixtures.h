// Test support for the sequence tests: the runtime with the collector on,
// empty sequence tables and track registry, and data files written with the
// sequence, curve and sprite chunk writers read back through the runner's
// readers in the loader's order (curves, sequences, sprites' sequences);
// and a room with one layer, the current room while a case runs, where
// sequences are placed and played.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/SequenceChunk.h"
#include "DataFile/SpriteChunk.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Sprite/Sprite_Class.h"
#include "Time/Time_Frame.h"
#include "core/RuntimeTestSupport.h"
#include "support/SequenceElements.h"

namespace sequencefixtures {

class SequenceTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Sequences_StaticInit();
    Sprite_ResetTable();
  }
  void TearDown() override {
    for (int32_t i = 0; i < Sprite_Count(); ++i) Sprite_FreeSequence(Sprite_Get(i));
    Sprite_ResetTable();
    Sequence_FreeTables();
    RuntimeTest::TearDown();
    m_image.Free();
  }

  // Loads the file's "ACRV", "SEQN" and "SPRT" chunks as the loader does:
  // curves, then sequences, then each sprite's own sequence. Empty text on
  // success, else the error (the tables are emptied then).
  std::string Load(const std::vector<uint8_t>& bytes) {
    GameFileError error;
    if (!m_image.LoadBytes(bytes.data(), bytes.size(), "sequences.win", &error)) return error.Text();
    GameChunkWalker walker(m_image);
    GameChunk chunk, curves, sequences, sprites;
    while (walker.Next(&chunk)) {
      if (chunk.Is("ACRV")) curves = chunk;
      if (chunk.Is("SEQN")) sequences = chunk;
      if (chunk.Is("SPRT")) sprites = chunk;
    }
    bool ok = true;
    if (sprites.data) ok = Sprite_LoadChunk(m_image, sprites, &error);
    if (ok && curves.data) ok = AnimCurve_LoadChunk(m_image, curves, &error);
    if (ok && sequences.data) ok = Sequence_LoadChunk(m_image, sequences, &error);
    for (int32_t i = 0; ok && i < Sprite_Count(); ++i) ok = Sprite_LoadSequence(Sprite_Get(i), m_image, &error);
    if (ok) return "";
    Sequence_FreeTables();
    return error.Text();
  }

  // A file of the chunks the writers make (in this order: sprites, curves,
  // sequences, strings).
  static std::vector<uint8_t> Build(const SequenceChunkFields* sequences, const AnimCurveChunkFields* curves = nullptr,
                                    const SpriteChunkFields* sprites = nullptr) {
    DataFileWriter w;
    if (sprites) writeSpriteChunk(w, *sprites);
    if (curves) writeAnimCurveChunk(w, *curves);
    if (sequences) writeSequenceChunk(w, *sequences);
    w.addStringTable();
    return w.build();
  }

  // One sequence of the given record.
  std::string LoadOne(const SequenceRecordFields& record) {
    SequenceChunkFields f;
    f.entries.emplace_back(record);
    return Load(Build(&f));
  }

  static std::vector<const char*> TrackNames(const CSequenceBaseTrack* first) {
    std::vector<const char*> names;
    for (const CSequenceBaseTrack* t = first; t; t = t->m_pNext) names.push_back(t->m_pName);
    return names;
  }

  // A key word list for a channel of one int field.
  static SequenceChannelFields IntChannel(int32_t channel, int32_t value) {
    return SequenceChannelFields::Words(channel, {SequenceWord::I(value)});
  }

  GameImage m_image;
};

// A room with the layer "L", the current room while a case runs, at a game
// speed of 60 steps a second (both put back after).
class RoomSequenceTest : public SequenceTest {
 protected:
  void SetUp() override {
    SequenceTest::SetUp();
    Layer_ResetGlobals();
    Layer_InitPools();
    m_layer = Layer_Create(&m_room, 0, "L");
    m_savedRoom = Run_Room;
    Run_Room = &m_room;
    m_savedSpeed = g_RunFrameState.gameSpeed;
    g_RunFrameState.gameSpeed = 60;
  }
  void TearDown() override {
    Run_Room = m_savedRoom;
    g_RunFrameState.gameSpeed = m_savedSpeed;
    Layer_ClearRoom(&m_room);
    Layer_ResetGlobals();
    SequenceTest::TearDown();
  }

  // An element on the room's layer showing a new instance of the sequence.
  CLayerSequenceElement* Place(CSequence* q) { return sequenceelements::PlaceSequence(&m_room, m_layer, q); }
  static CSequenceInstance* InstanceOf(const CLayerSequenceElement* e) { return sequenceelements::InstanceOf(e); }

  CRoom m_room;
  CLayer* m_layer = nullptr;
  CRoom* m_savedRoom = nullptr;
  int32_t m_savedSpeed = 60;
};

}  // namespace sequencefixtures
