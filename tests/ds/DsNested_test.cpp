// Slot tables and nested destruction: slot reuse, growth, counts, the
// wholesale release, and marked structures destroyed at most once, also
// when a chain comes back to where it started.
#include <algorithm>
#include <vector>

#include "DsTestSupport.h"

using namespace valuetest;

TEST_F(DsTest, SlotsAreReusedAndTablesGrowBySixteen) {
  const int32_t a = DsList_Create();
  DsList_Destroy(a);
  EXPECT_EQ(DsList_Create(), a);
  EXPECT_EQ(g_DsListTable.m_count, 1);

  for (int i = 0; i < 16; ++i) DsStack_Create();
  EXPECT_EQ(g_DsStackTable.m_capacity, 16);
  EXPECT_EQ(DsStack_Create(), 16);
  EXPECT_EQ(g_DsStackTable.m_capacity, 32);

  int32_t last = 0, count = 0;
  for (int i = 0; i < 6; ++i) DsQueue_Create();
  for (int i = 0; i < 6; ++i) {
    if (i != 5) DsQueue_Destroy(i);
  }
  EXPECT_EQ(DsQueue_CountUsed(&last, &count), 1);
  EXPECT_EQ(last, 5);
  EXPECT_EQ(count, 6);
  DsQueue_Destroy(5);
  EXPECT_EQ(DsQueue_CountUsed(&last, &count), 0);
  EXPECT_EQ(last, -1);
}

// However slots are freed (one by one, in any order, or a marked child with
// its parent), the next creations take the lowest free slots first, then
// new ones.
TEST_F(DsTest, CreationsTakeTheLowestFreeSlotsWhereverTheyWereFreed) {
  struct Case {
    std::vector<int32_t> freed;  // in this order
    int32_t childOf38;           // a slot marked as a child of slot 38's map, freed with it; -1 none
  } cases[] = {{{5}, -1}, {{5, 2}, -1}, {{30, 3, 17}, -1}, {{0, 39}, -1}, {{38}, 3}, {{38}, 39}, {{20, 38}, 3}};
  for (const Case& c : cases) {
    for (int32_t i = 0; i < g_DsMapTable.m_count; ++i) DsMap_Destroy(i);
    std::vector<int32_t> made;
    for (int32_t i = 0; i < 40; ++i) made.push_back(DsMap_Create());
    ASSERT_EQ(made.back(), 39);
    std::vector<int32_t> want = c.freed;
    if (c.childOf38 >= 0) {
      DsMap_Get(38)->Add(Str("child").get(), Marked(c.childOf38, DS_MARK_MAP).get());
      want.push_back(c.childOf38);
    }
    for (int32_t index : c.freed) DsMap_Destroy(index);
    std::sort(want.begin(), want.end());
    for (int32_t index : want) EXPECT_EQ(DsMap_Create(), index) << c.freed.size();
    EXPECT_EQ(DsMap_Create(), 40);
  }
}

// Many containers made at once (an event map for every message of a frame)
// grow a table a few dozen times, not once every 16 slots: the table's block
// was copied at each growth, so making n containers cost the square of n.
TEST_F(DsTest, ManyCreationsGrowTheTableAFewTimes) {
  for (const int32_t n : {1, 17, 1000, 100000}) {
    SCOPED_TRACE(n);
    Ds_FreeAll();
    int32_t growths = 0;
    int32_t capacity = g_DsMapTable.m_capacity;
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_GE(DsMap_Create(), 0);
      if (g_DsMapTable.m_capacity != capacity) {
        ++growths;
        capacity = g_DsMapTable.m_capacity;
      }
    }
    EXPECT_LE(growths, 32);
    EXPECT_GE(g_DsMapTable.m_capacity, n);
  }
  Ds_FreeAll();
}

