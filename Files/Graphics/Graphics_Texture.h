// Textures: texture slots from image bytes, texture groups and their loading.
// Texture slots are numbered here (Graphics_Texture.cpp); the rest stands in
// (Graphics_Stubs.cpp) until the texture manager lands.
#pragma once

#include <cstdint>

// Makes a texture from image bytes; 0 when the bytes cannot be decoded.
uint32_t GR_Texture_CreateFromImage(const void* bytes, int size, int* width, int* height);
void GR_Texture_Free(uint32_t texture);
void Texture_FindFallback();

// A texture slot from image bytes (null: a 1 x 1 placeholder loaded later).
int32_t Texture_CreateSlot(const uint8_t* bytes, uint32_t length, uint32_t flag);
void TextureGroup_Setup();
void TextureGroup_FreeAll();
void TextureLoadManager_Start();
void TextureLoadManager_Update();
