// The collision pass: which pairs it collects, which of them fire, the solid
// rule, what it leaves on the candidate list for the next step, and the
// managed pass of a rollback game.
#include <gtest/gtest.h>

#include <vector>

#include "Object/Object_BoundingBox.h"
#include "Object/Object_CollisionPass.h"
#include "Rollback/Rollback_Main.h"
#include "Run/Run_Services.h"
#include "objects/InstanceFixtures.h"

namespace {

using objtest::Ev;
using objtest::InstanceTest;

// Object indexes of the fixture.
constexpr int32_t kA = 0;       // Collision with kB and kSolid: code 1
constexpr int32_t kB = 1;       // Collision with kA: code 2
constexpr int32_t kC = 2;       // Collision with kD only: code 3
constexpr int32_t kD = 3;       // no events of its own
constexpr int32_t kSolid = 4;   // solid; Collision with kA: code 4
constexpr int32_t kM1 = 5;      // managed; Collision with kM2: code 5
constexpr int32_t kM2 = 6;      // managed; Collision with kM1: code 6
constexpr int32_t kBlink = 7;   // precise two-frame mask; Collision with kA: code 7
constexpr int32_t kStill = 8;   // precise one-frame mask; Collision with kA: code 7

// Sprites: 16 x 16 boxes at the origin.
constexpr int32_t kBoxSprite = 0;
constexpr int32_t kPreciseTwoFrames = 1;
constexpr int32_t kPreciseOneFrame = 2;

ObjectChunkFields CollisionObjects() {
  ObjectChunkFields f;
  auto add = [&f](const char* name, int32_t sprite, std::vector<ObjectEventFields> events) -> ObjectEntryFields& {
    ObjectEntryFields& o = f.add(name);
    o.sprite = sprite;
    o.events = std::move(events);
    return o;
  };
  add("o_a", kBoxSprite, {Ev(EVENT_COLLISION, kB, 1), Ev(EVENT_COLLISION, kSolid, 1)});
  add("o_b", kBoxSprite, {Ev(EVENT_COLLISION, kA, 2)});
  add("o_c", kBoxSprite, {Ev(EVENT_COLLISION, kD, 3)});
  add("o_d", kBoxSprite, {});
  add("o_solid", kBoxSprite, {Ev(EVENT_COLLISION, kA, 4)}).solid = true;
  add("o_m1", kBoxSprite, {Ev(EVENT_COLLISION, kM2, 5)}).managed = true;
  add("o_m2", kBoxSprite, {Ev(EVENT_COLLISION, kM1, 6)}).managed = true;
  add("o_blink", kPreciseTwoFrames, {Ev(EVENT_COLLISION, kA, 7)});
  add("o_still", kPreciseOneFrame, {Ev(EVENT_COLLISION, kA, 7)});
  return f;
}

CSprite Box16(int32_t kind, int32_t frames) {
  CSprite s;
  s.m_numb = frames;
  s.m_width = 16;
  s.m_height = 16;
  s.m_bboxRight = 15;
  s.m_bboxBottom = 15;
  s.m_collisionKind = kind;
  return s;
}

// One Collision event as the handler saw it.
struct Hit {
  int code;
  CInstance* self;
  CInstance* other;
  float selfX;
  float otherX;
};

class CollisionPassTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Sprite_SetSlot(kBoxSprite, &box);
    Sprite_SetSlot(kPreciseTwoFrames, &preciseTwo);
    Sprite_SetSlot(kPreciseOneFrame, &preciseOne);
    LoadObjects(CollisionObjects());
    CollisionTree_Reset();  // the room's empty tree, as room start leaves it
    for (int code = 1; code <= 7; ++code) {
      On(code, [this, code](CInstance* self, CInstance* other) {
        hits.push_back(Hit{code, self, other, self->x, other->x});
        if (react) react(self, other);
      });
    }
  }

  void TearDown() override {
    g_RollbackActive = false;
    CollisionTree_Free();
    CollisionPairs_Free();
    InstanceTest::TearDown();
  }

  // An instance registered with the room as the room registers the ones it
  // makes (which puts it in the collision tree).
  CInstance* Place(int32_t objectIndex, float x, float y = 0) {
    auto* instance = new CInstance(x, y, nextId++, objectIndex, true);
    room.RegisterInstance(instance, false);
    return instance;
  }

  // The start of a step and the plain movement: previous position saved,
  // then moved by the speed.
  static void Step(CInstance* instance) {
    instance->xprevious = instance->x;
    instance->yprevious = instance->y;
    instance->SetPosition(instance->x + instance->hspeed, instance->y + instance->vspeed);
  }

  static bool IsCandidate(const CInstance* instance) {
    return instance->m_candidateLink.m_pList == &g_CollisionCandidates;
  }

  std::vector<CInstance*> Selves() const {
    std::vector<CInstance*> out;
    for (const Hit& h : hits) out.push_back(h.self);
    return out;
  }

  CSprite box = Box16(SPRITE_COLLISION_BOX, 1);
  CSprite preciseTwo = Box16(SPRITE_COLLISION_PRECISE, 2);
  CSprite preciseOne = Box16(SPRITE_COLLISION_PRECISE, 1);
  std::vector<Hit> hits;
  objtest::Handler react;
};

