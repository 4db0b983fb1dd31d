// Frame editing on the recording device (which keeps texture pixels, so
// frames read back as they were uploaded): reading a frame back from its page,
// frames added from images, merging, alpha taken from another sprite, and the
// copies behind sprite_assign and sprite_duplicate, with their refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Draw/Draw_Bitmap.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_Texture.h"
#include "Image/Image_PNGWriter.h"
#include "MemoryManager/MemoryManager.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Runtime.h"
#include "Sprite/Sprite_Table.h"
#include "functions/BuiltinFixture.h"
#include "renderer/DeviceFixture.h"
#include "renderer/RecordedFrame.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace spriteedit_test {

constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// A w x h picture; pixel (x, y) is `fill(x, y)`.
struct Picture {
  int32_t width, height;
  std::vector<uint32_t> pixels;
  template <class Fill>
  Picture(int32_t w, int32_t h, Fill fill) : width(w), height(h) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) pixels.push_back(fill(x, y));
  }
  Picture(int32_t w, int32_t h, uint32_t colour) : Picture(w, h, [colour](int32_t, int32_t) { return colour; }) {}
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Every pixel a different opaque value, so a misplaced pixel shows.
Picture Numbered(int32_t w, int32_t h, uint32_t base = 0) {
  return Picture(w, h, [base](int32_t x, int32_t y) {
    return Rgba(static_cast<uint32_t>(x), static_cast<uint32_t>(y), base, 255);
  });
}

// The picture as the 32-bit image the surfaces' read-back gives.
std::unique_ptr<IBitmap> ImageOf(const Picture& p) {
  BitmapLoader loader;
  if (!loader.Load(p.pixels.data(), p.width, p.height)) return nullptr;
  return std::unique_ptr<IBitmap>(loader.CreateBitmap(0));
}

std::vector<uint32_t> BitmapPixels(const CBitmap32* b) {
  if (!b || !b->IsValid()) return {};
  return std::vector<uint32_t>(b->GetPixels(), b->GetPixels() + size_t(b->GetWidth()) * size_t(b->GetHeight()));
}

// A texture slot's whole image as the device holds it.
std::vector<uint32_t> SlotPixels(int32_t slot) {
  const CTexture* t = Texture_Get(slot);
  if (!t || !t->texture) return {};
  const int32_t w = t->texture->width, h = t->texture->height;
  auto* block = static_cast<uint32_t*>(GR_Texture_ReadPixels(slot, 0, 0, w, h));
  if (!block) return {};
  std::vector<uint32_t> out(block, block + size_t(w) * size_t(h));
  MemoryManager_Free(block);
  return out;
}

// The frame as drawn, read back into a bitmap.
std::vector<uint32_t> FramePixels(const CSprite& s, int32_t frame) {
  std::unique_ptr<CBitmap32> b(s.GenerateBitmapDataForFrame(frame));
  return BitmapPixels(b.get());
}

SpritePageEntryValues Entry(const CSprite& s, int32_t frame) { return SpritePageEntry_Read(s.GetFramePageEntry(frame)); }

