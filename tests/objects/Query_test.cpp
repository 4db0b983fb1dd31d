// Instance queries: instance_find, instance_exists, instance_number,
// instance_nearest, instance_furthest, instance_id_get, instance_place(_list)
// and instance_position(_list), called through their C++ functions, and the
// direct-call existence test.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Function/Function_GameQuery.h"
#include "Object/Object_Query.h"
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
using collisiontest::ListIds;
using collisiontest::TilemapTargetTest;

class QueryTest : public CollisionBuiltinsTest {
 protected:
  // What UpdateActiveLists does between event phases: the room moves
  // (de)activated instances between its lists, and changed instances join
  // their new object's lists.
  void ApplyPending() {
    // The steps follow the order of a phase end: activation moves between the room's lists come
    // first, object changes second. Tests call this to compare the answers during a phase with
    // those after it.
    room.ApplyActivation();
    g_PendingActivationList.Clear();
    for (CInstance* i : g_PendingObjectChangeList) {
      i->ApplyObjectChange();
      // The flag and the list entry describe the same pending change, so both have to go once it
      // has been applied.
      i->m_instFlags &= ~INSTANCE_OBJECT_CHANGE_PENDING;
    }
    g_PendingObjectChangeList.Clear();
  }

  double Number(TBuiltinFunction fn, std::vector<Arg> args, CInstance* self = nullptr, CInstance* other = nullptr) {
    Called c;
    CallDirect(&c, fn, std::move(args), self, other);
    // A wrong kind is reported but does not stop the test, because the fatal form of the check
    // needs a function that returns nothing. The value is then still read and compared by the
    // caller.
    EXPECT_EQ(RValue_GetKind(&c.result), uint32_t(VALUE_REAL));
    return c.result.val;
  }
};

// A built-in call and the instance it should give (null: the number -4).
struct FindCase {
  const char* what;
  TBuiltinFunction fn;
  std::vector<Arg> args;
  CInstance* want;
};

// A miss has to be the plain number -4, so an instance reference that leads nowhere would not
// pass. The checks are not fatal, and the label tells which row of the table failed.
void ExpectFinds(const std::vector<FindCase>& cases, CInstance* self, CInstance* other = nullptr) {
  for (const FindCase& c : cases) {
    Called called;
    CallDirect(&called, c.fn, c.args, self, other);
    if (c.want) {
      EXPECT_TRUE(called.IsInstance(c.want)) << c.what;
    } else {
      EXPECT_TRUE(called.IsNumber(TARGET_NOONE)) << c.what;
    }
  }
}