TEST_F(CollisionPassTest, TheFrameUpdateCallsThisPass) {
  EXPECT_EQ(Run_DefaultServices().HandleCollision, &HandleCollision);
}

TEST_F(CollisionPassTest, OverlappingObjectsWithoutAnEventForEachOtherNeverPair) {
  // o_a listens for o_b and o_solid, o_c for o_d: a and c share no event.
  CInstance* a = Place(kA, 0);
  CInstance* c = Place(kC, 4);
  for (int step = 0; step < 2; ++step) {
    HandleCollision();
    EXPECT_EQ(g_CollisionPairs.count, 0);
  }
  EXPECT_TRUE(hits.empty());
  EXPECT_FALSE(IsCandidate(a));
  EXPECT_FALSE(IsCandidate(c));
}

TEST_F(CollisionPassTest, TouchingBoxesPairButFireNothingAndMarkNoOne) {
  CInstance* a = Place(kA, 0);
  CInstance* b = Place(kB, 16);  // [0, 16) and [16, 32): found by the tree, no shared pixel
  HandleCollision();
  EXPECT_EQ(g_CollisionPairs.count, 1);
  EXPECT_TRUE(hits.empty());
  EXPECT_FALSE(IsCandidate(a));
  EXPECT_FALSE(IsCandidate(b));
  EXPECT_EQ(g_CollisionCandidates.m_count, 0);
}

TEST_F(CollisionPassTest, ARestingOverlappingPairFiresEveryStepAlternatingTheOrder) {
  CInstance* a = Place(kA, 0);
  CInstance* b = Place(kB, 8);  // b was marked last, so it searches first
  const std::vector<std::vector<CInstance*>> expected = {{b, a}, {a, b}, {b, a}, {a, b}};
  for (size_t step = 0; step < expected.size(); ++step) {
    hits.clear();
    HandleCollision();
    EXPECT_EQ(g_CollisionPairs.count, 1) << "step " << step;
    EXPECT_EQ(Selves(), expected[step]) << "step " << step;
    // The second instance of the pair searches next step.
    EXPECT_TRUE(IsCandidate(expected[step][1])) << "step " << step;
    EXPECT_FALSE(IsCandidate(expected[step][0])) << "step " << step;
  }
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].code, 1);
  EXPECT_EQ(hits[0].other, b);
  EXPECT_EQ(hits[1].code, 2);
  EXPECT_EQ(hits[1].other, a);
}

TEST_F(CollisionPassTest, EachUnorderedPairIsCollectedOnceAndAllPairsFire) {
  // Ten of o_a over ten of o_b: a hundred pairs, past two growths of the
  // pair array; o_a with o_a and o_b with o_b have no event.
  for (int i = 0; i < 10; ++i) Place(kA, static_cast<float>(i));
  for (int i = 0; i < 10; ++i) Place(kB, static_cast<float>(i));
  HandleCollision();
  EXPECT_EQ(g_CollisionPairs.count, 100);
  EXPECT_GE(g_CollisionPairs.capacity, 100);
  EXPECT_EQ(hits.size(), 200u);
}

struct SolidCase {
  const char* name;
  bool bounce;      // a's event reverses its speed and refreshes its box (as a bbox read does)
  bool dropSolid;   // the wall's event makes it non-solid
  float aEndX;
};

class SolidRuleTest : public CollisionPassTest, public ::testing::WithParamInterface<SolidCase> {};

