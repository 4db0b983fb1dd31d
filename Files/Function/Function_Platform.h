// The platform family of built-ins (Function_Platform.cpp): the pieces of it
// that are plain text work, open for tests.
#pragma once

#include <cstdint>
#include <string>

// The language and region of a locale name ("pt_BR.UTF-8" gives "pt", "BR");
// an empty, "C" or "POSIX" locale gives "en", "US".
void Platform_LocaleParts(const char* locale, std::string* language, std::string* region);

// Backslashes become slashes and every run of slashes one slash, except the
// "//" right after a ':' (three or more there become two).
std::string Platform_CollapseSlashes(const std::string& url);

// "file:/" and the path without its leading '/', with space, '#', '%' and '?'
// percent-encoded.
std::string Platform_FileURL(const std::string& path);

// Hands the URL (slashes collapsed) to the shell: 0 when it was handed on, 1
// with "OpenURL: ShellExecute failed." on the debug console when not.
double OpenURL(const std::string& url);

// 32 hex digits that identify this machine to this game only (derived from
// the machine id keyed by the game's name, never the machine id itself);
// "NOT SUPPORTED" without a machine id or a game name.
std::string Platform_DeviceId(const char* gameName);

// The release-mode switch behind csl_release_mode (checks = its argument is
// below 0.5). With checks, ds_grid_get, ds_grid_set and the vertex writers,
// vertex_submit, vertex_submit_ext and vertex_freeze are bound to their
// checking bodies (as registered) and the ds_grid mixed-kind warning is on;
// without (release mode), to their fast bodies, and the warning is off.
void Platform_SetReleaseMode(bool checks);
bool Platform_ReleaseChecks();

// The other targets' built-ins on the generic stubs (Function_OtherTargets.cpp);
// Platform_RegisterFunctions registers them after its own.
void OtherTargets_RegisterFunctions();

// The video built-ins (Function_Video.cpp); Platform_RegisterFunctions
// registers them after its own.
void VideoBuiltins_RegisterFunctions();

// What video_draw asks of the player (the player's own functions, or a
// test's).
struct VideoFrameSource {
  int32_t (*status)();
  double (*checkOpen)();
  int32_t (*width)();
  int32_t (*height)();
  // Video_LockFrame and Video_UnlockFrame.
  const void* (*lockFrame)(int64_t* bytes);
  void (*unlockFrame)();
};
// The surface and buffer video_draw keeps the frame in, and the size they
// were made for; -1 each when there are none.
struct VideoFrameTargets {
  double surface, buffer, width, height;
};
// A frame side above this counts as no frame.
constexpr int32_t kVideoMaxSide = 16384;
// video_draw copies the frame into its buffer and uploads it to the surface a
// band of whole rows at a time, each band about this many bytes: small enough
// that the upload finds it in the core's own cache, large enough that the
// cost of each upload call stays small beside its bytes.
constexpr int64_t kVideoBandBytes = 256 * 1024;
// The rows of one such band for a frame of that size (at least 1, at most
// the height when that is positive).
int32_t Video_BandRows(int32_t width, int32_t height);

struct RValue;
// video_draw: [status, frame surface, no surface] into result.
void Video_DrawFrame(RValue* result, const VideoFrameSource& source);
VideoFrameTargets Video_GetFrameTargets();
void Video_FreeFrameTargets();

// The window-deactivation pause: 1 during the one frame after it was
// registered.
bool Pause_IsActive();

// The platform built-ins' state, set up at start and dropped at shutdown.
void Platform_InitState();
void Platform_ShutdownHook();

// The pause event's per-frame bookkeeping, and its registration when the
// game window is deactivated.
void Pause_Update();
void Pause_Register();