class SpriteEdit : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    StartSurfaces();
  }
  void TearDown() override {
    Sprite_ResetTable();
    for (int32_t slot : m_slots) Texture_Free(slot);
    StopSurfaces();
    RecordedFrame::TearDown();
  }

 public:
  // Surfaces, their target stack and the cameras it saves; an empty table.
  static void StartSurfaces() {
    g_CameraManager.StaticInit();
    GR_InitDefaultViewCamera();
    GR_ResetCameraCache();
    Surface_FreeAll();
    Surface_ResetTargets();
    Sprite_ResetTable();
  }
  static void StopSurfaces() {
    Sprite_ResetTable();
    Surface_ResetTargets();
    Surface_FreeAll();
    g_CameraManager.StaticRelease();
  }

 protected:

  // A sprite with a bitmap per frame, as sprite_create_from_surface and
  // sprite_add_from_surface make it.
  static void BitmapSprite(CSprite* s, const std::vector<Picture>& frames, int32_t xOrigin = 0, int32_t yOrigin = 0) {
    s->ResetToNew();
    ASSERT_TRUE(s->CreateFromBitmap(ImageOf(frames[0]).get(), SPRITE_COLLISION_PRECISE, false, false, false, xOrigin,
                                    yOrigin, true));
    for (size_t i = 1; i < frames.size(); ++i)
      ASSERT_TRUE(s->AddFrameFromBitmap(ImageOf(frames[i]).get(), false, false, true));
  }

  // A sprite without bitmaps, as sprite_add_ext leaves it: one texture for
  // the whole strip and an entry per frame trimmed to its visible pixels.
  static void StripSprite(CSprite* s, const Picture& strip, int32_t frames) {
    std::vector<uint8_t> png;
    ASSERT_TRUE(PNG_EncodeToMemory(strip.pixels.data(), strip.width, strip.height, &png));
    std::vector<SpriteOwnPageEntry> records(static_cast<size_t>(frames));
    std::vector<TexturePageEntry*> entries;
    for (auto& r : records) entries.push_back(r.Get());
    const SpriteStripBox box = Sprite_TrimStripFrames(reinterpret_cast<const uint8_t*>(strip.pixels.data()),
                                                      strip.width, strip.height, frames, entries.data());
    SpriteLoadRequest request;
    request.frameCount = frames;
    request.width = strip.width;
    request.height = strip.height;
    request.data = png.data();
    request.size = static_cast<uint32_t>(png.size());
    request.frameEntries = entries.data();
    request.boxLeft = box.left;
    request.boxRight = box.right;
    request.boxTop = box.top;
    request.boxBottom = box.bottom;
    s->ResetToNew();
    const bool built = s->CompleteAsyncLoad(&request);
    request.data = nullptr;  // the buffers are this function's
    request.frameEntries = nullptr;
    ASSERT_TRUE(built);
    ASSERT_TRUE(s->m_bitmaps.empty());
  }

  // A sprite as the game data gives it: entries it does not own on a page
  // slot of the test's.
  void GameSprite(CSprite* s, const Picture& page, std::vector<SpriteOwnPageEntry>* records,
                  const std::vector<SpritePageEntryValues>& frames) {
    const int32_t slot = Texture_CreateFromPixels(page.width, page.height, page.pixels.data(),
                                                  uint32_t(page.pixels.size() * 4), eSurfaceFormat_RGBA8);
    ASSERT_GE(slot, 0);
    m_slots.push_back(slot);
    records->assign(frames.size(), SpriteOwnPageEntry{});
    s->ResetToNew();
    for (size_t i = 0; i < frames.size(); ++i) {
      SpritePageEntryValues v = frames[i];
      v.texture = static_cast<int16_t>(slot);
      SpritePageEntry_Write((*records)[i].Get(), v);
      s->m_ppTPE.push_back((*records)[i].Get());
    }
    s->m_numb = static_cast<int32_t>(frames.size());
    s->m_width = frames[0].untrimmedWidth;
    s->m_height = frames[0].untrimmedHeight;
    s->m_fromGameData = true;
  }

  // A whole-frame entry of a w x h frame at (x, y) on the page.
  static SpritePageEntryValues Whole(int16_t x, int16_t y, int16_t w, int16_t h) {
    SpritePageEntryValues v;
    v.x = x;
    v.y = y;
    v.width = v.cropWidth = v.untrimmedWidth = w;
    v.height = v.cropHeight = v.untrimmedHeight = h;
    return v;
  }

 private:
  std::vector<int32_t> m_slots;
};

// ---------------------------------------------------------------------------
// Reading frames back

TEST_F(SpriteEdit, AFrameReadBackPlacesItsCropInTheUntrimmedFrame) {
  // A 10 x 12 trimmed image at offsets (4, 6) of a 20 x 20 frame.
  const Picture page = Numbered(16, 16);
  SpritePageEntryValues e;
  e.x = 2;
  e.y = 1;
  e.width = e.cropWidth = 10;
  e.height = e.cropHeight = 12;
  e.xOffset = 4;
  e.yOffset = 6;
  e.untrimmedWidth = e.untrimmedHeight = 20;
  CSprite s;
  std::vector<SpriteOwnPageEntry> records;
  GameSprite(&s, page, &records, {e});
  std::unique_ptr<CBitmap32> b(s.GenerateBitmapDataForFrame(0));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->GetWidth(), 20);
  ASSERT_EQ(b->GetHeight(), 20);
  const std::vector<uint32_t> px = BitmapPixels(b.get());
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 20; ++x) {
      const bool inside = x >= 4 && x <= 13 && y >= 6 && y <= 17;
      ASSERT_EQ(px[size_t(y * 20 + x)], inside ? page.At(x - 4 + 2, y - 6 + 1) : 0u) << x << ", " << y;
    }
  }
}

