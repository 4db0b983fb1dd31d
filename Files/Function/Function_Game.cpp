// The game family's registration (one table, in the family's order), and its
// room and game built-ins: room_goto, room_goto_next, room_goto_previous,
// room_restart, room_next, room_previous, game_end, game_restart, sleep and
// scheduler_resolution_set / _get, game_change. The collision, place and geometry
// built-ins are in Function_GameCollision.cpp; the instance built-ins are
// declared in Function_GameInstance.h and Function_GameQuery.h; motion, paths,
// motion planning and saved games in Function_GameMotion.h.
#include "Function/Function_Game.h"

#include "Base/Base_Console.h"
#include "Base/Base_EngineServices.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_GameCollision.h"
#include "Function/Function_GameInstance.h"
#include "Function/Function_GameMotion.h"
#include "Function/Function_GameQuery.h"
#include "Object/Object_Commands.h"
#include "Room/Room_Current.h"
#include "Room/Room_Main.h"
#include "Timing/Timing.h"

namespace {

void F_RoomGoto(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Command_RoomGoto(Arg_GetInt32(args, 0));
}

void F_RoomGotoPrevious(BUILTIN_PARAMS) { Command_RoomGotoPrevious(); }
void F_RoomGotoNext(BUILTIN_PARAMS) { Command_RoomGotoNext(); }
void F_RoomRestart(BUILTIN_PARAMS) { Command_RoomGoto(Run_RoomIndex); }

// The room after (before) the given one in the room order; -1 for a room
// that does not exist or is the last (first) of the order.
void F_RoomPrevious(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t room = Arg_GetInt32(args, 0);
  RValue_SetReal(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}

void F_RoomNext(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t room = Arg_GetInt32(args, 0);
  RValue_SetReal(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}

// With an argument the exit code becomes its whole value.
void F_GameEnd(BUILTIN_PARAMS) {
  if (argc > 0) Run_Services().Runner_SetExitCode(Arg_GetInt32(args, 0));
  if (g_GameEndRunning) return;
  Command_GameEnd();
  g_pOutputConsole->Output("###game_end###%d\n", Run_Services().Runner_GetExitCode());
}

void F_GameRestart(BUILTIN_PARAMS) { Command_GameRestart(); }

// The plain (not precise) sleep: it may wake a little late, and never spins
// pumping messages. Milliseconds; nothing for 0 or less, at most 3 seconds.
void F_Sleep(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int64_t ms = Arg_GetInt64(args, 0);
  if (ms <= 0) return;
  // Capped before scaling, so a huge count cannot overflow.
  const int64_t us = ms < kClockMaxSleepMicroseconds / 1000 ? ms * 1000 : kClockMaxSleepMicroseconds;
  Clock_SleepMicroseconds(us, false);
}

// The scheduler resolution in milliseconds; 0 or less ends the period in
// force, after which the getter gives -1.
void F_SchedulerResolutionSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Run_Services().Timer_SetSchedulerResolution(Arg_GetInt32(args, 0));
}

void F_SchedulerResolutionGet(BUILTIN_PARAMS) {
  RValue_SetReal(result, Run_Services().Timer_GetSchedulerResolution());
}

// game_change (working directory, parameters): the shell starts the other
// game and ends this one.
void F_GameChange(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  Run_Services().Runner_GameChange("", Arg_GetString(args, 1), Arg_GetString(args, 0));
}

}  // namespace

// In the family's registration order: compiled code calls built-ins by index.
static const BuiltinFunctionEntry kGameBuiltins[] = {
    {"move_random", F_MoveRandom, 2},
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"place_snapped", F_PlaceSnapped, 2},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContactSolid, 2},
    {"move_contact_all", F_MoveContactAll, 2},
    {"move_outside_solid", F_MoveOutsideSolid, 2},
    {"move_outside_all", F_MoveOutsideAll, 2},
    {"move_and_collide", F_MoveAndCollide, 5},
    {"move_bounce_solid", F_MoveBounceSolid, 1},
    {"move_bounce_all", F_MoveBounceAll, 1},
    {"move_wrap", F_MoveWrap, 3},
    {"motion_set", F_MotionSet, 2},
    {"motion_add", F_MotionAdd, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
    {"mp_linear_step", F_MpLinearStep, 4},
    {"mp_linear_path", F_MpLinearPath, 5},
    {"mp_linear_step_object", F_MpLinearStepObject, 4},
    {"mp_linear_path_object", F_MpLinearPathObject, 5},
    {"mp_potential_settings", F_MpPotentialSettings, 4},
    {"mp_potential_step", F_MpPotentialStep, 4},
    {"mp_potential_path", F_MpPotentialPath, 6},
    {"mp_potential_step_object", F_MpPotentialStepObject, 4},
    {"mp_potential_path_object", F_MpPotentialPathObject, 6},
    {"mp_grid_create", F_MpGridCreate, 6},
    {"mp_grid_destroy", F_MpGridDestroy, 1},
    {"mp_grid_clear_all", F_MpGridClearAll, 1},
    {"mp_grid_clear_cell", F_MpGridClearCell, 3},
    {"mp_grid_clear_rectangle", F_MpGridClearRectangle, 5},
    {"mp_grid_add_cell", F_MpGridAddCell, 3},
    {"mp_grid_get_cell", F_MpGridGetCell, 3},
    {"mp_grid_add_rectangle", F_MpGridAddRectangle, 5},
    {"mp_grid_add_instances", F_MpGridAddInstances, 3},
    {"mp_grid_path", F_MpGridPath, 7},
    {"mp_grid_draw", F_MpGridDraw, 1},
    {"mp_grid_to_ds_grid", F_MpGridToDsGrid, 1},
    {"collision_point", F_CollisionPoint, 5},
    {"collision_point_list", F_CollisionPointList, 7},
    {"collision_rectangle", F_CollisionRectangle, 7},
    {"collision_rectangle_list", F_CollisionRectangleList, 9},
    {"collision_circle", F_CollisionCircle, 6},
    {"collision_circle_list", F_CollisionCircleList, 8},
    {"collision_ellipse", F_CollisionEllipse, 7},
    {"collision_ellipse_list", F_CollisionEllipseList, 9},
    {"collision_line", F_CollisionLine, 7},
    {"collision_line_list", F_CollisionLineList, 9},
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 4},
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", F_InstanceCreateLayer, 4},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
    {"instance_id_get", F_InstanceIdGet, 1},
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
    {"game_change", F_GameChange, 2},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
    {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};

void Game_RegisterFunctions() {
  Function_AddTable(kGameBuiltins);
}
