// The object chunk: fields per data version, the object table and its
// queries, inheritance, collision-event widening and broken chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "objects/InstanceFixtures.h"
#include "objects/ObjectFixtures.h"

namespace {

using objtest::BuildObjectFile;
using objtest::LoadedObjects;
using objtest::ObjectTableTest;

using objtest::ChunkEv;

// ---------------------------------------------------------------------------
// Fields

struct VersionCase {
  // The data version goes to both the writer and the reader; the two flags beside it are expected
  // results, not input.
  int version;
  bool physics;   // the physics block is read
  bool friction;  // friction, awake and kinematic are read
};

// Each parameter runs the same object data through another data version, and the base fixture
// frees the table afterwards.
class ObjectFieldsTest : public ObjectTableTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ObjectFieldsTest, EveryFieldTheVersionCarriesReadsBack) {
  const VersionCase vc = GetParam();
  ObjectChunkFields f;
  ObjectEntryFields& a = f.add("o_wall");
  // 0x80000007 has bit 31 set and bit 28 clear, so it loads as 7. The value given to o_plain below
  // has both bits and must come back whole.
  a.sprite = static_cast<int32_t>(0x80000007u);  // bit 31 alone is dropped
  // Many of these values differ from what an object holds when its field is not read: visible is
  // otherwise true, friction 0.2, awake true and kinematic false. A field that was skipped by
  // mistake would therefore show.
  a.visible = false;
  a.managed = true;
  a.solid = true;
  a.depth = -150;
  a.persistent = true;
  a.parent = -1;
  a.mask = 4;
  a.usesPhysics = true;
  a.sensor = true;
  a.shape = 2;
  a.density = 1.5f;
  a.restitution = 0.25f;
  a.collisionGroup = -3;
  a.linearDamping = 0.5f;
  a.angularDamping = 0.75f;
  a.vertices = {{1, 2}, {3, 4}, {5, 6}};
  a.friction = 0.9f;
  a.awake = false;
  a.kinematic = true;
  // The third argument is the code index; the helper fills in an action count of 1, which the
  // event needs to get code.
  a.events = {ChunkEv(EVENT_STEP, 0, 3)};
  // The hole uses up an index: o_wall is 0, the hole 1, o_plain 2 and the internal object 3.
  f.addHole();
  ObjectEntryFields& c = f.add("o_plain");
  c.sprite = static_cast<int32_t>(0x90000001u);  // bit 28 set: kept as it is
  ASSERT_TRUE(Load(f, vc.version)) << loaded.Error();

