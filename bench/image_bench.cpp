// Decoding a 2048 x 2048 texture page: the engine's own "fioq" format (and its
// bzip2 wrapper "2zoq") against libpng on the same pixels. The page holds
// what packed sprite pages hold: transparent gaps, flat-shaded shapes with
// outlines, gradients and some noisy, textured art.
#include <benchmark/benchmark.h>

#include <cstdlib>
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

struct Encoded {
  std::vector<uint8_t> fioq, zoq, png;
};

const Encoded& Page() {
  static const Encoded encoded = [] {
    const std::vector<uint8_t> page = MakePage();
    Encoded e;
    e.fioq = ImageEncode_Fioq(page.data(), kPage, kPage);
    e.zoq = ImageEncode_2zoq(page.data(), kPage, kPage);
    PNG_EncodeToMemory(page.data(), kPage, kPage, &e.png);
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

void BM_EncodePage_fioq(benchmark::State& state) {
  static const std::vector<uint8_t> page = MakePage();
  for (auto _ : state) benchmark::DoNotOptimize(ImageEncode_Fioq(page.data(), kPage, kPage));
  state.SetItemsProcessed(state.iterations() * kPage * kPage);
}

}  // namespace

BENCHMARK(BM_DecodePage_fioq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePage_2zoq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePage_libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePage_fioq)->Unit(benchmark::kMillisecond);

}  // namespace image_bench
