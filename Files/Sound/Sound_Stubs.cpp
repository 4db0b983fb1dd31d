// Stand-ins for the Sound calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sound/Sound_Main.h"

// No audio: nothing plays, nothing is pending.
void Audio_Init() {}
void Audio_PostStatusEvent() {}
void Audio_Update() {}
void Audio_StopAll() {}
void Audio_ApplyPendingCommands() {}
void Audio_Shutdown() {}
void Audio_StaticInit() {}
void Audio_StaticRelease() {}
// No audio bus.
TGObjectBase* Audio_GetMainBus() { return nullptr; }