  EXPECT_EQ(g_ObjectCount, 4);  // three entries and the internal object
  CObject* o = Object_Get(0);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->m_pName, "o_wall");
  EXPECT_EQ(o->m_index, 0);
  EXPECT_EQ(o->m_sprite, 7);
  // The mask picks out four flags, so the comparison also proves that the visible flag is absent.
  // Other flags may be set without failing it.
  EXPECT_EQ(o->m_flags & (OBJECT_VISIBLE | OBJECT_SOLID | OBJECT_PERSISTENT | OBJECT_MANAGED),
            OBJECT_SOLID | OBJECT_PERSISTENT | OBJECT_MANAGED);
  // None of the fields filled in above stands for this flag, yet a loaded object is expected to
  // have it.
  EXPECT_TRUE(o->m_flags & OBJECT_COLLISION_ENABLED);
  EXPECT_TRUE(g_ManagedObjectsPresent);
  EXPECT_EQ(o->m_depth, -150);
  EXPECT_EQ(o->m_parentIndex, -1);
  EXPECT_EQ(o->m_mask, 4);
  // Stops the test here if the event is missing, because the next two lines dereference it.
  ASSERT_NE(o->FindEvent(EVENT_STEP, 0), nullptr);
  EXPECT_NE(o->FindEvent(EVENT_STEP, 0)->m_pCode, nullptr);
  EXPECT_EQ(o->FindEvent(EVENT_STEP, 0)->m_owner, 0);
  // The entry asks for physics in every run, so the else branch shows that a version without the
  // block leaves the object at its defaults.
  if (vc.physics) {
    EXPECT_TRUE(o->m_usesPhysics);
    EXPECT_TRUE(o->m_sensor);
    EXPECT_EQ(o->m_shape, 2);
    EXPECT_EQ(o->m_density, 1.5f);
    EXPECT_EQ(o->m_restitution, 0.25f);
    EXPECT_EQ(o->m_collisionGroup, -3);
    EXPECT_EQ(o->m_linearDamping, 0.5f);
    EXPECT_EQ(o->m_angularDamping, 0.75f);
    // The count has to be right before vertex 2 is read; {5, 6} is the third pair written.
    ASSERT_EQ(o->m_vertexCount, 3);
    EXPECT_EQ(o->m_pPhysicsVertices[2].x, 5.0f);
    EXPECT_EQ(o->m_pPhysicsVertices[2].y, 6.0f);
  } else {
    EXPECT_FALSE(o->m_usesPhysics);
    EXPECT_EQ(o->m_vertexCount, 0);
  }
  // Versions 6 and 8 are the telling ones: they read the physics block, density included, but
  // still fall back to a friction of 0.2.
  EXPECT_EQ(o->m_friction, vc.friction ? 0.9f : 0.2f);
  EXPECT_EQ(o->m_awake, !vc.friction);
  EXPECT_EQ(o->m_kinematic, vc.friction);

  // A hole keeps its index but has no object, and its name reads as a placeholder string, not as
  // null.
  EXPECT_EQ(Object_Get(1), nullptr);
  EXPECT_STREQ(Object_GetName(1), "<undefined>");
  EXPECT_EQ(Object_Get(2)->m_sprite, static_cast<int32_t>(0x90000001u));
  EXPECT_TRUE(Object_Get(2)->m_flags & OBJECT_VISIBLE);
}

// The versions lie on both sides of each change in the layout: 5 and 6 around the physics block, 8
// and 9 around friction, awake and kinematic.
INSTANTIATE_TEST_SUITE_P(Versions, ObjectFieldsTest,
                         ::testing::Values(VersionCase{5, false, false}, VersionCase{6, true, false},
                                           VersionCase{8, true, false}, VersionCase{9, true, true},
                                           VersionCase{15, true, true}),
                         [](const auto& info) { return "v" + std::to_string(info.param.version); });

TEST_F(ObjectTableTest, InternalObjectFollowsTheEntriesAndIsLeftOutOfListings) {
  ObjectChunkFields f;
  f.add("o_a");
  f.addHole();
  f.add("o_b");
  // Goes round add(), which wants a name. The entry becomes index 3, after o_a at 0, the hole at 1
  // and o_b at 2.
  f.entries.emplace_back(ObjectEntryFields{});  // an object without a name
  ASSERT_TRUE(Load(f)) << loaded.Error();
  // Four entries take indices 0 to 3, so the internal object gets 4 and the count, holes included,
  // is 5.
  EXPECT_EQ(g_InternalObjectIndex, 4);
  EXPECT_EQ(g_ObjectCount, 5);
  EXPECT_STREQ(Object_GetName(4), "__TGInternalObject__4");
  EXPECT_EQ(Object_Get(4)->FindEvent(EVENT_STEP, 0), nullptr);
  std::vector<int32_t> indices;
  Object_ListIndices(indices);
  // Index 1 is a hole, 3 has no name and 4 is the internal object, which leaves 0 and 2.
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Object_FindByName("o_b"), 2);
  EXPECT_EQ(Object_FindByName("o_c"), -1);
  // The internal object is missing from the listing only; a search by its full name still finds
  // it.
  EXPECT_EQ(Object_FindByName("__TGInternalObject__4"), 4);
  // An object without a name gives null, unlike a hole, which gives "<undefined>". Code that uses
  // the result has to allow for both.
  EXPECT_EQ(Object_GetName(3), nullptr);
  EXPECT_TRUE(Object_Exists(3));
  // Index 5 is one past the last object, and -1 is the value a failed name search returns.
  EXPECT_FALSE(Object_Exists(5));
  EXPECT_FALSE(Object_Exists(-1));
}