TEST_F(QueryTest, NothingToFindGivesMinusFour) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  CInstance* coin = Place(kCoinObject, 40, 0);
  CInstance* destroyed = Place(kCoinObject, 80, 0);
  // Setting the flag by hand leaves the instance on the lists of its room and object, so the
  // lookups have to notice the flag and cannot rely on the instance being absent.
  destroyed->m_instFlags |= INSTANCE_DESTROYED;
  CInstance* gone = Place(kCoinObject, 120, 0);
  gone->m_instFlags |= INSTANCE_PENDING_DESTROY;
  CInstance* asleep = Place(kCoinObject, 160, 0);
  // The pending lists are not applied in this test, so the sleeping instance still sits on the
  // room's active list; the last check below depends on that.
  asleep->Deactivate();
  const int32_t roomCount = room.m_Active.m_count;
  // Some rows name something that does exist: nearest with the living coin's id, or with self,
  // still finds nothing, because it does not take single instances. The destroyed and sleeping
  // instances are asked for at their own positions, so distance cannot be why they are missed.
  ExpectFinds(
      {
          {"find in an object without instances", F_InstanceFind, {kWallObject, 0}, nullptr},
          {"find noone", F_InstanceFind, {TARGET_NOONE, 0}, nullptr},
          {"find past the last", F_InstanceFind, {kCoinObject, 1}, nullptr},
          {"find with n below 0", F_InstanceFind, {kCoinObject, -1}, nullptr},
          {"find a destroyed id", F_InstanceFind, {destroyed->id, 0}, nullptr},
          {"find a pending-destroy id", F_InstanceFind, {gone->id, 0}, nullptr},
          {"find a deactivated id", F_InstanceFind, {asleep->id, 0}, nullptr},
          {"find an unknown id", F_InstanceFind, {123456, 0}, nullptr},
          {"find an object that does not exist", F_InstanceFind, {77, 0}, nullptr},
          {"nearest of an object without instances", F_InstanceNearest, {0, 0, kWallObject}, nullptr},
          {"nearest by instance id", F_InstanceNearest, {40, 0, coin->id}, nullptr},
          {"nearest of self", F_InstanceNearest, {0, 0, TARGET_SELF}, nullptr},
          {"furthest of other", F_InstanceFurthest, {0, 0, TARGET_OTHER}, nullptr},
          {"furthest of noone", F_InstanceFurthest, {0, 0, TARGET_NOONE}, nullptr},
          {"place where nothing is", F_InstancePlace, {0, 100, kCoinObject}, nullptr},
          {"place over a destroyed instance", F_InstancePlace, {80, 0, destroyed->id}, nullptr},
          {"position where nothing is", F_InstancePosition, {30, 30, TARGET_ALL}, nullptr},
          {"position with noone", F_InstancePosition, {4, 4, TARGET_NOONE}, nullptr},
          {"position over a deactivated instance", F_InstancePosition, {164, 4, kCoinObject}, nullptr},
      },
      self, nullptr);
  // Valid indices run from 0 to the count less one, so the count itself is the first index past
  // the end.
  for (const Arg& n : {Arg(roomCount), Arg(-1), Arg(roomCount + 5)}) {
    Called idGet;
    CallDirect(&idGet, F_InstanceIdGet, {n}, self);
    EXPECT_TRUE(idGet.IsNumber(TARGET_NOONE)) << n.v.val;
  }
  // The sleeping instance was placed last and holds the last index. The result is compared as a
  // plain number, since this builtin gives the id and not a reference.
  EXPECT_EQ(Number(F_InstanceIdGet, {roomCount - 1}), double(asleep->id));
}

TEST_F(QueryTest, ExistsAndNumberSeeOnlyAliveInstances) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  CInstance* coin = Place(kCoinObject, 40, 0);
  CInstance* gem = Place(kGemObject, 80, 0);
  CInstance* destroyed = Place(kCoinObject, 120, 0);
  // The coin count must leave this one out: the living coin and the gem, a child object of coin,
  // make 2, and adding self gives 3 for all.
  destroyed->m_instFlags |= INSTANCE_DESTROYED;  // still on the room's lists
  CInstance* asleep = Place(kWallObject, 160, 0);
  asleep->Deactivate();
  // The cast only gives the struct the type that the self parameter has. The builtins must find
  // out that it is no instance before treating it as one, which the row with a struct as self
  // checks.
  auto* method = reinterpret_cast<CInstance*>(NewStruct());

  struct Case {
    const char* what;
    Arg obj;
    CInstance* self;
    CInstance* other;
    double exists, number;
  };
  const Case cases[] = {
      {"an object and its child", kCoinObject, self, nullptr, 1, 2},
      {"the child alone", kGemObject, self, nullptr, 1, 1},
      {"an object reference", Arg::Ref(REFTYPE_ASSET_BASE, kGemObject), self, nullptr, 1, 1},
      {"an instance reference", Arg::Of(coin), self, nullptr, 1, 1},
      {"an instance id", double(gem->id), self, nullptr, 1, 1},
      {"all", TARGET_ALL, self, nullptr, 1, 3},
      {"a destroyed instance", double(destroyed->id), self, nullptr, 0, 0},
      {"a deactivated instance", Arg::Of(asleep), self, nullptr, 0, 0},
      {"an object whose only instance is deactivated", kWallObject, self, nullptr, 0, 0},
      {"an object without instances", kGhostObject, self, nullptr, 0, 0},
      {"an object that does not exist", 77, self, nullptr, 0, 0},
      {"noone", TARGET_NOONE, self, nullptr, 0, 0},
      {"self", TARGET_SELF, self, nullptr, 1, 1},
      {"a destroyed self", TARGET_SELF, destroyed, nullptr, 0, 0},
      {"a struct as self", TARGET_SELF, method, nullptr, 0, 0},
      {"other", TARGET_OTHER, self, coin, 1, 1},
      {"no other", TARGET_OTHER, self, nullptr, 0, 0},
      {"global", TARGET_GLOBAL, self, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    Called exists;
    CallDirect(&exists, F_InstanceExists, {c.obj}, c.self, c.other);
    EXPECT_TRUE(exists.IsNumber(c.exists)) << c.what;
    // References skip the count checks, as the direct call takes a bare integer target and the
    // table row has none to give.
    if (RValue_GetKind(&c.obj.v) == VALUE_REAL) {
      EXPECT_EQ(Number(F_InstanceNumber, {c.obj}, c.self, c.other), c.number) << c.what;
      // The direct call is held to the number and not to 0 or 1: for the coin object it must give
      // 2, for all it must give 3.
      EXPECT_EQ(Instance_Exists_Fast(c.self, c.other, int32_t(c.obj.v.val)), int32_t(c.number)) << c.what;
    }
  }
  // instance_exists names nothing with these.
  for (const Arg& nothing : {Arg::Ref(REFTYPE_DS_LIST, kCoinObject), Arg::Array({kCoinObject})}) {
    Called exists;
    CallDirect(&exists, F_InstanceExists, {nothing}, self);
    EXPECT_TRUE(exists.IsNumber(0));
  }
  // With no argument at all the answer is 0 as well, the same as for a target that names nothing.
  Called undefinedArg;
  CallDirect(&undefinedArg, F_InstanceExists, {}, self);
  EXPECT_TRUE(undefinedArg.IsNumber(0));

  // The instances themselves stay alive; only the way to them through the room is gone. The
  // pointer is a global, so it is put back at the end for whatever runs after this.
  Run_Room = nullptr;
  EXPECT_EQ(Number(F_InstanceNumber, {kCoinObject}), 0);
  EXPECT_EQ(Number(F_InstanceNumber, {TARGET_ALL}), 0);
  EXPECT_EQ(Number(F_InstanceNumber, {TARGET_SELF}, self), 1);  // self needs no room
  Run_Room = &room;
}

