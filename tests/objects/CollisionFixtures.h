// Test support for the collision queries: a few objects of 16 x 16 box sprites
// (a solid wall, a coin with a child gem, an enemy with a collision event,
// a ghost without a sprite) in the current room, the collision tree dropped
// after each test, and calls of built-ins by name with a self and an other.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Function/Function_Game.h"
#include "Object/Object_Collision.h"
#include "Object/Object_CollisionQuery.h"
#include "Object/Object_Iterator.h"
#include "Object/Object_RTree.h"
#include "Object/Object_TilemapCollision.h"
#include "Rollback/Rollback_Main.h"
#include "Room/Room_Layer.h"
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

// The result of a built-in called through its C++ function, as the registry
// calls it.
inline void CallDirect(Called* out, TBuiltinFunction fn, std::vector<Arg> args, CInstance* self,
                       CInstance* other = nullptr) {
  std::vector<RValue> argv;
  for (Arg& a : args) argv.push_back(a.v);
  out->result.flags = 0;
  RValue_InitUndefined(&out->result);
  fn(&out->result, self, other, static_cast<int32_t>(argv.size()), argv.data());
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

// The built-in tests' fixture: ds_lists made by the test are destroyed after it.
class CollisionBuiltinsTest : public CollisionTest {
 protected:
  void TearDown() override {
    for (int32_t list : lists) DsList_Destroy(list);
    CollisionTest::TearDown();
  }
  // A ds_list holding `count` numbers.
  int32_t NewList(int32_t count = 0) {
    const int32_t index = DsList_Create();
    lists.push_back(index);
    RValue v{};
    for (int32_t i = 0; i < count; ++i) {
      RValue_InitReal(&v, i);
      DsList_Get(index)->Add(&v);
    }
    return index;
  }
  std::vector<int32_t> lists;
};

// A 4 x 1 tilemap of 16-pixel tiles at the room's origin whose third cell
// is solid (x 32 to 48), next to instances.
class TilemapTargetTest : public CollisionBuiltinsTest {
 protected:
  static constexpr int32_t kMapId = 4100;
  void SetUp() override {
    CollisionBuiltinsTest::SetUp();
    // Tile 0 blank, tile 1 full, side by side in the collision sprite's mask.
    for (int row = 0; row < 16; ++row) sheet[row * 4 + 2] = sheet[row * 4 + 3] = 0xFF;
    sheetMasks[0] = sheet;
    sheetSprite.m_width = 32;
    sheetSprite.m_height = 16;
    sheetSprite.m_bboxRight = 31;
    sheetSprite.m_bboxBottom = 15;
    sheetSprite.m_collisionKind = SPRITE_COLLISION_PRECISE;
    sheetSprite.m_maskCount = 1;
    sheetSprite.m_ppMasks = sheetMasks;
    Sprite_SetSlot(kSheetSprite, &sheetSprite);
    tileset.m_tileWidth = tileset.m_tileHeight = 16;
    tileset.m_tileCount = 2;
    tileset.m_frameCount = 1;
    tileset.m_pFrames = frames;
    tileset.m_collisionSprite = kSheetSprite;
    Background_SetSlot(0, &tileset);
    map.id = kMapId;
    map.tileset_index = 0;
    map.width = 4;
    map.height = 1;
    map.tiles = cells;
    map.layer = &layer;
    Tilemap_SetTestElement(&map, &layer);
  }
  void TearDown() override {
    Tilemap_SetTestElement(nullptr, nullptr);
    Background_ClearSlots();
    CollisionBuiltinsTest::TearDown();
  }
  static Arg Map() { return Arg::Ref(REFTYPE_TILEMAP, kMapId); }
  static bool IsMap(const Called& c) {
    return RValue_GetKind(&c.result) == VALUE_REF && RValue_RefType(&c.result) == REFTYPE_TILEMAP &&
           RValue_RefIndex(&c.result) == kMapId;
  }

  static constexpr int32_t kSheetSprite = 5;
  uint8_t sheet[16 * 4] = {};
  const uint8_t* sheetMasks[1] = {};
  CSprite sheetSprite;
  const uint32_t frames[2] = {0, 1};
  CBackground tileset;
  uint32_t cells[4] = {0, 0, 1, 0};
  CLayer layer;
  CLayerTilemapElement map;
};

}  // namespace collisiontest
