// Small video clips written with libavformat for the tests, the benchmarks
// and the fuzz seeds: raw YUYV 4:2:2 frames of known colours (or MPEG-4
// frames encoded here), optionally with 16-bit PCM sound, in a NUT container.
// Nothing is stored in the repository: every clip is written when needed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct VideoClipSpec {
  enum class Codec { RawYUYV, MPEG4 };
  Codec codec = Codec::RawYUYV;
  int32_t width = 64, height = 36;
  int32_t frames = 10;
  int32_t framesPerSecond = 30;
  // Every frame's colour (Y, U, V); `fill`, when set, writes frame n's rows
  // instead (YUYV bytes, `stride` apart; for MPEG-4 the Y, U and V of each
  // pixel pair are taken from the same bytes).
  uint8_t y = 128, u = 128, v = 128;
  std::function<void(int32_t frame, uint8_t* yuyv, int32_t stride)> fill;
  // Sound: a 440 Hz tone of `channels` channels as long as the frames.
  bool audio = false;
  int32_t sampleRate = 48000;
  int32_t channels = 2;
};

// Writes the clip to `path`; false with the reason in `error`.
bool VideoClip_Write(const char* path, const VideoClipSpec& spec, std::string* error = nullptr);
