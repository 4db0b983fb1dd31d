// The game's compiled code: every compiled function of the game in one table,
// in code-index order. Each game subsystem lists its own functions; the table
// joins the lists in subsystem order (library, ui, play, stage, ingame,
// scenes, dialogs), so a function's code index is its position in the join.
// The data-file generator takes its code indices from the same table.
#pragma once

#include <cstddef>

#include "Code/Code_Main.h"

// One subsystem's compiled functions, in its own order. Keep each list's
// array a function-local static: the table is joined before main, when
// namespace-scope arrays of other files may not be filled in yet.
struct GameCodeList {
  const NativeCodeEntry* entries;
  size_t count;
};

template <size_t N>
constexpr GameCodeList GameCode_List(const NativeCodeEntry (&entries)[N]) {
  return GameCodeList{entries, N};
}

GameCodeList GameLibrary_CodeList();  // game/library: scripts library, system singleton, rooms
GameCodeList GameUI_CodeList();       // game/ui: the widget kit
GameCodeList GamePlay_CodeList();     // game/play: paddle, balls, items, blocks
GameCodeList GameStage_CodeList();    // game/stage: the stage object, shots, performances
GameCodeList GameInGame_CodeList();   // game/ingame: the game room's controller and HUD
GameCodeList GameScenes_CodeList();   // game/scenes: intro, title, stage select, gallery
GameCodeList GameDialogs_CodeList();  // game/dialogs: modal dialogs

// The joined table, made on first use.
const NativeCodeTable& Game_CodeTable();
