// The video built-ins over the video player (Video/Video_Player.h), and the
// surface and buffer video_draw keeps the latest frame in.
#include <algorithm>
#include <cstring>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Platform.h"
#include "Draw/Draw_Surface.h"
#include "Renderer/Renderer_Texture.h"
#include "Variable/Variable_Accessors.h"
#include "Video/Video_Player.h"

namespace {

// The frame's surface and buffer and the size they were made for; -1: none.
VideoFrameTargets g_video = {-1, -1, -1, -1};

// The frame buffer: the buffer in its slot while it has the frame's size. A
// script may delete it by its index (and a buffer of its own may then take
// the slot) or resize it; such a buffer is the script's, and is neither
// written nor freed here.
IBuffer* OwnBuffer() {
  IBuffer* buffer = g_video.buffer >= 0 ? BufferManager_Get(int32_t(g_video.buffer)) : nullptr;
  const int64_t frameSize = int64_t(g_video.width) * int64_t(g_video.height) * 4;
  return buffer && buffer->GetSize() == frameSize ? buffer : nullptr;
}

void FreeBuffer() {
  if (OwnBuffer()) BufferManager_Delete(int32_t(g_video.buffer));
  g_video.buffer = -1;
}

void FreeSurface() {
  if (g_video.surface >= 0 && Surface_Exists(int32_t(g_video.surface))) Surface_Free(int32_t(g_video.surface), true);
  g_video.surface = -1;
}

// A fixed buffer of width * height * 4 bytes for the frame; false when it
// could not be made.
bool MakeBuffer(int32_t width, int32_t height) {
  FreeBuffer();
  const int32_t buffer = BufferManager_CreateLargePageBuffer(width * height * 4);
  if (buffer < 0) return false;
  g_video.buffer = buffer;
  return true;
}

// That buffer and a surface of that size, or neither; false when they could
// not be made.
bool MakeTargets(int32_t width, int32_t height) {
  FreeSurface();
  FreeBuffer();
  g_video.width = width;
  g_video.height = height;
  const int32_t surface = Surface_Create(width, height, -1, eSurfaceFormat_RGBA8);
  if (surface < 0) return false;
  g_video.surface = surface;
  if (!MakeBuffer(width, height)) {
    FreeSurface();
    return false;
  }
  return true;
}

// [status, surface, second surface] as video_draw answers.
void SetDrawResult(RValue* result, double status, double surface) {
  RValue_Free(result);
  RefArray* array = RValue_InitArray(result);
  array->Resize(3);
  RValue_InitReal(array->ElementAt(0), status);
  RValue_InitRef(array->ElementAt(1), varaccess::kRefSurface, int32_t(surface));
  RValue_InitRef(array->ElementAt(2), varaccess::kRefSurface, -1);
}

// The frame's bytes (at most the buffer's) into the buffer, and the buffer
// into the surface: band by band, so that the upload reads each band from the
// cache the copy just left it in rather than from memory. The bytes the frame
// does not reach keep what the buffer held, and go up with the rest.
void CopyAndUpload(IBuffer* buffer, int32_t surface, const uint8_t* frame, int64_t frameBytes) {
  const int64_t pitch = int64_t(g_video.width) * 4;
  const int32_t height = g_video.height;
  const int64_t copied = std::clamp<int64_t>(frameBytes, 0, pitch * height);
  const int32_t bandRows = Video_BandRows(g_video.width, height);
  uint8_t* data = buffer->GetData();
  for (int32_t row = 0; row < height; row += bandRows) {
    const int32_t rows = std::min(bandRows, height - row);
    const int64_t start = row * pitch, end = std::min(start + rows * pitch, copied);
    if (start < end) std::memcpy(data + start, frame + start, size_t(end - start));
    buffer->SetSurfaceRows(surface, 0, row, rows);
  }
}

}  // namespace

int32_t Video_BandRows(int32_t width, int32_t height) {
  const int64_t pitch = std::max<int64_t>(int64_t(width) * 4, 1);
  return int32_t(std::clamp<int64_t>(kVideoBandBytes / pitch, 1, std::max(height, 1)));
}

VideoFrameTargets Video_GetFrameTargets() { return g_video; }

void Video_FreeFrameTargets() {
  FreeSurface();
  FreeBuffer();
  g_video.width = g_video.height = -1;
}

