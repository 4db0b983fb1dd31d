// The page packer and the game's sprite table: entries lie on their pages
// without overlapping, hold the trimmed pixels, and describe the trim.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "GameSprites.h"
#include "ImageEncode.h"
#include "ImageTestSupport.h"
#include "PagePacker.h"

using namespace image_test;

namespace {

// A frame with an opaque w x h rectangle at (x, y), coloured by `tag`.
Bytes FrameWithRect(int32_t fw, int32_t fh, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t tag) {
  Bytes out(static_cast<size_t>(fw) * fh * 4, 0);
  for (int32_t j = y; j < y + h; ++j)
    for (int32_t i = x; i < x + w; ++i) {
      uint8_t* p = &out[(static_cast<size_t>(j) * fw + i) * 4];
      p[0] = tag; p[1] = static_cast<uint8_t>(i); p[2] = static_cast<uint8_t>(j); p[3] = 255;
    }
  return out;
}

// Every entry lies inside its page, apart from the others by the padding, and
// the page holds the frame's pixels at the entry's rectangle.
void CheckPacking(const std::vector<Bytes>& pixels, const std::vector<PackFrame>& frames, const PackResult& r,
                  int32_t padding) {
  ASSERT_EQ(r.entries.size(), frames.size());
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const PackedEntry& a = r.entries[i];
    ASSERT_GE(a.page, 0);
    ASSERT_LT(a.page, static_cast<int32_t>(r.pages.size()));
    const PackedPage& page = r.pages[a.page];
    EXPECT_GE(a.x, padding);
    EXPECT_GE(a.y, padding);
    EXPECT_LE(a.x + a.width, page.width);
    EXPECT_LE(a.y + a.height, page.height);
    EXPECT_EQ(a.untrimmedWidth, frames[i].width);
    EXPECT_LE(a.xOffset + a.cropWidth, frames[i].width);
    for (size_t j = i + 1; j < r.entries.size(); ++j) {
      const PackedEntry& b = r.entries[j];
      if (a.page != b.page) continue;
      const bool apart = a.x + a.width + padding <= b.x || b.x + b.width + padding <= a.x ||
                         a.y + a.height + padding <= b.y || b.y + b.height + padding <= a.y;
      EXPECT_TRUE(apart) << "entries " << i << " and " << j << " overlap";
    }
    for (int32_t row = 0; row < a.height; ++row) {
      const uint8_t* src = &pixels[i][(static_cast<size_t>(a.yOffset + row) * frames[i].width + a.xOffset) * 4];
      const uint8_t* dst = &page.pixels[(static_cast<size_t>(a.y + row) * page.width + a.x) * 4];
      ASSERT_EQ(0, std::memcmp(src, dst, static_cast<size_t>(a.width) * 4)) << "entry " << i << " row " << row;
    }
  }
}

}  // namespace

TEST(PagePacker, TrimsAndPlacesFrames) {
  const std::vector<Bytes> pixels = {
      FrameWithRect(20, 10, 3, 2, 5, 4, 1),   // trimmed to 5 x 4 at (3, 2)
      FrameWithRect(8, 8, 0, 0, 8, 8, 2),     // nothing to trim
      Bytes(6 * 6 * 4, 0),                    // fully transparent: one pixel
      FrameWithRect(30, 3, 29, 2, 1, 1, 4),   // one pixel in the far corner
  };
  std::vector<PackFrame> frames = {{pixels[0].data(), 20, 10}, {pixels[1].data(), 8, 8}, {pixels[2].data(), 6, 6},
                                   {pixels[3].data(), 30, 3}};
  const PackResult r = PagePacker_Pack(frames);
  CheckPacking(pixels, frames, r, 2);
  ASSERT_EQ(r.pages.size(), 1u);
  const struct {
    int32_t xOffset, yOffset, width, height;
  } expected[] = {{3, 2, 5, 4}, {0, 0, 8, 8}, {0, 0, 1, 1}, {29, 2, 1, 1}};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(r.entries[i].xOffset, expected[i].xOffset) << i;
    EXPECT_EQ(r.entries[i].yOffset, expected[i].yOffset) << i;
    EXPECT_EQ(r.entries[i].width, expected[i].width) << i;
    EXPECT_EQ(r.entries[i].height, expected[i].height) << i;
  }
  // The page shrank to a power of two around what it holds.
  EXPECT_EQ(r.pages[0].width, 32);
  EXPECT_EQ(r.pages[0].height, 16);

  PackOptions whole;
  whole.trim = false;
  whole.padding = 0;
  const PackResult untrimmed = PagePacker_Pack(frames, whole);
  CheckPacking(pixels, frames, untrimmed, 0);
  EXPECT_EQ(untrimmed.entries[0].width, 20);
}

