// RTree: a two-dimensional R-tree (Guttman, with the quadratic split) mapping
// rectangles to data items. The collision tree (Object_CollisionTree.cpp)
// keeps the boxes of a room's instances in one, RTree<CInstance*, float,
// float, 6, 2>.
//
// Conventions:
// - A rectangle is its min and max corners. Two rectangles overlap unless one's
//   min exceeds the other's max on some axis, so touching rectangles overlap.
//   A NaN edge never exceeds anything, so a rectangle with one overlaps every
//   query: an entry stored with a NaN edge stays reachable (by every search).
// - Unions take NaN along (a NaN edge stays NaN in every cover above it): a
//   cover that dropped the NaN could end up narrower than its other entries,
//   which a search would then miss.
// - An entry is identified by its datum: removal finds it by identity at the
//   leaves and only uses the rectangle to choose which branches to descend.
// - A node holds TMAXNODES branches at most and, below the root, TMINNODES at
//   least once a split or a removal has touched it.
// - Nodes come from a pool of blocks of `nodesPerBlock` nodes, allocated
//   zero-filled through the memory manager and released only with the tree.
//   A freed node goes on a free list linked through its first word; a node is
//   taken from the free list first, then from the newest block. Once the pool
//   has grown to the tree's size, inserting and removing allocate nothing.
// - When the memory manager cannot supply a block (it has reported the
//   failure), the entry being inserted or reinserted is dropped: the tree
//   never owns its data, so forgetting an entry is safe, where a half-made
//   split would not be.
// - Main thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "MemoryManager/MemoryManager.h"

template <class DATATYPE, class ELEMTYPE, class ELEMTYPEREAL, int TMAXNODES, int TMINNODES>
class RTree {
  static_assert(TMINNODES >= 1 && TMAXNODES >= 2 * TMINNODES, "a split must be able to fill both nodes");
  static_assert(std::is_trivial_v<DATATYPE>, "data items live in a union inside zero-filled pooled nodes");

 public:
  struct Rect {
    ELEMTYPE min[2];
    ELEMTYPE max[2];
  };
  // false stops the search.
  using Callback = bool (*)(DATATYPE data, void* context);

  explicit RTree(int32_t nodesPerBlock);
  virtual ~RTree();
  RTree(const RTree&) = delete;
  RTree& operator=(const RTree&) = delete;

  void InsertRect(const Rect& rect, const DATATYPE& data);
  // True when the entry was NOT found (nothing removed). Only branches whose
  // rectangle overlaps `rect` are descended.
  bool RemoveRect(const Rect& rect, const DATATYPE& data);
  // Removes the entry wherever it is, walking every branch: the way out for an
  // entry whose stored rectangle is not known. True when it was removed.
  bool RemoveByIdentity(const DATATYPE& data);
  // Number of leaf entries overlapping the rectangle (touching counts); the
  // callback, when given, is called for each and stops the search with false.
  int32_t Search(const ELEMTYPE min[2], const ELEMTYPE max[2], Callback callback, void* context) const;
  // Descends every branch whose rectangle `accept(const Rect&)` takes and
  // gives `visit(DATATYPE)` each accepted leaf entry; `visit` returning false
  // stops the walk. False when stopped.
  template <class Accept, class Visit>
  bool SearchWhere(Accept accept, Visit visit) const;
  // The union of the root's branches; an empty tree gives an inverted
  // rectangle (min +inf, max -inf) that overlaps nothing.
  Rect RootCover() const;
  // 0 for a leaf root.
  int32_t RootLevel() const;

  // Inspection (tests, benchmarks): `visit(level, count)` for every node, root
  // first; the pool's block count and the nodes in use.
  template <class Visit>
  void ForEachNode(Visit visit) const;
  int32_t PoolBlockCount() const { return m_pool.blockCount; }
  int32_t NodesInUse() const { return m_nodesInUse; }
  // Null when the structure holds: children one level below their parent, leaf
  // entries only at level 0, every node within TMAXNODES branches and, below
  // the root, at least TMINNODES, every branch rectangle covering its child.
  // Otherwise a description of the first fault found.
  const char* CheckStructure() const;

