// A video source: demuxes and decodes one clip, handing out its video frames
// as YUYV 4:2:2 rows and its sound as interleaved signed 16-bit samples, in
// presentation order as the container holds them.
//
// Back ends: ffmpeg/ (libavformat, libavcodec, libswscale, libswresample) and
// null/ (a clip of black frames, 1280 x 720 at 30 frames a second for ten
// seconds, without sound, that cannot seek). `VideoSource_Create` picks one by
// the shared walk of Platform/Backend.h over "ffmpeg", then "null"
// (CORVID_VIDEO names others). Creating never opens anything: a source that
// fails to open a clip reports why through `LastError` and the caller gives
// up, it never falls back to another back end.
//
// Conventions shared by every back end:
// - Names. `Open` takes a local file's full path (kind File) or an http or
//   https URL (kind Network) that the caller has already checked, and never
//   reads anything else: a local clip reads only its own file, a network one
//   only http, https, tcp and tls, also through a container that would open
//   further files or URLs (playlists, concatenation lists, image sequences:
//   those containers are refused).
// - Frames. A frame's row r starts at r × `stride` bytes; `stride` is twice
//   the width, the width first rounded up to a multiple of 16 for H.264
//   streams; `height` rows. Times are microseconds from the clip's start.
// - Sound is decoded only after `SetAudioOutput` named a rate and a channel
//   count; until then audio packets are skipped.
// - `Next`, `Seek` and `Open` belong to one thread at a time (the player's
//   decode thread); `Interrupt` may be called from any thread and makes a
//   blocked read give up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class VideoUrlKind : int32_t { File, Network };

struct VideoSourceInfo {
  int32_t width = 0, height = 0;  // 0 without a video stream
  int32_t stride = 0;             // bytes between the rows of a frame
  bool h264 = false;
  bool hasAudio = false;
  bool seekable = false;
  int64_t durationUs = 0;         // 0 when the container does not say
  double frameRate = 0.0;         // frames a second; 0 when unknown
};

enum class VideoItem : int32_t { Frame, Audio, End, Error };

struct VideoFrameView {
  const uint8_t* yuyv = nullptr;
  int64_t bytes = 0;  // stride × height
  int64_t timeUs = 0;
};

struct VideoAudioView {
  const int16_t* samples = nullptr;  // frames × channels
  int32_t frames = 0;
  int64_t timeUs = 0;
};

class IVideoSource {
 public:
  virtual ~IVideoSource() = default;
  virtual const char* Name() const = 0;
  // False with `LastError()` when the clip cannot be opened or holds neither
  // a video nor an audio stream.
  virtual bool Open(const char* url, VideoUrlKind kind) = 0;
  virtual const VideoSourceInfo& Info() const = 0;
  virtual void SetAudioOutput(int32_t rate, int32_t channels) = 0;
  // The next frame or block of sound; the view stays valid until the next
  // call. End once every stream is drained; Error with `LastError()`.
  virtual VideoItem Next(VideoFrameView* frame, VideoAudioView* audio) = 0;
  // Moves to the last key frame at or before `us`; 0 on success, else the
  // back end's negative error code (with `LastError()`).
  virtual int32_t Seek(int64_t us) = 0;
  virtual void Interrupt() = 0;
  virtual const char* LastError() const = 0;
};

// Bytes between the rows of a YUYV frame of `width` pixels.
inline int32_t VideoSource_Stride(int32_t width, bool h264) {
  const int32_t w = h264 ? (width + 15) / 16 * 16 : width;
  return w < 0 ? 0 : 2 * w;
}

// A source not yet opened: the names of `requested` (a comma list) when
// given, else CORVID_VIDEO's, else "ffmpeg" then "null". Main thread only.
std::unique_ptr<IVideoSource> VideoSource_Create(const char* requested = nullptr, std::string* error = nullptr);

std::unique_ptr<IVideoSource> VideoSource_CreateFFmpeg();
std::unique_ptr<IVideoSource> VideoSource_CreateNull();
