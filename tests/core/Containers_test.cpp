#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "Hash/ChainedHash.h"
#include "List/LinkedList.h"
#include "List/List.h"
#include "List/PrintBuffer.h"
#include "MemoryManager/MemoryManager.h"
#include "Base/Base_ArrayMemory.h"
#include "Base/Base_ArrayStructure.h"
#include "Base/Base_Array.h"

TEST(GrowableArray, AppendDoublesFromOne) {
  GrowableArray<int32_t> list;
  std::vector<int32_t> capacities;
  for (int32_t i = 0; i < 9; ++i) {
    ASSERT_TRUE(list.Append(i * 3));
    capacities.push_back(list.m_capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
  ASSERT_EQ(list.m_count, 9);
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(list[i], i * 3);

  int32_t last = 0;
  ASSERT_TRUE(list.Pop(&last));
  EXPECT_EQ(last, 24);
  EXPECT_EQ(list.m_count, 8);
  list.Clear();
  EXPECT_FALSE(list.Pop(&last));
  EXPECT_EQ(list.m_capacity, 16);
}

TEST(GrowableArray, AppendingItsOwnElementWhileFull) {
  PtrList<const char> list;
  list.Reserve(32);
  EXPECT_EQ(list.m_capacity, 32);
  const char* text = "first";
  list.Append(text);
  while (list.m_count < list.m_capacity) list.Append(list[0]);
  ASSERT_TRUE(list.Append(list[0]));  // the source moves during the append
  EXPECT_EQ(list.m_capacity, 64);
  for (const char* p : list) EXPECT_EQ(p, text);
}

namespace {

// A buffer in a given state, storage from the C heap as the buffer's own.
void SetState(PrintBuffer& buffer, int32_t capacity, int32_t used) {
  buffer.Free();
  if (capacity > 0) {
    buffer.m_pData = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
    for (int32_t i = 0; i < capacity; ++i) buffer.m_pData[i] = static_cast<char>('a' + i % 26);
  }
  buffer.m_capacity = capacity;
  buffer.m_used = used;
}

}  // namespace

TEST(PrintBuffer, GrowthRule) {
  struct Case { int32_t capacity, used, needed, expected; };
  const Case cases[] = {
      {0, 0, 10, 15},     // no storage yet: needed * 3 / 2
      {10, 2, 3, 15},     // capacity * 3 / 2 is enough
      {10, 8, 20, 42},    // not enough: (used + needed) * 3 / 2
      {100, 90, 60, 150},    // exactly enough
      {100, 90, 61, 226},
      {1, 1, 1, 3},
  };
  for (const Case& c : cases) {
    PrintBuffer buffer;
    SetState(buffer, c.capacity, c.used);
    ASSERT_TRUE(buffer.Grow(c.needed));
    EXPECT_EQ(buffer.m_capacity, c.expected) << c.capacity << "/" << c.used << "/" << c.needed;
    EXPECT_EQ(buffer.m_used, c.used);
    for (int32_t i = 0; i < c.capacity; ++i) ASSERT_EQ(buffer.m_pData[i], 'a' + i % 26);
  }
}

TEST(PrintBuffer, RefusesNegativeAndOversizedRequests) {
  PrintBuffer buffer;
  EXPECT_FALSE(buffer.Grow(-1));
  SetState(buffer, 8, 8);
  EXPECT_FALSE(buffer.Grow(INT32_MAX));
  EXPECT_EQ(buffer.m_capacity, 8);
  EXPECT_FALSE(buffer.Append(nullptr));
  EXPECT_FALSE(buffer.Append("x", -1));
}

TEST(PrintBuffer, AppendKeepsTheTextTerminated) {
  PrintBuffer buffer;
  EXPECT_STREQ(buffer.Text(), "");
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string chunk = "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(buffer.Append(chunk.c_str()));
    expected += chunk;
    ASSERT_LT(buffer.m_used, buffer.m_capacity);
  }
  EXPECT_EQ(buffer.m_used, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::string(buffer.Text()), expected);
  buffer.Reset();
  EXPECT_STREQ(buffer.Text(), "");
  ASSERT_TRUE(buffer.Append("ab", 1));
  EXPECT_STREQ(buffer.Text(), "a");
}

TEST(cARRAY_MEMORY, SetLengthZeroFreesOnlyTrackedBlocks) {
  // Untracked elements point inside larger buffers, as names inside loaded
  // data do (the tracked-block test looks at the bytes just before a block).
  static char loadedData[128] = "................................................................in loaded data";
  char* heapBlock = static_cast<char*>(std::malloc(128));  // not the manager's
  std::strcpy(heapBlock + 64, "heap");

  cARRAY_MEMORY<char*> names;
  ASSERT_TRUE(names.SetLength(4));
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(names[i], nullptr);
  names[0] = static_cast<char*>(MemAlloc(600));  // a large block: owned
  names[1] = loadedData + 64;
  names[2] = heapBlock + 64;

  ASSERT_TRUE(names.SetLength(0));  // the sanitizer build would catch a wrong free or a leak
  EXPECT_EQ(names.m_length, 0);
  EXPECT_EQ(names.m_pArray, nullptr);
  EXPECT_STREQ(loadedData + 64, "in loaded data");
  EXPECT_STREQ(heapBlock + 64, "heap");
  std::free(heapBlock);
}

TEST(cARRAY_MEMORY, ResizingKeepsElementsAndReleasesDroppedOnes) {
  cARRAY_MEMORY<char*> names;
  ASSERT_TRUE(names.SetLength(2));
  names[0] = static_cast<char*>(MemAlloc(1000));
  std::strcpy(names[0], "room0");
  ASSERT_TRUE(names.SetLength(5));
  EXPECT_STREQ(names[0], "room0");
  for (int32_t i = 1; i < 5; ++i) EXPECT_EQ(names[i], nullptr);

  names[4] = static_cast<char*>(MemAlloc(1000));
  ASSERT_TRUE(names.SetLength(3));  // element 4 is freed, not leaked
  EXPECT_EQ(names.m_length, 3);
  EXPECT_STREQ(names.Get(0), "room0");
  EXPECT_EQ(names.Get(3), nullptr);
  EXPECT_EQ(names.Get(-1), nullptr);
  EXPECT_FALSE(names.Set(3, nullptr));

  EXPECT_FALSE(names.SetLength(-1));
  EXPECT_EQ(names.m_length, 3);
}  // the destructor frees element 0

TEST(cARRAY_STRUCTURE, NewElementsStartZeroed) {
  cARRAY_STRUCTURE<uint8_t> flags;
  ASSERT_TRUE(flags.SetLength(10000));
  for (int32_t i = 0; i < 10000; ++i) ASSERT_EQ(flags[i], 0);
  flags[5] = 1;
  flags[50] = 1;
  ASSERT_TRUE(flags.SetLength(10));
  ASSERT_TRUE(flags.SetLength(100));
  EXPECT_EQ(flags[5], 1);
  EXPECT_EQ(flags[50], 0);
  EXPECT_FALSE(flags.SetLength(-5));
  ASSERT_TRUE(flags.SetLength(0));
  EXPECT_EQ(flags.Data(), nullptr);
}

namespace {

struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};

}  // namespace