 private:
  struct Node;
  struct Branch {
    Rect rect;
    union {
      Node* child;    // inner nodes
      DATATYPE data;  // leaves
    };
  };
  struct Node {
    int32_t count;  // branches in use
    int32_t level;  // 0 for a leaf; -1 while fresh
    Branch branch[TMAXNODES];
  };
  struct Pool {
    int32_t nodesPerBlock = 0;
    int32_t blockCount = 0;
    int32_t blockCapacity = 0;
    Node** blocks = nullptr;
    int32_t usedInNewest = 0;  // nodes handed out from the newest block
    Node* freeHead = nullptr;
    int32_t freeCount = 0;
  };
  // A split buffer: the full node's branches and the incoming one.
  static constexpr int kSplitCount = TMAXNODES + 1;
  // Deeper than any tree the pool could hold (each level at least doubles).
  static constexpr int kMaxLevels = 64;

  static bool Overlap(const Rect& a, const Rect& b);
  static ELEMTYPE UnionMin(ELEMTYPE a, ELEMTYPE b) { return (a < b || a != a) ? a : b; }
  static ELEMTYPE UnionMax(ELEMTYPE a, ELEMTYPE b) { return (a > b || a != a) ? a : b; }
  static Rect Combine(const Rect& a, const Rect& b);
  static ELEMTYPEREAL Area(const Rect& r);
  static Rect EmptyCover();
  static Rect NodeCover(const Node* node);

  Node* AllocNode();
  void FreeNode(Node* node);
  void FreeSubtree(Node* node);
  // Makes sure `count` nodes can be handed out without a failed allocation.
  bool EnsureSpare(int32_t count);
  bool EnsureRoot();

  // Inserts a branch (a leaf entry at level 0, a subtree above) at `level`.
  void Insert(const Branch& branch, int32_t level);
  bool InsertRec(const Branch& branch, Node* node, Node** newNode, int32_t level);
  int PickBranch(const Rect& rect, const Node* node) const;
  bool AddBranch(const Branch& branch, Node* node, Node** newNode);
  void Split(Node* node, const Branch& branch, Node** newNode);

  // Removal: `rect` null descends every branch.
  bool Remove(const Rect* rect, const DATATYPE& data);
  bool RemoveRec(const Rect* rect, const DATATYPE& data, Node* node, Node** reinsert, int32_t* reinsertCount);
  static void DisconnectBranch(Node* node, int index);

  bool SearchRec(const Node* node, const Rect& rect, int32_t* found, Callback callback, void* context) const;
  template <class Accept, class Visit>
  static bool WalkWhere(const Node* node, Accept& accept, Visit& visit);
  template <class Visit>
  static void WalkNodes(const Node* node, Visit& visit);
  static const char* CheckNode(const Node* node, bool isRoot);

  Pool m_pool;
  Node* m_pRoot = nullptr;
  int32_t m_nodesInUse = 0;
};

// ===========================================================================
// Geometry

#define RTREE_TEMPLATE template <class DATATYPE, class ELEMTYPE, class ELEMTYPEREAL, int TMAXNODES, int TMINNODES>
#define RTREE_QUAL RTree<DATATYPE, ELEMTYPE, ELEMTYPEREAL, TMAXNODES, TMINNODES>

RTREE_TEMPLATE
bool RTREE_QUAL::Overlap(const Rect& a, const Rect& b) {
  return !(a.min[0] > b.max[0] || b.min[0] > a.max[0] || a.min[1] > b.max[1] || b.min[1] > a.max[1]);
}

RTREE_TEMPLATE
typename RTREE_QUAL::Rect RTREE_QUAL::Combine(const Rect& a, const Rect& b) {
  Rect r;
  for (int k = 0; k < 2; ++k) {
    r.min[k] = UnionMin(a.min[k], b.min[k]);
    r.max[k] = UnionMax(a.max[k], b.max[k]);
  }
  return r;
}

RTREE_TEMPLATE
ELEMTYPEREAL RTREE_QUAL::Area(const Rect& r) {
  return static_cast<ELEMTYPEREAL>(r.max[0] - r.min[0]) * static_cast<ELEMTYPEREAL>(r.max[1] - r.min[1]);
}

RTREE_TEMPLATE
typename RTREE_QUAL::Rect RTREE_QUAL::EmptyCover() {
  constexpr ELEMTYPE hi =
      std::numeric_limits<ELEMTYPE>::has_infinity ? std::numeric_limits<ELEMTYPE>::infinity() : std::numeric_limits<ELEMTYPE>::max();
  return Rect{{hi, hi}, {-hi, -hi}};
}

RTREE_TEMPLATE
typename RTREE_QUAL::Rect RTREE_QUAL::NodeCover(const Node* node) {
  if (node->count <= 0) return EmptyCover();
  Rect cover = node->branch[0].rect;
  for (int i = 1; i < node->count; ++i) cover = Combine(cover, node->branch[i].rect);
  return cover;
}

