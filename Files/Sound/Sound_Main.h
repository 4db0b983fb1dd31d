// Audio as the shell reaches it.
#pragma once

#include <cstdint>

// Set from "-noaudio" once the command line is read; while set, every audio
// operation answers neutrally and touches nothing (Sound_Interface.h).
extern bool g_NoAudio;

// Starts audio for the game (the sound system's Audio_Init behind the
// "-noaudio" gate).
void Audio_InitInterface();
// Posts the one start-up status event ('K': "available" or "unavailable").
void Audio_PostSystemStatus();
// Once per main-loop pass: the sound system's tick, then the asynchronous
// audio events.
void Audio_Update();
// immediate: a hard stop of every voice (game end); else soft stops.
void Audio_StopAll(bool immediate);
void Audio_Shutdown();
// Start state: the next sound-instance id is 400001. The audio containers are
// the sound system's own and start empty; nothing is released at exit.
void Audio_StaticInit();

class TGObjectBase;
// The main audio bus's struct (audio_bus_main); null without audio.
TGObjectBase* Audio_GetMainBus();

// Live emitters (with the highest index in use and the table size), for the
// debug resource counts.
int32_t Audio_CountEmitters(int32_t* lastIndex, int32_t* allocated);
