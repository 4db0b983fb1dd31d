// Stand-ins for the Sound calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include <vector>

#include "Sound/Sound_Interface.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Main.h"

// No pending commands, nothing to set up.
void Audio_ApplyPendingCommands() {}
void Audio_StaticRelease() {}
// No audio bus.
TGObjectBase* Audio_GetMainBus() { return nullptr; }

// Emitters' buses: no bus objects yet.
void Audio_EmitterSetBus(int32_t, TGObjectBase*) {}
TGObjectBase* Audio_EmitterGetBus(int32_t) { return nullptr; }

// Buses and effects: no object is made.
TGObjectBase* Audio_CreateBus() { return nullptr; }
TGObjectBase* Audio_CreateEffect(int32_t, TGObjectBase*) { return nullptr; }
void Audio_BusGetEmitters(TGObjectBase*, std::vector<double>* out) { out->clear(); }
void Audio_BusClearEmitters(TGObjectBase*) {}
