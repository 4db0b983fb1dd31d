// A room's instance lists: membership answered from the instance's own links,
// and unlinking from either end or the middle.
#include <gtest/gtest.h>

#include <vector>

#include "Room/Room_Class.h"
#include "objects/InstanceFixtures.h"

namespace instancelisttest {

// Checks what CInstanceList answers to Contains and Remove for instances that are on it, on
// another list or on none. SetUp builds a list of five, a list of two and one unlisted instance; a
// and b keep the append order, so an expected walk can be built from their indexes. The removal
// cases share one list, each starting from what the case before it left.
class InstanceListTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    ObjectChunkFields objects;
    objects.add("o_plain");
    LoadObjects(objects);
    for (int k = 0; k < 5; ++k) a.push_back(Listed(&first));
    for (int k = 0; k < 2; ++k) b.push_back(Listed(&second));
    loose = new CInstance(0, 0, nextId++, 0, false);
  }
  void TearDown() override {
    // The instances go with the collector; the lists must not name them.
    first = CInstanceList{};
    second = CInstanceList{};
    InstanceTest::TearDown();
  }
  CInstance* Listed(CInstanceList* list) {
    auto* instance = new CInstance(0, 0, nextId++, 0, false);
    list->Append(instance);
    return instance;
  }
  // Follows m_pNext from the head, so a broken forward link shows up as a missing or extra
  // instance in the comparison.
  static std::vector<CInstance*> Walk(const CInstanceList& list) {
    std::vector<CInstance*> out;
    for (CInstance* i = list.m_pFirst; i; i = i->m_pNext) out.push_back(i);
    return out;
  }

  CInstanceList first, second;
  std::vector<CInstance*> a, b;
  CInstance* loose = nullptr;
};

TEST_F(InstanceListTest, MembershipIsThatOfTheListTheInstanceIsOn) {
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_TRUE(first.Contains(a[k])) << k;
    EXPECT_FALSE(second.Contains(a[k])) << k;
  }
  for (size_t k = 0; k < b.size(); ++k) {
    EXPECT_TRUE(second.Contains(b[k])) << k;
    EXPECT_FALSE(first.Contains(b[k])) << k;
  }
  EXPECT_FALSE(first.Contains(loose));
  EXPECT_FALSE(first.Contains(nullptr));
  CInstanceList empty;
  // a[0] is still linked to its neighbour on the first list, so having links must not be enough to
  // count as a member here.
  EXPECT_FALSE(empty.Contains(a[0]));
  EXPECT_FALSE(empty.Contains(loose));
}

TEST_F(InstanceListTest, RemoveTakesOutOnlyItsOwnInstances) {
  struct Case {
    int index;  // into a
    // Indexes into a that stay listed after this removal, in append order; the last case empties
    // the list.
    std::vector<int> left;
  };
  // Middle, first, last, then the rest.
  const std::vector<Case> cases = {{2, {0, 1, 3, 4}}, {0, {1, 3, 4}}, {4, {1, 3}}, {3, {1}}, {1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_FALSE(second.Remove(a[c.index]));  // on the other list: left alone
    EXPECT_TRUE(first.Remove(a[c.index]));
    EXPECT_FALSE(first.Remove(a[c.index]));  // already out
    EXPECT_FALSE(first.Contains(a[c.index]));
    std::vector<CInstance*> expected;
    for (int k : c.left) expected.push_back(a[k]);
    EXPECT_EQ(Walk(first), expected);
    EXPECT_EQ(first.m_count, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(first.m_pLast, expected.empty() ? nullptr : expected.back());
    if (!expected.empty()) {
      EXPECT_EQ(expected.front()->m_pPrev, nullptr);
    }
  }
  // The refused removals must have left the second list's order and count as SetUp made them.
  EXPECT_EQ(Walk(second), b);
  EXPECT_EQ(second.m_count, 2);
}

}  // namespace instancelisttest
