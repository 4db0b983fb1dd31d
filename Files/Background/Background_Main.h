// Backgrounds (tilesets) as the rooms and the loader reach them.
// Stand-ins (Background_Stubs.cpp) until backgrounds land.
#pragma once

#include <cstdint>

// Backgrounds (tilesets): whether one exists and its image size.
bool Background_Exists(int32_t index);
int32_t Background_GetWidth(int32_t index);
int32_t Background_GetHeight(int32_t index);
void Background_InitTextures();
void Background_ResetAll();
void Background_FreeAll();
