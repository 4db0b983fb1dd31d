// Audio as the shell reaches it.
// Stand-ins (Sound_Stubs.cpp) until audio lands.
#pragma once

#include <cstdint>

// Starts audio for the game (the sound system's Audio_Init behind the
// "-noaudio" gate).
void Audio_InitInterface();
void Audio_PostStatusEvent();
void Audio_Update();
void Audio_StopAll();
void Audio_ApplyPendingCommands();
void Audio_Shutdown();
void Audio_StaticInit();           // audio containers, mutexes, next sound-instance id 400001
void Audio_StaticRelease();

class TGObjectBase;
// The main audio bus's struct (audio_bus_main); null without audio.
TGObjectBase* Audio_GetMainBus();

// Live items (with the highest index in use and the table size where the
// family keeps slots), for the debug resource counts.
int32_t AudioEmitter_CountUsed(int32_t* lastIndex, int32_t* allocated);
