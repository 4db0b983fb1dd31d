// Test support for instances and dispatch: the runtime's collector world, an
// object chunk loaded from a fixture whose event handlers are test functions
// (bound through the native code table by code index), a current room, and
// helpers that make instances in it.
#pragma once

#include "Code/Code_Runtime.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Code/Code_Main.h"
#include "Code/Code_ScriptRuntime.h"
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Pending.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"
#include "core/RuntimeTestSupport.h"
#include "objects/ObjectFixtures.h"

namespace objtest {

using Handler = std::function<void(CInstance* self, CInstance* other)>;
constexpr int kHandlerSlots = 16;

inline std::vector<Handler>& Handlers() {
  static std::vector<Handler> s_handlers(kHandlerSlots);
  return s_handlers;
}

template <int N>
void HandlerTrampoline(CInstance* self, CInstance* other) {
  if (Handlers()[N]) Handlers()[N](self, other);
}

template <int... N>
std::vector<NativeCodeEntry> MakeEntries(std::integer_sequence<int, N...>) {
  static const std::string names[] = {("csl_Object_test_Event_" + std::to_string(N))...};
  return {NativeCode_Event(names[N].c_str(), &HandlerTrampoline<N>)...};
}

// Code index k of the fixtures' object chunks runs handler slot k.
inline const NativeCodeTable& HandlerTable() {
  static const std::vector<NativeCodeEntry> s_entries = MakeEntries(std::make_integer_sequence<int, kHandlerSlots>{});
  static const NativeCodeTable s_table{s_entries.data(), static_cast<uint32_t>(s_entries.size())};
  return s_table;
}

class InstanceTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    for (auto& h : Handlers()) h = nullptr;
    Code_SetNativeTable(&HandlerTable());
    Code_CreateNativeLink();
    // These tests read script errors off the console: report them at once
    // instead of raising them as script exceptions.
    Runtime_SetGameLoadedOverride(0);
    Instance_InitIdMap();
    Run_Room = &room;
    Run_RoomIndex = 0;
    Run_PendingRoom = kNewRoom_None;
    Dispatch_Stamp = 0;
  }

  void TearDown() override {
    // The collector deletes the instances; their destructors still need the
    // room and the objects.
    Instance_IdMap.Clear(ChainedHashFree::kLeave);
    RuntimeTest::TearDown();
    Runtime_SetGameLoadedOverride(-1);
    Instance_ForgetPrototype();
    Run_Room = nullptr;
    Run_PendingRoom = kNewRoom_None;
    g_RuntimePendingError = false;
    ObjectLists_Free();
    Object_FreeAll();
    g_PendingActivationList.Clear();
    g_PendingObjectChangeList.Clear();
    g_PendingLayerMoves.Clear();
    g_CollisionMovedList = InstanceLinkList{};
    g_CollisionCandidates = InstanceLinkList{};
    g_CollisionAllInTree = false;
    g_IntegerBBoxes = false;
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
    Sprite_ClearSlots();
    for (auto& h : Handlers()) h = nullptr;
  }

  // Loads the objects (data version 15) and builds the event lists.
  void LoadObjects(const ObjectChunkFields& objects) {
    ASSERT_TRUE(loaded.Load(BuildObjectFile(objects, 15), 15)) << loaded.Error();
    ObjectLists_Build();
  }

  // An instance of the object at (x, y), with the next id, on the room's
  // active list and in the id map.
  CInstance* Make(int32_t objectIndex, float x = 0, float y = 0) {
    auto* instance = new CInstance(x, y, nextId++, objectIndex, true);
    room.m_Active.Append(instance);
    instance->AddToIdMap();
    return instance;
  }

  // Runs `handler` for code index `code`.
  static void On(int code, Handler handler) { Handlers()[static_cast<size_t>(code)] = std::move(handler); }

  LoadedObjects loaded;
  CRoom room;
  int32_t nextId = 100000;
};

inline ObjectEventFields Ev(int32_t type, int32_t subtype, int32_t code = -1) {
  return ObjectEventFields{type, subtype, code, 1};
}

}  // namespace objtest
