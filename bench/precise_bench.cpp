// Samples per second of the precise mask kernels in their worst case: two
// N x N masks over the same box, one solid only in its left half and the other
// only in its right half, so every sample of the overlap is visited and none
// is solid in both. The baseline reads the two masks' bits pixel by pixel with
// no mapping at all.
#include <benchmark/benchmark.h>

#include <vector>

#include "Object/Object_Precise.h"
#include "Sprite/Sprite_Class.h"

namespace precise_bench {
namespace {

struct HalfSolid {
  HalfSolid(int32_t n, bool leftHalf) {
    sprite.m_width = n;
    sprite.m_height = n;
    sprite.m_bboxRight = static_cast<float>(n - 1);
    sprite.m_bboxBottom = static_cast<float>(n - 1);
    sprite.m_collisionKind = SPRITE_COLLISION_PRECISE;
    const int32_t stride = (n + 7) / 8;
    bytes.assign(static_cast<size_t>(stride * n), 0);
    for (int32_t y = 0; y < n; ++y) {
      for (int32_t x = 0; x < n; ++x) {
        if ((x < n / 2) == leftHalf) bytes[static_cast<size_t>(y * stride + x / 8)] |= uint8_t(0x80u >> (x % 8));
      }
    }
    pointer = bytes.data();
    sprite.m_maskCount = 1;
    sprite.m_ppMasks = &pointer;
  }
  CSprite sprite;
  std::vector<uint8_t> bytes;
  const uint8_t* pointer = nullptr;
};

void SetSamples(benchmark::State& state, int64_t n) { state.SetItemsProcessed(int64_t(state.iterations()) * n * n); }

void BM_MaskBitsBaseline(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  HalfSolid a(n, true), b(n, false);
  for (auto _ : state) {
    bool hit = false;
    for (int32_t x = 0; x < n && !hit; ++x) {
      for (int32_t y = 0; y < n; ++y) {
        if (PreciseCollision_MaskBit(&a.sprite, x, y, a.pointer) &&
            PreciseCollision_MaskBit(&b.sprite, x, y, b.pointer)) {
          hit = true;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(hit);
  }
  SetSamples(state, n);
}
BENCHMARK(BM_MaskBitsBaseline)->Arg(32)->Arg(128);

// Fractional boxes; args: size, angle of b.
void BM_Instances(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const float angle = float(state.range(1));
  HalfSolid a(n, true), b(n, false);
  const CollisionBox box{0, 0, float(n), float(n)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        PreciseCollision_Instances(&a.sprite, 0, box, 0, 0, 1, 1, 0, &b.sprite, 0, box, 0, 0, 1, 1, angle));
  }
  SetSamples(state, n);
}
BENCHMARK(BM_Instances)->Args({32, 0})->Args({128, 0})->Args({128, 180});

// Whole-number boxes; args: size, x scale of b (1: the integer fast path).
void BM_InstancesInteger(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const float scale = float(state.range(1));
  HalfSolid a(n, true), b(n, false);
  const CollisionBox box{0, 0, float(n - 1), float(n - 1)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        PreciseCollision_InstancesInteger(&a.sprite, 0, box, 0, 0, 1, 1, 0, &b.sprite, 0, box, 0, 0, scale, 1, 0));
  }
  SetSamples(state, n);
}
BENCHMARK(BM_InstancesInteger)->Args({32, 1})->Args({128, 1})->Args({128, -1});

// A rectangle over the clear half of one mask.
void BM_Rectangle(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  HalfSolid b(n, false);
  const CollisionBox box{0, 0, float(n), float(n)};
  const float half = float(n / 2 - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PreciseCollision_Rectangle(&b.sprite, 0, box, 0, 0, 1, 1, 0, 0, 0, half, float(n - 1)));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (n / 2) * n);
}
BENCHMARK(BM_Rectangle)->Arg(128);

}  // namespace

}  // namespace precise_bench
