// ds_map: hashing by key kind, bucket order, equality, navigation and the
// map services other subsystems use.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Base/Base_Hash.h"
#include "DsTestSupport.h"

using namespace valuetest;

namespace {

std::vector<std::string> KeysInOrder(const CDS_Map& m) {
  std::vector<std::string> keys;
  m.ForEach([&](DsMapEntry* e) { keys.push_back(DsTest::Show(&e->m_key)); });
  return keys;
}

}  // namespace

TEST(DsCrc, RegisterWithoutFinalInversion) {
  EXPECT_EQ(Hash_CRC32("abc", 3), 3403398717u);
  EXPECT_EQ(Hash_CRC32String("abc"), 3403398717u);
  EXPECT_EQ(Hash_CRC32String(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(Hash_CRC32String(""), 0xFFFFFFFFu);
}

TEST_F(DsTest, KeyHashesLandInTheirBuckets) {
  struct Case {
    Value key;
    uint32_t bucket;
  };
  const Case cases[] = {
      {Str("abc"), 61}, {Num(1), 22}, {I32(1), 22}, {Num(2), 6}, {Num(0.0), 150}, {Num(-0.0), 182}, {Undef(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CDS_Map::HashKey(c.key.get()) & 255u, c.bucket) << Show(c.key.get());
  EXPECT_EQ(CDS_Map::HashKey(Num(1).get()), 940043286u);
  EXPECT_EQ(CDS_Map::HashKey(Str("abc").get()), 3403398717u);
  EXPECT_EQ(CDS_Map::HashKey(MissingStr().get()), 0xFFFFFFFFu);
}

TEST_F(DsTest, IterationOrderIsBucketOrderWhateverTheInsertionOrder) {
  std::vector<Value> keys = {Str("abc"), Num(1), Num(2)};
  std::vector<int> order = {0, 1, 2};
  do {
    CDS_Map m;
    for (int i : order) EXPECT_TRUE(m.Add(keys[size_t(i)].get(), Num(i).get()));
    EXPECT_EQ(KeysInOrder(m), (std::vector<std::string>{"2", "1", "\"abc\""}));
    EXPECT_EQ(Show(m.FindFirst()), "2");
    EXPECT_EQ(Show(m.FindLast()), "\"abc\"");
    EXPECT_EQ(Show(m.FindNext(Num(2).get())), "1");
    EXPECT_EQ(Show(m.FindNext(Num(1).get())), "\"abc\"");
    EXPECT_EQ(m.FindNext(Str("abc").get()), nullptr);
    EXPECT_EQ(m.FindNext(Str("absent").get()), nullptr);
    EXPECT_EQ(Show(m.FindPrevious(Str("abc").get())), "1");
    EXPECT_EQ(m.FindPrevious(Num(2).get()), nullptr);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(DsTest, KeyEqualityFollowsKindAndBits) {
  CDS_Map m;
  EXPECT_TRUE(m.Add(I32(1).get(), Str("a").get()));
  EXPECT_FALSE(m.Add(Num(1.0).get(), Str("b").get()));
  EXPECT_EQ(Show(&m.Find(I64(1).get())->m_value), "\"a\"");
  EXPECT_EQ(m.Find(Str("1").get()), nullptr);
  EXPECT_TRUE(m.Add(Num(0.0).get(), Num(1).get()));
  EXPECT_TRUE(m.Add(Num(-0.0).get(), Num(2).get()));
  EXPECT_EQ(m.Size(), 3);

  // Set with an int64 key over a stored number key takes the new key.
  CDS_Map n;
  n.Add(Num(5).get(), Num(1).get());
  Value old;
  n.Set(I64(5).get(), Num(2).get(), &old.v);
  EXPECT_EQ(n.Size(), 1);
  EXPECT_EQ(Show(n.FindFirst()), "l5");
  EXPECT_EQ(Show(old.get()), "1");
  EXPECT_EQ(Show(&n.Find(Num(5).get())->m_value), "2");
}

TEST_F(DsTest, PrecisionMakesNearKeysEqualButNotSameBucket) {
  Ds_SetPrecision(-0.5);
  EXPECT_EQ(g_DsEpsilon, 0.5);
  CDS_Map m;
  EXPECT_TRUE(m.Add(Num(1).get(), Num(1).get()));
  EXPECT_TRUE(m.Add(Num(1.4).get(), Num(2).get()));  // different hash
  EXPECT_EQ(Ds_Compare(Num(1).get(), Num(1.4).get()), 0);
}

TEST_F(DsTest, OneBucketMapKeepsInsertionOrderAndFixesChainEnds) {
  CDS_Map m(1);
  for (int i = 0; i < 4; ++i) m.Add(Num(i).get(), Num(i).get());
  EXPECT_EQ(KeysInOrder(m), (std::vector<std::string>{"0", "1", "2", "3"}));
  m.Delete(Num(0).get());  // first node
  m.Delete(Num(3).get());  // last node
  EXPECT_EQ(KeysInOrder(m), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Show(m.FindFirst()), "1");
  EXPECT_EQ(Show(m.FindLast()), "2");
  m.Delete(Num(1).get());
  m.Delete(Num(2).get());
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.FindFirst(), nullptr);
  m.Add(Num(9).get(), Num(9).get());
  EXPECT_EQ(KeysInOrder(m), (std::vector<std::string>{"9"}));

  CDS_Map zero(0);  // below 1: one bucket
  EXPECT_EQ(zero.m_hash.BucketCount(), 1);
}

TEST_F(DsTest, ReplaceAndIllegalKeys) {
  CDS_Map m;
  EXPECT_FALSE(m.Replace(Str("k").get(), Num(1).get()));
  EXPECT_TRUE(m.Replace(Str("k").get(), Num(2).get()));
  EXPECT_EQ(Show(&m.Find(Str("k").get())->m_value), "2");
  m.Set(Null().get(), Num(3).get());
  EXPECT_TRUE(m_errors.Contains("Illegal key type for ds_map"));
  EXPECT_EQ(m.Size(), 2);  // stored all the same
}

TEST_F(DsTest, MapOwnsOneReferenceOfKeysAndValues) {
  Value text = Str("shared");
  RefString* record = text.v.pRefString;
  {
    CDS_Map m;
    m.Add(text.get(), text.get());
    EXPECT_EQ(record->RefCount(), 3);
    m.Set(text.get(), Num(1).get());
    EXPECT_EQ(record->RefCount(), 2);
    m.Delete(text.get());
    EXPECT_EQ(record->RefCount(), 1);
    m.Add(text.get(), text.get());
  }
  EXPECT_EQ(record->RefCount(), 1);
}

// A clear releases every key and value in one walk (the nested structures
// first), destroys what the values name, and leaves a map that works as new.
TEST_F(DsTest, ClearReleasesEverythingAndLeavesAWorkingMap) {
  Value text = Str("shared");
  RefString* record = text.v.pRefString;
  const int32_t index = DsMap_Create();
  const int32_t nestedMap = DsMap_Create();
  const int32_t nestedList = DsList_Create();
  CDS_Map* m = DsMap_Get(index);
  for (int i = 0; i < 300; ++i) m->Add(Num(i).get(), text.get());  // every bucket holds a chain
  m->Add(text.get(), Marked(nestedMap, DS_MARK_MAP).get());
  m->Add(Str("list").get(), Marked(nestedList, DS_MARK_LIST).get());
  m->Add(Str("self").get(), Marked(index, DS_MARK_MAP).get());
  EXPECT_EQ(record->RefCount(), 302);

  m->Clear();
  EXPECT_TRUE(m->IsEmpty());
  EXPECT_EQ(record->RefCount(), 1);
  EXPECT_EQ(DsMap_Get(nestedMap), nullptr);
  EXPECT_EQ(DsList_Get(nestedList), nullptr);
  ASSERT_EQ(DsMap_Get(index), m);  // the map naming itself is cleared, not destroyed

  m->Add(text.get(), Num(7).get());
  ASSERT_NE(m->Find(text.get()), nullptr);
  EXPECT_EQ(Show(&m->Find(text.get())->m_value), "7");
  EXPECT_EQ(m->Size(), 1);
}

// A clear walks each bucket's chain however long it is: every entry of
// chains shorter than, as long as, and several times longer than one run of
// the walk is released, and each nested structure destroyed.
TEST_F(DsTest, ClearReleasesChainsOfAnyLength) {
  struct Case {
    int32_t buckets;
    int entries;
  };
  const Case cases[] = {{1, 1}, {1, 31}, {1, 32}, {1, 33}, {1, 64}, {1, 65}, {2, 200}, {4, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buckets << " buckets, " << c.entries << " entries");
    Value text = Str("shared");
    RefString* record = text.v.pRefString;
    const int32_t index = DsMap_Create(c.buckets);
    CDS_Map* m = DsMap_Get(index);
    std::vector<int32_t> nested;
    for (int i = 0; i < c.entries; ++i) {
      if (i % 7 == 3) {
        nested.push_back(DsList_Create());
        m->Add(Num(i).get(), Marked(nested.back(), DS_MARK_LIST).get());
      } else {
        m->Add(Num(i).get(), text.get());
      }
    }
    ASSERT_EQ(m->Size(), c.entries);
    m->Clear();
    EXPECT_TRUE(m->IsEmpty());
    EXPECT_EQ(record->RefCount(), 1);
    for (const int32_t list : nested) EXPECT_EQ(DsList_Get(list), nullptr) << list;
    m->Add(text.get(), Num(1).get());
    EXPECT_EQ(m->Size(), 1);
    DsMap_Destroy(index);
  }
}

// The decoder's append hands its temporaries over: a string or number moves
// (the caller's value is emptied, the count unchanged, marks kept), while an
// array is copied like any store, so the caller still owns its reference.
TEST_F(DsTest, AppendTakingMovesPlainValuesAndCopiesContainers) {
  CDS_Map m;
  Value key = Str("k");
  RefString* record = key.v.pRefString;
  Value marked = Marked(4, DS_MARK_MAP);
  m.AppendTaking(key.get(), marked.get());
  EXPECT_EQ(key.kind(), VALUE_UNDEFINED);
  EXPECT_EQ(marked.kind(), VALUE_UNDEFINED);
  EXPECT_EQ(record->RefCount(), 1);
  DsMapEntry* e = m.Find(Str("k").get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_key.pRefString, record);
  EXPECT_EQ(e->m_value.kind, VALUE_REAL | DS_MARK_MAP);

  Value array = ArrayOf({Num(1)});
  Value arrayKey = Str("a");
  m.AppendTaking(arrayKey.get(), array.get());
  EXPECT_EQ(array.kind(), VALUE_ARRAY);
  EXPECT_EQ(m.Find(Str("a").get())->m_value.pRefArray, array.v.pRefArray);
  EXPECT_NE(m.m_pProxy, nullptr);  // the array's container holds a proxy
  EXPECT_EQ(KeysInOrder(m).size(), 2u);
}

TEST_F(DsTest, CopyKeepsOrderAndProxy) {
  CDS_Map a;
  a.Add(Str("abc").get(), Num(1).get());
  a.Add(Num(1).get(), ArrayOf({Num(1)}).get());
  ASSERT_NE(a.m_pProxy, nullptr);
  CDS_Map b;
  b.Add(Str("old").get(), Num(0).get());
  b.CopyFrom(&a);
  EXPECT_EQ(KeysInOrder(b), KeysInOrder(a));
  EXPECT_NE(b.m_pProxy, nullptr);
  EXPECT_EQ(b.Find(Str("old").get()), nullptr);
}

TEST_F(DsTest, CreateWithValuesAndIndexServices) {
  const int32_t index = DsMap_CreateWithValues(3, "id", 4.0, nullptr, "status", 0.0, "ok", "id", 9.0, nullptr);
  CDS_Map* m = DsMap_Get(index);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Size(), 2);
  EXPECT_EQ(Show(&m->Find(Str("id").get())->m_value), "4");
  EXPECT_EQ(Show(&m->Find(Str("status").get())->m_value), "\"ok\"");

  EXPECT_TRUE(DsMap_AddReal(index, "x", 1.5));
  EXPECT_TRUE(DsMap_AddBool(index, "flag", true));
  EXPECT_TRUE(DsMap_AddReal(index, "x", 7));  // present: nothing added, still true
  EXPECT_EQ(Show(&m->Find(Str("x").get())->m_value), "1.5");
  EXPECT_EQ(Show(&m->Find(Str("flag").get())->m_value), "true");
  EXPECT_FALSE(DsMap_AddReal(index, nullptr, 1));
  EXPECT_FALSE(DsMap_AddReal(-1, "x", 1));
  EXPECT_FALSE(DsMap_AddBool(index + 100, "x", true));

  DsMap_Destroy(index);
  EXPECT_EQ(DsMap_Get(index), nullptr);
  EXPECT_FALSE(DsMap_AddReal(index, "x", 1));
  DsMap_Destroy(index);  // a free slot: nothing
  DsMap_Destroy(-3);
}

namespace dsmap_lock_test {

// DsMutex under contention: threads that take it (nested, as conversions
// do) never overlap, and every waiter gets its turn.
TEST(DsMutex, ExcludesOtherThreadsAndLetsTheHolderReenter) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  int64_t counter = 0;  // guarded by DsMutex alone
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        DsMutexGuard outer;
        if (inside.fetch_add(1) != 0) overlapped = true;
        {
          DsMutexGuard nested;
          ++counter;
        }
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(counter, int64_t(kThreads) * kRounds);
}

// The game thread favoured: it takes the lock without an atomic exchange
// while other threads take it the shared way; still nobody overlaps, and the
// favoured thread re-enters and steps back to the shared word when others
// are taking it.
TEST(DsMutex, FavouredThreadAndOthersNeverOverlap) {
  // The test program's main thread stands for the game thread (first claim
  // wins; false only where the system has no process-wide barrier, and then
  // everybody takes the shared word, which must exclude all the same).
  const bool favoured = DsMutex_FavourThisThread();
  EXPECT_EQ(DsMutex_FavourThisThread(), favoured);  // asking again changes nothing
  constexpr int kOthers = 3;
  constexpr int kOtherRounds = 300;
  int64_t counter = 0;  // guarded by DsMutex alone
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // A read, a pause and a write: an overlap loses a count.
  auto round = [&] {
    DsMutexGuard outer;
    if (inside.fetch_add(1) != 0) overlapped = true;
    {
      DsMutexGuard nested;
      const int64_t seen = counter;
      for (int k = 0; k < 20; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
      counter = seen + 1;
    }
    inside.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  std::atomic<bool> otherFavoured{false};
  std::atomic<int> othersDone{0};
  for (int t = 0; t < kOthers; ++t) {
    threads.emplace_back([&] {
      if (DsMutex_FavourThisThread()) otherFavoured = true;  // only one thread may be favoured
      // Now and then, so that the favoured thread mostly finds nobody else
      // taking the lock and holds it by its own path when they come.
      for (int i = 0; i < kOtherRounds; ++i) {
        round();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      othersDone.fetch_add(1);
    });
  }
  int64_t mine = 0;
  while (othersDone.load() < kOthers) {
    round();
    ++mine;
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(counter, mine + int64_t(kOthers) * kOtherRounds);
  EXPECT_FALSE(otherFavoured.load());
}

}  // namespace dsmap_lock_test
