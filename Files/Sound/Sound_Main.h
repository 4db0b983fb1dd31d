// Audio as the shell reaches it.
// Stand-ins (Sound_Stubs.cpp) until audio lands.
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
void Audio_ApplyPendingCommands();
void Audio_Shutdown();
void Audio_StaticInit();           // audio containers, mutexes, next sound-instance id 400001
void Audio_StaticRelease();

class TGObjectBase;
// The main audio bus's struct (audio_bus_main); null without audio.
TGObjectBase* Audio_GetMainBus();

// Live emitters (with the highest index in use and the table size), for the
// debug resource counts.
int32_t Audio_CountEmitters(int32_t* lastIndex, int32_t* allocated);
