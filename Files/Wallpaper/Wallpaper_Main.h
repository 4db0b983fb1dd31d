// The live-wallpaper companion link.
// Stand-ins (Wallpaper_Stubs.cpp) until the live wallpaper lands.
#pragma once

void Wallpaper_StartNetwork();