// Object changes and activations made during the phase count at once for
// the object; the count of all instances follows the room's active list.
TEST_F(QueryTest, CountsAndFindSeeTheChangesOfTheCurrentPhase) {
  CInstance* c1 = Place(kCoinObject, 0, 0);
  CInstance* c2 = Place(kCoinObject, 20, 0);
  CInstance* g1 = Place(kGemObject, 40, 0);
  CInstance* e1 = Place(kEnemyObject, 60, 0);
  g1->Deactivate();
  // Applying now ends the first phase, so the later activation of g1 starts from the deactivated
  // list and not from a change that is still pending.
  ApplyPending();  // g1 now sits on the deactivated list

  // The four values are coin, gem, enemy and all, in that order. Coin includes gem, so an instance
  // turned into a gem raises the second value and stays in the first.
  auto counts = [&]() {
    return std::vector<double>{Number(F_InstanceNumber, {kCoinObject}), Number(F_InstanceNumber, {kGemObject}),
                               Number(F_InstanceNumber, {kEnemyObject}), Number(F_InstanceNumber, {TARGET_ALL})};
  };
  auto find = [&](int32_t obj, int32_t n) {
    Called c;
    CallDirect(&c, F_InstanceFind, {obj, n}, nullptr);
    // A miss comes back as a number and becomes null here, so the expectations below can compare
    // pointers directly.
    return RValue_GetKind(&c.result) == VALUE_REF ? Instance_FindById(RValue_RefIndex(&c.result)) : nullptr;
  };
  EXPECT_EQ(counts(), (std::vector<double>{2, 0, 1, 3}));

  // c1 becomes a gem (a child of coin): it counts for gem now, and still
  // once for coin. e1 becomes a coin: no longer an enemy.
  c1->ChangeObject(kGemObject);
  e1->ChangeObject(kCoinObject);
  // Coin now counts c2, c1 through gem, and e1. The total stays 3 because changing an object does
  // not move an instance on the room's list.
  EXPECT_EQ(counts(), (std::vector<double>{3, 1, 0, 3}));
  EXPECT_EQ(find(kGemObject, 0), c1);
  EXPECT_EQ(find(kEnemyObject, 0), nullptr);
  // The object's own list first, then the instances changed into it.
  EXPECT_EQ(find(kCoinObject, 0), c2);
  EXPECT_EQ(find(kCoinObject, 1), c1);
  EXPECT_EQ(find(kCoinObject, 2), e1);
  EXPECT_EQ(find(kCoinObject, 3), nullptr);

  // g1 activated this phase: counted for its object at once, for all
  // instances only once the room has moved it back to its active list.
  g1->Activate();
  // Coin is c2, c1, e1 and g1; gem is c1 and g1. The total is still c1, c2 and e1, as g1 has not
  // reached the active list yet.
  EXPECT_EQ(counts(), (std::vector<double>{4, 2, 0, 3}));
  EXPECT_EQ(find(kGemObject, 1), g1);
  // c2 deactivated this phase: gone from every count at once.
  c2->Deactivate();
  // The total drops from 3 to 2 because c2, although still on the active list, is passed over for
  // its flag. Activation waits for the room's lists, deactivation does not.
  EXPECT_EQ(counts(), (std::vector<double>{3, 2, 0, 2}));

  ApplyPending();
  // The object counts are the same as before applying, so no instance was lost or counted twice.
  // Only the total moves, from 2 to 3, as g1 joins the active list.
  EXPECT_EQ(counts(), (std::vector<double>{3, 2, 0, 3}));
  // The instances are compared as a set, since their order after joining the new lists is not what
  // is checked here.
  std::set<CInstance*> coins = {find(kCoinObject, 0), find(kCoinObject, 1), find(kCoinObject, 2)};
  EXPECT_EQ(coins, (std::set<CInstance*>{c1, e1, g1}));
}

