// Temporary: the sound system's calls the script interface uses, answering
// neutrally (no sounds, no voices, no groups) until the sound system lands.
#include <vector>

#include "Sound/Sound_System.h"

// Answers the script interface's sound calls as an engine without sounds would: actions do
// nothing, lookups find nothing, and lists come back empty. No call keeps anything, so the answers
// are the same before and after Audio_Init and whatever was set earlier. A play request gives -1,
// so no voice id arises for the other calls to act on.
void Audio_Init() {}
void Audio_Tick() {}
void Audio_Quit() {}
bool Audio_IsInitialised() { return false; }
int32_t Sound_Play(const AudioPlayParams&) { return -1; }
void Sound_Stop(int32_t) {}
void Sound_StopAll(bool) {}
void Sound_Pause(int32_t) {}
void Sound_PauseAll() {}
void Sound_Resume(int32_t) {}
void Sound_ResumeAll() {}
bool Sound_IsPlaying(int32_t) { return false; }
bool Sound_IsPaused(int32_t) { return false; }
bool Sound_Exists(int32_t) { return false; }
int32_t Sound_GetType(int32_t) { return -1; }
int32_t Sound_GetGroup(int32_t) { return -1; }
const char* Sound_GetName(int32_t) { return nullptr; }
int32_t Sound_FindByName(const char*) { return -1; }
// Cleared rather than left alone, so that a list the caller reuses does not keep earlier ids.
void Sound_ListAll(std::vector<int32_t>* out) { out->clear(); }
void Sound_SetChannelCount(int32_t) {}
const char* Sound_GetFilePath(int32_t) { return nullptr; }
void Sound_SetGain(int32_t, float, int32_t) {}
float Sound_GetGain(int32_t) { return 0.0f; }
void Sound_SetPitch(int32_t, float) {}
float Sound_GetPitch(int32_t) { return 1.0f; }
void Sound_SetListenerMask(int32_t, uint32_t) {}
uint32_t Sound_GetListenerMask(int32_t) { return 1; }
float Sound_GetLength(int32_t) { return -1.0f; }
void Sound_SetTrackPosition(int32_t, float) {}
float Sound_GetTrackPosition(int32_t) { return 0.0f; }
void Sound_SetLoopStart(int32_t, double) {}
void Sound_SetLoopEnd(int32_t, double) {}
double Sound_GetLoopStart(int32_t) { return 0.0; }
double Sound_GetLoopEnd(int32_t) { return 0.0; }
void Sound_SetLoop(int32_t, bool) {}
bool Sound_GetLoop(int32_t) { return false; }
bool Sound_PopEndedPlay(AudioPlayRecord*) { return false; }
// The block is neither kept nor freed here, so it stays with the caller.
bool AudioGroup_BeginLoad(int32_t, uint8_t*) { return false; }
bool AudioGroup_BeginUnload(int32_t) { return false; }
// Group 0 counts as loaded and no other id does. As AudioGroup_IsUnloaded is false throughout,
// group 3 reads as neither loaded nor unloaded.
bool AudioGroup_IsLoaded(int32_t id) { return id == 0; }
bool AudioGroup_IsUnloaded(int32_t) { return false; }
void AudioGroup_SetGain(int32_t, float, int32_t) {}
float AudioGroup_GetGain(int32_t) { return 1.0f; }
const char* AudioGroup_GetName(int32_t) { return nullptr; }
double AudioGroup_GetProgress(int32_t) { return 0.0; }
int32_t AudioGroup_Count() { return 0; }
int32_t AudioGroup_CountSounds(int32_t) { return 0; }
void AudioGroup_ListSounds(int32_t, std::vector<int32_t>* out) { out->clear(); }
void AudioGroup_StopAll(int32_t) {}
int32_t AudioGroup_PopLoaded() { return -1; }
// Null ends a caller's loop that pops until nothing is left.
uint8_t* AudioGroup_PopFreeBlock() { return nullptr; }
bool AudioGroup_AttachFile(int32_t, const uint8_t*, const uint8_t*, size_t, GameFileError*) { return false; }