// ===========================================================================
// Node pool

RTREE_TEMPLATE
RTREE_QUAL::RTree(int32_t nodesPerBlock) {
  // A block of fewer than one node could never hand one out.
  m_pool.nodesPerBlock = nodesPerBlock < 1 ? 1 : nodesPerBlock;
  EnsureRoot();
}

RTREE_TEMPLATE
RTREE_QUAL::~RTree() {
  for (int32_t b = 0; b < m_pool.blockCount; ++b) MemoryManager_Free(m_pool.blocks[b]);
  MemoryManager_Free(m_pool.blocks);
}

RTREE_TEMPLATE
bool RTREE_QUAL::EnsureSpare(int32_t count) {
  const int32_t inNewest = m_pool.blockCount > 0 ? m_pool.nodesPerBlock - m_pool.usedInNewest : 0;
  if (m_pool.freeCount + inNewest >= count) return true;
  // Everything left in the newest block goes on the free list so that the
  // nodes of a new block add to it.
  while (m_pool.blockCount > 0 && m_pool.usedInNewest < m_pool.nodesPerBlock) {
    Node* node = &m_pool.blocks[m_pool.blockCount - 1][m_pool.usedInNewest++];
    ++m_nodesInUse;
    FreeNode(node);
  }
  while (m_pool.freeCount < count) {
    if (m_pool.blockCount == m_pool.blockCapacity) {
      const int32_t capacity = m_pool.blockCapacity ? m_pool.blockCapacity * 2 : 4;
      void* grown = MemoryManager_Realloc(m_pool.blocks, sizeof(Node*) * static_cast<size_t>(capacity), __FILE__,
                                          __LINE__);
      if (!grown) return false;
      m_pool.blocks = static_cast<Node**>(grown);
      m_pool.blockCapacity = capacity;
    }
    void* block = MemoryManager_Alloc(sizeof(Node) * static_cast<size_t>(m_pool.nodesPerBlock), __FILE__, __LINE__, true);
    if (!block) return false;
    m_pool.blocks[m_pool.blockCount++] = static_cast<Node*>(block);
    m_pool.usedInNewest = 0;
    if (m_pool.freeCount + m_pool.nodesPerBlock >= count) return true;
    while (m_pool.usedInNewest < m_pool.nodesPerBlock) {
      Node* node = &m_pool.blocks[m_pool.blockCount - 1][m_pool.usedInNewest++];
      ++m_nodesInUse;
      FreeNode(node);
    }
  }
  return true;
}

RTREE_TEMPLATE
typename RTREE_QUAL::Node* RTREE_QUAL::AllocNode() {
  Node* node = m_pool.freeHead;
  if (node) {
    std::memcpy(&m_pool.freeHead, static_cast<const void*>(node), sizeof m_pool.freeHead);
    --m_pool.freeCount;
  } else {
    if ((m_pool.blockCount == 0 || m_pool.usedInNewest >= m_pool.nodesPerBlock) && !EnsureSpare(1)) return nullptr;
    if (m_pool.freeHead) return AllocNode();
    node = &m_pool.blocks[m_pool.blockCount - 1][m_pool.usedInNewest++];
  }
  ++m_nodesInUse;
  node->count = 0;
  node->level = -1;
  return node;
}

RTREE_TEMPLATE
void RTREE_QUAL::FreeNode(Node* node) {
  std::memcpy(static_cast<void*>(node), &m_pool.freeHead, sizeof m_pool.freeHead);
  m_pool.freeHead = node;
  ++m_pool.freeCount;
  --m_nodesInUse;
}

RTREE_TEMPLATE
void RTREE_QUAL::FreeSubtree(Node* node) {
  if (node->level > 0) {
    for (int i = 0; i < node->count; ++i) FreeSubtree(node->branch[i].child);
  }
  FreeNode(node);
}

RTREE_TEMPLATE
bool RTREE_QUAL::EnsureRoot() {
  if (m_pRoot) return true;
  m_pRoot = AllocNode();
  if (!m_pRoot) return false;
  m_pRoot->level = 0;
  return true;
}

// ===========================================================================
// Insertion

RTREE_TEMPLATE
void RTREE_QUAL::InsertRect(const Rect& rect, const DATATYPE& data) {
  Branch branch;
  branch.rect = rect;
  branch.data = data;
  Insert(branch, 0);
}

