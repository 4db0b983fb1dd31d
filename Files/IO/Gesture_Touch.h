// Touch gestures: the touch points of devices 0 to 9 (touch-screen pointers
// and the mouse's left button) turned into the instances' Gesture events
// (event type 13): tap, double tap, drag start, dragging, drag end, flick,
// pinch start, pinch in, pinch out, pinch end, rotate start, rotating and
// rotate end.
//
// Once per step the mouse pass calls Gesture_ProcessTouches: each touch that
// is down keeps a history of its recent samples (a ring of 64), each touch in
// progress is watched by recognisers (single-finger ones for taps and drags,
// two-finger ones found by comparing every pair of histories), and the events
// they queue are delivered at the end of the pass, first to the instances
// under the touch point, then to every instance whose object has the global
// variant (subtype 64 + kind). Each event carries a ds_map (event_data while
// it runs) that lives until the next pass. Nothing is kept at all while no
// object has a Gesture event. Times are microseconds of the engine clock
// (Clock_GetMicroseconds); positions window pixels; distances inches through
// the display's dots per inch. Main thread only.
#pragma once

#include <cstdint>

// The settings (gesture_* built-ins); times in whole microseconds.
struct GestureSettings {
  int64_t drag_time = 160000;
  float drag_distance = 0.1f;
  float flick_speed = 2.0f;
  int64_t double_tap_time = 100000;
  float double_tap_distance = 0.1f;
  float pinch_distance = 0.1f;
  float pinch_angle_towards = 45.0f;
  float pinch_angle_away = 45.0f;
  float pinch_angle_opposite = 45.0f;
  int64_t rotate_time = 160000;
  float rotate_angle = 5.0f;
  bool tap_count = true;
};
extern GestureSettings g_GestureSettings;

// Event kinds (the instance event's subtype; the global one is 64 + kind).
enum GestureKind : int32_t {
  kGesture_Tap = 0,
  kGesture_DoubleTap = 1,
  kGesture_DragStart = 2,
  kGesture_Dragging = 3,
  kGesture_DragEnd = 4,
  kGesture_Flick = 5,
  kGesture_PinchStart = 6,
  kGesture_PinchIn = 7,
  kGesture_PinchOut = 8,
  kGesture_PinchEnd = 9,
  kGesture_RotateStart = 10,
  kGesture_Rotating = 11,
  kGesture_RotateEnd = 12,
};
constexpr int32_t kGesture_GlobalOffset = 64;

// kind for the instance event, 64 + kind for the global one; -1 above 12.
int32_t Gesture_EventSubtype(int32_t kind, bool global);
// √((dx / dpiX)² + (dy / dpiY)²).
float Gesture_DistanceInches(float dx, float dy);
// Seconds as whole microseconds, truncated toward zero; beyond int64 (and
// infinities) saturated, NaN 0.
int64_t Gesture_SecondsToMicroseconds(double seconds);

// The per-step pass.
void Gesture_ProcessTouches();
// Every recogniser, history and queued event gone, the listener count to be
// taken again (shutdown, a new game).
void Gesture_FreeAll();

// For tests and the debugger: live recognisers and histories.
int32_t Gesture_RecogniserCount();
int32_t Gesture_HistoryCount();

// The gesture built-ins (Function_Gesture.cpp).
void Gesture_RegisterFunctions();
