// CPU bitmaps: colour-key removal with bleeding and smoothing, opaque bounds,
// sub-rectangles, resizing, alpha masks and the DIB containers.
#include <gtest/gtest.h>

#include <memory>

#include "Draw/Draw_Bitmap.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// A 24-bit TBitmap of width x height with the given B, G, R-ordered pixels.
std::unique_ptr<TBitmap> Bitmap24(int32_t width, int32_t height, const std::vector<uint32_t>& colours) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(kBitmapFormat24Bit);
  bitmap->SetWidth(width);
  bitmap->SetHeight(height);
  int32_t pitch = 0;
  uint8_t* rows = bitmap->Lock(0, &pitch);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = colours[static_cast<size_t>(y) * width + x];
      uint8_t* p = rows + y * pitch + x * 3;
      p[0] = static_cast<uint8_t>(c);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c >> 16);
    }
  return bitmap;
}

uint32_t At(const CBitmap32& b, int32_t x, int32_t y) { return b.GetPixels()[static_cast<size_t>(y) * b.GetWidth() + x]; }

}  // namespace

TEST(Bitmap, ColourKeyRemovalBleedsAndSmooths) {
  // Border in the key colour (taken from the bottom-left pixel), red centre.
  const uint32_t k = 0x00FF00FF, red = 0x000000FF;
  auto source = Bitmap24(3, 3, {k, k, k, k, red, k, k, k, k});

  CBitmap32 plain(source.get(), false, false, false);
  ASSERT_TRUE(plain.IsValid());
  EXPECT_EQ(At(plain, 0, 0), 0xFFFF00FFu);

  CBitmap32 keyed(source.get(), true, false, false);
  ASSERT_TRUE(keyed.IsValid());
  EXPECT_EQ(At(keyed, 1, 1), 0xFF0000FFu);
  // Edge-middle pixels take red from the centre; corners keep the key colour.
  for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {2, 1}, {1, 2}}) EXPECT_EQ(At(keyed, x, y), 0x000000FFu) << x << "," << y;
  for (auto [x, y] : {std::pair{0, 0}, {2, 0}, {0, 2}, {2, 2}}) EXPECT_EQ(At(keyed, x, y), 0x00FF00FFu) << x << "," << y;

  // Smoothing lowers the centre by 32 per transparent neighbour while it
  // stays at least 32: 255 ends at 31.
  CBitmap32 smooth(source.get(), true, true, false);
  EXPECT_EQ(At(smooth, 1, 1), 0x1F0000FFu);
  // Smoothing without background removal does nothing.
  CBitmap32 alone(source.get(), false, true, false);
  EXPECT_EQ(At(alone, 1, 1), 0xFF0000FFu);
}

TEST(Bitmap, SourcesByFormatAndAlpha) {
  const uint8_t pixels[] = {1, 2, 3, 40, 5, 6, 7, 80};
  std::unique_ptr<BitmapLoader> loader(BitmapLoader_Create(pixels, 2, 1));
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->GetImageCount(), 1);
  EXPECT_EQ(loader->CreateBitmap(1), nullptr);
  std::unique_ptr<IBitmap> bitmap(loader->CreateBitmap(0));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->GetPixelFormat(), kBitmapFormat32Bit);

  CBitmap32 keep(bitmap.get(), false, false, true);
  EXPECT_EQ(At(keep, 1, 0), 0x50070605u);
  CBitmap32 opaque(bitmap.get(), false, false, false);
  EXPECT_EQ(At(opaque, 1, 0), 0xFF070605u);

  auto bits24 = Bitmap24(1, 1, {0x123456});
  EXPECT_FALSE(CBitmap32(bits24.get(), false, false, true).IsValid());  // keepAlpha needs 32 bits
  EXPECT_TRUE(CBitmap32(bits24.get(), false, false, false).IsValid());
  TBitmap eight;
  eight.SetPixelFormat(kBitmapFormat8Bit);
  eight.SetWidth(4);
  eight.SetHeight(4);
  EXPECT_FALSE(CBitmap32(&eight, false, false, false).IsValid());
  EXPECT_EQ(BitmapLoader_Create(nullptr, 2, 2), nullptr);
  EXPECT_EQ(BitmapLoader_Create(pixels, 0, 2), nullptr);
}

