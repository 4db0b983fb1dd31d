// ds_list, ds_stack, ds_queue and ds_priority: growth, removal, search,
// order, compaction, and the proxy that only collector-managed values bring.
#include <map>

#include "DsTestSupport.h"

using namespace valuetest;

// Drives the containers as plain local objects and checks both what they return and what their
// fields hold, such as capacity, head and proxy. Show and ShowList turn values into text, so
// expected contents are written as strings. The value wrappers passed in mostly live for one
// statement, so a container must keep its own reference to what it stores, and the ownership tests
// read RefCount to prove it. Steps within a test build on each other: each expectation depends on
// the state the earlier calls left.
TEST_F(DsTest, ListInsertSetAndDeleteAtTheEdges) {
  CDS_List l;
  for (int i = 0; i < 3; ++i) l.Add(Num(i).get());
  l.Insert(3, Num(9).get());  // at size: appends
  l.Insert(5, Num(7).get());  // past size: nothing
  l.Insert(-1, Num(7).get());
  l.Insert(0, Str("a").get());
  EXPECT_EQ(ShowList(l), "\"a\" 0 1 2 9");
  l.Delete(4);
  EXPECT_EQ(ShowList(l), "\"a\" 0 1 2");
  EXPECT_EQ(Show(&l.m_pItems[4]), "0");  // the freed slot reads 0
  // The size is now 4, so index 4 is one past the end. Neither this delete nor the negative one
  // may change the size.
  l.Delete(4);
  l.Delete(-1);
  EXPECT_EQ(l.Size(), 4);
  l.Replace(9, Num(1).get());
  EXPECT_TRUE(m_errors.Contains("ds_list_replace :: Trying to access an out-of-bounds index [| 9]"));
  l.Set(-2, Num(1).get());
  EXPECT_TRUE(m_errors.Contains("DS_LIST index is negative (-2)"));
  EXPECT_EQ(ShowList(l), "\"a\" 0 1 2");
}

TEST_F(DsTest, ListSetPastTheEndJoinsSpareSlotsAsTheyAre) {
  CDS_List fresh;
  // Index 5 on an empty list makes the size 6. Slots 0 to 4 join without being written, and
  // never-used slots read 0.
  fresh.Set(5, Str("x").get());
  EXPECT_EQ(ShowList(fresh), "0 0 0 0 0 \"x\"");

  CDS_List cleared;
  for (int i = 0; i < 10; ++i) cleared.Add(Num(i).get());
  cleared.Clear();
  Value old;
  // The clear left the ten used slots reading "u", so slots 0 to 4 show that instead of 0, and old
  // receives what slot 5 held.
  cleared.Set(5, Str("x").get(), &old.v);
  EXPECT_EQ(ShowList(cleared), "u u u u u \"x\"");
  EXPECT_EQ(Show(old.get()), "u");
}

TEST_F(DsTest, ListGrowthSteps) {
  CDS_List l;
  l.Add(Num(0).get());
  EXPECT_EQ(l.m_capacity, 16);
  for (int i = 1; i < 128; ++i) l.Add(Num(i).get());
  EXPECT_EQ(l.m_capacity, 128);
  // The 129th item finds all 128 slots taken: 128 + 128 / 8 = 144.
  l.Add(Num(0).get());
  EXPECT_EQ(l.m_capacity, 144);  // + an eighth once large
}

TEST_F(DsTest, ListFindSortAndShuffle) {
  CDS_List l;
  for (double x : {3.0, 1.0, 2.0, 1.0}) l.Add(Num(x).get());
  EXPECT_EQ(l.FindIndex(Num(1).get()), 1);
  EXPECT_EQ(l.FindIndex(Num(1.05).get()), -1);
  // 1.05 is 0.05 away from the stored 1, which matches only once the precision is 0.1. Of the
  // equal items at 1 and 3, the lower index is returned.
  Ds_SetPrecision(0.1);
  EXPECT_EQ(l.FindIndex(Num(1.05).get()), 1);
  l.Sort(false);
  EXPECT_EQ(ShowList(l), "3 2 1 1");
  l.Sort(true);
  EXPECT_EQ(ShowList(l), "1 1 2 3");

  // The order after a shuffle is unknown, so the test counts each value: none may be lost or
  // doubled.
  std::map<std::string, int> before, after;
  for (int i = 0; i < l.Size(); ++i) ++before[Show(l.GetItem(i))];
  l.Shuffle();
  for (int i = 0; i < l.Size(); ++i) ++after[Show(l.GetItem(i))];
  EXPECT_EQ(before, after);
}

