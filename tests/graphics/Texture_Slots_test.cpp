// The texture slot table: reuse, sizes, handles, the fallback a missing page
// borrows and what freeing a lender does to its borrowers.
#include <gtest/gtest.h>

#include "graphics/TextureTestSupport.h"

namespace {

using TextureSlots = TextureTest;

TEST_F(TextureSlots, FreedRunTimeSlotsAreReusedAndPageSlotsStay) {
  const int32_t a = Texture_Create(4, 4, false, 0, eSurfaceFormat_RGBA8);
  const int32_t b = Texture_Create(4, 4, false, 0, eSurfaceFormat_RGBA8);
  const int32_t page = Page(true);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  Texture_Free(a);
  EXPECT_EQ(Texture_Get(a), nullptr);
  // The lowest free slot comes back, zeroed.
  const int32_t c = Texture_Create(2, 2, false, 0, eSurfaceFormat_RGBA8);
  EXPECT_EQ(c, a);
  EXPECT_EQ(Texture_Get(c)->width, 2);
  EXPECT_EQ(Texture_Get(c)->pageNumber, -1);
  // Nothing free: a new slot at the end.
  EXPECT_EQ(Texture_Create(2, 2, false, 0, eSurfaceFormat_RGBA8), page + 1);
  // A page slot loses its GPU texture but keeps its place and page number.
  Texture_Free(page);
  ASSERT_NE(Texture_Get(page), nullptr);
  EXPECT_EQ(Texture_Get(page)->texture, nullptr);
  EXPECT_EQ(Texture_Get(page)->pageNumber, 0);
  EXPECT_NE(Texture_Create(2, 2, false, 0, eSurfaceFormat_RGBA8), page);
}

TEST_F(TextureSlots, CreationRefusesWhatCannotBeMade) {
  const std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Texture_Create(0, 4, false, 0, eSurfaceFormat_RGBA8), -1);
  EXPECT_EQ(Texture_Create(4, kTextureAbsoluteMaxSize + 1, false, 0, eSurfaceFormat_RGBA8), -1);
  EXPECT_EQ(Texture_CreateFromImage(junk.data(), static_cast<uint32_t>(junk.size())), -1);
  EXPECT_EQ(Texture_CreateFromImage(nullptr, 4), -1);
  EXPECT_EQ(Texture_CreateFromPixels(-1, 4, junk.data(), 8, eSurfaceFormat_RGBA8), -1);
  EXPECT_EQ(Texture_CreateFromAlpha(2, 2, nullptr), -1);
  EXPECT_EQ(g_TextureCount, 0) << "a refused creation takes no slot";
  // A page image of no known format still gets its slot, without a texture.
  const int32_t page = Texture_CreateFromPageImage(junk.data(), static_cast<uint32_t>(junk.size()), false);
  ASSERT_NE(Texture_Get(page), nullptr);
  EXPECT_EQ(Texture_Get(page)->texture, nullptr);
}

