// The built-in global variables through the table: script arguments, game
// state with its events, room speed and transitions, backgrounds and views,
// kept texts, directory strings and constants.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Base/Base_ErrorReport.h"
#include "Code/Code_Exception.h"
#include "Code/Code_Array.h"
#include "Code/Code_ScriptRuntime.h"
#include "Room/Room_Current.h"
#include "Run/Run_Main.h"
#include "Timing/FrameTimer.h"
#include "variables/VariableFixtures.h"

namespace {

using vartest::VariableTest;

// The tests match this text with Contains on the collected errors, for refused reads and refused
// writes alike.
constexpr const char* kIllegalArgument = "illegal access of argument, argument is not provided to script";

// Two arguments of a running script: 10 and the array [1, 2, 3].
class ArgumentsTest : public VariableTest {
 protected:
  // The base fixture comes first. args[1] holds a plain number before it becomes an array, and
  // element i then gets i + 1, so index 2 holds the 3 that the tests read.
  void SetUp() override {
    VariableTest::SetUp();
    args[0] = Real(10);
    args[1] = Real(0);
    RValue_InitArray(&args[1]);
    for (int i = 0; i < 3; ++i) {
      RValue e = Real(i + 1);
      Array_SetElement(&args[1], &e, nullptr, i);
    }
  }
  // The values are freed while the base fixture is still up, the reverse of the order in SetUp.
  void TearDown() override {
    for (RValue& a : args) RValue_Free(&a);
    VariableTest::TearDown();
  }
  RValue args[2];
};

TEST_F(ArgumentsTest, ReadsStopAtTheScriptsArgumentCount) {
  // The count is 1 although args holds two values. Slot 1 really contains an array, so reading it
  // as undefined shows that the count sets the limit, not what lies in memory.
  ScopedCurrentArgs scope(args, 1);
  EXPECT_EQ(Num(nullptr, "argument_count"), 1);
  EXPECT_EQ(Num(nullptr, "argument0"), 10);
  EXPECT_EQ(Num(nullptr, "argument", 0), 10);
  // A named argument past the count reads as undefined, while the same slot asked for as
  // argument[1] below fails with an error.
  RValue past = Get(nullptr, "argument1");
  EXPECT_EQ(RValue_GetKind(&past), VALUE_UNDEFINED);

  // 1 is the first index past the count and -1 lies below the range. 16 is refused here, though a
  // write to index 16 goes to slot 0 (see WritesPastTheArgumentCountAreRefused).
  for (int32_t index : {1, -1, 16}) {
    // Cleared on each pass, so that the message of an earlier index cannot satisfy the check for
    // this one.
    m_errors.Clear();
    RValue out;
    out.flags = 0;
    RValue_InitUnset(&out);
    EXPECT_FALSE(Variable_BuiltIn_Get(nullptr, Id("argument"), index, &out)) << index;
    EXPECT_TRUE(m_errors.Contains(kIllegalArgument)) << index;
  }
}

TEST_F(ArgumentsTest, ElementsOfAnArrayArgumentAreReadAndWritten) {
  ScopedCurrentArgs scope(args, 2);
  // The index after argument1 picks an element of the array it holds, not another argument.
  // Without an index, as further down, the whole array comes back.
  EXPECT_EQ(Num(nullptr, "argument1", 2), 3);
  ASSERT_TRUE(SetNum(nullptr, "argument1", 7, 0));
  EXPECT_EQ(Num(nullptr, "argument1", 0), 7);
  RValue whole = Get(nullptr, "argument1");
  EXPECT_EQ(RValue_GetKind(&whole), VALUE_ARRAY);
  RValue_Free(&whole);
}

TEST_F(ArgumentsTest, WritesPastTheArgumentCountAreRefused) {
  ScopedCurrentArgs scope(args, 1);
  struct Case {
    const char* name;
    int32_t index;
  };
  // argument1 and argument[1] name a slot the script was not given; the
  // block holds one value only.
  const Case refused[] = {{"argument1", ARRAY_INDEX_NO_INDEX}, {"argument15", ARRAY_INDEX_NO_INDEX}, {"argument", 1}};
  // argument15 would lie far beyond the two values of args, so the refusal has to come before the
  // slot is touched.
  for (const Case& c : refused) {
    m_errors.Clear();
    EXPECT_FALSE(SetNum(nullptr, c.name, 5, c.index)) << c.name;
    EXPECT_TRUE(m_errors.Contains(kIllegalArgument)) << c.name;
  }
  EXPECT_EQ(RValue_GetKind(&args[1]), VALUE_ARRAY);  // untouched

  ASSERT_TRUE(SetNum(nullptr, "argument0", 4));
  EXPECT_EQ(args[0].val, 4);
  // Indexes of 16 and more address slot 0.
  ASSERT_TRUE(SetNum(nullptr, "argument", 6, 16));
  EXPECT_EQ(args[0].val, 6);
}

TEST_F(ArgumentsTest, NoRunningScriptHasNoArguments) {
  // With no block at all, reads must answer from the count alone: argument0 is undefined, and both
  // forms of write are refused.
  ScopedCurrentArgs scope(nullptr, 0);
  EXPECT_EQ(Num(nullptr, "argument_count"), 0);
  RValue a = Get(nullptr, "argument0");
  EXPECT_EQ(RValue_GetKind(&a), VALUE_UNDEFINED);
  EXPECT_FALSE(SetNum(nullptr, "argument0", 1));
  EXPECT_FALSE(SetNum(nullptr, "argument", 1, 0));
}

// o_watch counts Other 6 (no more lives) with code 1 and Other 9 (no more
// health) with code 2.
class GameStateTest : public VariableTest {
 protected:
  // The objects are loaded and their handlers set before the two instances are made. Both
  // instances run each event, so one firing adds 2 to a counter.
  void SetUp() override {
    VariableTest::SetUp();
    ObjectChunkFields f;
    f.add("o_watch").events = {objtest::Ev(EVENT_OTHER, 6, 1), objtest::Ev(EVENT_OTHER, 9, 2)};
    LoadObjects(f);
    On(1, [this](CInstance*, CInstance*) { ++noMoreLives; });
    On(2, [this](CInstance*, CInstance*) { ++noMoreHealth; });
    Make(0);
    Make(0);
    // Copied after the base set-up, so that TearDown puts back the state each test started from,
    // whatever lives, health or score it wrote.
    saved = g_RunState;
  }
  void TearDown() override {
    g_RunState = saved;
    VariableTest::TearDown();
  }
  int noMoreLives = 0;
  int noMoreHealth = 0;
  RunGameState saved;
};

TEST_F(GameStateTest, LivesAndHealthFireTheirEventOnceWhenTheyRunOut) {
  struct Step {
    const char* name;
    double value;
    int livesEvents;   // on each of the two instances, so counted twice
    int healthEvents;
  };
  // The expected counts are running totals, because the counters are not reset between steps. An
  // event fires when the value goes from above zero to zero or less, and a positive value arms it
  // again: lives 0 gives 2, -1 leaves 2, 1 arms, and 0.4 (stored as 0) gives 4. Health is not
  // rounded, so 0.5 still counts as some left and only -0.1 fires the second time.
  const Step steps[] = {
      {"lives", 3, 0, 0},  {"lives", 0, 2, 0},   {"lives", -1, 2, 0},  // already out: nothing more
      {"lives", 1, 2, 0},  {"lives", 0.4, 4, 0},                       // 0.4 rounds to 0
      {"health", 10, 4, 0}, {"health", 0, 4, 2}, {"health", -5, 4, 2},
      {"health", 0.5, 4, 2}, {"health", -0.1, 4, 4},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(SetNum(nullptr, s.name, s.value)) << s.name << " " << s.value;
    EXPECT_EQ(noMoreLives, s.livesEvents) << s.name << " " << s.value;
    EXPECT_EQ(noMoreHealth, s.healthEvents) << s.name << " " << s.value;
  }
  EXPECT_EQ(Num(nullptr, "lives"), 0);
  EXPECT_EQ(Num(nullptr, "health"), -0.1);
  ASSERT_TRUE(SetNum(nullptr, "score", 2.5));
  EXPECT_EQ(Num(nullptr, "score"), 2);  // halves to even
}

TEST_F(GameStateTest, RoomSpeedRefusesWhatRoundsToZeroOrLess) {
  const double before = FrameTimer::GetFPS();
  // 0.4 is above zero but rounds to 0, so the test for a valid speed is made on the rounded value,
  // while the value kept is the one written.
  for (double refused : {0.4, 0.0, -30.0}) {
    m_errors.Clear();
    EXPECT_FALSE(SetNum(nullptr, "room_speed", refused)) << refused;
    EXPECT_TRUE(m_errors.Contains("Trying to set the room speed to a value <= 0.")) << refused;
    EXPECT_EQ(FrameTimer::GetFPS(), before);
  }
  ASSERT_TRUE(SetNum(nullptr, "room_speed", 30.6));
  EXPECT_EQ(Num(nullptr, "room_speed"), 30.6);  // the unrounded speed
  // The frame timer's speed lives outside the fixture, so it is put back by hand for the tests
  // that follow.
  FrameTimer::SetFPS(before);
}

TEST_F(GameStateTest, TransitionsFallBackToNone) {
  m_debug.Clear();
  // The write itself succeeds. The kind is replaced by 0 and only a debug message tells of it.
  ASSERT_TRUE(SetNum(nullptr, "transition_kind", 5));
  EXPECT_EQ(Num(nullptr, "transition_kind"), 0);
  EXPECT_TRUE(m_debug.Contains("BUG: Room transitions don't function well - setting to 0")) << m_debug.Text();
  ASSERT_TRUE(SetNum(nullptr, "transition_steps", 9));
  EXPECT_EQ(Num(nullptr, "transition_steps"), 0);
}

TEST_F(GameStateTest, RoomAssignmentRequestsTheChange) {
  // The fixture's room table is empty: the request names no room, so the
  // game ends with the error.
  ASSERT_TRUE(SetNum(nullptr, "room", 3));
  EXPECT_EQ(Run_PendingRoom, -400);
  EXPECT_TRUE(m_errors.Contains("Unexisting room number: 3")) << m_errors.Text();
  // The room reads as a reference, not a number, hence the look at its type and index. The index
  // is still 0, not the 3 asked for: the failed request leaves the current room as it was.
  RValue room = Get(nullptr, "room");
  EXPECT_EQ(RValue_GetKind(&room), VALUE_REF);
  EXPECT_EQ(RValue_RefType(&room), 0x1000003);
  EXPECT_EQ(RValue_RefIndex(&room), 0);
}

TEST_F(GameStateTest, InstanceCountAndIdsWalkTheActiveList) {
  EXPECT_EQ(Num(nullptr, "instance_count"), 2);
  EXPECT_EQ(Num(nullptr, "instance_id", 0), 100000);
  EXPECT_EQ(Num(nullptr, "instance_id", 1), 100001);
  // 2 is the first index past the two instances. A bad index gives -4 and no failure, the same
  // answer as having no room.
  for (int32_t outside : {2, -1, ARRAY_INDEX_NO_INDEX}) EXPECT_EQ(Num(nullptr, "instance_id", outside), -4);
  Run_Room = nullptr;
  EXPECT_EQ(Num(nullptr, "instance_count"), -1);
  EXPECT_EQ(Num(nullptr, "instance_id", 0), -4);
  Run_Room = &room;  // the instances leave the current room when they are freed
}

TEST_F(VariableTest, ViewAndBackgroundIndexesPastTheEightAddressTheFirst) {
  // Starts from 0, so that the 12 found below can only come from the write to index 9. That index
  // goes to view 0, not to 9 modulo 8, which would be view 1.
  room.m_pViews[0]->xport = 0;
  ASSERT_TRUE(SetNum(nullptr, "view_xport", 12.5, 9));  // rounded, halves to even
  EXPECT_EQ(room.m_pViews[0]->xport, 12);
  EXPECT_EQ(Num(nullptr, "view_xport", 9), 12);
  EXPECT_EQ(Num(nullptr, "view_xport", -1), 12);
  ASSERT_TRUE(SetNum(nullptr, "view_xport", 50, 7));
  EXPECT_EQ(room.m_pViews[7]->xport, 50);

  // 8 is the first index past the backgrounds and falls back to 0 as well. 0.25 has an exact float
  // value, so the comparison can be exact.
  ASSERT_TRUE(SetNum(nullptr, "background_alpha", 0.25, 8));
  EXPECT_EQ(room.m_pBackgrounds[0]->alpha, 0.25f);
  ASSERT_TRUE(SetNum(nullptr, "background_visible", 0.6, 2));
  EXPECT_TRUE(room.m_pBackgrounds[2]->visible);
  ASSERT_TRUE(SetNum(nullptr, "view_visible", 0.4, 3));  // rounds to 0
  EXPECT_FALSE(room.m_pViews[3]->visible);
}

TEST_F(VariableTest, WithoutARoomTheRoomVariablesReadTheirNeutralValues) {
  Run_Room = nullptr;
  struct Case {
    const char* name;
    double read;
  };
  // The neutral value depends on the variable: sizes and the camera give 0, while positions, the
  // view port, visibility and the current view give -1.
  const Case cases[] = {{"background_visible", -1}, {"background_x", -1}, {"background_width", 0},
                        {"background_height", 0},   {"view_xview", -1},   {"view_hport", -1},
                        {"view_camera", 0},         {"view_current", -1}, {"room_width", 0}};
  for (const Case& c : cases) EXPECT_EQ(Num(nullptr, c.name, 0), c.read) << c.name;
  for (const char* name : {"view_xview", "background_index", "room_width", "room_caption", "view_camera"}) {
    EXPECT_TRUE(SetNum(nullptr, name, 3, 0)) << name;  // nothing to write, and no failure
  }
  RValue caption = Get(nullptr, "room_caption");
  EXPECT_STREQ(RValue_GetCString(&caption), "");
  RValue_Free(&caption);
  Run_Room = &room;
}

TEST_F(VariableTest, RoomCaptionCopiesTheTextAndOtherKindsClearIt) {
  RValue text = Str("Level 1");
  ASSERT_TRUE(Set(nullptr, "room_caption", text));
  RValue_Free(&text);  // the room keeps its own copy
  ASSERT_NE(room.m_pCaption, nullptr);
  EXPECT_STREQ(room.m_pCaption, "Level 1");
  // A number is not turned into the text "4": it drops the caption and leaves a null pointer.
  ASSERT_TRUE(SetNum(nullptr, "room_caption", 4));
  EXPECT_EQ(room.m_pCaption, nullptr);
}

TEST_F(VariableTest, CaptionsAndTheLastErrorShareTheRecordTheyKeep) {
  for (const char* name : {"caption_score", "caption_lives", "caption_health", "error_last"}) {
    RValue first = Str("first");
    // The record's address is noted before the write, so that its reference count can be followed
    // through the steps below.
    RefString* firstRecord = first.pRefString;
    ASSERT_TRUE(Set(nullptr, name, first)) << name;
    EXPECT_EQ(firstRecord->RefCount(), 2) << name;  // ours and the kept one

    RValue read = Get(nullptr, name);
    EXPECT_STREQ(RValue_GetCString(&read), "first") << name;
    // For error_last only the text is compared after a read, not the identity of the record.
    if (std::string(name) != "error_last") {
      EXPECT_EQ(read.pRefString, firstRecord) << name;
    }
    // This must go before the text is replaced: a caption read shares the record, and its hold
    // would make the count below 2 instead of 1.
    RValue_Free(&read);

    // Replacing the text lets go of the record held before.
    RValue second = Str("second");
    ASSERT_TRUE(Set(nullptr, name, second)) << name;
    EXPECT_EQ(firstRecord->RefCount(), 1) << name;
    // Freed only after the count was checked, since this is the last hold on the first record.
    RValue_Free(&first);
    RValue_Free(&second);
    read = Get(nullptr, name);
    EXPECT_STREQ(RValue_GetCString(&read), "second") << name;
    RValue_Free(&read);
  }
  // error_last was the last name in the loop, so the text kept for it is still "second" here.
  // Error_FreeLast then drops it so that it does not outlive the test.
  RValue error;
  error.flags = 0;
  Error_GetLast(&error);
  EXPECT_STREQ(RValue_GetCString(&error), "second");
  RValue_Free(&error);
  Error_FreeLast();
}

TEST_F(VariableTest, CaptionsStartAsTheGameExpects) {
  RValue health = Get(nullptr, "caption_health");
  EXPECT_STREQ(RValue_GetCString(&health), "Health: ");
  RValue_Free(&health);
  // This caption starts as a string without a record, so the test looks at the pointer itself, and
  // there is nothing to free.
  RValue score = Get(nullptr, "caption_score");
  EXPECT_EQ(RValue_GetKind(&score), VALUE_STRING);
  EXPECT_EQ(score.pRefString, nullptr);
}

TEST(DirectoryString, EndsInOneSeparator) {
  struct Case {
    const char* path;
    const char* text;
  };
  // A path that ends in either separator stays as it is. Otherwise '/' is added, even after a path
  // written with '\'. Empty and null paths give an empty text, not a lone separator.
  const Case cases[] = {{"C:\\games\\", "C:\\games\\"}, {"/home/p/", "/home/p/"}, {"/home/p", "/home/p/"},
                        {"C:\\games", "C:\\games/"},    {"", ""},                 {nullptr, ""}};
  for (const Case& c : cases) {
    RValue out;
    out.flags = 0;
    RValue_InitUndefined(&out);
    RValue_SetDirectoryString(&out, c.path);
    EXPECT_STREQ(RValue_GetCString(&out), c.text) << (c.path ? c.path : "(null)");
    RValue_Free(&out);
  }
}

TEST_F(VariableTest, WorkingDirectoryIsTheGameFilesFolderSetOnce) {
  struct Case {
    const char* gameFile;
    const char* folder;
  };
  const Case cases[] = {{"C:\\games\\data.win", "C:\\games\\"},
                        {"/srv/game/data.win", "/srv/game/"},
                        {"/srv/a\\b/data.win", "/srv/a\\b/"},  // the last '/' wins over a later '\'
                        {"data.win", ""}};
  for (const Case& c : cases) {
    // Without this reset the folder of the first case would stay for all the others, as the second
    // call below shows. For "data.win" the folder is empty, and that too counts as set.
    Variable_BuiltIn_Free();  // one game file per run
    Variable_BuiltIn_Init();
    Variable_BuiltIn_InitWorkingDirectory(c.gameFile);
    Variable_BuiltIn_InitWorkingDirectory("/somewhere/else/data.win");  // already set: no change
    RValue out = Get(nullptr, "working_directory");
    EXPECT_STREQ(RValue_GetCString(&out), c.folder) << c.gameFile;
    RValue_Free(&out);
  }
}

TEST_F(VariableTest, ConstantsReadTheirValues) {
  const double nan = Num(nullptr, "NaN");
  EXPECT_TRUE(std::isnan(nan));
  // The sign is checked apart, because a NaN with its sign bit set would pass isnan as well.
  EXPECT_FALSE(std::signbit(nan));
  EXPECT_EQ(Num(nullptr, "infinity"), std::numeric_limits<double>::infinity());
  RValue undef = Get(nullptr, "undefined");
  EXPECT_EQ(RValue_GetKind(&undef), VALUE_UNDEFINED);
  RValue invalid = Get(nullptr, "pointer_invalid");
  EXPECT_EQ(RValue_GetKind(&invalid), VALUE_PTR);
  EXPECT_EQ(invalid.v64, -1);
  RValue null = Get(nullptr, "pointer_null");
  EXPECT_EQ(RValue_GetKind(&null), VALUE_PTR);
  EXPECT_EQ(null.v64, 0);
  EXPECT_EQ(Num(nullptr, "argument_relative"), 0);
}

// The clock decides the values, so only ranges can be checked. Months and days count from 1,
// weekdays from 0.
TEST_F(VariableTest, CalendarFieldsAreInTheirHumanRanges) {
  const double year = Num(nullptr, "current_year");
  EXPECT_GE(year, 2024);  // the full year, not years since 1900
  const double month = Num(nullptr, "current_month");
  EXPECT_GE(month, 1);  // January is 1
  EXPECT_LE(month, 12);
  const double weekday = Num(nullptr, "current_weekday");
  EXPECT_GE(weekday, 0);
  EXPECT_LE(weekday, 6);
  const double day = Num(nullptr, "current_day");
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 31);
}

TEST_F(VariableTest, ErrorOccurredIsSetFromHalfUp) {
  const bool saved = g_ErrorOccurred;
  struct Case {
    double written;
    double read;
  };
  // 0.5 gives 1 here, where rounding halves to even, as for score, would give 0. Negative values
  // give 0, and 3 reads back as 1 because only a flag is kept.
  for (const Case& c : {Case{0.5, 1}, Case{0.49, 0}, Case{-1, 0}, Case{3, 1}}) {
    ASSERT_TRUE(SetNum(nullptr, "error_occurred", c.written));
    EXPECT_EQ(Num(nullptr, "error_occurred"), c.read) << c.written;
  }
  g_ErrorOccurred = saved;
}

}  // namespace