TEST_F(QueryTest, FindWalksTargetsInListOrder) {
  CInstance* g1 = Place(kGemObject, 0, 0);
  CInstance* c1 = Place(kCoinObject, 0, 0);
  CInstance* w1 = Place(kWallObject, 0, 0);
  CInstance* c2 = Place(kCoinObject, 0, 0);
  c1->m_instFlags |= INSTANCE_DESTROYED;  // passed over, not counted
  auto* method = reinterpret_cast<CInstance*>(NewStruct());
  // The living instances in order are g1, w1, c2. For coin, w1 drops out and g1 comes before c2,
  // so a child's instance takes its place by creation and is not appended after the parent's own.
  // An id or self acts as a list of one, with n 0 as its only valid index.
  ExpectFinds(
      {
          {"coin 0 (its child made first)", F_InstanceFind, {kCoinObject, 0}, g1},
          {"coin 1", F_InstanceFind, {kCoinObject, 1}, c2},
          {"coin 2", F_InstanceFind, {kCoinObject, 2}, nullptr},
          {"all 1", F_InstanceFind, {TARGET_ALL, 1}, w1},
          {"all 2", F_InstanceFind, {TARGET_ALL, 2}, c2},
          {"an id", F_InstanceFind, {c2->id, 0}, c2},
          {"an id, n 1", F_InstanceFind, {c2->id, 1}, nullptr},
          {"self", F_InstanceFind, {TARGET_SELF, 0}, w1},
          {"other", F_InstanceFind, {TARGET_OTHER, 0}, g1},
      },
      w1, g1);
  ExpectFinds({{"a struct as self", F_InstanceFind, {TARGET_SELF, 0}, nullptr}}, method);
}

