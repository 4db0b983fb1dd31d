// Stand-ins for the resource counters whose families are not built yet. Each
// goes when its owner's real counter lands, in the same change.
#include "Function/Function_Debug.h"

// Nothing of these families exists: no item, no slot in use, no table.
namespace {
int32_t NoSlots(int32_t* lastIndex, int32_t* allocated) {
  if (lastIndex) *lastIndex = -1;
  if (allocated) *allocated = 0;
  return 0;
}
}  // namespace

int32_t MPGrid_CountUsed(int32_t* lastIndex, int32_t* allocated) { return NoSlots(lastIndex, allocated); }
int32_t AudioEmitter_CountUsed(int32_t* lastIndex, int32_t* allocated) { return NoSlots(lastIndex, allocated); }
int32_t ParticleSystem_CountUsed(int32_t* lastIndex, int32_t* allocated) { return NoSlots(lastIndex, allocated); }
int32_t ParticleEmitter_Count() { return 0; }
int32_t ParticleType_CountUsed(int32_t* lastIndex, int32_t* allocated) { return NoSlots(lastIndex, allocated); }
int32_t Surface_CountExisting() { return 0; }
int32_t TimeSource_CountExisting() { return 0; }
int32_t Sprite_CountExisting() { return 0; }
int32_t Path_CountExisting() { return 0; }
int32_t Font_CountExisting() { return 0; }
int32_t TimeLine_CountExisting() { return 0; }
