// The box sprite of the collision and instance benchmarks: a 16 x 16 frame
// whose bounding box fills it, in slot 0 of the sprite table, and objects
// that show it.
#pragma once

#include <string>

#include "BenchObjects.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"

// Makes `sprite` the box and puts it in slot 0.
inline void SetBenchBoxSprite(CSprite* sprite) {
  sprite->m_width = sprite->m_height = 16;
  sprite->m_bboxRight = sprite->m_bboxBottom = 15;
  Sprite_SetSlot(0, sprite);
}

// The box in slot 0 and `count` objects "o_<i>" showing it, each finished by
// `shape(object, i)`, loaded into `image`.
template <class Shape>
void LoadBenchBoxObjects(GameImage* image, CSprite* sprite, int count, Shape shape) {
  SetBenchBoxSprite(sprite);
  ObjectChunkFields f;
  for (int i = 0; i < count; ++i) {
    ObjectEntryFields& o = f.add("o_" + std::to_string(i));
    o.sprite = 0;
    shape(o, i);
  }
  LoadBenchObjects(image, f);
}

// No room current; the objects, their lists and the sprite slots freed.
inline void FreeBenchObjects() {
  Run_Room = nullptr;
  ObjectLists_Free();
  Object_FreeAll();
  Sprite_ClearSlots();
}