TEST(cArray, PlainArrayForgetsAndOwningArrayDeletes) {
  Counted::alive = 0;
  std::vector<Counted*> kept;
  {
    cArray<Counted*> plain;
    ASSERT_TRUE(plain.SetLength(3));
    for (uint64_t i = 0; i < 3; ++i) {
      plain[i] = new Counted;
      kept.push_back(plain[i]);
    }
    ASSERT_TRUE(plain.SetLength(1));
    EXPECT_EQ(Counted::alive, 3);
    EXPECT_FALSE(plain.ClearItem(1));
    EXPECT_TRUE(plain.ClearItem(0));
    EXPECT_EQ(plain[0], nullptr);
  }
  EXPECT_EQ(Counted::alive, 3);
  for (Counted* c : kept) delete c;

  {
    cOwningArrayDelete<Counted*> owning;
    ASSERT_TRUE(owning.SetLength(4));
    for (uint64_t i = 0; i < 4; ++i) owning.Set(i, new Counted);
    EXPECT_EQ(Counted::alive, 4);
    ASSERT_TRUE(owning.SetLength(2));  // shrinking deletes 2 and 3
    EXPECT_EQ(Counted::alive, 2);
    ASSERT_TRUE(owning.SetLength(6));
    EXPECT_EQ(owning.Get(5), nullptr);
    EXPECT_EQ(owning.Get(6), nullptr);
    EXPECT_EQ(Counted::alive, 2);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(cArray, OwningTextArrayFreesItsTexts) {
  cOwningArrayFree texts;
  ASSERT_TRUE(texts.SetLength(3));
  for (uint64_t i = 0; i < 3; ++i) {
    texts[i] = static_cast<char*>(MemAlloc(32));
    std::strcpy(texts[i], "layer");
  }
  EXPECT_TRUE(texts.ClearItem(1));
  EXPECT_EQ(texts[1], nullptr);
  EXPECT_FALSE(texts.ClearItem(3));
  ASSERT_TRUE(texts.SetLength(0));
  EXPECT_EQ(texts.m_pArray, nullptr);
  EXPECT_EQ(texts.Length(), 0u);
}

namespace {

// A table's (key, value) pairs in table order.
std::vector<std::pair<int32_t, int>> Contents(const ChainedHash<int>& table) {
  std::vector<std::pair<int32_t, int>> out;
  table.ForEach([&out](int32_t key, const int* value) { out.emplace_back(key, value ? *value : -1); });
  return out;
}

}  // namespace

TEST(ChainedHash, BucketCountsAndTableOrder) {
  // Each case inserts keys 0, 1, 2, ... with the given key list; the table
  // order is bucket 0 upward (key & mask, negative keys included) and
  // insertion order within a bucket.
  struct Case {
    const char* name;
    bool exact;
    int32_t asked, buckets;
    std::vector<int32_t> keys;
    std::vector<int32_t> order;
  };
  const Case cases[] = {
      {"rounded up", false, 3, 4, {5, 4, 1, 8, -1, 13}, {4, 8, 5, 1, 13, -1}},
      {"zero asks one", false, 0, 1, {7, -3, 7}, {7, -3, 7}},
      {"power of two kept", true, 4, 4, {6, 2, 3}, {6, 2, 3}},
      // Mask 5 (binary 101): keys land in buckets 0, 1, 4 and 5 only.
      {"exact, not a power of two", true, 6, 6, {2, 7, 6, 4, 3, 10}, {2, 10, 3, 6, 4, 7}},
      {"exact below one", true, -4, 1, {9, 1}, {9, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainedHash<int> table;
    EXPECT_EQ(table.BucketCount(), 0);
    ASSERT_TRUE(c.exact ? table.InitExact(c.asked) : table.Init(c.asked));
    EXPECT_EQ(table.BucketCount(), c.buckets);
    std::vector<int> values(c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      values[i] = static_cast<int>(i);
      ASSERT_TRUE(table.Insert(c.keys[i], &values[i]));
    }
    EXPECT_EQ(table.m_count, static_cast<int32_t>(c.keys.size()));
    std::vector<int32_t> order;
    table.ForEach([&order](int32_t key, int*) { order.push_back(key); });
    EXPECT_EQ(order, c.order);
  }
}

TEST(ChainedHash, LookupAndRemoval) {
  ChainedHash<int> table;
  ASSERT_TRUE(table.Init(4));
  int v[5] = {0, 1, 2, 3, 4};
  // Keys 1, 5 and -3 share bucket 1; key 5 twice.
  for (auto [key, i] : std::vector<std::pair<int32_t, int>>{{1, 0}, {5, 1}, {-3, 2}, {5, 3}, {2, 4}}) {
    ASSERT_TRUE(table.Insert(key, &v[i]));
  }
  EXPECT_EQ(table.Find(5), &v[1]);  // the first inserted wins
  EXPECT_EQ(table.Find(-3), &v[2]);
  EXPECT_EQ(table.Find(9), nullptr);  // same bucket, no such key
  EXPECT_EQ(table.Find(3), nullptr);  // empty bucket

  EXPECT_FALSE(table.Remove(5, &v[4]));  // the key with another value
  EXPECT_TRUE(table.Remove(5, &v[1]));   // middle of the chain
  EXPECT_EQ(table.Find(5), &v[3]);
  EXPECT_EQ(Contents(table), (std::vector<std::pair<int32_t, int>>{{1, 0}, {-3, 2}, {5, 3}, {2, 4}}));

  table.RemoveNode(table.FindNode(5));  // the tail: the bucket's tail moves back
  ASSERT_TRUE(table.Insert(9, &v[1]));
  table.RemoveNode(table.FindNode(1));  // the head
  EXPECT_EQ(Contents(table), (std::vector<std::pair<int32_t, int>>{{-3, 2}, {9, 1}, {2, 4}}));
  EXPECT_EQ(table.m_count, 3);
  EXPECT_EQ(table.BucketOf(1).m_pHead->m_key, -3);
  EXPECT_EQ(table.BucketOf(1).m_pTail->m_key, 9);
}

// Growing keeps what lookups and walks rely on: every key found, a key's
// first inserted node still first, each new bucket in the order its nodes had
// (they all come from one old bucket), the nodes themselves (pointers to them
// stay good); a size that is not larger, or a table not made, changes nothing.
TEST(ChainedHash, GrowSpreadsTheChainsAndKeepsEachKeysOrder) {
  ChainedHash<int> table;
  EXPECT_FALSE(table.Grow(8));
  ASSERT_TRUE(table.Init(2));
  std::vector<int> values(40);
  for (int i = 0; i < 40; ++i) values[size_t(i)] = i;
  // Keys 0..31, then 5, 17, 5 and -6 (negative keys mask like the rest).
  const std::vector<int32_t> keys = [] {
    std::vector<int32_t> k;
    for (int32_t i = 0; i < 32; ++i) k.push_back(i);
    for (int32_t extra : {5, 17, 5, -6}) k.push_back(extra);
    return k;
  }();
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(table.Insert(keys[i], &values[i]));
  auto* node17 = table.FindNode(17);
  for (const int32_t asked : {1, 2}) EXPECT_FALSE(table.Grow(asked)) << asked;
  for (const auto& [asked, buckets] : std::vector<std::pair<int32_t, int32_t>>{{5, 8}, {32, 32}, {64, 64}}) {
    SCOPED_TRACE(asked);
    ASSERT_TRUE(table.Grow(asked));
    EXPECT_EQ(table.BucketCount(), buckets);
    EXPECT_EQ(table.m_count, 36);
    EXPECT_EQ(table.FindNode(17), node17);
    for (int32_t k = 0; k < 32; ++k) EXPECT_EQ(table.Find(k), &values[size_t(k)]) << k;
    EXPECT_EQ(table.Find(-6), &values[35]);
    // Within each bucket the nodes are in insertion order, and each bucket
    // holds only its own keys, linked both ways.
    int32_t seen = 0;
    for (int32_t b = 0; b < table.BucketCount(); ++b) {
      int last = -1;
      const ChainedHash<int>::Node* previous = nullptr;
      for (auto* n = table.m_pBuckets[b].m_pHead; n; previous = n, n = n->m_pNext) {
        EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(n->m_key) & uint32_t(table.m_mask)), b);
        EXPECT_GT(*n->m_pValue, last);
        EXPECT_EQ(n->m_pPrev, previous);
        last = *n->m_pValue;
        ++seen;
      }
      EXPECT_EQ(table.m_pBuckets[b].m_pTail, previous);
    }
    EXPECT_EQ(seen, 36);
  }
  // Removal after growing finds each duplicate where it is.
  EXPECT_TRUE(table.Remove(5, &values[5]));
  EXPECT_EQ(table.Find(5), &values[32]);
  EXPECT_TRUE(table.Remove(5, &values[32]));
  EXPECT_EQ(table.Find(5), &values[34]);
  table.Free(ChainedHashFree::kLeave);
}

TEST(ChainedHash, UninitialisedTableRefusesAndFindsNothing) {
  ChainedHash<int> table;
  int v = 1;
  EXPECT_FALSE(table.Insert(1, &v));
  EXPECT_EQ(table.Find(1), nullptr);
  EXPECT_FALSE(table.Remove(1, &v));
  table.Clear(ChainedHashFree::kDelete);
  EXPECT_TRUE(Contents(table).empty());
}

TEST(ChainedHash, ClearGoesFromTheLastBucketAndDisposesEachValueOnce) {
  ChainedHash<int> table;
  ASSERT_TRUE(table.Init(4));
  int v[5] = {10, 11, 12, 13, 14};
  ASSERT_TRUE(table.Insert(0, &v[0]));
  ASSERT_TRUE(table.Insert(3, &v[1]));
  ASSERT_TRUE(table.Insert(4, &v[2]));
  ASSERT_TRUE(table.Insert(7, &v[3]));
  ASSERT_TRUE(table.Insert(1, nullptr));  // null values are not handed over
  ASSERT_TRUE(table.Insert(1, &v[4]));
  std::vector<int> disposed;
  table.Clear([&disposed](int* value) { disposed.push_back(*value); });
  EXPECT_EQ(disposed, (std::vector<int>{11, 13, 14, 10, 12}));
  EXPECT_EQ(table.m_count, 0);
  EXPECT_EQ(table.BucketCount(), 4);  // the bucket array stays, empty and usable
  EXPECT_TRUE(Contents(table).empty());
  ASSERT_TRUE(table.Insert(2, &v[0]));
  EXPECT_EQ(Contents(table), (std::vector<std::pair<int32_t, int>>{{2, 10}}));
}

TEST(ChainedHash, FreeModes) {
  struct Case {
    ChainedHashFree mode;
    int left;  // Counted values still alive after Free
  };
  for (const Case& c : {Case{ChainedHashFree::kLeave, 3}, Case{ChainedHashFree::kDelete, 0},
                        Case{ChainedHashFree::kDestroyAndFree, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Counted::alive = 0;
    std::vector<Counted*> made;
    {
      ChainedHash<Counted> table;
      ASSERT_TRUE(table.Init(2));
      for (int32_t key = 0; key < 3; ++key) {
        Counted* value = c.mode == ChainedHashFree::kDestroyAndFree ? new (MemAlloc(sizeof(Counted))) Counted
                                                                    : new Counted;
        made.push_back(value);
        ASSERT_TRUE(table.Insert(key, value));
      }
      table.Free(c.mode);
      EXPECT_EQ(table.BucketCount(), 0);
      EXPECT_EQ(Counted::alive, c.left);
    }
    if (c.left) {
      for (Counted* value : made) delete value;
    }
  }
  // Free blocks: the blocks go back to the memory manager (ASan sees a leak
  // otherwise).
  ChainedHash<char> texts;
  ASSERT_TRUE(texts.Init(8));
  for (int32_t key = 0; key < 3; ++key) ASSERT_TRUE(texts.Insert(key, static_cast<char*>(MemAlloc(16))));
  texts.Free(ChainedHashFree::kFreeBlock);
  EXPECT_EQ(texts.m_count, 0);
}

TEST(SLinkedList, KeepsOrderAndOwnsValuesOnlyOnClear) {
  Counted::alive = 0;
  Counted* c[3] = {new Counted, new Counted, new Counted};
  {
    SLinkedList<Counted> list;
    for (Counted* value : c) ASSERT_TRUE(list.PushBack(value));
    EXPECT_TRUE(list.Remove(c[1]));
    EXPECT_FALSE(list.Remove(c[1]));
    EXPECT_FALSE(list.Contains(c[1]));
    EXPECT_TRUE(list.Contains(c[2]));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.m_pHead->m_pValue, c[0]);
    EXPECT_EQ(list.m_pTail->m_pValue, c[2]);
    EXPECT_EQ(list.m_pTail->m_pPrev, list.m_pHead);
    list.RemoveAll();  // the values stay
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(Counted::alive, 3);
    for (Counted* value : c) ASSERT_TRUE(list.PushBack(value));
    list.Clear();  // the values are deleted
    EXPECT_EQ(list.m_pHead, nullptr);
  }
  EXPECT_EQ(Counted::alive, 0);
}
