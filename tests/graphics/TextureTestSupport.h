// Shared pieces of the texture tests: the renderer on the null device (GPU
// textures get their GPU objects there), a fresh slot table, group table and
// load manager per test, a scratch save area and bundle folder for page
// files, and "RAW " page images.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Texture.h"
#include "support/CaptureConsoles.h"
#include "support/TempSaveArea.h"
#include "support/TestPatience.h"

// A "RAW " page image of w x h rgba8 pixels.
inline std::vector<uint8_t> TextureRawImage(uint32_t w, uint32_t h) {
  std::vector<uint8_t> bytes = {'R', 'A', 'W', ' '};
  for (uint32_t v : {w, h, 0u})
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  bytes.resize(bytes.size() + size_t{w} * h * 4, 0x7f);
  return bytes;
}

class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::Null);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    Texture_ResetTable();
    TextureGroup_FreeAll();
    g_PageTextures.clear();
    EmbeddedImages_Free();
    TextureEntry_ClearRegistry();
    TextureLoadManager_SetSpriteHooks({});
    manager = new TextureLoadManager;
    manager->Init();
    g_pTextureLoadManager = manager;

    area = std::make_unique<TempSaveArea>("corvid-textures");
    ASSERT_FALSE(area->base.empty());
    base = area->base;
  }

  void TearDown() override {
    Texture_FreeAll();
    g_pTextureLoadManager = nullptr;
    delete manager;
    TextureGroup_FreeAll();
    g_PageTextures.clear();
    EmbeddedImages_Free();
    TextureEntry_ClearRegistry();
    TextureLoadManager_SetSpriteHooks({});
    area.reset();
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
  }

  // A page slot with page number `page`: resident (its image in memory) or
  // stored outside the data file.
  int32_t Page(bool resident, int32_t groupFileNumber = 0, uint32_t w = 8, uint32_t h = 4) {
    const std::vector<uint8_t> image = TextureRawImage(w, h);
    const int32_t slot = resident ? Texture_CreateFromPageImage(image.data(), static_cast<uint32_t>(image.size()), false)
                                  : Texture_CreateFromPageImage(nullptr, 0, false);
    CTexture* t = Texture_Get(slot);
    t->pageNumber = static_cast<int32_t>(g_PageTextures.size());
    t->groupFileNumber = groupFileNumber;
    if (!resident) {
      t->width = t->gpuWidth = static_cast<int16_t>(w);
      t->height = t->gpuHeight = static_cast<int16_t>(h);
      t->invGpuWidth = 1.0f / static_cast<float>(w);
      t->invGpuHeight = 1.0f / static_cast<float>(h);
    }
    TexturePageRecord record{};
    record.slot = slot;
    g_PageTextures.push_back(record);
    return slot;
  }

  // A group over slots; returns its index. The name must outlive the test.
  int32_t Group(const char* name, int32_t type, std::vector<int32_t> slots, const char* directory = nullptr) {
    TextureGroup g;
    g.name = name;
    g.directory = directory;
    g.extension = ".tex";
    g.type = type;
    g.loaded = type == kTextureGroupDefault;
    g.textures = std::move(slots);
    g_TextureGroups.push_back(std::move(g));
    TextureGroups_MarkTextures();
    return static_cast<int32_t>(g_TextureGroups.size()) - 1;
  }

  void WriteFile(const std::string& where, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = base + "/" + where + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  bool OwnsTexture(int32_t slot) {
    const CTexture* t = Texture_Get(slot);
    return t && t->texture && !t->borrowed;
  }

  // Runs the manager's frame service until nothing is queued (at most until
  // the test program's deadline: a failing test's end).
  void UpdateUntilIdle() {
    while (!testpatience::Expired()) {
      if (manager->TextureRequestCount() == 0 && manager->GroupRequestCount() == 0 &&
          manager->SpriteRequestCount() == 0)
        return;
      manager->Update();
      ::usleep(1000);
    }
  }

  TextureLoadManager* manager = nullptr;
  std::unique_ptr<TempSaveArea> area;
  std::string base;
  CaptureConsoles consoles;
};
