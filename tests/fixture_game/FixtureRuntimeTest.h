// The fixture game's runtime in this process, for tests that start it as the
// shell does: the game's code table linked, the game built-ins registered and
// an empty id map; torn down to nothing between cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_Game.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Room/Room_Current.h"
#include "Room/Room_Main.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"
#include "Run/Run_Services.h"
#include "Runner/Runner_CodeLink.h"
#include "core/RuntimeTestSupport.h"
#include "fixture_game/FixtureGame.h"

class FixtureRuntimeTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The collector was emptied: an instance prototype kept from an earlier
    // run in this process is gone with it.
    Instance_ForgetPrototype();
    fixturegame::Reset();
    Code_SetNativeTable(&fixturegame::CodeTable());
    Code_CreateNativeLink();
    Runtime_SetGameLoadedOverride(0);
    int32_t id;
    if (!Function_Find("room_goto_next", &id)) Game_RegisterFunctions();
    Instance_InitIdMap();
  }

  void TearDown() override {
    Run_ResetRoomState();
    Room_FreeAll();
    Instance_IdMap.Clear(ChainedHashFree::kLeave);
    ReleaseBeforeRuntime();
    RuntimeTest::TearDown();
    Runtime_SetGameLoadedOverride(-1);
    Instance_ForgetPrototype();
    Run_SetRunning(false);
    New_Room = kNewRoom_None;
    ObjectLists_Free();
    Object_FreeAll();
    Code_FreeTable();
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
    Run_InstallServices();
  }
  // What a case made beside the game (a device, art) and frees once the
  // rooms are gone, before the runtime is.
  virtual void ReleaseBeforeRuntime() {}
};
