// The linear and potential-field planners' shared pieces: the potential-field
// settings (process-wide, changed only by mp_potential_settings) and the
// heading from one point to another. The planners themselves are CInstance
// operations (Object/Object_Instance.h, bodies in Motion_Planner.cpp).
#pragma once

// Largest change of heading per step, in degrees; also the turn on the spot.
extern float g_MPPotentialMaxRotation;
// Increment between the headings tried, in degrees.
extern float g_MPPotentialRotationStep;
// How many step lengths ahead must be free as well.
extern float g_MPPotentialAhead;
// Turn on the spot when no heading is free.
extern bool g_MPPotentialOnSpot;

// Stores the settings, each number raised to at least 1.
void MP_PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot);

// Degrees counter-clockwise (y grows downwards) from (x1, y1) to (x2, y2),
// in [0, 360]; 0 for the same point.
float Motion_PointDirection(float x1, float y1, float x2, float y2);