TEST_F(TextureSlots, AnImageGivenByTheCallerStaysTheCallers) {
  std::vector<uint8_t> image = TextureRawImage(16, 8);
  const int32_t slot = Texture_CreateFromImage(image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_GE(slot, 0);
  EXPECT_EQ(Texture_Get(slot)->width, 16);
  EXPECT_EQ(Texture_Get(slot)->height, 8);
  EXPECT_NE(Texture_Get(slot)->texture->image, image.data());
  Texture_Free(slot);  // frees the record's own copy; `image` is still ours
  image[0] = 'X';
}

TEST_F(TextureSlots, UVSizes) {
  const int32_t resident = Page(true, 0, 30, 20);
  const int32_t missing = Page(false, 0, 30, 20);
  // A GPU texture larger than the image (clamped or padded): the image covers part of it.
  CTexture* t = Texture_Get(resident);
  t->gpuWidth = 32;
  t->invGpuWidth = 1.0f / 32;
  manager->m_implicit = 0;  // the missing page is not loaded by asking
  const TextureHandle entry = [&] {
    static TexturePageEntry e{};
    e.texture = static_cast<int16_t>(resident);
    return TextureEntry_Register(&e);
  }();
  struct Case {
    const char* what;
    TextureHandle handle;
    float width, height;
  } cases[] = {
      {"no texture", kNoTexture, 1.0f, 1.0f},
      {"resident slot", resident, 30.0f / 32.0f, 1.0f},
      {"page entry handle", entry, 30.0f / 32.0f, 1.0f},
      {"slot not loaded", missing, 1.0f, 1.0f},
      {"slot index past the table", g_TextureCount + 5, 1.0f, 1.0f},
      {"forged entry handle", entry + 1000, 1.0f, 1.0f},
      {"negative", -7, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(Texture_GetUVWidth(c.handle), c.width) << c.what;
    EXPECT_FLOAT_EQ(Texture_GetUVHeight(c.handle), c.height) << c.what;
  }
}

TEST_F(TextureSlots, ForgedHandlesNameNoTexture) {
  const int32_t slot = Page(true);
  TexturePageEntry entries[3] = {};
  for (TexturePageEntry& e : entries) e.texture = static_cast<int16_t>(slot);
  const TextureHandle h0 = TextureEntry_Register(&entries[0]);
  const TextureHandle h1 = TextureEntry_Register(&entries[1]);
  const TextureHandle h2 = TextureEntry_Register(&entries[2]);
  EXPECT_EQ(TextureEntry_Register(&entries[0]), h0) << "registering again gives the same handle";
  EXPECT_GE(h0, kTextureEntryHandleBase);
  EXPECT_EQ(TextureEntry_FromHandle(h1), &entries[1]);
  EXPECT_EQ(Texture_SlotOfHandle(h2), slot);

  // Values a script could forge, among them the addresses of live entries.
  const TextureHandle forged[] = {
      -2, 16384, g_TextureCount, kTextureEntryHandleBase - 1, h2 + 1, INT64_MAX, INT64_MIN,
      static_cast<TextureHandle>(reinterpret_cast<intptr_t>(&entries[0])),
  };
  for (TextureHandle h : forged) {
    EXPECT_EQ(TextureEntry_FromHandle(h), nullptr) << h;
    EXPECT_EQ(Texture_SlotOfHandle(h), -1) << h;
    EXPECT_FLOAT_EQ(Texture_GetUVWidth(h), 1.0f) << h;
  }

  // A record that goes unregisters its entries: their handles die with it.
  TextureEntry_Unregister(&entries[0]);
  EXPECT_EQ(TextureEntry_FromHandle(h0), nullptr);
  TextureEntry_UnregisterRange(&entries[1], &entries[3]);
  EXPECT_EQ(TextureEntry_FromHandle(h1), nullptr);
  EXPECT_EQ(TextureEntry_FromHandle(h2), nullptr);
  EXPECT_EQ(TextureEntry_RegisteredCount(), 0);
  // Handles are not reused: the entry registered again gets a new one.
  EXPECT_NE(TextureEntry_Register(&entries[0]), h0);
  EXPECT_EQ(TextureEntry_HandleOf(&entries[1]), kNoTexture);
}

// The fallback a missing page borrows, in the order of the lenders.
int32_t s_fallbackSpriteSlot = -1;
bool s_fallbackSpriteExists = false;
bool FallbackSpriteExists(int32_t) { return s_fallbackSpriteExists; }
int32_t FallbackSpriteTexture(int32_t) { return s_fallbackSpriteSlot; }

TEST_F(TextureSlots, AMissingPageBorrowsTheFallbackSpriteThenTheFallbackImage) {
  const int32_t missing = Page(false);
  const int32_t spriteSlot = Page(true, 0, 4, 4);
  const int32_t imageSlot = Page(true, 0, 2, 2);
  manager->m_implicit = 0;  // explicit mode: drawing the missing page loads nothing
  TextureLoadSpriteHooks hooks;
  hooks.exists = FallbackSpriteExists;
  hooks.firstFrameTexture = FallbackSpriteTexture;
  TextureLoadManager_SetSpriteHooks(hooks);
  static TexturePageEntry imageEntry{};
  imageEntry.texture = static_cast<int16_t>(imageSlot);
  g_EmbeddedImages = {{"other", &imageEntry}, {"my_fallbacktexture_1", &imageEntry}};

  struct Case {
    const char* what;
    int32_t fallbackSprite;
    bool spriteExists;
    int32_t spriteTexture;
    bool image;
    int32_t lender;  // -1: nothing is drawn
  } cases[] = {
      {"sprite first", 3, true, spriteSlot, true, spriteSlot},
      {"no fallback sprite", -1, true, spriteSlot, true, imageSlot},
      {"fallback sprite gone", 3, false, spriteSlot, true, imageSlot},
      {"sprite frame not resident", 3, true, missing, true, imageSlot},
      {"sprite frame texture invalid", 3, true, 999, true, imageSlot},
      {"image only", -1, false, -1, true, imageSlot},
      {"nothing to lend", -1, false, -1, false, -1},
  };
  for (const Case& c : cases) {
    Texture_Free(missing);  // back to not resident, no borrowed texture
    manager->m_fallbackSprite = c.fallbackSprite;
    s_fallbackSpriteExists = c.spriteExists;
    s_fallbackSpriteSlot = c.spriteTexture;
    if (c.image) Texture_FindFallback();
    else EmbeddedImages_Free();
    CTexture* drawn = Texture_GetForDraw(missing);
    if (c.lender < 0) {
      EXPECT_EQ(drawn, nullptr) << c.what;
      continue;
    }
    ASSERT_EQ(drawn, Texture_Get(missing)) << c.what;
    EXPECT_EQ(drawn->texture, Texture_Get(c.lender)->texture) << c.what;
    EXPECT_TRUE(drawn->borrowed) << c.what;
    // The page keeps its own sizes: the fallback is stretched over it.
    EXPECT_EQ(drawn->width, 8) << c.what;
    EXPECT_EQ(Texture_GetNativeTexture(missing), nullptr) << c.what << ": a lent texture is not the page's own";
  }
  g_EmbeddedImages = {{"other", &imageEntry}, {"my_fallbacktexture_1", &imageEntry}};
  EXPECT_EQ(Texture_FindEmbedded("fallbacktexture", false), nullptr) << "exact names only";
  EXPECT_EQ(Texture_FindEmbedded("fallbacktexture", true), &g_EmbeddedImages[1]);
  EXPECT_EQ(Texture_FindEmbedded("my_fallbacktexture_1", false), &g_EmbeddedImages[1]);
  EXPECT_EQ(Texture_FindEmbedded(nullptr, true), nullptr);
}

TEST_F(TextureSlots, FreeingALenderClearsItsBorrowers) {
  const int32_t a = Page(false);
  const int32_t b = Page(false);
  const int32_t lender = Texture_Create(4, 4, false, 0, eSurfaceFormat_RGBA8);
  manager->m_implicit = 0;
  static TexturePageEntry entry{};
  entry.texture = static_cast<int16_t>(lender);
  g_EmbeddedImages = {{"fallbacktexture", &entry}};
  Texture_FindFallback();
  ASSERT_NE(Texture_GetForDraw(a), nullptr);
  ASSERT_NE(Texture_GetForDraw(b), nullptr);
  ASSERT_TRUE(Texture_Get(a)->borrowed);

  // Freeing a borrower leaves the lender's texture alone.
  Texture_Free(a);
  EXPECT_EQ(Texture_Get(a)->texture, nullptr);
  ASSERT_TRUE(OwnsTexture(lender));

  // Freeing the lender (a deleted sprite frame, a flushed page) clears every
  // slot that still holds its texture: none keeps a freed record.
  Texture_Free(lender);
  EXPECT_EQ(Texture_Get(b)->texture, nullptr);
  EXPECT_FALSE(Texture_Get(b)->borrowed);
  EXPECT_EQ(Texture_GetForDraw(b), nullptr) << "the lender's slot is free now";

  // A new fallback is lent again once there is one.
  const int32_t again = Texture_Create(4, 4, false, 0, eSurfaceFormat_RGBA8);
  entry.texture = static_cast<int16_t>(again);
  ASSERT_NE(Texture_GetForDraw(b), nullptr);
  EXPECT_EQ(Texture_Get(b)->texture, Texture_Get(again)->texture);
}

TEST_F(TextureSlots, ExplicitModeLoadsOnlyEngineInternalGroupsOnDemand) {
  const int32_t user = Page(false);
  const int32_t internal = Page(false);
  const int32_t ungrouped = Page(false);
  Group("level_art", kTextureGroupDynamic, {user});
  Group("__TG__fonts", kTextureGroupDynamic, {internal});
  ASSERT_TRUE(Texture_Get(internal)->internalGroup);
  ASSERT_FALSE(Texture_Get(user)->internalGroup);

  struct Case {
    bool implicit;
    int32_t slot;
    int32_t groupRequests, textureRequests;  // made by one draw
  } cases[] = {
      {false, user, 0, 0},
      {false, ungrouped, 0, 0},
      {false, internal, 1, 1},  // a group request queues its pages' requests
      {true, user, 1, 1},
      {true, ungrouped, 0, 1},
  };
  for (const Case& c : cases) {
    TextureLoadManager fresh;
    fresh.Init();
    fresh.m_implicit = c.implicit ? 1 : 0;
    g_pTextureLoadManager = &fresh;
    EXPECT_EQ(Texture_GetForDraw(c.slot), nullptr);
    // A second draw finds the running request and makes no other.
    EXPECT_EQ(Texture_GetForDraw(c.slot), nullptr);
    EXPECT_EQ(fresh.GroupRequestCount(), c.groupRequests) << c.slot << " implicit " << c.implicit;
    EXPECT_EQ(fresh.TextureRequestCount(), c.textureRequests) << c.slot << " implicit " << c.implicit;
    g_pTextureLoadManager = manager;
  }
}

TEST_F(TextureSlots, ResidentPagesAreFetchedWithoutRequests) {
  const int32_t page = Page(true);
  const int32_t grouped = Page(true);
  Group("default", kTextureGroupDefault, {grouped});
  EXPECT_EQ(Texture_GetForDraw(page), Texture_Get(page));
  EXPECT_EQ(Texture_GetForDraw(grouped), Texture_Get(grouped));
  EXPECT_EQ(Texture_GetForDraw(-1), nullptr);
  EXPECT_EQ(Texture_GetForDraw(g_TextureCount), nullptr);
  EXPECT_EQ(manager->TextureRequestCount() + manager->GroupRequestCount(), 0);
}

}  // namespace