TEST(PagePacker, OverflowOpensNewPagesAndOversizeIsRefused) {
  std::vector<Bytes> pixels;
  std::vector<PackFrame> frames;
  for (int i = 0; i < 40; ++i) pixels.push_back(FrameWithRect(30, 30 - (i % 7), 0, 0, 30, 30 - (i % 7), static_cast<uint8_t>(i)));
  for (int i = 0; i < 40; ++i) frames.push_back({pixels[i].data(), 30, 30 - (i % 7)});
  PackOptions small;
  small.maxPageSize = 64;
  small.padding = 1;
  const PackResult r = PagePacker_Pack(frames, small);
  CheckPacking(pixels, frames, r, 1);
  EXPECT_GE(r.pages.size(), 10u);  // four 32-pixel cells a page at most
  for (const PackedPage& p : r.pages) EXPECT_LE(p.width, 64);

  const Bytes big = FrameWithRect(63, 10, 0, 0, 63, 10, 1);
  EXPECT_THROW(PagePacker_Pack({{big.data(), 63, 10}}, small), std::invalid_argument);  // 63 + 2 > 64
  EXPECT_THROW(PagePacker_Pack({{nullptr, 4, 4}}), std::invalid_argument);
  small.maxPageSize = 100;
  EXPECT_THROW(PagePacker_Pack({}, small), std::invalid_argument);
  EXPECT_TRUE(PagePacker_Pack({}).pages.empty());
}

TEST(GameSprites, TableCoversTheGamesIndicesWithConsistentRecords) {
  const std::vector<GameSpriteInfo>& table = GameSprites_Table();
  ASSERT_EQ(table.size(), GameResources_Sprites().size());
  // Indices the game's code names, with the sizes its layout relies on: the
  // paddle's centre part 8, 6 or 4 wide and every other part twice that.
  const struct {
    int32_t index;
    int32_t width, height;
  } named[] = {{2, 8, 12}, {3, 16, 12}, {7, 6, 12}, {8, 12, 12}, {12, 4, 12}, {16, 8, 12}, {28, 12, 12},
               {59, 136, 12}, {60, 102, 12}, {61, 68, 12}, {114, 508, 720}, {120, 508, 720}};
  for (const auto& n : named) {
    SCOPED_TRACE(n.index);
    EXPECT_EQ(table[n.index].width, n.width);
    EXPECT_EQ(table[n.index].height, n.height);
    EXPECT_EQ(table[n.index].name.rfind("spr_unused_", 0), std::string::npos);
  }
  // The paddle is as wide as its nine parts at every size.
  for (const auto& [paddle, centre] : {std::pair{59, 2}, {60, 7}, {61, 12}}) {
    int32_t parts = table[centre].width;
    for (int k = 1; k <= 4; ++k) parts += 2 * table[centre + k].width;
    EXPECT_EQ(table[paddle].width, parts) << paddle;
  }
  const GameSpriteInfo* block = GameSprites_Find("spr_mask_block");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->width, 12);
  EXPECT_EQ(block->originX, 0);
  EXPECT_EQ(block->originY, 0);
  EXPECT_EQ(table[117].name, "spr_unused_117");
  EXPECT_EQ(table[117].width, 1);
  EXPECT_EQ(GameSprites_Find("no such sprite"), nullptr);

  for (const GameSpriteInfo& s : table) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(GameSprites_Find(s.name), &s);  // names are unique
    EXPECT_LE(s.bboxLeft, s.bboxRight);
    EXPECT_LT(s.bboxRight, s.width);
    EXPECT_LT(s.bboxBottom, s.height);
    EXPECT_THROW(GameSprites_MakeFrame(s, s.frameCount), std::out_of_range);
  }
  // Frames are the same every time, and frames of one sprite differ.
  const GameSpriteInfo& dots = *GameSprites_Find("spr_gallery_indicator");
  ASSERT_EQ(dots.frameCount, 2);
  EXPECT_EQ(GameSprites_MakeFrame(dots, 1), GameSprites_MakeFrame(dots, 1));
  EXPECT_NE(GameSprites_MakeFrame(dots, 0), GameSprites_MakeFrame(dots, 1));
  // A ball is round: its corners are transparent and its centre opaque.
  const Bytes ball = GameSprites_MakeFrame(table[28], 0);
  EXPECT_EQ(ball[3], 0);
  EXPECT_EQ(ball[(6 * 12 + 6) * 4 + 3], 255);
}

TEST(GameSprites, EveryFramePacksAndRoundTripsThroughThePageFormat) {
  std::vector<Bytes> pixels;
  std::vector<PackFrame> frames;
  for (const GameSpriteInfo& s : GameSprites_Table())
    for (int32_t f = 0; f < s.frameCount; ++f) {
      pixels.push_back(GameSprites_MakeFrame(s, f));
      frames.push_back({nullptr, s.width, s.height});
    }
  for (size_t i = 0; i < frames.size(); ++i) frames[i].pixels = pixels[i].data();
  const PackResult r = PagePacker_Pack(frames);
  CheckPacking(pixels, frames, r, 2);
  for (const PackedPage& page : r.pages) {
    const Bytes fioq = ImageEncode_Fioq(page.pixels.data(), page.width, page.height);
    DecodedImage back = Image_Decode(fioq.data(), static_cast<int32_t>(fioq.size()), 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(0, std::memcmp(back.pixels.get(), page.pixels.data(), page.pixels.size()));
  }
}