TEST_F(SpriteEdit, AScaledEntryIsReadBackAtItsDrawnSize) {
  // A 4 x 4 page rectangle drawn at 8 x 8 (crop twice the rectangle) at
  // offset (1, 2), as merging scales an entry of a 6 x 6 frame: the frame
  // reads back 12 x 12 with each page pixel doubled where drawing puts it.
  const Picture page = Numbered(4, 4);
  SpritePageEntryValues e = Whole(0, 0, 4, 4);
  e.cropWidth = e.cropHeight = 8;
  e.xOffset = 1;
  e.yOffset = 2;
  e.untrimmedWidth = e.untrimmedHeight = 6;
  CSprite s;
  std::vector<SpriteOwnPageEntry> records;
  GameSprite(&s, page, &records, {e});
  std::unique_ptr<CBitmap32> b(s.GenerateBitmapDataForFrame(0));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->GetWidth(), 12);
  ASSERT_EQ(b->GetHeight(), 12);
  const std::vector<uint32_t> px = BitmapPixels(b.get());
  EXPECT_EQ(px[size_t(2 * 12 + 1)], page.At(0, 0));  // (1, 2): the crop's corner
  EXPECT_EQ(px[size_t(3 * 12 + 2)], page.At(0, 0));
  EXPECT_EQ(px[size_t(3 * 12 + 3)], page.At(1, 0));
  EXPECT_EQ(px[size_t(9 * 12 + 8)], page.At(3, 3));  // its last pixel
  EXPECT_EQ(px[size_t(1 * 12 + 1)], 0u);
  EXPECT_EQ(px[size_t(10 * 12 + 9)], 0u);
}

TEST_F(SpriteEdit, FramesThatCannotBeReadGiveNoBitmap) {
  const Picture page = Numbered(8, 8);
  SpritePageEntryValues empty = Whole(0, 0, 8, 8);
  empty.width = 0;
  CSprite s;
  std::vector<SpriteOwnPageEntry> records;
  GameSprite(&s, page, &records, {Whole(0, 0, 8, 8), empty});
  EXPECT_EQ(FramePixels(s, -1).size(), 0u);
  EXPECT_EQ(FramePixels(s, 2).size(), 0u);
  EXPECT_EQ(FramePixels(s, 1).size(), 0u);  // an entry covering nothing
  EXPECT_EQ(FramePixels(s, 0).size(), 64u);

  // No texture behind the entry.
  SpritePageEntryValues v = SpritePageEntry_Read(s.m_ppTPE[0]);
  v.texture = -1;
  SpritePageEntry_Write(s.m_ppTPE[0], v);
  EXPECT_EQ(FramePixels(s, 0).size(), 0u);
  // GenerateBitmaps gives all frames or none.
  EXPECT_FALSE(s.GenerateBitmaps());
  EXPECT_TRUE(s.m_bitmaps.empty());
}

TEST_F(SpriteEdit, FramesOnPagesOfAnotherFormatAreRefused) {
  CSprite s;
  std::vector<SpriteOwnPageEntry> records;
  GameSprite(&s, Numbered(4, 4), &records, {Whole(0, 0, 4, 4)});
  const std::vector<float> floats(16, 0.5f);
  const int32_t slot = Texture_CreateFromPixels(4, 4, floats.data(), 64, eSurfaceFormat_R32F);
  ASSERT_GE(slot, 0);
  SpritePageEntryValues v = SpritePageEntry_Read(s.m_ppTPE[0]);
  v.texture = static_cast<int16_t>(slot);
  SpritePageEntry_Write(s.m_ppTPE[0], v);
  builtintest::ErrorCapture capture;
  EXPECT_EQ(s.GenerateBitmapDataForFrame(0), nullptr);
  EXPECT_NE(capture.text.find("GenerateBitmapDataForFrame() - can't use texture with format surface_r32float, must be "
                              "surface_rgba8unorm"),
            std::string::npos)
      << capture.text;
  Texture_Free(slot);
}

TEST_F(SpriteEdit, AutomaticBoxesOfSpritesWithoutBitmapsReadTheFramesBack) {
  // Two 4 x 4 frames: one pixel at (1, 2) in frame 0, one at (2, 1) in frame 1.
  Picture strip(8, 4, 0u);
  strip.pixels[2 * 8 + 1] = Rgba(1, 1, 1, 255);
  strip.pixels[1 * 8 + 6] = Rgba(1, 1, 1, 255);
  CSprite s;
  StripSprite(&s, strip, 2);
  s.SetBoundingBoxMode(SPRITE_BBOX_FULL);
  EXPECT_EQ(s.m_bboxRight, 3);
  s.SetBoundingBoxMode(SPRITE_BBOX_AUTOMATIC);
  EXPECT_EQ(s.m_bboxLeft, 1);
  EXPECT_EQ(s.m_bboxTop, 1);
  EXPECT_EQ(s.m_bboxRight, 2);
  EXPECT_EQ(s.m_bboxBottom, 2);
  EXPECT_TRUE(s.m_bitmaps.empty());  // read for the box only
}

// ---------------------------------------------------------------------------
// Making and extending

