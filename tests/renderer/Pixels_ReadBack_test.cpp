// Pixel read-back and upload on the recording device (its textures keep their
// pixels in memory): clipping at every edge, the zero fill outside the
// texture, and requests too large to read.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Code/Code_RValue.h"
#include "DeviceFixture.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Texture.h"
#include "MemoryManager/MemoryManager.h"

namespace {

class ReadBack : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 32));
    // A 100 x 100 rgba8 texture whose pixel (x, y) is (x, y, 7, 255).
    GPUTextureDesc desc;
    desc.width = desc.height = 100;
    gpuRecord.desc = desc;
    gpuRecord.texture = recording->CreateTexture(desc);
    ASSERT_TRUE(gpuRecord.texture);
    std::vector<uint8_t> pixels(100 * 100 * 4);
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        uint8_t* p = &pixels[static_cast<size_t>(y * 100 + x) * 4];
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = 7;
        p[3] = 255;
      }
    }
    ASSERT_TRUE(recording->UpdateTexture(gpuRecord.texture, 0, 0, 0, 100, 100, pixels.data(), 400));
    texture.format = eSurfaceFormat_RGBA8;
    texture.width = texture.height = 100;
    texture.gpu = &gpuRecord;
  }
  void TearDown() override {
    texture.gpu = nullptr;
    Renderer::TearDown();
  }

  // Pixel (x, y) of a w-wide block as (r, g, b, a) packed red low.
  static uint32_t PixelOf(const void* block, int w, int x, int y) {
    const auto* p = static_cast<const uint8_t*>(block) + (static_cast<size_t>(y) * w + x) * 4;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  static uint32_t Texel(int x, int y) { return static_cast<uint32_t>(x) | y << 8 | 7 << 16 | 0xFFu << 24; }

  D3DTextureGPU gpuRecord;
  D3DTexture texture;
};

TEST_F(ReadBack, BlocksAreClippedToTheTextureAndZeroOutsideIt) {
  struct Case {
    int x, y, w, h;
  };
  const Case cases[] = {{-5, -5, 10, 10}, {0, 0, 100, 100}, {95, 90, 10, 20}, {-3, 40, 200, 1}, {10, 20, 1, 1}};
  for (const Case& c : cases) {
    void* block = GR_Texture_ReadPixels(&texture, c.x, c.y, c.w, c.h);
    ASSERT_NE(block, nullptr) << c.x << ", " << c.y;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const int tx = c.x + x, ty = c.y + y;
        const bool inside = tx >= 0 && ty >= 0 && tx < 100 && ty < 100;
        ASSERT_EQ(PixelOf(block, c.w, x, y), inside ? Texel(tx, ty) : 0u)
            << "block (" << c.x << ", " << c.y << ", " << c.w << " x " << c.h << ") at " << x << ", " << y;
      }
    }
    MemoryManager_Free(block);
  }
}

TEST_F(ReadBack, NothingVisibleTooLargeOrEmptyGivesNull) {
  struct Case {
    const char* what;
    int x, y, w, h;
  };
  const Case cases[] = {
      {"right of the texture", 100, 0, 10, 10},
      {"above it", 0, -10, 10, 10},
      {"empty", 5, 5, 0, 3},
      {"negative", 5, 5, -4, 3},
      // w x h x 4 is 2^32 and 2^34: it wraps to 0 in 32 bits; wider or higher
      // than the largest texture besides.
      {"a block of 2^32 bytes", 0, 0, 32768, 32768},
      {"one row past the largest texture", 0, 0, 16385, 1},
      {"a block of 2^34 bytes", 0, 0, 65536, 65536},
      {"a row past 2^31 bytes", 0, 0, 0x7FFFFFFF, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(GR_Texture_ReadPixels(&texture, c.x, c.y, c.w, c.h), nullptr) << c.what;
}

TEST_F(ReadBack, WritesLandInsideAndRowsHangingOverAnEdgeWriteOnlyTheirVisiblePart) {
  std::vector<uint8_t> block(4 * 3 * 4, 0xAB);  // 4 x 3 pixels
  GR_Texture_WritePixels(block.data(), &texture, 98, 50, 4, 3);  // two columns hang over the right edge
  GR_Texture_WritePixels(block.data(), &texture, 10, 10, 4, 3);
  void* read = GR_Texture_ReadPixels(&texture, 0, 0, 100, 100);
  ASSERT_NE(read, nullptr);
  struct Case {
    int x, y;
    bool written;
  };
  const Case cases[] = {{98, 50, true}, {99, 52, true}, {97, 50, false}, {98, 53, false},
                        {10, 10, true}, {13, 12, true}, {14, 10, false}, {9, 11, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(PixelOf(read, 100, c.x, c.y), c.written ? 0xABABABABu : Texel(c.x, c.y)) << c.x << ", " << c.y;
  }
  MemoryManager_Free(read);
  GR_Texture_WritePixels(block.data(), &texture, 100, 0, 4, 3);  // wholly outside: nothing
  GR_Texture_WritePixels(nullptr, &texture, 0, 0, 4, 3);
}

TEST(ReadBackFormats, WithoutADeviceTheSupportedFormatsAreFixed) {
  GR_D3D_Shutdown();
  struct Case {
    int32_t format;
    bool supported;
  };
  const Case cases[] = {{6, true}, {9, true}, {10, true}, {11, false}, {12, true}, {13, true},
                        {14, true}, {15, true}, {1, false}, {0, false}, {16, false}};
  for (const Case& c : cases) EXPECT_EQ(GR_D3D_IsFormatSupported(c.format), c.supported) << c.format;
}

}  // namespace