TEST_F(QueryTest, NearestAndFurthestKeepTheFirstOfEqualDistances) {
  // Around (100, 100): a and b 10 away, c and d 30 away; self at the point.
  CInstance* self = Place(kEnemyObject, 100, 100);
  CInstance* a = Place(kCoinObject, 110, 100);
  CInstance* b = Place(kGemObject, 100, 90);
  CInstance* c = Place(kCoinObject, 70, 100);
  CInstance* d = Place(kGemObject, 100, 130);
  CInstance* far = Place(kWallObject, 300, 300);
  // A tie goes to the instance placed first: a before b at 10, c before d at 30. In the last row
  // the sole candidate is at distance 0, so the search for the furthest must accept a first
  // candidate that is no farther away than the point itself.
  ExpectFinds(
      {
          {"nearest coin", F_InstanceNearest, {100, 100, kCoinObject}, a},
          {"nearest gem", F_InstanceNearest, {100, 100, kGemObject}, b},
          {"furthest coin", F_InstanceFurthest, {100, 100, kCoinObject}, c},
          {"furthest gem", F_InstanceFurthest, {100, 100, kGemObject}, d},
          {"nearest of all is self, not left out", F_InstanceNearest, {100, 100, TARGET_ALL}, self},
          {"furthest of all", F_InstanceFurthest, {100, 100, TARGET_ALL}, far},
          {"alone at the point is also the furthest", F_InstanceFurthest, {300, 300, kWallObject}, far},
      },
      self);
  // Passed over once not alive.
  a->m_instFlags |= INSTANCE_DESTROYED;
  // One candidate drops out by its destroyed flag and the other by deactivation. Their equals at
  // the same distance, b and d, then have to win, and both are gems reached through the parent
  // object.
  c->Deactivate();
  ExpectFinds(
      {
          {"nearest coin without a", F_InstanceNearest, {100, 100, kCoinObject}, b},
          {"furthest coin without c", F_InstanceFurthest, {100, 100, kCoinObject}, d},
      },
      self);
  Run_Room = nullptr;
  ExpectFinds({{"no room", F_InstanceNearest, {100, 100, TARGET_ALL}, nullptr}}, self);
  Run_Room = &room;
}

TEST_F(QueryTest, IdGetCountsTheActiveListWhateverTheFlags) {
  CInstance* a = Place(kCoinObject, 0, 0);
  CInstance* b = Place(kCoinObject, 0, 0);
  CInstance* c = Place(kCoinObject, 0, 0);
  b->m_instFlags |= INSTANCE_DESTROYED;
  c->Deactivate();  // deactivated this phase: still on the active list
  EXPECT_EQ(Number(F_InstanceIdGet, {0}), double(a->id));
  // The destroyed instance keeps its index, so a loop over the indices meets it too. Dropping it
  // here would shift c from 2 to 1.
  EXPECT_EQ(Number(F_InstanceIdGet, {1}), double(b->id));
  EXPECT_EQ(Number(F_InstanceIdGet, {2}), double(c->id));
  // The room now takes c off its active list, two entries remain, and index 2 lies past the end.
  ApplyPending();
  EXPECT_EQ(Number(F_InstanceIdGet, {2}), TARGET_NOONE);
  Run_Room = nullptr;
  EXPECT_EQ(Number(F_InstanceIdGet, {0}), TARGET_NOONE);
  Run_Room = &room;
}

TEST_F(QueryTest, PlaceAndPositionFindTheFirstHit) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  CInstance* coin = Place(kCoinObject, 40, 0);
  CInstance* wall = Place(kWallObject, 0, 40);
  // For the place rows self is tested as if it stood at the given point. In the array row the wall
  // is not met at (36, 0), so the search goes on to all, where self has to be left out for the
  // coin to be found. The position rows test a bare point, so self is a valid result there.
  ExpectFinds(
      {
          {"place meeting a coin", F_InstancePlace, {36, 0, kCoinObject}, coin},
          {"place by reference", F_InstancePlace, {36, 0, Arg::Of(coin)}, coin},
          {"place in an array, first hit", F_InstancePlace, {36, 0, Arg::Array({kWallObject, TARGET_ALL})}, coin},
          {"place meeting other", F_InstancePlace, {36, 0, TARGET_OTHER}, coin},
          {"place never meets self", F_InstancePlace, {0, 0, TARGET_SELF}, nullptr},
          {"place never meets self by id", F_InstancePlace, {0, 0, self->id}, nullptr},
          {"position on self", F_InstancePosition, {4, 4, TARGET_ALL}, self},
          {"position on self by -1", F_InstancePosition, {4, 4, TARGET_SELF}, self},
          {"position on other", F_InstancePosition, {44, 4, TARGET_OTHER}, coin},
          {"position in an array", F_InstancePosition, {4, 44, Arg::Array({kCoinObject, kWallObject})}, wall},
      },
      self, coin);
  EXPECT_EQ(self->x, 0.0f);  // a place test puts self back

  // The place forms need an instance as self; the position forms do not.
  auto* method = reinterpret_cast<CInstance*>(NewStruct());
  // Cleared so that the message checked below can only come from these two calls. The place call
  // gives -4 and reports the error, while the position call works without an instance as self.
  m_errors.Clear();
  ExpectFinds({{"place with a struct as self", F_InstancePlace, {36, 0, kCoinObject}, nullptr},
               {"position with a struct as self", F_InstancePosition, {44, 4, kCoinObject}, coin}},
              method);
  EXPECT_TRUE(m_errors.Contains("current self is not an instance")) << m_errors.Text();
}

