// Timelines: moments in step order (insert, replace, clear), the table with
// its renumbering delete, the timeline chunk read back and refused when
// broken, and the timeline pass at various speeds, with looping and with
// moments that move the position or delete their own timeline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataFile/DataFile_GameFile.h"
#include "DataFile/TimelineChunk.h"
#include "Object/Object_Instance.h"
#include "TimeLine/TimeLine_Class.h"
#include "TimeLine/TimeLine_Main.h"
#include "objects/InstanceFixtures.h"

namespace timeline_test {
namespace {

// Walks the full moment count, so a slot left without code after ClearMoment still contributes its
// time.
std::vector<int32_t> Times(const CTimeLine& t) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < t.GetMomentCount(); ++i) out.push_back(t.GetMomentTime(i));
  return out;
}

// A script index sits above a low bit of 1: script 7 gives 15 and script 0 gives 1. No script
// entry is ever 0, so a code of 0 can stand for "nothing here". The cast widens before the shift.
uint64_t ScriptEntry(int32_t script) { return (static_cast<uint64_t>(script) << 1) | 1; }

// ---------------------------------------------------------------------------
// Moments

TEST(TimeLineMoments, InsertKeepsStepOrderAndSetReplaces) {
  CTimeLine t;
  t.InsertMoment(20, 2);
  t.InsertMoment(10, 1);
  t.InsertMoment(30, 3);
  t.InsertMoment(20, 9);  // a moment at that step exists: nothing
  EXPECT_EQ(Times(t), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(t.GetMomentCode(1), ScriptEntry(2));
  t.SetMomentScript(20, 7);
  EXPECT_EQ(t.GetMomentCode(1), ScriptEntry(7));
  EXPECT_EQ(t.FindMoment(30), 2);
  EXPECT_EQ(t.FindMoment(31), -1);
  // With three moments, indexes 5 and -1 are both out of range. Code and time then read as 0,
  // which for a time is also a valid step.
  EXPECT_EQ(t.GetMomentCode(5), 0u);
  EXPECT_EQ(t.GetMomentTime(-1), 0);
}

TEST(TimeLineMoments, ClearingAMomentShiftsTheLaterOnesDown) {
  CTimeLine t;
  for (int32_t time : {10, 20, 30, 40}) t.InsertMoment(time, time);
  t.ClearMoment(25);  // no moment there
  EXPECT_EQ(t.GetMomentCode(1), ScriptEntry(20));
  // The count is not lowered. Entries after the cleared one move down a place and the last slot
  // loses its code but keeps its time, hence 40 twice, the second with code 0.
  t.ClearMoment(20);
  EXPECT_EQ(t.GetMomentCount(), 4);
  EXPECT_EQ(Times(t), (std::vector<int32_t>{10, 30, 40, 40}));
  EXPECT_EQ(t.GetMomentCode(0), ScriptEntry(10));
  EXPECT_EQ(t.GetMomentCode(1), ScriptEntry(30));
  EXPECT_EQ(t.GetMomentCode(2), ScriptEntry(40));
  EXPECT_EQ(t.GetMomentCode(3), 0u);
  t.Clear();
  EXPECT_EQ(t.GetMomentCount(), 0);
}

TEST(TimeLineMoments, Searches) {
  CTimeLine t;
  // On an empty timeline the forward search gives the count, here 0, and the backward search gives
  // -1.
  EXPECT_EQ(t.FirstMomentAtOrAfter(3), 0);
  EXPECT_EQ(t.LastMomentAtOrBefore(3), -1);
  for (int32_t time : {0, 5, 10}) t.InsertMoment(time, 0);
  struct Case {
    double x;
    int32_t first, last;
  };
  // Against times 0, 5 and 10, an exact hit gives the same index both ways; between two moments
  // the results are neighbours, so 9.9 gives 2 and 1. Past the end, 10.1 gives first = 3, the
  // count, meaning none.
  const Case cases[] = {{-1, 0, -1}, {0, 0, 0}, {0.5, 1, 0}, {5, 1, 1}, {9.9, 2, 1}, {10, 2, 2}, {10.1, 3, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(t.FirstMomentAtOrAfter(c.x), c.first) << c.x;
    EXPECT_EQ(t.LastMomentAtOrBefore(c.x), c.last) << c.x;
  }
}

// ---------------------------------------------------------------------------
// The table and the chunk

class TimeLineTest : public objtest::InstanceTest {
 protected:
  // The timeline table is shared by all tests, so it is emptied here; ids and counts in the next
  // test start from 0.
  void TearDown() override {
    TimeLine_FreeAll();
    objtest::InstanceTest::TearDown();
  }

  // False can mean a refused image, no TMLN chunk or a refused chunk. Tests of refusal therefore
  // check the error text as well.
  bool LoadChunk(const std::vector<uint8_t>& bytes) {
    if (!image.LoadBytes(bytes.data(), bytes.size(), "timelines.win", &error)) return false;
    GameChunkWalker walker(image);
    GameChunk chunk;
    while (walker.Next(&chunk))
      if (chunk.Is("TMLN")) return TimeLine_Load(image, chunk, &error);
    return false;
  }

  // The layout's entry positions are relative to the chunk's data, so a caller adds dataOffset to
  // get an index into the returned bytes.
  static std::vector<uint8_t> Build(const TimelineChunkFields& fields, TimelineChunkLayout* layout = nullptr,
                                    size_t* dataOffset = nullptr) {
    DataFileWriter w;
    writeTimelineChunk(w, fields, layout);
    w.addStringTable();
    if (dataOffset) *dataOffset = w.chunkDataOffset("TMLN");
    return w.build();
  }

  // A member rather than a local of LoadChunk, because timelines read from the chunk keep using
  // names held in the file after the load returns.
  GameImage image;
  GameFileError error;
};

TEST_F(TimeLineTest, DeleteMovesLaterTimelinesDown) {
  for (int i = 0; i < 4; ++i) TimeLine_Add();
  EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");
  // Kept from before the delete to show that the same object moves from id 2 to id 1, rather than
  // a new one being made there.
  CTimeLine* third = TimeLine_Get(2);
  EXPECT_TRUE(TimeLine_Delete(1));
  // The table keeps its length: ids 2 and 3 become 1 and 2, and slot 3 stays as an empty one.
  // TimeLine_CountExisting is the count that drops.
  EXPECT_EQ(TimeLine_Count(), 4);
  EXPECT_EQ(TimeLine_Get(1), third);
  EXPECT_STREQ(TimeLine_GetName(1), "__newtimeline2");
  EXPECT_STREQ(TimeLine_GetName(2), "__newtimeline3");
  EXPECT_FALSE(TimeLine_Exists(3));
  EXPECT_STREQ(TimeLine_GetName(3), "<undefined>");
  EXPECT_FALSE(TimeLine_Delete(3));
  EXPECT_EQ(TimeLine_CountExisting(), 3);
  EXPECT_EQ(TimeLine_FindByName("__newtimeline3"), 2);
  EXPECT_EQ(TimeLine_Add(), 4);  // appended after the empty slot
  std::vector<int32_t> ids;
  TimeLine_ListIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 4}));
}