RTREE_TEMPLATE
void RTREE_QUAL::Insert(const Branch& branch, int32_t level) {
  // One split per level and a new root at most.
  if (!EnsureRoot() || !EnsureSpare(m_pRoot->level + 2)) {
    if (level > 0) FreeSubtree(branch.child);
    return;
  }
  Node* sibling = nullptr;
  if (!InsertRec(branch, m_pRoot, &sibling, level)) return;
  Node* root = AllocNode();
  root->level = m_pRoot->level + 1;
  Branch b;
  b.rect = NodeCover(m_pRoot);
  b.child = m_pRoot;
  AddBranch(b, root, nullptr);
  b.rect = NodeCover(sibling);
  b.child = sibling;
  AddBranch(b, root, nullptr);
  m_pRoot = root;
}

// True when `node` split; the new sibling is then in *newNode.
RTREE_TEMPLATE
bool RTREE_QUAL::InsertRec(const Branch& branch, Node* node, Node** newNode, int32_t level) {
  // Only an emptied root can be an inner node without branches: it takes the
  // branch's level.
  if (node->level > level && node->count == 0) node->level = level;
  if (node->level > level) {
    const int i = PickBranch(branch.rect, node);
    Node* other = nullptr;
    if (!InsertRec(branch, node->branch[i].child, &other, level)) {
      node->branch[i].rect = Combine(branch.rect, node->branch[i].rect);
      return false;
    }
    node->branch[i].rect = NodeCover(node->branch[i].child);
    Branch b;
    b.rect = NodeCover(other);
    b.child = other;
    return AddBranch(b, node, newNode);
  }
  return AddBranch(branch, node, newNode);
}

// The branch needing the least area increase to take the rectangle; on equal
// increase the one of smaller area; remaining ties keep the earlier branch.
// NaN comparisons fail, so a NaN rectangle keeps the first branch.
RTREE_TEMPLATE
int RTREE_QUAL::PickBranch(const Rect& rect, const Node* node) const {
  int best = 0;
  ELEMTYPEREAL bestArea = Area(node->branch[0].rect);
  ELEMTYPEREAL bestIncrease = Area(Combine(rect, node->branch[0].rect)) - bestArea;
  for (int i = 1; i < node->count; ++i) {
    const ELEMTYPEREAL area = Area(node->branch[i].rect);
    const ELEMTYPEREAL increase = Area(Combine(rect, node->branch[i].rect)) - area;
    if (increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
      best = i;
      bestArea = area;
      bestIncrease = increase;
    }
  }
  return best;
}

// Adds the branch; a full node splits (true, the sibling in *newNode).
RTREE_TEMPLATE
bool RTREE_QUAL::AddBranch(const Branch& branch, Node* node, Node** newNode) {
  if (node->count < TMAXNODES) {
    node->branch[node->count++] = branch;
    return false;
  }
  Split(node, branch, newNode);
  return true;
}

