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

// Sync groups: none can be made.
int32_t Audio_SyncGroupCreate(bool) { return -1; }
void Audio_SyncGroupDestroy(int32_t) {}
int32_t Audio_SyncGroupPlay(int32_t, int32_t) { return -1; }
void Audio_SyncGroupStart(int32_t) {}
void Audio_SyncGroupPause(int32_t) {}
void Audio_SyncGroupResume(int32_t) {}
void Audio_SyncGroupStop(int32_t) {}
double Audio_SyncGroupGetTrackPos(int32_t) { return 0.0; }
void Audio_SyncGroupDebug(int32_t) {}
bool Audio_SyncGroupIsPlaying(int32_t) { return false; }
bool Audio_SyncGroupIsPaused(int32_t) { return false; }

// Buses and effects: no object is made.
TGObjectBase* Audio_CreateBus() { return nullptr; }
TGObjectBase* Audio_CreateEffect(int32_t, TGObjectBase*) { return nullptr; }
void Audio_BusGetEmitters(TGObjectBase*, std::vector<double>* out) { out->clear(); }
void Audio_BusClearEmitters(TGObjectBase*) {}