TEST_F(DsTest, FreeAllEmptiesEveryTableAndKeepsCounts) {
  DsList_Create();
  DsMap_Create();
  DsGrid_Create(2, 2);
  DsStack_Create();
  DsQueue_Create();
  const int32_t p = DsPriority_Create();
  DsPriority_Create();
  g_AsyncLoadMapIndex = 0;
  Ds_FreeAll();
  int32_t last = 0, count = 0;
  EXPECT_EQ(DsList_CountUsed(&last, &count) + DsMap_CountUsed(&last, &count) + DsGrid_CountUsed(&last, &count) +
                DsStack_CountUsed(&last, &count) + DsQueue_CountUsed(&last, &count) +
                DsPriority_CountUsed(&last, &count),
            0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(g_AsyncLoadMapIndex, -1);
  EXPECT_EQ(DsPriority_Create(), p);
  EXPECT_EQ(DsMap_Create(), 0);
}

TEST_F(DsTest, ClearDestroysAMarkedChildOnceAndSkipsItsSecondMark) {
  const int32_t parent = DsMap_Create();
  const int32_t other = DsList_Create();
  const int32_t child = DsMap_Create();
  DsMap_Get(child)->Add(Str("k").get(), Str("v").get());
  CDS_Map* p = DsMap_Get(parent);
  p->Add(Str("a").get(), Marked(child, DS_MARK_MAP).get());
  p->Add(Str("b").get(), Marked(child, DS_MARK_MAP).get());
  p->Add(Str("l").get(), Marked(other, DS_MARK_LIST).get());
  DsList_Get(other)->Add(Marked(child, DS_MARK_MAP).get());
  p->Clear();
  EXPECT_EQ(DsMap_Get(child), nullptr);
  EXPECT_EQ(DsList_Get(other), nullptr);
  EXPECT_EQ(DsMap_Get(parent), p);
  EXPECT_TRUE(p->IsEmpty());
}

TEST_F(DsTest, BadMarksAreIgnoredButTheValueIsReleased) {
  CDS_List l;
  l.Add(Marked(-1, DS_MARK_MAP).get());
  l.Add(Marked(50, DS_MARK_LIST).get());
  const int32_t freed = DsMap_Create();
  DsMap_Destroy(freed);
  l.Add(Marked(freed, DS_MARK_MAP).get());
  l.Clear();
  EXPECT_TRUE(l.IsEmpty());
}

TEST_F(DsTest, PlainDeleteAndCopyDestroyNothing) {
  const int32_t child = DsMap_Create();
  CDS_Map m;
  m.Add(Str("c").get(), Marked(child, DS_MARK_MAP).get());
  m.Delete(Str("c").get());
  EXPECT_NE(DsMap_Get(child), nullptr);

  // A copy carries the marks; clearing it destroys the shared child.
  CDS_Map a, b;
  a.Add(Str("c").get(), Marked(child, DS_MARK_MAP).get());
  b.CopyFrom(&a);
  EXPECT_NE(b.Find(Str("c").get())->m_value.kind & DS_MARK_MAP, 0u);
  b.Clear();
  EXPECT_EQ(DsMap_Get(child), nullptr);
}

// Chains that come back to a structure being cleared or destroyed. Under the
// sanitizer build a second destruction shows as a use after free.
TEST_F(DsTest, CyclesAreDestroyedOnce) {
  struct Case {
    const char* name;
    bool viaList;
    bool destroyRoot;  // destroy the root, else only clear it
  };
  const Case cases[] = {
      {"map-map-map, destroy", false, true},
      {"map-map-map, clear", false, false},
      {"map-list-map, destroy", true, true},
      {"map-list-map, clear", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t root = DsMap_Create();
    const int32_t middle = c.viaList ? DsList_Create() : DsMap_Create();
    const int32_t leaf = DsMap_Create();
    DsMap_Get(root)->Add(Str("down").get(), Marked(middle, c.viaList ? DS_MARK_LIST : DS_MARK_MAP).get());
    if (c.viaList) {
      DsList_Get(middle)->Add(Marked(leaf, DS_MARK_MAP).get());
      DsList_Get(middle)->Add(Marked(root, DS_MARK_MAP).get());
    } else {
      DsMap_Get(middle)->Add(Str("down").get(), Marked(leaf, DS_MARK_MAP).get());
      DsMap_Get(middle)->Add(Str("up").get(), Marked(root, DS_MARK_MAP).get());
    }
    DsMap_Get(leaf)->Add(Str("back").get(), Marked(root, DS_MARK_MAP).get());
    DsMap_Get(leaf)->Add(Str("self").get(), Marked(leaf, DS_MARK_MAP).get());

    if (c.destroyRoot) {
      DsMap_Destroy(root);
      EXPECT_EQ(DsMap_Get(root), nullptr);
    } else {
      DsMap_Get(root)->Clear();
      ASSERT_NE(DsMap_Get(root), nullptr);
      EXPECT_TRUE(DsMap_Get(root)->IsEmpty());
      DsMap_Destroy(root);
    }
    EXPECT_EQ(c.viaList ? static_cast<void*>(DsList_Get(middle)) : static_cast<void*>(DsMap_Get(middle)), nullptr);
    EXPECT_EQ(DsMap_Get(leaf), nullptr);
  }
}

TEST_F(DsTest, ListThatNamesItselfIsClearedOnce) {
  const int32_t l = DsList_Create();
  DsList_Get(l)->Add(Marked(l, DS_MARK_LIST).get());
  DsList_Get(l)->Add(Str("x").get());
  DsList_Get(l)->Clear();
  ASSERT_NE(DsList_Get(l), nullptr);
  DsList_Get(l)->Add(Marked(l, DS_MARK_LIST).get());
  Ds_FreeAll();
  EXPECT_EQ(DsList_Get(l), nullptr);
}
