// What the in-game scene's compiled functions share: the method lists'
// helpers and each source file's list of compiled functions, which
// InGame_Code.cpp joins in a fixed order.
//
// A method defined in an object's Create event is a script-form function
// named "csl_Script_anon@<source offset>@csl_Object_<object>_Create_0"; the
// Create event binds it to the instance under the method's own name, and
// every call reads that variable at the moment of the call.
#pragma once

#include <cstdint>

#include "GameCode.h"
#include "library/GameScript.h"

// A file lists its methods as X(function, source offset, variable name).
#define INGAME_NAME_CONSTANT(fn, offset, var) constexpr char fn##_Name[] = INGAME_ANON(offset);
#define INGAME_BIND(fn, offset, var) c.Bind(GS_VAR(var), fn);
#define INGAME_CODE_ENTRY(fn, offset, var) NativeCode_Script(fn##_Name, fn),

// The actors' and balloons' Draw: frame 0 of their sprite at `_alpha`.
void InGame_DrawFaded(const gs::Ctx& c);

// Each file's compiled functions, in code-index order.
GameCodeList InGame_ControllerCode();  // scn_game
GameCodeList InGame_BackdropCode();    // ui_game_bg, ui_game_desc
GameCodeList InGame_FillCode();        // ui_game_fill_front, ui_game_fill_back
GameCodeList InGame_InfoCode();        // ui_game_info
GameCodeList InGame_LabelCode();       // ui_game_label
GameCodeList InGame_BannerCode();      // ui_game_miss, ui_game_gameover, ui_game_continue_count
GameCodeList InGame_StageAnnounceCode();  // ui_game_perfome_stagestart, ui_game_perfome_stageclear
GameCodeList InGame_ActorCode();       // the heroine actors and their balloons
GameCodeList InGame_BitmoreCode();     // the near-clear actors and balloon
