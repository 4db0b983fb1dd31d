// The world of the sprite-drawing benchmarks: a device ("null" for the
// engine's own cost, "gl" for a real one) at kBenchViewWidth x
// kBenchViewHeight with the view over all of it, the collector off, one
// object, and a 4-frame sprite of size x size frames on one 4·size x size
// page. Each benchmark places its own instances in `m_instances`; the world
// deletes them when it goes.
#pragma once

#include <cstdint>
#include <vector>

#include "BenchDevice.h"
#include "BenchObjects.h"
#include "Code/Code_GC.h"
#include "GPU/GPU.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Object/Object_Instance.h"
#include "Renderer/Renderer_Matrix.h"
#include "Sprite/Sprite_Class.h"

constexpr int kBenchViewWidth = 1280, kBenchViewHeight = 720;

class BenchSpriteWorld {
 public:
  // `bilinear` false turns texture filtering (the device's default) off for
  // point sampling. False when the device or the page does not start.
  bool StartSprite(const char* device, int16_t size, bool bilinear) {
    if (!BenchDevice_Start(device, kBenchViewWidth, kBenchViewHeight)) return false;
    m_savedGC = g_GCActive;
    g_GCActive = false;
    ObjectChunkFields f;
    f.add("o_plain");
    LoadBenchObjects(&m_image, f);
    std::vector<uint8_t> pixels(size_t(4 * size) * size * 4, 0x80);
    m_page = Texture_CreateFromPixels(4 * size, size, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    if (m_page < 0) return false;
    for (int16_t i = 0; i < 4; ++i) {
      m_entries[i] = TexturePageEntry{int16_t(size * i), 0, size, size, 0, 0, size, size, size, size, int16_t(m_page)};
      m_sprite.m_ppTPE.push_back(&m_entries[i]);
    }
    m_sprite.m_numb = 4;
    m_sprite.m_width = m_sprite.m_height = size;
    m_sprite.m_xOrigin = m_sprite.m_yOrigin = size / 2;
    if (!bilinear) {
      g_RenderStateManager.SetSamplerState(0, eSS_MagFilter, 0);
      g_RenderStateManager.SetSamplerState(0, eSS_MinFilter, 0);
    }
    m_sprite.ComputeCullRadius();
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, kBenchViewWidth, kBenchViewHeight, 0);
    return true;
  }
  // Puts the sprite in slot `index` of the sprite table (cleared when the
  // world goes).
  void PutInSlot(int32_t index) {
    Sprite_SetSlot(index, &m_sprite);
    m_inSlot = true;
  }
  ~BenchSpriteWorld() {
    for (CInstance* i : m_instances) delete i;
    if (m_inSlot) Sprite_ClearSlots();
    m_sprite.m_ppTPE.clear();
    VertexBuilder_Flush();
    if (m_page >= 0) Texture_Free(m_page);
    ObjectLists_Free();
    Object_FreeAll();
    g_GCActive = m_savedGC;
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }

  CSprite m_sprite;
  TexturePageEntry m_entries[4] = {};
  std::vector<CInstance*> m_instances;

 private:
  GameImage m_image;
  int32_t m_page = -1;
  bool m_savedGC = false;
  bool m_inSlot = false;
};
