// Activation and deactivation: the built-ins, the in-between states before
// the room moves an instance between its lists, and the cached lists.
#include <gtest/gtest.h>

#include <vector>

#include "Function/Function_GameQuery.h"
#include "Object/Object_Activation.h"
#include "Object/Object_Query.h"
#include "Run/Run_Update.h"
#include "objects/CollisionFixtures.h"

namespace {

using collisiontest::Arg;
using collisiontest::CallDirect;
using collisiontest::Called;
using collisiontest::CollisionBuiltinsTest;
using collisiontest::kCoinObject;
using collisiontest::kEnemyObject;
using collisiontest::kGemObject;
using collisiontest::kGhostObject;
using collisiontest::kWallObject;

using Instances = std::vector<CInstance*>;

// Checks that an instance changes state in two steps. The built-ins, like Activate and Deactivate,
// flip a flag at once and queue the instance; UpdateActiveLists later moves it between the room's
// active and deactivated lists. The tests place instances, call built-ins directly through the
// helpers here, and look at flags, room lists, queue and query results before and after that move.
// The cached lists behind Instance_GetActiveList and Instance_GetDeactivatedList, their stale
// flags, the pending queue and Run_Room are globals that the calls share, so the order of calls
// within a test matters.
class ActivationTest : public CollisionBuiltinsTest {
 protected:
  // Fails the test if the built-in leaves a result, so it suits the activate and deactivate calls;
  // queries go through Number or CallDirect. The null self and other do for calls whose arguments
  // refer to neither.
  void Call(TBuiltinFunction fn, std::vector<Arg> args, CInstance* self = nullptr, CInstance* other = nullptr) {
    Called c;
    CallDirect(&c, fn, std::move(args), self, other);
    EXPECT_EQ(RValue_GetKind(&c.result), uint32_t(VALUE_UNDEFINED));  // no result
  }