TEST(Bitmap, FilledAndSubRectangles) {
  CBitmap32 filled(0, -3, 0x00332211);
  ASSERT_TRUE(filled.IsValid());
  EXPECT_EQ(filled.GetWidth(), 1);
  EXPECT_EQ(filled.GetHeight(), 1);
  EXPECT_EQ(At(filled, 0, 0), 0xFF112233u);  // bytes 0 and 2 exchanged

  CBitmap32 page(4, 3, 0);
  for (int32_t i = 0; i < 12; ++i) page.GetPixels()[i] = static_cast<uint32_t>(i);
  const struct {
    int32_t x, y, w, h;
    bool valid;
  } cases[] = {
      {2, 1, 2, 2, true},    // reaches the right and bottom edges exactly
      {2, 1, 3, 2, false},   // one column more
      {2, 1, 2, 3, false},   // one row more
      {-1, 0, 2, 2, false},
      {0, 0, 0, 2, false},
      {0, 0, 4, 3, true},
  };
  for (const auto& c : cases) {
    CBitmap32 sub(page, c.x, c.y, c.w, c.h);
    EXPECT_EQ(sub.IsValid(), c.valid) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    if (sub.IsValid()) {
      EXPECT_EQ(At(sub, 0, 0), static_cast<uint32_t>(c.y * 4 + c.x));
      int32_t bytes = 0;
      sub.GetPixels(&bytes);
      EXPECT_EQ(bytes, c.w * c.h * 4);
    }
  }
  EXPECT_FALSE(CBitmap32(CBitmap32(), 0, 0, 1, 1).IsValid());
}

TEST(Bitmap, OpaqueBounds) {
  CBitmap32 b(8, 10, 0);
  for (int32_t i = 0; i < 80; ++i) b.GetPixels()[i] = 0x00FFFFFF;
  std::unique_ptr<BitmapBounds> none(b.GetOpaqueBounds());
  EXPECT_EQ(none->left, 7);
  EXPECT_EQ(none->top, 9);
  EXPECT_EQ(none->right, 0);
  EXPECT_EQ(none->bottom, 0);
  b.GetPixels()[7 * 8 + 5] = 0x01000000;
  std::unique_ptr<BitmapBounds> one(b.GetOpaqueBounds());
  EXPECT_EQ(one->left, 5);
  EXPECT_EQ(one->top, 7);
  EXPECT_EQ(one->right, 5);
  EXPECT_EQ(one->bottom, 7);
  std::unique_ptr<BitmapBounds> invalid(CBitmap32().GetOpaqueBounds());
  EXPECT_EQ(invalid->left + invalid->top + invalid->right + invalid->bottom, 0);
}

