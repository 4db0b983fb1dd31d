// The motion-planning built-ins of the game family: the linear and
// potential-field steps and paths, which act on the calling instance, and the
// mp_grid_* grids. Game_RegisterFunctions (Function_Game.cpp) registers them
// in the family's order.
#include <cstdint>

#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_GameMotion.h"
#include "Motion/Motion_Grid.h"
#include "Motion/Motion_Planner.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"

// Named apart: the folder's sources are compiled together.
namespace motionplanning {
namespace {

// Self as an instance; a self that is not one (a struct running a method) is
// reported and gives null.
CInstance* SelfInstance(CInstance* self) {
  // A null self takes the error path as well, so callers need a single null test before using the
  // instance.
  if (self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE) return self;
  Function_RequireInstance(Builtin_Object(self));
  return nullptr;
}

// The path argument's record, or null after the run-time error.
CPath* ArgPath(const RValue* args, int32_t i) {
  // The path is looked up by id on each call. Callers return at once on null, which leaves their
  // result unset; a missing instance, by contrast, sets it to 0.
  CPath* path = Path_Get(Arg_GetInt32(args, i));
  if (!path) Runtime_Error("Trying to assign to a non-existing path.");
  return path;
}

// Scripts receive these flags as the reals 1 and 0, not as boolean values.
void SetFlag(RValue* result, bool on) { RValue_SetReal(result, on ? 1.0 : 0.0); }

// mp_linear_step and mp_potential_step (check all), and their _object forms
// (an object, always against all its instances).
template <bool (CInstance::*Step)(float, float, float, int32_t, bool), bool kObject>
void F_PlannerStep(BUILTIN_PARAMS) {
  // The step method is a template argument, so one body serves both the linear and the
  // potential-field step. Each instantiation keeps the common built-in signature.
  BUILTIN_ARGS(4);
  CInstance* instance = SelfInstance(self);
  // The step is a member of the calling instance, so without one nothing moves and the answer is
  // 0.
  if (!instance) return SetFlag(result, false);
  const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1), step = Arg_GetFloat(args, 2);
  // The fourth argument changes meaning with kObject. For arguments 100, 50, 4 and 1 the plain
  // form calls the step with TARGET_ALL and the flag true, while the object form takes 1 as the
  // object to avoid and fixes the flag at true.
  const bool done = kObject ? (instance->*Step)(x, y, step, Arg_GetInt32(args, 3), true)
                            : (instance->*Step)(x, y, step, TARGET_ALL, Arg_GetBool(args, 3));
  SetFlag(result, done);
}

template <bool kObject>
void F_LinearPath(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  // The path is resolved before self, so a call that has neither reports the missing path and ends
  // there.
  CPath* path = ArgPath(args, 0);
  if (!path) return;
  CInstance* instance = SelfInstance(self);
  if (!instance) return SetFlag(result, false);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), step = Arg_GetFloat(args, 3);
  // The object form passes argument 4 as the target with the check-all flag fixed at true; the
  // plain form passes TARGET_ALL and reads the same argument as that flag.
  const bool done = kObject ? instance->MPLinearPath(path, x, y, step, Arg_GetInt32(args, 4), true)
                            : instance->MPLinearPath(path, x, y, step, TARGET_ALL, Arg_GetBool(args, 4));
  SetFlag(result, done);
}

// Follows the linear form, with one more number, the factor, in position 4. That moves the object
// or check-all argument to position 5.
template <bool kObject>
void F_PotentialPath(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  CPath* path = ArgPath(args, 0);
  if (!path) return;
  CInstance* instance = SelfInstance(self);
  if (!instance) return SetFlag(result, false);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), step = Arg_GetFloat(args, 3);
  // Handed on unchanged; any limit on its range is up to MPPotentialPath.
  const float factor = Arg_GetFloat(args, 4);
  const bool done = kObject ? instance->MPPotentialPath(path, x, y, step, factor, Arg_GetInt32(args, 5), true)
                            : instance->MPPotentialPath(path, x, y, step, factor, TARGET_ALL, Arg_GetBool(args, 5));
  SetFlag(result, done);
}

// An operation on a grid id and n more integers.
template <void (*Operation)(int32_t, int32_t, int32_t)>
void F_GridCell(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // These operations return nothing, so result is not written; mp_grid_get_cell needs a function
  // of its own for that reason.
  Operation(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
}

// The grid id comes first, followed by the four integers of the rectangle in the order the script
// gave them; they are neither sorted nor clipped here.
template <void (*Operation)(int32_t, int32_t, int32_t, int32_t, int32_t)>
void F_GridRectangle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  Operation(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3),
            Arg_GetInt32(args, 4));
}

// For operations that need nothing but the grid id, such as destroying, clearing or drawing it.
template <void (*Operation)(int32_t)>
void F_GridOnly(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Operation(Arg_GetInt32(args, 0));
}

}  // namespace
}  // namespace motionplanning


