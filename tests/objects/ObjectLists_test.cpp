// Per-event object lists and collision pairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Room/Room_Current.h"
#include "objects/ObjectFixtures.h"
#include "support/CaptureConsoles.h"

namespace {

using objtest::ObjectTableTest;

using objtest::ChunkEv;

// Loads object tables, builds the per-event lists and collision pairs from them, and checks which
// object indices end up where. A test first loads a table, then calls ObjectLists_Build, and only
// then reads the lists. The fixture swaps the global console for one that keeps its text, because
// the build reports its pair counts there. It also clears the global feature flags, since they
// help decide whether pairs are collected.
class ObjectListsTest : public ObjectTableTest {
 protected:
  void SetUp() override {
    m_saved = g_pOutputConsole;
    g_pOutputConsole = &console;
    m_savedFlags = g_HeaderFeatureFlags;
    g_HeaderFeatureFlags = 0;
  }
  void TearDown() override {
    // The console is a member of the fixture, so the global pointer has to be put back before the
    // fixture is destroyed.
    g_pOutputConsole = m_saved;
    g_HeaderFeatureFlags = m_savedFlags;
    ObjectTableTest::TearDown();
  }
  std::vector<int32_t> List(int32_t type, int32_t subtype) {
    const int32_t n = ObjectLists_Count(type, subtype);
    const int32_t* objects = ObjectLists_Objects(type, subtype);
    // Copies the list for comparison. With a count of 0 the range is empty, which is valid even
    // for a null pointer.
    return std::vector<int32_t>(objects, objects + n);
  }
  TextConsole console;