// The quadratic split of a full node and one more branch.
RTREE_TEMPLATE
void RTREE_QUAL::Split(Node* node, const Branch& incoming, Node** newNode) {
  Branch buffer[kSplitCount];
  for (int i = 0; i < TMAXNODES; ++i) buffer[i] = node->branch[i];
  buffer[TMAXNODES] = incoming;
  ELEMTYPEREAL area[kSplitCount];
  for (int i = 0; i < kSplitCount; ++i) area[i] = Area(buffer[i].rect);

  // Seeds: the first pair wasting the most area together.
  int seed0 = 0;
  int seed1 = 1;
  ELEMTYPEREAL worst = Area(Combine(buffer[0].rect, buffer[1].rect)) - area[0] - area[1];
  for (int i = 0; i < kSplitCount - 1; ++i) {
    for (int j = i + 1; j < kSplitCount; ++j) {
      const ELEMTYPEREAL waste = Area(Combine(buffer[i].rect, buffer[j].rect)) - area[i] - area[j];
      if (waste > worst) {
        worst = waste;
        seed0 = i;
        seed1 = j;
      }
    }
  }

  int group[kSplitCount];
  for (int& g : group) g = -1;
  Rect cover[2];
  ELEMTYPEREAL coverArea[2];
  int members[2] = {0, 0};
  int assigned = 0;
  auto assign = [&](int i, int g) {
    group[i] = g;
    cover[g] = members[g] == 0 ? buffer[i].rect : Combine(buffer[i].rect, cover[g]);
    coverArea[g] = Area(cover[g]);
    ++members[g];
    ++assigned;
  };
  assign(seed0, 0);
  assign(seed1, 1);

  constexpr int kMostInGroup = kSplitCount - TMINNODES;
  while (assigned < kSplitCount && members[0] < kMostInGroup && members[1] < kMostInGroup) {
    int chosen = -1;
    int chosenGroup = 0;
    ELEMTYPEREAL biggest = 0;
    for (int i = 0; i < kSplitCount; ++i) {
      if (group[i] >= 0) continue;
      const ELEMTYPEREAL growth0 = Area(Combine(buffer[i].rect, cover[0])) - coverArea[0];
      const ELEMTYPEREAL growth1 = Area(Combine(buffer[i].rect, cover[1])) - coverArea[1];
      const ELEMTYPEREAL d = growth1 - growth0;
      const int preferred = d >= 0 ? 0 : 1;
      const ELEMTYPEREAL magnitude = d < 0 ? -d : d;
      // The first unassigned branch is taken before any comparison, so NaN
      // growths (non-finite rectangles) still make progress.
      if (chosen < 0 || magnitude > biggest) {
        chosen = i;
        chosenGroup = preferred;
        biggest = magnitude;
      } else if (magnitude == biggest && members[preferred] < members[chosenGroup]) {
        chosen = i;
        chosenGroup = preferred;
      }
    }
    assign(chosen, chosenGroup);
  }
  if (assigned < kSplitCount) {
    const int rest = members[0] >= kMostInGroup ? 1 : 0;
    for (int i = 0; i < kSplitCount; ++i) {
      if (group[i] < 0) assign(i, rest);
    }
  }

  Node* sibling = AllocNode();  // EnsureSpare made room before the descent
  sibling->level = node->level;
  node->count = 0;
  for (int i = 0; i < kSplitCount; ++i) {
    Node* target = group[i] == 0 ? node : sibling;
    target->branch[target->count++] = buffer[i];
  }
  *newNode = sibling;
}

// ===========================================================================
// Removal

RTREE_TEMPLATE
bool RTREE_QUAL::RemoveRect(const Rect& rect, const DATATYPE& data) { return !Remove(&rect, data); }

RTREE_TEMPLATE
bool RTREE_QUAL::RemoveByIdentity(const DATATYPE& data) { return Remove(nullptr, data); }

// True when removed.
RTREE_TEMPLATE
bool RTREE_QUAL::Remove(const Rect* rect, const DATATYPE& data) {
  if (!m_pRoot) return false;
  Node* reinsert[kMaxLevels];
  int32_t reinsertCount = 0;
  if (!RemoveRec(rect, data, m_pRoot, reinsert, &reinsertCount)) return false;
  for (int32_t n = 0; n < reinsertCount; ++n) {
    Node* node = reinsert[n];
    for (int i = 0; i < node->count; ++i) Insert(node->branch[i], node->level);
    FreeNode(node);
  }
  if (m_pRoot->level > 0 && m_pRoot->count == 1) {
    Node* old = m_pRoot;
    m_pRoot = old->branch[0].child;
    FreeNode(old);
  } else if (m_pRoot->level > 0 && m_pRoot->count == 0) {
    m_pRoot->level = 0;  // an inner root left with nothing is an empty leaf
  }
  return true;
}

// True when the entry was found below `node` and removed.
RTREE_TEMPLATE
bool RTREE_QUAL::RemoveRec(const Rect* rect, const DATATYPE& data, Node* node, Node** reinsert,
                           int32_t* reinsertCount) {
  if (node->level > 0) {
    for (int i = 0; i < node->count; ++i) {
      if (rect && !Overlap(*rect, node->branch[i].rect)) continue;
      Node* child = node->branch[i].child;
      if (!RemoveRec(rect, data, child, reinsert, reinsertCount)) continue;
      if (child->count >= TMINNODES) {
        node->branch[i].rect = NodeCover(child);
      } else {
        // One dissolved node per level at most, so the list cannot overflow.
        if (*reinsertCount < kMaxLevels) {
          reinsert[(*reinsertCount)++] = child;
        } else {
          FreeSubtree(child);
        }
        DisconnectBranch(node, i);
      }
      return true;
    }
    return false;
  }
  for (int i = 0; i < node->count; ++i) {
    if (std::memcmp(&node->branch[i].data, &data, sizeof(DATATYPE)) == 0) {
      DisconnectBranch(node, i);
      return true;
    }
  }
  return false;
}