TEST_F(QueryTest, ListFormsAppendEveryHitOrderedWhenAsked) {
  // Three overlapping coins and a gem under the point (14, 4).
  CInstance* self = Place(kEnemyObject, 200, 200);
  CInstance* a = Place(kCoinObject, 0, 0);
  CInstance* b = Place(kGemObject, 4, 0);
  CInstance* c = Place(kCoinObject, 8, 0);
  Place(kWallObject, 100, 0);

  struct Case {
    const char* what;
    TBuiltinFunction fn;
    std::vector<Arg> args;  // the list is added as the fourth, ordered (when given) after it
    bool ordered;
    double count;
    std::vector<int32_t> ids;  // in order, when ordered
  };
  const std::vector<Case> cases = {
      {"position, ordered from the point", F_InstancePositionList, {14, 4, kCoinObject}, true, 3, {c->id, b->id, a->id}},
      {"position, an array", F_InstancePositionList, {14, 4, Arg::Array({kGemObject, kWallObject})}, true, 1, {b->id}},
      {"position, unordered", F_InstancePositionList, {14, 4, TARGET_ALL}, false, 3, {}},
      {"place, ordered from the place", F_InstancePlaceList, {-6, 0, kCoinObject}, true, 3, {a->id, b->id, c->id}},
      {"place, nothing met", F_InstancePlaceList, {-60, 0, kCoinObject}, true, 0, {}},
  };
  // Ordered means nearest first. Seen from (14, 4) the coin at 8 leads and the one at 0 is last;
  // seen from (-6, 0) the same three come in reverse. Unordered rows have just their count
  // checked, as no order is promised.
  for (const Case& k : cases) {
    const int32_t list = NewList(1);  // hits are appended after what the list held
    std::vector<Arg> args = k.args;
    args.push_back(list);
    // The last argument is left out, not passed as 0, so the unordered rows also show what happens
    // when it is missing.
    if (k.ordered) args.push_back(1);
    Called called;
    CallDirect(&called, k.fn, args, self);
    EXPECT_TRUE(called.IsNumber(k.count)) << k.what;
    std::vector<int32_t> ids = ListIds(list);
    // The extra entry is the one the list held beforehand. This check is fatal because the erase
    // below needs at least one element.
    ASSERT_EQ(ids.size(), size_t(k.count) + 1) << k.what;
    ids.erase(ids.begin());
    if (k.ordered) {
      EXPECT_EQ(ids, k.ids) << k.what;
    }
  }

  // A list that does not exist: reported, and no result set.
  for (TBuiltinFunction fn : {F_InstancePlaceList, F_InstancePositionList}) {
    // Cleared for each builtin, so the message of the first cannot satisfy the check of the
    // second.
    m_errors.Clear();
    Called called;
    CallDirect(&called, fn, {14, 4, kCoinObject, 99}, self);
    EXPECT_EQ(RValue_GetKind(&called.result), uint32_t(VALUE_UNDEFINED));
    EXPECT_TRUE(m_errors.Contains("Data structure with index does not exist.")) << m_errors.Text();
  }
  // Without a room: nothing found.
  const int32_t list = NewList();
  Run_Room = nullptr;
  EXPECT_EQ(Number(F_InstancePositionList, {14, 4, kCoinObject, list}, self), 0);
  EXPECT_EQ(Number(F_InstancePlaceList, {-6, 0, kCoinObject, list}, self), 0);
  ExpectFinds({{"position without a room", F_InstancePosition, {14, 4, kCoinObject}, nullptr},
               {"place without a room", F_InstancePlace, {-6, 0, kCoinObject}, nullptr}},
              self);
  Run_Room = &room;
  // Neither call without a room may leave anything behind in the list, even though both were given
  // a valid one.
  EXPECT_EQ(DsList_Get(list)->Size(), 0);
}

