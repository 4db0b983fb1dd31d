// Test support for the collision queries: a few objects of 16 x 16 box sprites
// (a solid wall, a coin with a child gem, an enemy with a collision event,
// a ghost without a sprite) in the current room, the collision tree dropped
// after each test, and calls of built-ins by name with a self and an other.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Function/Function_Game.h"
#include "Object/Object_Collision.h"
#include "Object/Object_CollisionQuery.h"
#include "Object/Object_Iterator.h"
#include "Object/Object_RTree.h"
#include "Rollback/Rollback_Main.h"
#include "Support/Support_Data_Structures.h"
#include "objects/InstanceFixtures.h"

namespace collisiontest {

enum : int32_t { kWallObject = 0, kCoinObject = 1, kGemObject = 2, kEnemyObject = 3, kGhostObject = 4 };
constexpr int32_t kQueryBoxSprite = 0;
// 16 x 16 with its origin at x = -30: the box starts 30 pixels right of the
// instance's x.
constexpr int32_t kQueryOffsetSprite = 1;

class CollisionTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    box.m_width = box.m_height = 16;
    box.m_bboxRight = box.m_bboxBottom = 15;
    offset = box;
    offset.m_xOrigin = -30;
    Sprite_SetSlot(kQueryBoxSprite, &box);
    Sprite_SetSlot(kQueryOffsetSprite, &offset);
    ObjectChunkFields f;
    ObjectEntryFields& wall = f.add("o_wall");
    wall.sprite = kQueryBoxSprite;
    wall.solid = true;
    f.add("o_coin").sprite = kQueryBoxSprite;
    ObjectEntryFields& gem = f.add("o_gem");
    gem.sprite = kQueryBoxSprite;
    gem.parent = kCoinObject;
    ObjectEntryFields& enemy = f.add("o_enemy");
    enemy.sprite = kQueryBoxSprite;
    enemy.events = {objtest::Ev(EVENT_COLLISION, kWallObject)};
    f.add("o_ghost");
    LoadObjects(f);
  }

  void TearDown() override {
    // The instances go with the collector; the tree must not outlive them.
    CollisionTree_Free();
    g_RollbackGameActive = false;
    InstanceTest::TearDown();
  }

  // An instance with its box worked out and, when it qualifies, in the tree
  // (as the moved list leaves it after a frame).
  CInstance* Place(int32_t objectIndex, float x, float y) {
    CInstance* instance = Make(objectIndex, x, y);
    CollisionTree_ProcessMoved();
    return instance;
  }

  static bool InTree(const CInstance* instance) { return instance->m_instFlags & INSTANCE_IN_COLLISION_TREE; }

  CSprite box;
  CSprite offset;
};

// A script value owned by the test.
struct Arg {
  Arg(double x) { RValue_InitReal(&v, x); }  // NOLINT: numbers read naturally in argument lists
  Arg(int32_t n) : Arg(double(n)) {}          // NOLINT
  Arg(const Arg& other) { RValue_InitCopy(&v, &other.v); }
  Arg& operator=(const Arg& other) {
    RValue_Assign(&v, &other.v);
    return *this;
  }
  ~Arg() { RValue_Free(&v); }
  static Arg Ref(int32_t type, int32_t index) {
    Arg a(0);
    RValue_InitRef(&a.v, type, index);
    return a;
  }
  static Arg Of(const CInstance* instance) { return Ref(REFTYPE_INSTANCE, instance->id); }
  static Arg Array(const std::vector<Arg>& elements) {
    Arg a(0);
    RefArray* array = RValue_InitArray(&a.v);
    array->Resize(static_cast<int32_t>(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) RValue_Assign(array->ElementAt(int32_t(i)), &elements[i].v);
    return a;
  }
  RValue v{};
};

// The result of a built-in called by name (as compiled code calls it).
struct Called {
  RValue result{};
  ~Called() { RValue_Free(&result); }
  bool IsNumber(double x) const { return RValue_GetKind(&result) == VALUE_REAL && result.val == x; }
  bool IsInstance(const CInstance* instance) const {
    return RValue_GetKind(&result) == VALUE_REF && RValue_RefType(&result) == REFTYPE_INSTANCE &&
           RValue_RefIndex(&result) == instance->id;
  }
};

inline void CallBuiltin(Called* out, const char* name, std::vector<Arg> args, CInstance* self,
                        CInstance* other = nullptr) {
  int32_t id = -1;
  if (!Function_Find("place_free", &id)) Game_RegisterFunctions();
  ASSERT_TRUE(Function_Find(name, &id)) << name;
  std::vector<RValue*> argv;
  for (Arg& a : args) argv.push_back(&a.v);
  out->result.flags = 0;
  RValue_InitUndefined(&out->result);
  Function_CallByIndex(self, other, &out->result, static_cast<int32_t>(argv.size()), id, argv.data());
}

// The ids the references of a ds_list name, in order (-1 for other values).
inline std::vector<int32_t> ListIds(int32_t listIndex) {
  std::vector<int32_t> ids;
  CDS_List* list = DsList_Get(listIndex);
  for (int32_t i = 0; list && i < list->Size(); ++i) {
    const RValue* v = list->GetItem(i);
    ids.push_back(RValue_GetKind(v) == VALUE_REF ? RValue_RefIndex(v) : -1);
  }
  return ids;
}

}  // namespace collisiontest