  // Follows the room's own links, so it shows real membership and order whatever the flags say.
  // Between a call and the room's move, an instance can stand here with its deactivated flag set.
  static Instances Order(const CInstanceList& list) {
    Instances out;
    for (CInstance* i = list.m_pFirst; i; i = i->m_pNext) out.push_back(i);
    return out;
  }
  static Instances Copy(const PtrList<CInstance>& list) { return Instances(list.begin(), list.end()); }
  static bool Deactivated(const CInstance* i) { return i->m_instFlags & INSTANCE_DEACTIVATED; }
  // The instances of `all` whose deactivated flag is set.
  static Instances DeactivatedOf(const Instances& all) {
    // The result keeps the order of `all`, not the room's, so an expected vector must list its
    // instances in that order too.
    Instances out;
    for (CInstance* i : all) {
      if (Deactivated(i)) out.push_back(i);
    }
    return out;
  }
  // Membership here follows the room's move and not the flag: a deactivated instance is still
  // found until UpdateActiveLists has run.
  static bool InObjectList(const CInstance* i) {
    for (auto* n = i->m_pObject->m_allInstances.m_pHead; n; n = n->m_pNext) {
      if (n->m_pValue == i) return true;
    }
    return false;
  }
  // Reads the result as a plain double without looking at its kind, and passes a null self, so it
  // fits queries that return a number and need no caller.
  double Number(TBuiltinFunction fn, std::vector<Arg> args) {
    Called c;
    CallDirect(&c, fn, std::move(args), nullptr);
    return c.result.val;
  }
};

// Takes b, the middle one of three coins, through both moves, so that its lost place shows: a, b,
// c becomes a, c and then a, c, b.
TEST_F(ActivationTest, ADeactivatedInstanceLeavesTheActiveListOnlyBetweenPhases) {
  CInstance* a = Place(kCoinObject, 0, 0);
  CInstance* b = Place(kCoinObject, 20, 0);
  CInstance* c = Place(kCoinObject, 40, 0);
  Call(F_InstanceDeactivateObject, {b->id});

  // Deactivated at once for every test, though still on the active list.
  EXPECT_TRUE(Deactivated(b));
  EXPECT_EQ(Order(room.m_Active), (Instances{a, b, c}));
  EXPECT_TRUE(InObjectList(b));
  EXPECT_EQ(g_PendingActivationList.Count(), 1);
  EXPECT_EQ(Number(F_InstanceExists, {b->id}), 0);
  EXPECT_EQ(Number(F_InstanceNumber, {kCoinObject}), 2);
  EXPECT_EQ(Number(F_InstanceNumber, {TARGET_ALL}), 2);
  // The cached lists are built by the flag, so here they run ahead of the room's own lists, where
  // b still counts as active.
  EXPECT_EQ(Copy(Instance_GetActiveList()), (Instances{a, c}));
  EXPECT_EQ(Copy(Instance_GetDeactivatedList()), (Instances{b}));

  UpdateActiveLists();
  EXPECT_EQ(Order(room.m_Active), (Instances{a, c}));
  EXPECT_EQ(Order(room.m_Deactive), (Instances{b}));
  EXPECT_TRUE(b->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST);
  EXPECT_FALSE(InObjectList(b));
  EXPECT_EQ(g_PendingActivationList.Count(), 0);

  // Activated: counted for its object at once, for all instances once the
  // room has moved it back, at the end of the active list.
  Call(F_InstanceActivateObject, {b->id});
  EXPECT_FALSE(Deactivated(b));
  EXPECT_EQ(Order(room.m_Deactive), (Instances{b}));
  EXPECT_EQ(Number(F_InstanceExists, {b->id}), 1);
  EXPECT_EQ(Number(F_InstanceNumber, {kCoinObject}), 3);
  EXPECT_EQ(Number(F_InstanceNumber, {TARGET_ALL}), 2);
  // The queued b comes after the instances already on the active list, which is the order the
  // room's move gives below.
  EXPECT_EQ(Copy(Instance_GetActiveList()), (Instances{a, c, b}));
  EXPECT_EQ(Copy(Instance_GetDeactivatedList()), Instances{});

  UpdateActiveLists();
  EXPECT_EQ(Order(room.m_Active), (Instances{a, c, b}));
  EXPECT_EQ(Order(room.m_Deactive), Instances{});
  EXPECT_FALSE(b->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST);
  EXPECT_TRUE(InObjectList(b));
  EXPECT_EQ(Number(F_InstanceNumber, {TARGET_ALL}), 3);
}

// An instance loses its place only if the room really moved it; a flag set and cleared between two
// moves leaves it where it was.
TEST_F(ActivationTest, DeactivatedAndReactivatedInOnePhaseKeepsItsPlace) {
  CInstance* a = Place(kCoinObject, 0, 0);
  CInstance* b = Place(kCoinObject, 20, 0);
  CInstance* c = Place(kCoinObject, 40, 0);
  Call(F_InstanceDeactivateObject, {kCoinObject});
  Call(F_InstanceActivateObject, {b->id});
  EXPECT_EQ(Number(F_InstanceNumber, {kCoinObject}), 1);
  UpdateActiveLists();
  EXPECT_EQ(Order(room.m_Active), (Instances{b}));
  EXPECT_EQ(Order(room.m_Deactive), (Instances{a, c}));
  // This queues a and c to come back, while b, still on the active list, is switched off and on.
  // The move leaves b in place and appends the other two, giving b, a, c.
  Call(F_InstanceActivateAll, {});
  Call(F_InstanceDeactivateObject, {b->id});
  Call(F_InstanceActivateObject, {TARGET_ALL});
  UpdateActiveLists();
  EXPECT_EQ(Order(room.m_Active), (Instances{b, a, c}));
}

// Asks the same five queries at each stage of the coin's life. The caller stands at x 200, away
// from the tested points, so a hit near the origin can only be the coin.
TEST_F(ActivationTest, DeactivatedInstancesAreInvisibleToQueries) {
  CInstance* self = Place(kEnemyObject, 200, 0);
  CInstance* coin = Place(kCoinObject, 0, 0);
  struct Case {
    const char* what;
    TBuiltinFunction fn;
    std::vector<Arg> args;
    // Walks the room's or the object's lists, so sees an activation once the
    // room has applied it; instance_find also looks at the pending ones.
    bool listWalk;
  };
  const Case cases[] = {
      {"instance_find", F_InstanceFind, {kCoinObject, 0}, false},
      {"instance_nearest", F_InstanceNearest, {0, 0, kCoinObject}, true},
      {"instance_furthest", F_InstanceFurthest, {0, 0, kCoinObject}, true},
      {"instance_position", F_InstancePosition, {4, 4, TARGET_ALL}, true},
      {"instance_place", F_InstancePlace, {4, 4, kCoinObject}, true},
  };
  // The caller is passed because instance_place tests that instance's own shape at the given
  // position.
  auto finds = [&](const Case& c) {
    Called called;
    CallDirect(&called, c.fn, c.args, self);
    return called.IsInstance(coin);
  };
  for (const Case& c : cases) EXPECT_TRUE(finds(c)) << c.what << " while active";
  coin->Deactivate();
  for (const Case& c : cases) EXPECT_FALSE(finds(c)) << c.what << " deactivated this phase";
  EXPECT_EQ(Collision_QueryPoint(nullptr, 4, 4, kCoinObject, true, false, nullptr), nullptr);
  UpdateActiveLists();
  for (const Case& c : cases) EXPECT_FALSE(finds(c)) << c.what << " on the deactivated list";
  EXPECT_EQ(Collision_QueryPoint(nullptr, 4, 4, kCoinObject, true, false, nullptr), nullptr);
  coin->Activate();
  // Only instance_find has listWalk false, so it alone must find the coin here; the other four
  // miss it until the next UpdateActiveLists.
  for (const Case& c : cases) EXPECT_EQ(finds(c), !c.listWalk) << c.what << " activated this phase";
  UpdateActiveLists();
  for (const Case& c : cases) EXPECT_TRUE(finds(c)) << c.what << " active again";
}

TEST_F(ActivationTest, DeactivateAllWithNotmeKeepsSelfActive) {
  struct Case {
    const char* what;
    bool notme;
    bool structSelf;
    bool selfActive;
  };
  const Case cases[] = {
      {"notme", true, false, true},
      {"all", false, false, false},
      {"notme from a struct", true, true, false},
  };
  for (const Case& c : cases) {
    CInstance* self = Place(kEnemyObject, 0, 0);
    CInstance* a = Place(kCoinObject, 20, 0);
    // Making b does not mark this list stale, so a deactivate-all that relied on it as it stands
    // would pass b over; the check on b below guards against that.
    Instance_GetActiveList();  // kept from before b is made
    CInstance* b = Place(kWallObject, 40, 0);
    // A struct can be self without being an instance. Then notme has nobody to spare, and the
    // enemy is deactivated with the rest.
    CInstance* caller = c.structSelf ? reinterpret_cast<CInstance*>(NewStruct()) : self;
    Call(F_InstanceDeactivateAll, {c.notme ? 1 : 0}, caller);
    EXPECT_EQ(!Deactivated(self), c.selfActive) << c.what;
    EXPECT_TRUE(Deactivated(a) && Deactivated(b)) << c.what;
    // Everything back on the active list for the next case, then gone.
    Call(F_InstanceActivateAll, {});
    UpdateActiveLists();
    for (CInstance* i : {self, a, b}) i->m_instFlags |= INSTANCE_DESTROYED;
  }
}

// Region (0, 0) to (32, 32) against 16 x 16 boxes.
TEST_F(ActivationTest, RegionsSelectByBoxInsideOrOutside) {
  CInstance* in = Place(kCoinObject, 8, 8);
  // This box runs from -8 to 8 on both axes. It counts as inside, so a box need not lie wholly
  // within the region.
  CInstance* straddling = Place(kCoinObject, -8, -8);
  CInstance* touching = Place(kCoinObject, 32, 0);  // its left edge on the region's right edge
  // One pixel further than `touching`: a left edge at 32 still overlaps, one at 33 does not, so
  // the region's right edge belongs to it.
  CInstance* beyond = Place(kCoinObject, 33, 0);
  CInstance* far = Place(kWallObject, 100, 100);
  // Without a box the position decides: (10, 10) falls within the region, (40, 40) does not.
  CInstance* pointIn = Place(kGhostObject, 10, 10);  // no sprite, no mask
  CInstance* pointOut = Place(kGhostObject, 40, 40);
  ASSERT_EQ(touching->GetBBoxLeft(), 32.0f);
  const Instances all = {in, straddling, touching, beyond, far, pointIn, pointOut};
  const Instances overlapping = {in, straddling, touching, pointIn};
  // The exact rest of `all`: selecting outside takes what has no overlap at all, so the straddling
  // coin is not among them.
  const Instances outside = {beyond, far, pointOut};

  for (const bool inside : {true, false}) {
    const Instances& want = inside ? overlapping : outside;
    // The arguments are left, top, width, height, inside and notme.
    Call(F_InstanceDeactivateRegion, {0, 0, 32, 32, inside ? 1 : 0, 0});
    EXPECT_EQ(DeactivatedOf(all), want) << "deactivate, inside " << inside;
    UpdateActiveLists();

    // The activation half starts with everything deactivated, so whatever is active afterwards was
    // chosen by the region call.
    Call(F_InstanceDeactivateAll, {0});
    UpdateActiveLists();
    Call(F_InstanceActivateRegion, {0, 0, 32, 32, inside ? 1 : 0});
    Instances active;
    for (CInstance* i : all) {
      if (!Deactivated(i)) active.push_back(i);
    }
    EXPECT_EQ(active, want) << "activate, inside " << inside;
    Call(F_InstanceActivateAll, {});
    UpdateActiveLists();
  }
}

TEST_F(ActivationTest, DeactivateRegionWithNotmeKeepsSelfActive) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  CInstance* other = Place(kCoinObject, 4, 0);
  Call(F_InstanceDeactivateRegion, {0, 0, 32, 32, 1, 1}, self);
  EXPECT_FALSE(Deactivated(self));
  EXPECT_TRUE(Deactivated(other));
  UpdateActiveLists();
  EXPECT_EQ(Order(room.m_Active), (Instances{self}));

