// The game family's registration, and its room and game built-ins:
// room_goto, room_goto_next, room_goto_previous, room_restart, room_next,
// room_previous, game_end and game_restart. The collision, place and geometry
// built-ins are in Function_GameCollision.cpp.
#include "Function/Function_Game.h"

#include "Base/Base_Console.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Function/Function_Builtin.h"
#include "Function/Function_GameCollision.h"
#include "Object/Object_Commands.h"
#include "Room/Room_Main.h"
#include "Run/Run_GameState.h"
#include "Run/Run_Main.h"

namespace {

FUNCTION_BUILTIN(F_RoomGoto) {
  BUILTIN_ARGS(1);
  Command_RoomGoto(Arg_GetInt32(args, 0));
}

FUNCTION_BUILTIN(F_RoomGotoPrevious) { Command_RoomGotoPrevious(); }
FUNCTION_BUILTIN(F_RoomGotoNext) { Command_RoomGotoNext(); }
FUNCTION_BUILTIN(F_RoomRestart) { Command_RoomGoto(Run_RoomIndex); }

// The room after (before) the given one in the room order; -1 for a room
// that does not exist or is the last (first) of the order.
FUNCTION_BUILTIN(F_RoomPrevious) {
  BUILTIN_ARGS(1);
  const int32_t room = Arg_GetInt32(args, 0);
  RValue_SetReal(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}

FUNCTION_BUILTIN(F_RoomNext) {
  BUILTIN_ARGS(1);
  const int32_t room = Arg_GetInt32(args, 0);
  RValue_SetReal(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}

// With an argument the exit code becomes its whole value.
FUNCTION_BUILTIN(F_GameEnd) {
  if (argc > 0) g_Runner.exitCode = Arg_GetInt32(args, 0);
  if (g_GameEndRunning) return;
  Command_GameEnd();
  g_pOutputConsole->Output("###game_end###%d\n", g_Runner.exitCode);
}

FUNCTION_BUILTIN(F_GameRestart) { Command_GameRestart(); }

}  // namespace

// In the family's registration order: compiled code calls built-ins by index.
static const BuiltinFunctionEntry kGameBuiltins[] = {
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"place_snapped", F_PlaceSnapped, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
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
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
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