void Video_DrawFrame(RValue* result, const VideoFrameSource& source) {
  // Paused: the frame already shown, nothing copied.
  if (source.status() == 3) {
    const bool live = g_video.surface >= 0 && Surface_Exists(int32_t(g_video.surface));
    SetDrawResult(result, source.checkOpen(), live ? g_video.surface : -1);
    return;
  }
  const double open = source.checkOpen();
  if (open != 0.0) {
    Video_FreeFrameTargets();
    SetDrawResult(result, open, -1);
    return;
  }
  // The media's claim is checked before anything is allocated: a side above
  // the largest texture is no frame (and keeps width * height * 4 well inside
  // 32 bits).
  const int32_t width = source.width(), height = source.height();
  if (width < 0 || height < 0 || width > kVideoMaxSide || height > kVideoMaxSide) {
    Video_FreeFrameTargets();
    SetDrawResult(result, open, -1);
    return;
  }
  if (g_video.surface < 0 || !Surface_Exists(int32_t(g_video.surface))) MakeTargets(1, 1);
  if (width != 0 && height != 0 && (width != g_video.width || height != g_video.height)) MakeTargets(width, height);
  // The frame buffer is made again when a script took it (the surface
  // stays): the frame is never written past a buffer's end.
  if (g_video.surface >= 0 && !OwnBuffer()) MakeBuffer(int32_t(g_video.width), int32_t(g_video.height));
  IBuffer* buffer = OwnBuffer();
  int64_t frameBytes = 0;
  const auto* frame = buffer && g_video.surface >= 0 ? static_cast<const uint8_t*>(source.lockFrame(&frameBytes)) : nullptr;
  if (!frame) {
    SetDrawResult(result, source.checkOpen(), -1);
    return;
  }
  CopyAndUpload(buffer, int32_t(g_video.surface), frame, frameBytes);
  source.unlockFrame();
  SetDrawResult(result, source.checkOpen(), g_video.surface);
}

namespace {

void F_VideoOpen(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The player resolves the name itself: a bundle file, else a save-area
  // file, else an http(s) URL; anything else is refused there.
  Video_Open(Arg_GetString(args, 0));
  RValue_SetReal(result, 0.0);
}

void F_VideoClose(BUILTIN_PARAMS) {
  const int32_t status = Video_GetStatus();
  if (status == 2 || status == 3) Video_Close();
  RValue_SetReal(result, 0.0);
}

void F_VideoDraw(BUILTIN_PARAMS) {
  static const VideoFrameSource kPlayer = {Video_GetStatus, Video_CheckOpen, Video_GetWidth, Video_GetHeight,
                                           Video_LockFrame, Video_UnlockFrame};
  Video_DrawFrame(result, kPlayer);
}

void F_VideoPause(BUILTIN_PARAMS) {
  Video_Pause();
  RValue_SetReal(result, 0.0);
}
void F_VideoResume(BUILTIN_PARAMS) {
  Video_Resume();
  RValue_SetReal(result, 0.0);
}
void F_VideoSeekTo(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Video_SeekTo(Arg_GetReal(args, 0));
  RValue_SetReal(result, 0.0);
}
void F_VideoEnableLoop(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Video_SetLoop(Arg_GetReal(args, 0) > 0.5);
  RValue_SetReal(result, 0.0);
}
void F_VideoSetVolume(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Video_SetVolume(Arg_GetReal(args, 0));
  RValue_SetReal(result, 0.0);
}
void F_VideoGetDuration(BUILTIN_PARAMS) { RValue_SetReal(result, Video_GetDuration()); }
void F_VideoGetPosition(BUILTIN_PARAMS) { RValue_SetReal(result, Video_GetPosition()); }
void F_VideoGetStatus(BUILTIN_PARAMS) { RValue_SetReal(result, Video_GetStatus()); }
void F_VideoGetFormat(BUILTIN_PARAMS) { RValue_SetReal(result, Video_GetFormat()); }
void F_VideoIsLooping(BUILTIN_PARAMS) { RValue_SetReal(result, Video_IsLooping() ? 1.0 : 0.0); }
void F_VideoGetVolume(BUILTIN_PARAMS) { RValue_SetReal(result, Video_GetVolume()); }

const BuiltinFunctionEntry kVideoBuiltins[] = {
    {"video_open", F_VideoOpen, 1},
    {"video_close", F_VideoClose, 0},
    {"video_draw", F_VideoDraw, 0},
    {"video_pause", F_VideoPause, 0},
    {"video_resume", F_VideoResume, 0},
    {"video_seek_to", F_VideoSeekTo, 1},
    {"video_enable_loop", F_VideoEnableLoop, 1},
    {"video_set_volume", F_VideoSetVolume, 1},
    {"video_get_duration", F_VideoGetDuration, 0},
    {"video_get_position", F_VideoGetPosition, 0},
    {"video_get_status", F_VideoGetStatus, 0},
    {"video_get_format", F_VideoGetFormat, 0},
    {"video_is_looping", F_VideoIsLooping, 0},
    {"video_get_volume", F_VideoGetVolume, 0},
};

}  // namespace

void VideoBuiltins_RegisterFunctions() { Function_AddTable(kVideoBuiltins); }