TEST_F(DsTest, ProxyComesWithCollectorValuesAndGoesWithClear) {
  CDS_List l;
  l.Add(Num(1).get());
  l.Add(Str("s").get());
  EXPECT_EQ(l.m_pProxy, nullptr);
  l.Add(ArrayOf({Num(1), Num(2)}).get());
  // Kept in a local because Clear nulls the list's pointer. The proxy object outlives that and
  // must no longer name its owner.
  DS_GCProxy* proxy = l.m_pProxy;
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->m_ownerType, DS_TYPE_LIST);
  EXPECT_EQ(proxy->m_kind, OBJECT_KIND_CONTAINER);
  l.Clear();
  EXPECT_EQ(l.m_pProxy, nullptr);
  EXPECT_EQ(proxy->m_ownerType, -1);
  EXPECT_EQ(proxy->m_pOwner, nullptr);
}

TEST_F(DsTest, CollectionKeepsContainedValuesAlive) {
  CDS_List l;
  TGObjectBase* s = NewStruct();
  l.Add(ObjectValue(s).get());
  Value arr = ArrayOf({Num(1)});
  l.Add(arr.get());
  // Taken before arr is overwritten, since afterwards no local value leads to the array.
  GCArrayThing* thing = arr.v.pRefArray->m_pOwnerObject;
  arr = Num(0);  // only the list holds the array now
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_TRUE(IsLive(s));
  EXPECT_TRUE(IsLive(thing));
  EXPECT_TRUE(IsLive(l.m_pProxy));
  l.Clear();
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_FALSE(IsLive(s));
}

TEST_F(DsTest, StackPopHandsTheValueOver) {
  CDS_Stack s;
  Value out;
  EXPECT_FALSE(s.Pop(&out.v));
  EXPECT_EQ(s.Top(), nullptr);
  Value text = Str("t");
  s.Push(text.get());
  s.Push(Num(2).get());
  EXPECT_EQ(Show(s.Top()), "2");
  EXPECT_TRUE(s.Pop(&out.v));
  EXPECT_EQ(Show(out.get()), "2");
  // The push raised the count to 2. The pop passes the slot's reference to out, so the count stays
  // 2.
  EXPECT_TRUE(s.Pop(&out.v));
  EXPECT_EQ(text.v.pRefString->RefCount(), 2);  // ours and out's
  s.Push(Num(3).get());  // reuses the slot without releasing the popped text
  EXPECT_EQ(text.v.pRefString->RefCount(), 2);
  EXPECT_EQ(s.Size(), 1);
}

TEST_F(DsTest, QueueCompactsOnceMoreThanHalfLiesBeforeTheHead) {
  CDS_Queue q;
  for (int i = 0; i < 20; ++i) q.Enqueue(Num(i).get());
  Value out;
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(q.Dequeue(&out.v));
    EXPECT_EQ(Show(out.get()), std::to_string(i));
  }
  // Head 16 is already past half of the 20 queued, yet nothing has moved, so the half is not
  // measured against the tail.
  EXPECT_EQ(q.m_head, 16);
  ASSERT_TRUE(q.Dequeue(&out.v));  // the 17th
  EXPECT_EQ(q.m_head, 0);
  // Items 17, 18 and 19 now sit in slots 0 to 2, and the tail is one past the last.
  EXPECT_EQ(q.m_tail, 3);
  EXPECT_EQ(Show(q.Head()), "17");
  EXPECT_EQ(Show(q.Tail()), "19");
  for (int i = 17; i < 20; ++i) {
    ASSERT_TRUE(q.Dequeue(&out.v));
    EXPECT_EQ(Show(out.get()), std::to_string(i));
  }
  EXPECT_FALSE(q.Dequeue(&out.v));
  EXPECT_EQ(q.Head(), nullptr);
  EXPECT_EQ(q.Tail(), nullptr);
}

