// Decoding a 2048 x 2048 texture page: the engine's own "fioq" format (and its
// bzip2 wrapper "2zoq") against libpng on the same pixels, and the ASTC road
// of devices without ASTC textures (every block checked, then libastcenc's
// decode; the page encoded once at the fastest setting in 4 x 4 blocks). The
// page holds what packed sprite pages hold: transparent gaps, flat-shaded
// shapes with outlines, gradients and some noisy, textured art.
#include <benchmark/benchmark.h>

// libastcenc's entry points are C symbols of a shared library.
#ifndef ASTCENC_DYNAMIC_LIBRARY
#define ASTCENC_DYNAMIC_LIBRARY 1
#endif
#include <astcenc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Image/Image_Decode.h"
#include "Image/Image_PNGWriter.h"
#include "ImageEncode.h"

namespace image_bench {
namespace {

constexpr int32_t kPage = 2048;

std::vector<uint8_t> MakePage() {
  std::vector<uint8_t> page(static_cast<size_t>(kPage) * kPage * 4, 0);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // Shelves of sprites, left to right, with 2-pixel gaps.
  int32_t y = 0;
  while (y < kPage) {
    const int32_t shelf = 16 + static_cast<int32_t>(next() % 113);
    int32_t x = 0;
    while (x < kPage) {
      const int32_t w = 8 + static_cast<int32_t>(next() % 121), h = shelf - static_cast<int32_t>(next() % 8);
      const int kind = static_cast<int>(next() % 4);
      const uint8_t r = static_cast<uint8_t>(next()), g = static_cast<uint8_t>(next()), b = static_cast<uint8_t>(next());
      for (int32_t sy = 0; sy < h && y + sy < kPage; ++sy) {
        for (int32_t sx = 0; sx < w && x + sx < kPage; ++sx) {
          uint8_t* p = &page[(static_cast<size_t>(y + sy) * kPage + x + sx) * 4];
          const bool edge = sx == 0 || sy == 0 || sx == w - 1 || sy == h - 1;
          // An ellipse-ish silhouette: corners stay transparent.
          const int dx = 2 * sx - w, dy = 2 * sy - h;
          if (static_cast<int64_t>(dx) * dx * h * h + static_cast<int64_t>(dy) * dy * w * w >
              static_cast<int64_t>(w) * w * h * h)
            continue;
          switch (kind) {
            case 0:  // flat with outline
              p[0] = edge ? 0 : r; p[1] = edge ? 0 : g; p[2] = edge ? 0 : b; p[3] = 255;
              break;
            case 1:  // vertical gradient
              p[0] = static_cast<uint8_t>(r + sy); p[1] = static_cast<uint8_t>(g + sy / 2); p[2] = b; p[3] = 255;
              break;
            case 2:  // textured: small noise on a base colour
              p[0] = static_cast<uint8_t>(r + (next() & 7)); p[1] = static_cast<uint8_t>(g + (next() & 7));
              p[2] = static_cast<uint8_t>(b + (next() & 3)); p[3] = 255;
              break;
            default:  // soft-edged glow
              p[0] = r; p[1] = g; p[2] = b; p[3] = static_cast<uint8_t>(255 - (std::abs(dx) + std::abs(dy)) % 256);
              break;
          }
        }
      }
      x += w + 2;
    }
    y += shelf + 2;
  }
  return page;
}

// An ASTC file of the page: header and 4 x 4 blocks; empty when the encoder
// fails.
std::vector<uint8_t> EncodeASTC(std::vector<uint8_t> page) {
  astcenc_config config;
  astcenc_context* context = nullptr;
  if (astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_FASTEST, 0, &config) != ASTCENC_SUCCESS ||
      astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS)
    return {};
  void* slices[1] = {page.data()};
  astcenc_image image{uint32_t(kPage), uint32_t(kPage), 1, ASTCENC_TYPE_U8, slices};
  const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
  const uint8_t side[3] = {uint8_t(kPage & 0xFF), uint8_t((kPage >> 8) & 0xFF), 0};
  std::vector<uint8_t> file = {0x13, 0xAB, 0xA1, 0x5C, 4, 4, 1, side[0], side[1], side[2],
                               side[0], side[1], side[2], 1, 0, 0};
  const size_t header = file.size();
  file.resize(header + size_t(kPage / 4) * size_t(kPage / 4) * 16);
  const bool ok = astcenc_compress_image(context, &image, &swizzle, file.data() + header, file.size() - header, 0) ==
                  ASTCENC_SUCCESS;
  astcenc_context_free(context);
  return ok ? file : std::vector<uint8_t>{};
}

struct Encoded {
  std::vector<uint8_t> fioq, zoq, png, astc;
};

const Encoded& Page() {
  static const Encoded encoded = [] {
    const std::vector<uint8_t> page = MakePage();
    Encoded e;
    e.fioq = ImageEncode_Fioq(page.data(), kPage, kPage);
    e.zoq = ImageEncode_2zoq(page.data(), kPage, kPage);
    PNG_EncodeToMemory(page.data(), kPage, kPage, &e.png);
    e.astc = EncodeASTC(page);
    return e;
  }();
  return encoded;
}

void Decode(benchmark::State& state, const std::vector<uint8_t>& image) {
  for (auto _ : state) {
    DecodedImage decoded = Image_Decode(image.data(), static_cast<int32_t>(image.size()), 0);
    if (!decoded) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded.pixels.get());
  }
  state.SetItemsProcessed(state.iterations() * kPage * kPage);
  state.counters["encoded_KiB"] = static_cast<double>(image.size()) / 1024.0;
}

void BM_DecodePage_fioq(benchmark::State& state) { Decode(state, Page().fioq); }
void BM_DecodePage_2zoq(benchmark::State& state) { Decode(state, Page().zoq); }
void BM_DecodePage_libpng(benchmark::State& state) { Decode(state, Page().png); }
void BM_DecodePage_astc(benchmark::State& state) { Decode(state, Page().astc); }
// The check alone: what the device road (blocks sampled as they are) spends
// before its upload.
void BM_CheckPage_astc(benchmark::State& state) {
  const std::vector<uint8_t>& file = Page().astc;
  for (auto _ : state) {
    ASTCImageView view;
    std::string error;
    if (!ASTC_Check(file.data(), static_cast<int32_t>(file.size()), &view, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(view.blocks);
  }
  state.SetItemsProcessed(state.iterations() * kPage * kPage);
}

void BM_EncodePage_fioq(benchmark::State& state) {
  static const std::vector<uint8_t> page = MakePage();
  for (auto _ : state) benchmark::DoNotOptimize(ImageEncode_Fioq(page.data(), kPage, kPage));
  state.SetItemsProcessed(state.iterations() * kPage * kPage);
}

}  // namespace

BENCHMARK(BM_DecodePage_fioq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePage_2zoq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePage_libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePage_astc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPage_astc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePage_fioq)->Unit(benchmark::kMillisecond);

}  // namespace image_bench
