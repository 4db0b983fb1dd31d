// The legacy joystick pass and the presence of joysticks 1 and 2.
//
// Once per step the update's joystick pass reads joysticks 1 and 2 (ids 0 and
// 1 of the joystick layer, Platform/Joystick) and fires the Mouse events of
// the legacy joystick: 16..19 left, right, up, down and 21..28 buttons 1 to 8
// for joystick 1; 31..34 and 36..43 for joystick 2. It runs only when some
// object has one of those events (worked out on its first call and kept for
// the rest of the game), never when the command line had "-nodirectinput",
// and reads only joysticks marked present in the presence word.
#pragma once

#include <cstdint>
#include <memory>

class IJoystickBackend;

// The presence word: bit 0 joystick 1 present, bit 1 joystick 2 present,
// bit 16 set when the pass is to test presence again.
constexpr uint32_t kJoystickPresence_First = 0x1;
constexpr uint32_t kJoystickPresence_Second = 0x2;
constexpr uint32_t kJoystickPresence_Recheck = 0x10000;
uint32_t Joystick_GetPresence();

// The pass (the update's service Joystick_HandleEvents calls it).
void HandleJoystick();
void Joystick_HandleEvents();
// Tests the presence of both joysticks again, when the pass has found that
// some object listens for joystick events.
void Joystick_Detect();
// Devices changed (the window's device notice): Joystick_Detect.
void Joystick_Refresh();

// The joystick back end the pass reads. Without one installed the first read
// chooses one (Joystick_CreateBackend); tests install a scripted one.
void Joystick_SetBackend(std::unique_ptr<IJoystickBackend> backend);
IJoystickBackend* Joystick_GetBackend();
// Back to the state before the first pass: back end released, presence to be
// tested, the any-joystick-events flag not worked out (shutdown, tests).
void Joystick_Shutdown();