RTREE_TEMPLATE
void RTREE_QUAL::DisconnectBranch(Node* node, int index) {
  node->branch[index] = node->branch[node->count - 1];
  --node->count;
}

// ===========================================================================
// Search

RTREE_TEMPLATE
int32_t RTREE_QUAL::Search(const ELEMTYPE min[2], const ELEMTYPE max[2], Callback callback, void* context) const {
  if (!m_pRoot) return 0;
  const Rect rect{{min[0], min[1]}, {max[0], max[1]}};
  int32_t found = 0;
  SearchRec(m_pRoot, rect, &found, callback, context);
  return found;
}

RTREE_TEMPLATE
bool RTREE_QUAL::SearchRec(const Node* node, const Rect& rect, int32_t* found, Callback callback,
                           void* context) const {
  if (node->level > 0) {
    for (int i = 0; i < node->count; ++i) {
      if (Overlap(rect, node->branch[i].rect) && !SearchRec(node->branch[i].child, rect, found, callback, context)) {
        return false;
      }
    }
    return true;
  }
  for (int i = 0; i < node->count; ++i) {
    if (!Overlap(rect, node->branch[i].rect)) continue;
    ++*found;
    if (callback && !callback(node->branch[i].data, context)) return false;
  }
  return true;
}

RTREE_TEMPLATE
template <class Accept, class Visit>
bool RTREE_QUAL::SearchWhere(Accept accept, Visit visit) const {
  return !m_pRoot || WalkWhere(m_pRoot, accept, visit);
}

RTREE_TEMPLATE
template <class Accept, class Visit>
bool RTREE_QUAL::WalkWhere(const Node* node, Accept& accept, Visit& visit) {
  for (int i = 0; i < node->count; ++i) {
    const Branch& b = node->branch[i];
    if (!accept(static_cast<const Rect&>(b.rect))) continue;
    if (node->level > 0) {
      if (!WalkWhere(b.child, accept, visit)) return false;
    } else if (!visit(b.data)) {
      return false;
    }
  }
  return true;
}

RTREE_TEMPLATE
typename RTREE_QUAL::Rect RTREE_QUAL::RootCover() const {
  return m_pRoot ? NodeCover(m_pRoot) : EmptyCover();
}

RTREE_TEMPLATE
int32_t RTREE_QUAL::RootLevel() const { return m_pRoot ? m_pRoot->level : 0; }

// ===========================================================================
// Inspection

RTREE_TEMPLATE
template <class Visit>
void RTREE_QUAL::ForEachNode(Visit visit) const {
  if (m_pRoot) WalkNodes(m_pRoot, visit);
}

RTREE_TEMPLATE
template <class Visit>
void RTREE_QUAL::WalkNodes(const Node* node, Visit& visit) {
  visit(static_cast<int32_t>(node->level), static_cast<int32_t>(node->count));
  if (node->level > 0) {
    for (int i = 0; i < node->count; ++i) WalkNodes(node->branch[i].child, visit);
  }
}

RTREE_TEMPLATE
const char* RTREE_QUAL::CheckStructure() const {
  return m_pRoot ? CheckNode(m_pRoot, true) : nullptr;
}

RTREE_TEMPLATE
const char* RTREE_QUAL::CheckNode(const Node* node, bool isRoot) {
  if (node->level < 0) return "a node in the tree is still fresh (level -1)";
  if (node->count < 0 || node->count > TMAXNODES) return "a node holds more branches than it can";
  if (!isRoot && node->count < TMINNODES) return "a node below the root holds fewer than the minimum";
  if (node->level == 0) return nullptr;
  // A NaN edge compares false: such a cover edge is taken as covering.
  auto covers = [](const Rect& outer, const Rect& inner) {
    for (int k = 0; k < 2; ++k) {
      if (outer.min[k] > inner.min[k] || outer.max[k] < inner.max[k]) return false;
    }
    return true;
  };
  for (int i = 0; i < node->count; ++i) {
    const Node* child = node->branch[i].child;
    if (!child) return "an inner branch has no child";
    if (child->level != node->level - 1) return "a child is not one level below its parent";
    if (child->count > 0 && !covers(node->branch[i].rect, NodeCover(child))) {
      return "a branch rectangle does not cover its child";
    }
    if (const char* problem = CheckNode(child, false)) return problem;
  }
  return nullptr;
}

#undef RTREE_TEMPLATE
#undef RTREE_QUAL
