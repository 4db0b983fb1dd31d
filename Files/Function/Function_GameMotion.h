// The motion, path, motion-planning and saved-game built-ins of the game
// family: the move_* and motion_* built-ins, path_start and path_end, the
// mp_linear_* and mp_potential_* steps, the mp_grid_* grids, game_save,
// game_load, their buffer forms and game_change. Game_RegisterFunctions
// (Function_Game.cpp) registers them among the rest of the family, in the
// family's order. Until their subsystems land they stand in
// (Function_Stubs.cpp): each does nothing and leaves the preset result.
#pragma once

#include "Function/Function_Builtin.h"

// Motion.
FUNCTION_BUILTIN(F_MoveRandom);
FUNCTION_BUILTIN(F_MoveSnap);
FUNCTION_BUILTIN(F_MoveTowardsPoint);
FUNCTION_BUILTIN(F_MoveContactSolid);
FUNCTION_BUILTIN(F_MoveContactAll);
FUNCTION_BUILTIN(F_MoveOutsideSolid);
FUNCTION_BUILTIN(F_MoveOutsideAll);
FUNCTION_BUILTIN(F_MoveAndCollide);
FUNCTION_BUILTIN(F_MoveBounceSolid);
FUNCTION_BUILTIN(F_MoveBounceAll);
FUNCTION_BUILTIN(F_MoveWrap);
FUNCTION_BUILTIN(F_MotionSet);
FUNCTION_BUILTIN(F_MotionAdd);

// Path following.
FUNCTION_BUILTIN(F_PathStart);
FUNCTION_BUILTIN(F_PathEnd);

// Linear and potential-field steps.
FUNCTION_BUILTIN(F_MpLinearStep);
FUNCTION_BUILTIN(F_MpLinearPath);
FUNCTION_BUILTIN(F_MpLinearStepObject);
FUNCTION_BUILTIN(F_MpLinearPathObject);
FUNCTION_BUILTIN(F_MpPotentialSettings);
FUNCTION_BUILTIN(F_MpPotentialStep);
FUNCTION_BUILTIN(F_MpPotentialPath);
FUNCTION_BUILTIN(F_MpPotentialStepObject);
FUNCTION_BUILTIN(F_MpPotentialPathObject);

// Motion planning grids.
FUNCTION_BUILTIN(F_MpGridCreate);
FUNCTION_BUILTIN(F_MpGridDestroy);
FUNCTION_BUILTIN(F_MpGridClearAll);
FUNCTION_BUILTIN(F_MpGridClearCell);
FUNCTION_BUILTIN(F_MpGridClearRectangle);
FUNCTION_BUILTIN(F_MpGridAddCell);
FUNCTION_BUILTIN(F_MpGridGetCell);
FUNCTION_BUILTIN(F_MpGridAddRectangle);
FUNCTION_BUILTIN(F_MpGridAddInstances);
FUNCTION_BUILTIN(F_MpGridPath);
FUNCTION_BUILTIN(F_MpGridDraw);
FUNCTION_BUILTIN(F_MpGridToDsGrid);

// Saved games and switching games.
FUNCTION_BUILTIN(F_GameSave);
FUNCTION_BUILTIN(F_GameLoad);
FUNCTION_BUILTIN(F_GameSaveBuffer);
FUNCTION_BUILTIN(F_GameLoadBuffer);
FUNCTION_BUILTIN(F_GameChange);
