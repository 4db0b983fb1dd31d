// Display mode, window size, render size and viewport.
//
// Turns the window code's requests (Graphics_WindowMessages.h: the window record,
// its pending size and resize count-down) into a back buffer of the right
// size: switches between windowed, exclusive full screen and borderless full
// screen, resizes and places the window, resizes the swap chain and
// re-creates the screen target, and keeps three rectangles consistent: the
// back-buffer size (g_BackBufferSize), the render size (the part of the
// screen target the room is drawn into) and the viewport. It also answers the
// display and cursor queries of the display built-ins.
//
// Main thread only.
#pragma once

#include <cstdint>

struct GRRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
// The viewport the engine last set, and the one last given to the device.
extern GRRect g_Viewport;
extern GRRect g_DeviceViewport;

// Sizes shared with the window code (-1 = none).
struct GRWindowSizes {
  int32_t pendingWidth = -1, pendingHeight = -1;  // windowed client size asked for
  int32_t restoreWidth = -1, restoreHeight = -1;  // to restore when full screen ends
  int32_t lastWindowedWidth = -1, lastWindowedHeight = -1;
  bool keepPosition = false;  // keep the window's top-left corner instead of centring it
  bool inFullScreen = false;  // the window code's in-full-screen flag
  bool swapChainResizing = false;  // set while the back buffer is resized
};
GRWindowSizes& GR_D3D_GetWindowSizes();

// Frees every surface, applies the display mode, clears colour, depth and
// stencil and re-applies every render state. Returns true.
bool GR_D3D_ChangeWindowMode();
// The display-mode change itself.
void GR_D3D_ApplyDisplayMode();
// Each main-loop pass while the resize count-down is above 1: sizes the
// window to the pending size and the render size with it.
void GR_D3D_ApplyWindowSize();
void GR_D3D_SetRenderSize(int32_t width, int32_t height);
void GR_D3D_GetRenderSize(int32_t* width, int32_t* height);
// Sets the render size without comparing it with the current one (start-up).
void GR_D3D_ResetRenderSize(int32_t width, int32_t height);
void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void GR_D3D_SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void GR_D3D_SetScissor(int32_t x, int32_t y, int32_t width, int32_t height);

// The size of the monitor the window is on (the primary display's without a
// window, 1024 x 768 without any display information; tests give the null
// window its displays).
void GR_Display_GetMonitorSize(int32_t* width, int32_t* height);
int32_t GR_Display_GetWidth();
int32_t GR_Display_GetHeight();
// Stored by the swap chain's creation and by the switch to full screen.
void GR_Display_SetSize(int32_t width, int32_t height);
// Start-up: the display size the display queries answer is the desktop's
// until a swap chain or full screen replaces it.
void Display_Reset();
int32_t GR_Display_GetMouseX();
int32_t GR_Display_GetMouseY();
// Moves the cursor to a screen position while the window has focus.
void GR_Display_SetMouse(int32_t x, int32_t y);
int32_t GR_Window_GetWidth();
int32_t GR_Window_GetHeight();
