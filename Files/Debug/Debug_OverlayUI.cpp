// The debug overlay's UI: until its library context exists the overlay has
// no windows; the frame calls keep only the scopes, the rate and the
// screen-space pass.
#include "Debug/Debug_Overlay.h"

void DebugOverlay_UIFrame() {}
bool DebugOverlay_WantsKeyboard() { return false; }
bool DebugOverlay_WantsMouse() { return false; }
void DebugOverlay_OnChar(uint32_t) {}