TEST_F(DsTest, QueueCompactionMovesStringsWithoutLeaksOrDoubleFrees) {
  CDS_Queue q;
  Value text = Str("q");
  for (int i = 0; i < 40; ++i) q.Enqueue(text.get());
  Value out;
  // Each dequeue must release what out held before. Otherwise the count would stay at 41 instead
  // of falling to 12.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(q.Dequeue(&out.v));
  EXPECT_EQ(q.Size(), 10);
  EXPECT_EQ(text.v.pRefString->RefCount(), 12);  // ours, out's, ten queued
  q.Clear();
  EXPECT_EQ(text.v.pRefString->RefCount(), 2);
  q.Enqueue(Num(1).get());
  EXPECT_EQ(q.Size(), 1);
}

TEST_F(DsTest, PriorityScansKeepTheLowestIndexAmongEquals) {
  CDS_Priority p;
  p.Add(Str("a").get(), Num(5).get());
  p.Add(Str("b").get(), Num(9).get());
  p.Add(Str("c").get(), Num(9).get());
  EXPECT_EQ(Show(p.FindMax()), "\"b\"");
  EXPECT_EQ(Show(p.FindMin()), "\"a\"");
  Value out;
  p.DeleteMax(&out.v);
  EXPECT_EQ(Show(out.get()), "\"b\"");
  // Removal closes the gap: "c" moves from slot 2 to slot 1, and its priority must move with it.
  EXPECT_EQ(Show(&p.m_pValues[1]), "\"c\"");
  EXPECT_EQ(Show(p.FindPriority(Str("c").get())), "9");
  p.ChangePriority(Str("c").get(), Num(1).get());
  p.DeleteMin(&out.v);
  EXPECT_EQ(Show(out.get()), "\"c\"");
  p.DeleteValue(Str("a").get());
  EXPECT_TRUE(p.IsEmpty());
  // On an empty queue the output is overwritten with 0, so the earlier "c" does not linger.
  p.DeleteMin(&out.v);
  EXPECT_EQ(Show(out.get()), "0");
  EXPECT_EQ(p.FindMax(), nullptr);
}

TEST_F(DsTest, CopiesTakeEverySlotAndTheProxy) {
  CDS_List a;
  a.Add(ArrayOf({Num(1)}).get());
  a.Add(Str("x").get());
  CDS_List b;
  b.Add(Num(5).get());
  b.CopyFrom(&a);
  EXPECT_EQ(ShowList(b), "[1] \"x\"");
  // b held only a number and so had no proxy; the copied array brings one.
  EXPECT_NE(b.m_pProxy, nullptr);
  b.CopyFrom(nullptr);
  EXPECT_TRUE(b.IsEmpty());

  CDS_Queue q1, q2;
  for (int i = 0; i < 3; ++i) q1.Enqueue(Num(i).get());
  Value out;
  q1.Dequeue(&out.v);
  q2.CopyFrom(&q1);
  // The copy keeps the slot positions, including the dequeued slot before the head.
  EXPECT_EQ(q2.m_head, 1);
  EXPECT_EQ(Show(q2.Head()), "1");

  CDS_Priority p1, p2;
  p1.Add(Str("v").get(), Num(1).get());
  p2.CopyFrom(&p1);
  EXPECT_EQ(Show(p2.FindMax()), "\"v\"");
  CDS_Stack s1, s2;
  s1.Push(Num(4).get());
  s2.CopyFrom(&s1);
  EXPECT_EQ(Show(s2.Top()), "4");
}
