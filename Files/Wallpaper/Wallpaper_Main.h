// The live-wallpaper companion link.
#pragma once

void Wallpaper_StartNetwork();