TEST_F(SpriteEdit, ImagesBecomeFramesResampledToTheSpriteSize) {
  CSprite s;
  const Picture first = Numbered(8, 6);
  const Picture small = Numbered(4, 3, 7);
  BitmapSprite(&s, {first, small}, 3, 2);
  EXPECT_EQ(s.m_numb, 2);
  EXPECT_EQ(s.m_width, 8);
  EXPECT_EQ(s.m_height, 6);
  EXPECT_EQ(s.m_xOrigin, 3);
  ASSERT_EQ(s.m_bitmaps.size(), 2u);
  ASSERT_EQ(s.m_textures.size(), 2u);
  // The second image stretched by nearest pixel to 8 x 6.
  const std::vector<uint32_t> second = BitmapPixels(s.m_bitmaps[1]);
  ASSERT_EQ(second.size(), 48u);
  EXPECT_EQ(second[size_t(5 * 8 + 7)], small.At(3, 2));
  EXPECT_EQ(second[size_t(1 * 8 + 1)], small.At(0, 0));
  // Each frame is a texture of its own under a whole-slot entry.
  for (int32_t frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    const SpritePageEntryValues e = Entry(s, frame);
    EXPECT_EQ(e.texture, s.m_textures[size_t(frame)]);
    EXPECT_EQ(e.cropWidth, 8);
    EXPECT_EQ(e.untrimmedHeight, 6);
    EXPECT_EQ(SlotPixels(s.m_textures[size_t(frame)]), BitmapPixels(s.m_bitmaps[size_t(frame)]));
  }
  EXPECT_EQ(FramePixels(s, 0), first.pixels);
}

TEST_F(SpriteEdit, FramesAreAddedOnlyToSpritesWithABitmapPerFrame) {
  const Picture image = Numbered(4, 4);
  CSprite strip;
  StripSprite(&strip, Numbered(8, 4), 2);
  EXPECT_FALSE(strip.AddFrameFromBitmap(ImageOf(image).get(), false, false, true));
  EXPECT_EQ(strip.m_numb, 2);

  // A sprite without frames takes the image's size.
  CSprite empty;
  empty.ResetToNew();
  ASSERT_TRUE(empty.AddFrameFromBitmap(ImageOf(Numbered(5, 3)).get(), false, false, true));
  EXPECT_EQ(empty.m_numb, 1);
  EXPECT_EQ(empty.m_width, 5);
  EXPECT_EQ(empty.m_height, 3);

  EXPECT_FALSE(empty.AddFrameFromBitmap(nullptr, false, false, true));
  EXPECT_FALSE(empty.CreateFromBitmap(nullptr, 1, false, false, false, 0, 0, true));
  EXPECT_EQ(empty.m_numb, 1);
}

// ---------------------------------------------------------------------------
// Merging

TEST_F(SpriteEdit, MergingEntrySpritesScalesTheCopiedEntriesAndTheBox) {
  // Source: two 32 x 32 frames of one strip, each trimmed to a 10 x 8 block
  // at (4, 6). Destination: one 64 x 64 frame, also without bitmaps.
  Picture strip(64, 32, 0u);
  for (int32_t frame = 0; frame < 2; ++frame)
    for (int32_t y = 6; y < 14; ++y)
      for (int32_t x = 4; x < 14; ++x) strip.pixels[size_t(y * 64 + frame * 32 + x)] = Rgba(x, y, frame, 255);
  CSprite source, merged;
  StripSprite(&source, strip, 2);
  StripSprite(&merged, Picture(64, 64, Rgba(1, 2, 3, 255)), 1);
  ASSERT_TRUE(merged.AddFromSprite(&source));

  EXPECT_EQ(merged.m_numb, 3);
  EXPECT_EQ(merged.m_width, 64);
  ASSERT_EQ(merged.m_textures.size(), 2u);  // its own, then the copy of the source's
  EXPECT_NE(merged.m_textures[1], source.m_textures[0]);
  EXPECT_EQ(SlotPixels(merged.m_textures[1]), SlotPixels(source.m_textures[0]));
  for (int32_t frame = 1; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const SpritePageEntryValues from = Entry(source, frame - 1);
    const SpritePageEntryValues e = Entry(merged, frame);
    EXPECT_EQ(e.x, from.x);
    EXPECT_EQ(e.width, 10);
    EXPECT_EQ(e.cropWidth, 20);
    EXPECT_EQ(e.cropHeight, 16);
    EXPECT_EQ(e.xOffset, 8);
    EXPECT_EQ(e.yOffset, 12);
    EXPECT_EQ(e.texture, merged.m_textures[1]);
  }
  // The box widens by the source's box doubled: (4, 6, 13, 13) x 2.
  EXPECT_EQ(merged.m_bboxLeft, 0);
  EXPECT_EQ(merged.m_bboxRight, 63);
  source.m_bboxRight = 40;  // a source box reaching past the destination's
  CSprite wider;
  StripSprite(&wider, Picture(64, 64, Rgba(0, 0, 0, 255)), 1);
  wider.m_bboxRight = 10;
  ASSERT_TRUE(wider.AddFromSprite(&source));
  EXPECT_EQ(wider.m_bboxRight, 80);
  EXPECT_EQ(wider.m_bboxTop, 0);

  // The merged frame reads back at its drawn size: 2 x the source's.
  std::unique_ptr<CBitmap32> b(merged.GenerateBitmapDataForFrame(2));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 64);
  EXPECT_EQ(BitmapPixels(b.get())[size_t(12 * 64 + 8)], Rgba(4, 6, 1, 255));
  EXPECT_EQ(BitmapPixels(b.get())[size_t(13 * 64 + 9)], Rgba(4, 6, 1, 255));
}