TEST_F(TimeLineTest, ChunkReadsBack) {
  TimelineChunkFields f;
  TimelineEntryFields& a = f.add("tl_intro");
  a.moments = {{0, 3}, {30, -1}, {15, 4}};  // file order kept, not sorted
  f.addHole();
  f.add("tl_empty");
  ASSERT_TRUE(LoadChunk(Build(f))) << error.Text();
  EXPECT_EQ(TimeLine_Count(), 3);
  EXPECT_EQ(TimeLine_FindByName("tl_intro"), 0);
  EXPECT_EQ(TimeLine_FindByName("tl_empty"), 2);
  EXPECT_FALSE(TimeLine_Exists(1));
  const CTimeLine* t = TimeLine_Get(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Times(*t), (std::vector<int32_t>{0, 30, 15}));
  // A moment from the chunk has a nonzero code that is not a script entry, unlike the ones
  // InsertMoment makes.
  EXPECT_NE(t->GetMomentCode(0), 0u);
  EXPECT_FALSE(CTimeLine::IsScript(t->GetMomentCode(0)));
  EXPECT_EQ(TimeLine_Get(2)->GetMomentCount(), 0);
  EXPECT_TRUE(TimeLine_PrepareAll());
  // Deleting a timeline from the chunk leaves its name (in the file) alone.
  EXPECT_TRUE(TimeLine_Delete(0));
  // The hole moves down as well, from 1 to 0, so tl_empty goes from 2 to 1.
  EXPECT_STREQ(TimeLine_GetName(1), "tl_empty");
}

