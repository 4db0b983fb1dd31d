// Stand-ins for the IO calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "IO/IO_Input.h"

// Gamepads and gestures: no state to keep or clear yet.
void Gesture_FreeAll() {}
void Input_StaticInit() {}
void Input_StaticRelease() {}
void Gesture_ProcessTouches() {}
