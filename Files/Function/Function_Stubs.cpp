// Stand-ins for the Function calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Function/Function_Builtin.h"
#include "Function/Function_Families.h"
#include "Function/Function_GameMotion.h"
#include "Function/Function_Graphics.h"
#include "Function/Function_Layer.h"
#include "Function/Function_Resource.h"

// The built-in families not built yet: each registers nothing until its
// owner's table lands.
void Particle_RegisterFunctions() {}
void Time_RegisterFunctions() {}
void Physics_RegisterFunctions() {}
void Gamepad_RegisterFunctions() {}
void Network_RegisterFunctions() {}
void Rollback_RegisterFunctions() {}
void Wallpaper_RegisterFunctions() {}

// Resource and drawing groups whose owners are not built yet: each registers
// nothing.
void ResourceAsset_RegisterFunctions() {}
void ResourceSprite_RegisterFunctions() {}
void ResourceObject_RegisterFunctions() {}
void ResourcePath_RegisterFunctions() {}
void ResourceTimeline_RegisterFunctions() {}
void ResourceScript_RegisterFunctions() {}
void ResourceFont_RegisterFunctions() {}
void GraphicsFontInfo_RegisterFunctions() {}
void GraphicsFontEffect_RegisterFunctions() {}
void GraphicsText_RegisterFunctions() {}

// Motion, path following, motion planning and saved games: nothing happens
// and the result stays as the registry presets it.
FUNCTION_BUILTIN(F_MoveRandom) {}
FUNCTION_BUILTIN(F_MoveSnap) {}
FUNCTION_BUILTIN(F_MoveTowardsPoint) {}
FUNCTION_BUILTIN(F_MoveContactSolid) {}
FUNCTION_BUILTIN(F_MoveContactAll) {}
FUNCTION_BUILTIN(F_MoveOutsideSolid) {}
FUNCTION_BUILTIN(F_MoveOutsideAll) {}
FUNCTION_BUILTIN(F_MoveAndCollide) {}
FUNCTION_BUILTIN(F_MoveBounceSolid) {}
FUNCTION_BUILTIN(F_MoveBounceAll) {}
FUNCTION_BUILTIN(F_MoveWrap) {}
FUNCTION_BUILTIN(F_MotionSet) {}
FUNCTION_BUILTIN(F_MotionAdd) {}
FUNCTION_BUILTIN(F_PathStart) {}
FUNCTION_BUILTIN(F_PathEnd) {}
FUNCTION_BUILTIN(F_MpLinearStep) {}
FUNCTION_BUILTIN(F_MpLinearPath) {}
FUNCTION_BUILTIN(F_MpLinearStepObject) {}
FUNCTION_BUILTIN(F_MpLinearPathObject) {}
FUNCTION_BUILTIN(F_MpPotentialSettings) {}
FUNCTION_BUILTIN(F_MpPotentialStep) {}
FUNCTION_BUILTIN(F_MpPotentialPath) {}
FUNCTION_BUILTIN(F_MpPotentialStepObject) {}
FUNCTION_BUILTIN(F_MpPotentialPathObject) {}
void CGrid_FillFromDsGrid(int32_t, int32_t, RValue*) {}
FUNCTION_BUILTIN(F_MpGridCreate) {}
FUNCTION_BUILTIN(F_MpGridDestroy) {}
FUNCTION_BUILTIN(F_MpGridClearAll) {}
FUNCTION_BUILTIN(F_MpGridClearCell) {}
FUNCTION_BUILTIN(F_MpGridClearRectangle) {}
FUNCTION_BUILTIN(F_MpGridAddCell) {}
FUNCTION_BUILTIN(F_MpGridGetCell) {}
FUNCTION_BUILTIN(F_MpGridAddRectangle) {}
FUNCTION_BUILTIN(F_MpGridAddInstances) {}
FUNCTION_BUILTIN(F_MpGridPath) {}
FUNCTION_BUILTIN(F_MpGridDraw) {}
FUNCTION_BUILTIN(F_MpGridToDsGrid) {}
FUNCTION_BUILTIN(F_GameSave) {}
FUNCTION_BUILTIN(F_GameLoad) {}
FUNCTION_BUILTIN(F_GameSaveBuffer) {}
FUNCTION_BUILTIN(F_GameLoadBuffer) {}
FUNCTION_BUILTIN(F_GameChange) {}

// Nothing to set up.
void CoreBuiltins_StaticInit() {}
void CoreBuiltins_StaticRelease() {}
