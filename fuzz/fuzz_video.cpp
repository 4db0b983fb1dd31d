// Fuzz target: video clips as the player reads them. The input becomes an
// in-memory file that the FFmpeg source opens by its path; every frame it
// decodes (the first 48 items at most) goes through the RGBA conversion
// into a buffer of the frame's size, and the sound through the resampler.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Video/Video.h"
#include "Video/Video_Convert.h"
#include "fuzz/FuzzSupport.h"

namespace {
// Larger frames are fine for the player but make each run too slow here.
constexpr int64_t kMaxPixels = 1920 * 1088;
constexpr int32_t kMaxItems = 48;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("clip", 0);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != ssize_t(size)) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::unique_ptr<IVideoSource> source = VideoSource_CreateFFmpeg();
  if (source->Open(path.c_str(), VideoUrlKind::File)) {
    const VideoSourceInfo info = source->Info();
    if (int64_t(info.width) * info.height <= kMaxPixels) {
      source->SetAudioOutput(48000, 2);
      std::vector<uint8_t> rgba(size_t(info.width) * size_t(info.height) * 4);
      for (int32_t i = 0; i < kMaxItems; ++i) {
        VideoFrameView frame;
        VideoAudioView audio;
        const VideoItem item = source->Next(&frame, &audio);
        if (item == VideoItem::Frame) {
          Video_ConvertYUYVToRGBA(frame.yuyv, frame.bytes, info.stride, info.width, info.height, rgba.data(),
                                  int64_t(rgba.size()));
        } else if (item != VideoItem::Audio) {
          break;
        }
        if (i == kMaxItems / 2) source->Seek(0);
      }
    }
  }
  source.reset();
  ::close(fd);
  return 0;
}
