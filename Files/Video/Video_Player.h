// The one video player: opens a file the game may read or an http or https
// URL, decodes it on a thread of its own (Platform/Video: CORVID_VIDEO names
// the back end), keeps the latest frame as RGBA bytes, plays its sound on an
// audio stream of its own and is serviced once per frame (Video_Update), which
// posts the "video_start" and "video_end" events (asynchronous event 70).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

// Opening happens on the player's thread; a name that is neither a readable
// file of the bundle or save area nor an http(s) URL is refused at once, and
// a clip that does not open frees the player at the next Video_Update (both
// say so on the debug console). While a player is open (not shut down) a
// second open only prints that the first must be closed.
void Video_Open(const char* path);
// Asks an open video to close; the per-frame service completes it.
void Video_Close();
void Video_Pause();
// Restarts from the current position.
void Video_Resume();
void Video_SeekTo(double milliseconds);
void Video_SetLoop(bool loop);
void Video_SetVolume(double volume);
double Video_GetDuration();   // milliseconds; 0 without a player
double Video_GetPosition();   // milliseconds; 0 without a player
// The passes the decode thread has made while paused (0 without a player):
// from the first, the clock stands and the position stays put until a
// resume or a seek.
int64_t Video_PausedPasses();
// With the manual audio output (tests): renders `frames` frames of the
// video's sound on the caller's thread and gives them (16-bit samples, the
// output's channels interleaved), or null while the video has no sound open.
const int16_t* Video_PumpAudio(int32_t frames);
// 0 no video or closed, 1 preparing, 2 playing, 3 paused.
int32_t Video_GetStatus();
int32_t Video_GetFormat();    // always 0: 32-bit pixels
bool Video_IsLooping();
double Video_GetVolume();     // 1 without a player
// 0 while a player exists and is not shut down, -1 otherwise.
double Video_CheckOpen();
// The video's frame size as the media reports it; 0 before it is known.
int32_t Video_GetWidth();
int32_t Video_GetHeight();
// The latest frame's pixels under the player's frame lock, and their byte
// count in *bytes; null (and no lock held) when there is none yet. The frame
// stays put until Video_UnlockFrame, which each non-null answer needs once:
// video_draw copies it into its buffer in row bands, each band handed to the
// surface while it is still in the cache.
const void* Video_LockFrame(int64_t* bytes);
void Video_UnlockFrame();

// Once per frame after drawing: volume, events, and the steps of closing.
void Video_Update();
// Stops and frees the player (the shell's shutdown), waiting for its decode
// thread kVideoStopMilliseconds at most: a thread still in a call nothing
// wakes then (the system's lookup of a URL's host name, which may take tens
// of seconds) is left to end on its own with the player, which nothing else
// touches any more and which it frees as it ends.
constexpr int kVideoStopMilliseconds = 250;
void Video_Shutdown();

// Tests: the maker of the player's sources (null: the back ends'), and how
// many players were left to their threads so far.
class IVideoSource;
void Video_SetSourceMaker(std::unique_ptr<IVideoSource> (*maker)());
int32_t Video_PlayersLeftRunning();