// Nothing is loaded here, and the fixture frees the table after each test, so every query has to
// answer without one.
TEST_F(ObjectTableTest, QueriesWithoutATable) {
  EXPECT_EQ(Object_Get(0), nullptr);
  EXPECT_FALSE(Object_Exists(0));
  EXPECT_STREQ(Object_GetName(0), "<undefined>");
  EXPECT_EQ(Object_FindByName("x"), -1);
  std::vector<int32_t> indices;
  Object_ListIndices(indices);
  EXPECT_TRUE(indices.empty());
}

TEST_F(ObjectTableTest, RepeatedEventKeyReplacesTheEarlierEvent) {
  ObjectChunkFields f;
  ObjectEntryFields& a = f.add("o_a");
  // The first two entries share the key (Step, 0). The earlier has code and the later has none, so
  // the code pointer tells which one survived.
  a.events = {ChunkEv(EVENT_STEP, 0, 5), ChunkEv(EVENT_STEP, 0, -1), ChunkEv(EVENT_DRAW, 0, 7)};
  ASSERT_TRUE(Load(f)) << loaded.Error();
  CObject* o = Object_Get(0);
  ASSERT_NE(o->FindEvent(EVENT_STEP, 0), nullptr);
  EXPECT_EQ(o->FindEvent(EVENT_STEP, 0)->m_pCode, nullptr);  // the later one, without code
  // Three entries with two distinct keys leave two events: Step 0 and Draw 0.
  EXPECT_EQ(o->m_ownEvents.Count(), 2);
  // The query asks whether an event is there, not whether it has code, so the Step event without
  // code still counts.
  EXPECT_TRUE(Object_HasEvent(o, EVENT_STEP, 0));
  EXPECT_FALSE(Object_HasEvent(o, EVENT_STEP, 1));
}

TEST_F(ObjectTableTest, EventWithoutActionsOrWithActionOffsetZeroHasNoCode) {
  ObjectChunkFields f;
  ObjectEntryFields& a = f.add("o_a");
  // Built directly because ChunkEv always gives one action. Both events name code 4; the first has
  // 0 actions and the second has 3, so only the action count can make the difference.
  a.events = {ObjectEventFields{EVENT_STEP, 0, 4, 0}, ObjectEventFields{EVENT_STEP, 1, 4, 3}};
  ASSERT_TRUE(Load(f)) << loaded.Error();
  EXPECT_EQ(Object_Get(0)->FindEvent(EVENT_STEP, 0)->m_pCode, nullptr);
  EXPECT_NE(Object_Get(0)->FindEvent(EVENT_STEP, 1)->m_pCode, nullptr);
}

// ---------------------------------------------------------------------------
// Inheritance and collision widening

