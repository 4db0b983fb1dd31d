// GPU texture records and the texture slot table. Script texture values as
// texture_set_stage and the texel-size built-ins take them: -1, slot indices
// and live page-entry handles resolve; any other number (a slot index past the
// table, a forged or stale handle, an address) names nothing and is never
// read. A record freed without the table leaves no slot pointing at it.
#include <gtest/gtest.h>

#include <cstdint>

#include "Renderer/Renderer_Stages.h"
#include "graphics/TextureTestSupport.h"

namespace {

using StageScriptValues = TextureTest;

TEST_F(StageScriptValues, OnlySlotsAndLivePageEntriesResolve) {
  const int32_t resident = Page(true, 0, 30, 20);
  const int32_t missing = Page(false, 0, 30, 20);
  manager->m_implicit = 0;  // the missing page is not loaded by asking
  CTexture* page = Texture_Get(resident);
  page->gpuWidth = 32;  // padded: the texel size follows the GPU texture
  page->invGpuWidth = 1.0f / 32;
  static TexturePageEntry onResident{}, onMissing{}, gone{};
  onResident.texture = static_cast<int16_t>(resident);
  onMissing.texture = static_cast<int16_t>(missing);
  gone.texture = static_cast<int16_t>(resident);
  const TextureHandle entry = TextureEntry_Register(&onResident);
  const TextureHandle entryOnMissing = TextureEntry_Register(&onMissing);
  const TextureHandle stale = TextureEntry_Register(&gone);
  TextureEntry_Unregister(&gone);
  D3DTexture* const pageTexture = page->texture;
  ASSERT_NE(pageTexture, nullptr);

  struct Case {
    const char* what;
    int64_t value;
    bool resolved;
    D3DTexture* texture;
    int32_t slot;
    float texelWidth, texelHeight;
  } cases[] = {
      {"no texture", -1, true, nullptr, -1, 1.0f, 1.0f},
      {"other negative", -7, true, nullptr, -1, 1.0f, 1.0f},
      {"resident slot", resident, true, pageTexture, resident, 1.0f / 32, 1.0f / 20},
      {"slot that cannot be loaded", missing, true, nullptr, missing, 1.0f / 30, 1.0f / 20},
      {"live entry", entry, true, pageTexture, resident, 1.0f / 32, 1.0f / 20},
      {"live entry on a page that cannot be loaded", entryOnMissing, false, nullptr, -1, 1.0f, 1.0f},
      {"slot index past the table", g_TextureCount + 3, false, nullptr, -1, 1.0f, 1.0f},
      {"just below the handles", kTextureEntryHandleBase - 1, false, nullptr, -1, 1.0f, 1.0f},
      {"forged handle", entry + 1000, false, nullptr, -1, 1.0f, 1.0f},
      {"handle of an entry gone", stale, false, nullptr, -1, 1.0f, 1.0f},
      {"address of a live entry", static_cast<int64_t>(reinterpret_cast<intptr_t>(&onResident)), false, nullptr, -1,
       1.0f, 1.0f},
      {"largest value", INT64_MAX, false, nullptr, -1, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    D3DTexture* texture = reinterpret_cast<D3DTexture*>(uintptr_t{1});
    int32_t slot = 99;
    EXPECT_EQ(GR_Texture_ResolveScriptValue(c.value, &texture, &slot), c.resolved) << c.what;
    EXPECT_EQ(texture, c.texture) << c.what;
    EXPECT_EQ(slot, c.slot) << c.what;
    EXPECT_FLOAT_EQ(GR_Texture_GetTexelWidth(c.value), c.texelWidth) << c.what;
    EXPECT_FLOAT_EQ(GR_Texture_GetTexelHeight(c.value), c.texelHeight) << c.what;
  }
}

TEST_F(StageScriptValues, ARecordFreedWithoutTheTableLeavesNoSlotPointingAtIt) {
  const int32_t borrower = Page(false);
  const int32_t lender = Texture_Create(4, 4, false, 0, eSurfaceFormat_RGBA8);
  manager->m_implicit = 0;
  static TexturePageEntry entry{};
  entry.texture = static_cast<int16_t>(lender);
  g_EmbeddedImages = {{"fallbacktexture", &entry}};
  Texture_FindFallback();
  ASSERT_NE(Texture_GetForDraw(borrower), nullptr);
  ASSERT_TRUE(Texture_Get(borrower)->borrowed);
  D3DTexture* record = Texture_Get(lender)->texture;
  ASSERT_NE(record, nullptr);

  GR_Texture_Free(record);
  for (const int32_t slot : {lender, borrower}) {
    const CTexture* t = Texture_Get(slot);
    ASSERT_NE(t, nullptr) << slot;
    EXPECT_EQ(t->texture, nullptr) << slot;
    EXPECT_FALSE(t->drawReady) << slot;
  }
  // Nothing is left to draw or to free twice.
  g_EmbeddedImages.clear();
  Texture_FindFallback();
  EXPECT_EQ(Texture_GetForDraw(borrower), nullptr);
  Texture_Free(lender);
}

}  // namespace
