// The graphics device on the game window: made by GR_D3D_Init, presented by
// End_Frame, released by GR_D3D_Shutdown. Everything that draws reaches the
// device through GR_D3D_GetDevice (null before the first init and after
// shutdown).
#pragma once

#include <cstdint>

class IGPUDevice;
class IWindowBackend;

// Makes the device on the window (the null device on the null window, else
// the first device that starts); width and height of 0 or less take 640 x 480.
// True when a device is there afterwards (also when one already was).
bool GR_D3D_Init(IWindowBackend* window, int width, int height, uint32_t flags);
void GR_D3D_Shutdown();
IGPUDevice* GR_D3D_GetDevice();
// A frame can start only with a device.
bool Start_Frame();
// Ends the frame; with `present` the frame is shown, and the window is shown
// at the first presented frame. False without a device.
bool End_Frame(bool present);
void GR_D3D_SetLinearFiltering(bool on);
bool GR_D3D_GetLinearFiltering();
// Clears colour (0xAARRGGBB) and depth.
void GR_Draw_Clear(uint32_t colour);

// ---------------------------------------------------------------------------
// The render side of window changes (stand-ins in Graphics_API_Stubs.cpp).
void GR_D3D_SetOrthoProjection(float width, float height);

// The render side of a window resize and of a window-mode switch (the window
// itself is sized and switched by the window code).
void GR_D3D_ApplyWindowSize();
void GR_D3D_ChangeWindowMode();
