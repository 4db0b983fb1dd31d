// The collision, place and geometry built-ins of the game family: the
// collision_* shape queries and their _list forms, place_free, place_empty,
// place_meeting, place_snapped, position_empty, position_meeting, the point_in_*
// and rectangle_in_* tests and distance_to_point / distance_to_object.
// Game_RegisterFunctions (Function_Game.cpp) registers them among the rest of
// the family, in the family's order.
#pragma once

#include "Code/Code_Builtin.h"

void F_CollisionPoint(BUILTIN_PARAMS);
void F_CollisionPointList(BUILTIN_PARAMS);
void F_CollisionRectangle(BUILTIN_PARAMS);
void F_CollisionRectangleList(BUILTIN_PARAMS);
void F_CollisionCircle(BUILTIN_PARAMS);
void F_CollisionCircleList(BUILTIN_PARAMS);
void F_CollisionEllipse(BUILTIN_PARAMS);
void F_CollisionEllipseList(BUILTIN_PARAMS);
void F_CollisionLine(BUILTIN_PARAMS);
void F_CollisionLineList(BUILTIN_PARAMS);

void F_PlaceFree(BUILTIN_PARAMS);
// A third argument, when passed, names what to test against (else all
// instances).
void F_PlaceEmpty(BUILTIN_PARAMS);
void F_PlaceMeeting(BUILTIN_PARAMS);
void F_PlaceSnapped(BUILTIN_PARAMS);
void F_PositionEmpty(BUILTIN_PARAMS);
void F_PositionMeeting(BUILTIN_PARAMS);

void F_PointInRectangle(BUILTIN_PARAMS);
void F_PointInCircle(BUILTIN_PARAMS);
void F_PointInTriangle(BUILTIN_PARAMS);
void F_RectangleInRectangle(BUILTIN_PARAMS);
void F_RectangleInCircle(BUILTIN_PARAMS);
void F_RectangleInTriangle(BUILTIN_PARAMS);
// A self that is not an instance has no box: "current self is not an
// instance" and the distance 1000000.
void F_DistanceToPoint(BUILTIN_PARAMS);
void F_DistanceToObject(BUILTIN_PARAMS);