TEST_F(TimeLineTest, BrokenChunksAreRefusedNamingTheOffset) {
  TimelineChunkFields f;
  f.add("tl").moments = {{0, 1}, {5, 2}};
  struct Case {
    const char* name;
    size_t (*at)(size_t data, size_t entry);  // byte to set to 0x7f
    const char* expected;
  };
  // Fields are four bytes, low byte first. Offset data + 1 turns a count of 1 into 0x7f01, or
  // 32513 entries. The other cases hit a top byte, making a huge value that is still positive when
  // read as signed: the moment count 2 becomes 0x7f000002.
  const Case cases[] = {
      {"count past the chunk", [](size_t data, size_t) { return data + 1; }, "timeline chunk lists"},
      {"entry past the file", [](size_t data, size_t) { return data + 7; }, "the timeline entry"},
      {"moment count past the file", [](size_t, size_t entry) { return entry + 7; }, "the moments"},
      {"action list past the file", [](size_t, size_t entry) { return entry + 15; }, "action list"},
      {"name outside the file", [](size_t, size_t entry) { return entry + 3; }, "name offset"},
  };
  for (const Case& c : cases) {
    TimelineChunkLayout layout;
    size_t data = 0;
    std::vector<uint8_t> bytes = Build(f, &layout, &data);
    bytes[c.at(data, data + layout.entryAt[0])] = 0x7f;
    // The image member is reused by each case, so the previous file is released before the next
    // load.
    image.Free();
    EXPECT_FALSE(LoadChunk(bytes)) << c.name;
    EXPECT_NE(error.Text().find(c.expected), std::string::npos) << c.name << ": " << error.Text();
    EXPECT_NE(error.Text().find("offset"), std::string::npos) << c.name;
    // A refusal leaves no partly filled table, even when the fault lies inside an entry.
    EXPECT_EQ(TimeLine_Count(), 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The timeline pass

// One object; timeline 0 has a moment at each step 0..5 whose code (handler
// slot k) records its step.
class TimeLinePassTest : public TimeLineTest {
 protected:
  void SetUp() override {
    TimeLineTest::SetUp();
    ObjectChunkFields objects;
    objects.add("o_actor");
    LoadObjects(objects);
    TimelineChunkFields f;
    TimelineEntryFields& t = f.add("tl_count");
    for (int32_t step = 0; step <= 5; ++step) {
      // Step, moment index and handler slot are the same number here, so the recorded values can
      // be read as any of them.
      t.moments.push_back({step, step});
      On(step, [this, step](CInstance*, CInstance*) {
        ran.push_back(step);
        EXPECT_EQ(Event_CurrentType, kEvent_TimeLine);
        EXPECT_EQ(Event_CurrentNumber, step);
        EXPECT_EQ(Event_CurrentObject, 0);
      });
    }
    ASSERT_TRUE(LoadChunk(Build(f))) << error.Text();
  }

  // Setting the position does not move the previous position, which stays 0 on a new instance.
  // That matters only at speed 0, where the pass runs what lies between the two.
  CInstance* Runner(float position, float speed, bool loop = false) {
    CInstance* a = Make(0);
    a->SetTimelineIndex(0);
    a->SetTimelinePosition(position);
    a->SetTimelineSpeed(speed);
    a->m_instFlags |= INSTANCE_TIMELINE_RUNNING;
    if (loop) a->m_instFlags |= INSTANCE_TIMELINE_LOOP;
    return a;
  }

  // The steps run by each of n passes.
  std::vector<std::vector<int32_t>> Passes(int n) {
    std::vector<std::vector<int32_t>> out;
    for (int i = 0; i < n; ++i) {
      // Cleared before each pass, so an idle pass shows up as an empty list instead of repeating
      // the last one.
      ran.clear();
      HandleTimeLines();
      out.push_back(ran);
    }
    return out;
  }

  std::vector<int32_t> ran;
};

using Runs = std::vector<std::vector<int32_t>>;

TEST_F(TimeLinePassTest, SpeedsDecideWhichMomentsEachPassRuns) {
  struct Case {
    float position, speed;
    Runs expected;
    float positionAfter;
  };
  // Forwards, a pass covers its start up to but not including its end; backwards it likewise
  // includes the start only. At speed 0.5 the spans are 0 to 0.5, 0.5 to 1, 1 to 1.5 and 1.5 to 2,
  // so steps 0 and 1 run in the first and third passes.
  const Case cases[] = {
      {0, 1, {{0}, {1}, {2}}, 3},
      {0, 0.5f, {{0}, {}, {1}, {}}, 2},
      {0, 3, {{0, 1, 2}, {3, 4, 5}}, 6},
      {5, -1, {{5}, {4}, {3}}, 2},
      {2, 0, {{0, 1}, {}}, 2},  // from the previous position 0
  };
  for (const Case& c : cases) {
    CInstance* a = Runner(c.position, c.speed);
    EXPECT_EQ(Passes(int(c.expected.size())), c.expected) << "speed " << c.speed;
    EXPECT_FLOAT_EQ(a->GetTimelinePosition(), c.positionAfter) << "speed " << c.speed;
    // Earlier runners stay in the room, so each is stopped or its steps would mix into the next
    // case.
    a->m_instFlags &= ~INSTANCE_TIMELINE_RUNNING;
  }
}

TEST_F(TimeLinePassTest, SpeedZeroRunsTheMomentsAScriptSkippedForwards) {
  CInstance* a = Runner(0, 0);
  // Settles the previous position at 0. After the jump to 3 the next pass runs 0, 1 and 2 but not
  // 3, and the one after finds nothing left to catch up.
  Passes(1);
  a->SetTimelinePosition(3);
  EXPECT_EQ(Passes(2), (Runs{{0, 1, 2}, {}}));
}

TEST_F(TimeLinePassTest, AMomentThatMovesThePositionWins) {
  CInstance* a = Runner(0, 1);
  // Replaces the recording handler for slot 1, so it has to record its own step. The speed is not
  // added to the position it sets: adding it would give 5 and the third pass would miss step 4.
  On(1, [&](CInstance* self, CInstance*) {
    ran.push_back(1);
    self->SetTimelinePosition(4);
  });
  EXPECT_EQ(Passes(3), (Runs{{0}, {1}, {4}}));
  EXPECT_FLOAT_EQ(a->GetTimelinePosition(), 5);
}

TEST_F(TimeLinePassTest, LoopingWrapsAfterTheLastMoment) {
  CInstance* a = Runner(4, 1, true);
  // The second pass moves from 5 to 6, past the last moment, and the position returns to 0; the
  // third pass runs step 0 and ends at 1. Backwards, going below 0 leads to 5 in the same way.
  EXPECT_EQ(Passes(3), (Runs{{4}, {5}, {0}}));
  EXPECT_FLOAT_EQ(a->GetTimelinePosition(), 1);
  CInstance* back = Runner(1, -1, true);
  a->m_instFlags &= ~INSTANCE_TIMELINE_RUNNING;
  EXPECT_EQ(Passes(3), (Runs{{1}, {0}, {5}}));
  EXPECT_FLOAT_EQ(back->GetTimelinePosition(), 4);
}

TEST_F(TimeLinePassTest, WithoutLoopingThePositionRunsOnPastTheEnd) {
  CInstance* a = Runner(5, 1);
  EXPECT_EQ(Passes(3), (Runs{{5}, {}, {}}));
  EXPECT_FLOAT_EQ(a->GetTimelinePosition(), 8);
}

TEST_F(TimeLinePassTest, PendingRoomChangeHoldsMomentsButPositionsAdvance) {
  CInstance* a = Runner(0, 1);
  // The passes run no handler but still add the speed, taking the position from 0 to 1 to 2.
  Run_PendingRoom = 3;
  EXPECT_EQ(Passes(2), (Runs{{}, {}}));
  EXPECT_FLOAT_EQ(a->GetTimelinePosition(), 2);
}

TEST_F(TimeLinePassTest, InstancesThatDoNotTakePart) {
  CInstance* stopped = Runner(0, 1);
  stopped->m_instFlags &= ~INSTANCE_TIMELINE_RUNNING;
  CInstance* none = Make(0);
  none->m_instFlags |= INSTANCE_TIMELINE_RUNNING;  // no state: timeline -1
  CInstance* missing = Runner(0, 1);
  missing->SetTimelineIndex(7);
  // One pass with nothing run. The positions stay at 0 too, unlike a runner past the end of an
  // existing timeline, which keeps advancing.
  EXPECT_EQ(Passes(1), (Runs{{}}));
  EXPECT_EQ(stopped->GetTimelinePosition(), 0);
  EXPECT_EQ(missing->GetTimelinePosition(), 0);
}

TEST_F(TimeLinePassTest, AMomentDeletingOrClearingItsOwnTimelineStopsTheRun) {
  struct Case {
    const char* name;
    void (*change)();
  };
  const Case cases[] = {
      {"delete", [] { TimeLine_Delete(0); }},
      {"clear", [] { TimeLine_Get(0)->Clear(); }},
      {"clear its own moment", [] { TimeLine_Get(0)->ClearMoment(1); }},
  };
  for (const Case& c : cases) {
    // Each case damages timeline 0, so the fixture is rebuilt by hand. The handler for slot 1 must
    // be set after SetUp, which installs the recording one.
    TearDown();
    SetUp();
    // Speed 6 puts all six moments in a single pass, so the absence of steps 2 to 5 shows that the
    // run stopped after the change. The position still takes the full speed.
    CInstance* a = Runner(0, 6);
    On(1, [&](CInstance*, CInstance*) {
      ran.push_back(1);
      c.change();
    });
    EXPECT_EQ(Passes(1), (Runs{{0, 1}})) << c.name;
    EXPECT_FLOAT_EQ(a->GetTimelinePosition(), 6) << c.name;
  }
}

}  // namespace
}  // namespace timeline_test