TEST_F(SpriteEdit, MergingIntoABitmapSpriteResamplesTheSourceFrames) {
  CSprite merged, source;
  BitmapSprite(&merged, {Picture(8, 8, Rgba(9, 9, 9, 255))});
  StripSprite(&source, Numbered(8, 4), 2);  // two 4 x 4 frames, no bitmaps
  ASSERT_TRUE(merged.AddFromSprite(&source));
  EXPECT_EQ(merged.m_numb, 3);
  ASSERT_EQ(merged.m_bitmaps.size(), 3u);
  ASSERT_EQ(merged.m_textures.size(), 3u);
  // Source frame 1 (columns 4 to 7 of the strip) doubled to 8 x 8.
  const std::vector<uint32_t> px = BitmapPixels(merged.m_bitmaps[2]);
  ASSERT_EQ(px.size(), 64u);
  EXPECT_EQ(px[0], Rgba(4, 0, 0, 255));
  EXPECT_EQ(px[size_t(7 * 8 + 7)], Rgba(7, 3, 0, 255));
  EXPECT_EQ(SlotPixels(merged.m_textures[2]), px);
  EXPECT_EQ(Entry(merged, 2).texture, merged.m_textures[2]);
}

TEST_F(SpriteEdit, EntriesOnTexturesTheSourceDoesNotListAreCopiedWithoutTexture) {
  // A game sprite's frames are on a page, not in its texture list: merged
  // into a sprite of entries they keep no texture, and say so.
  CSprite game;
  std::vector<SpriteOwnPageEntry> records;
  GameSprite(&game, Numbered(4, 4), &records, {Whole(0, 0, 4, 4)});
  game.m_index = 7;
  CSprite merged;
  StripSprite(&merged, Picture(4, 4, Rgba(1, 1, 1, 255)), 1);
  {
    builtintest::ErrorCapture capture;
    ASSERT_TRUE(merged.AddFromSprite(&game));
    EXPECT_NE(capture.text.find("CSprite::AddFromSprite() Error duplicating TPE data for sprite 7\n"),
              std::string::npos)
        << capture.text;
  }
  EXPECT_EQ(merged.m_numb, 2);
  EXPECT_EQ(Entry(merged, 1).texture, -1);
  EXPECT_EQ(Entry(merged, 0).texture, merged.m_textures[0]);

  // The same for a copy of a sprite whose entry names a slot it does not list.
  SpritePageEntryValues v = Entry(merged, 0);
  v.texture = static_cast<int16_t>(merged.m_textures[0] + 1000);
  SpritePageEntry_Write(merged.m_ppTPE[0], v);
  merged.m_index = 9;
  CSprite copy;
  copy.ResetToNew();
  builtintest::ErrorCapture capture;
  ASSERT_TRUE(copy.Assign(&merged));
  EXPECT_NE(capture.text.find("CSprite::Assign() Error duplicating TPE data for sprite 9\n"), std::string::npos)
      << capture.text;
  EXPECT_EQ(Entry(copy, 0).texture, -1);
}

TEST_F(SpriteEdit, MergingIntoAGameSpriteIsRefused) {
  CSprite source;
  BitmapSprite(&source, {Numbered(6, 5)});
  struct Case {
    int32_t frames;
    int32_t expectWidth;  // a destination without frames takes the source's size
  };
  for (const Case c : {Case{1, 8}, Case{0, 6}}) {
    SCOPED_TRACE(c.frames);
    CSprite game;
    std::vector<SpriteOwnPageEntry> records;
    GameSprite(&game, Numbered(8, 8), &records, {Whole(0, 0, 8, 8)});
    game.m_numb = c.frames;
    builtintest::ErrorCapture capture;
    EXPECT_FALSE(game.AddFromSprite(&source));
    EXPECT_NE(capture.text.find(
                  "sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically"),
              std::string::npos)
        << capture.text;
    EXPECT_EQ(game.m_numb, c.frames);
    EXPECT_EQ(game.m_width, c.expectWidth);
    EXPECT_FALSE(game.m_ownsPageEntries);
    EXPECT_EQ(game.m_ppTPE[0], records[0].Get());
    EXPECT_TRUE(game.m_textures.empty());
  }
}

// ---------------------------------------------------------------------------
// Alpha from another sprite

