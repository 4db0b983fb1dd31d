// The R-tree: node splits, removal with reinsertion and root collapse, stale
// rectangles, touching overlap, the node pool, and a long randomized run
// checked against a plain list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Object/Object_RTree.h"

namespace {

using Tree = RTree<int32_t, float, float, 6, 2>;
using Rect = Tree::Rect;

Rect Box(float x1, float y1, float x2, float y2) { return Rect{{x1, y1}, {x2, y2}}; }
Rect Unit(float x, float y = 0) { return Box(x, y, x + 1, y + 1); }

struct Shape {
  std::vector<int32_t> levels;  // per node, root first
  std::vector<int32_t> counts;
};
Shape ShapeOf(const Tree& tree) {
  Shape s;
  tree.ForEachNode([&](int32_t level, int32_t count) {
    s.levels.push_back(level);
    s.counts.push_back(count);
  });
  return s;
}

std::vector<int32_t> Hits(const Tree& tree, const Rect& r) {
  std::vector<int32_t> hits;
  auto collect = [](int32_t data, void* context) {
    static_cast<std::vector<int32_t>*>(context)->push_back(data);
    return true;
  };
  const int32_t n = tree.Search(r.min, r.max, collect, &hits);
  EXPECT_EQ(n, static_cast<int32_t>(hits.size()));
  std::sort(hits.begin(), hits.end());
  return hits;
}

// The leaf entry counts under the root, smallest first.
std::vector<int32_t> LeafCounts(const Tree& tree) {
  std::vector<int32_t> leaves;
  tree.ForEachNode([&](int32_t level, int32_t count) {
    if (level == 0) leaves.push_back(count);
  });
  std::sort(leaves.begin(), leaves.end());
  return leaves;
}

TEST(RTreeSplit, SevenInsertsGiveTwoLeavesUnderALevelOneRoot) {
  Tree tree(1024);
  EXPECT_EQ(tree.RootLevel(), 0);
  for (int32_t i = 0; i < 6; ++i) tree.InsertRect(Unit(float(i) * 3), i);
  EXPECT_EQ(tree.RootLevel(), 0);  // six fit in the root leaf
  tree.InsertRect(Unit(18), 6);
  const Shape s = ShapeOf(tree);
  ASSERT_EQ(s.levels.size(), 3u);
  EXPECT_EQ(tree.RootLevel(), 1);
  EXPECT_EQ(s.counts[0], 2);
  EXPECT_GE(s.counts[1], 2);
  EXPECT_GE(s.counts[2], 2);
  EXPECT_EQ(s.counts[1] + s.counts[2], 7);
  EXPECT_EQ(tree.CheckStructure(), nullptr);
  EXPECT_EQ(Hits(tree, Box(-100, -100, 100, 100)), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
}

// Where the seven go: the seeds are the pair wasting most area, each branch
// then joins the group it enlarges least, and a group stops taking branches at
// 7 - 2 members so that the other keeps its minimum.
TEST(RTreeSplit, QuadraticSplitKeepsClustersTogetherAndFillsTheMinimum) {
  struct Case {
    const char* name;
    std::vector<float> xs;
    std::vector<int32_t> leaves;
    Rect query;  // the entries of one leaf
    size_t inQuery;
  };
  const Case cases[] = {
      {"two clusters", {0, 2, 4, 100, 102, 104, 106}, {3, 4}, Box(-1, -1, 10, 10), 3},
      {"one far entry takes a straggler", {0, 1, 2, 3, 4, 5, 1000}, {2, 5}, Box(999, -1, 1002, 2), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree(1024);
    for (size_t i = 0; i < c.xs.size(); ++i) tree.InsertRect(Unit(c.xs[i]), int32_t(i));
    EXPECT_EQ(LeafCounts(tree), c.leaves);
    EXPECT_EQ(Hits(tree, c.query).size(), c.inQuery);
    EXPECT_EQ(tree.CheckStructure(), nullptr);
  }
}

TEST(RTreeSplit, ManyEntriesGrowTheTreeAndStayWellFormed) {
  Tree tree(16);
  for (int32_t i = 0; i < 500; ++i) tree.InsertRect(Unit(float(i % 25) * 2, float(i / 25) * 2), i);
  EXPECT_GE(tree.RootLevel(), 2);
  EXPECT_EQ(tree.CheckStructure(), nullptr);
  EXPECT_EQ(Hits(tree, Box(-1, -1, 1000, 1000)).size(), 500u);
  EXPECT_EQ(Hits(tree, Box(0.5f, 0.5f, 0.5f, 0.5f)), std::vector<int32_t>{0});
}

TEST(RTreeRemove, AnUnderfullLeafIsDissolvedAndTheRootCollapses) {
  Tree tree(1024);
  const float xs[] = {0, 2, 4, 100, 102, 104, 106};
  for (int32_t i = 0; i < 7; ++i) tree.InsertRect(Unit(xs[i]), i);
  ASSERT_EQ(LeafCounts(tree), (std::vector<int32_t>{3, 4}));
  EXPECT_FALSE(tree.RemoveRect(Unit(0), 0));  // false: found and removed
  EXPECT_EQ(LeafCounts(tree), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(tree.RootLevel(), 1);
  // The leaf drops to one entry: it goes, its entry is inserted again into the
  // other leaf, and the root left with one child gives way to it.
  EXPECT_FALSE(tree.RemoveRect(Unit(2), 1));
  EXPECT_EQ(tree.RootLevel(), 0);
  EXPECT_EQ(ShapeOf(tree).counts, std::vector<int32_t>{5});
  EXPECT_EQ(tree.NodesInUse(), 1);
  EXPECT_EQ(Hits(tree, Box(-1000, -1000, 1000, 1000)), (std::vector<int32_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(Hits(tree, Unit(4)), std::vector<int32_t>{2});
  EXPECT_EQ(tree.CheckStructure(), nullptr);
}

TEST(RTreeRemove, RemovingEverythingLeavesAnEmptyLeafRoot) {
  Tree tree(8);
  for (int32_t i = 0; i < 200; ++i) tree.InsertRect(Unit(float(i % 20) * 3, float(i / 20) * 3), i);
  for (int32_t i = 0; i < 200; ++i) {
    ASSERT_FALSE(tree.RemoveRect(Unit(float(i % 20) * 3, float(i / 20) * 3), i)) << i;
    ASSERT_EQ(tree.CheckStructure(), nullptr) << i;
  }
  EXPECT_EQ(tree.RootLevel(), 0);
  EXPECT_EQ(tree.NodesInUse(), 1);
  EXPECT_EQ(Hits(tree, Box(-1e9f, -1e9f, 1e9f, 1e9f)).size(), 0u);
  // An empty tree's cover overlaps nothing.
  const Rect cover = tree.RootCover();
  EXPECT_EQ(tree.Search(cover.min, cover.max, nullptr, nullptr), 0);
}

TEST(RTreeRemove, AStaleRectangleMissesButTheRootCoverOrIdentityFindsTheEntry) {
  Tree tree(1024);
  const float xs[] = {0, 2, 4, 100, 102, 104, 106};
  for (int32_t i = 0; i < 7; ++i) tree.InsertRect(Unit(xs[i]), i);
  // Entry 0 is stored at x 0; its box has since moved to x 50, where no branch
  // reaches.
  EXPECT_TRUE(tree.RemoveRect(Unit(50), 0));  // true: not found
  EXPECT_EQ(Hits(tree, Unit(0)), std::vector<int32_t>{0});
  EXPECT_FALSE(tree.RemoveRect(tree.RootCover(), 0));
  EXPECT_TRUE(Hits(tree, Unit(0)).empty());
  // The identity walk needs no rectangle at all.
  EXPECT_FALSE(tree.RemoveByIdentity(42));
  EXPECT_TRUE(tree.RemoveByIdentity(5));
  EXPECT_TRUE(Hits(tree, Unit(104)).empty());
  EXPECT_TRUE(tree.RemoveRect(tree.RootCover(), 5));  // gone already
  EXPECT_EQ(tree.CheckStructure(), nullptr);
}

TEST(RTreeSearch, TouchingRectanglesOverlap) {
  Tree tree(1024);
  tree.InsertRect(Box(0, 0, 10, 10), 1);
  struct Case {
    const char* name;
    Rect query;
    bool hit;
  };
  const Case cases[] = {
      {"inside", Box(2, 2, 3, 3), true},
      {"covering", Box(-5, -5, 15, 15), true},
      {"right edge", Box(10, 2, 20, 3), true},
      {"left edge", Box(-10, 2, 0, 3), true},
      {"bottom edge", Box(2, 10, 3, 20), true},
      {"top-left corner", Box(-5, -5, 0, 0), true},
      {"a point on the corner", Box(10, 10, 10, 10), true},
      {"just right", Box(10.001f, 0, 20, 10), false},
      {"just above", Box(0, -10, 10, -0.001f), false},
      {"apart on one axis only", Box(2, 11, 3, 12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hits(tree, c.query).size(), c.hit ? 1u : 0u);
  }
}

TEST(RTreeSearch, ACallbackReturningFalseStopsTheWholeSearch) {
  Tree tree(1024);
  for (int32_t i = 0; i < 40; ++i) tree.InsertRect(Unit(float(i) * 2), i);
  ASSERT_GE(tree.RootLevel(), 1);
  int32_t calls = 0;
  auto stopAtThird = [](int32_t, void* context) { return ++*static_cast<int32_t*>(context) < 3; };
  const Rect all = Box(-1, -1, 100, 100);
  EXPECT_EQ(tree.Search(all.min, all.max, stopAtThird, &calls), 3);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(tree.Search(all.min, all.max, nullptr, nullptr), 40);

  // SearchWhere: the accept test decides the branches, visit the entries.
  int32_t visited = 0;
  const Rect left = Box(-1, -1, 9.5f, 2);  // entries 0..4
  auto overlapsLeft = [&](const Rect& r) { return !(r.min[0] > left.max[0] || left.min[0] > r.max[0]); };
  EXPECT_TRUE(tree.SearchWhere(overlapsLeft, [&](int32_t) { return ++visited, true; }));
  EXPECT_EQ(visited, 5);
  visited = 0;
  EXPECT_FALSE(tree.SearchWhere([](const Rect&) { return true; }, [&](int32_t) { return ++visited < 7; }));
  EXPECT_EQ(visited, 7);
}

TEST(RTreePool, NodesAreReusedAndBlocksKeptUntilTheTreeGoes) {
  Tree tree(4);
  EXPECT_EQ(tree.PoolBlockCount(), 1);
  EXPECT_EQ(tree.NodesInUse(), 1);
  auto fill = [&] {
    for (int32_t i = 0; i < 300; ++i) tree.InsertRect(Unit(float(i % 17) * 2, float(i / 17) * 2), i);
  };
  auto empty = [&] {
    for (int32_t i = 0; i < 300; ++i) {
      ASSERT_FALSE(tree.RemoveRect(Unit(float(i % 17) * 2, float(i / 17) * 2), i));
    }
  };
  fill();
  const int32_t grown = tree.PoolBlockCount();
  const int32_t inUse = tree.NodesInUse();
  EXPECT_GT(grown, 10);
  empty();
  EXPECT_EQ(tree.NodesInUse(), 1);
  EXPECT_EQ(tree.PoolBlockCount(), grown);  // blocks stay
  fill();
  EXPECT_EQ(tree.NodesInUse(), inUse);
  EXPECT_EQ(tree.PoolBlockCount(), grown);  // the free list served every node
  EXPECT_EQ(tree.CheckStructure(), nullptr);
}

TEST(RTreePool, ABlockSizeBelowOneIsTakenAsOne) {
  Tree tree(0);
  for (int32_t i = 0; i < 50; ++i) tree.InsertRect(Unit(float(i)), i);
  EXPECT_EQ(Hits(tree, Box(-1, -1, 100, 100)).size(), 50u);
  EXPECT_GE(tree.PoolBlockCount(), tree.NodesInUse());  // one node a block
}

// A few thousand random inserts, moves, removals and searches, with NaN and
// infinite edges among the rectangles, each search checked against a plain
// list with the same overlap rule. A NaN edge compares false, so such a
// rectangle overlaps every query; the tree must agree and must never lose an
// entry behind a cover.
TEST(RTreeRandom, MatchesAPlainListThroughInsertsMovesRemovalsAndSearches) {
  std::mt19937 rng(20261213);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto coord = [&] { return float(std::uniform_int_distribution<int>(0, 4000)(rng)) / 4.0f; };
  auto randomRect = [&] {
    const float x = coord();
    const float y = coord();
    Rect r = Box(x, y, x + float(rng() % 40), y + float(rng() % 40));
    switch (rng() % 40) {
      case 0: r.min[rng() % 2] = nan; break;
      case 1: r.max[rng() % 2] = nan; break;
      case 2: r.max[0] = inf; break;
      case 3: r.min[1] = -inf; break;
      case 4: r = Box(-inf, -inf, inf, inf); break;
      default: break;
    }
    return r;
  };
  auto overlap = [](const Rect& a, const Rect& b) {
    return !(a.min[0] > b.max[0] || b.min[0] > a.max[0] || a.min[1] > b.max[1] || b.min[1] > a.max[1]);
  };

  Tree tree(32);
  constexpr int32_t kItems = 400;
  std::vector<bool> present(kItems, false);
  std::vector<Rect> stored(kItems);
  int32_t searches = 0;
  for (int step = 0; step < 6000; ++step) {
    const int32_t id = int32_t(rng() % kItems);
    const unsigned op = rng() % 10;
    if (op < 4) {  // insert, or move when present
      const Rect r = randomRect();
      if (present[id]) {
        // A move through a stale box: the root-cover retry must find it.
        if (tree.RemoveRect(randomRect(), id)) {
          ASSERT_FALSE(tree.RemoveRect(tree.RootCover(), id)) << step;
        }
      }
      tree.InsertRect(r, id);
      present[id] = true;
      stored[id] = r;
    } else if (op < 6) {
      if (present[id]) {
        ASSERT_FALSE(tree.RemoveRect(stored[id], id)) << step;
        present[id] = false;
      } else {
        ASSERT_TRUE(tree.RemoveRect(randomRect(), id)) << step;
        ASSERT_FALSE(tree.RemoveByIdentity(id)) << step;
      }
    } else {
      const Rect q = randomRect();
      if (std::isnan(q.min[0]) || std::isnan(q.max[0]) || std::isnan(q.min[1]) || std::isnan(q.max[1])) continue;
      std::vector<int32_t> expected;
      for (int32_t i = 0; i < kItems; ++i) {
        if (present[i] && overlap(stored[i], q)) expected.push_back(i);
      }
      ASSERT_EQ(Hits(tree, q), expected) << "step " << step;
      ++searches;
    }
    if (step % 500 == 0) {
      ASSERT_EQ(tree.CheckStructure(), nullptr) << step;
    }
  }
  EXPECT_GT(searches, 1000);
  // Every remaining entry is still reachable by identity.
  for (int32_t i = 0; i < kItems; ++i) {
    if (present[i]) {
      EXPECT_TRUE(tree.RemoveByIdentity(i)) << i;
    }
  }
  EXPECT_EQ(tree.NodesInUse(), 1);
}

}  // namespace
