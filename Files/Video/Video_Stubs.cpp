// Stand-ins for the video player until it lands: no video ever opens, and
// every query gives the answer of "no player".
#include "Video/Video_Player.h"

void Video_Open(const char*) {}
void Video_Close() {}
void Video_Pause() {}
void Video_Resume() {}
void Video_SeekTo(double) {}
void Video_SetLoop(bool) {}
void Video_SetVolume(double) {}
double Video_GetDuration() { return 0.0; }
double Video_GetPosition() { return 0.0; }
int32_t Video_GetStatus() { return 0; }
int32_t Video_GetFormat() { return 0; }
bool Video_IsLooping() { return false; }
double Video_GetVolume() { return 1.0; }
double Video_CheckOpen() { return -1.0; }
int32_t Video_GetWidth() { return 0; }
int32_t Video_GetHeight() { return 0; }
const void* Video_LockFrame(int64_t* bytes) {
  if (bytes) *bytes = 0;
  return nullptr;
}
void Video_UnlockFrame() {}
