// The motion, path, motion-planning and saved-game built-ins of the game
// family: the move_* and motion_* built-ins, path_start and path_end, the
// mp_linear_* and mp_potential_* steps, the mp_grid_* grids, game_save,
// game_load, their buffer forms and game_change. Game_RegisterFunctions
// (Function_Game.cpp) registers them among the rest of the family, in the
// family's order.
#pragma once

#include "Code/Code_Builtin.h"

// Motion.
void F_MoveRandom(BUILTIN_PARAMS);
void F_MoveSnap(BUILTIN_PARAMS);
void F_MoveTowardsPoint(BUILTIN_PARAMS);
void F_MoveContactSolid(BUILTIN_PARAMS);
void F_MoveContactAll(BUILTIN_PARAMS);
void F_MoveOutsideSolid(BUILTIN_PARAMS);
void F_MoveOutsideAll(BUILTIN_PARAMS);
void F_MoveAndCollide(BUILTIN_PARAMS);
void F_MoveBounceSolid(BUILTIN_PARAMS);
void F_MoveBounceAll(BUILTIN_PARAMS);
void F_MoveWrap(BUILTIN_PARAMS);
void F_MotionSet(BUILTIN_PARAMS);
void F_MotionAdd(BUILTIN_PARAMS);

// Path following.
void F_PathStart(BUILTIN_PARAMS);
void F_PathEnd(BUILTIN_PARAMS);

// Linear and potential-field steps.
void F_MpLinearStep(BUILTIN_PARAMS);
void F_MpLinearPath(BUILTIN_PARAMS);
void F_MpLinearStepObject(BUILTIN_PARAMS);
void F_MpLinearPathObject(BUILTIN_PARAMS);
void F_MpPotentialSettings(BUILTIN_PARAMS);
void F_MpPotentialStep(BUILTIN_PARAMS);
void F_MpPotentialPath(BUILTIN_PARAMS);
void F_MpPotentialStepObject(BUILTIN_PARAMS);
void F_MpPotentialPathObject(BUILTIN_PARAMS);

// Motion planning grids.
void F_MpGridCreate(BUILTIN_PARAMS);
void F_MpGridDestroy(BUILTIN_PARAMS);
void F_MpGridClearAll(BUILTIN_PARAMS);
void F_MpGridClearCell(BUILTIN_PARAMS);
void F_MpGridClearRectangle(BUILTIN_PARAMS);
void F_MpGridAddCell(BUILTIN_PARAMS);
void F_MpGridGetCell(BUILTIN_PARAMS);
void F_MpGridAddRectangle(BUILTIN_PARAMS);
void F_MpGridAddInstances(BUILTIN_PARAMS);
void F_MpGridPath(BUILTIN_PARAMS);
void F_MpGridDraw(BUILTIN_PARAMS);
void F_MpGridToDsGrid(BUILTIN_PARAMS);

// Saved games and switching games.
void F_GameSave(BUILTIN_PARAMS);
void F_GameLoad(BUILTIN_PARAMS);
void F_GameSaveBuffer(BUILTIN_PARAMS);
void F_GameLoadBuffer(BUILTIN_PARAMS);
