// Particle systems as the shell and the frame update reach them.
// Stand-ins (Particle_Stubs.cpp) until the particle systems land.
#pragma once

#include <cstdint>
#include <vector>

void Particle_Init();                // particle system tables
void Particle_CreateShapeTextures();
void ParticleSystem_UpdateAll();
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
void ParticleSystem_ApplyDepthChange(int32_t system);
void Particle_ClearEffectSystems();
void ParticleSystem_FreeAll();

// Live items (with the highest index in use and the table size where the
// family keeps slots), for the debug resource counts.
int32_t ParticleSystem_CountUsed(int32_t* lastIndex, int32_t* allocated);
int32_t ParticleEmitter_Count();
int32_t ParticleType_CountUsed(int32_t* lastIndex, int32_t* allocated);

// The live particle system of a layer element, made from the particle system
// resource `ps` (nothing for an index outside the resource table); the
// system's index goes into the element's systemID.
struct CLayerParticleElement;
void ParticleSystem_CreateFromAsset(int32_t ps, CLayerParticleElement* element);

// Drawing a live particle system (the particle layer element): whether it
// exists, its position, angle and automatic-draw switch, the matrix it is
// drawn with, and the draw itself in a blend colour and alpha with the
// current world matrix.
bool ParticleSystem_Exists(int32_t index);
bool ParticleSystem_GetAutomaticDraw(int32_t index);
void ParticleSystem_GetPosition(int32_t index, float* x, float* y);
float ParticleSystem_GetAngle(int32_t index);
void ParticleSystem_SetMatrix(int32_t index, const float matrix[16]);
void ParticleSystem_Draw(int32_t index, uint32_t colour, float alpha);

// The particle-system asset table as the asset lookups see it (as
// Path_Exists and the rest in Path/Path_Main.h); names compare exactly.
bool ParticleSystemAsset_Exists(int32_t index);
const char* ParticleSystemAsset_GetName(int32_t index);
int32_t ParticleSystemAsset_FindByName(const char* name);
void ParticleSystemAsset_ListIds(std::vector<int32_t>* ids);