  // Without a room only the notme step runs.
  self->Deactivate();
  Run_Room = nullptr;
  Call(F_InstanceActivateRegion, {0, 0, 32, 32, 1});
  EXPECT_TRUE(Deactivated(self) && Deactivated(other));
  Call(F_InstanceDeactivateRegion, {0, 0, 32, 32, 1, 1}, self);
  EXPECT_FALSE(Deactivated(self));
  Run_Room = &room;
}

// A region call that changes nothing leaves the cached lists as stale as it
// found them, so the next call still sees every instance.
TEST_F(ActivationTest, AnEmptyRegionCallDoesNotHideInstancesFromTheNextCall) {
  CInstance* a = Place(kCoinObject, 0, 0);
  CInstance* b = Place(kCoinObject, 20, 0);
  // The region spans (500, 500) to (510, 510) and misses both coins, which the deactivate-all
  // after it must still reach.
  Call(F_InstanceDeactivateRegion, {500, 500, 10, 10, 1, 0});
  Call(F_InstanceDeactivateAll, {0});
  EXPECT_TRUE(Deactivated(a) && Deactivated(b));
  UpdateActiveLists();
  // The same in the other direction, now that both coins have moved to the deactivated list.
  Call(F_InstanceActivateRegion, {500, 500, 10, 10, 1});
  Call(F_InstanceActivateAll, {});
  EXPECT_FALSE(Deactivated(a) || Deactivated(b));
}