// The functions from here on are plain named ones outside the inner namespaces, so that the
// registration in the other source can refer to them. They add no logic of their own where they
// forward to a template.
void F_MpLinearStep(BUILTIN_PARAMS) {
  motionplanning::F_PlannerStep<&CInstance::MPLinearStep, false>(result, self, other, argc, args);
}
void F_MpLinearStepObject(BUILTIN_PARAMS) {
  motionplanning::F_PlannerStep<&CInstance::MPLinearStep, true>(result, self, other, argc, args);
}
void F_MpLinearPath(BUILTIN_PARAMS) { motionplanning::F_LinearPath<false>(result, self, other, argc, args); }
void F_MpLinearPathObject(BUILTIN_PARAMS) { motionplanning::F_LinearPath<true>(result, self, other, argc, args); }
// Differs from mp_linear_step just in the member function given to the template; arguments and
// result are handled the same way.
void F_MpPotentialStep(BUILTIN_PARAMS) {
  motionplanning::F_PlannerStep<&CInstance::MPPotentialStep, false>(result, self, other, argc, args);
}
void F_MpPotentialStepObject(BUILTIN_PARAMS) {
  motionplanning::F_PlannerStep<&CInstance::MPPotentialStep, true>(result, self, other, argc, args);
}
void F_MpPotentialPath(BUILTIN_PARAMS) { motionplanning::F_PotentialPath<false>(result, self, other, argc, args); }
void F_MpPotentialPathObject(BUILTIN_PARAMS) { motionplanning::F_PotentialPath<true>(result, self, other, argc, args); }

void F_MpPotentialSettings(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  // No instance is passed, so the settings do not belong to the caller. Unlike the steps, this
  // also needs no check that self is an instance.
  MP_PotentialSettings(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetBool(args, 3));
}

void F_MpGridCreate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  // The id of the new grid goes back as a real. It is the number a script gives as the first
  // argument of the other grid built-ins, where Arg_GetInt32 turns it into an integer again.
  RValue_SetReal(result, MPGrid_Create(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                       Arg_GetInt32(args, 3), Arg_GetInt32(args, 4), Arg_GetInt32(args, 5)));
}
void F_MpGridDestroy(BUILTIN_PARAMS) { motionplanning::F_GridOnly<MPGrid_Destroy>(result, self, other, argc, args); }
void F_MpGridClearAll(BUILTIN_PARAMS) { motionplanning::F_GridOnly<MPGrid_ClearAll>(result, self, other, argc, args); }
void F_MpGridClearCell(BUILTIN_PARAMS) { motionplanning::F_GridCell<MPGrid_ClearCell>(result, self, other, argc, args); }
void F_MpGridAddCell(BUILTIN_PARAMS) { motionplanning::F_GridCell<MPGrid_AddCell>(result, self, other, argc, args); }
void F_MpGridClearRectangle(BUILTIN_PARAMS) {
  motionplanning::F_GridRectangle<MPGrid_ClearRectangle>(result, self, other, argc, args);
}
void F_MpGridAddRectangle(BUILTIN_PARAMS) {
  motionplanning::F_GridRectangle<MPGrid_AddRectangle>(result, self, other, argc, args);
}
void F_MpGridGetCell(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // The cell's value is returned as a real, just as MPGrid_GetCell reports it, rather than being
  // reduced to 1 or 0 by SetFlag.
  RValue_SetReal(result, MPGrid_GetCell(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)));
}
void F_MpGridAddInstances(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // Self and other go along here, unlike in the other grid operations, because the second argument
  // selects instances and such a selection can depend on who is calling.
  MPGrid_AddInstance(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetBool(args, 2), self, other);
}
void F_MpGridPath(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  // The path is argument 1, since the grid id comes first. A path that does not exist ends the
  // call before the grid is used.
  CPath* path = motionplanning::ArgPath(args, 1);
  if (!path) return;
  // No instance is needed because the path is planned on the grid alone, so self is not checked as
  // in mp_linear_path. The four coordinates reach the planner as 32-bit integers, not as floats.
  motionplanning::SetFlag(result, MPGrid_Path(Arg_GetInt32(args, 0), path, Arg_GetInt32(args, 2), Arg_GetInt32(args, 3),
                              Arg_GetInt32(args, 4), Arg_GetInt32(args, 5), Arg_GetBool(args, 6)));
}
void F_MpGridDraw(BUILTIN_PARAMS) { motionplanning::F_GridOnly<MPGrid_Draw>(result, self, other, argc, args); }
// Registered with one argument, as the family's table has always had it; it
// reads the second (the ds_grid) all the same.
void F_MpGridToDsGrid(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  MPGrid_ToDsGrid(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}