// 0 base (Step, Draw, Collision with 3)
// 1 mid, child of 0 (own Draw, Alarm 2)
// 2 leaf, child of 1 (own Collision with 4)
// 3 target, 4 target child (of 3), 5 target grandchild (of 4)
// 6 other, collides with 3 and defines its own (4, 5)
// 7 child of 6, defines (4, 4) itself
ObjectChunkFields Family() {
  // Each entry is completed before the next is added, so nothing here relies on a reference
  // staying valid while the list grows.
  ObjectChunkFields f;
  ObjectEntryFields& base = f.add("o_base");
  // Code indices 1 to 8 are each used once in this family, and the alarm has -1, so no two events
  // share their code.
  base.events = {ChunkEv(EVENT_STEP, 0, 1), ChunkEv(EVENT_DRAW, 0, 2), ChunkEv(EVENT_COLLISION, 3, 3)};
  ObjectEntryFields& mid = f.add("o_mid");
  mid.parent = 0;
  mid.events = {ChunkEv(EVENT_DRAW, 0, 4), ChunkEv(EVENT_ALARM, 2, -1)};
  ObjectEntryFields& leaf = f.add("o_leaf");
  leaf.parent = 1;
  leaf.events = {ChunkEv(EVENT_COLLISION, 4, 5)};
  f.add("o_target");
  f.add("o_target_child").parent = 3;
  f.add("o_target_grandchild").parent = 4;
  ObjectEntryFields& other = f.add("o_other");
  other.events = {ChunkEv(EVENT_COLLISION, 3, 6), ChunkEv(EVENT_COLLISION, 5, 7)};
  ObjectEntryFields& otherChild = f.add("o_other_child");
  otherChild.parent = 6;
  otherChild.events = {ChunkEv(EVENT_COLLISION, 4, 8)};
  return f;
}

TEST_F(ObjectTableTest, InheritedEventsKeepTheirDefiningObject) {
  ASSERT_TRUE(Load(Family())) << loaded.Error();
  CObject* base = Object_Get(0);
  CObject* mid = Object_Get(1);
  CObject* leaf = Object_Get(2);
  EXPECT_EQ(mid->m_pParent, base);
  EXPECT_EQ(leaf->m_pParent, mid);
  // Only direct children are counted: mid is one, while leaf, two levels down, belongs to mid.
  EXPECT_EQ(base->m_children.Count(), 1);

  // Step: defined by the base only.
  EXPECT_EQ(leaf->FindEvent(EVENT_STEP, 0), base->FindEvent(EVENT_STEP, 0));
  // The owner stays the object that defined the event, however far down it is inherited.
  EXPECT_EQ(leaf->FindEvent(EVENT_STEP, 0)->m_owner, 0);
  // Draw: the nearer ancestor wins; the mid object keeps its own.
  EXPECT_EQ(mid->FindEvent(EVENT_DRAW, 0)->m_owner, 1);
  // Equal pointers mean that the descendants share one event and hold no copies of it.
  EXPECT_EQ(leaf->FindEvent(EVENT_DRAW, 0), mid->FindEvent(EVENT_DRAW, 0));
  EXPECT_EQ(leaf->FindEvent(EVENT_ALARM, 2)->m_owner, 1);
  // Inheritance runs downwards only, so an event defined by mid does not reach its parent.
  EXPECT_EQ(base->FindEvent(EVENT_ALARM, 2), nullptr);

  EXPECT_TRUE(Object_IsDescendantOf(leaf, 0));
  EXPECT_TRUE(Object_IsDescendantOf(leaf, 1));
  // An object does not count as its own descendant.
  EXPECT_FALSE(Object_IsDescendantOf(leaf, 2));
  EXPECT_FALSE(Object_IsDescendantOf(base, 1));
}