TEST_F(ActivationTest, ObjectTargets) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  CInstance* coin = Place(kCoinObject, 0, 0);
  CInstance* gem = Place(kGemObject, 0, 0);
  CInstance* wall = Place(kWallObject, 0, 0);
  const Instances all = {self, coin, gem, wall};
  auto* method = reinterpret_cast<CInstance*>(NewStruct());
  struct Case {
    const char* what;
    int32_t target;
    CInstance* self;
    Instances selected;
  };
  // Targets that name nothing must change nothing. The coin object also selects the gem, whose
  // object is its child, and "other" is the wall passed to each call below.
  const Case cases[] = {
      {"self", TARGET_SELF, self, {self}},
      {"a struct as self", TARGET_SELF, method, {}},
      {"other", TARGET_OTHER, self, {wall}},
      {"all", TARGET_ALL, self, all},
      {"an object with its child", kCoinObject, self, {coin, gem}},
      {"the child", kGemObject, self, {gem}},
      {"an id", wall->id, self, {wall}},
      {"noone", TARGET_NOONE, self, {}},
      {"an object that does not exist", 77, self, {}},
      {"an unknown id", 123456, self, {}},
  };
  for (const Case& c : cases) {
    Call(F_InstanceDeactivateObject, {c.target}, c.self, wall);
    EXPECT_EQ(DeactivatedOf(all), c.selected) << "deactivate " << c.what;
    UpdateActiveLists();
    // Deactivates the rest too, so that the activation below shows exactly what the target
    // selects.
    Call(F_InstanceDeactivateAll, {0});
    UpdateActiveLists();
    Call(F_InstanceActivateObject, {c.target}, c.self, wall);
    Instances active;
    for (CInstance* i : all) {
      if (!Deactivated(i)) active.push_back(i);
    }
    EXPECT_EQ(active, c.selected) << "activate " << c.what;
    Call(F_InstanceActivateAll, {});
    UpdateActiveLists();
  }
}