TEST_P(SolidRuleTest, BothArePutBackForTheEventsThenMovedOnAndPutBackIfStillColliding) {
  const SolidCase& c = GetParam();
  CInstance* wall = Place(kSolid, 32);
  CInstance* a = Place(kA, 10);
  a->hspeed = 8;
  a->SetPathIndex(0);
  a->SetPathPosition(0.5f);
  a->SetPathPositionPrevious(0.25f);
  HandleCollision();  // both placed: nothing meets yet
  ASSERT_TRUE(hits.empty());

  std::vector<float> pathDuringEvents;
  react = [&](CInstance* self, CInstance* other) {
    if (self == a) pathDuringEvents.push_back(a->GetPathPosition());
    if (c.bounce && self == a) {
      a->hspeed = -8;
      Compute_BoundingBox(a, true);
    }
    if (c.dropSolid && self == wall) wall->m_instFlags &= ~INSTANCE_SOLID;
    (void)other;
  };
  Step(wall);
  Step(a);  // 10 -> 18: [18, 34) meets the wall's [32, 48)
  HandleCollision();
  ASSERT_EQ(hits.size(), 2u);
  for (const Hit& h : hits) {
    EXPECT_EQ(h.self == a ? h.selfX : h.otherX, 10.0f) << "a during " << h.code;
    EXPECT_EQ(h.self == wall ? h.selfX : h.otherX, 32.0f) << "wall during " << h.code;
  }
  EXPECT_EQ(pathDuringEvents, std::vector<float>{0.25f});
  EXPECT_EQ(a->x, c.aEndX);
  EXPECT_EQ(wall->x, 32.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, SolidRuleTest,
                         ::testing::Values(SolidCase{"StillColliding", false, false, 10.0f},
                                           SolidCase{"BouncedClear", true, false, 2.0f},
                                           SolidCase{"NoLongerSolid", true, true, 10.0f}),
                         [](const ::testing::TestParamInfo<SolidCase>& info) { return info.param.name; });

TEST_F(CollisionPassTest, AnInstanceDeactivatedByTheFirstEventBlocksItsLaterPairs) {
  CInstance* a = Place(kA, 0);
  CInstance* b1 = Place(kB, 8);
  CInstance* b2 = Place(kB, 4, 8);  // searches first: {b2, a}, then {b1, a}
  react = [&](CInstance* self, CInstance*) {
    if (self == b2) a->Deactivate();
  };
  HandleCollision();
  EXPECT_EQ(g_CollisionPairs.count, 2);
  for (const Hit& h : hits) {
    EXPECT_NE(h.self, b1);
    EXPECT_NE(h.other, b1);
  }
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].self, b2);
}

TEST_F(CollisionPassTest, ACandidateDestroyedBeforeThePassIsDroppedWithoutSearching) {
  CInstance* a = Place(kA, 100);
  CInstance* b = Place(kB, 0);
  HandleCollision();  // apart: nobody stays a candidate
  ASSERT_FALSE(IsCandidate(a));
  const int32_t searchedAt = a->m_collisionPassStamp;

  a->SetPosition(4, 0);
  Compute_BoundingBox(a, true);  // its box would find b
  a->m_instFlags |= INSTANCE_DESTROYED;
  ASSERT_TRUE(IsCandidate(a));
  HandleCollision();
  EXPECT_EQ(g_CollisionPairs.count, 0);
  EXPECT_EQ(a->m_collisionPassStamp, searchedAt);
  EXPECT_FALSE(IsCandidate(a));
  EXPECT_TRUE(hits.empty());
  (void)b;
}

TEST_F(CollisionPassTest, APreciseMultiFrameInstanceStaysACandidateEveryStep) {
  struct {
    int32_t object;
    bool kept;
  } const cases[] = {{kBlink, true}, {kStill, false}, {kA, false}};
  for (const auto& c : cases) {
    CInstance* instance = Place(c.object, 64.0f * static_cast<float>(c.object));
    for (int step = 0; step < 3; ++step) {
      HandleCollision();
      EXPECT_EQ(IsCandidate(instance), c.kept) << "object " << c.object << " step " << step;
    }
  }
}

TEST_F(CollisionPassTest, TheManagedPassTriesEveryPairOfTheManagedObjectsEachStep) {
  g_RollbackActive = true;  // managed instances stay out of the tree
  CInstance* m1 = Place(kM1, 0);
  CInstance* m2 = Place(kM2, 8);
  CInstance* apart = Place(kM2, 200);
  for (int step = 0; step < 2; ++step) {
    hits.clear();
    HandleCollision();
    EXPECT_EQ(g_CollisionPairs.count, 0);
    // The first object of the pair (the lower index) gives self.
    EXPECT_EQ(Selves(), (std::vector<CInstance*>{m1, m2})) << "step " << step;
  }
  (void)apart;
}

}  // namespace