 private:
  tagIConsole* m_saved = nullptr;
  int64_t m_savedFlags = 0;
};

TEST_F(ObjectListsTest, ObjectsAreListedUnderTheEventsTheirTablesHold) {
  ObjectChunkFields f;
  ObjectEntryFields& a = f.add("o_a");  // 0
  // Several events come in pairs around a limit: Keyboard 128 and Draw 77 are the last subtypes
  // built, 129 and 78 the first left out.
  a.events = {ChunkEv(EVENT_STEP, 0), ChunkEv(EVENT_ALARM, 3, -1), ChunkEv(EVENT_STEP, 2, -1), ChunkEv(EVENT_KEYBOARD, 128),
              ChunkEv(EVENT_KEYBOARD, 129), ChunkEv(EVENT_DRAW, 77), ChunkEv(EVENT_DRAW, 78), ChunkEv(EVENT_CLEANUP, 0),
              ChunkEv(EVENT_COLLISION, 1), ChunkEv(EVENT_GESTURE, 5), ChunkEv(EVENT_PRE_CREATE, 0), ChunkEv(EVENT_CREATE, 1)};
  f.add("o_b");                          // 1
  f.add("o_a_child").parent = 0;         // 2: inherits everything
  // The hole puts o_d at index 4, so the expected lists skip from 2 to 4.
  f.addHole();                           // 3
  ObjectEntryFields& d = f.add("o_d");   // 4
  d.events = {ChunkEv(EVENT_STEP, 0), ChunkEv(EVENT_OTHER, 10), ChunkEv(EVENT_KEYRELEASE, 65)};
  ASSERT_TRUE(Load(f)) << loaded.Error();
  // The lists are made from the event tables as they are after inheritance, so the objects have to
  // be loaded first.
  ObjectLists_Build();

  // Objects are listed in index order, and the child appears through its inherited event.
  EXPECT_EQ(List(EVENT_STEP, 0), (std::vector<int32_t>{0, 2, 4}));
  EXPECT_EQ(List(EVENT_STEP, 2), std::vector<int32_t>{});           // no code
  EXPECT_EQ(List(EVENT_ALARM, 3), (std::vector<int32_t>{0, 2}));     // alarms list without code too
  EXPECT_EQ(List(EVENT_KEYBOARD, 128), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(List(EVENT_KEYBOARD, 129), std::vector<int32_t>{});      // past the built subtypes
  EXPECT_EQ(List(EVENT_DRAW, 77), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(List(EVENT_DRAW, 78), std::vector<int32_t>{});
  EXPECT_EQ(List(EVENT_CLEANUP, 0), std::vector<int32_t>{});         // not built
  EXPECT_EQ(List(EVENT_COLLISION, 1), std::vector<int32_t>{});       // collisions use their own pass
  EXPECT_EQ(List(EVENT_GESTURE, 5), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(List(EVENT_PRE_CREATE, 0), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(List(EVENT_CREATE, 1), std::vector<int32_t>{});          // only subtype 0 is built
  EXPECT_EQ(List(EVENT_OTHER, 10), std::vector<int32_t>{4});
  EXPECT_EQ(List(EVENT_KEYRELEASE, 65), std::vector<int32_t>{4});
  // A type or subtype outside the table gives a count of 0.
  EXPECT_EQ(ObjectLists_Count(-1, 0), 0);
  EXPECT_EQ(ObjectLists_Count(EVENT_STEP, 256), 0);
}

TEST_F(ObjectListsTest, ListsGrowPastTheirFirstCapacityAndRebuildCleanly) {
  ObjectChunkFields f;
  for (int i = 0; i < 23; ++i) f.add("o_" + std::to_string(i)).events = {ChunkEv(EVENT_STEP, 1)};
  ASSERT_TRUE(Load(f)) << loaded.Error();
  ObjectLists_Build();
  ASSERT_EQ(ObjectLists_Count(EVENT_STEP, 1), 23);
  // Room for 25 with 23 entries shows that a list can hold more than it uses; the count, not the
  // capacity, tells how many entries are valid.
  EXPECT_EQ(ObjectLists.m_list[EVENT_STEP][1].m_capacity, 25);
  ObjectLists_Build();  // a restarted game builds again
  // The second build has to start from empty lists; appending would give 46.
  EXPECT_EQ(ObjectLists_Count(EVENT_STEP, 1), 23);
  EXPECT_EQ(List(EVENT_STEP, 1).back(), 22);
  // Freeing also drops the capacity. The fixture frees the lists again in TearDown, so a second
  // call has to do no harm.
  ObjectLists_Free();
  EXPECT_EQ(ObjectLists_Count(EVENT_STEP, 1), 0);
  EXPECT_EQ(ObjectLists.m_list[EVENT_STEP][1].m_capacity, 0);
}

// Collision pairs: objects 3 and 7 collide both ways, 5 collides with 9
// (which does not exist).
ObjectChunkFields PairObjects(bool managed, bool physics) {
  ObjectChunkFields f;
  // Creates objects 0 to 7; the internal object then takes 8, which leaves 9 unused.
  for (int i = 0; i < 8; ++i) f.add("o_" + std::to_string(i));
  f.entries[3]->events = {ChunkEv(EVENT_COLLISION, 7)};
  f.entries[7]->events = {ChunkEv(EVENT_COLLISION, 3)};
  f.entries[5]->events = {ChunkEv(EVENT_COLLISION, 9)};
  // Objects 1 and 2 take part in no collision, so their settings can switch on the collecting of
  // pairs without changing which objects are flagged.
  f.entries[1]->managed = managed;
  f.entries[2]->usesPhysics = physics;
  return f;
}

struct PairCase {
  const char* name;
  bool managed;
  bool physics;
  int64_t featureFlags;
  bool pairs;  // pairs collected
};

// The objects collide alike in every case; only the conditions for collecting pairs change.
class CollisionPairTest : public ObjectListsTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(CollisionPairTest, FlagsEveryObjectInACollisionAndCollectsPairsWhenAsked) {
  const PairCase& c = GetParam();
  ASSERT_TRUE(Load(PairObjects(c.managed, c.physics))) << loaded.Error();
  // Set after SetUp has cleared the flags and before the build, which reads them.
  g_HeaderFeatureFlags = c.featureFlags;
  // Drops what loading may have printed, as the last check wants the build's report at the very
  // start of the text.
  console.text.clear();
  ObjectLists_Build();

  // Object 5 is flagged although its partner does not exist: having a collision event is enough.
  for (int i : {3, 5, 7}) EXPECT_TRUE(Object_Get(i)->m_flags & OBJECT_COLLISION_EVENTS) << i;
  for (int i : {0, 1, 2, 4, 6}) EXPECT_FALSE(Object_Get(i)->m_flags & OBJECT_COLLISION_EVENTS) << i;
  if (c.pairs) {
    // The events 3 with 7 and 7 with 3 make a single pair, and 5 with 9 makes none because there
    // is no object 9.
    EXPECT_EQ(g_CollisionPairSet.Count(), 1);
    // The key holds the larger index in the upper 32 bits and the smaller in the lower, so both
    // orders give the same key.
    EXPECT_TRUE(g_CollisionPairSet.Contains((7ull << 32) | 3));
    EXPECT_TRUE(CollisionPair_Contains(3, 7));
    EXPECT_TRUE(CollisionPair_Contains(7, 3));
    // Nine object types are the eight entries and the internal object.
    EXPECT_NE(console.text.find("for 9 object types obj_col_numb=0 physobjcount=3 resizes 0 final size 1\n"),
              std::string::npos)
        << console.text;
  } else {
    EXPECT_EQ(g_CollisionPairSet.Count(), 0);
    EXPECT_NE(console.text.find("for 9 object types obj_col_numb=0 physobjcount=0 resizes 0 final size 0\n"),
              std::string::npos)
        << console.text;
  }
  // A search from position 0 backwards can match only at the start, so this tests for a prefix.
  EXPECT_EQ(console.text.rfind("CreateColPairs took ", 0), 0u) << console.text;
}

// Each case after the first meets one condition alone. The last sets every flag bit, bit 57 among
// them, and so collects pairs too.
INSTANTIATE_TEST_SUITE_P(Cases, CollisionPairTest,
                         ::testing::Values(PairCase{"Plain", false, false, 0, false},
                                           PairCase{"Managed", true, false, 0, true},
                                           PairCase{"Physics", false, true, 0, true},
                                           PairCase{"FeatureBit57", false, false, int64_t{1} << 57, true},
                                           PairCase{"OldDataAllBitsSet", false, false, -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