// An instance changed back and forth within a phase is queued once, so it
// is counted once.
TEST_F(ActivationTest, EachBuiltinQueuesAnInstanceOnce) {
  struct Case {
    const char* what;
    TBuiltinFunction fn;
    std::vector<Arg> args;
    bool activates;
  };
  // The 100 x 100 region covers both coins, so all seven calls select the same two instances and
  // can share one set of expectations.
  const Case cases[] = {
      {"activate all", F_InstanceActivateAll, {}, true},
      {"activate object", F_InstanceActivateObject, {kCoinObject}, true},
      {"activate all by object", F_InstanceActivateObject, {TARGET_ALL}, true},
      {"activate region", F_InstanceActivateRegion, {0, 0, 100, 100, 1}, true},
      {"deactivate all", F_InstanceDeactivateAll, {0}, false},
      {"deactivate object", F_InstanceDeactivateObject, {kCoinObject}, false},
      {"deactivate region", F_InstanceDeactivateRegion, {0, 0, 100, 100, 1, 0}, false},
  };
  for (const Case& c : cases) {
    CInstance* a = Place(kCoinObject, 0, 0);
    CInstance* b = Place(kCoinObject, 20, 0);
    if (c.activates) {
      // Both on the deactivated list; b activated and deactivated again.
      a->Deactivate();
      b->Deactivate();
      UpdateActiveLists();
      // Leaves b flagged as deactivated but already queued, so the built-in must change its flag
      // without queuing it again.
      b->Activate();
      b->Deactivate();
    } else {
      // b deactivated and activated again, still on the active list.
      b->Deactivate();
      b->Activate();
    }
    Call(c.fn, c.args);
    // One entry is b's from the setup, the other a's from the built-in; 3 would mean that b was
    // queued twice.
    EXPECT_EQ(g_PendingActivationList.Count(), 2) << c.what;
    EXPECT_EQ(Number(F_InstanceNumber, {kCoinObject}), c.activates ? 2 : 0) << c.what;
    // Index 2 asks for a third coin, which would exist only if one of the two were counted twice.
    EXPECT_EQ(Number(F_InstanceFind, {kCoinObject, 2}), TARGET_NOONE) << c.what;
    UpdateActiveLists();
    // b was changed before a, yet the expected order is a, b: the move does not follow the order
    // in which the instances were changed.
    EXPECT_EQ(Order(c.activates ? room.m_Active : room.m_Deactive), (Instances{a, b})) << c.what;
    // Gone for the next case.
    for (CInstance* i : {a, b}) room.RemoveInstance(i, false, false, true);
  }
}

TEST_F(ActivationTest, CachedListsAreRebuiltWhenStale) {
  CInstance* a = Place(kCoinObject, 0, 0);
  CInstance* b = Place(kCoinObject, 20, 0);
  EXPECT_EQ(Copy(Instance_GetActiveList()), (Instances{a, b}));
  EXPECT_FALSE(g_ActiveListStale);
  // Making an instance leaves the list as it was until something marks it stale.
  CInstance* c = Place(kCoinObject, 40, 0);
  EXPECT_EQ(Copy(Instance_GetActiveList()), (Instances{a, b}));
  b->Deactivate();
  EXPECT_TRUE(g_ActiveListStale && g_DeactivatedListStale);
  // The rebuild drops b and also picks up c, which the earlier list did not show.
  EXPECT_EQ(Copy(Instance_GetActiveList()), (Instances{a, c}));
  EXPECT_EQ(Copy(Instance_GetDeactivatedList()), (Instances{b}));

  // With an action the instances go to the action and the list is left stale.
  Instances seen;
  // The callback captures nothing and gets its vector through the pointer argument. The list
  // returned with an action is empty, so the instances must be taken from the callback.
  const PtrList<CInstance>& list = Instance_GetActiveList(
      [](CInstance* i, void* p) { static_cast<Instances*>(p)->push_back(i); }, &seen);
  EXPECT_EQ(seen, (Instances{a, c}));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(g_ActiveListStale);
  EXPECT_EQ(Copy(Instance_GetActiveList()), (Instances{a, c}));

  // An instance taken out of the room is forgotten.
  room.RemoveInstance(c, false, false, true);
  EXPECT_EQ(Copy(Instance_GetActiveList()), (Instances{a}));

  // A list built in another room is not used in this one.
  CRoom other;
  // `other` is local to this test, so Run_Room must point back at `room` before it is destroyed.
  Run_Room = &other;
  EXPECT_EQ(Copy(Instance_GetActiveList()), Instances{});
  EXPECT_EQ(Copy(Instance_GetDeactivatedList()), Instances{});
  Run_Room = &room;
  EXPECT_EQ(Copy(Instance_GetActiveList()), (Instances{a}));
}

}  // namespace
