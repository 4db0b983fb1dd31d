// Particle types, systems, emitters and particles: their life cycle, the
// per-step update, emission, drawing, the data file's assets, room changes,
// the effect presets and the part_* / effect_* built-ins.
//
// Every operation that takes a type or system id (or an emitter index) checks
// it and does nothing, or answers -1 / false, for one that names nothing. The
// random numbers come from the scripts' generator (Base/Base_Random.h) and
// the order in which they are drawn is part of the behaviour: a seeded run
// makes the same particles.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Particle/Particle_Structs.h"

struct TexturePageEntry;

class CLayer;
struct CLayerParticleElement;
struct RValue;
class GameImage;
struct GameChunk;
struct GameFileError;

// ---------------------------------------------------------------------------
// Life cycle (start-up, shutdown)

// Frees all types, then all systems (start-up, and before a data file loads).
void Particle_Reset();
// Every system with its emitters and particles (their layer elements are not
// looked at: the rooms may be gone), every type, the assets and their
// definitions (before a data file loads).
void Particle_FreeRecords();
// Shutdown: Particle_FreeRecords and the shape textures.
void Particle_FreeAll();

// ---------------------------------------------------------------------------
// Types

int32_t ParticleType_Create();
void ParticleType_Destroy(int32_t id);
void ParticleType_DestroyAll();
bool ParticleType_Exists(int32_t id);
int32_t ParticleType_GetCount();
// Every field back to its default except `additive` and color4 .. color6.
void ParticleType_Clear(int32_t id);
void ParticleType_SetShape(int32_t id, int32_t shape);
void ParticleType_SetSprite(int32_t id, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSubimage(int32_t id, int32_t frame);
void ParticleType_SetSize(int32_t id, float min, float max, float incr, float wiggle);
void ParticleType_SetSizeX(int32_t id, float min, float max, float incr, float wiggle);
void ParticleType_SetSizeY(int32_t id, float min, float max, float incr, float wiggle);
void ParticleType_SetScale(int32_t id, float xscale, float yscale);
void ParticleType_SetLife(int32_t id, int32_t min, int32_t max);
void ParticleType_SetStep(int32_t id, int32_t number, int32_t type);
void ParticleType_SetDeath(int32_t id, int32_t number, int32_t type);
void ParticleType_SetSpeed(int32_t id, float min, float max, float incr, float wiggle);
void ParticleType_SetDirection(int32_t id, float min, float max, float incr, float wiggle);
void ParticleType_SetOrientation(int32_t id, float min, float max, float incr, float wiggle, bool relative);
void ParticleType_SetGravity(int32_t id, float amount, float direction);
void ParticleType_SetColour1(int32_t id, uint32_t colour);
void ParticleType_SetColour2(int32_t id, uint32_t colour1, uint32_t colour2);
void ParticleType_SetColour3(int32_t id, uint32_t colour1, uint32_t colour2, uint32_t colour3);
void ParticleType_SetColourRGB(int32_t id, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin,
                               int32_t bmax);
void ParticleType_SetColourHSV(int32_t id, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin,
                               int32_t vmax);
void ParticleType_SetColourMix(int32_t id, uint32_t colour1, uint32_t colour2);
void ParticleType_SetAlpha1(int32_t id, float alpha);
void ParticleType_SetAlpha2(int32_t id, float alpha1, float alpha2);
void ParticleType_SetAlpha3(int32_t id, float alpha1, float alpha2, float alpha3);
void ParticleType_SetBlend(int32_t id, bool additive);

// ---------------------------------------------------------------------------
// Systems

// A new system linked both ways with `element` (already on its layer); its
// depth is that layer's when layerId is not -1.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerParticleElement* element);
// A new system on the layer of the room the layer built-ins act on (-1: a
// depth-0 layer of the current room); -1 when the room or layer is missing.
int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent);
// Frees the particles and emitters and resets the fields (not `element` and
// `destroy_at_room_end`); with relayer the element moves to a depth-0 layer.
void ParticleSystem_Clear(int32_t id, bool relayer);
void ParticleSystem_Destroy(int32_t id);
void ParticleSystem_DestroyAll();
bool ParticleSystem_Exists(int32_t id);
int32_t ParticleSystem_GetCount();
// Records the depth and queues the id (once) for the next re-layering pass.
void ParticleSystem_SetDepth(int32_t id, float depth);
// A new element at the system's depth in place of the old one.
void ParticleSystem_Relayer(int32_t id);
void ParticleSystem_SetAngle(int32_t id, float angle);
void ParticleSystem_SetAutomaticDraw(int32_t id, bool on);
void ParticleSystem_SetAutomaticUpdate(int32_t id, bool on);
void ParticleSystem_SetColour(int32_t id, uint32_t colour, float alpha);
void ParticleSystem_SetDrawOrder(int32_t id, bool oldToNew);
void ParticleSystem_SetMatrix(int32_t id, const float matrix[16]);
void ParticleSystem_SetPosition(int32_t id, float x, float y);
void ParticleSystem_SetGlobalSpace(int32_t id, bool on);
void ParticleSystem_FreeEmitters(int32_t id);
// The id of the current room's layer holding the system's element, else -1.
int32_t ParticleSystem_GetLayer(int32_t id);
void ParticleSystem_SetLayer(int32_t id, int32_t layerId);
// What the layer drawing reads.
bool ParticleSystem_GetAutomaticDraw(int32_t id);
void ParticleSystem_GetPosition(int32_t id, float* x, float* y);
float ParticleSystem_GetAngle(int32_t id);