TEST_F(ObjectTableTest, CollisionEventsWidenToTheOtherObjectsDescendants) {
  ASSERT_TRUE(Load(Family())) << loaded.Error();
  CObject* base = Object_Get(0);
  CObject* leaf = Object_Get(2);
  CObject* other = Object_Get(6);
  CObject* otherChild = Object_Get(7);
  CEvent* baseWith3 = base->FindEvent(EVENT_COLLISION, 3);
  // Without this check a missing event would go unnoticed: the comparisons below would match null
  // with null and pass.
  ASSERT_NE(baseWith3, nullptr);
  // base collides with 3, hence with its child 4 and grandchild 5 through the same event.
  EXPECT_EQ(base->FindEvent(EVENT_COLLISION, 4), baseWith3);
  EXPECT_EQ(base->FindEvent(EVENT_COLLISION, 5), baseWith3);
  // leaf defines (4, 4) itself: that entry stays its own, and 5 (below 4)
  // comes from leaf's own event, not from the base's.
  EXPECT_EQ(leaf->FindEvent(EVENT_COLLISION, 4)->m_owner, 2);
  // Widening from the nearer (4, 4) has to come before anything inherited from base. Otherwise
  // leaf would answer 5 with the event base defined for 3.
  EXPECT_EQ(leaf->FindEvent(EVENT_COLLISION, 5), leaf->FindEvent(EVENT_COLLISION, 4));
  // Defining an event for 4 does not cut leaf off from the inherited event for 3.
  EXPECT_EQ(leaf->FindEvent(EVENT_COLLISION, 3), baseWith3);
  // other: own (4, 5) stays; (4, 4) is widened from (4, 3).
  EXPECT_EQ(other->FindEvent(EVENT_COLLISION, 5)->m_owner, 6);
  // Widening (4, 3) down to 4 and 5 only fills keys that are free, so the event already defined
  // for 5 is not overwritten.
  EXPECT_NE(other->FindEvent(EVENT_COLLISION, 5), other->FindEvent(EVENT_COLLISION, 3));
  EXPECT_EQ(other->FindEvent(EVENT_COLLISION, 4), other->FindEvent(EVENT_COLLISION, 3));
  // A child of other keeps its own (4, 4) and takes the rest from its parent.
  EXPECT_EQ(otherChild->FindEvent(EVENT_COLLISION, 4)->m_owner, 7);
  EXPECT_EQ(otherChild->FindEvent(EVENT_COLLISION, 3), other->FindEvent(EVENT_COLLISION, 3));
  // The parent's own event for 5 is preferred here to widening the child's event for 4, although 5
  // is a child of 4.
  EXPECT_EQ(otherChild->FindEvent(EVENT_COLLISION, 5), other->FindEvent(EVENT_COLLISION, 5));
  // The objects collided with are not given events.
  EXPECT_EQ(Object_Get(4)->FindEvent(EVENT_COLLISION, 0), nullptr);
  // Covers the eight entries of the family; the internal object at index 8 is not looked at.
  for (int32_t i = 0; i < 8; ++i) EXPECT_TRUE(Object_Get(i)->m_flags & OBJECT_COLLISION_PREPARED) << i;
}

TEST_F(ObjectTableTest, ParentThatNamesNoObjectEndsTheChain) {
  ObjectChunkFields f;
  ObjectEntryFields& a = f.add("o_a");
  // Only indices 0 to 2 exist here, the last being the internal object. The load still succeeds,
  // and object 0 simply ends up without a parent.
  a.parent = 9;
  a.events = {ChunkEv(EVENT_STEP, 0)};
  f.add("o_b").parent = 0;
  ASSERT_TRUE(Load(f)) << loaded.Error();
  EXPECT_EQ(Object_Get(0)->m_pParent, nullptr);
  EXPECT_EQ(Object_Get(1)->m_pParent, Object_Get(0));
  EXPECT_TRUE(Object_IsDescendantOf(Object_Get(1), 9));  // the index is named, though no object has it
  EXPECT_FALSE(Object_IsDescendantOf(Object_Get(1), 10));
  // The broken link above object 0 does not stop events from passing between 0 and its child.
  EXPECT_NE(Object_Get(1)->FindEvent(EVENT_STEP, 0), nullptr);
}

