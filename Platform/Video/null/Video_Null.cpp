// The null video source: every name opens as the same clip of black frames
// (1280 x 720, 30 frames a second, ten seconds, no sound) that cannot seek,
// so the player's states, clock and frame hand-over run without a decoder.
#include <cstring>
#include <string>
#include <vector>

#include "Video/Video.h"

namespace {

constexpr int32_t kWidth = 1280, kHeight = 720, kFramesPerSecond = 30, kFrames = 300;

class VideoSourceNull final : public IVideoSource {
 public:
  const char* Name() const override { return "null"; }

  bool Open(const char* url, VideoUrlKind) override {
    if (!url || !*url) {
      m_error = "no name";
      return false;
    }
    m_info = {};
    m_info.width = kWidth;
    m_info.height = kHeight;
    m_info.stride = VideoSource_Stride(kWidth, false);
    m_info.durationUs = int64_t(kFrames) * 1000000 / kFramesPerSecond;
    m_info.frameRate = kFramesPerSecond;
    m_next = 0;
    // Black: Y 16, U and V 128.
    m_frame.resize(size_t(m_info.stride) * kHeight);
    for (size_t i = 0; i < m_frame.size(); i += 4) {
      m_frame[i] = 16;
      m_frame[i + 1] = 128;
      m_frame[i + 2] = 16;
      m_frame[i + 3] = 128;
    }
    m_error.clear();
    return true;
  }
  const VideoSourceInfo& Info() const override { return m_info; }
  void SetAudioOutput(int32_t, int32_t) override {}

  VideoItem Next(VideoFrameView* frame, VideoAudioView*) override {
    if (m_frame.empty()) {
      m_error = "not open";
      return VideoItem::Error;
    }
    if (m_next >= kFrames) return VideoItem::End;
    frame->yuyv = m_frame.data();
    frame->bytes = int64_t(m_frame.size());
    frame->timeUs = int64_t(m_next) * 1000000 / kFramesPerSecond;
    ++m_next;
    return VideoItem::Frame;
  }
  int32_t Seek(int64_t us) override {
    // Only the rewind a loop needs; anything else is not possible here.
    if (us != 0) {
      m_error = "the null video source cannot seek";
      return -1;
    }
    m_next = 0;
    return 0;
  }
  void Interrupt() override {}
  const char* LastError() const override { return m_error.c_str(); }

 private:
  VideoSourceInfo m_info;
  std::vector<uint8_t> m_frame;
  int32_t m_next = 0;
  std::string m_error;
};

}  // namespace

std::unique_ptr<IVideoSource> VideoSource_CreateNull() { return std::make_unique<VideoSourceNull>(); }