// Live records; *lastIndex the highest live id (-1 none), *allocated the slot
// count.
int32_t ParticleSystem_CountLive(int32_t* lastIndex, int32_t* allocated);
int32_t ParticleType_CountLive(int32_t* lastIndex, int32_t* allocated);

// ---------------------------------------------------------------------------
// Emitters and particles

int32_t ParticleEmitter_Create(int32_t system);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
void ParticleEmitter_SetEnabled(int32_t system, int32_t emitter, bool on);
void ParticleEmitter_SetRelative(int32_t system, int32_t emitter, bool on);
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                               int32_t shape, int32_t distribution);
void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, float min, float max, int32_t unit);
void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, float min, float max, int32_t unit);
void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, float number);
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, float number);
void ParticleEmitter_Emit(int32_t system, int32_t emitter, float x0, float y0, float w, float h, int32_t shape,
                          int32_t distribution, int32_t type, float number);
void ParticleEmitter_RollDelay(ParticleEmitter* e);
void ParticleEmitter_RollInterval(ParticleEmitter* e);
float Particle_RandomInRange(float low, float high, int32_t distribution);
// Appends `count` particles of the type at (x, y); with useColour each takes
// `colour` instead of its type's.
void Particle_Create(int32_t system, int32_t emitter, float x, float y, int32_t type, int32_t count, bool useColour,
                     uint32_t colour);
void Particle_UpdateColour(Particle* p);

void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t number);
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, uint32_t colour,
                                          int32_t number);
void ParticleSystem_BurstFromAsset(int32_t system, float x, float y, int32_t asset);
void ParticleSystem_ClearParticles(int32_t system);
int32_t ParticleSystem_CountParticles(int32_t system);

// ---------------------------------------------------------------------------
// Update

// Every system with automatic update, once a step (the last stage of the
// frame update).
void ParticleSystem_UpdateAll();
void ParticleSystem_Update(int32_t id);

// ---------------------------------------------------------------------------
// Drawing (Particle_Draw.cpp)

// The 14 built-in shapes from the built-in image table, and a white square.
void Particle_CreateShapeTextures();
// Shapes replaced by the game's embedded images named after them.
void Particle_RegisterShapeNames();
// Forgets those replacements: their images go with the game data, so a data
// reload clears them with the other resource tables.
void Particle_ClearShapeOverrides();
// The image that replaces shape n (0 .. 13), null when none.
const TexturePageEntry* Particle_GetShapeOverride(int32_t shape);
// Draws the system's enabled emitters with a colour (0xBBGGRR) and alpha
// multiplied into every particle.
void ParticleSystem_Draw(int32_t id, uint32_t colour, float alpha);
void ParticleEmitter_DrawParticles(int32_t system, int32_t emitter, int32_t first, int32_t end, int32_t step,
                                   uint32_t colour, float alpha);
// The texture of shape n (0 .. 13; 14 the white square), null before
// Particle_CreateShapeTextures.
struct D3DTexture;
D3DTexture* Particle_GetShapeTexture(int32_t index);
void Particle_FreeShapeTextures();

// ---------------------------------------------------------------------------
// Assets and room changes (Particle_Structs.cpp)

// "PSEM": the emitter definitions, each with the particle type it emits.
bool ParticleEmitter_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// "PSYS": the particle-system assets.
bool ParticleSystem_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// Once both chunks are read: every definition index of an asset names a
// definition; else fills the error naming the asset.
bool ParticleSystemAsset_CheckDefinitions(const GameImage& image, GameFileError* error);
void ParticleSystemAsset_FreeAll();
bool ParticleSystemAsset_Exists(int32_t index);
const char* ParticleSystemAsset_GetName(int32_t index);
int32_t ParticleSystemAsset_FindByName(const char* name);
void ParticleSystemAsset_ListIds(std::vector<int32_t>* ids);
// A live system made from an asset; with an element given it is linked to
// that element, with kParticleSystem_NoLayer it is on no layer (its owner
// draws it), else placed as ParticleSystem_CreateOnLayer places it.
constexpr int32_t kParticleSystem_NoLayer = -2;
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent,
                                       CLayerParticleElement* element);
// A room's own particle element gets its system (not persistent).
void ParticleSystem_CreateForElement(int32_t asset, CLayerParticleElement* element);
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();

// ---------------------------------------------------------------------------
// Effect presets (Particle_Effect.cpp)

extern int32_t g_EffectSystemBelow;
extern int32_t g_EffectSystemAbove;
extern bool g_EffectPresetsMade;
float Effect_SpeedFactor();
void Effect_EnsureSystems();
void Effect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, uint32_t colour);
void Effect_Clear();

// ---------------------------------------------------------------------------
// Built-ins (Particle_Functions.cpp)

// The layer named by argument i (a name, or an id) in the room the layer
// built-ins act on; reports and gives null when there is none.
CLayer* Arg_GetLayer(const RValue* args, int32_t i);
void Particle_RegisterFunctions();