TEST_F(SpriteEdit, AlphaComesFromTheMeanColourOfTheSourceFrameInTurn) {
  // Source frames of mean colour 60 and 90; destination frames opaque, one
  // pixel already at alpha 40.
  CSprite source, s;
  BitmapSprite(&source, {Picture(2, 2, Rgba(30, 60, 90, 255)), Picture(2, 2, Rgba(90, 90, 90, 0))});
  Picture frame(2, 2, Rgba(200, 100, 50, 255));
  frame.pixels[3] = Rgba(200, 100, 50, 40);
  BitmapSprite(&s, {frame, frame, frame});
  ASSERT_TRUE(s.SetAlphaFromSprite(&source));
  const uint32_t limits[3] = {60, 90, 60};  // source frames 0, 1, 0
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint32_t> px = BitmapPixels(s.m_bitmaps[size_t(i)]);
    EXPECT_EQ(px[0], Rgba(200, 100, 50, limits[i]));
    EXPECT_EQ(px[3], Rgba(200, 100, 50, 40));  // never raised
    // Textures and entries are rebuilt from the masked bitmaps.
    EXPECT_EQ(SlotPixels(s.m_textures[size_t(i)]), px);
    EXPECT_EQ(Entry(s, i).texture, s.m_textures[size_t(i)]);
  }
}

TEST_F(SpriteEdit, AlphaOfASpriteWithoutBitmapsKeepsItsFrames) {
  // As sprite_add_ext leaves it: frames only on one strip texture. They are
  // read back first, then masked and rebuilt a texture per frame.
  Picture strip(4, 2, Rgba(10, 20, 30, 255));
  strip.pixels[2] = Rgba(70, 80, 90, 255);  // frame 1's first pixel
  CSprite s, source;
  StripSprite(&s, strip, 2);
  BitmapSprite(&source, {Picture(2, 2, Rgba(30, 60, 90, 255))});
  ASSERT_TRUE(s.SetAlphaFromSprite(&source));
  ASSERT_EQ(s.m_bitmaps.size(), 2u);
  ASSERT_EQ(s.m_textures.size(), 2u);
  EXPECT_EQ(BitmapPixels(s.m_bitmaps[0])[0], Rgba(10, 20, 30, 60));
  EXPECT_EQ(BitmapPixels(s.m_bitmaps[1])[0], Rgba(70, 80, 90, 60));
  EXPECT_EQ(FramePixels(s, 1), BitmapPixels(s.m_bitmaps[1]));

  // A source without bitmaps is read back too.
  CSprite t;
  BitmapSprite(&t, {Picture(2, 2, Rgba(255, 255, 255, 255))});
  ASSERT_TRUE(t.SetAlphaFromSprite(&s));
  EXPECT_EQ(BitmapPixels(t.m_bitmaps[0])[0], Rgba(255, 255, 255, 20));
}

TEST_F(SpriteEdit, AlphaThatCannotReadItsFramesChangesNothing) {
  CSprite s, source;
  StripSprite(&s, Numbered(4, 2), 2);
  BitmapSprite(&source, {Picture(2, 2, Rgba(30, 60, 90, 255))});
  const int32_t slot = s.m_textures[0];
  CTexture* t = Texture_Get(slot);
  ASSERT_NE(t, nullptr);
  D3DTexture* texture = t->texture;
  t->texture = nullptr;  // the texture cannot be had
  Texture_Refresh(t);
  EXPECT_FALSE(s.SetAlphaFromSprite(&source));
  t->texture = texture;
  Texture_Refresh(t);
  EXPECT_TRUE(s.m_bitmaps.empty());
  ASSERT_EQ(s.m_textures.size(), 1u);
  EXPECT_EQ(s.m_textures[0], slot);
  EXPECT_EQ(Entry(s, 1).texture, slot);
  EXPECT_EQ(Entry(s, 1).x, 2);
}

