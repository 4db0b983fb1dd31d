// Particle systems as the shell and the frame update reach them.
// Stand-ins (Particle_Stubs.cpp) until the particle systems land.
#pragma once

#include <cstdint>

void Particle_Init();                // particle system tables
void Particle_CreateShapeTextures();
void ParticleSystem_UpdateAll();
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
void ParticleSystem_ApplyDepthChange(int32_t system);
void Particle_ClearEffectSystems();
void ParticleSystem_FreeAll();