TEST_F(QueryTest, HandlesOfAnotherTypeAreReportedWithTheBuiltinsName) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  // The index matches an existing object, so the builtins have to refuse the handle by its type
  // and must not fall back to its number.
  const Arg foreign = Arg::Ref(REFTYPE_DS_LIST, kCoinObject);
  const int32_t list = NewList();
  struct Case {
    TBuiltinFunction fn;
    std::vector<Arg> args;
    const char* who;
  };
  // The single place form reports under a general name, while the other three give their own. The
  // message ends with the type number of the refused handle and a line break, and the test expects
  // both.
  const Case cases[] = {
      {F_InstancePlace, {4, 4, foreign}, "Collision test"},
      {F_InstancePlaceList, {4, 4, foreign, list}, "instance_place_list"},
      {F_InstancePosition, {4, 4, foreign}, "instance_position"},
      {F_InstancePositionList, {4, 4, foreign, list}, "instance_position_list"},
  };
  for (const Case& c : cases) {
    // Without this, a message from an earlier row would still be in the text when the next one is
    // searched.
    m_errors.Clear();
    Called called;
    CallDirect(&called, c.fn, c.args, self);
    EXPECT_TRUE(m_errors.Contains(std::string(c.who) +
                                  " being called with handle that isn't a tilemap, instance or object " +
                                  std::to_string(REFTYPE_DS_LIST) + "\n"))
        << c.who << ": " << m_errors.Text();
  }
}

using QueryTilemapTest = TilemapTargetTest;

TEST_F(QueryTilemapTest, PlaceAndPositionGiveTheTilemapHandle) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  CInstance* coin = Place(kCoinObject, 60, 0);
  struct Case {
    const char* what;
    TBuiltinFunction fn;
    std::vector<Arg> args;
    bool map;
    CInstance* instance;  // when not the map: this instance, or -4
  };
  const Case cases[] = {
      {"position on the tile", F_InstancePosition, {40, 8, Map()}, true, nullptr},
      {"position on an empty cell", F_InstancePosition, {20, 8, Map()}, false, nullptr},
      {"position, the map first", F_InstancePosition, {40, 8, Arg::Array({Map(), kCoinObject})}, true, nullptr},
      {"position, the coin beyond the map", F_InstancePosition, {64, 8, Arg::Array({Map(), kCoinObject})}, false,
       coin},
      {"place over the tile", F_InstancePlace, {26, 0, Map()}, true, nullptr},
      {"place clear of the tile", F_InstancePlace, {0, 0, Map()}, false, nullptr},
  };
  // In the arrays the entries are tried in turn: at (40, 8) the map answers first, while at (64,
  // 8) the map has no tile and the coin is found. Place row one hits because self, moved to x 26,
  // reaches the tile.
  for (const Case& c : cases) {
    Called called;
    CallDirect(&called, c.fn, c.args, self);
    if (c.map) {
      EXPECT_TRUE(IsMap(called)) << c.what;
    } else if (c.instance) {
      EXPECT_TRUE(called.IsInstance(c.instance)) << c.what;
    } else {
      EXPECT_TRUE(called.IsNumber(TARGET_NOONE)) << c.what;
    }
  }
  const int32_t list = NewList();
  Called listed;
  CallDirect(&listed, F_InstancePositionList, {40, 8, Arg::Array({kCoinObject, Map()}), list, 1}, self);
  EXPECT_TRUE(listed.IsNumber(1));
  // Fatal, because the next line reads the first item. The coin comes first in the array but is
  // not under the point, so the single entry must be the map, stored as a tilemap reference.
  ASSERT_EQ(DsList_Get(list)->Size(), 1);
  EXPECT_EQ(RValue_RefType(DsList_Get(list)->GetItem(0)), REFTYPE_TILEMAP);
}

}  // namespace
