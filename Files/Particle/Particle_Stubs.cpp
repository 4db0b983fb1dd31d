// Stand-ins for the Particle calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Particle/Particle_System.h"

// No particle systems.
void Particle_Init() {}
void Particle_CreateShapeTextures() {}
void ParticleSystem_UpdateAll() {}
void ParticleSystem_RoomEnd() {}
void ParticleSystem_RoomStart() {}
void ParticleSystem_ApplyDepthChange(int32_t) {}
void Particle_ClearEffectSystems() {}
void ParticleSystem_FreeAll() {}
void ParticleSystem_CreateFromAsset(int32_t, CLayerParticleElement*) {}
bool ParticleSystem_Exists(int32_t) { return false; }
bool ParticleSystem_GetAutomaticDraw(int32_t) { return false; }
void ParticleSystem_GetPosition(int32_t, float* x, float* y) {
  if (x) *x = 0.0f;
  if (y) *y = 0.0f;
}
float ParticleSystem_GetAngle(int32_t) { return 0.0f; }
void ParticleSystem_SetMatrix(int32_t, const float*) {}
void ParticleSystem_Draw(int32_t, uint32_t, float) {}

// Resource counts: nothing of this family exists yet.
int32_t ParticleSystem_CountUsed(int32_t* lastIndex, int32_t* allocated) {
  if (lastIndex) *lastIndex = -1;
  if (allocated) *allocated = 0;
  return 0;
}
int32_t ParticleEmitter_Count() { return 0; }
int32_t ParticleType_CountUsed(int32_t* lastIndex, int32_t* allocated) {
  if (lastIndex) *lastIndex = -1;
  if (allocated) *allocated = 0;
  return 0;
}

// The asset lookups find no particle-system asset.
bool ParticleSystemAsset_Exists(int32_t) { return false; }
const char* ParticleSystemAsset_GetName(int32_t) { return nullptr; }
int32_t ParticleSystemAsset_FindByName(const char*) { return -1; }
void ParticleSystemAsset_ListIds(std::vector<int32_t>*) {}
