/*
 * Exercises the open-addressed hash tables built on one Robin Hood template, keyed by int,
 * property id, pointer and text, through both their methods and their bare fields. Insertions and
 * removals move entries about inside the table, so many tests end by scanning the slots with one
 * shared consistency check instead of trusting lookups alone. Key sets are picked to collide or to
 * hash to the empty mark, and two randomised tests replay the same operations on a standard map
 * and compare. Replace callbacks write to file-level vectors, which a test must clear before it
 * counts calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Hash/Hash_RobinHood.h"

namespace {

// Every live entry is found where it sits, the slots between its home and
// its position are all occupied, and the live count matches.
template <typename Map>
void ExpectConsistent(const Map& map) {
  // A failed ASSERT returns from this helper only; the calling test carries on after it.
  ASSERT_NE(map.m_entries, nullptr);
  int32_t live = 0;
  for (int32_t i = 0; i < map.m_capacity; ++i) {
    const auto& entry = map.m_entries[i];
    // A stored hash of 0 marks an empty slot, which is why no key may be stored with that hash.
    if (entry.hash == 0) continue;
    ++live;
    ASSERT_GT(entry.hash, 0);
    EXPECT_EQ(entry.hash, Map::HashOf(entry.key));
    // Comparing addresses, not just keys, also catches a key stored twice: the lookup would stop
    // at the first copy and the second would fail here.
    EXPECT_EQ(map.FindEntry(entry.key), &entry) << "slot " << i;
    const int32_t distance = map.DistanceAt(&entry, i);
    // A lookup may stop at an empty slot, so a gap between an entry's home and its position would
    // hide it. The mask wraps the walk past slot 0: in a table of 8, slot 1 at d = 2 gives -1 & 7
    // = 7.
    for (int32_t d = 1; d <= distance; ++d) {
      EXPECT_NE(map.m_entries[(i - d) & map.m_mask].hash, 0) << "gap before slot " << i;
    }
  }
  EXPECT_EQ(live, map.m_count);
}

// These pointers are only hashed and compared, never dereferenced, so the addresses need not
// exist.
void* FakePtr(uintptr_t address) { return reinterpret_cast<void*>(address); }
// The 0x10000 offset keeps slot 0 non-null, so a stored FakeSlot(0) can be told from the nullptr
// that Find gives for a missing id.
RValue* FakeSlot(uintptr_t n) { return reinterpret_cast<RValue*>(0x10000 + n * 16); }

// Int keys whose cleared hash is 0 (k * 0x9E3779B1 + 1 = 0 mod 2^31).
constexpr int32_t kIntZeroHashKey = 1903481007;
// Equals the first key minus 2^31, taken in two steps because 2^31 does not fit in an int32_t. The
// odd multiplier turns that difference into a change of bit 31 alone, which the mask drops, so
// both keys clear to 0.
constexpr int32_t kIntZeroHashKey2 = kIntZeroHashKey - INT32_MAX - 1;
// A pointer whose ((p >> 6) * 7 + 1) & 0x7fffffff is 0.
const uintptr_t kPtrZeroHashAddress = uintptr_t{0x49249249} << 6;

}  // namespace

// Pins the raw 32-bit hashes, before the top bit is cleared. Integer arithmetic wraps: for -1 the
// result is 0x61C88650.
TEST(HashFunctions, KnownValues) {
  EXPECT_EQ(Hash_IntKey(1), 0x9E3779B2u);
  EXPECT_EQ(Hash_IntKey(0), 1u);
  EXPECT_EQ(Hash_Int32(1), 0x9E3779B2u);
  EXPECT_EQ(Hash_IntKey(-1), 0u - 0x9E3779B1u + 1u);
  EXPECT_TRUE(IntKeyEquals(5, 5));
  EXPECT_FALSE(IntKeyEquals(5, -5));

  // The text hashes are 32-bit MurmurHash3 values with seed 0. The one for "foo" has its top bit
  // set, so this function returns the full hash and leaves the clearing to HashOf.
  struct Case { const char* text; uint32_t hash; };
  const Case cases[] = {
      {"", 0x00000000u},
      {"hello", 0x248bfa47u},
      {"foo", 0xf6a5c420u},
      {"The quick brown fox jumps over the lazy dog", 0x2e4ff723u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringKeyTraits::Hash(c.text), c.hash) << '"' << c.text << '"';
  }
}

// HashOf clears the top bit and then turns 0 into 1. Property ids hash to id + 1, so -1 gives 0
// and 0x7fffffff gives 0x80000000, both stored as 1, while -2 gives 0xFFFFFFFF, stored as
// 0x7fffffff.
TEST(HashFunctions, StoredHashIsNeverZeroOrNegative) {
  EXPECT_EQ(Hash_IntKey(kIntZeroHashKey) & 0x7fffffffu, 0u);
  EXPECT_EQ(Hash_IntKey(kIntZeroHashKey2) & 0x7fffffffu, 0u);
  EXPECT_EQ(IntHashMap::HashOf(kIntZeroHashKey), 1);
  EXPECT_EQ(PropertyMap::HashOf(-1), 1);
  EXPECT_EQ(PropertyMap::HashOf(0x7fffffff), 1);
  EXPECT_EQ(PtrHashMap::HashOf(FakePtr(kPtrZeroHashAddress)), 1);
  EXPECT_EQ(StringIndexMap::HashOf(""), 1);
  EXPECT_EQ(PropertyMap::HashOf(-2), 0x7fffffff);
  EXPECT_EQ(PropertyMap::HashOf(41), 42);
}

// The threshold is compared with the count before the new entry goes in. With a threshold of 4,
// the fifth insert still sees 4 and stays in 8 slots; the sixth sees 5 and doubles the table
// first.
TEST(PropertyMap, GrowsWhileTheSixthIdIsInserted) {
  PropertyMap map;
  map.m_capacity = 8;
  ASSERT_TRUE(map.Init());
  EXPECT_EQ(map.m_mask, 7);
  EXPECT_EQ(map.m_growThreshold, 4);
  for (int32_t id = 0; id < 5; ++id) ASSERT_TRUE(map.Insert(id, FakeSlot(id)));
  EXPECT_EQ(map.m_capacity, 8);
  EXPECT_EQ(map.m_count, 5);

  ASSERT_TRUE(map.Insert(5, FakeSlot(5)));
  EXPECT_EQ(map.m_capacity, 16);
  EXPECT_EQ(map.m_mask, 15);
  EXPECT_EQ(map.m_growThreshold, 9);
  EXPECT_EQ(map.m_count, 6);
  // Ids placed before the growth must be found under the new mask as well as the one that caused
  // it.
  for (int32_t id = 0; id < 6; ++id) EXPECT_EQ(map.Find(id), FakeSlot(id));
  EXPECT_EQ(map.Find(6), nullptr);
  ExpectConsistent(map);
}

TEST(PropertyMap, OverwriteKeepsTheCount) {
  PropertyMap map(8);
  map.Insert(100000, FakeSlot(1));
  map.Insert(3, FakeSlot(2));
  map.Insert(100000, FakeSlot(3));
  EXPECT_EQ(map.m_count, 2);
  EXPECT_EQ(map.Find(100000), FakeSlot(3));
  EXPECT_EQ(map.Find(3), FakeSlot(2));
}

TEST(IntHashMap, InsertFindOverwriteRemoveOverAKeyTable) {
  // Four of these keys, 0, INT32_MIN and the two zero-hash keys, share the stored hash 1, and -1
  // shares its hash with INT32_MAX. The table therefore has to grow and probe past equal hashes in
  // one run.
  const int32_t keys[] = {0, 1, -1, 2, 7, 8, 16, 100000, INT32_MIN, INT32_MAX, -100, 12345678,
                          kIntZeroHashKey, kIntZeroHashKey2};
  IntHashMap map;
  map.m_capacity = 8;
  ASSERT_TRUE(IntHashMap_Init(&map));
  for (int32_t k : keys) ASSERT_TRUE(IntHashMap_Insert(&map, k, k ^ 0x5555));
  EXPECT_EQ(map.m_count, static_cast<int32_t>(std::size(keys)));
  ExpectConsistent(map);
  for (int32_t k : keys) {
    const auto* entry = map.FindEntry(k);
    ASSERT_NE(entry, nullptr) << k;
    EXPECT_EQ(entry->value, k ^ 0x5555);
  }
  EXPECT_EQ(map.FindEntry(3), nullptr);

  // The second pass stores a different value for each key, such as -1 instead of 21845 for key 0,
  // so a skipped overwrite shows up while the count must stay put.
  for (int32_t k : keys) ASSERT_TRUE(map.Insert(k, ~k));
  EXPECT_EQ(map.m_count, static_cast<int32_t>(std::size(keys)));
  for (int32_t k : keys) EXPECT_EQ(map.Find(k), ~k);

  int32_t left = map.m_count;
  // The second Remove of a key must fail without lowering the count again. The scan after each
  // step covers every fill level down to an empty table.
  for (int32_t k : keys) {
    EXPECT_TRUE(map.Remove(k)) << k;
    EXPECT_FALSE(map.Remove(k)) << k;
    EXPECT_EQ(map.m_count, --left);
    EXPECT_FALSE(map.Contains(k));
    ExpectConsistent(map);
  }
}

// Init takes its size from m_capacity, so a caller sets that field first. The free functions
// report a null map by returning false.
TEST(IntHashMap, FreeFunctionsUseTheStoredCapacityAndRefuseNull) {
  IntHashMap map;
  map.m_capacity = 16;
  ASSERT_TRUE(IntHashMap_Init(&map));
  EXPECT_EQ(map.m_capacity, 16);
  EXPECT_EQ(map.m_growThreshold, 9);
  EXPECT_FALSE(IntHashMap_Init(nullptr));
  EXPECT_FALSE(IntHashMap_Insert(nullptr, 1, 2));
}

TEST(IntHashMap, UninitialisedOrOddCapacityMapStillWorks) {
  IntHashMap map;  // never initialised: the first insert makes the table
  // Lookup and removal must cope with a table that has not been allocated yet.
  EXPECT_EQ(map.FindEntry(1), nullptr);
  EXPECT_FALSE(map.Remove(1));
  ASSERT_TRUE(map.Insert(1, 10));
  EXPECT_EQ(map.m_capacity, 8);
  EXPECT_EQ(map.Find(1), 10);

  IntHashMap odd(12);  // not a power of two: rounded up
  EXPECT_EQ(odd.m_capacity, 16);
  EXPECT_EQ(odd.m_mask, 15);
}

// Nine pointer keys in a table of 16: five share one home slot, two pairs
// have identical hashes (addresses within 64 bytes of each other). Removing
// any one of them leaves every other findable and no gap behind.
TEST(PtrHashMap, ShiftBackRemovalKeepsEveryOtherKeyFindable) {
  const uintptr_t base = 0x7f0000100000;
  std::vector<uintptr_t> keys;
  // A step of 1024 raises p >> 6 by 16 and the hash by 7 * 16 = 112, a multiple of the 16 slots,
  // so the home slot does not change.
  for (int j = 0; j < 5; ++j) keys.push_back(base + 1024 * j);  // same home slot
  keys.push_back(base + 8);                                      // same hash as base
  keys.push_back(base + 1024 + 16);                              // same hash as base + 1024
  keys.push_back(base + 64);                                     // home slot next door
  keys.push_back(base + 64 * 3);

  // A fresh map is built for each victim, so each removal starts from the same layout. The nine
  // entries form one unbroken run, and taking one out of its middle forces later ones to shift
  // back.
  for (size_t victim = 0; victim < keys.size(); ++victim) {
    PtrHashMap map(16);
    // Values start at 1 because a stored null would look the same as a missing key in Find.
    for (size_t i = 0; i < keys.size(); ++i) map.Insert(FakePtr(keys[i]), FakePtr(i + 1));
    // Nine entries still fit in 16 slots; a growth here would spread the keys and lose the
    // crowding the test depends on.
    ASSERT_EQ(map.m_capacity, 16);
    ExpectConsistent(map);

    ASSERT_TRUE(map.Remove(FakePtr(keys[victim])));
    EXPECT_EQ(map.m_count, static_cast<int32_t>(keys.size()) - 1);
    EXPECT_EQ(map.Find(FakePtr(keys[victim])), nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i != victim) {
        EXPECT_EQ(map.Find(FakePtr(keys[i])), FakePtr(i + 1)) << "victim " << victim;
      }
    }
    ExpectConsistent(map);
  }
}

namespace {

// Takes two different keys with equal stored hashes, so only the key comparison can tell them
// apart. Map is named by the caller and the key and value types are deduced; va and vb must differ
// for the overwrite check to mean anything.
template <typename Map, typename Key, typename Value>
void ExpectCollidingKeysStayApart(Key a, Key b, Value va, Value vb) {
  SCOPED_TRACE(testing::Message() << "collision test");
  ASSERT_EQ(Map::HashOf(a), Map::HashOf(b)) << "the keys must collide for this test";
  Map map(8);
  map.Insert(a, va);
  map.Insert(b, vb);
  EXPECT_EQ(map.m_count, 2);
  ASSERT_NE(map.FindEntry(a), nullptr);
  ASSERT_NE(map.FindEntry(b), nullptr);
  EXPECT_EQ(map.FindEntry(a)->value, va);
  EXPECT_EQ(map.FindEntry(b)->value, vb);
  map.Insert(b, va);  // overwriting b must not touch a
  EXPECT_EQ(map.m_count, 2);
  EXPECT_EQ(map.FindEntry(a)->value, va);
  EXPECT_EQ(map.FindEntry(b)->value, va);
  // Removing a must neither take b with it nor leave a gap that cuts b off from their shared home
  // slot.
  EXPECT_TRUE(map.Remove(a));
  EXPECT_EQ(map.FindEntry(a), nullptr);
  ASSERT_NE(map.FindEntry(b), nullptr);
  EXPECT_EQ(map.m_count, 1);
}

}  // namespace

TEST(RobinHoodMap, KeysWithTheSameStoredHashStayDistinct) {
  // Flipping the top bit of an int key changes only bit 31 of its hash, which HashOf drops. The
  // same holds for property ids: 5 and its partner are both stored under 6.
  ExpectCollidingKeysStayApart<IntHashMap>(5, 5 ^ INT32_MIN, 1, 2);
  ExpectCollidingKeysStayApart<IntHashMap>(kIntZeroHashKey, kIntZeroHashKey2, 1, 2);
  ExpectCollidingKeysStayApart<IntHashMap>(kIntZeroHashKey, 0, 1, 2);  // 0 hashes to 1 as well
  ExpectCollidingKeysStayApart<PropertyMap>(5, 5 ^ INT32_MIN, FakeSlot(1), FakeSlot(2));
  ExpectCollidingKeysStayApart<PropertyMap>(-1, 0, FakeSlot(1), FakeSlot(2));
  // Both addresses give 64 after the shift by 6, so both hash to 64 * 7 + 1 = 449.
  ExpectCollidingKeysStayApart<PtrHashMap>(FakePtr(0x1000), FakePtr(0x1008), FakePtr(1), FakePtr(2));
  ExpectCollidingKeysStayApart<StringIndexMap>("var_120", "var_22307", 1, 2);
}

// Stored with a raw 0, these keys would look like empty slots: lookups would miss them and
// iteration would skip them.
TEST(RobinHoodMap, KeysWhoseHashClearsToZeroAreStored) {
  IntHashMap ints(8);
  ints.Insert(kIntZeroHashKey, 7);
  EXPECT_EQ(ints.m_count, 1);
  ASSERT_NE(ints.FindEntry(kIntZeroHashKey), nullptr);
  EXPECT_EQ(ints.Find(kIntZeroHashKey), 7);

  PropertyMap props(8);
  props.Insert(-1, FakeSlot(9));
  EXPECT_EQ(props.Find(-1), FakeSlot(9));

  PtrHashMap ptrs(8);
  ptrs.Insert(FakePtr(kPtrZeroHashAddress), FakePtr(3));
  EXPECT_EQ(ptrs.Find(FakePtr(kPtrZeroHashAddress)), FakePtr(3));

  StringIndexMap names(8);
  names.Insert("", 4);
  ASSERT_NE(names.Find(""), nullptr);
  EXPECT_EQ(names.Find("")->value, 4);

  int visited = 0;
  for (auto& entry : ints) {
    EXPECT_EQ(entry.key, kIntZeroHashKey);
    ++visited;
  }
  EXPECT_EQ(visited, 1);
}

// Of 200 keys, 67 are removed again, so the walk has to step over holes as well as entries moved
// by growth and removal.
TEST(RobinHoodMap, IterationVisitsEveryLiveEntryOnce) {
  IntHashMap map(8);
  std::set<int32_t> expected;
  for (int32_t k = 0; k < 200; ++k) {
    map.Insert(k * 37 - 1000, k);
    expected.insert(k * 37 - 1000);
  }
  for (int32_t k = 0; k < 200; k += 3) {
    map.Remove(k * 37 - 1000);
    expected.erase(k * 37 - 1000);
  }

  // Multisets keep repeats, so an entry visited twice makes the comparison fail where a plain set
  // would hide it.
  std::multiset<int32_t> byRange, byForEach;
  for (auto& entry : map) byRange.insert(entry.key);
  map.ForEach([&](IntHashMap::Entry& entry) { byForEach.insert(entry.key); });
  EXPECT_EQ(byRange, std::multiset<int32_t>(expected.begin(), expected.end()));
  EXPECT_EQ(byForEach, byRange);

  IntHashMap empty;
  EXPECT_TRUE(empty.begin() == empty.end());
}

namespace {

// Key and old value of each reported entry, in call order. It outlives the maps, so calls made by
// a destructor can still be read.
std::vector<std::pair<int32_t, int32_t>> g_replaced;

// The key pointer aims into the entry itself, and the entry still holds its old value during the
// call.
void RecordReplace(int32_t* key, IntHashMap::Entry* entry) {
  EXPECT_EQ(key, &entry->key);
  g_replaced.emplace_back(*key, entry->value);
}

}  // namespace

// A callback can release what an entry holds, so the test fixes which operations report. New keys
// and automatic growth stay silent; overwriting, removal, an explicit Rehash and destruction each
// report the entries concerned.
TEST(RobinHoodMap, ReplaceCallbackSeesOverwriteRemoveRehashAndDestroy) {
  g_replaced.clear();
  {
    IntHashMap map(8);
    map.SetReplaceCallback(RecordReplace);
    map.Insert(1, 10);
    map.Insert(2, 20);
    EXPECT_TRUE(g_replaced.empty());

    map.Insert(1, 11);  // old value reported before it is overwritten
    ASSERT_EQ(g_replaced.size(), 1u);
    EXPECT_EQ(g_replaced[0], std::make_pair(1, 10));

    map.Remove(2);
    ASSERT_EQ(g_replaced.size(), 2u);
    EXPECT_EQ(g_replaced[1], std::make_pair(2, 20));

    // One entry is left after the removal, so key 7 is the sixth and triggers the growth to 16
    // slots. The loop ends with seven entries, the number expected from the rehash and the
    // destructor below.
    for (int32_t k = 3; k < 9; ++k) map.Insert(k, k * 10);  // growth moves entries silently
    EXPECT_EQ(g_replaced.size(), 2u);
    EXPECT_EQ(map.m_capacity, 16);

    g_replaced.clear();
    ASSERT_TRUE(map.Rehash(32));  // owner-driven resize: each moved entry is reported
    EXPECT_EQ(g_replaced.size(), 7u);

    // Cleared just before the scope closes, so what is counted afterwards comes from the
    // destructor alone.
    g_replaced.clear();
  }  // destroyed: each live entry reported
  EXPECT_EQ(g_replaced.size(), 7u);
}

// Rehash treats the requested size as a wish and picks a larger one when the entries need it.
TEST(PtrHashMap, OwnerShrinkKeepsEntriesAndNeverGoesBelowWhatTheyNeed) {
  PtrHashMap map(64);
  for (uintptr_t i = 1; i <= 5; ++i) map.Insert(FakePtr(i * 0x40), FakePtr(i));
  ASSERT_TRUE(map.Rehash(16));
  EXPECT_EQ(map.m_capacity, 16);
  EXPECT_EQ(map.m_growThreshold, 9);
  for (uintptr_t i = 1; i <= 5; ++i) EXPECT_EQ(map.Find(FakePtr(i * 0x40)), FakePtr(i));
  ExpectConsistent(map);

  for (uintptr_t i = 6; i <= 10; ++i) map.Insert(FakePtr(i * 0x40), FakePtr(i));
  ASSERT_EQ(map.m_count, 10);
  // Inserting lets a table of 16 hold ten entries, one past its threshold of 9, but Rehash insists
  // on staying within the threshold and so moves up to 32.
  ASSERT_TRUE(map.Rehash(8));  // 10 entries do not fit under the threshold of 8 or 16
  EXPECT_EQ(map.m_capacity, 32);
  for (uintptr_t i = 1; i <= 10; ++i) EXPECT_EQ(map.Find(FakePtr(i * 0x40)), FakePtr(i));
  ExpectConsistent(map);
}

// Clear drops the entries but keeps the table at its size, while Destroy also gives up the table
// and leaves m_entries null. Lookups and inserts must work after either.
TEST(RobinHoodMap, ClearEmptiesAndTheMapIsReusable) {
  IntHashMap map(8);
  for (int32_t k = 0; k < 20; ++k) map.Insert(k, k);
  const int32_t capacity = map.m_capacity;
  map.Clear();
  EXPECT_EQ(map.m_count, 0);
  EXPECT_EQ(map.m_capacity, capacity);
  EXPECT_FALSE(map.Contains(3));
  map.Insert(3, 4);
  EXPECT_EQ(map.Find(3), 4);

  map.Destroy();
  EXPECT_EQ(map.m_entries, nullptr);
  EXPECT_FALSE(map.Contains(3));
  map.Insert(5, 6);  // a destroyed map starts a new table on insert
  EXPECT_EQ(map.Find(5), 6);
}

namespace {

std::vector<std::string> g_stringReplaced;

// Builds the text from the key during the call, so the characters behind the key must still exist
// whenever the map reports an entry.
void RecordStringReplace(const char** key, StringIndexMap::Entry* entry) {
  g_stringReplaced.push_back(std::string(*key) + "=" + std::to_string(entry->value));
}

}  // namespace

TEST(StringIndexMap, NamesMapToIndexesAndTheKeyPointerIsKept) {
  StringIndexMap map;
  map.m_capacity = 8;
  ASSERT_TRUE(map.Init());
  const char* names[] = {"x", "y", "direction", "image_index", "sprite_index", "alarm", "depth",
                         "visible", "persistent", "solid"};
  for (int32_t i = 0; i < 10; ++i) ASSERT_TRUE(map.Insert(names[i], i));
  EXPECT_EQ(map.m_count, 10);
  EXPECT_EQ(map.m_capacity, 16);
  for (int32_t i = 0; i < 10; ++i) {
    std::string copy = names[i];  // found by text, not by pointer
    const auto* entry = map.Find(copy.c_str());
    ASSERT_NE(entry, nullptr) << names[i];
    EXPECT_EQ(entry->value, i);
    // For const char* this compares addresses: the map keeps the caller's pointer and makes no
    // copy of the text, so names must outlive their entries.
    EXPECT_EQ(entry->key, names[i]);
  }
  EXPECT_EQ(map.Find("speed"), nullptr);
  ExpectConsistent(map);

  g_stringReplaced.clear();
  map.SetReplaceCallback(RecordStringReplace);
  std::string again = "depth";
  map.Insert(again.c_str(), 99);
  EXPECT_EQ(map.m_count, 10);
  ASSERT_EQ(g_stringReplaced.size(), 1u);
  EXPECT_EQ(g_stringReplaced[0], "depth=6");
  EXPECT_EQ(map.Find("depth")->value, 99);
  EXPECT_EQ(map.Find("depth")->key, again.c_str());  // the newer text is kept
  // The string behind the "depth" key is declared after the map and so destroyed before it. With
  // the callback still set, the map's destructor would report that entry and the callback would
  // read freed text.
  map.SetReplaceCallback(nullptr);
}

TEST(StringIndexMap, NullNameIsRefused) {
  StringIndexMap map(8);
  EXPECT_FALSE(map.Insert(nullptr, 1));
  EXPECT_EQ(map.m_count, 0);
  EXPECT_EQ(map.Find(nullptr), nullptr);
  EXPECT_FALSE(map.Remove(nullptr));
}

// Random inserts, overwrites, removes and lookups against std::unordered_map.
// Keys come from a small pool so that overwrites and removals hit, and the
// pool holds pairs of keys that share a stored hash.
TEST(IntHashMap, MatchesUnorderedMapUnderRandomOperations) {
  std::mt19937 rng(20240611);
  std::vector<int32_t> pool;
  for (int i = 0; i < 150; ++i) {
    const int32_t k = static_cast<int32_t>(rng());
    pool.push_back(k);
    // The partner differs only in the top bit, so 30 of the 150 random keys get a twin with the
    // same stored hash.
    if (i % 5 == 0) pool.push_back(k ^ INT32_MIN);
  }
  pool.push_back(kIntZeroHashKey);
  pool.push_back(kIntZeroHashKey2);
  pool.push_back(0);

  IntHashMap map(8);
  std::unordered_map<int32_t, int32_t> reference;
  for (int op = 0; op < 6000; ++op) {
    const int32_t key = pool[rng() % pool.size()];
    // Half of the operations insert, three in ten remove and two in ten look up, so the table
    // fills while removals keep shifting entries.
    const uint32_t kind = rng() % 10;
    if (kind < 5) {
      const int32_t value = static_cast<int32_t>(rng());
      ASSERT_TRUE(map.Insert(key, value));
      reference[key] = value;
    } else if (kind < 8) {
      ASSERT_EQ(map.Remove(key), reference.erase(key) == 1) << "op " << op;
    } else {
      const auto* entry = map.FindEntry(key);
      const auto it = reference.find(key);
      ASSERT_EQ(entry != nullptr, it != reference.end()) << "op " << op;
      if (entry) {
        ASSERT_EQ(entry->value, it->second);
      }
    }
    ASSERT_EQ(map.m_count, static_cast<int32_t>(reference.size())) << "op " << op;
    // The scan covers the whole table and looks up each entry, so it runs on every 250th operation
    // only.
    if (op % 250 == 0) ExpectConsistent(map);
  }

  ExpectConsistent(map);
  std::map<int32_t, int32_t> seen;
  // emplace reports false for a key already seen, which catches an entry visited twice.
  for (auto& entry : map) ASSERT_TRUE(seen.emplace(entry.key, entry.value).second);
  const std::map<int32_t, int32_t> sorted(reference.begin(), reference.end());
  EXPECT_EQ(seen, sorted);
}

TEST(PtrHashMap, MatchesUnorderedMapUnderRandomOperations) {
  std::mt19937 rng(77);
  // Addresses 8 bytes apart: eight keys per stored hash.
  std::vector<void*> pool;
  // The 400 addresses fall into 50 groups of eight with equal hashes, so long runs form and most
  // lookups must compare several keys.
  for (uintptr_t i = 0; i < 400; ++i) pool.push_back(FakePtr(0x55550000 + i * 8));

  PtrHashMap map(16);
  std::unordered_map<void*, void*> reference;
  for (int op = 0; op < 5000; ++op) {
    void* key = pool[rng() % pool.size()];
    const uint32_t kind = rng() % 3;
    if (kind == 0) {
      void* value = FakePtr(rng());
      map.Insert(key, value);
      reference[key] = value;
    } else if (kind == 1) {
      ASSERT_EQ(map.Remove(key), reference.erase(key) == 1) << "op " << op;
    } else {
      const auto it = reference.find(key);
      // Find on a pointer map returns the value itself and nullptr for a missing key, so the
      // reference result is mapped to the same form.
      ASSERT_EQ(map.Find(key), it == reference.end() ? nullptr : it->second) << "op " << op;
    }
    ASSERT_EQ(map.m_count, static_cast<int32_t>(reference.size()));
    if (op % 250 == 0) ExpectConsistent(map);
  }
  ExpectConsistent(map);
  for (const auto& [key, value] : reference) EXPECT_EQ(map.Find(key), value);
}
