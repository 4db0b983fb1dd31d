// The particle records: types (the recipe of a particle), systems (drawable
// containers on a room layer), emitters (owned by a system, each holding its
// particles), particles, and the particle-system assets of the data file with
// their emitter definitions.
//
// Ids: a type id and a system id are slots of g_ParticleTypes and
// g_ParticleSystems (a null slot is free; the lowest free slot is reused and a
// full table grows by exactly one slot); an emitter is an index inside its
// system; particles have no id. Widths are those the records are read and
// written with: int is int32_t, float 32 bits, double 64 bits, bool a byte.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Base/Base_Array.h"

struct ParticleType {
  int32_t sprite;  // -1: the built-in shape is drawn
  int32_t frame;
  bool animate;
  bool stretch;
  bool random;
  int32_t shape;  // 0 .. 13
  float size_xmin, size_xmax, size_ymin, size_ymax;
  float size_xincr, size_yincr;
  float size_xwiggle, size_ywiggle;
  float xscale, yscale;
  int32_t life_min, life_max;
  int32_t death_type, death_number;
  int32_t step_type, step_number;
  float speed_min, speed_max, speed_incr, speed_wiggle;
  float dir_min, dir_max, dir_incr, dir_wiggle;
  float grav_amount, grav_dir;
  float ang_min, ang_max, ang_incr, ang_wiggle;
  bool ang_relative;
  // 0 one colour, 1 two over the life, 2 three over the life, 3 random
  // red/green/blue ranges, 4 random hue/saturation/value ranges, 5 random mix
  // of two colours.
  int32_t color_mode;
  uint32_t color1, color2, color3, color4, color5, color6;
  float alpha1, alpha2, alpha3;
  bool additive;
};

struct Particle {
  bool alive;
  int32_t type;
  int32_t age;
  int32_t life;
  float x, y;
  float xprevious, yprevious;
  float speed;
  float direction;  // degrees, 0 right, 90 up
  float angle;
  uint32_t color;  // 0xBBGGRR
  float alpha;
  float xsize, ysize;
  int32_t frame;
  float image;
  int32_t seed;  // 0 .. 99,999: the phase of the wiggle oscillators
};

// Also the record of an emitter definition of an asset.
struct ParticleEmitter {
  int32_t particle_capacity;
  Particle** particles;  // slots 0 .. particle_count - 1 live, in creation order
  int32_t particle_count;
  bool in_use;
  bool draining;     // destroyed, its particles still living out their lives
  const char* name;  // shared with the asset's definition; owned by the definition
  bool enabled;
  int32_t mode;  // 0 stream, 1 burst (assets); -1 made by code (a stream)
  float number;
  bool relative;
  double delay_min, delay_max;
  double delay;
  int32_t delay_unit;  // 1 frames, otherwise seconds
  double interval_min, interval_max;
  double interval;
  int32_t interval_unit;
  float xmin, xmax, ymin, ymax;
  int32_t distribution;  // 0 linear, 1 gaussian, 2 inverse gaussian
  int32_t shape;         // 0 rectangle, 1 ellipse, 2 diamond, 3 line
  int32_t parttype;
};

struct ParticleSystem {
  int32_t asset;  // -1: made by code
  ParticleEmitter** emitters;
  int32_t emitter_count;
  bool oldtonew;
  float depth;
  float xorigin, yorigin;
  bool automatic_update;
  bool automatic_draw;
  uint32_t color;
  float alpha;
  float angle;
  bool global_space;
  float matrix[16];  // row-vector form: (x, y) -> (x m0 + y m4 + m12, x m1 + y m5 + m13)
  int32_t element;   // its particle layer element in the current room; -1 none
  bool destroy_at_room_end;
  // The particles of all its emitters together (kept as they are made and
  // removed), held at kParticleSystem_MaxParticles.
  int32_t particle_total;
  // ParticleNotice bits already told on the debug console (once a system).
  uint8_t told;
};

// A system holds at most this many particles, its emitters together: a burst
// or spawn past it makes only what fits (told once a system on the debug
// console), so types that multiply each other every step level off there.
constexpr int32_t kParticleSystem_MaxParticles = 1 << 18;

struct ParticleSystemAsset {
  char* name;  // owned
  int32_t xorigin;
  int32_t yorigin;
  int32_t draw_order;  // 0 oldest first
  bool global_space;
  int32_t index;
  int32_t* emitters;  // emitter definition indices
  int32_t emitter_count;
};

// ---------------------------------------------------------------------------
// Tables.

extern ParticleType** g_ParticleTypes;
extern int32_t g_ParticleTypeCount;
extern ParticleSystem** g_ParticleSystems;
extern int32_t g_ParticleSystemCount;
extern ParticleSystemAsset** g_ParticleSystemAssets;
extern int32_t g_ParticleSystemAssetCount;
extern ParticleEmitter** g_ParticleEmitterDefs;
extern int32_t g_ParticleEmitterDefCount;
// Live emitters (in use), for the debug resource counts.
extern int32_t g_ParticleEmitterCount;
// Layer names remembered across a room change, one slot per system slot.
extern cOwningArrayFree g_ParticleLayerNames;

// The live record of an id, else null.
ParticleType* ParticleType_Get(int32_t id);
ParticleSystem* ParticleSystem_Get(int32_t id);
// An emitter record of a live system (in use or not), else null.
ParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter);