TEST_F(SpriteEdit, AlphaNeedsSpritesWithEntriesOfTheirOwn) {
  CSprite own, game;
  BitmapSprite(&own, {Picture(2, 2, Rgba(30, 60, 90, 255))});
  std::vector<SpriteOwnPageEntry> records;
  GameSprite(&game, Numbered(2, 2), &records, {Whole(0, 0, 2, 2)});
  struct Case {
    CSprite* destination;
    CSprite* source;
    const char* message;
  };
  const Case cases[] = {
      {&game, &own, "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"},
      {&own, &game, "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    builtintest::ErrorCapture capture;
    EXPECT_FALSE(c.destination->SetAlphaFromSprite(c.source));
    EXPECT_NE(capture.text.find(c.message), std::string::npos) << capture.text;
  }
  EXPECT_EQ(BitmapPixels(own.m_bitmaps[0])[0], Rgba(30, 60, 90, 255));
  EXPECT_EQ(game.m_ppTPE[0], records[0].Get());
}

// ---------------------------------------------------------------------------
// Copies

TEST_F(SpriteEdit, CopiesHaveTexturesAndEntriesOfTheirOwn) {
  CSprite bitmaps, strip;
  BitmapSprite(&bitmaps, {Numbered(4, 4), Numbered(4, 4, 1)}, 2, 1);
  StripSprite(&strip, Numbered(8, 4), 2);
  for (CSprite* source : {&bitmaps, &strip}) {
    SCOPED_TRACE(source == &strip ? "strip" : "bitmaps");
    std::vector<std::vector<uint32_t>> frames = {FramePixels(*source, 0), FramePixels(*source, 1)};
    auto copy = std::make_unique<CSprite>();
    copy->ResetToNew();
    ASSERT_TRUE(copy->Assign(source));
    EXPECT_EQ(copy->m_numb, 2);
    EXPECT_EQ(copy->m_xOrigin, source->m_xOrigin);
    EXPECT_EQ(copy->m_bboxRight, source->m_bboxRight);
    EXPECT_EQ(copy->m_cullRadius, source->m_cullRadius);
    EXPECT_TRUE(copy->m_ownsPageEntries);
    EXPECT_EQ(copy->m_bitmaps.size(), source->m_bitmaps.size());
    ASSERT_EQ(copy->m_textures.size(), source->m_textures.size());
    for (size_t i = 0; i < copy->m_textures.size(); ++i) EXPECT_NE(copy->m_textures[i], source->m_textures[i]);
    for (int32_t frame = 0; frame < 2; ++frame) {
      EXPECT_NE(copy->GetFramePageEntry(frame), source->GetFramePageEntry(frame));
      EXPECT_EQ(FramePixels(*copy, frame), frames[size_t(frame)]);
    }
    // The copy outlives its source.
    source->Free();
    EXPECT_EQ(FramePixels(*copy, 1), frames[1]);
  }
}

TEST_F(SpriteEdit, CopiesOfGameSpritesShareTheirEntries) {
  CSprite game;
  std::vector<SpriteOwnPageEntry> records;
  GameSprite(&game, Numbered(8, 4), &records, {Whole(0, 0, 4, 4), Whole(4, 0, 4, 4)});
  CSprite copy;
  copy.ResetToNew();
  ASSERT_TRUE(copy.Assign(&game));
  EXPECT_FALSE(copy.m_ownsPageEntries);
  ASSERT_EQ(copy.m_ppTPE.size(), 2u);
  EXPECT_EQ(copy.m_ppTPE[1], records[1].Get());
  EXPECT_TRUE(copy.m_textures.empty());

  // From a vector sprite nothing is copied.
  CSprite vector;
  vector.ResetToNew();
  vector.m_type = SPRITE_TYPE_VECTOR;
  EXPECT_FALSE(copy.Assign(&vector));
  EXPECT_EQ(copy.m_numb, 2);
  EXPECT_EQ(copy.m_ppTPE[1], records[1].Get());
}

TEST_F(SpriteEdit, TableAssignFillsTheDestinationSlot) {
  auto* source = Sprite_NewRecord();
  BitmapSprite(source, {Numbered(4, 4)});
  const int32_t from = SpriteTable_Append(source, "spr_from");
  const int32_t to = SpriteTable_Append(nullptr, "spr_to");
  const int32_t empty = SpriteTable_Append(nullptr, "spr_empty");

  struct Case {
    int32_t destination, source;
  };
  for (const Case c : {Case{-1, from}, Case{to, -1}, Case{Sprite_Count(), from}, Case{to, Sprite_Count()},
                       Case{to, empty}}) {
    EXPECT_FALSE(Sprite_Assign(c.destination, c.source)) << c.destination << " <- " << c.source;
  }
  EXPECT_FALSE(Sprite_Exists(to));

  ASSERT_TRUE(Sprite_Assign(to, from));
  const CSprite* copy = Sprite_Get(to);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_index, to);
  EXPECT_STREQ(copy->m_pName, "spr_to");
  EXPECT_EQ(FramePixels(*copy, 0), Numbered(4, 4).pixels);
}