TEST_F(ObjectTableTest, LongParentChainLoadsWithoutDeepRecursion) {
  // 10,000 generations: inheritance, widening and target marking walk it
  // without recursing once per generation.
  constexpr int32_t kDepth = 10000;
  ObjectChunkFields f;
  ObjectEntryFields& root = f.add("o_0");
  root.events = {ChunkEv(EVENT_STEP, 0, 1)};
  ObjectEntryFields& collider = f.add("o_collider");
  collider.events = {ChunkEv(EVENT_COLLISION, 0, 2)};
  // Index 1 is the collider and stays out of the chain, so object 2 hangs directly from 0. From
  // there each parent is the index before: 0, 2, 3, up to 9999.
  for (int32_t i = 2; i < kDepth; ++i) f.add("o_" + std::to_string(i)).parent = i == 2 ? 0 : i - 1;
  ASSERT_TRUE(Load(f)) << loaded.Error();
  CObject* last = Object_Get(kDepth - 1);
  EXPECT_EQ(last->FindEvent(EVENT_STEP, 0)->m_owner, 0);
  // The collider names only object 0, so finding an event for 9999 proves that widening reached
  // the last generation.
  EXPECT_NE(Object_Get(1)->FindEvent(EVENT_COLLISION, kDepth - 1), nullptr);
  EXPECT_TRUE(Object_IsDescendantOf(last, 0));
  // Marking starts at the root and has to carry the flag down through every generation to the last
  // object.
  Object_Get(0)->MarkCollisionTargets();
  EXPECT_TRUE(last->m_flags & OBJECT_COLLISION_TARGET);
}

TEST_F(ObjectTableTest, CollisionTargetsStopAtObjectsAlreadyInCollisions) {
  ASSERT_TRUE(Load(Family())) << loaded.Error();
  // The flag is set by hand because the object lists, whose build would set it, are not built in
  // this test.
  Object_Get(4)->m_flags |= OBJECT_COLLISION_EVENTS;
  Object_Get(3)->MarkCollisionTargets();
  EXPECT_TRUE(Object_Get(3)->m_flags & OBJECT_COLLISION_TARGET);
  EXPECT_FALSE(Object_Get(4)->m_flags & OBJECT_COLLISION_TARGET);
  // Object 5 does not have the flag itself. It stays unmarked because the walk down from 3 ends at
  // 4 and never gets below it.
  EXPECT_FALSE(Object_Get(5)->m_flags & OBJECT_COLLISION_TARGET);
}

// ---------------------------------------------------------------------------
// Instance lists (instances outside any list but their objects')

using ObjectInstanceListTest = objtest::InstanceTest;

TEST_F(ObjectInstanceListTest, InstancesJoinTheListsOfTheirObjectAndEveryAncestor) {
  LoadObjects(Family());
  // The fourth argument is the object index, which matches the object each instance is added to
  // below.
  auto* i1 = new CInstance(0, 0, nextId++, 2, false);
  auto* i2 = new CInstance(0, 0, nextId++, 1, false);
  auto* i3 = new CInstance(0, 0, nextId++, 2, false);
  CObject* base = Object_Get(0);
  CObject* mid = Object_Get(1);
  CObject* leaf = Object_Get(2);
  Object_AddInstance(leaf, i1);
  Object_AddInstance(mid, i2);
  Object_AddInstance(leaf, i3);
  EXPECT_EQ(leaf->m_directInstances.Count(), 2);
  EXPECT_EQ(leaf->m_allInstances.Count(), 2);
  EXPECT_EQ(mid->m_directInstances.Count(), 1);
  // The full list of mid holds its own instance and the two of leaf, 1 + 2 = 3. Its direct list
  // holds only its own.
  EXPECT_EQ(mid->m_allInstances.Count(), 3);
  EXPECT_EQ(base->m_directInstances.Count(), 0);
  EXPECT_EQ(base->m_allInstances.Count(), 3);
  EXPECT_EQ(base->m_allInstances.m_pHead->m_pValue, i1);  // in the order added
  EXPECT_EQ(base->m_allInstances.m_pTail->m_pValue, i3);

  // Removal has to follow the same chain of ancestors as adding did, or base and mid would keep
  // pointers to an instance that has left.
  Object_RemoveInstance(leaf, i1);
  EXPECT_EQ(leaf->m_directInstances.Count(), 1);
  EXPECT_EQ(mid->m_allInstances.Count(), 2);
  EXPECT_EQ(base->m_allInstances.Count(), 2);
  EXPECT_FALSE(base->m_allInstances.Contains(i1));
  Object_RemoveInstance(leaf, i1);  // absent: nothing changes
  EXPECT_EQ(base->m_allInstances.Count(), 2);

  Object_ClearAllInstanceLists();
  EXPECT_EQ(base->m_allInstances.Count(), 0);
  EXPECT_EQ(leaf->m_directInstances.Count(), 0);
}

