// The video player's own work beside its baselines, on one core:
// - BM_VideoConvert1280x720: our YUYV -> RGBA conversion of one 1280 x 720
//   frame, beside BM_SwscaleYUYVToRGBA1280x720, libswscale's own conversion
//   of the same frame (it should stay within twice libswscale's time);
// - BM_VideoDecodeMPEG4_1280x720: demux, decode (one thread), the YUYV
//   scaling, the RGBA conversion and the hand-over under a lock of a
//   1280 x 720, 30 frames-a-second MPEG-4 clip that the benchmark encodes
//   first. Its "realtime" counter is clip seconds per second of CPU time: at
//   least 2 wanted.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "Video/Video.h"
#include "Video/Video_Convert.h"
#include "VideoClip.h"

namespace video_play_bench {
namespace {

constexpr int32_t kWidth = 1280, kHeight = 720, kStride = kWidth * 2;
constexpr int32_t kClipFrames = 60, kFramesPerSecond = 30;

// A frame of varied colours, so no branch is always taken.
const std::vector<uint8_t>& Sample() {
  static const std::vector<uint8_t> sample = [] {
    std::vector<uint8_t> s(size_t(kStride) * kHeight);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t((i * 37 + i / 4096) & 255);
    return s;
  }();
  return sample;
}

void BM_VideoConvert1280x720(benchmark::State& state) {
  const std::vector<uint8_t>& sample = Sample();
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    Video_ConvertYUYVToRGBA(sample.data(), int64_t(sample.size()), kStride, kWidth, kHeight, out.data(),
                            int64_t(out.size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_SwscaleYUYVToRGBA1280x720(benchmark::State& state) {
  const std::vector<uint8_t>& sample = Sample();
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, AV_PIX_FMT_RGBA, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  if (!sws) {
    state.SkipWithError("no libswscale context");
    return;
  }
  const uint8_t* src[4] = {sample.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {kStride, 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {kWidth * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  sws_freeContext(sws);
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// The clip, encoded once per run.
const std::string& ClipPath() {
  static const std::string path = [] {
    std::string p = "/tmp/corvid-video-bench-" + std::to_string(::getpid()) + ".nut";
    VideoClipSpec spec;
    spec.codec = VideoClipSpec::Codec::MPEG4;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.frames = kClipFrames;
    spec.framesPerSecond = kFramesPerSecond;
    // A moving gradient: the encoder has real motion to code.
    spec.fill = [](int32_t n, uint8_t* yuyv, int32_t stride) {
      for (int32_t row = 0; row < kHeight; ++row) {
        uint8_t* p = yuyv + size_t(row) * size_t(stride);
        for (int32_t x = 0; x < kWidth; x += 2, p += 4) {
          p[0] = p[2] = uint8_t(16 + (x + row + n * 8) % 220);
          p[1] = uint8_t(128 + (x / 8 + n) % 64 - 32);
          p[3] = uint8_t(128 + (row / 8 - n) % 64);
        }
      }
    };
    std::string error;
    if (!VideoClip_Write(p.c_str(), spec, &error)) p.clear();
    return p;
  }();
  return path;
}

void BM_VideoDecodeMPEG4_1280x720(benchmark::State& state) {
  const std::string& path = ClipPath();
  if (path.empty()) {
    state.SkipWithError("could not encode the clip");
    return;
  }
  std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4);
  std::mutex handOver;
  int64_t frames = 0;
  for (auto _ : state) {
    std::unique_ptr<IVideoSource> source = VideoSource_CreateFFmpeg();
    if (!source->Open(path.c_str(), VideoUrlKind::File)) {
      state.SkipWithError(source->LastError());
      return;
    }
    const VideoSourceInfo info = source->Info();
    VideoFrameView view;
    VideoAudioView audio;
    for (VideoItem item; (item = source->Next(&view, &audio)) != VideoItem::End && item != VideoItem::Error;) {
      if (item != VideoItem::Frame) continue;
      std::lock_guard<std::mutex> hold(handOver);
      Video_ConvertYUYVToRGBA(view.yuyv, view.bytes, info.stride, info.width, info.height, frame.data(),
                              int64_t(frame.size()));
      ++frames;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(frames);
  state.counters["realtime"] =
      benchmark::Counter(double(frames) / kFramesPerSecond, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VideoConvert1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwscaleYUYVToRGBA1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoDecodeMPEG4_1280x720)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace video_play_bench