TEST_F(SpriteEdit, DuplicatesOfGameSpritesGetFramesOfTheirOwn) {
  EXPECT_EQ(Sprite_Duplicate(-1), -1);
  EXPECT_EQ(Sprite_Duplicate(0), -1);
  SpriteTable_Append(nullptr, "spr_empty");
  EXPECT_EQ(Sprite_Duplicate(0), -1);
  EXPECT_EQ(Sprite_Count(), 1);

  auto* game = Sprite_NewRecord();
  std::vector<SpriteOwnPageEntry> records;
  const Picture page = Numbered(8, 4);
  GameSprite(game, page, &records, {Whole(0, 0, 4, 4), Whole(4, 0, 4, 4)});
  const int32_t index = SpriteTable_Append(game, "spr_game");
  const int32_t copyIndex = Sprite_Duplicate(index);
  ASSERT_EQ(copyIndex, 2);
  EXPECT_EQ(Sprite_Find("__newsprite2"), copyIndex);
  const CSprite* copy = Sprite_Get(copyIndex);
  EXPECT_TRUE(copy->m_ownsPageEntries);
  ASSERT_EQ(copy->m_bitmaps.size(), 2u);
  ASSERT_EQ(copy->m_textures.size(), 2u);
  EXPECT_EQ(FramePixels(*copy, 1), FramePixels(*game, 1));
  EXPECT_EQ(SlotPixels(copy->m_textures[1]), FramePixels(*game, 1));
}

TEST_F(SpriteEdit, DuplicatesOfMergedSpritesDrawAtTheSizeOfTheOriginal) {
  // A 4 x 4 frame merged into an 8 x 8 sprite draws 8 x 8; its duplicate's
  // entry must draw 8 x 8 too, not scaled a second time.
  auto* merged = Sprite_NewRecord();
  CSprite source;
  StripSprite(merged, Picture(8, 8, Rgba(1, 1, 1, 255)), 1);
  StripSprite(&source, Numbered(4, 4), 1);
  ASSERT_TRUE(merged->AddFromSprite(&source));
  ASSERT_EQ(Entry(*merged, 1).cropWidth, 8);
  const int32_t index = SpriteTable_Append(merged, "spr_merged");
  const int32_t copyIndex = Sprite_Duplicate(index);
  ASSERT_GE(copyIndex, 0);
  const CSprite* copy = Sprite_Get(copyIndex);
  const SpritePageEntryValues e = Entry(*copy, 1);
  EXPECT_EQ(e.cropWidth, 8);
  EXPECT_EQ(e.cropHeight, 8);
  EXPECT_EQ(e.untrimmedWidth, 8);
  EXPECT_EQ(FramePixels(*copy, 1), FramePixels(*merged, 1));
}

// ---------------------------------------------------------------------------
// Placeholders

TEST_F(SpriteEdit, APlaceholderIsOneFrameMadeInASurfaceThatGoesAgain) {
  EXPECT_EQ(Sprite_MakePlaceholder(0), -1);  // no sprite there
  const int32_t index = Sprite_AddEmpty();
  const int32_t surfaces = Surface_CountExisting();
  ASSERT_EQ(Sprite_MakePlaceholder(index), index);
  const CSprite* s = Sprite_Get(index);
  EXPECT_EQ(s->m_numb, 1);
  EXPECT_EQ(s->m_width, 64);
  EXPECT_EQ(s->m_height, 64);
  EXPECT_EQ(s->m_index, index);
  EXPECT_STREQ(s->m_pName, "__newsprite0");
  EXPECT_EQ(s->m_textures.size(), 1u);
  EXPECT_EQ(Surface_CountExisting(), surfaces);
  EXPECT_EQ(Surface_GetStackDepth(), 0);
  EXPECT_EQ(Surface_GetTarget(), -1);
}

class SpriteEditPixels : public devicefixture::Renderer {
 protected:
  void TearDown() override {
    SpriteEdit::StopSurfaces();
    GR_Draw_Set_Colour(0xFFFFFF);
    devicefixture::Renderer::TearDown();
  }
};

TEST_F(SpriteEditPixels, APlaceholderIsADiscInTheDrawColour) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Start(GPUBackendKind::GL, 64, 64)) GTEST_SKIP() << "no OpenGL device";
  SpriteEdit::StartSurfaces();
  ASSERT_TRUE(Start_Frame());
  Graphics_SetDrawDepth(0);
  GR_Draw_Set_Colour(0x0000FF);  // red
  GR_Draw_Set_Alpha(1);
  const int32_t index = Sprite_AddEmpty();
  ASSERT_EQ(Sprite_MakePlaceholder(index), index);
  const CSprite* s = Sprite_Get(index);
  ASSERT_EQ(s->m_bitmaps.size(), 1u);
  const std::vector<uint32_t> px = BitmapPixels(s->m_bitmaps[0]);
  ASSERT_EQ(px.size(), 64u * 64u);
  const uint32_t red = Rgba(255, 0, 0, 255);
  for (const auto& [x, y] : {std::pair{32, 32}, std::pair{6, 32}, std::pair{32, 6}, std::pair{58, 32}})
    EXPECT_EQ(px[size_t(y * 64 + x)], red) << x << ", " << y;
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 63}, std::pair{63, 63}})
    EXPECT_EQ(px[size_t(y * 64 + x)] >> 24, 0u) << x << ", " << y;
  EXPECT_EQ(FramePixels(*s, 0), px);
}

}  // namespace spriteedit_test
