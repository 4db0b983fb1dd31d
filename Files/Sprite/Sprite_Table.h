// The sprite table's slot operations for the sprite files that add, place
// and delete sprites (Sprite_Runtime.cpp, tests). Lookups are in
// Sprite_Class.h.
#pragma once

#include <cstdint>

class CSprite;

// Appends a slot holding `sprite` (owned by the table; may be null) named
// with a copy of `name`; sets the sprite's index and name. The name is not
// entered in the name map. Returns the new index.
int32_t SpriteTable_Append(CSprite* sprite, const char* name);
// Drops the last slot again (a failed add): its sprite is deleted, its name
// freed and taken out of the name map when entered there.
void SpriteTable_DropLast();
// Enters the slot's name in the name map (replacing an entry of that name).
void SpriteTable_EnterName(int32_t index);
// Puts `sprite` (owned) into an existing slot, deleting what was there;
// sets the sprite's index and name.
void SpriteTable_Place(int32_t index, CSprite* sprite);
// Frees and deletes the slot's sprite, empties the slot, takes its name out
// of the name map (when the entry names this slot) and frees it. False for
// an index outside the table or an empty slot.
bool SpriteTable_Remove(int32_t index);
