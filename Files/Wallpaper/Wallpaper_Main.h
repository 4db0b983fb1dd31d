// The live-wallpaper companion link.
// Stand-ins (Wallpaper_Stubs.cpp) until the live wallpaper lands.
#pragma once

void Wallpaper_StartNetwork();

// Registers the live-wallpaper built-in variables (wallpaper_config ...).
void Wallpaper_RegisterVariables();
