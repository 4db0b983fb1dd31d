// Stand-ins for the Sound calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Main.h"

// No audio: nothing plays, nothing is pending.
void Audio_InitInterface() {}
void Audio_PostStatusEvent() {}
void Audio_Update() {}
void Audio_StopAll() {}
void Audio_ApplyPendingCommands() {}
void Audio_Shutdown() {}
void Audio_StaticRelease() {}
// No audio bus.
TGObjectBase* Audio_GetMainBus() { return nullptr; }

// Resource counts: nothing of this family exists yet.
int32_t AudioEmitter_CountUsed(int32_t* lastIndex, int32_t* allocated) {
  if (lastIndex) *lastIndex = -1;
  if (allocated) *allocated = 0;
  return 0;
}

// No emitters until positional sound: every index gives none.
AudioEmitter* Emitter_Get(int32_t) { return nullptr; }