// ---------------------------------------------------------------------------
// Broken chunks

struct BrokenCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  // Changes the built file; `chunk` is the object chunk's data offset and
  // `entry` the file offset of entry 0.
  std::function<void(std::vector<uint8_t>& bytes, size_t chunk, size_t entry)> breakIt;
  // The entry offsets used by the cases fit the version 15 layout; the one case with another
  // version changes only an entry offset in the chunk's table.
  int version = 15;
};

// Writes the low byte first: 0x10000 becomes 00 00 01 00. at() throws on a position outside the
// file, so a wrong offset fails the test and does not corrupt memory.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// Reads back what Put32 writes. Each byte is widened to unsigned before the shift, since moving a
// set top bit into a signed int could overflow.
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
  return v;
}

class BrokenChunkTest : public ObjectTableTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenChunkTest, IsRefusedAndLeavesTheTableEmpty) {
  ObjectChunkFields f;
  ObjectEntryFields& a = f.add("o_a");
  // Two vertices of 8 bytes each put 16 bytes between offset 84 and the event type count; kEvents
  // depends on exactly two.
  a.vertices = {{0, 0}, {1, 1}};
  a.events = {ChunkEv(EVENT_STEP, 0, 1)};
  // With object 1 already a child of 0, changing the parent of 0 to 1 is enough to close a loop.
  f.add("o_b").parent = 0;
  ObjectChunkLayout layout;
  size_t chunk = 0;
  const int version = GetParam().version;
  std::vector<uint8_t> bytes = BuildObjectFile(f, version, &layout, &chunk);
  // The layout gives entry positions relative to the chunk's data, so the chunk offset is added to
  // get a file offset.
  GetParam().breakIt(bytes, chunk, chunk + layout.entryAt[0]);

  LoadedObjects l;
  // Loads the altered bytes directly, because the fixture's own Load would build a fresh,
  // undamaged file.
  EXPECT_FALSE(l.Load(bytes, version));
  EXPECT_NE(l.Error().find("objects.win"), std::string::npos) << l.Error();
  // Object 1 is checked as well: a failure at entry 0 or in the parent links must not leave the
  // other entry behind.
  EXPECT_EQ(Object_Get(0), nullptr);
  EXPECT_EQ(Object_Get(1), nullptr);
  EXPECT_EQ(g_ObjectCount, 0);
}

// Offsets within the version-15 entry: 84 = vertex list, 84 + 16 = event type count.
constexpr size_t kEvents = 84 + 16;

