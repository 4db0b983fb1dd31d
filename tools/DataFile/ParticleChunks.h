// The "PSEM" (particle emitter definitions, each with the particle type it
// emits) and "PSYS" (particle-system assets) chunk writers, mirroring the
// runner's readers (Files/Particle/Particle_Structs.cpp).
//
//   ParticleEmitterChunkFields emitters;
//   ParticleEmitterFields& e = emitters.add("em_sparks");
//   e.number = 5;
//   writeParticleEmitterChunk(writer, emitters);
//   ParticleSystemChunkFields systems;
//   systems.add("ps_sparks").emitters = {0};
//   writeParticleSystemChunk(writer, systems);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

// One 236-byte "PSEM" record: the emitter's settings, then its type's.
struct ParticleEmitterFields {
  std::optional<std::string> name;  // none: name offset 0
  bool enabled = true;
  int32_t mode = 0;  // 0 stream, 1 burst
  float number = 1;
  bool relative = false;
  float delayMin = 0, delayMax = 0;
  int32_t delayUnit = 1;  // 0 seconds, 1 frames
  float intervalMin = 0, intervalMax = 0;
  int32_t intervalUnit = 1;
  int32_t distribution = 0;
  int32_t regionShape = 0;
  float regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;  // centre and size
  uint32_t word68 = 0;                                                // not read by the runner
  int32_t sprite = -1;
  int32_t shape = 0;
  float frame = 0;
  bool animate = true, stretch = false, randomFrame = false;
  uint32_t colour1 = 0xFFFFFFFF, colour2 = 0xFFFFFFFF, colour3 = 0xFFFFFFFF;  // 0xAABBGGRR
  bool additive = false;
  float lifeMin = 100, lifeMax = 100;
  float xscale = 1, yscale = 1;
  float sizeXMin = 1, sizeXMax = 1, sizeYMin = 1, sizeYMax = 1;
  float sizeXIncr = 0, sizeYIncr = 0, sizeXWiggle = 0, sizeYWiggle = 0;
  float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
  float gravityAmount = 0, gravityDirection = 270;
  float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
  float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
  bool angRelative = false;
  int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
};

struct ParticleEmitterChunkFields {
  uint32_t firstWord = 1;  // not read by the runner
  std::vector<ParticleEmitterFields> emitters;

  ParticleEmitterFields& add(std::string name) {
    emitters.emplace_back();
    emitters.back().name = std::move(name);
    return emitters.back();
  }
};

// One "PSYS" record.
struct ParticleSystemFields {
  std::optional<std::string> name;
  int32_t xorigin = 0, yorigin = 0;
  int32_t drawOrder = 0;  // 0 oldest first
  bool globalSpace = false;
  std::vector<int32_t> emitters;  // record numbers of the "PSEM" chunk
};

struct ParticleSystemChunkFields {
  uint32_t firstWord = 1;
  std::vector<ParticleSystemFields> systems;

  ParticleSystemFields& add(std::string name) {
    systems.emplace_back();
    systems.back().name = std::move(name);
    return systems.back();
  }
};

// Chunk-relative offsets of each record, for tests that break a chunk on
// purpose.
struct ParticleChunkLayout {
  std::vector<size_t> recordAt;
};

ChunkBuilder& writeParticleEmitterChunk(DataFileWriter& writer, const ParticleEmitterChunkFields& fields,
                                        ParticleChunkLayout* layout = nullptr);
ChunkBuilder& writeParticleSystemChunk(DataFileWriter& writer, const ParticleSystemChunkFields& fields,
                                       ParticleChunkLayout* layout = nullptr);
