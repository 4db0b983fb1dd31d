// Backgrounds (tilesets) as the rooms and the loader reach them.
#pragma once

#include <cstdint>

// Backgrounds (tilesets): whether one exists and its image size.
bool Background_Exists(int32_t index);
int32_t Background_GetWidth(int32_t index);
int32_t Background_GetHeight(int32_t index);
void Background_InitTextures();
void Background_ResetAll();
void Background_FreeAll();