// At c lies the object count, and at c + 4 the offset of entry 0. Within the entry, the name is at
// 0, the parent at 28 and the vertex count at 68. A vertex count of 0x20000000 times 8 bytes and a
// type count of 0x40000000 times 4 both make 2^32, which is 0 in 32 bits, so the size checks need
// wider arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenChunkTest,
    ::testing::Values(
        BrokenCase{"CountPastTheChunk", [](auto& b, size_t c, size_t) { Put32(b, c, 0x10000); }},
        BrokenCase{"HugeCount", [](auto& b, size_t c, size_t) { Put32(b, c, 0xffffffffu); }},
        BrokenCase{"EntryOffsetPastTheFile", [](auto& b, size_t c, size_t) { Put32(b, c + 4, 0x7ffffff0u); }},
        BrokenCase{"EntryCutByTheEndOfTheFile",
                   [](auto& b, size_t c, size_t) { Put32(b, c + 4, static_cast<uint32_t>(b.size() - 8)); }},
        BrokenCase{"NameOffsetOutsideTheFile", [](auto& b, size_t, size_t e) { Put32(b, e, 0xfffffff0u); }},
        BrokenCase{"NegativeVertexCount", [](auto& b, size_t, size_t e) { Put32(b, e + 68, 0xffffffffu); }},
        BrokenCase{"VertexCountPastTheFile", [](auto& b, size_t, size_t e) { Put32(b, e + 68, 0x20000000u); }},
        BrokenCase{"EventTypeCountPastTheFile",
                   [](auto& b, size_t, size_t e) { Put32(b, e + kEvents, 0x40000000u); }},
        BrokenCase{"EventListOffsetOutsideTheFile",
                   [](auto& b, size_t, size_t e) { Put32(b, e + kEvents + 4 + 4 * 3, 0xfffffffcu); }},
        BrokenCase{"EventCountPastTheFile",
                   [](auto& b, size_t, size_t e) {
                     // The list offsets follow the 4-byte type count, one for each event type.
                     // Step is type 3, so its offset is at 100 + 4 + 12 = 116 in the entry. The
                     // value read is already a file offset.
                     const uint32_t list = Get32(b, e + kEvents + 4 + 4 * 3);  // the Step list
                     // 0x3fffffff offsets of 4 bytes take 0xfffffffc bytes; with the count's own 4
                     // bytes, the sum wraps to 0 in 32 bits.
                     Put32(b, list, 0x3fffffffu);
                   }},
        BrokenCase{"ActionOffsetOutsideTheFile",
                   [](auto& b, size_t, size_t e) {
                     const uint32_t list = Get32(b, e + kEvents + 4 + 4 * 3);
                     // A list starts with its count, so the offset of its first event is 4 bytes
                     // in.
                     const uint32_t entry = Get32(b, list + 4);
                     // The new offset is still inside the file, 20 bytes before its end, so a
                     // check of the start alone would accept it.
                     Put32(b, entry + 8, static_cast<uint32_t>(b.size() - 20));
                   }},
        BrokenCase{"ActionCountPastTheFile",
                   [](auto& b, size_t, size_t e) {
                     const uint32_t list = Get32(b, e + kEvents + 4 + 4 * 3);
                     const uint32_t entry = Get32(b, list + 4);
                     // The largest positive 32-bit value gets past a test for negative counts and
                     // has to be caught by its size.
                     Put32(b, entry + 4, 0x7fffffffu);
                   }},
        BrokenCase{"ParentLoop", [](auto& b, size_t, size_t e) { Put32(b, e + 28, 1); }},
        BrokenCase{"OwnParent", [](auto& b, size_t, size_t e) { Put32(b, e + 28, 0); }},
        BrokenCase{"PhysicsBlockCutShortInOldVersion",
                   [](auto& b, size_t c, size_t) { Put32(b, c + 4, static_cast<uint32_t>(b.size() - 40)); }, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjectTableTest, ChunkTooSmallForItsCountIsRefused) {
  DataFileWriter w;
  writeGameHeader(w, GameHeaderFields{});
  // The chunk holds 2 bytes where the count needs 4, so the reader has to check the size before it
  // reads anything.
  w.addChunk("OBJT").u16(1);
  std::vector<uint8_t> bytes = w.build();
  LoadedObjects l;
  EXPECT_FALSE(l.Load(bytes, 15));
  EXPECT_NE(l.Error().find("no room for its count"), std::string::npos) << l.Error();
}

// The chunk is there but lists no entries. That still creates the internal object, now at index 0.
TEST_F(ObjectTableTest, EmptyChunkGivesOnlyTheInternalObject) {
  ASSERT_TRUE(Load(ObjectChunkFields{})) << loaded.Error();
  EXPECT_EQ(g_ObjectCount, 1);
  EXPECT_EQ(g_InternalObjectIndex, 0);
  EXPECT_STREQ(Object_GetName(0), "__TGInternalObject__0");
}

}  // namespace
