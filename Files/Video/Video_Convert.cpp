// The YUYV to RGBA conversion of video frames.
//
// R = (298 C + 409 E + 128) / 256, G = (298 C - 100 D - 208 E + 128) / 256,
// B = (298 C + 516 D + 128) / 256 with C = Y - 16, D = U - 128, E = V - 128,
// each clamped to 0 ... 255. Division toward zero and an arithmetic shift
// differ only for negative sums, which the clamp takes to 0 either way, so
// the loop shifts. The products come from tables made once, so a pixel costs
// a few loads, adds and clamps.
#include "Video/Video_Convert.h"

#include <algorithm>

namespace Video_Convert {
namespace {

struct Tables {
  int32_t y[256];     // 298 C + 128
  int32_t rv[256];    // 409 E
  int32_t gu[256];    // -100 D
  int32_t gv[256];    // -208 E
  int32_t bu[256];    // 516 D
  constexpr Tables() : y{}, rv{}, gu{}, gv{}, bu{} {
    for (int32_t i = 0; i < 256; ++i) {
      y[i] = 298 * (i - 16) + 128;
      rv[i] = 409 * (i - 128);
      gu[i] = -100 * (i - 128);
      gv[i] = -208 * (i - 128);
      bu[i] = 516 * (i - 128);
    }
  }
};
constexpr Tables kTables;

inline uint8_t Clamp(int32_t sum) { return uint8_t(std::clamp(sum >> 8, 0, 255)); }

inline void Pixel(int32_t y, int32_t r, int32_t g, int32_t b, uint8_t* out) {
  out[0] = Clamp(y + r);
  out[1] = Clamp(y + g);
  out[2] = Clamp(y + b);
  out[3] = 255;
}

}  // namespace
}  // namespace Video_Convert

void Video_YUVToRGBA(int32_t y, int32_t u, int32_t v, uint8_t rgba[4]) {
  using Video_Convert::kTables;
  const int32_t yy = kTables.y[y & 255], uu = u & 255, vv = v & 255;
  Video_Convert::Pixel(yy, kTables.rv[vv], kTables.gu[uu] + kTables.gv[vv], kTables.bu[uu], rgba);
}

int64_t Video_ConvertYUYVToRGBA(const uint8_t* sample, int64_t sampleBytes, int32_t stride, int32_t width,
                                int32_t height, uint8_t* out, int64_t outBytes) {
  using Video_Convert::kTables;
  using Video_Convert::Pixel;
  if (!sample || !out || sampleBytes <= 0 || outBytes <= 0 || width <= 1 || height <= 0 || stride < 0) return 0;
  const int64_t pairs = width / 2;
  const int64_t outPitch = int64_t(width) * 4;
  int64_t converted = 0;
  for (int64_t row = 0; row < height; ++row) {
    const int64_t in = row * stride, at = row * outPitch;
    if (in >= sampleBytes || at >= outBytes) break;
    const int64_t count = std::min({pairs, (sampleBytes - in) / 4, (outBytes - at) / 8});
    const uint8_t* s = sample + in;
    uint8_t* d = out + at;
    for (int64_t p = 0; p < count; ++p, s += 4, d += 8) {
      const int32_t u = s[1], v = s[3];
      const int32_t r = kTables.rv[v], g = kTables.gu[u] + kTables.gv[v], b = kTables.bu[u];
      Pixel(kTables.y[s[0]], r, g, b, d);
      Pixel(kTables.y[s[2]], r, g, b, d + 4);
    }
    converted += count;
    if (count < pairs) break;
  }
  return converted;
}
