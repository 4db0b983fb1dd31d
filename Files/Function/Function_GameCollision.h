// The collision, place and geometry built-ins of the game family: the
// collision_* shape queries and their _list forms, place_free, place_empty,
// place_meeting, place_snapped, position_empty, position_meeting, the point_in_*
// and rectangle_in_* tests and distance_to_point / distance_to_object.
// Game_RegisterFunctions (Function_Game.cpp) registers them among the rest of
// the family, in the family's order.
#pragma once

#include "Function/Function_Builtin.h"

FUNCTION_BUILTIN(F_CollisionPoint);
FUNCTION_BUILTIN(F_CollisionPointList);
FUNCTION_BUILTIN(F_CollisionRectangle);
FUNCTION_BUILTIN(F_CollisionRectangleList);
FUNCTION_BUILTIN(F_CollisionCircle);
FUNCTION_BUILTIN(F_CollisionCircleList);
FUNCTION_BUILTIN(F_CollisionEllipse);
FUNCTION_BUILTIN(F_CollisionEllipseList);
FUNCTION_BUILTIN(F_CollisionLine);
FUNCTION_BUILTIN(F_CollisionLineList);

FUNCTION_BUILTIN(F_PlaceFree);
// A third argument, when passed, names what to test against (else all
// instances).
FUNCTION_BUILTIN(F_PlaceEmpty);
FUNCTION_BUILTIN(F_PlaceMeeting);
FUNCTION_BUILTIN(F_PlaceSnapped);
FUNCTION_BUILTIN(F_PositionEmpty);
FUNCTION_BUILTIN(F_PositionMeeting);

FUNCTION_BUILTIN(F_PointInRectangle);
FUNCTION_BUILTIN(F_PointInCircle);
FUNCTION_BUILTIN(F_PointInTriangle);
FUNCTION_BUILTIN(F_RectangleInRectangle);
FUNCTION_BUILTIN(F_RectangleInCircle);
FUNCTION_BUILTIN(F_RectangleInTriangle);
// A self that is not an instance has no box: "current self is not an
// instance" and the distance 1000000.
FUNCTION_BUILTIN(F_DistanceToPoint);
FUNCTION_BUILTIN(F_DistanceToObject);