TEST(Bitmap, ResizeAndAlphaMask) {
  CBitmap32 b(4, 2, 0);
  for (int32_t i = 0; i < 8; ++i) b.GetPixels()[i] = 0xFF000000u + static_cast<uint32_t>(i);
  b.Resize(2, 1);
  ASSERT_EQ(b.GetWidth(), 2);
  EXPECT_EQ(At(b, 0, 0), 0xFF000000u);
  EXPECT_EQ(At(b, 1, 0), 0xFF000002u);
  b.Resize(4, 3);  // growing repeats pixels
  EXPECT_EQ(At(b, 1, 2), 0xFF000000u);
  EXPECT_EQ(At(b, 3, 2), 0xFF000002u);
  b.Resize(0, 5);  // refused
  EXPECT_EQ(b.GetWidth(), 4);
  int32_t bytes = 0;
  b.GetPixels(&bytes);
  EXPECT_EQ(bytes, 4 * 3 * 4);

  // Mask 2 x 1 over a 3 x 2 bitmap: only (0,0) and (1,0) change.
  CBitmap32 target(3, 2, 0);
  for (int32_t i = 0; i < 6; ++i) target.GetPixels()[i] = 0xC0123456;
  CBitmap32 mask(2, 1, 0);
  mask.GetPixels()[0] = 0x00FFFFFF;  // mean 255: alpha stays 0xC0
  mask.GetPixels()[1] = 0xFF102030;  // mean (0x30 + 0x20 + 0x10) / 3 = 0x20
  target.ApplyAlphaMask(&mask);
  EXPECT_EQ(At(target, 0, 0), 0xC0123456u);
  EXPECT_EQ(At(target, 1, 0), 0x20123456u);
  EXPECT_EQ(At(target, 2, 0), 0xC0123456u);
  EXPECT_EQ(At(target, 0, 1), 0xC0123456u);
  target.ApplyAlphaMask(nullptr);
  CBitmap32 invalid;
  invalid.ApplyAlphaMask(&mask);
  EXPECT_FALSE(invalid.IsValid());
}

TEST(Bitmap, TBitmapPitchAndConversions) {
  const struct {
    int32_t format, width, pitch;
  } pitches[] = {{kBitmapFormat24Bit, 10, 30}, {kBitmapFormat1Bit, 17, 2}, {kBitmapFormat4Bit, 9, 4},
                 {kBitmapFormat8Bit, 9, 9},    {kBitmapFormat16Bit, 9, 18}, {kBitmapFormat32Bit, 9, 36}};
  for (const auto& p : pitches) {
    TBitmap b;
    EXPECT_EQ(b.GetChangeCount(), -1);
    b.SetWidth(p.width);
    b.SetPixelFormat(p.format);
    EXPECT_EQ(b.GetPitch(), p.pitch) << p.format;
    EXPECT_EQ(b.GetChangeCount(), 1);
  }

  CBitmap32 source(3, 2, 0);
  for (int32_t i = 0; i < 6; ++i) source.GetPixels()[i] = 0x11000000u * static_cast<uint32_t>(i) + 7;
  std::unique_ptr<TBitmap> dib(source.ToTBitmap());
  ASSERT_NE(dib, nullptr);
  TBitmap copy;
  copy.Assign(dib.get());
  EXPECT_EQ(copy.GetWidth(), 3);
  EXPECT_EQ(copy.GetPixelFormat(), kBitmapFormat32Bit);
  CBitmap32 back(&copy, false, false, true);
  ASSERT_TRUE(back.IsValid());
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(back.GetPixels()[i], source.GetPixels()[i]);
  EXPECT_EQ(CBitmap32().ToTBitmap(), nullptr);

  // Rows past the bitmap are refused; a size grown after the block was made
  // gets a new block that holds it.
  int32_t pitch = 0;
  EXPECT_EQ(copy.Lock(2, &pitch), nullptr);
  copy.SetHeight(50);
  uint8_t* last = copy.Lock(49, &pitch);
  ASSERT_NE(last, nullptr);
  last[pitch - 1] = 1;
  int32_t blockSize = 0;
  copy.GetBlock(&blockSize);
  EXPECT_GE(blockSize, kBitmapHeaderSize + 50 * 12);

  // Attaching a block whose pixels would run past it is refused.
  uint8_t* block = static_cast<uint8_t*>(MemoryManager_Alloc(kBitmapHeaderSize + 8, __FILE__, __LINE__, true));
  block[8] = kBitmapHeaderSize;
  block[16] = 100;  // width 100, height 1: needs 400 bytes
  block[20] = 1;
  TBitmap attached;
  EXPECT_FALSE(attached.Attach(block, kBitmapHeaderSize + 8));
  EXPECT_EQ(attached.GetBlock(nullptr), nullptr);
}
